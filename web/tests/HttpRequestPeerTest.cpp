// The client against a scripted peer: answers that no real server gives on
// request, the exact request text, the limits and the time bounds.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <korvo/web/CancelSignal.h>
#include <korvo/web/HttpRequest.h>
#include <korvo/web/Url.h>
#include <korvo/web/testing/Loopback.h>

#include "ScriptedPeer.h"
#include "SilentListener.h"

namespace korvo::web {
namespace {

using korvo::web::testing::ScriptedPeer;
using Clock = std::chrono::steady_clock;

// Elapsed time on the monotonic clock as fractional seconds, so the bounds below can compare
// against values such as 0.29.
double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A response that must never be touched by a failed request.
HttpResponse Sentinel() {
    // Each field holds a distinct value, and 14 is the length of "untouched body", so
    // ExpectUntouched catches a write to any single field.
    return HttpResponse{"untouched request", "untouched header", "untouched body", 14};
}

// Used after requests that must return 1: every field must still hold its Sentinel value.
void ExpectUntouched(const HttpResponse& r) {
    EXPECT_EQ(r.m_strRequest, "untouched request");
    EXPECT_EQ(r.m_strHeader, "untouched header");
    EXPECT_EQ(r.m_strBody, "untouched body");
    EXPECT_EQ(r.m_nBodyLength, 14);
}

// One scripted answer and how the client must split its bytes: header up to and including the
// blank line, body as received.
struct AnswerCase {
    const char* name;
    std::string answer;
    bool keepOpen;  // the peer keeps the connection open after answering
    std::string header;
    std::string body;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

// "NUL byte in the body" passes 43 explicitly, 17 for the status line, 19 for the length line, 2
// for the blank line and 5 for the body, so the string keeps the bytes after the NUL. "closed
// without a word" must still succeed, with an empty header and body.
const AnswerCase kAnswers[] = {
    {"length then kept open", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", true,
     "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", "hello"},
    {"chunked then kept open", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", true,
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "3\r\nabc\r\n0\r\n\r\n"},
    {"no content then kept open", "HTTP/1.1 204 No Content\r\n\r\n", true, "HTTP/1.1 204 No Content\r\n\r\n", ""},
    {"bare line feeds then close", "HTTP/1.0 200 OK\nServer: cam\n\nnetip=1<br>", false,
     "HTTP/1.0 200 OK\nServer: cam\n\n", "netip=1<br>"},
    {"bare line feeds with length kept open", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", true,
     "HTTP/1.1 200 OK\nContent-Length: 2\n\n", "ok"},
    {"close in the middle of the header", "HTTP/1.1 200 OK\r\nContent-Ty", false, "HTTP/1.1 200 OK\r\nContent-Ty",
     ""},
    {"NUL byte in the body", std::string("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab\0cd", 43), true,
     "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", std::string("ab\0cd", 5)},
    {"no length reads to the close", "HTTP/1.1 200 OK\r\n\r\n" + std::string(5000, 'b'), false,
     "HTTP/1.1 200 OK\r\n\r\n", std::string(5000, 'b')},
    {"closed without a word", "", false, "", ""},
};

// Each kAnswers row becomes its own test.
class PeerAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

// Kept-open rows never see the peer close, so finishing well under the 20 s read wait shows the
// client stopped when the bytes formed a complete answer.
TEST_P(PeerAnswerTest, KeepsEveryByteAndEndsWhenComplete) {
    const AnswerCase& c = GetParam();
    // For rows that are not kept open, returning from the script makes Run close the socket right
    // after the answer.
    ScriptedPeer peer([&c](ScriptedPeer& p, int fd) {
        p.Send(fd, c.answer);
        if (c.keepOpen) {
            p.WaitForClose(fd);
        }
    });
    // A long time-out: an answer that is complete must not wait for it.
    CHttpRequest request(HttpTimeouts{4000, 20000});
    HttpResponse r;
    const auto start = Clock::now();
    // SendRequest takes the URL, extra header text, body, body length, response and credentials,
    // and returns 0 on success and 1 on failure.
    ASSERT_EQ(request.SendRequest(peer.Url("/ini.htm").c_str(), nullptr, nullptr, 0, r, "Og=="), 0);
    EXPECT_LT(SecondsSince(start), 5.0) << "waited for the time-out or the close after a complete answer";
    EXPECT_EQ(r.m_strHeader, c.header);
    EXPECT_EQ(r.m_strBody, c.body);
    // The length is the full byte count, 5 for the NUL row, not the length up to the NUL.
    EXPECT_EQ(r.m_nBodyLength, static_cast<int>(c.body.size()));
    // Join waits for the peer thread to finish, so the request text it stored is complete before
    // it is compared.
    peer.Join();
    // The request text the client records must match byte for byte what the peer received.
    EXPECT_EQ(r.m_strRequest, peer.Request());
}

// gtest names may contain only letters, digits and underscores, so each other character becomes
// '_'; for example "length then kept open" becomes "length_then_kept_open".
INSTANTIATE_TEST_SUITE_P(Answers, PeerAnswerTest, ::testing::ValuesIn(kAnswers),
                         [](const ::testing::TestParamInfo<AnswerCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p) {
                                 // The cast to unsigned char keeps isalnum defined for bytes above
                                 // 127.
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

// The rule of the device protocol is asked for the wait only when no fixed
// one is given, and with the URL as the caller wrote it.
std::string g_ruleAskedFor;
// Records the URL it was given and returns a 5000 ms wait, so the test can see whether the client
// asked the rule and with which text.
int RememberingRule(std::string_view url) {
    g_ruleAskedFor = std::string(url);
    return 5000;
}

// A fixed wait of 0 or -1 counts as none, so the rule must be asked; with 5000 it must not be
// called at all.
TEST(HttpTimeoutsTest, TheRuleIsAskedOnlyWithoutAFixedWait) {
    const struct {
        int fixedMs;
        bool asked;
    } cases[] = {{0, true}, {-1, true}, {5000, false}};
    for (const auto& c : cases) {
        ScriptedPeer peer([](ScriptedPeer& p, int fd) { p.Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"); });
        // Cleared before each case so a call from an earlier case cannot satisfy this one.
        g_ruleAskedFor.clear();
        CHttpRequest request(HttpTimeouts{4000, c.fixedMs, &RememberingRule});
        HttpResponse r;
        const std::string url = peer.Url("/vb.htm?sdformat=1");
        ASSERT_EQ(request.SendRequest(url.c_str(), nullptr, nullptr, 0, r, "Og=="), 0) << c.fixedMs;
        // When asked, the rule receives the whole URL, scheme, port and query included, exactly as
        // it was passed.
        EXPECT_EQ(g_ruleAskedFor, c.asked ? url : "") << c.fixedMs;
        peer.Join();
    }
}

// The peer sends no length and closes, so the body runs to the close; 24 bytes are 19 for the
// header and 5 for "ab\0cd".
TEST(HttpGetTest, HandsOnTheBodyUpToItsFirstNul) {
    ScriptedPeer peer([](ScriptedPeer& p, int fd) {
        p.Send(fd, std::string("HTTP/1.1 200 OK\r\n\r\nab\0cd", 24));
    });
    CHttpRequest request(HttpTimeouts{4000, 5000});
    std::string sent;
    std::string header;
    std::string body;
    // HttpGet returns 1 on success, the opposite sense of SendRequest.
    ASSERT_EQ(HttpGet(request, peer.Url("/x"), "Og==", sent, header, body), 1);
    EXPECT_EQ(header, "HTTP/1.1 200 OK\r\n\r\n");
    EXPECT_EQ(body, "ab");
    // 17 bytes is exactly the request line "GET /x HTTP/1.1\r\n".
    EXPECT_EQ(sent.substr(0, 17), "GET /x HTTP/1.1\r\n");
}

TEST(HttpGetTest, FailureLeavesTheStringsAsTheyWere) {
    CHttpRequest request(HttpTimeouts{1000, 1000});
    std::string sent = "s";
    std::string header = "h";
    std::string body = "b";
    // Nothing listens on this port, so the connect fails at once and HttpGet returns 0.
    const std::string url = "http://127.0.0.1:" + std::to_string(testing::FreeLoopbackPort()) + "/ini.htm";
    EXPECT_EQ(HttpGet(request, url, "Og==", sent, header, body), 0);
    // Joining the three strings checks in one line that none of them changed.
    EXPECT_EQ(sent + header + body, "shb");
}

// The peer reads the request and then stays silent. The client spends one 300 ms wait on the
// header and one on the body, at least 0.6 s (0.59 leaves room for rounding), and still returns 0
// with empty fields.
TEST(HttpRequestTimeTest, SilenceAfterConnectCostsOneTimeOutPerPhase) {
    ScriptedPeer peer([](ScriptedPeer& p, int fd) { p.WaitForClose(fd); });
    CHttpRequest request(HttpTimeouts{4000, 300});
    HttpResponse r;
    const auto start = Clock::now();
    ASSERT_EQ(request.SendRequest(peer.Url("/").c_str(), nullptr, nullptr, 0, r, ""), 0);
    const double took = SecondsSince(start);
    EXPECT_GE(took, 0.59);  // the header wait, then the body wait
    EXPECT_LT(took, 5.0);
    EXPECT_EQ(r.m_strHeader, "");
    EXPECT_EQ(r.m_strBody, "");
    EXPECT_EQ(r.m_nBodyLength, 0);
}

// Without a length the body can end only at the close or after the read wait. Here the wait ends
// it, and the bytes already received count as a successful answer.
TEST(HttpRequestTimeTest, AnswerWithoutLengthKeptOpenEndsAfterOneTimeOut) {
    ScriptedPeer peer([](ScriptedPeer& p, int fd) {
        p.Send(fd, "HTTP/1.1 200 OK\r\n\r\nnetip=1");
        p.WaitForClose(fd);
    });
    CHttpRequest request(HttpTimeouts{4000, 300});
    HttpResponse r;
    const auto start = Clock::now();
    ASSERT_EQ(request.SendRequest(peer.Url("/").c_str(), nullptr, nullptr, 0, r, ""), 0);
    const double took = SecondsSince(start);
    EXPECT_GE(took, 0.29);
    EXPECT_LT(took, 3.0);
    EXPECT_EQ(r.m_strHeader, "HTTP/1.1 200 OK\r\n\r\n");
    EXPECT_EQ(r.m_strBody, "netip=1");
}

// Each byte arrives well within the 300 ms wait, yet the request must end in under 3 s while the
// trickle could last 10 s, so a wait restarted by each arriving byte would fail this bound.
TEST(HttpRequestTimeTest, TricklingPeerCannotHoldTheRequestPastTwoTimeOuts) {
    struct Case {
        const char* name;
        std::string prefix;  // sent at once; then one byte every 50 ms for up to 10 s
    };
    const Case cases[] = {
        {"in the header", "HTTP/1.1 200 OK\r\nX-Slow: "},
        {"in the body", "HTTP/1.1 200 OK\r\n\r\n"},
    };
    for (const Case& c : cases) {
        ScriptedPeer peer([&c](ScriptedPeer& p, int fd) {
            p.Send(fd, c.prefix);
            // The empty loop does all its work in the condition: it stops after 200 bytes, when
            // Stop cuts the pause short, or when a send fails after the client has gone.
            for (int i = 0; i < 200 && p.Pause(50) && p.Send(fd, "a"); ++i) {
            }
        });
        CHttpRequest request(HttpTimeouts{4000, 300});
        HttpResponse r;
        const auto start = Clock::now();
        ASSERT_EQ(request.SendRequest(peer.Url("/").c_str(), nullptr, nullptr, 0, r, ""), 0) << c.name;
        EXPECT_LT(SecondsSince(start), 3.0) << c.name << ": the peer trickles for 10 s";
        // How many trickled bytes arrived varies, and so does where the split between header and
        // body falls, so only the prefix of the two joined is checked.
        EXPECT_EQ((r.m_strHeader + r.m_strBody).substr(0, c.prefix.size()), c.prefix) << c.name;
    }
}

// Nothing listens on the port, so even with the default waits the refused connect must fail well
// within 4.5 s and leave the response unchanged.
TEST(HttpRequestFailureTest, NothingListeningFailsAtOnce) {
    CHttpRequest request;  // the program's own waits
    HttpResponse r = Sentinel();
    const std::string url = "http://127.0.0.1:" + std::to_string(testing::FreeLoopbackPort()) + "/ini.htm";
    const auto start = Clock::now();
    EXPECT_EQ(request.SendRequest(url.c_str(), nullptr, nullptr, 0, r, "Og=="), 1);
    EXPECT_LT(SecondsSince(start), 4.5);
    ExpectUntouched(r);
}

TEST(HttpRequestCancelTest, FiredDuringTheAnswerFailsTheRequestLongBeforeItsDeadline) {
    CancelSignal cancel;
    // The peer fires once the request is in and half an answer is out, as an
    // owner closing its window would; then it waits for the client to go.
    ScriptedPeer peer([&](ScriptedPeer& p, int fd) {
        // The header declares 10 body bytes but only 4 are sent, so the answer stays incomplete
        // and only the cancel can end it before the 60 s waits.
        p.Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf");
        cancel.Fire();
        p.WaitForClose(fd);
    });
    // The waits are long enough that the 30 s bound below can be met only by the cancel.
    CHttpRequest request(HttpTimeouts{60000, 60000});
    request.SetCancelSignal(&cancel);
    HttpResponse r = Sentinel();
    const auto start = Clock::now();
    EXPECT_EQ(request.SendRequest(peer.Url("/").c_str(), nullptr, nullptr, 0, r, ""), 1);
    EXPECT_LT(SecondsSince(start), 30.0);  // the deadline is two minutes away
    ExpectUntouched(r);  // a part of an answer is no answer

    // Once fired, it stays fired: the next request does not even connect.
    ScriptedPeer second([](ScriptedPeer& p, int fd) { p.WaitForClose(fd); });
    // The same fired signal is still attached, so the second request fails with 1.
    EXPECT_EQ(request.SendRequest(second.Url("/").c_str(), nullptr, nullptr, 0, r, ""), 1);
    // Stop wakes the second peer, which is still waiting for a connection, and Connected then
    // shows whether the client ever reached it.
    second.Stop();
    EXPECT_FALSE(second.Connected());
}

// The SilentListener lets the connect neither finish nor fail, so the request fails with 1 only
// after the 300 ms connect wait.
TEST(HttpRequestFailureTest, ConnectThatDoesNotFinishFailsAfterTheConnectWait) {
    const testing::SilentListener listener;
    ASSERT_TRUE(listener.Listening());
    CHttpRequest request(HttpTimeouts{300, 300});
    HttpResponse r = Sentinel();
    const std::string url = "http://127.0.0.1:" + std::to_string(listener.Port()) + "/";
    const auto start = Clock::now();
    EXPECT_EQ(request.SendRequest(url.c_str(), nullptr, nullptr, 0, r, ""), 1);
    const double took = SecondsSince(start);
    EXPECT_GE(took, 0.29);
    EXPECT_LT(took, 3.0);
    ExpectUntouched(r);
}

// Each answer goes past a limit: a header line of 64 KiB of filler, a body of 16 MiB plus one byte
// with no length, and a single chunk whose hexadecimal size 1000001 is 16 MiB plus one.
TEST(HttpRequestFailureTest, OversizedAnswersFailTheRequest) {
    struct Case {
        const char* name;
        std::string head;  // sent first
        std::size_t fill;  // then this many 'x'
        std::string tail;
    };
    const Case cases[] = {
        {"header over 64 KiB", "HTTP/1.1 200 OK\r\nX-Big: ", 64 * 1024, "\r\n\r\n"},
        {"body over 16 MiB", "HTTP/1.1 200 OK\r\n\r\n", 16 * 1024 * 1024 + 1, ""},
        {"body over 16 MiB in one chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1000001\r\n",
         16 * 1024 * 1024 + 1, "\r\n0\r\n\r\n"},
    };
    for (const Case& c : cases) {
        ScriptedPeer peer([&c](ScriptedPeer& p, int fd) {
            // The filler goes out in 1 MiB slices and the last slice is cut to the remainder; for
            // 16 MiB plus one that is 16 full slices and then 1 byte.
            const std::string fill(1 << 20, 'x');
            bool ok = p.Send(fd, c.head);
            for (std::size_t sent = 0; ok && sent < c.fill; sent += fill.size()) {
                ok = p.Send(fd, std::string_view(fill).substr(0, std::min(fill.size(), c.fill - sent)));
            }
            // A failed send means the client has already closed, so the tail is not sent.
            if (ok) {
                p.Send(fd, c.tail);
                p.WaitForClose(fd);
            }
        });
        CHttpRequest request(HttpTimeouts{4000, 5000});
        HttpResponse r = Sentinel();
        // A limit that is passed must fail the whole request and leave every field of the response
        // unchanged.
        EXPECT_EQ(request.SendRequest(peer.Url("/").c_str(), nullptr, nullptr, 0, r, ""), 1) << c.name;
        ExpectUntouched(r);
    }
}

// The header lines shared by every request, in the order they are sent.
TEST(HttpRequestTextTest, SendsExactlyTheseBytes) {
    const std::string common =
        "Accept: */*\r\nAccept-Language: en-us\r\nAccept-Encoding: gzip, default\r\nUser-Agent: http client\r\n";
    struct Case {
        const char* why;
        std::string path;  // after "http://127.0.0.1:<port>"; the host is "127.0.0.1"
        const char* extra;
        const char* body;
        int bodyLength;
        const char* credentials;
        std::string expected;
    };
    // The rows expect the following. Null credentials still give an "Authorization: Basic " line
    // with an empty value. Host carries no port. Extra lines come right after Host. A non-null
    // body makes a POST whose Content-Length counts the bytes actually sent: the body stops at its
    // first NUL, or at bodyLength if that comes first. A null body stays a GET with no length
    // line, whatever bodyLength says.
    const Case cases[] = {
        {"status page", "/ini.htm", nullptr, nullptr, 0, "YWRtaW46MTIzNDU=",
         "GET /ini.htm HTTP/1.1\r\n" + common +
             "Authorization: Basic YWRtaW46MTIzNDU=\r\nHost: 127.0.0.1\r\n\r\n"},
        {"no path", "", nullptr, nullptr, 0, "Og==",
         "GET / HTTP/1.1\r\n" + common + "Authorization: Basic Og==\r\nHost: 127.0.0.1\r\n\r\n"},
        {"query unescaped, in its own case", "/vb.htm?setuser=Op&mac=0A:AB", nullptr, nullptr, 0, nullptr,
         "GET /vb.htm?setuser=Op&mac=0A:AB HTTP/1.1\r\n" + common +
             "Authorization: Basic \r\nHost: 127.0.0.1\r\n\r\n"},
        {"extra header lines after Host", "/a", "X-One: 1\r\nX-Two: 2\r\n", nullptr, 0, "Og==",
         "GET /a HTTP/1.1\r\n" + common +
             "Authorization: Basic Og==\r\nHost: 127.0.0.1\r\nX-One: 1\r\nX-Two: 2\r\n\r\n"},
        {"empty extra text adds nothing", "/a", "", nullptr, 0, "Og==",
         "GET /a HTTP/1.1\r\n" + common + "Authorization: Basic Og==\r\nHost: 127.0.0.1\r\n\r\n"},
        {"post", "/cgi", nullptr, "a=1&b=2", 7, "Og==",
         "POST /cgi HTTP/1.1\r\n" + common +
             "Authorization: Basic Og==\r\nContent-Length: 7\r\nHost: 127.0.0.1\r\n\r\na=1&b=2"},
        {"post body ends at its first NUL, and the length says so", "/cgi", nullptr, "ab\0cd", 5, "Og==",
         "POST /cgi HTTP/1.1\r\n" + common +
             "Authorization: Basic Og==\r\nContent-Length: 2\r\nHost: 127.0.0.1\r\n\r\nab"},
        {"post of a part of the body", "/cgi", nullptr, "abcdef", 3, "Og==",
         "POST /cgi HTTP/1.1\r\n" + common +
             "Authorization: Basic Og==\r\nContent-Length: 3\r\nHost: 127.0.0.1\r\n\r\nabc"},
        {"a GET never claims a body", "/cgi", nullptr, nullptr, 5, "Og==",
         "GET /cgi HTTP/1.1\r\n" + common + "Authorization: Basic Og==\r\nHost: 127.0.0.1\r\n\r\n"},
    };
    for (const Case& c : cases) {
        // A zero-length answer lets each request finish at once.
        ScriptedPeer peer([](ScriptedPeer& p, int fd) { p.Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"); });
        CHttpRequest request(HttpTimeouts{4000, 5000});
        HttpResponse r;
        ASSERT_EQ(request.SendRequest(peer.Url(c.path).c_str(), c.extra, c.body, c.bodyLength, r, c.credentials), 0)
            << c.why;
        // Joining first leaves the peer's stored request complete before it is compared.
        peer.Join();
        EXPECT_EQ(peer.Request(), c.expected) << c.why;
        EXPECT_EQ(r.m_strRequest, c.expected) << c.why;
    }
}

// The scheme is accepted in mixed case, the host is sent in upper case without the port, and the
// path keeps its case.
TEST(HttpRequestTextTest, HostLineIsUpperCaseWithoutThePort) {
    ScriptedPeer peer([](ScriptedPeer& p, int fd) { p.Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"); });
    CHttpRequest request(HttpTimeouts{4000, 5000});
    HttpResponse r;
    const std::string url = "HtTp://localhost:" + std::to_string(peer.Port()) + "/Ini.htm";
    ASSERT_EQ(request.SendRequest(url.c_str(), nullptr, nullptr, 0, r, "Og=="), 0);
    peer.Join();
    // 26 bytes are the 23-byte request line and the start of the first header, so nothing comes
    // between them.
    EXPECT_EQ(peer.Request().substr(0, 26), "GET /Ini.htm HTTP/1.1\r\nAcc");
    EXPECT_NE(peer.Request().find("\r\nHost: LOCALHOST\r\n\r\n"), std::string::npos) << peer.Request();
}

// Requests that must be refused before anything reaches the wire, next to
// the largest ones that must still go out.
TEST(HttpRequestLimitTest, RefusesWhatDoesNotFitAndSendsWhatJustFits) {
    // The request text around the extra lines for path "/" and credentials "Og==".
    const std::size_t fixed = std::string("GET / HTTP/1.1\r\nAccept: */*\r\nAccept-Language: en-us\r\n"
                                          "Accept-Encoding: gzip, default\r\nUser-Agent: http client\r\n"
                                          "Authorization: Basic Og==\r\nHost: 127.0.0.1\r\n\r\n")
                                  .size();
    // Builds one header line of exactly total bytes: 3 for "X: ", total - 5 'e', and 2 for CRLF;
    // for example extraOf(10) is "X: eeeee\r\n".
    const auto extraOf = [](std::size_t total) { return "X: " + std::string(total - 5, 'e') + "\r\n"; };
    struct Case {
        const char* why;
        std::string url;         // "@PORT@" stands for the peer's port, "@PORT+65536@" for it plus 65536
        std::size_t pathLength;  // when not 0: the path after the port is padded with 'p' to this length
        std::string credentials;
        std::string extra;
        int result;
    };
    // The path case pads this URL; the other cases use it as it is.
    const std::string local = "http://127.0.0.1:@PORT@/";
    // The two request rows make the request exactly kMaxRequestLength bytes and one more. The two
    // path rows make the path, leading '/' included, exactly kMaxUrlPathLength bytes and one more.
    // A CR LF in the path or credentials would add a header line, so those requests must be
    // refused.
    const Case cases[] = {
        {"path of 2047 bytes", local, kMaxUrlPathLength, "Og==", "", 0},
        {"path of 2048 bytes", local, kMaxUrlPathLength + 1, "Og==", "", 1},
        {"credentials of 511 characters", local, 0, std::string(511, 'c'), "", 0},
        {"credentials of 512 characters", local, 0, std::string(512, 'c'), "", 1},
        {"request of 4095 bytes", local, 0, "Og==", extraOf(kMaxRequestLength - fixed), 0},
        {"request of 4096 bytes", local, 0, "Og==", extraOf(kMaxRequestLength - fixed + 1), 1},
        {"line break in the path", local + "a\r\nX-Injected: 1", 0, "Og==", "", 1},
        {"line break in the credentials", local, 0, "Og==\r\nX-Injected: 1", "", 1},
        {"https", "https://127.0.0.1:@PORT@/", 0, "Og==", "", 1},
        {"no scheme but a port", "127.0.0.1:@PORT@/", 0, "Og==", "", 1},
        {"port 0", "http://127.0.0.1:/", 0, "Og==", "", 1},
        {"port beyond 65535, which 16 bits would wrap onto the peer", "http://127.0.0.1:@PORT+65536@/", 0, "Og==",
         "", 1},
        {"empty host", "http://:@PORT@/", 0, "Og==", "", 1},
    };
    for (const Case& c : cases) {
        ScriptedPeer peer([](ScriptedPeer& p, int fd) { p.Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"); });
        std::string url = c.url;
        // 12 and 6 are the lengths of the two placeholders. The port is added to 65536 as an int,
        // so the text holds a number above 65535 whose low 16 bits are the peer's port.
        if (const std::size_t at = url.find("@PORT+65536@"); at != std::string::npos) {
            url.replace(at, 12, std::to_string(peer.Port() + 65536));
        }
        if (const std::size_t at = url.find("@PORT@"); at != std::string::npos) {
            url.replace(at, 6, std::to_string(peer.Port()));
        }
        if (c.pathLength != 0) {
            // Pads from the last '/' so the path is exactly pathLength bytes; for example with '/'
            // at index 21 and pathLength 4 the URL ends in "/ppp".
            url.resize(url.rfind('/') + c.pathLength, 'p');
        }
        // Short waits keep each failing case from taking long.
        CHttpRequest request(HttpTimeouts{1000, 1000});
        HttpResponse r = Sentinel();
        EXPECT_EQ(request.SendRequest(url.c_str(), c.extra.c_str(), nullptr, 0, r, c.credentials.c_str()), c.result)
            << c.why;
        // Stop wakes a peer that is still waiting because a refused request never connected.
        peer.Stop();
        // A refused request must fail before it connects; a request that goes out must reach the
        // peer.
        EXPECT_EQ(peer.Connected(), c.result == 0) << c.why;
        if (c.result == 0) {
            // Requests that fit must get the peer's answer, header and all.
            EXPECT_EQ(r.m_strHeader, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n") << c.why;
        } else {
            ExpectUntouched(r);
        }
    }
}

}  // namespace
}  // namespace korvo::web
