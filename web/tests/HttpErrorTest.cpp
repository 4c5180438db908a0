// Each kind of failure produced for real by the client, and the line an
// operator reads for it.
#include <gtest/gtest.h>

#include <string>

#include <korvo/web/CancelSignal.h>
#include <korvo/web/HttpError.h>
#include <korvo/web/HttpRequest.h>
#include <korvo/web/testing/Loopback.h>

#include "ScriptedPeer.h"
#include "SilentListener.h"

namespace korvo::web {
namespace {

using korvo::web::testing::ScriptedPeer;

// The search resumes after the inserted text, so a replacement that contains `from` cannot loop.
void Replace(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

using PeerScript = void (*)(ScriptedPeer& peer, int fd, CancelSignal& cancel);

// Content-Length 2 matches the body "ok", so this exchange completes normally.
void AnswerOk(ScriptedPeer& p, int fd, CancelSignal&) { p.Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"); }

// Half an answer, then the owner cancels, as a closing window would.
void CancelMidAnswer(ScriptedPeer& p, int fd, CancelSignal& cancel) {
    // Only 4 of the 10 announced body bytes go out, so the client is still reading the body when
    // the signal fires.
    p.Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf");
    cancel.Fire();
    p.WaitForClose(fd);
}

void HeaderOver64KiB(ScriptedPeer& p, int fd, CancelSignal&) {
    // The single header line carries 64 KiB of 'x'. Send reports whether all of it went out, and
    // only then does the peer wait.
    if (p.Send(fd, "HTTP/1.1 200 OK\r\nX-Big: " + std::string(64 * 1024, 'x') + "\r\n\r\n")) {
        p.WaitForClose(fd);
    }
}

TEST(HttpErrorTest, EachCauseGivesItsKindAndLine) {
    struct Case {
        const char* name;
        // @PEER@: the scripted peer's port; @CLOSED@: a port nothing listens
        // on; @SILENT@: a listener that never accepts.
        std::string url;
        PeerScript script;
        std::string credentials;
        int bodyLength;  // negative: a POST with this length
        bool fireFirst;
        HttpError kind;
        std::string line;  // DescribeHttpError, with the same stand-ins
    };
    // A name under the reserved .invalid domain never resolves, and a multicast address yields the
    // platform's "Network is unreachable" text. The https scheme, port 70000, a CR LF in the
    // credentials and a body length of -1 all end as kBadUrl without reaching the peer, as the
    // Connected check below requires.
    const Case cases[] = {
        {"refused", "http://127.0.0.1:@CLOSED@/", nullptr, "Og==", 0, false, HttpError::kConnectionRefused,
         "connection refused by 127.0.0.1:@CLOSED@"},
        {"connect never finishes", "http://127.0.0.1:@SILENT@/ini.htm", nullptr, "Og==", 0, false,
         HttpError::kTimedOut, "no answer from 127.0.0.1:@SILENT@ within 300 ms"},
        {"name under .invalid", "http://Cam-01.invalid/ini.htm", nullptr, "Og==", 0, false,
         HttpError::kNameNotResolved, "name not resolved: Cam-01.invalid"},
        {"multicast address", "http://224.0.0.1:80/", nullptr, "Og==", 0, false, HttpError::kConnectionFailed,
         "connection to 224.0.0.1:80 failed: Network is unreachable"},
        {"cancelled before", "http://127.0.0.1:@PEER@/", AnswerOk, "Og==", 0, true, HttpError::kCancelled,
         "request to 127.0.0.1:@PEER@ cancelled"},
        {"cancelled mid-answer", "http://127.0.0.1:@PEER@/", CancelMidAnswer, "Og==", 0, false,
         HttpError::kCancelled, "request to 127.0.0.1:@PEER@ cancelled"},
        {"header over 64 KiB", "http://127.0.0.1:@PEER@/", HeaderOver64KiB, "Og==", 0, false, HttpError::kTooLarge,
         "answer from 127.0.0.1:@PEER@ over the size limit"},
        {"https", "https://127.0.0.1:@PEER@/", AnswerOk, "Og==", 0, false, HttpError::kBadUrl,
         "not a usable http URL"},
        {"port beyond 65535", "http://127.0.0.1:70000/", AnswerOk, "Og==", 0, false, HttpError::kBadUrl,
         "not a usable http URL"},
        {"line break in credentials", "http://127.0.0.1:@PEER@/", AnswerOk, "Og==\r\nX: 1", 0, false,
         HttpError::kBadUrl, "not a usable http URL"},
        {"negative body length", "http://127.0.0.1:@PEER@/", AnswerOk, "Og==", -1, false, HttpError::kBadUrl,
         "not a usable http URL"},
        {"credentials of 512 characters", "http://127.0.0.1:@PEER@/", AnswerOk, std::string(512, 'c'), 0, false,
         HttpError::kTooLong, "request over the length limit"},
    };
    const testing::SilentListener silent;
    ASSERT_TRUE(silent.Listening());
    for (const Case& c : cases) {
        CancelSignal cancel;
        // The lambda captures cancel by reference, so a script fires the same signal that the
        // request watches.
        ScriptedPeer peer([&c, &cancel](ScriptedPeer& p, int fd) {
            if (c.script) {
                c.script(p, fd, cancel);
            }
        });
        const auto fill = [&](std::string text) {
            Replace(text, "@PEER@", std::to_string(peer.Port()));
            Replace(text, "@SILENT@", std::to_string(silent.Port()));
            return text;
        };
        std::string url = fill(c.url);
        std::string line = fill(c.line);
        // A fresh free port for each case, written into both the URL and the expected line so that
        // they name the same port.
        const std::string closed = std::to_string(testing::FreeLoopbackPort());
        Replace(url, "@CLOSED@", closed);
        Replace(line, "@CLOSED@", closed);

        // The first value, 300, is the wait that the "connect never finishes" case expects to read
        // back as "within 300 ms".
        CHttpRequest request(HttpTimeouts{300, 5000});
        request.SetCancelSignal(&cancel);
        if (c.fireFirst) {
            cancel.Fire();
        }
        // A body of "x" with length -1 is the negative-length POST; the other cases send no body.
        const HttpResult result =
            request.Exchange(url.c_str(), nullptr, c.bodyLength < 0 ? "x" : nullptr, c.bodyLength,
                             c.credentials.c_str());
        peer.Stop();
        ASSERT_FALSE(result.Ok()) << c.name;
        EXPECT_EQ(result.Error().m_kind, c.kind) << c.name;
        EXPECT_EQ(DescribeHttpError(result.Error()), line) << c.name;
        // Only a failure on the way in may have reached the peer.
        const bool reached = c.kind == HttpError::kCancelled || c.kind == HttpError::kTooLarge;
        // Example: "cancelled before" is kCancelled but fires first, so the peer must see no
        // connection, while "cancelled mid-answer" must see one.
        EXPECT_EQ(peer.Connected(), reached && !c.fireFirst) << c.name;
    }
}

TEST(HttpErrorTest, GetHandsBackTheWholeResponse) {
    ScriptedPeer peer([](ScriptedPeer& p, int fd) {
        // 43 bytes: 17 for the status line, 19 for Content-Length, 2 for the blank line and 5 body
        // bytes including the NUL; the explicit length keeps the string from stopping at the NUL.
        p.Send(fd, std::string("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab\0cd", 43));
    });
    CHttpRequest request(HttpTimeouts{4000, 5000});
    const HttpResult result = Get(request, peer.Url("/ini.htm"), "Og==");
    ASSERT_TRUE(result.Ok()) << DescribeHttpError(result.Error());
    EXPECT_EQ(result.Response().m_strHeader, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n");
    EXPECT_EQ(result.Response().m_strBody, std::string("ab\0cd", 5));  // unlike HttpGet, past the NUL
    EXPECT_EQ(result.Response().m_nBodyLength, 5);
    // Join waits for the peer to finish, so Request() holds everything it received before the
    // comparison.
    peer.Join();
    EXPECT_EQ(result.Response().m_strRequest, peer.Request());
}

TEST(HttpErrorTest, WaitsReadInTheOperatorsUnits) {
    const struct {
        int ms;
        const char* line;
    } cases[] = {
        {5000, "no answer from 10.0.0.9:8080 within 5 s"},
        {15000, "no answer from 10.0.0.9:8080 within 15 s"},
        {1500, "no answer from 10.0.0.9:8080 within 1500 ms"},
    };
    for (const auto& c : cases) {
        // In these cases, whole seconds are written in s and other values in ms: 5000 and 15000
        // become "5 s" and "15 s", while 1500 stays "1500 ms".
        EXPECT_EQ(DescribeHttpError(HttpFailure{HttpError::kTimedOut, "10.0.0.9", 8080, c.ms, 0}), c.line);
    }
}

TEST(HttpResultTest, ReadingTheSideThatIsNotThereIsCaughtInCheckingBuilds) {
#ifdef NDEBUG
    GTEST_SKIP() << "misuse checks exist only in checking (non-NDEBUG) builds";
#else
    // Each HttpResult is built directly from one side; reading the other side must abort with
    // assertion text matching the patterns, whose parentheses are escaped for the regex.
    const HttpResult ok = HttpResponse{};
    const HttpResult failed = HttpFailure{HttpError::kBadUrl, "", 0, 0, 0};
    EXPECT_DEATH((void)ok.Error(), "!Ok\\(\\)");
    EXPECT_DEATH((void)failed.Response(), "Ok\\(\\)");
#endif
}

}  // namespace
}  // namespace korvo::web
