/*
 * Tests how a serial number is tied to a device: IsSameDevice decides whether a ledger row and a
 * device now pressed are one device, and FindSnOnOtherDevice looks through the stored SN rows for
 * one written to a different device. Each test fills a fresh SQLite ledger in a temporary
 * directory, then checks a table of cases against it.
 */
#include <korvo/ledger/SnCheck.h>

#include <gtest/gtest.h>

#include <korvo/ledger/testing/LedgerTestSupport.h>

namespace korvo::ledger {
namespace {

using namespace korvo::ledger::testing;

// The key decides only when both sides have one. If either key is empty, address and port decide,
// so a differing key with the same address still counts as another device.
TEST(IsSameDeviceTest, ByItsKeyWhereBothHaveOneElseByAddressAndPort) {
    auto row = [](std::string key, const char* address, int port) {
        Attempt attempt;
        attempt.item = Item::kSn;
        attempt.device = Nvr(address, port);
        attempt.device.key = std::move(key);
        return attempt;
    };
    auto device = [](std::string key, const char* address, int port) {
        DeviceRef ref = Nvr(address, port);
        ref.key = std::move(key);
        return ref;
    };
    struct Case {
        const char* what;
        Attempt row;
        DeviceRef device;
        bool same;
    } cases[] = {
        {"same key, other address", row("A", "10.0.0.1", 80), device("A", "10.0.0.9", 80), true},
        {"other key, same address", row("A", "10.0.0.1", 80), device("B", "10.0.0.1", 80), false},
        {"no key now: same address and port", row("A", "10.0.0.1", 80), device("", "10.0.0.1", 80), true},
        {"no key now: other port", row("A", "10.0.0.1", 80), device("", "10.0.0.1", 81), false},
        {"no key before: other address", row("", "10.0.0.1", 80), device("A", "10.0.0.2", 80), false},
    };
    // The case's text is printed with any failure, so a broken row of the table names itself.
    for (const Case& c : cases) EXPECT_EQ(IsSameDevice(c.row, c.device), c.same) << c.what;
}

TEST(FindSnOnOtherDeviceTest, ReworkIsSilentAnotherDeviceIsReported) {
    TempDir dir;
    auto store = OpenOrFail(dir.File("KorvoLedger.db"));
    ASSERT_TRUE(store);
    DeviceRef first = Nvr("10.0.0.1", 80);
    first.reportedMac = Mac(0xA);
    // Address and port match `first`, so only the reported MAC can tell the two apart.
    DeviceRef second = Nvr("10.0.0.1", 80);  // the factory's default address, another device
    second.reportedMac = Mac(0xB);

    ASSERT_TRUE(store->RecordSn(first, "SN-1", std::nullopt, Outcome::kWritten, "Setting Success").Ok());
    ASSERT_TRUE(store->RecordSn(second, "SN-2", std::nullopt, Outcome::kFailed, "Setting failure").Ok());
    ASSERT_TRUE(store->RecordSn(second, "SN-3", std::nullopt, Outcome::kSkipped, "declined").Ok());
    // An empty SN stored as written must not make a later empty SN look like a conflict.
    ASSERT_TRUE(store->RecordSn(second, "", std::nullopt, Outcome::kWritten, "Setting Success").Ok());

    struct Case {
        const char* sn;
        const DeviceRef& device;
        bool conflict;
    } cases[] = {
        {"SN-1", first, false},   // rework of the same device
        {"SN-1", second, true},   // written to another device
        {"SN-2", first, false},   // the other device refused it: it is not there
        {"SN-3", first, false},   // never sent
        {"SN-9", second, false},  // new
        {"", first, false},       // empty: it says nothing about a device
    };
    // Only a row with outcome written counts. Failed or skipped rows leave the SN free for any
    // device.
    for (const Case& c : cases) {
        auto found = FindSnOnOtherDevice(*store, c.sn, c.device);
        ASSERT_TRUE(found.Ok()) << found.Error().message;
        EXPECT_EQ(found.Value().has_value(), c.conflict) << c.sn;
        if (found.Value()) {
            // The row returned is the one that holds the SN, so its device is `first` (MAC A).
            EXPECT_EQ(found.Value()->device.reportedMac, Mac(0xA));
        }
    }
}

TEST(FindSnOnOtherDeviceTest, ADeviceStaysItselfThroughTheMacsItIsGiven) {
    TempDir dir;
    auto store = OpenOrFail(dir.File("KorvoLedger.db"));
    ASSERT_TRUE(store);
    // One device, given a new MAC at each press: it reported A0, then 01, then 02.
    DeviceRef device = Nvr("10.0.0.1", 80);
    device.reportedMac = Mac(0xA0);
    Settle(*store, TakeOne(*store, 0x01, 0x10, device).id, Outcome::kWritten);
    ASSERT_TRUE(store->RecordSn(device, "SN-1", Mac(0x01), Outcome::kWritten, "Setting Success").Ok());
    // Each round reports the MAC given before it and is given the next one. The device's chain of
    // MACs thus runs A0, 01, 02, 03, 04.
    for (uint64_t reported : {0x01, 0x02, 0x03}) {
        device.reportedMac = Mac(reported);
        Settle(*store, TakeOne(*store, reported + 1, 0x10, device).id, Outcome::kWritten);
    }
    auto key = store->DeviceKeyOf(device);
    ASSERT_TRUE(key.Ok());
    // The key stays the first MAC the device reported, not the latest one it was given.
    EXPECT_EQ(key.Value(), "00:00:00:00:00:A0");

    struct Case {
        uint64_t reported;
        bool conflict;
    } cases[] = {{0x04, false}, {0x02, false}, {0xA0, false}, {0x05, true}, {0xB0, true}};
    for (const Case& c : cases) {
        DeviceRef now = Nvr("10.0.0.1", 80);
        now.reportedMac = Mac(c.reported);
        auto found = FindSnOnOtherDevice(*store, "SN-1", now);
        ASSERT_TRUE(found.Ok());
        EXPECT_EQ(found.Value().has_value(), c.conflict) << c.reported;
    }
}

}  // namespace
}  // namespace korvo::ledger
