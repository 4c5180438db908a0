// Splitting a URL the way the HTTP client reads it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvo::web {

// The longest parts ParseUrl keeps whole.
inline constexpr std::size_t kMaxUrlSchemeLength = 19;
inline constexpr std::size_t kMaxUrlHostRunLength = 2047;  // host and port
inline constexpr std::size_t kMaxUrlPathLength = 2047;     // after the host run, query included

// The parts of a URL as the HTTP client sees them.
struct UrlParts {
    std::string m_strScheme;  // upper case, at most 19 characters
    std::string m_strHost;    // upper case, without the port, at most 2047 characters
    std::string m_strHostAsWritten;  // m_strHost in the URL's own case, for people to read
    int m_nPort = 80;
    std::string m_strPath;    // the URL's own text after the host, query included
    bool m_bCut = false;      // a part was longer than its limit and was cut
};

// Splits `url` the way device URLs have always been split, leniently:
// - the scheme is the text before the first colon ("HTTP" when there is
//   none), so "10.0.0.1:80/x" has the scheme "10.0.0.1";
// - two slashes after the scheme are skipped;
// - the host run is the longest run of ASCII letters, digits, '-', '.' and
//   ':' that follows; the path is the rest, unescaped and in its own case;
// - a colon in the host run starts the port, read as a decimal number
//   (blanks and a sign allowed, stops at the first non-digit, no digits: 0,
//   saturating at the limits of int).
// Parts that are too long are cut (scheme 19, host run 2047, path 2047
// characters) and m_bCut tells so. Never fails; whether the result is usable
// is the caller's call.
[[nodiscard]] UrlParts ParseUrl(std::string_view url);

}  // namespace korvo::web
