// The HTTP/1.1 client that talks to a device's built-in web server: one
// request per fresh TCP connection, Basic authorization always, IPv4 only,
// no redirects, no HTTPS, no decoding of chunked or compressed bodies.
//
// Callers search the returned header text for a status phrase such as
// "200 OK" themselves; the client does not judge the answer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <korvo/web/HttpResponse.h>
#include <korvo/web/HttpResult.h>

namespace korvo::web {

class CancelSignal;

// The send and receive time-out when neither a fixed one nor a rule is given.
inline constexpr int kDefaultIoTimeoutMs = 15000;

// Chooses the send and receive time-out, in milliseconds, for a request to
// `url`. The device protocol has such a rule; the client only applies it.
using IoTimeoutRule = int (*)(std::string_view url);

// Waits of one request. The defaults are the client's; a device protocol adds
// its rule, tests use short fixed waits.
struct HttpTimeouts {
    // 0 or less: the default of 4000.
    int m_nConnectWaitMs = 4000;
    // Send and receive time-out; 0 or less: chosen by m_pfnIoTimeoutRule.
    int m_nIoTimeoutMs = 0;
    // Asked for the time-out when m_nIoTimeoutMs does not fix one; null (or an
    // answer of 0 or less) gives kDefaultIoTimeoutMs.
    IoTimeoutRule m_pfnIoTimeoutRule = nullptr;
};

// The send and receive time-out that `timeouts` give a request to `url`.
[[nodiscard]] int IoTimeoutFor(const HttpTimeouts& timeouts, std::string_view url);

// Limits of one request. Past any of them the exchange fails with kTooLong
// before it opens a socket.
inline constexpr std::size_t kMaxCredentialsLength = 511;  // Base64 text, without terminator
inline constexpr std::size_t kMaxRequestLength = 4095;     // whole request text, body included

// Keeps nothing between requests: one object may serve any number of
// requests, also from several threads at once, as long as SetTimeouts is not
// called meanwhile.
class CHttpRequest {
public:
    CHttpRequest() = default;
    explicit CHttpRequest(const HttpTimeouts& timeouts) : m_timeouts(timeouts) {}
    virtual ~CHttpRequest() = default;

    // One complete exchange on a fresh connection. Blocks the calling thread:
    // at most the connect wait, then at most twice the send-and-receive
    // time-out for everything after the connect (host name resolution aside).
    //
    // `url`: "http://host[:port]/path?query"; any letter case of the scheme.
    // `extraHeaders`: null, or lines with their own CR LF, inserted verbatim
    //   after the Host line.
    // `body`: null for a GET; else a POST whose body is the first
    //   `bodyLength` bytes of `body`, or fewer if a NUL byte comes first. A
    //   Content-Length line states the bytes actually sent when there are any.
    // `credentials`: the text after "Authorization: Basic ", sent unchanged
    //   (see MakeBasicCredentials); null counts as empty.
    //
    // Succeeds once the request was sent, with whatever came back, possibly
    // nothing: a peer that closes, resets or falls silent still gives a
    // response. The body ends at its Content-Length, after the closing
    // zero-size chunk of a chunked body, or at the close (RFC 9112, 6.3).
    //
    // Fails, with the kind that HttpError describes, when the request cannot
    // be sent as asked (kBadUrl, kTooLong; a URL that ParseUrl had to cut is
    // a kBadUrl, since it would carry another value than the caller's, an SN
    // cut short), cannot reach the host (kNameNotResolved, kConnectionRefused,
    // kTimedOut, kConnectionFailed), when the response passes its limits
    // (kTooLarge), or when the cancel signal fired before or during the
    // exchange (kCancelled, within milliseconds). A cut-off answer is no
    // answer: none of it is handed back.
    //
    // The one seam for a stand-in client: SendRequest and the free HttpGet
    // and Get all go through it.
    [[nodiscard]] virtual HttpResult Exchange(const char* url, const char* extraHeaders, const char* body,
                                              int bodyLength, const char* credentials);

    // Exchange for callers written against the older interface: returns 0
    // and fills `response` when Exchange succeeds; returns 1 and leaves
    // `response` untouched when it fails.
    [[nodiscard]] int SendRequest(const char* url, const char* extraHeaders, const char* body, int bodyLength,
                                  HttpResponse& response, const char* credentials);

    const HttpTimeouts& Timeouts() const { return m_timeouts; }
    void SetTimeouts(const HttpTimeouts& timeouts) { m_timeouts = timeouts; }

    // A signal that cuts off every later exchange of this object (null: none).
    // The signal must outlive those exchanges.
    void SetCancelSignal(const CancelSignal* cancel) { m_pCancel = cancel; }

private:
    HttpTimeouts m_timeouts;
    const CancelSignal* m_pCancel = nullptr;
};

// A GET without extra header lines or body through `request`: the way the
// program sends every request of its own.
[[nodiscard]] HttpResult Get(CHttpRequest& request, const std::string& url, const std::string& credentials);

// Get for callers written against the older interface. Returns 1 and sets
// the three texts on success (the body only up to its first NUL byte);
// returns 0 and leaves them as they were on failure.
[[nodiscard]] int HttpGet(CHttpRequest& request, const std::string& url, const std::string& credentials,
                          std::string& requestText, std::string& headerText, std::string& bodyText);

}  // namespace korvo::web
