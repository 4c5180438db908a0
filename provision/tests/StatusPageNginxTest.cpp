// The status page read against a real server: a private nginx on loopback
// that asks for Basic authorization, as a device's web server does.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <korvo/provision/DeviceStatus.h>
#include <korvo/web/BasicCredentials.h>
#include <korvo/web/HttpRequest.h>
#include <korvo/web/testing/NginxServer.h>

namespace korvo {
namespace {

using web::testing::NginxServer;

class StatusPageNginxTest : public ::testing::Test {
protected:
    // Runs once for all tests. Without nginx it returns with no server, and SetUp then skips every
    // test before s_server is touched.
    static void SetUpTestSuite() {
        if (!web::testing::NginxInstalled()) {
            return;
        }
        s_server = std::make_unique<NginxServer>(web::testing::NginxOptions{
            true, "location /auth/ { auth_basic \"korvo\"; auth_basic_user_file @DIR@/htpasswd; }\n"});
        const std::string page = "netip=192.0.2.10<br>netmask=255.255.255.0<br>httpport=80<br>getdevname=Cam 1";
        // The preset text is what s_error records when adding the user or the page fails; Start
        // gets the same string. The three steps short-circuit in order, so the server only starts
        // with both the user and the page in place.
        std::string error = "cannot write the server's files";
        if (!s_server->AddUser("admin", "12345") || !s_server->AddFile("auth/ini.htm", page) ||
            !s_server->Start(&error)) {
            s_error = error;
        }
    }
    static void TearDownTestSuite() { s_server.reset(); }

    void SetUp() override {
        if (!web::testing::NginxInstalled()) {
            GTEST_SKIP() << "nginx is not installed at " << web::testing::kNginxPath
                         << " (scripts/test installs it); the status page is not read from a real server";
        }
        // A failed setup fails each test with the recorded reason instead of letting it read from
        // the server.
        ASSERT_TRUE(s_error.empty()) << s_error;
    }

    static std::unique_ptr<NginxServer> s_server;
    static std::string s_error;
};

std::unique_ptr<NginxServer> StatusPageNginxTest::s_server;
std::string StatusPageNginxTest::s_error;

// Order matters: both failing reads come before the good one, so the "before" name shows that a
// refused or missing page leaves the record untouched, and only the last read overwrites it. One
// request object serves all three reads.
TEST_F(StatusPageNginxTest, StatusPageReadFillsTheRecordOnlyWhenAuthorized) {
    web::CHttpRequest request(web::HttpTimeouts{4000, 20000});
    DeviceStatus status;
    status.m_strDevName = u"before";
    EXPECT_EQ(ReadStatusPage(request, s_server->Url("/auth/ini.htm"), web::MakeBasicCredentials(u"admin", u"bad"), status),
              StatusRead::kUnauthorized);
    EXPECT_EQ(status.m_strDevName, u"before");
    EXPECT_EQ(ReadStatusPage(request, s_server->Url("/auth/missing.htm"), web::MakeBasicCredentials(u"admin", u"12345"),
                             status),
              StatusRead::kFailed);
    EXPECT_EQ(status.m_strDevName, u"before");
    // Each field comes from its key on the page: "httpport=80" becomes the integer 80, and
    // "getdevname" fills the name with its space kept.
    EXPECT_EQ(ReadStatusPage(request, s_server->Url("/auth/ini.htm"), web::MakeBasicCredentials(u"admin", u"12345"), status),
              StatusRead::kOk);
    EXPECT_EQ(status.m_strNetIp, u"192.0.2.10");
    EXPECT_EQ(status.m_strNetmask, u"255.255.255.0");
    EXPECT_EQ(status.m_nHttpPort, 80);
    EXPECT_EQ(status.m_strDevName, u"Cam 1");
}

}  // namespace
}  // namespace korvo
