#include <korvo/web/HttpRequest.h>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <korvo/web/CancelSignal.h>
#include <korvo/web/ResponseFraming.h>
#include <korvo/web/Url.h>

namespace korvo::web {

int IoTimeoutFor(const HttpTimeouts& timeouts, std::string_view url) {
    if (timeouts.m_nIoTimeoutMs > 0) return timeouts.m_nIoTimeoutMs;
    const int chosen = timeouts.m_pfnIoTimeoutRule ? timeouts.m_pfnIoTimeoutRule(url) : 0;
    return chosen > 0 ? chosen : kDefaultIoTimeoutMs;
}

namespace {

using Clock = std::chrono::steady_clock;

// Large enough that a small page arrives in one call, small enough to sit
// on the heap once per request.
constexpr std::size_t kReceiveChunk = 64 * 1024;

class Socket {
public:
    explicit Socket(int fd) : m_fd(fd) {}
    ~Socket() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int Fd() const { return m_fd; }

private:
    int m_fd;
};

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Milliseconds left until `deadline`, at most `cap`, never negative.
int MillisLeft(Clock::time_point deadline, int cap) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, cap));
}

bool IsCancelled(const CancelSignal* cancel) { return cancel != nullptr && cancel->Fired(); }

enum class Wait { kReady, kTimedOut, kCancelled, kFailed };

// Waits until `fd` is ready for `events`, for at most `timeoutMs`, or until
// `cancel` fires. kReady also when the socket is in error, which the next
// call reports; kFailed leaves the cause in errno.
Wait WaitReady(int fd, short events, int timeoutMs, const CancelSignal* cancel) {
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        if (IsCancelled(cancel)) {
            return Wait::kCancelled;
        }
        pollfd p[2] = {{fd, events, 0}, {cancel ? cancel->Fd() : -1, POLLIN, 0}};
        const int rc = ::poll(p, 2, MillisLeft(until, timeoutMs));
        if (rc > 0) {
            return p[1].revents != 0 ? Wait::kCancelled : Wait::kReady;
        }
        if (rc == 0) {
            return Wait::kTimedOut;
        }
        if (errno != EINTR) {
            return Wait::kFailed;
        }
    }
}

// Why a step of the exchange failed; turned into an HttpFailure once the
// host and port are added.
struct Fault {
    Fault(HttpError k, int wait = 0, int error = 0) : kind(k), waitMs(wait), sysErrno(error) {}  // NOLINT
    HttpError kind;
    int waitMs;
    int sysErrno;
};
using Step = std::optional<Fault>;  // empty: the step succeeded

Fault FaultOfWait(Wait wait, int waitMs) {
    if (wait == Wait::kTimedOut) {
        return Fault(HttpError::kTimedOut, waitMs);
    }
    if (wait == Wait::kCancelled) {
        return Fault(HttpError::kCancelled);
    }
    return Fault(HttpError::kConnectionFailed, 0, errno);
}

// The kernel's own connect time-out (long SYN retries) is a time-out too.
Fault FaultOfConnectError(int error, int waitMs) {
    if (error == ECONNREFUSED) {
        return Fault(HttpError::kConnectionRefused);
    }
    if (error == ETIMEDOUT) {
        return Fault(HttpError::kTimedOut, waitMs);
    }
    return Fault(HttpError::kConnectionFailed, 0, error);
}

// Devices in the field have only ever been sent these lines in this order
// (no Connection line either); keep them byte for byte.
std::string BuildRequestText(const UrlParts& parts, std::string_view extraHeaders, const char* body,
                             std::size_t bodyBytes, std::string_view credentials) {
    std::string text;
    text.reserve(256 + parts.m_strPath.size() + credentials.size() + extraHeaders.size() + bodyBytes);
    text += body ? "POST " : "GET ";
    text += parts.m_strPath.empty() ? std::string_view("/") : std::string_view(parts.m_strPath);
    text += " HTTP/1.1\r\n";
    text += "Accept: */*\r\n";
    text += "Accept-Language: en-us\r\n";
    text += "Accept-Encoding: gzip, default\r\n";
    text += "User-Agent: http client\r\n";
    text += "Authorization: Basic ";
    text += credentials;
    text += "\r\n";
    if (body && bodyBytes > 0) {
        text += "Content-Length: " + std::to_string(bodyBytes) + "\r\n";
    }
    text += "Host: ";
    text += parts.m_strHost;
    text += "\r\n";
    text += extraHeaders;
    text += "\r\n";
    if (body) {
        text.append(body, bodyBytes);
    }
    return text;
}

std::optional<sockaddr_in> Resolve(const std::string& host, int port) {
    if (host.empty()) {
        return std::nullopt;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    sockaddr_in addr{};
    std::memcpy(&addr, found->ai_addr, sizeof addr);
    ::freeaddrinfo(found);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    return addr;
}

Step Connect(int fd, const sockaddr_in& addr, int waitMs, const CancelSignal* cancel) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
        return std::nullopt;
    }
    if (errno != EINPROGRESS && errno != EINTR) {
        return FaultOfConnectError(errno, waitMs);
    }
    if (const Wait wait = WaitReady(fd, POLLOUT, waitMs, cancel); wait != Wait::kReady) {
        return FaultOfWait(wait, waitMs);
    }
    // Writable also means "failed": only the pending error tells which.
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
        return Fault(HttpError::kConnectionFailed, 0, errno);
    }
    return error == 0 ? std::nullopt : Step(FaultOfConnectError(error, waitMs));
}

Step SendAll(int fd, std::string_view text, int timeoutMs, Clock::time_point deadline, const CancelSignal* cancel) {
    while (!text.empty()) {
        const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            text.remove_prefix(static_cast<std::size_t>(sent));
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const int left = MillisLeft(deadline, timeoutMs);
            const Wait wait = left == 0 ? Wait::kTimedOut : WaitReady(fd, POLLOUT, left, cancel);
            if (wait != Wait::kReady) {
                return FaultOfWait(wait, timeoutMs);
            }
        } else {
            return Fault(HttpError::kConnectionFailed, 0, sent < 0 ? errno : 0);
        }
    }
    return std::nullopt;
}

// Reads the response into `framing` until it is complete, the peer closes,
// a receive fails, the time-outs run out or a limit is passed. A wait that
// times out in the header phase ends that phase only; the body phase gets a
// wait of its own, within the request's deadline.
void Receive(int fd, ResponseFraming& framing, int timeoutMs, Clock::time_point deadline,
             const CancelSignal* cancel) {
    // Not zeroed: recv writes what is read, and zeroing the chunk cost more
    // than the rest of a short exchange on loopback.
    const std::unique_ptr<char[]> buffer(new char[kReceiveChunk]);
    while (true) {
        const ssize_t got = ::recv(fd, buffer.get(), kReceiveChunk, 0);
        if (got > 0) {
            const auto phase = framing.Feed(std::string_view(buffer.get(), static_cast<std::size_t>(got)));
            if (phase == ResponseFraming::Phase::kComplete || phase == ResponseFraming::Phase::kTooLarge) {
                return;
            }
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            return;  // closed or failed: no later receive yields anything
        }
        while (true) {
            const int wait = MillisLeft(deadline, timeoutMs);
            if (wait > 0 && WaitReady(fd, POLLIN, wait, cancel) == Wait::kReady) {
                break;
            }
            if (wait == 0 || IsCancelled(cancel) || framing.GetPhase() != ResponseFraming::Phase::kHeader) {
                return;
            }
            framing.EndHeaderPhase();
        }
    }
}

// Whether the client can send to this URL as the caller wrote it.
bool IsUsableUrl(const UrlParts& parts) {
    return !parts.m_bCut && parts.m_strScheme == "HTTP" && !parts.m_strHost.empty() && parts.m_nPort >= 1 &&
           parts.m_nPort <= 65535 && !HasLineBreak(parts.m_strPath);
}

}  // namespace

HttpResult CHttpRequest::Exchange(const char* url, const char* extraHeaders, const char* body, int bodyLength,
                                  const char* credentials) {
    if (url == nullptr) {
        return HttpFailure{HttpError::kBadUrl, "", 0, 0, 0};
    }
    const UrlParts parts = ParseUrl(url);
    const auto fail = [&parts](Fault fault) {
        return HttpFailure{fault.kind, parts.m_strHostAsWritten, parts.m_nPort, fault.waitMs, fault.sysErrno};
    };
    if (IsCancelled(m_pCancel)) {
        return fail(HttpError::kCancelled);
    }
    const std::string_view creds = credentials ? credentials : "";
    if (bodyLength < 0 || !IsUsableUrl(parts) || HasLineBreak(creds)) {
        return fail(HttpError::kBadUrl);
    }
    const std::size_t bodyBytes =
        body ? static_cast<std::size_t>(std::find(body, body + bodyLength, '\0') - body) : 0;
    std::string request = BuildRequestText(parts, extraHeaders ? extraHeaders : "", body, bodyBytes, creds);
    if (creds.size() > kMaxCredentialsLength || request.size() > kMaxRequestLength) {
        return fail(HttpError::kTooLong);
    }

    const std::optional<sockaddr_in> addr = Resolve(parts.m_strHost, parts.m_nPort);
    if (!addr) {
        return fail(HttpError::kNameNotResolved);
    }
    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.Fd() < 0) {
        return fail(Fault(HttpError::kConnectionFailed, 0, errno));
    }
    const int connectWaitMs = m_timeouts.m_nConnectWaitMs > 0 ? m_timeouts.m_nConnectWaitMs : HttpTimeouts{}.m_nConnectWaitMs;
    if (const Step connected = Connect(socket.Fd(), *addr, connectWaitMs, m_pCancel); connected) {
        return fail(*connected);
    }

    const int timeoutMs = IoTimeoutFor(m_timeouts, url);
    const Clock::time_point deadline = Clock::now() + 2 * std::chrono::milliseconds(timeoutMs);
    if (const Step sent = SendAll(socket.Fd(), request, timeoutMs, deadline, m_pCancel); sent) {
        return fail(*sent);
    }
    ResponseFraming framing;
    Receive(socket.Fd(), framing, timeoutMs, deadline, m_pCancel);
    if (framing.GetPhase() == ResponseFraming::Phase::kTooLarge) {
        return fail(HttpError::kTooLarge);
    }
    if (IsCancelled(m_pCancel)) {
        return fail(HttpError::kCancelled);
    }
    std::string header = framing.TakeHeader();
    std::string received = framing.TakeBody();
    const int bodyLengthReceived = static_cast<int>(received.size());
    return HttpResponse{std::move(request), std::move(header), std::move(received), bodyLengthReceived};
}

int CHttpRequest::SendRequest(const char* url, const char* extraHeaders, const char* body, int bodyLength,
                              HttpResponse& response, const char* credentials) {
    HttpResult result = Exchange(url, extraHeaders, body, bodyLength, credentials);
    if (!result.Ok()) {
        return 1;
    }
    response = std::move(result.Response());
    return 0;
}

HttpResult Get(CHttpRequest& request, const std::string& url, const std::string& credentials) {
    return request.Exchange(url.c_str(), nullptr, nullptr, 0, credentials.c_str());
}

int HttpGet(CHttpRequest& request, const std::string& url, const std::string& credentials,
            std::string& requestText, std::string& headerText, std::string& bodyText) {
    HttpResult result = Get(request, url, credentials);
    if (!result.Ok()) {
        return 0;
    }
    HttpResponse& response = result.Response();
    requestText = std::move(response.m_strRequest);
    headerText = std::move(response.m_strHeader);
    bodyText.assign(response.m_strBody.c_str());
    return 1;
}

}  // namespace korvo::web
