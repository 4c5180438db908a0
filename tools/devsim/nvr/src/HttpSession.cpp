#include "HttpSession.h"

#include <cctype>
#include <charconv>
#include <string_view>

namespace devsim {

namespace {

using Clock = std::chrono::steady_clock;

std::string CloseReply(int status, std::string_view reason, std::string_view body) {
    return http::FormatResponse(status, reason, {}, "text/html", body, true);
}

bool ParseLength(const std::string& text, size_t* out) {
    unsigned long long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || v > (1ULL << 40)) return false;
    *out = static_cast<size_t>(v);
    return true;
}

// The body's length from Content-Length, or the status that refuses it.
int BodyLength(const http::RequestHead& head, size_t* length, std::string* reason) {
    *length = 0;
    if (head.Field("Transfer-Encoding") != nullptr) {
        *reason = "Not Implemented";
        return 501;
    }
    if (const std::string* cl = head.Field("Content-Length")) {
        bool consistent = true;
        for (const auto& [name, value] : head.fields) {
            // Differing lengths are a way to smuggle a request (RFC 9112, 6.3).
            if (http::EqualsIgnoreCase(name, "Content-Length") && value != *cl) consistent = false;
        }
        if (!consistent || !ParseLength(*cl, length)) {
            *reason = "Bad Request";
            return 400;
        }
        if (*length > http::kMaxBodyBytes) {
            *reason = "Content Too Large";
            return 413;
        }
    }
    if (head.minorVersion == 1 && head.Field("Host") == nullptr) {  // RFC 9112, section 3.2
        *reason = "Bad Request";
        return 400;
    }
    return 0;
}

// Whether `input` can still become a request line: after any empty lines, a
// method of token characters (RFC 9110, 5.6.2) up to the first blank.
bool StartsLikeRequest(std::string_view input) {
    const size_t start = input.find_first_not_of("\r\n");
    if (start == std::string_view::npos) return true;
    for (size_t i = start; i < input.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(input[i]);
        if (c == ' ') return i > start;
        if (!std::isalnum(c) && std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

}  // namespace

void NvrDevice::HttpSession::OnOpen(Connection& c) {
    // A client that takes no answer for the idle time is as gone as one that sends nothing.
    c.SetWriteTimeout(m_device.m_idle);
    m_lastActivity = Clock::now();
    Rearm(c);
}

void NvrDevice::HttpSession::OnInput(Connection& c) {
    if (m_ended) return;
    m_lastActivity = Clock::now();
    Process(c);
}

void NvrDevice::HttpSession::OnWake(Connection& c) {
    if (m_ended) return;
    const SteadyTime now = Clock::now();
    if (m_held) {
        if (m_held->at > now) return Rearm(c);
        Held held = std::move(*m_held);
        m_held.reset();
        c.PauseReading(false);
        Write(c, held.bytes, held.close);
        m_lastActivity = now;
        if (!m_ended) Process(c);  // requests that came meanwhile
        return;
    }
    std::string& input = c.Input();
    if (m_awaitingBody) {
        m_device.Log(input);
        return End(c);
    }
    if (m_requestStarted != kNever) {
        m_device.Log(input);
        m_device.Emit("incomplete request dropped: " + http::Printable(input));
        return Deliver(c, CloseReply(408, "Request Timeout", "Request timeout\r\n"), true, true);
    }
    End(c);  // idle
}

void NvrDevice::HttpSession::Process(Connection& c) {
    std::string& input = c.Input();
    while (!m_held && !m_ended) {
        if (!StartsLikeRequest(input)) {
            // Not HTTP at all (a client of another protocol): say so at once,
            // as a web server does, rather than wait for a head that never comes.
            m_device.Emit("rejected: 400 Bad Request for " + http::Printable(input.substr(0, 16)));
            return Refuse(c, input, 400, "Bad Request", "Bad request: not HTTP\r\n");
        }
        const size_t headEnd = http::FindHeadEnd(input);
        if (headEnd == std::string::npos) {
            if (input.size() > http::kMaxHeadBytes) {
                m_device.Emit("rejected: request head over " + std::to_string(http::kMaxHeadBytes) + " bytes");
                return Refuse(c, input, 431, "Request Header Fields Too Large", "Request header too large\r\n");
            }
            const bool partial = input.find_first_not_of("\r\n") != std::string::npos;
            if (c.PeerClosed()) {
                if (partial) {
                    m_device.Log(input);
                    m_device.Emit("incomplete request dropped: " + http::Printable(input));
                }
                return End(c);
            }
            if (!partial) m_requestStarted = kNever;
            else if (m_requestStarted == kNever) m_requestStarted = Clock::now();
            break;
        }
        if (!TakeRequest(c, headEnd)) break;
    }
    if (!m_ended) Rearm(c);
}

bool NvrDevice::HttpSession::TakeRequest(Connection& c, size_t headEnd) {
    std::string& input = c.Input();
    const std::string_view headBytes(input.data(), headEnd);
    http::RequestHead head;
    std::string why;
    const http::HeadError headError = headEnd > http::kMaxHeadBytes
                                          ? http::HeadError::kTooManyFields
                                          : http::ParseRequestHead(headBytes, &head, &why);
    if (headError != http::HeadError::kNone) {
        // Framing is lost after a bad head: the client starts afresh on a new connection.
        int status = 400;
        std::string reason = "Bad Request", body = "Bad request: " + why + "\r\n";
        if (headError == http::HeadError::kTooManyFields) {
            status = 431;
            reason = "Request Header Fields Too Large";
            body = "Request header too large\r\n";
        } else if (headError == http::HeadError::kVersion) {
            status = 505;
            reason = "HTTP Version Not Supported";
            body = "HTTP version not supported\r\n";
        }
        m_device.Emit("rejected: " + std::to_string(status) + " " + reason + " for " + http::Printable(headBytes));
        Refuse(c, headBytes, status, reason, body);
        return false;
    }
    size_t bodyLength = 0;
    std::string refusal;
    if (int status = BodyLength(head, &bodyLength, &refusal); status != 0) {
        m_device.Emit("rejected: " + std::to_string(status) + " for " + http::Printable(headBytes));
        Refuse(c, headBytes, status, refusal, refusal + "\r\n");
        return false;
    }
    if (input.size() < headEnd + bodyLength) {
        m_awaitingBody = true;
        if (c.PeerClosed()) {
            m_device.Log(input);
            End(c);
        }
        return false;
    }
    m_awaitingBody = false;
    m_requestStarted = kNever;
    m_device.Log(std::string_view(input).substr(0, headEnd + bodyLength));

    const std::string* connection = head.Field("Connection");
    auto has = [connection](std::string_view token) {
        return connection != nullptr && http::HasToken(*connection, token);
    };
    const bool clientWantsClose = has("close") || (head.minorVersion == 0 && !has("keep-alive"));
    Answer answer = m_device.Respond(head, clientWantsClose);
    input.erase(0, headEnd + bodyLength);
    Deliver(c, std::move(answer.bytes), answer.close, false);
    return !m_ended;
}

void NvrDevice::HttpSession::Refuse(Connection& c, std::string_view received, int status, std::string_view reason,
                                    std::string body) {
    m_device.Log(received);
    Deliver(c, CloseReply(status, reason, body), true, true);
}

void NvrDevice::HttpSession::Deliver(Connection& c, std::string bytes, bool close, bool endsConnection) {
    if (m_device.m_silent) {
        if (endsConnection) End(c);
        return;
    }
    if (m_device.m_slow.count() > 0) {
        // Nothing more is read meanwhile, as a device busy with the request would not.
        m_held = Held{std::move(bytes), close || endsConnection, Clock::now() + m_device.m_slow};
        c.PauseReading(true);
        return Rearm(c);
    }
    Write(c, bytes, close || endsConnection);
}

void NvrDevice::HttpSession::Write(Connection& c, const std::string& bytes, bool close) {
    if (m_device.m_closeMidHeader) {
        // Half of the header: the status line and some fields, no end.
        const size_t headEnd = bytes.find("\r\n\r\n");
        c.Send(std::string_view(bytes).substr(0, headEnd / 2));
        return End(c);
    }
    c.Send(bytes);
    if (close) End(c);
}

void NvrDevice::HttpSession::End(Connection& c) {
    m_ended = true;
    c.Close();
}

void NvrDevice::HttpSession::Rearm(Connection& c) {
    if (m_ended) return;
    if (m_held) return c.WakeAt(m_held->at);
    // A started request must be whole within the idle time of its first byte;
    // otherwise the connection may idle that long between requests.
    const SteadyTime since = m_requestStarted != kNever && !m_awaitingBody ? m_requestStarted : m_lastActivity;
    c.WakeAt(since + m_device.m_idle);
}

}  // namespace devsim
