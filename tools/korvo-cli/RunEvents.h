// What reaches a running batch from other threads: the engine's outcomes and
// calibration news (as the station's listener) and the operator's Ctrl+C.
// The batch's own thread waits on it; the others only hand over and return.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include <korvo/station/Vocabulary.h>

namespace korvo::cli {

class RunEvents : public station::Listener {
public:
    void OnOutcome(const station::Outcome& outcome) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_outcomes.push_back(outcome);
        m_changed.notify_all();
    }
    void OnCalibration(station::CalibrationNews news) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calibrationEnded = news == station::CalibrationNews::kCompleted ||
                             news == station::CalibrationNews::kCheckFailed ||
                             news == station::CalibrationNews::kNotReady;
        m_changed.notify_all();
    }
    // Ctrl+C: any thread, not a signal handler.
    void Interrupt() {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_interrupts;
        m_changed.notify_all();
    }

    struct Batch {
        std::vector<station::Outcome> outcomes;
        int interrupts = 0;  // so far, in all
    };
    // Waits until an outcome or an interrupt is there, or `deadline`; takes
    // the outcomes.
    Batch WaitUntil(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_until(lock, deadline, [&] { return !m_outcomes.empty() || m_interrupts != m_interruptsTold; });
        Batch batch;
        batch.outcomes.assign(m_outcomes.begin(), m_outcomes.end());
        m_outcomes.clear();
        batch.interrupts = m_interruptsTold = m_interrupts;
        return batch;
    }
    // Waits until a calibration started by a job has ended, or an interrupt.
    bool WaitCalibrationEnd(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(m_mutex);
        const int before = m_interrupts;
        m_changed.wait_until(lock, deadline, [&] { return m_calibrationEnded || m_interrupts != before; });
        return std::exchange(m_calibrationEnded, false);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<station::Outcome> m_outcomes;
    int m_interrupts = 0;
    int m_interruptsTold = 0;
    bool m_calibrationEnded = false;
};

}  // namespace korvo::cli
