/*
 * Runs a fleet's WS-Discovery responder and one small SOAP-over-HTTP service per device. Start
 * builds an Entry per device, starts its TcpServer (whose ServiceSession answers one request per
 * connection), works out each announcement once every service port is known, opens the shared UDP
 * socket, queues every Hello at a random offset and starts the thread that runs Run. Run sends
 * queued datagrams as they fall due and hands received Probes to OnDatagram, which either answers
 * at once or queues a delayed answer. Stop wakes and joins that thread through an eventfd, then
 * sends the Byes, closes the sockets and stops the services.
 */
#include <korvo/devsim/onvif/Presence.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <queue>
#include <random>
#include <thread>

#include <korvo/devsim/net/Connection.h>
#include <korvo/devsim/net/TcpServer.h>

#include "Soap.h"

namespace devsim::onvif {

namespace {

using Clock = std::chrono::steady_clock;

// A device service request larger than this is no request of a client.
constexpr size_t kMaxRequestBytes = 64 * 1024;
// WS-Discovery's APP_MAX_DELAY: a device answers a multicast Probe after a
// random wait up to this, so that a rack's answers do not arrive at once and
// overrun the client's socket.
constexpr int kMaxMulticastDelayMs = 500;

// Reads a behaviour key as a non-negative int. A missing key, or text that std::stoi rejects,
// gives 0, and negatives are raised to 0. For example, "-5" gives 0, "abc" gives 0, and "250ms"
// gives 250, because stoi stops at the first non-digit.
int NumberBehaviour(const DeviceConfig& c, const char* key) {
    auto it = c.behaviour.find(key);
    if (it == c.behaviour.end()) return 0;
    try {
        return std::max(0, std::stoi(it->second));
    } catch (...) {
        return 0;
    }
}

// Half of a reply: XML cut inside an element, as a device with a broken
// stack sends it.
std::string Spoil(const std::string& text) { return text.substr(0, text.size() / 2); }

}  // namespace

// One device as discovery sees it.
struct Entry {
    // Must stay alive until Stop, because each service request reads the device's current state
    // through it.
    Device* device = nullptr;
    DeviceConfig config;  // as started: name, address, behaviour
    // Starts as the device's own address; an onvif_claim value replaces it. It is the source
    // address of every datagram for this entry, and the address a unicast Probe must be sent to
    // for this entry to answer.
    std::string source;   // the address its discovery answers come from
    Announcement announcement;
    // Null for onvif = none. ServiceSession keeps a reference to this Entry, so the Entry must
    // outlive the server.
    std::unique_ptr<TcpServer> service;
    int lateMs = 0;
    bool malformed = false;
};

// The state behind Presence. The entry list, the socket and the eventfd are set up by Start before
// the thread starts. After that, only Run's thread touches the queue until Stop has joined it.
class Presence::Impl {
public:
    explicit Impl(EventSink sink) : m_sink(std::move(sink)) {}

    bool Start(const std::vector<Device*>& devices, std::string* error);
    void Stop();
    // Gives 0 for an index past the end, for a device without a service, and for every index after
    // Stop has cleared the entries.
    uint16_t ServicePort(size_t i) const {
        return i < m_entries.size() && m_entries[i]->service ? m_entries[i]->service->Port() : 0;
    }

private:
    // A datagram held until `due`. With std::greater, operator> turns the priority_queue into a
    // min-heap, so the earliest due item is on top.
    struct Outgoing {
        Clock::time_point due;
        std::string bytes;
        // Goes into IP_PKTINFO's ipi_spec_dst, so the kernel uses this address as the datagram's
        // source.
        in_addr source{};
        sockaddr_in to{};
        bool operator>(const Outgoing& o) const { return due > o.due; }
    };

    void Event(const Entry& e, const std::string& text) {
        if (m_sink) m_sink(e.config.name, text);
    }
    bool OpenSocket(std::string* warning);
    void Send(const std::string& bytes, const std::string& source, const sockaddr_in& to);
    void Send(const Outgoing& o);
    void Run();
    void OnDatagram(const std::string& text, in_addr destination, const sockaddr_in& from);
    void SendByes();

    EventSink m_sink;
    std::vector<std::unique_ptr<Entry>> m_entries;
    int m_fd = -1;
    int m_wake = -1;
    std::thread m_thread;
    // Start fills this before the thread exists, so nothing else is pushing to it while Run pops.
    std::priority_queue<Outgoing, std::vector<Outgoing>, std::greater<>> m_queue;  // the thread's own
    std::minstd_rand m_random{std::random_device{}()};
};

class ServiceSession final : public Session {
public:
    explicit ServiceSession(const Entry& entry) : m_entry(entry) {}

    // Handles one request per connection. The full head and Content-Length bytes of body must have
    // arrived before anything is answered.
    void OnInput(Connection& c) override {
        if (m_answered) return;
        std::string& in = c.Input();
        // Checked before parsing, so a client that never sends the blank line cannot grow the
        // buffer past the limit.
        if (in.size() > kMaxRequestBytes) return c.Abort();
        size_t headEnd = in.find("\r\n\r\n");
        if (headEnd == std::string::npos) {
            // The head is still incomplete. A peer that has already closed will never finish it,
            // so the connection is aborted; otherwise the session waits for more input.
            if (c.PeerClosed()) c.Abort();
            return;
        }
        size_t length = 0;
        std::string head = in.substr(0, headEnd);
        // Lowercasing makes the header name match in any case. The search starts at "\r\n", so a
        // header on the request line itself cannot match, and 17 is the length of
        // "\r\ncontent-length:".
        for (char& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        size_t cl = head.find("\r\ncontent-length:");
        if (cl != std::string::npos) length = std::strtoul(head.c_str() + cl + 17, nullptr, 10);
        if (length > kMaxRequestBytes) return c.Abort();
        // Waits for the whole body. For example, with headEnd 100 and length 300, 404 bytes must
        // be buffered.
        if (in.size() < headEnd + 4 + length) {
            if (c.PeerClosed()) c.Abort();
            return;
        }
        // Set before any delay, so input that arrives while a late reply is pending is ignored.
        m_answered = true;
        const std::string request = in.substr(headEnd + 4, length);
        // The device's state is read now, not at Start. `source` is the claimed address when
        // onvif_claim is set, so GetNetworkInterfaces reports that address.
        ServiceReply reply = AnswerServiceRequest(request, m_entry.device->State(), m_entry.source);
        if (m_entry.malformed) reply.body = Spoil(reply.body);
        // Any status other than 200 gets the reason phrase "Bad Request". Connection: close
        // matches Answer, which closes right after sending.
        m_reply = "HTTP/1.1 " + std::to_string(reply.status) + (reply.status == 200 ? " OK" : " Bad Request") +
                  "\r\nContent-Type: application/soap+xml; charset=utf-8\r\nContent-Length: " +
                  std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body;
        // With onvif_late_ms the finished reply is kept in m_reply and sent from OnWake.
        if (m_entry.lateMs > 0) return c.WakeAt(Clock::now() + std::chrono::milliseconds(m_entry.lateMs));
        Answer(c);
    }
    void OnWake(Connection& c) override { Answer(c); }

private:
    void Answer(Connection& c) {
        c.Send(m_reply);
        c.Close();
    }

    const Entry& m_entry;
    std::string m_reply;
    bool m_answered = false;
};

// Works in two passes. The first creates every entry and service; the second builds the
// announcements, because a claim needs the port of another device's service. On any failure Stop
// tears down what already exists. An entry whose service fails is never added and is destroyed on
// return.
bool Presence::Impl::Start(const std::vector<Device*>& devices, std::string* error) {
    std::map<std::string, Entry*> byAddress;
    for (Device* device : devices) {
        auto e = std::make_unique<Entry>();
        e->device = device;
        e->config = device->State();
        e->source = e->config.address;
        e->lateMs = NumberBehaviour(e->config, "onvif_late_ms");
        e->malformed = NumberBehaviour(e->config, "onvif_malformed") != 0;
        auto none = e->config.behaviour.find("onvif");
        if (none == e->config.behaviour.end() || none->second != "none") {
            TcpServerOptions options;
            options.address = e->config.address;
            const Entry& entry = *e;
            // The factory captures a reference to the heap-allocated Entry. That reference stays
            // valid when the unique_ptr is moved into m_entries.
            e->service = std::make_unique<TcpServer>(options, [&entry] { return std::make_unique<ServiceSession>(entry); });
            std::string why;
            if (!e->service->Start(&why)) {
                if (error) *error = e->config.name + ": device service: " + why;
                Stop();
                return false;
            }
        }
        // emplace keeps the first device with a given address, so a claim on a shared address
        // resolves to the earliest such device.
        byAddress.emplace(e->config.address, e.get());
        m_entries.push_back(std::move(e));
    }
    for (auto& e : m_entries) {
        // A device without a service still announces where it would be.
        const Entry* owner = e.get();
        auto claim = e->config.behaviour.find("onvif_claim");
        if (claim != e->config.behaviour.end()) {
            // A claimed address that no device has leaves the owner as this device, but `source`
            // still becomes the claimed address.
            auto it = byAddress.find(claim->second);
            if (it != byAddress.end()) owner = it->second;
            e->source = claim->second;
        }
        const uint16_t port = owner->service ? owner->service->Port() : 80;
        e->announcement =
            onvif::Announce(e->config, "http://" + e->source + ":" + std::to_string(port) + "/onvif/device_service");
    }
    std::string warning;
    if (!OpenSocket(&warning)) {
        Stop();
        if (error) *error = "discovery: " + warning;
        return false;
    }
    // The warning is set only when joining the group failed; discovery still runs for unicast
    // probes.
    if (!warning.empty() && m_sink) m_sink("discovery", warning);
    // Hellos leave over the first moments, as a rack's units boot one by
    // one: a thousand at once would fill every listener's buffer (ours
    // too, as multicast loops back) and crowd out the first probes.
    const auto now = Clock::now();
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(kDiscoveryPort);
    ::inet_pton(AF_INET, kDiscoveryGroup, &group.sin_addr);
    for (const auto& e : m_entries) {
        Outgoing o;
        o.bytes = HelloMessage(e->announcement);
        if (e->malformed) o.bytes = Spoil(o.bytes);
        ::inet_pton(AF_INET, e->source.c_str(), &o.source);
        o.to = group;
        // Each Hello is due between 0 and 500 ms after now, uniformly.
        o.due = now + std::chrono::milliseconds(m_random() % (kMaxMulticastDelayMs + 1));
        m_queue.push(std::move(o));
    }
    // Stop writes to this eventfd to break Run out of poll.
    m_wake = ::eventfd(0, EFD_CLOEXEC);
    m_thread = std::thread([this] { Run(); });
    return true;
}

// Only socket creation and bind are fatal. The buffer size, the options and the group membership
// are tried, and a failed join only produces a warning.
bool Presence::Impl::OpenSocket(std::string* warning) {
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        *warning = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    int on = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Room for a rack's worth of datagrams (our own Hellos loop back here).
    int buffer = 8 << 20;
    // SO_RCVBUFFORCE ignores the system maximum but needs privilege. The SO_RCVBUF fallback is
    // capped by that maximum.
    if (::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0) {
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    }
    ::setsockopt(m_fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(kDiscoveryPort);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        *warning = "cannot bind port 3702: " + std::string(std::strerror(errno));
        return false;
    }
    // Announcements and answers stay on the loopback, where the devices are.
    in_addr loopback{};
    // IP_MULTICAST_IF sends multicast Hellos and Byes out of the loopback interface.
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    ::setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback);
    ip_mreq group{};
    ::inet_pton(AF_INET, kDiscoveryGroup, &group.imr_multiaddr);
    group.imr_interface = loopback;
    if (::setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0) {
        *warning = "cannot join 239.255.255.250 on the loopback (" + std::string(std::strerror(errno)) +
                   "): unicast probes only";
    }
    return true;
}

// Sends at once, bypassing the queue; `source` is dotted text.
void Presence::Impl::Send(const std::string& bytes, const std::string& source, const sockaddr_in& to) {
    Outgoing o;
    o.bytes = bytes;
    ::inet_pton(AF_INET, source.c_str(), &o.source);
    o.to = to;
    Send(o);
}

// Builds one IP_PKTINFO control message. An ifindex of 0 leaves the choice of interface to
// routing, while ipi_spec_dst fixes the source address. The result of sendmsg is ignored.
void Presence::Impl::Send(const Outgoing& o) {
    // The answer leaves from the device's own address, as from its own stack.
    char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    iovec iov{const_cast<char*>(o.bytes.data()), o.bytes.size()};
    msghdr msg{};
    msg.msg_name = const_cast<sockaddr_in*>(&o.to);
    msg.msg_namelen = sizeof o.to;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
    cmsg->cmsg_level = IPPROTO_IP;
    cmsg->cmsg_type = IP_PKTINFO;
    cmsg->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst = o.source;
    std::memcpy(CMSG_DATA(cmsg), &info, sizeof info);
    ::sendmsg(m_fd, &msg, MSG_NOSIGNAL);  // a lost datagram is what UDP allows
}

// Called from Stop after the thread is joined, on the still-open socket. The Byes go out
// immediately, with no lateMs or random delay.
void Presence::Impl::SendByes() {
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(kDiscoveryPort);
    ::inet_pton(AF_INET, kDiscoveryGroup, &group.sin_addr);
    for (const auto& e : m_entries) {
        std::string text = ByeMessage(e->announcement);
        Send(e->malformed ? Spoil(text) : text, e->source, group);
    }
}

// Each turn sends every due datagram, then polls the socket and the eventfd for up to the time
// left before the next due item.
void Presence::Impl::Run() {
    std::vector<char> buffer(65536);
    for (;;) {
        int timeout = -1;
        const auto now = Clock::now();
        while (!m_queue.empty() && m_queue.top().due <= now) {
            Send(m_queue.top());
            m_queue.pop();
        }
        if (!m_queue.empty()) {
            // The cast truncates, so 1 is added to avoid waking just before `due`; the wait is
            // then clamped to 1..60000 ms. For example, with 0.4 ms left, wait is 0 and the
            // timeout is 1 ms.
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(m_queue.top().due - now).count();
            timeout = static_cast<int>(std::clamp<long long>(wait + 1, 1, 60000));
        }
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
        // Any poll error other than EINTR ends the thread.
        if (::poll(fds, 2, timeout) < 0 && errno != EINTR) return;
        // Any event on the eventfd, including an error, ends the loop.
        if (fds[1].revents != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        sockaddr_in from{};
        char control[CMSG_SPACE(sizeof(in_pktinfo))];
        iovec iov{buffer.data(), buffer.size()};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t n = ::recvmsg(m_fd, &msg, MSG_DONTWAIT);
        // A datagram larger than the 64 KiB buffer is dropped rather than parsed in part.
        if (n <= 0 || (msg.msg_flags & MSG_TRUNC) != 0) continue;
        // The port is bound on every address (unicast probes come to any
        // device's); the emulated devices answer this host only: a loopback
        // sender, or one that multicast on the loopback without an address.
        const uint32_t sender = ntohl(from.sin_addr.s_addr);
        if ((sender >> 24) != 127 && sender != INADDR_ANY) continue;
        in_addr destination{};
        // The IP_PKTINFO enabled in OpenSocket reports the address the datagram was sent to, which
        // tells a multicast probe from a unicast one.
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                destination = info.ipi_addr;
            }
        }
        OnDatagram(std::string(buffer.data(), static_cast<size_t>(n)), destination, from);
    }
}

// A multicast Probe reaches every entry whose types fit. A unicast Probe reaches only entries
// whose source equals the destination address, so a claiming device and the device it claims both
// answer there. Each answer goes to the prober's address and port, with RelatesTo set to the
// Probe's MessageID.
void Presence::Impl::OnDatagram(const std::string& text, in_addr destination, const sockaddr_in& from) {
    if (!HasElement(text, "Probe")) return;  // Hellos and Byes of others, our own announcements
    const std::string relatesTo = ElementText(text, "MessageID");
    const std::string types = ElementText(text, "Types");
    in_addr group{};
    ::inet_pton(AF_INET, kDiscoveryGroup, &group);
    const bool multicast = destination.s_addr == group.s_addr;
    char to[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &destination, to, sizeof to);
    const auto now = Clock::now();
    for (const auto& e : m_entries) {
        if (!multicast && e->source != to) continue;
        if (!ProbeWants(types, e->announcement.types)) continue;
        Outgoing o;
        o.bytes = ProbeMatchesMessage(e->announcement, relatesTo);
        if (e->malformed) o.bytes = Spoil(o.bytes);
        ::inet_pton(AF_INET, e->source.c_str(), &o.source);
        o.to = from;
        // For example, with lateMs 200 on a multicast Probe, the delay is 200 to 700 ms. Only a
        // unicast Probe to a device without lateMs gets an immediate answer.
        int delay = e->lateMs;
        if (multicast) delay += static_cast<int>(m_random() % (kMaxMulticastDelayMs + 1));
        o.due = now + std::chrono::milliseconds(delay);
        if (delay == 0) {
            Send(o);
        } else {
            m_queue.push(std::move(o));
        }
        // Logged when the match is decided, which may be before a delayed answer is sent.
        Event(*e, multicast ? "probe match (multicast)" : "probe match (unicast)");
    }
}

// The order matters. Joining the thread first stops Run from using m_fd and m_queue, and the Byes
// still need the open socket. Services are stopped before the entries are cleared, because
// sessions refer to entries. Queued, unsent datagrams are dropped. A second call finds nothing to
// do.
void Presence::Impl::Stop() {
    if (m_thread.joinable()) {
        uint64_t one = 1;
        // Writes the 8-byte counter an eventfd expects.
        if (::write(m_wake, &one, sizeof one) < 0) {
            // The eventfd cannot be full after one write; nothing else to do.
        }
        m_thread.join();
    }
    if (m_fd >= 0) {
        SendByes();
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_wake >= 0) {
        ::close(m_wake);
        m_wake = -1;
    }
    for (auto& e : m_entries) {
        if (e->service) e->service->Stop();
    }
    m_entries.clear();
}

Presence::Presence(EventSink sink) : m_impl(std::make_unique<Impl>(std::move(sink))) {}
// Also covers a failed Start, whose own Stop has already left nothing to release.
Presence::~Presence() { Stop(); }
bool Presence::Start(const std::vector<Device*>& devices, std::string* error) { return m_impl->Start(devices, error); }
void Presence::Stop() { m_impl->Stop(); }
uint16_t Presence::ServicePort(size_t i) const { return m_impl->ServicePort(i); }

}  // namespace devsim::onvif
