// A listener for programs that run jobs without a window (tests, benchmarks,
// tools): it keeps each job's outcome for the starting thread to wait on and
// lets SDK events, calibration news and pictures pass.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include <korvo/provision/EngineListener.h>

namespace korvo::provision {

class OutcomeWaiter : public EngineListener {
public:
    void OnOutcome(const Outcome& outcome) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_outcome = outcome;
        m_changed.notify_all();
    }

    // The outcome of the job started last, once it has come; none when it
    // did not come within `timeout`. Taking it clears it for the next job.
    std::optional<Outcome> Next(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, timeout, [&] { return m_outcome.has_value(); });
        return std::exchange(m_outcome, std::nullopt);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<Outcome> m_outcome;
};

}  // namespace korvo::provision
