/*
 * Runs a discovery round: it checks that multicast is usable, sends one Probe from a socket set to
 * the chosen interface, and listens both on that socket and on a socket bound to the group for
 * Hellos. Take turns each datagram into a FoundDevice held in Gathered and passes it at once to
 * ReaderPool. The pool's threads read each device's identity over its device service with
 * ReadIdentity while gathering continues. When the wait or quiet time ends, Discover waits for
 * every reader, moves the devices out in answer order and lets FlagShared mark shared addresses
 * and MACs.
 */
#include <korvo/discovery/Prober.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <cctype>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include <korvo/web/HttpRequest.h>
#include <korvo/web/Url.h>

namespace korvo::discovery {

namespace {

using Clock = std::chrono::steady_clock;
// The discovery port and group; GroupAddress turns them into the probe's destination and the Hello
// socket's bind address.
constexpr uint16_t kPort = 3702;
constexpr const char* kGroup = "239.255.255.250";

// Owns one descriptor and closes it on destruction; copying is deleted so it is closed exactly
// once, and a negative descriptor means none.
class Socket {
public:
    explicit Socket(int fd = -1) : m_fd(fd) {}
    ~Socket() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int Fd() const { return m_fd; }

private:
    int m_fd;
};

// Port in network byte order; inet_pton parses the fixed group text.
sockaddr_in GroupAddress() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kPort);
    ::inet_pton(AF_INET, kGroup, &a.sin_addr);
    return a;
}

// Sends and joins on the chosen interface; the system's route otherwise.
bool ChooseInterface(int fd, const std::string& name, bool join) {
    // With no name the index stays 0, which leaves the choice to the kernel's route; in Discover a
    // named interface has already passed MulticastProblem's existence check.
    ip_mreqn request{};
    ::inet_pton(AF_INET, kGroup, &request.imr_multiaddr);
    if (!name.empty()) request.imr_ifindex = static_cast<int>(::if_nametoindex(name.c_str()));
    // The outgoing interface is set only for a named interface; without a name and without join
    // nothing is set and the call succeeds.
    if (!name.empty() && ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &request, sizeof request) != 0) return false;
    return !join || ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0;
}

// The socket for Hellos: bound to the group itself, so that it takes only
// what is sent to the group and never a unicast probe meant for a device
// service on this host.
int HelloSocket(const std::string& interfaceName) {
    // SO_REUSEADDR lets this socket share port 3702 with other listeners on the host; its failure
    // is tolerated.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in group = GroupAddress();
    // A failed bind or join closes the descriptor and returns -1; Discover then runs without
    // Hellos.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&group), sizeof group) != 0 || !ChooseInterface(fd, interfaceName, true)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Lower-cases byte by byte through unsigned char, used for MACs and for the XAddr scheme check.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Declared ahead because ReaderPool's workers call it.
void ReadIdentity(FoundDevice& d, const ProbeOptions& options);

// The devices found so far. The gathering thread adds devices and hands
// each to the readers at once; from then on only its reader touches it.
struct Gathered {
    // Each device is heap-held so the pointer handed to ReaderPool stays valid when the vector
    // reallocates.
    std::vector<std::unique_ptr<FoundDevice>> devices;  // gathering thread only
    // Endpoints already recorded; a repeat, such as a Hello after the same device's ProbeMatch, is
    // dropped.
    std::set<std::string> endpoints;
    // Senders already recorded for an unreadable answer, so each address gets one entry however
    // many it sends.
    std::set<std::string> malformedSenders;
};

// Identity reads run while the gathering goes on, so that the quiet time at
// its end costs nothing more.
class ReaderPool {
public:
    // Keeps a reference to the options, which must outlive the pool; Discover's options do.
    ReaderPool(const ProbeOptions& options) : m_options(options) {}
    // Joins all workers, so a pool destroyed on an early return does not leave threads running.
    ~ReaderPool() { Finish(); }

    // A thread starts only while fewer than max(1, readers) exist and queued devices outnumber
    // idle workers: with 3 idle workers, a 4th queued device starts a new thread.
    void Add(FoundDevice* device) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back(device);
            if (m_threads.size() < static_cast<size_t>(std::max(1, m_options.readers)) &&
                m_idle < m_queue.size()) {
                m_threads.emplace_back([this] { Work(); });
            }
        }
        m_ready.notify_one();
    }
    // Returns once every device added has been read.
    void Finish() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Closing wakes the workers, but each keeps taking devices until the queue is empty,
            // so every added device is read before the joins return.
            m_closed = true;
        }
        m_ready.notify_all();
        for (std::thread& t : m_threads) t.join();
        // Cleared so the destructor's later call joins nothing.
        m_threads.clear();
    }

private:
    // m_idle counts the workers waiting on the condition, which Add compares with the queue
    // length; it is raised before the wait and lowered once woken.
    void Work() {
        for (;;) {
            FoundDevice* device = nullptr;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                ++m_idle;
                m_ready.wait(lock, [this] { return m_closed || !m_queue.empty(); });
                --m_idle;
                // Only a closed pool with an empty queue ends a worker; a closed pool with work
                // left still drains it.
                if (m_queue.empty()) return;
                device = m_queue.front();
                m_queue.pop_front();
            }
            // Each device is read outside the lock and by exactly one worker, so its fields need
            // no lock.
            ReadIdentity(*device, m_options);
        }
    }

    const ProbeOptions& m_options;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<FoundDevice*> m_queue;  // guarded by m_mutex
    size_t m_idle = 0;                 // guarded by m_mutex
    bool m_closed = false;             // guarded by m_mutex
    std::vector<std::thread> m_threads;  // the gathering thread only
};

// `answer`: it came to the probe's own socket, so it is some device's
// answer to us; what the group socket hears may be anyone's (our own probe,
// other clients' probes), and is taken only when it reads as a Hello.
void Take(const std::string& text, const sockaddr_in& from, const std::string& probeId, bool answer, int elapsedMs,
          Gathered* g, ReaderPool* readers) {
    // The sender's dotted address, used when no XAddr gives a host and as the key for unreadable
    // answers.
    char sender[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, sender, sizeof sender);
    std::vector<Announcement> announcements;
    std::string why;
    if (!ParseDiscoveryMessage(text, &announcements, &why)) {
        // Unreadable datagrams on the group socket are dropped; on the probe socket each sender
        // gets one kMalformed entry with no endpoint, which is not passed to the readers.
        if (!answer || !g->malformedSenders.insert(sender).second) return;
        FoundDevice d;
        d.address = sender;
        d.answerMs = elapsedMs;
        d.flags = kMalformed;
        g->devices.push_back(std::make_unique<FoundDevice>(std::move(d)));
        return;
    }
    for (Announcement& a : announcements) {
        if (a.kind == Announcement::Kind::kProbeMatch && a.relatesTo != probeId) continue;  // another client's
        // A Bye never adds a device, and an endpoint already seen is skipped, so the first
        // answer's time and address stand.
        if (a.kind == Announcement::Kind::kBye || g->endpoints.count(a.endpoint) != 0) continue;
        FoundDevice d;
        d.endpoint = a.endpoint;
        d.types = std::move(a.types);
        d.scopes = std::move(a.scopes);
        d.answerMs = elapsedMs;
        d.address = sender;
        // Takes the first XAddr whose scheme is http in any case, with a host and a port from 1 to
        // 65535; if none fits, serviceUrl stays empty and the sender's address stands.
        for (const std::string& x : a.xaddrs) {
            if (Lower(x).rfind("http://", 0) != 0) continue;
            web::UrlParts url = web::ParseUrl(x);
            if (url.m_bCut || url.m_strHost.empty() || url.m_nPort <= 0 || url.m_nPort > 65535) continue;
            d.serviceUrl = x;
            // The host as written in the URL replaces the sender's address.
            d.address = url.m_strHostAsWritten;
            d.port = static_cast<uint16_t>(url.m_nPort);
            break;
        }
        // The lower-cased MAC scope is both the announced MAC and the MAC until a service read
        // supplies another.
        d.announcedMac = Lower(ScopeValue(d.scopes, "MAC"));
        d.mac = d.announcedMac;
        g->endpoints.insert(d.endpoint);
        g->devices.push_back(std::make_unique<FoundDevice>(std::move(d)));
        // Handed to a reader right away, so identity reads overlap the rest of the gathering.
        readers->Add(g->devices.back().get());
    }
}

// Sends one request and parses its body with the operation's parser. reached is true only when the
// exchange succeeded and a response header came back; otherwise the answer is reported as
// malformed, and ReadIdentity turns that into kNoService.
template <typename Parsed>
ServiceAnswer Ask(web::CHttpRequest& client, const FoundDevice& d, const ProbeOptions& options, const char* operation,
                  ServiceAnswer (*parse)(std::string_view, Parsed*), Parsed* out, bool* reached) {
    const std::string body = ServiceRequest(operation, options.user, options.password);
    web::HttpResult result =
        client.Exchange(d.serviceUrl.c_str(), "Content-Type: application/soap+xml; charset=utf-8\r\n", body.c_str(),
                        static_cast<int>(body.size()), "");
    *reached = result.Ok() && !result.Response().m_strHeader.empty();
    if (!*reached) return ServiceAnswer::kMalformed;
    return parse(result.Response().m_strBody, out);
}

// Runs on a reader thread. A device that answers GetDeviceInformation but then times out on
// GetNetworkInterfaces ends with reached false, so it gets kNoService while keeping the
// information it already read.
void ReadIdentity(FoundDevice& d, const ProbeOptions& options) {
    // Entries without an endpoint come from unreadable answers and already carry kMalformed, so
    // they get neither kNotVideo nor a service read.
    if (!IsVideoTransmitter(d.types) && !d.endpoint.empty()) d.flags |= kNotVideo;
    if (d.endpoint.empty()) return;  // nothing to ask: its answer was unreadable
    // No usable http XAddr means there is no device service to ask.
    if (d.serviceUrl.empty()) {
        d.flags |= kNoService;
        return;
    }
    // The same timeout bounds the connect and each send-and-receive, and one client serves both
    // requests.
    web::HttpTimeouts timeouts;
    timeouts.m_nConnectWaitMs = options.serviceTimeoutMs;
    timeouts.m_nIoTimeoutMs = options.serviceTimeoutMs;
    web::CHttpRequest client(timeouts);
    bool reached = false;
    ServiceAnswer answer =
        Ask(client, d, options, "GetDeviceInformation", &ParseDeviceInformation, &d.info, &reached);
    // Interfaces are asked only after device information succeeded; a failed read or an empty
    // hardware address keeps the scope MAC.
    if (answer == ServiceAnswer::kOk) {
        NetworkInterface ni;
        answer = Ask(client, d, options, "GetNetworkInterfaces", &ParseNetworkInterfaces, &ni, &reached);
        if (answer == ServiceAnswer::kOk && !ni.hwAddress.empty()) d.mac = Lower(ni.hwAddress);
    }
    // Unreached takes precedence over a fault, and a refusal over other failures; a successful
    // read sets no flag.
    if (!reached) d.flags |= kNoService;
    else if (answer == ServiceAnswer::kNotAuthorized) d.flags |= kRefused;
    else if (answer != ServiceAnswer::kOk) d.flags |= kMalformed;
}

}  // namespace

// Texts follow the table's fixed order, whatever the bits; bits outside the table are ignored.
std::vector<std::string> FlagTexts(uint32_t flags) {
    static const std::pair<Flag, const char*> names[] = {
        {kSameMac, "same factory MAC"},   {kSameAddress, "same address"},
        {kNoService, "no device service"}, {kNotVideo, "not a video device"},
        {kRefused, "refused the credentials"}, {kMalformed, "malformed answer"}};
    std::vector<std::string> texts;
    for (const auto& [flag, name] : names) {
        if ((flags & flag) != 0) texts.emplace_back(name);
    }
    return texts;
}

std::string FlagText(uint32_t flags) {
    std::string text;
    // Puts "; " between texts: kSameMac|kRefused gives "same factory MAC; refused the
    // credentials".
    for (const std::string& t : FlagTexts(flags)) text += (text.empty() ? "" : "; ") + t;
    return text;
}

// Checks before any probe: the socket, the named interface's existence, its up and multicast
// flags, setting it as the outgoing interface, and finally a route to the group. A failed flags
// query is not treated as a problem.
std::string MulticastProblem(const std::string& interfaceName) {
    Socket s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (s.Fd() < 0) return std::string("cannot open a UDP socket: ") + std::strerror(errno);
    if (!interfaceName.empty()) {
        // A name of IFNAMSIZ bytes or more cannot fit ifr_name with its terminator, so it is
        // refused as unknown.
        if (interfaceName.size() >= IFNAMSIZ || ::if_nametoindex(interfaceName.c_str()) == 0) {
            return "no interface " + interfaceName;
        }
        ifreq request{};
        std::strncpy(request.ifr_name, interfaceName.c_str(), IFNAMSIZ - 1);
        if (::ioctl(s.Fd(), SIOCGIFFLAGS, &request) == 0) {
            if ((request.ifr_flags & IFF_UP) == 0) return interfaceName + " is down";
            if ((request.ifr_flags & IFF_MULTICAST) == 0) {
                return interfaceName + " has multicast off (ip link set " + interfaceName + " multicast on)";
            }
        }
        if (!ChooseInterface(s.Fd(), interfaceName, false)) return "cannot send multicast on " + interfaceName;
    }
    sockaddr_in group = GroupAddress();
    // Connecting a UDP socket sends nothing but makes the kernel look up a route, so a missing
    // multicast route shows here as ENETUNREACH.
    if (::connect(s.Fd(), reinterpret_cast<sockaddr*>(&group), sizeof group) != 0) {
        if (errno == ENETUNREACH) {
            return std::string("no route for multicast ") + kGroup + " (ip route add 239.0.0.0/8 dev " +
                   (interfaceName.empty() ? "IF" : interfaceName) + ")";
        }
        return std::string("cannot reach ") + kGroup + ": " + std::strerror(errno);
    }
    return {};
}

// Only devices with an endpoint are compared. Addresses are grouped first because the MAC used
// depends on that flag: two devices announcing the same host both get kSameAddress and are then
// compared by their announced MACs, since both service reads may have reached one unit.
void FlagShared(std::vector<FoundDevice>& devices) {
    std::map<std::string, std::vector<size_t>> byMac;
    std::map<std::string, std::vector<size_t>> byAddress;
    for (size_t i = 0; i < devices.size(); ++i) {
        if (!devices[i].endpoint.empty()) byAddress[devices[i].address].push_back(i);
    }
    for (const auto& [address, list] : byAddress) {
        if (list.size() > 1) {
            for (size_t i : list) devices[i].flags |= kSameAddress;
        }
    }
    for (size_t i = 0; i < devices.size(); ++i) {
        const FoundDevice& d = devices[i];
        const std::string& mac = (d.flags & kSameAddress) != 0 ? d.announcedMac : d.mac;
        // Devices with no known MAC are never grouped, so empty MACs cannot match each other.
        if (!d.endpoint.empty() && !mac.empty()) byMac[mac].push_back(i);
    }
    for (const auto& [mac, list] : byMac) {
        if (list.size() > 1) {
            for (size_t i : list) devices[i].flags |= kSameMac;
        }
    }
}

// Order matters: the preflight check, then the probe socket with its interface, buffer and TTL,
// then the optional Hello socket, then the send, whose time is the zero for answerMs and for the
// wait.
bool Discover(const ProbeOptions& options, std::vector<FoundDevice>* found, std::string* error) {
    std::string problem = MulticastProblem(options.interfaceName);
    if (!problem.empty()) {
        *error = problem;
        return false;
    }
    Socket probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (probe.Fd() < 0 || !ChooseInterface(probe.Fd(), options.interfaceName, false)) {
        *error = std::string("cannot open the probe socket: ") + std::strerror(errno);
        return false;
    }
    // A rack answers within a moment: room for all of it while we read.
    int buffer = 8 << 20;
    // SO_RCVBUFFORCE can exceed the system limit but needs privilege; when it is refused,
    // SO_RCVBUF asks for the same 8 MiB within the limit.
    if (::setsockopt(probe.Fd(), SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0) {
        ::setsockopt(probe.Fd(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    }
    unsigned char ttl = 1;  // discovery stays on the segment
    ::setsockopt(probe.Fd(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    Socket hello(HelloSocket(options.interfaceName));  // without it, probe answers still come

    const std::string probeId = NewMessageId();
    const std::string text = ProbeMessage(probeId);
    sockaddr_in group = GroupAddress();
    const auto start = Clock::now();
    if (::sendto(probe.Fd(), text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group) < 0) {
        *error = std::string("cannot send the probe: ") + std::strerror(errno);
        return false;
    }

    Gathered g;
    ReaderPool readers(options);
    // One byte more than a message may be, so an oversized datagram arrives longer than
    // kMaxMessageBytes and is refused whole rather than read cut short.
    std::vector<char> datagram(kMaxMessageBytes + 1);
    auto lastAnswer = start;
    for (;;) {
        const auto now = Clock::now();
        auto left = [&](Clock::time_point end) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
        };
        // Until the first answer only the whole wait counts: a device may
        // take its time to answer, and the segment is not quiet for that.
        long long timeout = left(start + std::chrono::milliseconds(options.waitMs));
        // Once any device is recorded, gathering also ends quietMs after the last new one: with
        // waitMs 5000 and quietMs 1000, a last device at 1200 ms ends the wait at 2200 ms.
        if (!g.devices.empty()) {
            timeout = std::min<long long>(timeout, left(lastAnswer + std::chrono::milliseconds(options.quietMs)));
        }
        if (timeout <= 0) break;
        // A missing Hello socket has fd -1; poll then watches only the first entry, and the loop
        // below skips the second.
        pollfd fds[2] = {{probe.Fd(), POLLIN, 0}, {hello.Fd(), POLLIN, 0}};
        // An interrupted poll goes round again with recomputed timeouts; any other error ends the
        // gathering.
        if (::poll(fds, hello.Fd() >= 0 ? 2 : 1, static_cast<int>(timeout)) < 0 && errno != EINTR) break;
        const size_t before = g.devices.size();
        for (const pollfd& p : fds) {
            if (p.fd < 0 || (p.revents & POLLIN) == 0) continue;
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            // One datagram per ready socket per round, without blocking; the rest stay queued for
            // the next poll.
            ssize_t n = ::recvfrom(p.fd, datagram.data(), datagram.size(), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n <= 0) continue;
            const int elapsed = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
            Take(std::string(datagram.data(), static_cast<size_t>(n)), from, probeId, p.fd == probe.Fd(), elapsed,
                 &g, &readers);
        }
        // Only new devices reset the quiet time, so repeats and foreign probes do not prolong it.
        if (g.devices.size() != before) {
            lastAnswer = Clock::now();
            if (options.progress) options.progress(g.devices.size());
        }
    }

    // Waits for every identity read before devices are moved out, since the readers hold pointers
    // into them.
    readers.Finish();
    found->clear();
    // Moved out in the order they were recorded, which is first-answer order, then compared as a
    // whole list.
    for (auto& d : g.devices) found->push_back(std::move(*d));
    FlagShared(*found);
    return true;
}

}  // namespace korvo::discovery
