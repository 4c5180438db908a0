#include <korvo/ledger/SnCheck.h>

#include <gtest/gtest.h>

#include <korvo/ledger/testing/LedgerTestSupport.h>

namespace korvo::ledger {
namespace {

using namespace korvo::ledger::testing;

TEST(IsSameDeviceTest, ByTheReportedMacWhereBothHaveOneElseByAddressAndPort) {
    auto row = [](std::optional<uint64_t> reported, std::optional<uint64_t> pressMac, const char* address, int port) {
        Attempt attempt;
        attempt.item = Item::kSn;
        attempt.device = Nvr(address, port);
        if (reported) attempt.device.reportedMac = Mac(*reported);
        if (pressMac) attempt.mac = Mac(*pressMac);
        return attempt;
    };
    auto device = [](std::optional<uint64_t> reported, const char* address, int port) {
        DeviceRef ref = Nvr(address, port);
        if (reported) ref.reportedMac = Mac(*reported);
        return ref;
    };
    struct Case {
        const char* what;
        Attempt row;
        DeviceRef device;
        bool same;
    } cases[] = {
        {"same reported MAC, other address", row(0xA, {}, "10.0.0.1", 80), device(0xA, "10.0.0.9", 80), true},
        {"other reported MAC, same address", row(0xA, {}, "10.0.0.1", 80), device(0xB, "10.0.0.1", 80), false},
        {"reports the MAC written in that press", row(0xA, 0x5, "10.0.0.1", 80), device(0x5, "10.0.0.1", 80),
         true},
        {"no MAC now: same address and port", row(0xA, {}, "10.0.0.1", 80), device({}, "10.0.0.1", 80), true},
        {"no MAC now: other port", row(0xA, {}, "10.0.0.1", 80), device({}, "10.0.0.1", 81), false},
        {"no MAC before: other address", row({}, {}, "10.0.0.1", 80), device(0xA, "10.0.0.2", 80), false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsSameDevice(c.row, c.device), c.same) << c.what;
}

TEST(FindSnOnOtherDeviceTest, ReworkIsSilentAnotherDeviceIsReported) {
    TempDir dir;
    auto store = OpenOrFail(dir.File("KorvoLedger.db"));
    ASSERT_TRUE(store);
    DeviceRef first = Nvr("10.0.0.1", 80);
    first.reportedMac = Mac(0xA);
    DeviceRef second = Nvr("10.0.0.1", 80);  // the factory's default address, another device
    second.reportedMac = Mac(0xB);

    ASSERT_TRUE(store->RecordSn(first, "SN-1", std::nullopt, Outcome::kWritten, "Setting Success").Ok());
    ASSERT_TRUE(store->RecordSn(second, "SN-2", std::nullopt, Outcome::kFailed, "Setting failure").Ok());
    ASSERT_TRUE(store->RecordSn(second, "SN-3", std::nullopt, Outcome::kSkipped, "declined").Ok());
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
    for (const Case& c : cases) {
        auto found = FindSnOnOtherDevice(*store, c.sn, c.device);
        ASSERT_TRUE(found.Ok()) << found.Error().message;
        EXPECT_EQ(found.Value().has_value(), c.conflict) << c.sn;
        if (found.Value()) {
            EXPECT_EQ(found.Value()->device.reportedMac, Mac(0xA));
        }
    }
}

TEST(FindSnOnOtherDeviceTest, ADeviceIsKnownByEveryMacItWasGiven) {
    TempDir dir;
    auto store = OpenOrFail(dir.File("KorvoLedger.db"));
    ASSERT_TRUE(store);
    // One device, given a new MAC at each press: it reported A0, then 01, then 02.
    DeviceRef device = Nvr("10.0.0.1", 80);
    device.reportedMac = Mac(0xA0);
    Settle(*store, TakeOne(*store, 0x01, 0x10, device).id, Outcome::kWritten);
    ASSERT_TRUE(store->RecordSn(device, "SN-1", Mac(0x01), Outcome::kWritten, "Setting Success").Ok());
    device.reportedMac = Mac(0x01);
    Settle(*store, TakeOne(*store, 0x02, 0x10, device).id, Outcome::kWritten);

    auto history = MacHistory(*store, Mac(0x02));
    ASSERT_TRUE(history.Ok());
    EXPECT_EQ(history.Value(), (std::vector<MacAddress>{Mac(0x01), Mac(0xA0)}));

    struct Case {
        uint64_t reported;
        bool conflict;
    } cases[] = {{0x02, false}, {0x01, false}, {0xA0, false}, {0x03, true}};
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
