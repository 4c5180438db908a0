/*
 * Emulates an NVR's web interface: the constructor turns the fleet's behaviour map into fault
 * flags and limits, and Start opens a TCP server that gives each connection an HttpSession, which
 * passes every whole request to Respond and every received request to Log. Respond checks Basic
 * credentials, then serves /ini.htm from a page cache or applies /vb.htm commands through the
 * Settings table. m_stateMutex guards m_status and the page cache, which any change must
 * invalidate by clearing m_pageValid; m_logMutex guards the request log, a ring of m_logCapacity
 * entries. A behaviour error found by the constructor makes Start fail before anything listens.
 */
#include <korvo/devsim/nvr/NvrDevice.h>

#include <korvo/devsim/OtherMac.h>

#include "HttpSession.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <functional>
#include <utility>

namespace devsim {

namespace {

// Length caps for the serial number and for other text fields written through /vb.htm.
constexpr size_t kMaxSerialBytes = 128;
constexpr size_t kMaxTextBytes = 64;

// A flag is on with "1", "true", "yes", "on" or no value, off with "0",
// "false", "no" or "off"; anything else is a mistake in the fleet's settings.
bool FlagBehaviour(const std::map<std::string, std::string>& behaviour, const char* key, bool* on,
                   std::string* error) {
    auto it = behaviour.find(key);
    // An absent key leaves *on untouched, so the member's default stands.
    if (it == behaviour.end()) return true;
    std::string v = it->second;
    // A lower-cased copy, so "TRUE" or "On" match; the error message still quotes the value as
    // given.
    std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::tolower(c); });
    // An empty value counts as on, so a bare "silent" key turns that fault on.
    if (v.empty() || v == "1" || v == "true" || v == "yes" || v == "on") {
        *on = true;
    } else if (v == "0" || v == "false" || v == "no" || v == "off") {
        *on = false;
    } else {
        *error = std::string("behaviour ") + key + "=" + it->second + " is neither on nor off";
        return false;
    }
    return true;
}

// Reads a whole decimal number in [lo, hi]; false otherwise.
bool ParseNumber(std::string_view text, long long lo, long long hi, long long* out) {
    long long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The end check rejects trailing text such as "12ms", and from_chars takes no leading '+' or
    // space; with lo 0 and hi 600000, "600001" fails.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || v < lo || v > hi) return false;
    *out = v;
    return true;
}

bool NumberBehaviour(const std::map<std::string, std::string>& behaviour, const char* key, long long lo,
                     long long hi, long long* out, std::string* error) {
    auto it = behaviour.find(key);
    // As with flags, an absent key keeps the caller's default in *out.
    if (it == behaviour.end()) return true;
    if (ParseNumber(it->second, lo, hi, out)) return true;
    *error = std::string("behaviour ") + key + "=" + it->second + " is not a number from " + std::to_string(lo) +
             " to " + std::to_string(hi);
    return false;
}

bool IsIpv4(const std::string& text) {
    in_addr a{};
    return ::inet_pton(AF_INET, text.c_str(), &a) == 1;
}

// "00:11:22:AA:BB:CC", either letter case; *out gets the upper-case form.
bool ParseMac(const std::string& text, std::string* out) {
    // Seventeen characters are six hex pairs and five colons; i % 3 == 2 picks out the colon
    // positions 2, 5, 8, 11 and 14.
    if (text.size() != 17) return false;
    std::string mac = text;
    for (size_t i = 0; i < mac.size(); ++i) {
        if (i % 3 == 2) {
            if (mac[i] != ':') return false;
        } else {
            if (!std::isxdigit(static_cast<unsigned char>(mac[i]))) return false;
            mac[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(mac[i])));
        }
    }
    *out = std::move(mac);
    return true;
}

// Text that can stand on the status page: no control characters, and no
// '<' or '>' that could forge an entry separator.
bool IsPageText(const std::string& text) {
    // '<' and '>' are banned because the status page separates its entries with "<br>".
    if (text.size() > kMaxTextBytes) return false;
    return std::none_of(text.begin(), text.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f || c == '<' || c == '>';
    });
}

// Unlike page text, a serial may hold '<' and '>' but must not be empty.
bool IsSerial(const std::string& text) {
    if (text.empty() || text.size() > kMaxSerialBytes) return false;
    return std::none_of(text.begin(), text.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

// One setting that /vb.htm accepts: how to check a value and where it goes.
struct Setting {
    const char* name;
    // Checks `value`; on success returns a function that stores it.
    std::function<bool(const std::string& value, std::function<void(NvrStatus&)>* store)> check;
};

// Checks now, stores later: the stored lambda keeps its own copy of the value, so nothing changes
// until ApplySettings runs it.
std::function<bool(const std::string&, std::function<void(NvrStatus&)>*)> Ipv4Into(
    std::string NvrStatus::*member) {
    return [member](const std::string& v, std::function<void(NvrStatus&)>* store) {
        if (!IsIpv4(v)) return false;
        *store = [member, v](NvrStatus& s) { s.*member = v; };
        return true;
    };
}

// The same as Ipv4Into for an address kept in the device config rather than in the status itself.
std::function<bool(const std::string&, std::function<void(NvrStatus&)>*)> ConfigIpv4Into(
    std::string DeviceConfig::*member) {
    return [member](const std::string& v, std::function<void(NvrStatus&)>* store) {
        if (!IsIpv4(v)) return false;
        *store = [member, v](NvrStatus& s) { s.config.*member = v; };
        return true;
    };
}

// The cast to int cannot overflow while hi stays within int, as it does for every use in the
// table.
std::function<bool(const std::string&, std::function<void(NvrStatus&)>*)> NumberInto(int NvrStatus::*member,
                                                                                         long long lo, long long hi) {
    return [member, lo, hi](const std::string& v, std::function<void(NvrStatus&)>* store) {
        long long n = 0;
        if (!ParseNumber(v, lo, hi, &n)) return false;
        *store = [member, n](NvrStatus& s) { s.*member = static_cast<int>(n); };
        return true;
    };
}

// Built once, on the first call; names are matched by exact, case-sensitive comparison.
const std::vector<Setting>& Settings() {
    static const std::vector<Setting> settings = {
        // The account the command is made for. The device has one account
        // and the request is already authorised for it, so the name changes
        // nothing; it is checked only for being sane text.
        {"setuser",
         [](const std::string& v, std::function<void(NvrStatus&)>* store) {
             if (!IsPageText(v)) return false;
             *store = [](NvrStatus&) {};
             return true;
         }},
        {"netip", ConfigIpv4Into(&DeviceConfig::ip)},
        {"netmask", ConfigIpv4Into(&DeviceConfig::netmask)},
        {"gateway", ConfigIpv4Into(&DeviceConfig::gateway)},
        {"dns1", Ipv4Into(&NvrStatus::dns1)},
        {"dns2", Ipv4Into(&NvrStatus::dns2)},
        {"mac",
         [](const std::string& v, std::function<void(NvrStatus&)>* store) {
             std::string mac;
             if (!ParseMac(v, &mac)) return false;
             *store = [mac](NvrStatus& s) { s.config.mac = mac; };
             return true;
         }},
        {"dhcpenable", NumberInto(&NvrStatus::dhcpEnable, 0, 1)},
        {"rtspserverport", NumberInto(&NvrStatus::rtspServerPort, 1, 65535)},
        {"tcpport", NumberInto(&NvrStatus::tcpPort, 1, 65535)},
        // Stored and shown; the device keeps listening where it started,
        // as the emulator cannot move a running listener under its clients.
        {"httpport", NumberInto(&NvrStatus::httpPort, 1, 65535)},
        {"multicast",
         [](const std::string& v, std::function<void(NvrStatus&)>* store) {
             if (!IsPageText(v)) return false;
             *store = [v](NvrStatus& s) { s.multicast = v; };
             return true;
         }},
        {"setlongsesn",
         [](const std::string& v, std::function<void(NvrStatus&)>* store) {
             if (!IsSerial(v)) return false;
             *store = [v](NvrStatus& s) { s.config.sn = v; };
             return true;
         }},
    };
    return settings;
}

// A linear search; nullptr marks a name that ApplySettings skips rather than refuses.
const Setting* FindSetting(std::string_view name) {
    for (const auto& s : Settings()) {
        if (name == s.name) return &s;
    }
    return nullptr;
}

// Sent with every 401 so that a client knows to answer with Basic credentials.
const std::vector<std::string> kAuthenticate = {"WWW-Authenticate: Basic realm=\"devsim\""};
const std::vector<std::string> kNoFields;

std::string Reply(int status, std::string_view reason, std::string_view body, bool close,
                  const std::vector<std::string>& fields = kNoFields) {
    return http::FormatResponse(status, reason, fields, "text/html", body, close);
}

// The status page of `s`: 25 entries "key=value<br>", and the SN.
std::string RenderStatusPage(const NvrStatus& s) {
    std::string page;
    // Only a capacity hint; a longer page still grows as needed.
    page.reserve(640);
    auto text = [&page](const char* key, const std::string& value) {
        page += key;
        page += '=';
        page += value;
        page += "<br>";
    };
    auto number = [&text](const char* key, int value) { text(key, std::to_string(value)); };
    text("netip", s.config.ip);
    text("netmask", s.config.netmask);
    text("gateway", s.config.gateway);
    text("dns1", s.dns1);
    text("dns2", s.dns2);
    text("mac", s.config.mac);
    number("dhcpenable", s.dhcpEnable);
    number("p2penable", s.p2pEnable);
    number("httpport", s.httpPort);
    number("rtspserverport", s.rtspServerPort);
    number("tcpport", s.tcpPort);
    text("multicast", s.multicast);
    number("getlanguage", s.language);
    number("getrecyclerecord", s.recycleRecord);
    number("getdrvid", s.drvId);
    number("getoutdevice", s.outDevice);
    number("getvideomode", s.videoMode);
    number("getresolution", s.resolution);
    number("getstandbytime", s.standbyTime);
    number("getsysdevtype", s.sysDevType);
    number("getsyschannum", s.sysChanNum);
    text("getdevicetype", s.deviceType);
    text("getsoftwareversion", s.softwareVersion);
    text("getsoftwaredate", s.softwareDate);
    text("getdevname", s.devName);
    // Beyond the 25 values: the SN, so that a write of it can be read back.
    text("getlongsesn", s.config.sn);
    return page;
}

}  // namespace

// The log capacity is at least 1 because Log and RequestLog index the ring modulo it.
NvrDevice::NvrDevice(const DeviceConfig& config, EventSink sink, size_t logCapacity)
    : m_name(config.name),
      m_user(config.user),
      m_password(config.password),
      m_sink(std::move(sink)),
      m_logCapacity(std::max<size_t>(logCapacity, 1)) {
    m_status.config = config;
    // The type is always "NVR", whatever the config says.
    m_status.config.type = "NVR";
    m_status.devName = config.name.empty() ? "NVR" : config.name;
    const auto& b = config.behaviour;
    // Defaults come from the members, so absent keys keep them.
    long long slow = 0, idle = m_idle.count(), maxConnections = static_cast<long long>(m_maxConnections);
    // The chain stops at the first bad behaviour, leaving its message in m_configError; flags
    // before it may already be set, but the three numbers are applied only when every check
    // passes.
    if (FlagBehaviour(b, "refuse_login", &m_refuseLogin, &m_configError) &&
        FlagBehaviour(b, "refuse_mac", &m_refuseMac, &m_configError) &&
        FlagBehaviour(b, "refuse_sn", &m_refuseSn, &m_configError) &&
        FlagBehaviour(b, "silent", &m_silent, &m_configError) &&
        FlagBehaviour(b, "keep_mac", &m_keepMac, &m_configError) &&
        FlagBehaviour(b, "other_mac", &m_otherMac, &m_configError) &&
        FlagBehaviour(b, "short_sn", &m_shortSn, &m_configError) &&
        FlagBehaviour(b, "close_mid_header", &m_closeMidHeader, &m_configError) &&
        NumberBehaviour(b, "slow_ms", 0, 600000, &slow, &m_configError) &&
        NumberBehaviour(b, "idle_ms", 1, 3600000, &idle, &m_configError) &&
        NumberBehaviour(b, "max_connections", 1, 100000, &maxConnections, &m_configError)) {
        m_slow = std::chrono::milliseconds(slow);
        m_idle = std::chrono::milliseconds(idle);
        m_maxConnections = static_cast<size_t>(maxConnections);
    }
}

// Stops the server before the members its sessions use through the device reference are destroyed.
NvrDevice::~NvrDevice() { Stop(); }

bool NvrDevice::Start(std::string* error) {
    if (!m_configError.empty()) {
        if (error != nullptr) *error = m_configError;
        return false;
    }
    // Stop does not reset m_server, so a second Start is refused even after a Stop.
    if (m_server) {
        if (error != nullptr) *error = "device already started";
        return false;
    }
    TcpServerOptions options;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        options.address = m_status.config.address;
        options.port = m_status.config.port;
    }
    options.maxConnections = m_maxConnections;
    // One HttpSession per accepted connection, each bound to this device.
    m_server = std::make_unique<TcpServer>(options, [this] { return std::make_unique<HttpSession>(*this); });
    if (!m_server->Start(error)) return false;
    std::lock_guard<std::mutex> lock(m_stateMutex);
    // The config records the port the server reports, which a caller can read back through State.
    m_status.config.port = m_server->Port();
    // The shown httpPort follows the listening port only while nothing has set it.
    if (m_status.httpPort == 0) m_status.httpPort = m_server->Port();
    // The cached page shows httpPort, so it must be rendered again.
    m_pageValid = false;
    return true;
}

void NvrDevice::Stop() {
    if (m_server) m_server->Stop();
}

// Both report 0 before Start.
uint16_t NvrDevice::Port() const { return m_server ? m_server->Port() : 0; }

size_t NvrDevice::OpenConnections() const { return m_server ? m_server->OpenConnections() : 0; }

DeviceConfig NvrDevice::State() const {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_status.config;
}

NvrStatus NvrDevice::Status() const {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_status;
}

std::vector<std::string> NvrDevice::RequestLog() const {
    std::lock_guard<std::mutex> lock(m_logMutex);
    // Until the ring fills, entries are already oldest first.
    if (m_log.size() < m_logCapacity) return m_log;
    // Full: the oldest is the one the next request overwrites.
    const auto oldest = m_log.begin() + static_cast<std::ptrdiff_t>(m_logged % m_logCapacity);
    std::vector<std::string> inOrder(oldest, m_log.end());
    inOrder.insert(inOrder.end(), m_log.begin(), oldest);
    return inOrder;
}

std::string NvrDevice::StatusPage() const {
    // CachedPage writes the cache, so every caller must hold m_stateMutex.
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return CachedPage().body;
}

const NvrDevice::Page& NvrDevice::CachedPage() const {
    if (!m_pageValid) {
        m_page.body = RenderStatusPage(m_status);
        // Both the keep-alive and the closing answer are formatted once per change, so a page read
        // costs only a copy.
        m_page.answers[0] = Reply(200, "OK", m_page.body, false);
        m_page.answers[1] = Reply(200, "OK", m_page.body, true);
        m_pageValid = true;
    }
    return m_page;
}

void NvrDevice::Log(std::string_view request) {
    std::lock_guard<std::mutex> lock(m_logMutex);
    // Once full, each entry is overwritten in place: its text keeps its
    // storage, so a device under load logs without allocating.
    if (m_log.size() < m_logCapacity) m_log.emplace_back(request);
    else m_log[m_logged % m_logCapacity].assign(request);
    ++m_logged;
}

void NvrDevice::Emit(const std::string& event) const {
    // Without a sink, events are dropped.
    if (m_sink) m_sink(m_name, event);
}

NvrDevice::Answer NvrDevice::Respond(const http::RequestHead& head, bool close) {
    auto line = [&head] { return head.method + " " + head.target; };
    // With refuse_login on, even the right credentials get a 401, before they are checked.
    if (m_refuseLogin) {
        Emit(line() + " -> 401 (refusing every login)");
        return {Reply(401, "Unauthorized", "Unauthorized\r\n", close, kAuthenticate), close};
    }
    const std::string* authorization = head.Field("Authorization");
    auto credentials = authorization ? http::ParseBasicCredentials(*authorization) : std::nullopt;
    bool authorised = false;
    // Both name and password must match exactly; missing or unparsable credentials leave
    // authorised false.
    if (credentials) authorised = credentials->first == m_user && credentials->second == m_password;
    if (!authorised) {
        Emit(line() + " -> 401 (" + (credentials ? "wrong user name or password" : "no Basic credentials") + ")");
        return {Reply(401, "Unauthorized", "Unauthorized\r\n", close, kAuthenticate), close};
    }
    // Authorisation comes first, so an unauthorised POST gets a 401, not a 405.
    if (head.method != "GET") {
        Emit(line() + " -> 405");
        return {Reply(405, "Method Not Allowed", "Method not allowed\r\n", close, {"Allow: GET"}), close};
    }
    const std::string_view path = head.Path();
    if (path == "/ini.htm") {
        if (Reporting()) Emit(line() + " -> 200");
        std::lock_guard<std::mutex> lock(m_stateMutex);
        // Index 1 is the answer that closes the connection; it is copied while the lock is held.
        return {CachedPage().answers[close ? 1 : 0], close};
    }
    // The query is passed as received; ApplySettings decodes it.
    if (path == "/vb.htm") return ApplySettings(head.Query(), close);
    Emit(line() + " -> 404");
    return {Reply(404, "Not Found", "Not found\r\n", close), close};
}

NvrDevice::Answer NvrDevice::ApplySettings(std::string_view query, bool close) {
    std::vector<std::pair<std::string, std::string>> pairs;
    // A malformed query is refused before any setting is looked at.
    if (!http::ParseQuery(query, &pairs)) {
        Emit("vb.htm -> 400 (bad percent-encoding)");
        return {Reply(400, "Bad Request", "Bad request: bad percent-encoding\r\n", close), close};
    }
    // Check everything before changing anything: a command is applied whole or not at all.
    std::vector<std::function<void(NvrStatus&)>> stores;
    std::vector<std::string> applied;
    bool touchesMac = false, touchesSn = false;
    for (const auto& [name, value] : pairs) {
        const Setting* setting = FindSetting(name);
        if (setting == nullptr) {
            Emit("vb.htm: ignored unknown setting " + http::Printable(name));
            continue;
        }
        std::function<void(NvrStatus&)> store;
        if (!setting->check(value, &store)) {
            Emit("vb.htm -> 400 (bad value for " + name + ": " + http::Printable(value) + ")");
            return {Reply(400, "Bad Request", "Bad request: bad value for " + name + "\r\n", close), close};
        }
        stores.push_back(std::move(store));
        applied.push_back(name + " " + value);
        // A repeated name yields two stores; they run in query order, so the last value wins.
        touchesMac = touchesMac || name == "mac";
        touchesSn = touchesSn || name == "setlongsesn";
    }
    // Refused only after every value has checked out and before anything changes; when both writes
    // are refused, the mac is the one named.
    if ((touchesMac && m_refuseMac) || (touchesSn && m_refuseSn)) {
        const char* what = touchesMac && m_refuseMac ? "mac" : "sn";
        Emit(std::string("vb.htm -> 403 (refusing the ") + what + " write)");
        return {Reply(403, "Forbidden", "Forbidden\r\n", close), close};
    }
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        const std::string macBefore = m_status.config.mac;
        // All stores run under one lock, so a reader sees either none of the command or all of it.
        for (const auto& store : stores) store(m_status);
        // The faults a read-back must catch: a yes that is not so.
        if (touchesMac && m_keepMac) m_status.config.mac = macBefore;
        // When keep_mac and other_mac are both on, OtherMac is given the restored address.
        if (touchesMac && m_otherMac) m_status.config.mac = OtherMac(m_status.config.mac);
        // short_sn halves the stored serial: a 10-byte one keeps its first 5 bytes.
        if (touchesSn && m_shortSn) m_status.config.sn.resize(m_status.config.sn.size() / 2);
        // The next page read must render the changed status.
        m_pageValid = false;
    }
    std::string body;
    for (const auto& a : applied) {
        Emit("set " + http::Printable(a));
        // Each entry was built as name, space, value, and table names hold no space, so the body
        // lists names only, such as "OK netip".
        body += "OK " + a.substr(0, a.find(' ')) + "\r\n";
    }
    // A command with no known settings still gets a plain "OK".
    if (body.empty()) body = "OK\r\n";
    return {Reply(200, "OK", body, close), close};
}

std::unique_ptr<Device> MakeNvrDevice(const DeviceConfig& config, EventSink sink) {
    // The call leaves out logCapacity, so the constructor's default capacity applies.
    return std::make_unique<NvrDevice>(config, std::move(sink));
}

}  // namespace devsim
