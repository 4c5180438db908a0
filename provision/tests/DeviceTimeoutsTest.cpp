/*
 * Checks the receive wait that device requests get for each URL. A format command waits longest,
 * and any other storage command waits longer than the default. DeviceHttpTimeouts leaves the fixed
 * wait at zero and supplies the rule, so the HTTP client asks the rule for each URL.
 */
#include <korvo/provision/DeviceTimeouts.h>

#include <gtest/gtest.h>

#include <string>

namespace korvo {
namespace {

// The cases give three waits: "sdformat" gives 60000 ms, other storage keys give 20000 ms, and
// everything else gives 15000 ms. An "sd" inside another value, as in setlongsesn=sd, does not
// count.
TEST(TimeoutForUrlTest, StorageCommandsWaitLonger) {
    struct Case {
        std::string url;
        int ms;
    };
    const Case cases[] = {
        {"http://h/vb.htm?sdformat=1", 60000},
        {"http://h/vb.htm?sdformat=1&timefrequency=-1", 60000},  // the format wins
        {"http://h/vb.htm?sdformat=0", 20000},                   // still a storage command
        {"http://h/vb.htm?x=1&timefrequency=-1", 20000},
        {"http://h/vb.htm?sdinfo", 20000},
        {"http://h/VB.HTM?SDFORMAT=1", 15000},                   // the search is case-sensitive
        {"http://h/vb.htm?setlongsesn=sd", 15000},
        {"http://h/ini.htm", 15000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TimeoutForUrl(c.url), c.ms) << c.url;
    }
}

TEST(TimeoutForUrlTest, DeviceRequestsAskTheRule) {
    const web::HttpTimeouts timeouts = DeviceHttpTimeouts();
    EXPECT_EQ(timeouts.m_nIoTimeoutMs, 0);  // not fixed, so the client asks
    ASSERT_NE(timeouts.m_pfnIoTimeoutRule, nullptr);
    EXPECT_EQ(timeouts.m_pfnIoTimeoutRule("http://h/vb.htm?sdformat=1"), 60000);
    // Only the receive wait is ruled; the connect wait stays at the client's default.
    EXPECT_EQ(timeouts.m_nConnectWaitMs, web::HttpTimeouts{}.m_nConnectWaitMs);
}

}  // namespace
}  // namespace korvo
