// Runs devices through a station, up to N at once: the rack's devices share
// nothing but the MAC range, which the station guards.
//
// A device that could not be reached or did not answer is tried again, up to
// `retries` more times, after a pause that doubles each time; a refusal is
// final. One device's failure never stops the others. The first Interrupt
// starts no more devices and lets those in flight finish; the second cancels
// them (a MAC write cut off stays in doubt in the ledger).
//
// Run blocks the calling thread until every device has ended or was left
// unstarted; the sink is called on that thread only.
#pragma once

#include <chrono>
#include <vector>

#include <korvo/station/Station.h>

#include "DeviceTask.h"
#include "RowOutcome.h"
#include "RunEvents.h"

namespace korvo::cli {

struct RunOptions {
    int jobs = 16;                                  // devices at once, at least 1
    int retries = 1;                                // more attempts for unreachable or timed out
    std::chrono::milliseconds retryPause{1000};     // before the first retry; doubles after
    std::chrono::milliseconds tick{200};            // how often the sink's OnTick is called at most
    MacRange range;                                 // Account.ini's range when the run starts
    station::DeviceWaits waits;                     // a device's waits
};

// One device that has ended (or was never started).
struct TaskEnd {
    std::size_t index = 0;  // into the tasks given to Run
    RowResult result;
    int attempts = 0;       // 0: never started
    double seconds = 0;     // from its first start to its end
};

struct RunCounts {
    int total = 0;
    int done = 0;      // ended, any outcome
    int failed = 0;    // ended and not done (see IsDone)
    int inFlight = 0;
    int waiting = 0;   // to be started, or waiting for a retry
    double elapsed = 0;  // seconds since the run started
};

class RunSink {
public:
    virtual ~RunSink() = default;
    virtual void OnTaskEnd(const TaskEnd& end, const RunCounts& counts) = 0;
    virtual void OnTick(const RunCounts& /*counts*/) {}
    // Ctrl+C has come `times` times (1: no device starts any more, 2: the
    // ones in flight are cancelled).
    virtual void OnInterrupt(int /*times*/, const RunCounts& /*counts*/) {}
};

class BatchRunner {
public:
    // `events` must be the station's listener. All must outlive Run.
    BatchRunner(station::Station& station, RunEvents& events, RunOptions options, RunSink& sink)
        : m_station(station), m_events(events), m_options(options), m_sink(sink) {}

    // Runs `tasks`; true unless interrupted.
    bool Run(const std::vector<DeviceTask>& tasks);

private:
    station::Station& m_station;
    RunEvents& m_events;
    RunOptions m_options;
    RunSink& m_sink;
};

}  // namespace korvo::cli
