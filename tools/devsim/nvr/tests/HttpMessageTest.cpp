/*
 * Pins down the HTTP/1.x helpers the simulated NVR is built on, each through a table of inputs and
 * the results expected from them. The helpers cover several steps: finding where a request head
 * ends in a receive buffer, parsing or refusing that head, percent-decoding and splitting the
 * query, decoding Base64 Basic credentials, matching comma-separated tokens and formatting
 * answers. The cases also fix edge rules the device relies on. Examples are the first of repeated
 * fields winning, pipelined bytes staying outside the head, and '+' staying a literal plus.
 */
#include <korvo/devsim/nvr/HttpMessage.h>

#include <gtest/gtest.h>

namespace devsim::http {
namespace {

// FindHeadEnd gives the offset just past the blank line that closes the head, or npos while none
// has arrived. For the first case that is 16 bytes of request line, plus 9 bytes of "Host: a\r\n",
// plus 2 bytes of "\r\n", which makes 27. Bare line feeds count as line ends, giving 15+8+1=24.
// Empty lines before the request line are skipped, so a buffer holding only blank lines never ends
// a head.
TEST(HttpMessageTest, FindHeadEnd) {
    struct Case {
        std::string buffer;
        size_t end;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", 27},
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\nGET /next", 27},  // pipelined bytes stay outside
        {"GET / HTTP/1.1\nHost: a\n\n", 24},                   // bare line feeds
        {"\r\n\r\nGET / HTTP/1.1\r\n\r\n", 22},                // leading empty lines skipped
        {"GET / HTTP/1.1\r\nHost: a\r\n", std::string::npos},
        {"GET / HTTP/1.1\r\n\r", std::string::npos},
        {"", std::string::npos},
        {"\r\n\r\n", std::string::npos},
    };
    for (const auto& c : cases) EXPECT_EQ(FindHeadEnd(c.buffer), c.end) << c.buffer;
}

TEST(HttpMessageTest, ParsesWellFormedHeads) {
    RequestHead head;
    // One input covers several rules at once. The leading CRLF is skipped. Field names match in
    // any case. A value loses its outer spaces and tabs but keeps inner ones ("v v"). Path and
    // Query split the target at '?'.
    ASSERT_EQ(ParseRequestHead("\r\nGET /vb.htm?mac=1&x=2 HTTP/1.1\r\nHost: h\r\nX-Pad:  v v \t\r\nhost: second\r\n\r\n",
                               &head),
              HeadError::kNone);
    EXPECT_EQ(head.method, "GET");
    EXPECT_EQ(head.target, "/vb.htm?mac=1&x=2");
    EXPECT_EQ(head.Path(), "/vb.htm");
    EXPECT_EQ(head.Query(), "mac=1&x=2");
    EXPECT_EQ(head.minorVersion, 1);
    ASSERT_NE(head.Field("HOST"), nullptr);
    EXPECT_EQ(*head.Field("HOST"), "h") << "the first of repeated fields counts";
    ASSERT_NE(head.Field("x-pad"), nullptr);
    EXPECT_EQ(*head.Field("x-pad"), "v v");
    EXPECT_EQ(head.Field("Authorization"), nullptr);

    // An absolute-form target is cut down to its path, and a target with no '?' has an empty
    // query.
    ASSERT_EQ(ParseRequestHead("GET http://192.0.2.1:80/ini.htm HTTP/1.0\n\n", &head), HeadError::kNone);
    EXPECT_EQ(head.target, "/ini.htm");
    EXPECT_EQ(head.minorVersion, 0);
    EXPECT_EQ(head.Query(), "");
}

// Every kMalformed case must also fill the reason. A major version of 2 or a minor of 2 gives
// kVersion, but a two-digit minor is malformed. A space before the colon, a folded continuation
// line and a control byte in a value are all refused.
TEST(HttpMessageTest, RefusesMalformedHeads) {
    struct Case {
        const char* head;
        HeadError error;
    } cases[] = {
        {"garbage\r\n\r\n", HeadError::kMalformed},
        {"GET /ini.htm\r\n\r\n", HeadError::kMalformed},
        {"GET  /ini.htm HTTP/1.1\r\n\r\n", HeadError::kMalformed},
        {"GET /ini.htm HTTP/1.1 extra\r\n\r\n", HeadError::kMalformed},
        {"GET ini.htm HTTP/1.1\r\n\r\n", HeadError::kMalformed},
        {"G(T / HTTP/1.1\r\n\r\n", HeadError::kMalformed},
        {"GET / HTTQ/1.1\r\n\r\n", HeadError::kMalformed},
        {"GET / HTTP/1.10\r\n\r\n", HeadError::kMalformed},
        {"GET / HTTP/2.0\r\n\r\n", HeadError::kVersion},
        {"GET / HTTP/1.2\r\n\r\n", HeadError::kVersion},
        {"GET / HTTP/1.1\r\nHost : h\r\n\r\n", HeadError::kMalformed},
        {"GET / HTTP/1.1\r\nHost: h\r\n folded\r\n\r\n", HeadError::kMalformed},
        {"GET / HTTP/1.1\r\nno colon\r\n\r\n", HeadError::kMalformed},
        {"GET / HTTP/1.1\r\n: empty name\r\n\r\n", HeadError::kMalformed},
        {"GET / HTTP/1.1\r\nX: a\x01z\r\n\r\n", HeadError::kMalformed},
        {"\r\n\r\n", HeadError::kMalformed},
    };
    for (const auto& c : cases) {
        RequestHead head;
        std::string reason;
        EXPECT_EQ(ParseRequestHead(c.head, &head, &reason), c.error) << c.head;
        if (c.error == HeadError::kMalformed) {
            EXPECT_FALSE(reason.empty()) << c.head;
        }
    }
    std::string many = "GET / HTTP/1.1\r\n";
    // The loop runs from 0 through kMaxHeaderFields, so it adds one field more than the limit.
    for (size_t i = 0; i <= kMaxHeaderFields; ++i) many += "X-" + std::to_string(i) + ": v\r\n";
    RequestHead head;
    EXPECT_EQ(ParseRequestHead(many + "\r\n", &head), HeadError::kTooManyFields);
}

// '+' is not turned into a space, and %00 yields a NUL byte that stays in the output. A '%' at the
// end, a short escape or a non-hex digit fails the whole decode.
TEST(HttpMessageTest, PercentDecode) {
    struct Case {
        std::string in;
        bool ok;
        std::string out;
    } cases[] = {
        {"plain", true, "plain"},
        {"a%20b", true, "a b"},
        {"%41%62%2f", true, "Ab/"},
        {"a+b", true, "a+b"},
        {"%00x", true, std::string("\0x", 2)},
        {"100%", false, ""},
        {"%4", false, ""},
        {"%G1", false, ""},
        {"%%41", false, ""},
        {"", true, ""},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(PercentDecode(c.in, &out), c.ok) << c.in;
        if (c.ok) {
            EXPECT_EQ(out, c.out) << c.in;
        }
    }
}

TEST(HttpMessageTest, ParseQuery) {
    std::vector<std::pair<std::string, std::string>> q;
    // Empty pieces between "&&" are dropped, and a name with no '=' gets an empty value. Only the
    // first '=' splits a pair, and decoding comes after splitting, so "x%3Dy=z" becomes the value
    // "x=y=z".
    ASSERT_TRUE(ParseQuery("a=1&&b=&c&d=x%3Dy=z&setlongsesn=AB&CD", &q));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"a", "1"}, {"b", ""}, {"c", ""}, {"d", "x=y=z"}, {"setlongsesn", "AB"}, {"CD", ""}};
    EXPECT_EQ(q, expected);
    // One undecodable name or value fails the whole query.
    EXPECT_FALSE(ParseQuery("a=1&b=%zz", &q));
    EXPECT_FALSE(ParseQuery("%=1", &q));
}

// Input must come in whole 4-character groups. Padding may only end the last group and covers at
// most two characters. A character outside the alphabet fails the decode. Empty input decodes to
// empty output.
TEST(HttpMessageTest, DecodeBase64) {
    struct Case {
        const char* in;
        bool ok;
        const char* out;
    } cases[] = {
        {"YWRtaW46YWRtaW4=", true, "admin:admin"},
        {"Og==", true, ":"},
        {"YQ==", true, "a"},
        {"YWI=", true, "ab"},
        {"YWJj", true, "abc"},
        {"", true, ""},
        {"YWJ", false, ""},
        {"Y===", false, ""},
        {"YQ=a", false, ""},
        {"YQ==YQ==", false, ""},
        {"YW*j", false, ""},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(DecodeBase64(c.in, &out), c.ok) << c.in;
        if (c.ok) {
            EXPECT_EQ(out, c.out) << c.in;
        }
    }
}

// The payload splits at its first colon, so later colons stay in the password. The scheme matches
// in any case, and an empty user with an empty password is accepted.
TEST(HttpMessageTest, ParseBasicCredentials) {
    auto c = ParseBasicCredentials("Basic YWRtaW46cGE6c3M=");  // admin:pa:ss
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->first, "admin");
    EXPECT_EQ(c->second, "pa:ss");
    c = ParseBasicCredentials("bAsIc Og==");
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->first, "");
    EXPECT_EQ(c->second, "");
    for (const char* bad : {"Bearer YWRtaW46YWRtaW4=", "Basic", "Basic !!!!", "Basic YWRtaW4=", ""}) {
        EXPECT_FALSE(ParseBasicCredentials(bad).has_value()) << bad;
    }
}

// Tokens are compared whole and in any case, after the spaces around commas are trimmed, so
// "closed" does not match "close".
TEST(HttpMessageTest, HasToken) {
    EXPECT_TRUE(HasToken("close", "close"));
    EXPECT_TRUE(HasToken("Keep-Alive, Upgrade", "keep-alive"));
    EXPECT_TRUE(HasToken("upgrade ,  CLOSE", "close"));
    EXPECT_FALSE(HasToken("closed", "close"));
    EXPECT_FALSE(HasToken("", "close"));
}

TEST(HttpMessageTest, FormatResponse) {
    // The order is status line, then extra fields, then Content-Type only when it is non-empty.
    // Content-Length always follows, then Connection: close when the last flag is true, then the
    // blank line and the body.
    EXPECT_EQ(FormatResponse(401, "Unauthorized", {"WWW-Authenticate: Basic realm=\"x\""}, "text/html", "no", false),
              "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\nContent-Type: text/html\r\n"
              "Content-Length: 2\r\n\r\nno");
    EXPECT_EQ(FormatResponse(400, "Bad Request", {}, "", "", true),
              "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

}  // namespace
}  // namespace devsim::http
