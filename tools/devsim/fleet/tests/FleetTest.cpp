/*
 * Tests the fleet library: ParseFleet on a file that mixes comments, blank lines, CRLF endings and
 * padded names, its error messages, each of which names the line it is about, the shape of
 * DefaultFleet, and that Fleet::Start either starts all devices or leaves none running. The start
 * tests set port 0 so that each device reports a nonzero port after starting instead of competing
 * for fixed ones.
 */
#include <gtest/gtest.h>

#include <set>

#include <korvo/devsim/fleet/Fleet.h>

namespace {

TEST(Fleet, ParsesASettingsFile) {
    // The text mixes # and ; comments, a blank line, CRLF endings, spaces inside the brackets and
    // an = inside a value.
    const char* text =
        "# two cameras\n"
        "[cam1]\n"
        "type = IPC\n"
        "address = 127.0.0.21\n"
        "port = 9100\n"
        "user = root\n"
        "password = p = q\n"
        "model = 0xB6\n"
        "refuse_mac = 1\n"
        "\n"
        "; a recorder\n"
        "[ rec ]\r\n"
        "type=DVR\r\n"
        "sn = SN-9\r\n"
        "model = 17\r\n";
    std::vector<devsim::DeviceConfig> fleet;
    std::string error;
    ASSERT_TRUE(devsim::ParseFleet(text, &fleet, &error)) << error;
    ASSERT_EQ(fleet.size(), 2u);
    EXPECT_EQ(fleet[0].name, "cam1");
    EXPECT_EQ(fleet[0].type, "IPC");
    EXPECT_EQ(fleet[0].address, "127.0.0.21");
    EXPECT_EQ(fleet[0].port, 9100);
    EXPECT_EQ(fleet[0].user, "root");
    // Only the first = splits key from value; the rest stays in the value.
    EXPECT_EQ(fleet[0].password, "p = q");
    // model takes hex with 0x as well as decimal, as the 17 of the second device shows.
    EXPECT_EQ(fleet[0].modelCode, 0xB6);
    EXPECT_EQ(fleet[0].behaviour.at("refuse_mac"), "1");
    EXPECT_EQ(fleet[1].name, "rec");
    EXPECT_EQ(fleet[1].type, "DVR");
    EXPECT_EQ(fleet[1].sn, "SN-9");
    EXPECT_EQ(fleet[1].modelCode, 17);
    // rec names no address and gets 127.0.0.1.
    EXPECT_EQ(fleet[1].address, "127.0.0.1");
}

TEST(Fleet, RejectsBadSettingsWithTheLine) {
    struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"type = IPC\n", "line 1: key outside a [device] section"},
        {"[a]\ntype = CAM\n", "line 2: type must be IPC, DVR, NVR or PRINTER"},
        {"[a]\ntype = IPC\nport = 70000\n", "line 3: port must be 0..65535"},
        {"[a]\ntype = IPC\nport = 80x\n", "line 3: port must be 0..65535"},
        {"[a]\ntype = IPC\nmodel = 274\n", "line 3: model must be 0..255"},
        {"[a]\ntype = IPC\naddress = 192.168.1.2\n", "line 3: address must lie in 127.0.0.0/8"},
        {"[a]\ntype = IPC\n[a]\ntype = DVR\n", "line 3: device a named twice"},
        {"[a]\nuser = x\n[b]\ntype = IPC\n", "line 1: the device has no type"},
        {"[a]\ntype = IPC\njust words\n", "line 3: expected key = value"},
        {"[a\n", "line 1: a section is [name]"},
        {"[a]\n", "line 1: the device has no type"},
        {"[ ]\ntype = IPC\n", "line 1: a device needs a name: [name]"},
        {"[a]\ntype = IPC\nsilnt = 1\n[b]\ntype = DVR\n", "line 3: unknown key silnt for an IPC"},
        {"[a]\nclose_mid_header = 1\ntype = IPC\n", "line 2: unknown key close_mid_header for an IPC"},
        {"[a]\ntype = NVR\nfps = 5\n", "line 3: unknown key fps for an NVR"},
        {"[a]\ntype = IPC\nmac = 00:11:22\n", "line 3: mac must be six octets, such as 00:11:22:33:44:55"},
        {"[a]\ntype = IPC\nmac = 00:11:22:33:44:55:66\n", "line 3: mac must be six octets, such as 00:11:22:33:44:55"},
        {"", "line 1: the file describes no device: add a [name] section"},
        {"# nothing\n\n; here\n", "line 3: the file describes no device: add a [name] section"},
    };
    for (const auto& c : cases) {
        std::vector<devsim::DeviceConfig> fleet;
        std::string error;
        // Each case is a separate parse, so one bad case cannot affect the next.
        EXPECT_FALSE(devsim::ParseFleet(c.text, &fleet, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

// Four devices, two of them IPCs, each on its own address and a nonzero fixed port; exactly one
// has model code 0x46, counted as mechanical.
TEST(Fleet, DefaultFleetHasEachKindOnItsOwnAddress) {
    auto fleet = devsim::DefaultFleet();
    std::multiset<std::string> types;
    std::set<std::string> addresses;
    int mechanical = 0;
    for (const auto& d : fleet) {
        types.insert(d.type);
        addresses.insert(d.address);
        EXPECT_NE(d.port, 0) << "fixed ports, so that operators can type them";
        if (d.modelCode == 0x46) ++mechanical;
    }
    EXPECT_EQ(types, (std::multiset<std::string>{"DVR", "IPC", "IPC", "NVR"}));
    EXPECT_EQ(addresses.size(), fleet.size());
    EXPECT_EQ(mechanical, 1);
}

TEST(Fleet, StartsEveryDeviceOrNone) {
    auto fleetConfig = devsim::DefaultFleet();
    for (auto& d : fleetConfig) d.port = 0;  // tests run beside a devsim that may hold the fixed ports
    {
        // The braces end this fleet before the clash case begins.
        devsim::Fleet fleet(nullptr);
        std::string error;
        ASSERT_TRUE(fleet.Start(fleetConfig, &error)) << error;
        ASSERT_EQ(fleet.Devices().size(), fleetConfig.size());
        // Port() reports a nonzero port even though every device asked for port 0.
        for (const auto& d : fleet.Devices()) EXPECT_NE(d->Port(), 0);
    }

    // holder keeps one port busy; clash asks for that port so that its start fails after ok has
    // already started.
    devsim::DeviceConfig first;
    first.name = "first";
    first.type = "IPC";
    devsim::Fleet holder(nullptr);
    std::string error;
    ASSERT_TRUE(holder.Start({first}, &error)) << error;
    devsim::DeviceConfig clash = first;
    clash.name = "clash";
    clash.port = holder.Devices()[0]->Port();
    devsim::DeviceConfig ok = first;
    ok.name = "ok";

    devsim::Fleet fleet(nullptr);
    EXPECT_FALSE(fleet.Start({ok, clash}, &error));
    // rfind at position 0 is a prefix test: the error must begin with the failing device's name.
    EXPECT_EQ(error.rfind("clash: ", 0), 0u) << error;
    EXPECT_TRUE(fleet.Devices().empty()) << "the devices already started are stopped again";
}

}  // namespace
