/*
 * Reads the INI-like fleet settings into DeviceConfig values, holds the built-in default fleet,
 * and builds and starts devices. ParseFleet reads the text line by line and opens one DeviceConfig
 * per section. Apply validates the fixed keys and files any other key as a behaviour. The line of
 * each behaviour key is recorded so that CheckSection, run when the next section opens and at the
 * end of the text, can blame the right line for an unknown key or a missing type. MakeDevice picks
 * the device class by type, and Fleet owns the started devices until Stop.
 */
#include <korvo/devsim/fleet/Fleet.h>

#include <arpa/inet.h>

#include <charconv>
#include <map>
#include <set>

#include <korvo/core/MacAddress.h>

#include <korvo/devsim/printer/PrinterDevice.h>
#include <korvo/devsim/sdk/SdkDevice.h>
#ifdef KORVO_DEVSIM_HAS_NVR
#include <korvo/devsim/nvr/NvrDevice.h>
#endif

namespace devsim {

namespace {

// Strips spaces, tabs and CR, so CRLF files parse like LF ones; an all-blank line becomes empty.
std::string_view Trim(std::string_view s) {
    const char* blanks = " \t\r";
    size_t b = s.find_first_not_of(blanks);
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

// Decimal, or hexadecimal after "0x"/"0X": "0x46" gives 70. A bare "0x" keeps base 10 and fails,
// because from_chars stops after the "0".
bool ParseNumber(std::string_view text, unsigned max, unsigned* out) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    unsigned v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v > max) return false;
    *out = v;
    return true;
}

bool IsLoopback(const std::string& address) {
    in_addr a{};
    return ::inet_pton(AF_INET, address.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

// The behaviours each type understands (sdk/SdkDevice.h, nvr/NvrDevice.h):
// any other key is a slip of the pen that would otherwise go unnoticed.
bool KnowsKey(const std::string& type, const std::string& key) {
    // The SDK set, used for IPC and DVR. The NVR set below drops fps and calibration and adds
    // close_mid_header and max_connections.
    static const std::set<std::string> sdk = {"refuse_login", "refuse_mac", "refuse_sn", "silent",
                                              "slow_ms",      "idle_ms",    "fps",       "calibration",
                                              "keep_mac",     "other_mac",  "short_sn"};
    static const std::set<std::string> nvr = {"refuse_login",     "refuse_mac", "refuse_sn", "silent",
                                              "close_mid_header", "slow_ms",    "idle_ms",   "max_connections",
                                              "keep_mac",         "other_mac",  "short_sn"};
    // Every kind of camera and recorder takes part in discovery
    // (onvif/Presence.h); a label printer does not.
    if (type == "PRINTER") return PrinterBehaviourKeys().count(key) != 0;
    // Reached only by non-printer types, so a printer section with an onvif key is rejected.
    static const std::set<std::string> discovery = {"onvif", "onvif_claim", "onvif_late_ms", "onvif_malformed",
                                                    "onvif_not_video"};
    if (discovery.count(key) != 0) return true;
    // Any type other than NVR is checked against the SDK set.
    return (type == "NVR" ? nvr : sdk).count(key) != 0;
}

// The faults of a whole section, found once it ends: a device without type,
// a key its type does not know (`keyLines`: each behaviour key's line).
std::string CheckSection(const DeviceConfig& d, const std::map<std::string, int>& keyLines, int* line) {
    // A missing type leaves *line at the section's header line.
    if (d.type.empty()) return "the device has no type";
    // keyLines is ordered by key, so with several unknown keys the alphabetically first one is
    // reported, not the first in the file.
    for (const auto& [key, keyLine] : keyLines) {
        if (!KnowsKey(d.type, key)) {
            *line = keyLine;
            return "unknown key " + key + " for an " + d.type;
        }
    }
    return {};
}

// Applies key = value to the device; returns the reason when it cannot.
std::string Apply(DeviceConfig& d, const std::string& key, std::string_view value) {
    std::string v(value);
    unsigned n = 0;
    if (key == "type") {
        // Type names are case-sensitive: "ipc" is rejected.
        if (v != "IPC" && v != "DVR" && v != "NVR" && v != "PRINTER") return "type must be IPC, DVR, NVR or PRINTER";
        d.type = v;
    } else if (key == "address") {
        if (!IsLoopback(v)) return "address must lie in 127.0.0.0/8";
        d.address = v;
    } else if (key == "port") {
        // ParseNumber also takes hexadecimal here, so "port = 0x2328" gives 9000.
        if (!ParseNumber(value, 65535, &n)) return "port must be 0..65535";
        d.port = static_cast<uint16_t>(n);
    } else if (key == "model") {
        if (!ParseNumber(value, 255, &n)) return "model must be 0..255";
        d.modelCode = static_cast<uint8_t>(n);
    } else if (key == "user") d.user = v;
    else if (key == "password") d.password = v;
    else if (key == "mac") {
        if (!korvo::ParseMacText(v)) return "mac must be six octets, such as 00:11:22:33:44:55";
        d.mac = v;
    }
    else if (key == "sn") d.sn = v;
    else if (key == "ip") d.ip = v;
    else if (key == "netmask") d.netmask = v;
    else if (key == "gateway") d.gateway = v;
    else if (key == "name") return "the name is the section's";
    else d.behaviour[key] = v;
    // An empty reason means the key was accepted.
    return {};
}

}  // namespace

bool ParseFleet(std::string_view text, std::vector<DeviceConfig>* devices, std::string* error) {
    std::vector<DeviceConfig> result;
    std::set<std::string> names;
    int lineNumber = 0;
    // Always yields false, and the message is stored only when `error` is non-null.
    auto fail = [&](int line, const std::string& why) {
        if (error) *error = "line " + std::to_string(line) + ": " + why;
        return false;
    };
    int sectionLine = 0;
    std::map<std::string, int> keyLines;  // the current section's behaviour keys
    // Returns the reason of the section just ended; fail has already written the message, so
    // callers only return false. Before the first section there is nothing to check.
    auto closeSection = [&]() {
        if (result.empty()) return std::string();
        int line = sectionLine;
        std::string why = CheckSection(result.back(), keyLines, &line);
        // Cleared whatever the outcome, so the next section starts with no behaviour keys
        // recorded.
        keyLines.clear();
        if (!why.empty()) fail(line, why);
        return why;
    };
    while (!text.empty()) {
        size_t eol = text.find('\n');
        std::string_view line = Trim(text.substr(0, eol));
        // A last line without '\n' is still read, and a trailing '\n' adds no empty line, so
        // lineNumber counts the file's real lines.
        text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
        ++lineNumber;
        // Comments are recognised only at the start of a line. "port = 9000 # x" keeps "9000 # x"
        // as its value, and ParseNumber then rejects it.
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line.front() == '[') {
            // "[]" fails here; "[ ]" passes and is caught by the empty-name check below.
            if (line.back() != ']' || line.size() < 3) return fail(lineNumber, "a section is [name]");
            // The previous section is checked before the new one opens, so its faults are reported
            // first.
            if (!closeSection().empty()) return false;
            std::string name(Trim(line.substr(1, line.size() - 2)));
            if (name.empty()) return fail(lineNumber, "a device needs a name: [name]");
            if (!names.insert(name).second) return fail(lineNumber, "device " + name + " named twice");
            result.emplace_back();
            result.back().name = name;
            sectionLine = lineNumber;
            continue;
        }
        // The split is at the first '=', so a value may itself contain '=', as in "password =
        // a=b".
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) return fail(lineNumber, "expected key = value");
        if (result.empty()) return fail(lineNumber, "key outside a [device] section");
        std::string key(Trim(line.substr(0, eq)));
        if (key.empty()) return fail(lineNumber, "empty key");
        std::string why = Apply(result.back(), key, Trim(line.substr(eq + 1)));
        if (!why.empty()) return fail(lineNumber, why);
        // Only keys that landed in `behaviour` are recorded; a repeated key keeps its last line
        // and its last value.
        if (result.back().behaviour.count(key) != 0) keyLines[key] = lineNumber;
    }
    // The last section has no following header, so it is checked here.
    if (!closeSection().empty()) return false;
    if (result.empty()) return fail(std::max(lineNumber, 1), "the file describes no device: add a [name] section");
    *devices = std::move(result);
    return true;
}

std::vector<DeviceConfig> DefaultFleet() {
    auto make = [](const char* name, const char* type, const char* address, uint16_t port, uint8_t model,
                   const char* mac, const char* ip) {
        DeviceConfig d;
        d.name = name;
        d.type = type;
        d.address = address;
        d.port = port;
        d.user = "admin";
        d.password = "123456";
        d.mac = mac;
        d.ip = ip;
        d.modelCode = model;
        return d;
    };
    std::vector<DeviceConfig> fleet;
    // The devices sit on distinct addresses, so the three on port 9000 do not collide.
    fleet.push_back(make("nvr1", "NVR", "127.0.0.11", 8080, 0x00, "00:11:22:33:44:01", "192.168.1.11"));
    fleet.push_back(make("ipc1", "IPC", "127.0.0.12", 9000, 0x10, "00:11:22:33:44:02", "192.168.1.12"));
    fleet.push_back(make("dvr1", "DVR", "127.0.0.13", 9000, 0x20, "00:11:22:33:44:03", "192.168.1.13"));
    fleet.push_back(make("ipc-lens", "IPC", "127.0.0.14", 9000, 0x46, "00:11:22:33:44:04", "192.168.1.14"));
    // A few seconds of counting before the lens reports done.
    fleet.back().behaviour["calibration"] = "after:5";
    return fleet;
}

std::unique_ptr<Device> MakeDevice(const DeviceConfig& config, EventSink sink) {
    if (config.type == "IPC" || config.type == "DVR") return MakeSdkDevice(config, std::move(sink));
    if (config.type == "PRINTER") return MakePrinterDevice(config, std::move(sink));
#ifdef KORVO_DEVSIM_HAS_NVR
    if (config.type == "NVR") return MakeNvrDevice(config, std::move(sink));
#endif
    return nullptr;
}

bool Fleet::Start(const std::vector<DeviceConfig>& configs, std::string* error) {
    for (const auto& config : configs) {
        auto device = MakeDevice(config, m_sink);
        // This message is preset for a null device; when the device exists, Start replaces it with
        // its own reason.
        std::string why = "no device of type \"" + config.type + "\" in this build";
        if (!device || !device->Start(&why)) {
            // Stops only the devices already started. The failed one is destroyed with `device`
            // when it goes out of scope, and its destructor calls its own Stop.
            Stop();
            if (error) *error = config.name + ": " + why;
            return false;
        }
        // Only devices whose Start succeeded are kept.
        m_devices.push_back(std::move(device));
    }
    return true;
}

void Fleet::Stop() {
    // Stops every device before any is destroyed. After the clear, a second call finds nothing to
    // do.
    for (auto& d : m_devices) d->Stop();
    m_devices.clear();
}

}  // namespace devsim
