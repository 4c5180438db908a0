/*
 * Checks how ParseUrl splits a URL into an uppercased scheme and host, a port, a path, the host as
 * written and a flag for cut parts. The case table pins the defaults (scheme HTTP and port 80 when
 * absent, even for https), how the host and port runs end, saturation of the port at INT_MAX, and
 * the length limits of 19 characters for the scheme and 2047 for the host and path.
 */
#include <korvo/web/Url.h>

#include <gtest/gtest.h>

#include <climits>

namespace korvo::web {
namespace {

TEST(ParseUrlTest, SplitsLikeDevicesExpect) {
    struct Case {
        std::string url;
        std::string scheme;
        std::string host;
        int port;
        std::string path;
    };
    const Case cases[] = {
        {"http://192.0.2.10:80/ini.htm", "HTTP", "192.0.2.10", 80, "/ini.htm"},
        {"http://cam.local/vb.htm?setuser=Op&x=Y", "HTTP", "CAM.LOCAL", 80, "/vb.htm?setuser=Op&x=Y"},
        {"HtTp://h:8080", "HTTP", "H", 8080, ""},
        {"http://h:/x", "HTTP", "H", 0, "/x"},                  // colon without digits: port 0
        {"http://h:12ab/x", "HTTP", "H", 12, "/x"},  // letters belong to the host run
        {"https://h/x", "HTTPS", "H", 80, "/x"},
        {"192.0.2.10:80/ini.htm", "192.0.2.10", "80", 80, "/ini.htm"},  // scheme is text before the first colon
        {"cam/ini.htm", "HTTP", "CAM", 80, "/ini.htm"},            // no colon at all
        {"http://h:80 x/ini.htm", "HTTP", "H", 80, " x/ini.htm"},  // a blank ends the host run
        {"http://h:99999999999/x", "HTTP", "H", INT_MAX, "/x"},      // saturates, never wraps
        {"http:/h/x", "HTTP", "", 80, "/h/x"},                      // one slash is not skipped
    };
    // Streaming the URL into each expectation names the failing case, since one table drives every
    // check.
    for (const Case& c : cases) {
        const UrlParts p = ParseUrl(c.url);
        EXPECT_EQ(p.m_strScheme, c.scheme) << c.url;
        EXPECT_EQ(p.m_strHost, c.host) << c.url;
        EXPECT_EQ(p.m_nPort, c.port) << c.url;
        EXPECT_EQ(p.m_strPath, c.path) << c.url;
    }
}

// Unlike m_strHost, this keeps the original case and is empty when nothing stands between the
// slashes and the colon.
TEST(ParseUrlTest, KeepsTheHostAsWrittenForMessages) {
    EXPECT_EQ(ParseUrl("http://Cam-01.Local:8080/x").m_strHostAsWritten, "Cam-01.Local");
    EXPECT_EQ(ParseUrl("cam/ini.htm").m_strHostAsWritten, "cam");
    EXPECT_EQ(ParseUrl("http://:80/").m_strHostAsWritten, "");
}

// The path here is '/' plus 3000 bytes, 3001 in all, and comes back as its first 2047 bytes, so
// the leading slash survives the cut.
TEST(ParseUrlTest, CutsOverlongParts) {
    const UrlParts p = ParseUrl(std::string(30, 's') + "://" + std::string(3000, 'h') + "/" + std::string(3000, 'p'));
    EXPECT_EQ(p.m_strScheme, std::string(19, 'S'));
    EXPECT_EQ(p.m_strHost, std::string(2047, 'H'));
    EXPECT_EQ(p.m_strPath.size(), 2047u);
    EXPECT_EQ(p.m_strPath.front(), '/');
    EXPECT_TRUE(p.m_bCut);
}

TEST(ParseUrlTest, TellsWhetherAPartWasCut) {
    struct Case {
        const char* why;
        std::string url;
        bool cut;
    };
    const std::string host = "http://h/";
    // Each pair sits on one limit: "/" plus 2046 bytes is a 2047-byte path and fits, while one
    // more byte sets m_bCut; the host and scheme pairs test 2047 against 2048 and 19 against 20.
    const Case cases[] = {
        {"path of 2047 bytes", host + std::string(2046, 'p'), false},
        {"path of 2048 bytes", host + std::string(2047, 'p'), true},
        {"host run of 2047 characters", "http://" + std::string(2047, 'h') + "/", false},
        {"host run of 2048 characters", "http://" + std::string(2048, 'h') + "/", true},
        {"scheme of 19 characters", std::string(19, 's') + "://h/", false},
        {"scheme of 20 characters", std::string(20, 's') + "://h/", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseUrl(c.url).m_bCut, c.cut) << c.why;
    }
}

}  // namespace
}  // namespace korvo::web
