// [LEDGER] of Account.ini, as the station's factory and korvo-ledger read it.
#include <gtest/gtest.h>

#include <korvo/core/testing/TempDir.h>
#include <korvo/ledger/LedgerSettings.h>

namespace korvo::ledger {
namespace {

using korvo::testing::TempDir;
using korvo::testing::WriteFile;

// With no file at all, the connection is empty, so the ledger falls back to the one beside
// Account.ini.
TEST(LedgerSettingsTest, ReadsTheSectionWholeAndALeaseSizeOrAuto) {
    TempDir dir;
    const std::string path = dir.File("Account.ini");
    EXPECT_EQ(ReadLedgerSettings(path).connection, "") << "no file: the ledger beside Account.ini";
    // Longer than the 49 characters the window's keys are cut to.
    const std::string connection =
        "host=db1.line.example,db2.line.example port=5432 dbname=korvo user=station target_session_attrs=read-write";
    struct Case {
        const char* lease;
        int size;
    } cases[] = {{"", 8}, {"16", 16}, {"auto", 0}, {"0", 8}, {"abc", 8}, {"100001", 8}, {"1", 1}};
    for (const Case& c : cases) {
        // A [MAC] section comes before [LEDGER] and lines end in CRLF, so other sections and
        // Windows line ends must not disturb the reading.
        WriteFile(path, "[MAC]\r\nLOCK=1\r\n[LEDGER]\r\nCONNECTION=" + connection + "\r\nRANGE=line-1\r\nLEASE=" +
                            c.lease + "\r\nSTATION=bench-3\r\n");
        const LedgerSettings settings = ReadLedgerSettings(path);
        EXPECT_EQ(settings.connection, connection);
        EXPECT_EQ(settings.range, "line-1");
        EXPECT_EQ(settings.station, "bench-3");
        EXPECT_EQ(settings.leaseSize, c.size) << "LEASE=" << c.lease;
    }
}

}  // namespace
}  // namespace korvo::ledger
