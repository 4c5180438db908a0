/*
 * Splits a URL into scheme, host, port and path, working on an uppercased copy so that scheme and
 * host come out in capitals, while the path and the host as written are cut from the original
 * text. Each part is capped at its limit, and m_bCut records that at least one part was longer.
 */
#include <korvo/web/Url.h>

#include <algorithm>

#include <korvo/core/TextRules.h>

namespace korvo::web {

namespace {

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsHostChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == ':';
}

}  // namespace

UrlParts ParseUrl(std::string_view url) {
    UrlParts parts;
    std::string upper(url);
    for (char& c : upper) {
        c = AsciiUpper(c);
    }

    std::size_t rest = 0;
    // The scheme is whatever precedes the first colon anywhere in the text, so "host:80/x" yields
    // scheme "HOST"; only a URL with no colon at all gets "HTTP".
    if (const std::size_t colon = upper.find(':'); colon != std::string::npos) {
        parts.m_strScheme = upper.substr(0, colon);
        rest = colon + 1;
    } else {
        parts.m_strScheme = "HTTP";
    }
    if (upper.compare(rest, 2, "//") == 0) {
        rest += 2;
    }
    std::size_t runEnd = rest;
    while (runEnd < upper.size() && IsHostChar(upper[runEnd])) {
        ++runEnd;
    }
    std::string_view run = std::string_view(upper).substr(rest, runEnd - rest);
    parts.m_bCut = url.size() - runEnd > kMaxUrlPathLength || run.size() > kMaxUrlHostRunLength ||
                   parts.m_strScheme.size() > kMaxUrlSchemeLength;
    parts.m_strPath = std::string(url.substr(runEnd, kMaxUrlPathLength));
    run = run.substr(0, kMaxUrlHostRunLength);
    if (const std::size_t colon = run.find(':'); colon != std::string_view::npos) {
        parts.m_nPort = korvo::ParseDecimalInt32(run.substr(colon + 1));
        run = run.substr(0, colon);
    }
    parts.m_strHost = std::string(run);
    parts.m_strHostAsWritten = std::string(url.substr(rest, run.size()));
    parts.m_strScheme.resize(std::min(parts.m_strScheme.size(), kMaxUrlSchemeLength));
    return parts;
}

}  // namespace korvo::web
