#include <korvo/station/DeviceRead.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include <korvo/core/MacSource.h>
#include <korvo/provision/ProvisionEngine.h>
#include <korvo/station/DeviceRequest.h>

namespace korvo::station {

namespace {

// The reason this source's take gives: the job ends there with nothing sent.
constexpr char kReadOnly[] = "asked what it holds only";

// Notes what each device reported when its job asked for a MAC, and hands
// out none. Thread-safe: the engine's jobs take at once.
class ReadingSource : public MacSource {
public:
    MacTake Take(const MacRange& range, const DeviceIdentity& device) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reported[Key(device.address, device.port)] = device;
        MacTake take;
        take.status = TakeStatus::kUnavailable;
        take.error = kReadOnly;
        take.range = range;
        return take;
    }
    KeepResult Keep(const MacTake&, const KeepRequest&) override { return {}; }
    void GiveBack(const MacTake&, const std::string&) override {}

    std::optional<DeviceIdentity> Reported(uint32_t address, const std::string& port) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_reported.find(Key(address, port));
        if (it == m_reported.end()) return std::nullopt;
        return it->second;
    }

private:
    static std::string Key(uint32_t address, const std::string& port) { return std::to_string(address) + ":" + port; }
    mutable std::mutex m_mutex;
    std::map<std::string, DeviceIdentity> m_reported;
};

class Outcomes : public Listener {
public:
    void OnOutcome(const Outcome& outcome) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_outcomes.push_back(outcome);
        m_changed.notify_all();
    }
    Outcome Next() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_outcomes.empty(); });
        Outcome outcome = m_outcomes.front();
        m_outcomes.pop_front();
        return outcome;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Outcome> m_outcomes;
};

}  // namespace

std::vector<DeviceReading> ReadDevices(const std::vector<DeviceToRead>& devices, int atOnce) {
    std::vector<DeviceReading> readings(devices.size());
    ReadingSource source;
    Outcomes outcomes;
    provision::ProvisionEngine engine(source, outcomes);
    std::map<JobId, std::size_t> running;
    std::size_t next = 0;
    const std::size_t most = static_cast<std::size_t>(std::max(1, atOnce));
    for (;;) {
        while (running.size() < most && next < devices.size()) {
            const std::size_t index = next++;
            const DeviceToRead& device = devices[index];
            DeviceRequest request;
            request.type = device.type;
            request.address = device.address;
            request.port = device.port;
            request.user = device.user;
            request.password = device.password;
            request.setMac = true;
            request.waits = device.waits;
            // Any range that is not used up: the source hands out nothing from it.
            const JobId id = device.type ? engine.Start(MakeJob(request, MacRange{{}, MacFromNumber(1), ""})) : 0;
            if (id == 0) {
                readings[index].why = Words{"无法询问设备", "the device could not be asked"};
                continue;
            }
            running[id] = index;
        }
        if (running.empty()) break;
        const Outcome outcome = outcomes.Next();
        auto it = running.find(outcome.job);
        if (it == running.end()) continue;
        DeviceReading& reading = readings[it->second];
        const DeviceToRead& device = devices[it->second];
        running.erase(it);
        const bool asked = outcome.end == JobEnd::kMacUnavailable && outcome.error == kReadOnly;
        // The engine names the port as the job gave it: digits, the same in any encoding.
        const std::optional<DeviceIdentity> reported =
            asked ? source.Reported(device.address, device.port) : std::nullopt;
        if (!reported) {
            reading.why = DescribeEnd(outcome);
            if (reading.why.en.empty()) reading.why = Words{"设备未告知其 MAC", "the device did not tell its MAC"};
            continue;
        }
        reading.read = true;
        reading.mac = ParseMacText(reported->reportedMac);
        reading.model = reported->reportedModel;
        reading.name = reported->reportedName;
    }
    engine.Close();
    return readings;
}

}  // namespace korvo::station
