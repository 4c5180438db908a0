// A label printer from a fleet file: it takes labels over raw TCP, keeps them
// for the test, and plays the fault its section names.
#include <korvo/devsim/printer/PrinterDevice.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <korvo/devsim/fleet/Fleet.h>

namespace devsim {
namespace {

using namespace std::chrono_literals;

// Sends `data` to 127.0.0.1:`port` and reads until the printer closes or
// `answerBytes` came; what came back.
std::string Exchange(uint16_t port, const std::string& data, size_t answerBytes) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    EXPECT_EQ(::send(fd, data.data(), data.size(), MSG_NOSIGNAL), static_cast<ssize_t>(data.size()));
    std::string answer;
    char buffer[256];
    while (answer.size() < answerBytes) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return answer;
}

TEST(PrinterDeviceTest, AFleetFilePrinterTakesLabelsAndPlaysItsFault) {
    std::vector<DeviceConfig> configs;
    std::string error;
    ASSERT_TRUE(ParseFleet("[label1]\ntype = PRINTER\nport = 0\nfault = paper_out\n", &configs, &error)) << error;
    EXPECT_FALSE(ParseFleet("[label1]\ntype = PRINTER\nrefuse_mac = 1\n", &configs, &error));
    ASSERT_TRUE(ParseFleet("[label1]\ntype = PRINTER\nport = 0\nfault = paper_out\n", &configs, &error)) << error;

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
    auto device = MakeDevice(configs.at(0), [&](const std::string&, const std::string& event) {
        std::lock_guard lock(mutex);
        events.push_back(event);
        changed.notify_all();
    });
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->Start(&error)) << error;
    // Paper out: the first line's second field is 1.
    const std::string status = Exchange(device->Port(), "~HS", 3 * 10);
    EXPECT_EQ(status.substr(0, 7), "\x02" "030,1,");
    // A label sent anyway is held, not printed.
    Exchange(device->Port(), "^XA^FDheld^FS^XZ~HS", 30);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 20s, [&] {
            return std::find(events.begin(), events.end(), "label held") != events.end();
        }));
    }
    EXPECT_TRUE(device->RequestLog().empty());
    device->Stop();

    auto unknown = configs.at(0);
    unknown.behaviour["fault"] = "on_fire";
    EXPECT_FALSE(MakeDevice(unknown, nullptr)->Start(&error));
    EXPECT_NE(error.find("on_fire"), std::string::npos);
}

}  // namespace
}  // namespace devsim
