// A rack of devices at once: 64 jobs (half NVRs over HTTP, half IPCs over
// TQDevLink, each a device of its own on loopback, Set MAC and Set SN) run
// through one station at once, against the same 64 jobs one after another.
// Also the 64 at once through a station that takes its MACs in blocks of 16,
// as `korvo-cli batch` does. Prints jobs per second of each and the ratios.
// Every round also checks that each job succeeded and that no MAC was
// written twice.
//
//   bench_korvo_rack [rounds]      (default 5)
#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <korvo/devsim/Device.h>
#include <korvo/devsim/nvr/NvrDevice.h>
#include <korvo/devsim/sdk/SdkDevice.h>
#include <korvo/sdk/DeviceCalls.h>
#include <korvo/station/Station.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kJobs = 64;

// Counts outcomes; the operator says Yes (a device met again gets a new MAC).
class Rack : public korvo::station::Listener, public korvo::station::Operator {
public:
    void OnOutcome(const korvo::provision::Outcome& outcome) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_outcomes.push_back(outcome);
        m_changed.notify_all();
    }
    bool ConfirmSnOnOtherDevice(const korvo::provision::SnQuestion&) override { return true; }
    bool ReplaceHeldMac(const korvo::provision::ReworkQuestion&) override { return true; }

    // Waits for `count` outcomes (at most 60 s) and hands them over.
    std::vector<korvo::provision::Outcome> Wait(size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_outcomes.size() >= count; });
        return std::exchange(m_outcomes, {});
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<korvo::provision::Outcome> m_outcomes;
};

// `rangeOctet`: the fourth octet of the range's begin, so that stations of
// their own ledgers write MACs of ranges of their own.
korvo::provision::Job JobFor(const devsim::Device& device, bool web, int round, int index, uint8_t rangeOctet) {
    korvo::provision::Job job;
    job.deviceType = web ? korvo::DeviceType::kNvr : korvo::DeviceType::kIpc;
    job.deviceIp = 0x7F000001u;
    const std::string port = std::to_string(device.Port());
    job.port.assign(port.begin(), port.end());
    job.user = u"admin";
    job.password = u"admin";
    const std::string sn = "SN-" + std::to_string(round) + "-" + std::to_string(index);
    job.sn.assign(sn.begin(), sn.end());
    job.setMac = true;
    job.setSn = true;
    job.range = {{{0, 17, 34, rangeOctet, 0, 0}}, {{0, 17, 34, static_cast<uint8_t>(rangeOctet + 1), 0, 0}}, ""};
    return job;
}

// One round: the 64 jobs at once or one after another; its seconds, and
// the failures and MACs written twice it saw.
double Round(korvo::station::Station& station, Rack& rack, const std::vector<std::unique_ptr<devsim::Device>>& devices,
             bool atOnce, int round, uint8_t rangeOctet, std::set<std::string>& written, int& failures) {
    const auto start = Clock::now();
    std::vector<korvo::provision::Outcome> outcomes;
    for (int i = 0; i < kJobs; ++i) {
        if (station.Run(JobFor(*devices[i], i % 2 == 0, round, i, rangeOctet)) == 0) ++failures;
        if (!atOnce) {
            for (auto& outcome : rack.Wait(1)) outcomes.push_back(outcome);
        }
    }
    if (atOnce) outcomes = rack.Wait(kJobs);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (outcomes.size() != static_cast<size_t>(kJobs)) failures += kJobs - static_cast<int>(outcomes.size());
    for (const auto& outcome : outcomes) {
        if (outcome.mac != korvo::provision::Step::kSucceeded || outcome.sn != korvo::provision::Step::kSucceeded) {
            ++failures;
        } else if (!written.insert(korvo::MacToUpperHex(outcome.macSent)).second) {
            ++failures;  // a MAC written twice
        }
    }
    return seconds;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    korvo::sdk::StartLibrary();
    std::vector<std::unique_ptr<devsim::Device>> devices;
    for (int i = 0; i < kJobs; ++i) {
        devsim::DeviceConfig config;
        config.name = "rack-" + std::to_string(i);
        config.type = i % 2 == 0 ? "NVR" : "IPC";
        char mac[18];
        std::snprintf(mac, sizeof mac, "02:00:00:00:00:%02X", i);
        config.mac = mac;
        devices.push_back(i % 2 == 0 ? devsim::MakeNvrDevice(config, nullptr) : devsim::MakeSdkDevice(config, nullptr));
        std::string error;
        if (!devices.back()->Start(&error)) {
            std::fprintf(stderr, "cannot start device %d: %s\n", i, error.c_str());
            return 1;
        }
    }
    QTemporaryDir dir, blockDir;
    int failures = 0;
    std::set<std::string> written;
    std::vector<double> atOnce, oneByOne, inBlocks;
    {
        Rack rack;
        korvo::station::Station station(QDir(dir.path()).filePath("Account.ini").toStdString(), rack, rack);
        for (int round = 0; round < rounds; ++round) {
            oneByOne.push_back(Round(station, rack, devices, false, 2 * round, 51, written, failures));
            atOnce.push_back(Round(station, rack, devices, true, 2 * round + 1, 51, written, failures));
        }
    }
    {
        // As korvo-cli batch runs them: MACs taken ahead in blocks.
        Rack rack;
        korvo::station::StationOptions options;
        options.macBlock = 16;
        korvo::station::Station station(QDir(blockDir.path()).filePath("Account.ini").toStdString(), rack, rack,
                                        options);
        for (int round = 0; round < rounds; ++round) {
            inBlocks.push_back(Round(station, rack, devices, true, 2 * rounds + round, 60, written, failures));
        }
    }
    for (auto& device : devices) device->Stop();
    korvo::sdk::EndLibrary();

    const double together = kJobs / Median(atOnce), alone = kJobs / Median(oneByOne),
                 blocks = kJobs / Median(inBlocks);
    std::printf("A rack of %d devices (32 NVR, 32 IPC) through one station, Set MAC + Set SN, %d rounds each\n", kJobs,
                rounds);
    std::printf("%-40s %12s\n", "", "jobs/s");
    std::printf("%-40s %12.1f\n", "64 jobs at once", together);
    std::printf("%-40s %12.1f\n", "peer: the same jobs one after another", alone);
    std::printf("%-40s %12.2f\n", "ratio at once / one after another", together / alone);
    std::printf("%-40s %12.1f\n", "64 at once, MACs taken in blocks of 16", blocks);
    std::printf("%-40s %12.2f\n", "ratio in blocks / one after another", blocks / alone);
    std::printf("MACs written: %zu, all distinct%s\n", written.size(), failures ? "" : ", every job succeeded");
    if (failures) std::printf("FAILED jobs or MACs written twice: %d\n", failures);
    return failures ? 1 : 0;
}
