// Who may read the line's page: with a token set, a request carries it as
// "Authorization: Bearer TOKEN" (scripts), or a session cookie that a
// browser got by opening "/?token=TOKEN" once (it is then sent to "/", so
// that the token leaves the address bar and no later URL holds it). Without
// a token (loopback only) every request may.
//
// Not thread-safe: the server asks it from its one event thread only.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

namespace korvo::ledger {

// The cookie that carries a browser's session.
inline constexpr char kSessionCookie[] = "korvo_session";
// The most sessions held; a new one beyond them ends the oldest.
inline constexpr size_t kMaxSessions = 256;

enum class Access {
    kGranted,  // answer the request
    kLogIn,    // the right ?token= on the page: set NewSessionCookie() and send the browser to "/"
    kRefused,  // 401
};

struct AccessRequest {
    std::string path;           // without the query
    std::string tokenParam;     // the query's token, if any
    std::string authorization;  // the Authorization header, if any
    std::string cookie;         // the Cookie header, if any
};

class PageAccess {
public:
    explicit PageAccess(std::string token) : m_token(std::move(token)) {}

    Access Check(const AccessRequest& request) const;

    // A new session and its Set-Cookie value (HttpOnly, SameSite=Strict,
    // for the whole site, ending with the browser's session).
    std::string NewSessionCookie();

private:
    bool HasSession(const std::string& cookieHeader) const;

    std::string m_token;
    std::deque<std::string> m_sessions;  // oldest first
};

// Compares in a time that does not tell how much of `given` was right.
bool SameSecret(const std::string& given, const std::string& secret);

}  // namespace korvo::ledger
