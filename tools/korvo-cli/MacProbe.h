// Asks devices which MAC they hold, through the engine's own paths (the
// status page of an "NVR", the network record of an "IPC" or "DVR"), and
// writes nothing: the engine reads the device before it takes a MAC, and
// this source notes what the device reported and hands out none, so the job
// ends there (JobEnd::kMacUnavailable) with nothing sent.
//
// Thread-safe: jobs of one engine may ask at once.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <korvo/core/MacSource.h>

namespace korvo::cli {

// The reason a probe's take gives, for the engine's outcome.
inline constexpr char kProbeOnly[] = "asked for its MAC only";

class MacProbe : public MacSource {
public:
    MacTake Take(const MacRange& range, const DeviceIdentity& device) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reported[Key(device.address, device.port)] = device.reportedMac;
        MacTake take;
        take.status = TakeStatus::kUnavailable;
        take.error = kProbeOnly;
        take.range = range;
        return take;
    }
    KeepResult Keep(const MacTake&, const KeepRequest&) override { return {}; }
    void GiveBack(const MacTake&, const std::string&) override {}

    // What the device at `address`:`port` reported, if it was reached and
    // reported a MAC.
    std::optional<MacAddress> Reported(uint32_t address, const std::string& port) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_reported.find(Key(address, port));
        if (it == m_reported.end()) return std::nullopt;
        return ParseMacText(it->second);
    }

private:
    static std::string Key(uint32_t address, const std::string& port) {
        return std::to_string(address) + ":" + port;
    }
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_reported;
};

}  // namespace korvo::cli
