// Discovery of an emulated rack, run inside a private network namespace
// whose loopback carries multicast (in-netns.sh): every device is found,
// each planted fault is flagged, and the emulator's announcements follow the
// protocol.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include <korvo/devsim/fleet/Fleet.h>
#include <korvo/devsim/onvif/Presence.h>
#include <korvo/discovery/Messages.h>
#include <korvo/discovery/Prober.h>

namespace korvo::discovery {
namespace {

// One device of each fault, and two sound ones.
const char* kRack = R"(
[sound1]
type = IPC
address = 127.0.0.21
password = 123456
mac = 00:11:22:33:44:21
sn = SN21
[sound2]
type = NVR
address = 127.0.0.22
password = 123456
mac = 00:11:22:33:44:22
sn = SN22
[twin-a]
type = IPC
address = 127.0.0.23
password = 123456
mac = 00:11:22:33:44:99
[twin-b]
type = DVR
address = 127.0.0.24
password = 123456
mac = 00:11:22:33:44:99
[no-service]
type = IPC
address = 127.0.0.25
mac = 00:11:22:33:44:25
onvif = none
[claimer]
type = IPC
address = 127.0.0.26
password = 123456
mac = 00:11:22:33:44:26
onvif_claim = 127.0.0.21
[late]
type = IPC
address = 127.0.0.27
password = 123456
mac = 00:11:22:33:44:27
onvif_late_ms = 600
[broken]
type = IPC
address = 127.0.0.28
password = 123456
mac = 00:11:22:33:44:28
onvif_malformed = 1
[plain]
type = DVR
address = 127.0.0.29
password = 123456
mac = 00:11:22:33:44:29
onvif_not_video = 1
[other-password]
type = IPC
address = 127.0.0.30
password = secret
mac = 00:11:22:33:44:30
)";

class RackTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<devsim::DeviceConfig> configs;
        std::string error;
        ASSERT_TRUE(devsim::ParseFleet(kRack, &configs, &error)) << error;
        ASSERT_TRUE(m_fleet.Start(configs, &error)) << error;
        for (const auto& d : m_fleet.Devices()) m_devices.push_back(d.get());
    }

    // A socket on the group, as a client that listens for Hellos and Byes.
    static int Listener() {
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in group{};
        group.sin_family = AF_INET;
        group.sin_port = htons(devsim::onvif::kDiscoveryPort);
        ::inet_pton(AF_INET, devsim::onvif::kDiscoveryGroup, &group.sin_addr);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&group), sizeof group), 0);
        ip_mreqn join{};
        join.imr_multiaddr = group.sin_addr;
        EXPECT_EQ(::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join), 0);
        return fd;
    }

    // The endpoints announced with `kind` on `fd` until `count` came (or
    // nothing came for 10 s, which fails the test).
    static std::set<std::string> Collect(int fd, Announcement::Kind kind, size_t count) {
        std::set<std::string> endpoints;
        char buffer[65536];
        while (endpoints.size() < count) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10000) != 1) break;
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            std::vector<Announcement> got;
            std::string why;
            if (n > 0 && ParseDiscoveryMessage(std::string(buffer, static_cast<size_t>(n)), &got, &why)) {
                for (const Announcement& a : got) {
                    if (a.kind == kind) endpoints.insert(a.endpoint);
                }
            }
        }
        return endpoints;
    }

    devsim::Fleet m_fleet{devsim::EventSink()};
    std::vector<devsim::Device*> m_devices;
};

TEST_F(RackTest, FindsEveryDeviceAndFlagsEachFault) {
    // The probe comes once every Hello has passed, so that each device is
    // found by its answer to the probe.
    int listener = Listener();
    devsim::onvif::Presence presence{devsim::EventSink()};
    std::string error;
    ASSERT_TRUE(presence.Start(m_devices, &error)) << error;
    ASSERT_EQ(Collect(listener, Announcement::Kind::kHello, m_devices.size() - 1).size(), m_devices.size() - 1);
    ::close(listener);

    ProbeOptions options;
    options.user = "admin";
    options.password = "123456";
    options.interfaceName = "lo";
    options.waitMs = 20000;
    options.quietMs = 3000;  // well past the late device's wait and the answers' spread
    options.serviceTimeoutMs = 20000;  // a slow machine is no missing service
    std::vector<FoundDevice> found;
    ASSERT_TRUE(Discover(options, &found, &error)) << error;

    std::map<std::string, const FoundDevice*> byName;
    const FoundDevice* unreadable = nullptr;
    for (const FoundDevice& d : found) {
        if (d.endpoint.empty()) {
            unreadable = &d;
            continue;
        }
        std::string name = ScopeValue(d.scopes, "name");
        EXPECT_TRUE(byName.emplace(name, &d).second) << name << " found twice";
    }
    // The broken device's matches cannot be read: it is told by its address.
    ASSERT_NE(unreadable, nullptr);
    EXPECT_EQ(unreadable->address, "127.0.0.28");
    EXPECT_EQ(unreadable->flags, kMalformed);
    EXPECT_EQ(found.size(), 10u);

    const std::map<std::string, uint32_t> expected = {
        {"sound1", kSameAddress},  // the claimer announces its address
        {"sound2", 0},
        {"twin-a", kSameMac},
        {"twin-b", kSameMac},
        {"no-service", kNoService},
        {"claimer", kSameAddress},
        {"late", 0},
        {"plain", kNotVideo},
        {"other-password", kRefused},
    };
    for (const auto& [name, flags] : expected) {
        ASSERT_EQ(byName.count(name), 1u) << name << " not found";
        const FoundDevice& d = *byName[name];
        EXPECT_EQ(d.flags, flags) << name << ": " << FlagText(d.flags);
    }
    // Each endpoint is the one the emulator derives from the device.
    for (devsim::Device* device : m_devices) {
        const devsim::DeviceConfig c = device->State();
        if (byName.count(c.name) != 0) {
            EXPECT_EQ(byName[c.name]->endpoint, devsim::onvif::EndpointReference(c));
        }
    }
    // Identities come from the device service, with the digest.
    EXPECT_EQ(byName["sound1"]->info.serialNumber, "SN21");
    EXPECT_EQ(byName["sound2"]->info.model, "NVR-00");
    EXPECT_EQ(byName["sound2"]->mac, "00:11:22:33:44:22");
    EXPECT_EQ(byName["sound2"]->address, "127.0.0.22");
    EXPECT_NE(byName["sound2"]->port, 0);
    EXPECT_GE(byName["late"]->answerMs, 600);
}

TEST_F(RackTest, AnnouncesArrivalAndLeaveAndAnswersUnicast) {
    int listener = Listener();
    devsim::onvif::Presence presence{devsim::EventSink()};
    std::string error;
    ASSERT_TRUE(presence.Start(m_devices, &error)) << error;
    std::set<std::string> expected;
    for (devsim::Device* d : m_devices) {
        if (d->State().behaviour.count("onvif_malformed") == 0) expected.insert(devsim::onvif::EndpointReference(d->State()));
    }
    EXPECT_EQ(Collect(listener, Announcement::Kind::kHello, expected.size()), expected);

    // A probe sent to one device's address is answered by that device alone
    // (and by the one that claims its address).
    int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(devsim::onvif::kDiscoveryPort);
    ::inet_pton(AF_INET, "127.0.0.22", &to.sin_addr);
    const std::string text = ProbeMessage(NewMessageId());
    ASSERT_GT(::sendto(probe, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    EXPECT_EQ(Collect(probe, Announcement::Kind::kProbeMatch, 1),
              std::set<std::string>{devsim::onvif::EndpointReference(m_devices[1]->State())});
    ::close(probe);

    presence.Stop();
    EXPECT_EQ(Collect(listener, Announcement::Kind::kBye, expected.size()), expected);
    ::close(listener);
}

TEST(MulticastProblemTest, TellsWhatIsMissing) {
    EXPECT_EQ(MulticastProblem("lo"), "");
    EXPECT_EQ(MulticastProblem("nosuch0"), "no interface nosuch0");
    ASSERT_EQ(std::system("ip link set lo multicast off"), 0);
    EXPECT_EQ(MulticastProblem("lo"), "lo has multicast off (ip link set lo multicast on)");
    ASSERT_EQ(std::system("ip link set lo multicast on && ip route del 239.0.0.0/8 dev lo"), 0);
    EXPECT_EQ(MulticastProblem(""), "no route for multicast 239.255.255.250 (ip route add 239.0.0.0/8 dev IF)");
    std::vector<FoundDevice> found;
    std::string error;
    EXPECT_FALSE(Discover(ProbeOptions{}, &found, &error));
    EXPECT_EQ(error, MulticastProblem(""));
    ASSERT_EQ(std::system("ip route add 239.0.0.0/8 dev lo"), 0);
}

}  // namespace
}  // namespace korvo::discovery
