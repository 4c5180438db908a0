/*
 * Implements the emulated IPC or DVR. Start checks the type, parses the behaviours and runs a
 * TcpServer that makes an SdkSession per connection. Each session passes every whole request to
 * Answer, which dispatches by command in Handle, updates that connection's LinkState and logs the
 * command with its status. The device's records (m_state) and the request log are shared by all
 * sessions and guarded by m_mutex. Setters validate before storing into m_state, and getters
 * serialize it into the wire structs. Behaviour flags, fixed once started, make setters refuse or
 * store something other than what was sent.
 */
#include <korvo/devsim/sdk/SdkDevice.h>

#include <korvo/devsim/OtherMac.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include <TQDevLink.h>

#include "SdkDeviceImpl.h"
#include "SdkSession.h"

namespace devsim {

namespace {

using tqwire::Frame;
using tqwire::Kind;

bool ValidIpv4(const std::string& text) {
    in_addr a{};
    return ::inet_pton(AF_INET, text.c_str(), &a) == 1;
}

// Accepts exactly "xx:xx:xx:xx:xx:xx": 17 characters, colons at positions 2, 5, 8, 11 and 14 (i %
// 3 == 2), and hex digits of either case elsewhere. "zz:11:22:33:44:55" fails at index 0.
bool ValidMac(const std::string& text) {
    if (text.size() != 17) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i % 3 == 2) {
            if (text[i] != ':') return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return true;
}

// Only printable ASCII 0x20 to 0x7E passes. An empty serial passes, since all_of over nothing is
// true.
bool ValidSerial(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// These names start every log entry, such as "LOGIN (not answered)", and tests compare against
// them.
const char* CommandName(uint16_t command) {
    switch (command) {
        case tqwire::kLogin: return "LOGIN";
        case tqwire::kLogout: return "LOGOUT";
        case tqwire::kGetNetParam: return "GET_NETPARAM";
        case tqwire::kSetNetParam: return "SET_NETPARAM";
        case tqwire::kGetP2P: return "GET_P2P";
        case tqwire::kSetP2P: return "SET_P2P";
        case tqwire::kGetDeviceInfo: return "GET_DEVICEINFO";
        case tqwire::kStreamStart: return "STREAM_START";
        case tqwire::kStreamStop: return "STREAM_STOP";
        case tqwire::kPtz: return "PTZ";
        default: return "UNKNOWN";
    }
}

// This text follows " -> " in the log, as in "GET_NETPARAM -> not logged in".
const char* StatusName(uint16_t status) {
    switch (status) {
        case tqwire::kOk: return "ok";
        case tqwire::kAuthFailed: return "auth failed";
        case tqwire::kNotLoggedIn: return "not logged in";
        case tqwire::kRefused: return "refused";
        case tqwire::kBadRequest: return "bad request";
        case tqwire::kUnknownCommand: return "unknown command";
        case tqwire::kTooLarge: return "too large";
        case tqwire::kBadFrame: return "bad frame";
        default: return "?";
    }
}

}  // namespace

// The type and behaviour checks run before any socket opens, so a bad configuration fails without
// listening. On a failed server start m_server is reset, so the "already started" guard does not
// block a retry. The session factory captures this, so the device must outlive its server; the
// destructor stops it.
bool SdkDevice::Start(std::string* error) {
    if (m_server) {
        if (error) *error = "already started";
        return false;
    }
    if (m_state.type != "IPC" && m_state.type != "DVR") {
        if (error) *error = "an SDK device is \"IPC\" or \"DVR\", not \"" + m_state.type + "\"";
        return false;
    }
    if (!ParseBehaviour(m_state.behaviour, &m_behaviour, error)) return false;
    TcpServerOptions options;
    options.address = m_state.address;
    options.port = m_state.port;
    m_server = std::make_unique<TcpServer>(options, [this] { return std::make_unique<SdkSession>(*this); });
    if (!m_server->Start(error)) {
        m_server.reset();
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Written under the lock because State() and the sessions read m_state concurrently. From
        // then on State() reports the port the server actually listens on.
        m_state.port = m_server->Port();
    }
    Tell("listening on " + m_state.address + ":" + std::to_string(m_server->Port()));
    return true;
}

// m_server is kept, so a later Start still answers "already started".
void SdkDevice::Stop() {
    if (m_server) m_server->Stop();
}

DeviceConfig SdkDevice::State() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

std::vector<std::string> SdkDevice::RequestLog() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
}

// Without a sink, events are dropped. With one, each event is tagged with the device name.
void SdkDevice::Tell(const std::string& event) {
    if (m_sink) m_sink(m_state.name, event);
}

// The sink is called only after the lock is released, so a sink that calls State or RequestLog
// does not deadlock.
void SdkDevice::Record(const std::string& entry) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_log.push_back(entry);
    }
    Tell(entry);
}

// The reply echoes the request's command and carries Handle's status. The log line joins the entry
// and the status, e.g. "LOGIN user=admin kind=IPC -> ok".
Frame SdkDevice::Answer(LinkState& s, const Frame& request) {
    Frame answer;
    answer.kind = Kind::kReply;
    answer.command = request.command;
    std::string entry;
    answer.status = Handle(s, request, &answer.payload, &entry);
    Record(entry + " -> " + StatusName(answer.status));
    return answer;
}

void SdkDevice::Ignore(const Frame& request) {
    Record(std::string(CommandName(request.command)) + " (not answered)");
}

// The order matters. A frame that is not a request is refused first, even for LOGIN. LOGIN is
// served without a login, and every other command needs one. *reply is filled only on the ok
// paths.
uint16_t SdkDevice::Handle(LinkState& s, const Frame& request, std::vector<uint8_t>* reply, std::string* entry) {
    const auto& p = request.payload;
    *entry = CommandName(request.command);
    if (request.kind != Kind::kRequest) return tqwire::kBadRequest;
    if (request.command == tqwire::kLogin) return Login(s, p, entry);
    if (!s.loggedIn) return tqwire::kNotLoggedIn;
    // Each fixed-size request must match exactly. For example, GET_NETPARAM with the payload {1,
    // 2} gets bad request.
    auto expect = [&](size_t size) { return p.size() == size; };
    switch (request.command) {
        // After this ok, the session closes the connection.
        case tqwire::kLogout:
            s.loggedIn = false;
            return tqwire::kOk;
        case tqwire::kGetNetParam:
            if (!expect(tqwire::kChannelPayload)) return tqwire::kBadRequest;
            if (tqwire::GetU32(p.data()) != 0) return tqwire::kRefused;  // one channel: the device itself
            *reply = NetParamBytes();
            return tqwire::kOk;
        case tqwire::kSetNetParam: return SetNetParam(p, entry);
        case tqwire::kGetP2P:
            if (!expect(0)) return tqwire::kBadRequest;
            *reply = P2PBytes();
            return tqwire::kOk;
        case tqwire::kSetP2P: return SetP2P(p, entry);
        case tqwire::kGetDeviceInfo:
            if (!expect(0)) return tqwire::kBadRequest;
            *reply = DeviceInfoBytes();
            return tqwire::kOk;
        // Stream start and stop only flip the flag and ignore the payload. The session schedules
        // the pictures.
        case tqwire::kStreamStart:
            s.streaming = true;
            return tqwire::kOk;
        case tqwire::kStreamStop:
            s.streaming = false;
            return tqwire::kOk;
        case tqwire::kPtz: return Ptz(s, p, entry);
        // The number is logged in decimal, e.g. 0x7777 gives "UNKNOWN 30583".
        default:
            *entry += ' ';
            *entry += std::to_string(request.command);
            return tqwire::kUnknownCommand;
    }
}

// Layout: the user in 32 bytes at 0, the password in 36 bytes at 32, and the kind byte at 68,
// where 1 means DVR and any other value IPC. A wrong kind returns before loggedIn is touched.
uint16_t SdkDevice::Login(LinkState& s, const std::vector<uint8_t>& p, std::string* entry) {
    if (p.size() != tqwire::kLoginPayload) return tqwire::kBadRequest;
    std::string user = tqwire::FieldText(&p[0], 32);
    std::string password = tqwire::FieldText(&p[32], 36);
    const char* kind = p[68] == 1 ? "DVR" : "IPC";
    *entry += std::string(" user=") + user + " kind=" + kind;
    bool match;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A login for the other kind of device is not for this one.
        if (m_state.type != kind) return tqwire::kWrongKind;
        match = user == m_state.user && password == m_state.password;
    }
    // refuse_login rejects even correct credentials. Any failed attempt clears an earlier login on
    // this connection.
    s.loggedIn = match && !m_behaviour.refuseLogin;
    return s.loggedIn ? tqwire::kOk : tqwire::kAuthFailed;
}

// The payload is a 4-byte channel followed by the NetParam struct, and only channel 0 exists. The
// fields are logged before refuse_mac is checked, so the log shows what was sent. refuse_mac also
// wins over validation, so even a malformed request is answered refused.
uint16_t SdkDevice::SetNetParam(const std::vector<uint8_t>& p, std::string* entry) {
    if (p.size() != tqwire::kChannelPayload + tqwire::kNetParamSize) return tqwire::kBadRequest;
    if (tqwire::GetU32(p.data()) != 0) return tqwire::kRefused;
    TQ_NET_NetParam param;
    // The struct is copied into a local before its fields are read.
    std::memcpy(&param, p.data() + tqwire::kChannelPayload, sizeof param);
    std::string ip = tqwire::FieldText(param.szIp, sizeof param.szIp);
    std::string netmask = tqwire::FieldText(param.szNetmask, sizeof param.szNetmask);
    std::string gateway = tqwire::FieldText(param.szGateway, sizeof param.szGateway);
    std::string mac = tqwire::FieldText(param.szMac, sizeof param.szMac);
    *entry += " mac=" + mac + " ip=" + ip + " netmask=" + netmask + " gateway=" + gateway;
    if (m_behaviour.refuseMac) return tqwire::kRefused;
    // A record with an empty or broken address would cut the device off its network.
    if (!ValidMac(mac) || !ValidIpv4(ip) || !ValidIpv4(netmask) || !ValidIpv4(gateway)) return tqwire::kBadRequest;
    // keep_mac leaves the stored MAC as it was, and other_mac stores OtherMac(mac) instead. Both
    // still answer ok, while ip, netmask and gateway are always stored.
    std::lock_guard<std::mutex> lock(m_mutex);
    // The faults a read-back must catch: a yes that is not so.
    if (!m_behaviour.keepMac) m_state.mac = m_behaviour.otherMac ? OtherMac(mac) : mac;
    m_state.ip = ip;
    m_state.netmask = netmask;
    m_state.gateway = gateway;
    return tqwire::kOk;
}

// The payload must be exactly the P2P struct. The serial field must contain a NUL, so the
// std::string built from it stays inside the field; otherwise the entry says "sn too long".
uint16_t SdkDevice::SetP2P(const std::vector<uint8_t>& p, std::string* entry) {
    if (p.size() != tqwire::kP2PSize) return tqwire::kBadRequest;
    const auto* info = reinterpret_cast<const TQ_NET_P2PInfo*>(p.data());
    const char* field = info->szSerial;
    if (std::memchr(field, '\0', sizeof info->szSerial) == nullptr) {
        *entry += " sn too long";
        return tqwire::kBadRequest;
    }
    std::string sn(field);
    *entry += " sn=" + sn;
    if (m_behaviour.refuseSn) return tqwire::kRefused;
    if (!ValidSerial(sn)) return tqwire::kBadRequest;
    std::lock_guard<std::mutex> lock(m_mutex);
    // short_sn stores the first half: "ABCDEFGH" gives "ABCD", and a 7-character serial keeps 3.
    m_state.sn = m_behaviour.shortSn ? sn.substr(0, sn.size() / 2) : sn;
    return tqwire::kOk;
}

// The code is read from bytes 1 and 2; byte 0 is not examined. Codes other than lens calibration
// are answered ok without effect.
uint16_t SdkDevice::Ptz(LinkState& s, const std::vector<uint8_t>& p, std::string* entry) {
    if (p.size() != tqwire::kPtzSize) return tqwire::kBadRequest;
    uint16_t code = tqwire::GetU16(&p[1]);
    char text[16];
    std::snprintf(text, sizeof text, " 0x%04x", code);
    *entry += text;
    if (code != TQ_NET_PTZ_LENS_CALIBRATION) return tqwire::kOk;
    // The counter grows on every calibration command, accepted or not. With after:3, commands 0
    // and 3 are accepted and 1 and 2 are refused.
    bool accepted = m_behaviour.AcceptsCalibration(s.calibrationCommands++);
    return accepted ? tqwire::kOk : tqwire::kRefused;
}

// The struct is zero-filled, so unset fields go out as zeros. DNS repeats the gateway and the HTTP
// port is always 80.
std::vector<uint8_t> SdkDevice::NetParamBytes() const {
    TQ_NET_NetParam param{};
    std::lock_guard<std::mutex> lock(m_mutex);
    tqwire::SetFieldText(param.szIp, sizeof param.szIp, m_state.ip);
    tqwire::SetFieldText(param.szNetmask, sizeof param.szNetmask, m_state.netmask);
    tqwire::SetFieldText(param.szGateway, sizeof param.szGateway, m_state.gateway);
    tqwire::SetFieldText(param.szDns, sizeof param.szDns, m_state.gateway);
    tqwire::PutU16(reinterpret_cast<uint8_t*>(&param.wSdkPort), m_state.port);
    tqwire::PutU16(reinterpret_cast<uint8_t*>(&param.wHttpPort), 80);
    tqwire::SetFieldText(param.szMac, sizeof param.szMac, m_state.mac);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&param);
    return std::vector<uint8_t>(b, b + sizeof param);
}

// byEnable is always 1; only the serial comes from the records.
std::vector<uint8_t> SdkDevice::P2PBytes() const {
    TQ_NET_P2PInfo info{};
    info.byEnable = 1;
    std::lock_guard<std::mutex> lock(m_mutex);
    tqwire::SetFieldText(info.szSerial, sizeof info.szSerial, m_state.sn);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&info);
    return std::vector<uint8_t>(b, b + sizeof info);
}

// The kind byte is 1 for DVR and 0 otherwise. The firmware text is fixed.
std::vector<uint8_t> SdkDevice::DeviceInfoBytes() const {
    TQ_NET_DeviceInfo info{};
    std::lock_guard<std::mutex> lock(m_mutex);
    info.byDeviceKind = m_state.type == "DVR" ? 1 : 0;
    info.byModelCode = m_state.modelCode;
    tqwire::SetFieldText(info.szName, sizeof info.szName, m_state.name);
    tqwire::SetFieldText(info.szFirmware, sizeof info.szFirmware, "devsim 1");
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&info);
    return std::vector<uint8_t>(b, b + sizeof info);
}

// The sink may be null; Tell checks it before each call.
std::unique_ptr<Device> MakeSdkDevice(const DeviceConfig& config, EventSink sink) {
    return std::make_unique<SdkDevice>(config, std::move(sink));
}

}  // namespace devsim
