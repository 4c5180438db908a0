/*
 * Tests the generated-fleet functions: parsing the counts and the fault share, the addresses,
 * types, serials, MACs, names and fault counts GenerateFleet assigns, the seed's effect on the
 * fault draw, the loopback limits, and the CSV that BatchFile and FaultListing write. ReadCsv
 * parses that CSV back so that fields, including a quoted password, are compared rather than raw
 * text.
 */
#include <korvo/devsim/fleet/GeneratedFleet.h>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace devsim {
namespace {

// A strict RFC 4180 reader, enough to read back what the generator wrote.
std::vector<std::vector<std::string>> ReadCsv(const std::string& text) {
    // Starts with one row holding one empty field; a comma opens a new field and CRLF a new row.
    std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Inside quotes a doubled quote is a literal quote and a single quote closes the
            // field.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') rows.back().back() += text[++i];
            else if (c == '"') quoted = false;
            else rows.back().back() += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            rows.back().emplace_back();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            rows.emplace_back(1);
        } else {
            rows.back().back() += c;
        }
    }
    // The final CRLF leaves a row with one empty field, dropped here, so "a\r\n" reads as one row
    // {"a"}.
    if (rows.back() == std::vector<std::string>(1)) rows.pop_back();  // after the last line end
    return rows;
}

TEST(GeneratedFleet, ReadsTheCountsOfEachKind) {
    FleetPlan plan;
    std::string error;
    ASSERT_TRUE(ParseFleetCounts("nvr:500,ipc:500", &plan, &error)) << error;
    EXPECT_EQ(plan.nvr, 500);
    EXPECT_EQ(plan.ipc, 500);
    EXPECT_EQ(plan.dvr, 0);
    // The kind is case-insensitive, and nvr:0 counts as named.
    ASSERT_TRUE(ParseFleetCounts("DVR:3,nvr:0", &plan, &error)) << error;
    EXPECT_EQ(plan.dvr, 3);
    // The second parse sets all three counts, so the ipc of 500 from the first call is gone.
    EXPECT_EQ(plan.nvr + plan.ipc, 0);

    // Each bad text is checked only for a telling fragment of its message.
    const struct {
        const char* text;
        const char* says;
    } bad[] = {
        {"", "is not KIND:COUNT"},           {"nvr", "is not KIND:COUNT"},
        {"cam:5", "is not KIND:COUNT"},      {"nvr:5,", "is not KIND:COUNT"},
        {"nvr:x", "count of nvr"},           {"nvr:-1", "count of nvr"},
        {"ipc:1,ipc:2", "ipc is named twice"}, {"nvr:0,ipc:0", "1 to 100000 devices, not 0"},
        {"nvr:60000,ipc:60000", "not 120000"}, {"nvr:100001", "count of nvr"},
    };
    for (const auto& b : bad) {
        std::string why;
        EXPECT_FALSE(ParseFleetCounts(b.text, &plan, &why)) << b.text;
        EXPECT_NE(why.find(b.says), std::string::npos) << b.text << ": " << why;
    }
}

TEST(GeneratedFleet, ReadsTheShareOfFaults) {
    // The % sign is optional.
    const std::pair<const char*, double> good[] = {{"10%", 10}, {"2.5%", 2.5}, {"0", 0}, {"100%", 100}};
    for (const auto& [text, value] : good) {
        double percent = -1;
        std::string error;
        EXPECT_TRUE(ParseFaultShare(text, &percent, &error)) << text << ": " << error;
        EXPECT_DOUBLE_EQ(percent, value) << text;
    }
    // "5%%" still has a % after one is stripped, and "nan" parses but fails the range test.
    for (const char* text : {"", "%", "-1%", "101%", "ten%", "5%%", "nan"}) {
        double percent = 0;
        std::string error;
        EXPECT_FALSE(ParseFaultShare(text, &percent, &error)) << text;
        EXPECT_NE(error.find("0% to 100%"), std::string::npos) << text;
    }
}

TEST(GeneratedFleet, GivesEachDeviceItsOwnAddressAndSerialAndTheRightShareOfFaults) {
    FleetPlan plan;
    plan.nvr = 500;
    plan.ipc = 497;
    plan.dvr = 3;
    plan.faultPercent = 10;
    plan.first = "127.1.0.250";
    std::vector<GeneratedDevice> devices;
    std::string error;
    ASSERT_TRUE(GenerateFleet(plan, &devices, &error)) << error;
    ASSERT_EQ(devices.size(), 1000u);
    EXPECT_EQ(devices.front().config.address, "127.1.0.250");
    EXPECT_EQ(devices[6].config.address, "127.1.1.0") << "addresses run on across the octets";
    EXPECT_EQ(devices.back().config.address, "127.1.4.225");
    EXPECT_EQ(devices[499].config.type, "NVR");
    EXPECT_EQ(devices[500].config.type, "IPC");
    EXPECT_EQ(devices[999].config.type, "DVR");

    std::set<std::string> addresses, serials, macs, names;
    std::map<std::string, int> faults;
    for (const auto& d : devices) {
        addresses.insert(d.config.address);
        serials.insert(d.batchSn);
        macs.insert(d.config.mac);
        names.insert(d.config.name);
        // The plan's user is left at its default, which this test expects to be admin.
        EXPECT_EQ(d.config.user, "admin");
        if (d.fault == Fault::kNone) {
            EXPECT_TRUE(d.config.behaviour.empty()) << d.config.name;
            continue;
        }
        ++faults[FaultName(d.fault)];
        // The fault is the device's behaviour of that name (slow: slow_ms).
        const std::string key = d.fault == Fault::kSlow ? "slow_ms" : FaultName(d.fault);
        EXPECT_EQ(d.config.behaviour.count(key), 1u) << d.config.name << " " << FaultName(d.fault);
    }
    EXPECT_EQ(addresses.size(), 1000u);
    EXPECT_EQ(serials.size(), 1000u);
    EXPECT_EQ(macs.size(), 1000u);
    EXPECT_EQ(names.size(), 1000u);
    // 10% of 1000 is 100 faults dealt in kind order: 100 = 12 * 8 + 4, so the first four kinds get
    // 13 and the last four 12.
    EXPECT_EQ(faults, (std::map<std::string, int>{{"refuse_login", 13},
                                                  {"refuse_mac", 13},
                                                  {"refuse_sn", 13},
                                                  {"silent", 13},
                                                  {"slow", 12},
                                                  {"keep_mac", 12},
                                                  {"other_mac", 12},
                                                  {"short_sn", 12}}));
}

TEST(GeneratedFleet, TheSeedDecidesWhichDevicesAreFaulty) {
    auto faulty = [](uint64_t seed) {
        FleetPlan plan;
        plan.ipc = 200;
        plan.faultPercent = 5;
        plan.seed = seed;
        std::vector<GeneratedDevice> devices;
        std::string error;
        EXPECT_TRUE(GenerateFleet(plan, &devices, &error)) << error;
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& d : devices) {
            if (d.fault != Fault::kNone) out.emplace_back(d.config.name, FaultName(d.fault));
        }
        return out;
    };
    // 5% of 200 devices is 10; the same seed gives the same names and faults, another seed a
    // different set.
    EXPECT_EQ(faulty(7).size(), 10u);
    EXPECT_EQ(faulty(7), faulty(7));
    EXPECT_NE(faulty(7), faulty(8));
}

TEST(GeneratedFleet, RefusesAddressesOutsideLoopback) {
    const struct {
        const char* first;
        int count;
    } bad[] = {{"10.0.0.1", 1}, {"127.0.0.0", 1}, {"127.255.255.250", 10}, {"128.0.0.1", 1}, {"127.1", 1}};
    for (const auto& b : bad) {
        FleetPlan plan;
        plan.nvr = b.count;
        plan.first = b.first;
        std::vector<GeneratedDevice> devices;
        std::string error;
        EXPECT_FALSE(GenerateFleet(plan, &devices, &error)) << b.first;
        // Every refusal names the first address it was given.
        EXPECT_NE(error.find(b.first), std::string::npos) << error;
    }
    FleetPlan last;
    last.nvr = 4;
    last.first = "127.255.255.251";
    std::vector<GeneratedDevice> devices;
    std::string error;
    EXPECT_TRUE(GenerateFleet(last, &devices, &error)) << error;
}

TEST(GeneratedFleet, TheBatchFileHasOneRowPerDeviceAndQuotesWhatNeedsIt) {
    FleetPlan plan;
    plan.nvr = 2;
    plan.dvr = 1;
    plan.user = "op";
    // A comma and a quote force the writer to quote the field, and ReadCsv must recover it
    // unchanged.
    plan.password = "a,b\"c";
    std::vector<GeneratedDevice> devices;
    std::string error;
    ASSERT_TRUE(GenerateFleet(plan, &devices, &error)) << error;
    const std::string text = BatchFile(devices, {8080, 8081, 9000});
    EXPECT_EQ(text.rfind("type,address,port,user,password,sn,mac,lens\r\n", 0), 0u) << text;
    const auto rows = ReadCsv(text);
    ASSERT_EQ(rows.size(), 4u) << text;
    EXPECT_EQ(rows[1], (std::vector<std::string>{"NVR", "127.1.0.1", "8080", "op", "a,b\"c", "SIM000001", "yes", "no"}));
    EXPECT_EQ(rows[3], (std::vector<std::string>{"DVR", "127.1.0.3", "9000", "op", "a,b\"c", "SIM000003", "yes", "no"}));

    const auto listing = ReadCsv(FaultListing(devices, {8080, 8081, 9000}));
    ASSERT_EQ(listing.size(), 4u);
    EXPECT_EQ(listing[0], (std::vector<std::string>{"name", "type", "address", "port", "sn", "fault"}));
    // nvr2 is expected with an empty fault field under the plan's default fault share.
    EXPECT_EQ(listing[2], (std::vector<std::string>{"nvr2", "NVR", "127.1.0.2", "8081", "SIM000002", ""}));
}

}  // namespace
}  // namespace devsim
