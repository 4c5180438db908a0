/*
 * Decides whether a request may see the page and its API. A request passes by the fixed token,
 * given in a Bearer header or a token parameter, or by a session cookie handed out in exchange for
 * the token on "/". Sessions are random 64-character hex strings kept in m_sessions, and every
 * comparison goes through SameSecret.
 */
#include "PageAccess.h"

#include <sys/random.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace korvo::ledger {

namespace {

// 32 random bytes as hexadecimal text.
std::string RandomSecret() {
    unsigned char bytes[32];
    size_t got = 0;
    // getrandom may fill fewer bytes than asked, so it is called until all 32 are set; an error
    // throws instead of returning a session.
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) throw std::runtime_error("no random bytes for a session");
        got += static_cast<size_t>(n);
    }
    std::string text;
    char hex[3];
    for (unsigned char b : bytes) {
        // Each byte gives two hex digits, so the secret is 64 characters long.
        std::snprintf(hex, sizeof hex, "%02x", b);
        text += hex;
    }
    return text;
}

// The value of cookie `name` in a Cookie header, or empty.
std::string CookieValue(const std::string& header, const std::string& name) {
    size_t at = 0;
    while (at < header.size()) {
        while (at < header.size() && (header[at] == ' ' || header[at] == ';')) ++at;
        const size_t end = std::min(header.find(';', at), header.size());
        const std::string pair = header.substr(at, end - at);
        const size_t equals = pair.find('=');
        if (equals != std::string::npos && pair.substr(0, equals) == name) return pair.substr(equals + 1);
        at = end;
    }
    return {};
}

}  // namespace

bool SameSecret(const std::string& given, const std::string& secret) {
    // An empty secret matches nothing, which also keeps the modulo below from dividing by zero.
    if (secret.empty()) return false;
    // A length mismatch marks a difference up front. The loop then reads every character of given
    // without stopping early, wrapping the index into secret so it stays in range.
    unsigned char differ = given.size() == secret.size() ? 0 : 1;
    for (size_t i = 0; i < given.size(); ++i) differ |= static_cast<unsigned char>(given[i] ^ secret[i % secret.size()]);
    return differ == 0;
}

Access PageAccess::Check(const AccessRequest& request) const {
    // With no token set, every request is granted.
    if (m_token.empty()) return Access::kGranted;
    // The "Bearer " prefix is matched case-sensitively, and the token starts at character 7.
    if (request.authorization.rfind("Bearer ", 0) == 0 && SameSecret(request.authorization.substr(7), m_token)) {
        return Access::kGranted;
    }
    if (!request.tokenParam.empty() && SameSecret(request.tokenParam, m_token)) {
        // The page itself trades the token for a session; a script's API
        // call with ?token= is answered as it always was.
        return request.path == "/" ? Access::kLogIn : Access::kGranted;
    }
    return HasSession(request.cookie) ? Access::kGranted : Access::kRefused;
}

bool PageAccess::HasSession(const std::string& cookieHeader) const {
    const std::string given = CookieValue(cookieHeader, kSessionCookie);
    if (given.empty()) return false;
    bool found = false;
    // Every session is compared, with no early stop at a match.
    for (const std::string& session : m_sessions) found |= SameSecret(given, session);
    return found;
}

std::string PageAccess::NewSessionCookie() {
    // At kMaxSessions the oldest session is dropped, so its cookie is no longer accepted.
    if (m_sessions.size() >= kMaxSessions) m_sessions.pop_front();
    m_sessions.push_back(RandomSecret());
    // HttpOnly keeps the cookie from page scripts, and SameSite=Strict keeps browsers from sending
    // it on requests started by other sites.
    return std::string(kSessionCookie) + "=" + m_sessions.back() + "; Path=/; HttpOnly; SameSite=Strict";
}

}  // namespace korvo::ledger
