/*
 * Runs a list of device tasks through a station with a bounded number in flight. RequestOf turns a
 * task into a station request; CheckTasks uses it with no range or waits to find input faults
 * before any run. Run fills free slots from a Schedule (a due retry first, else the next row in
 * file order) and waits on RunEvents for outcomes and Ctrl+C. It hands each outcome back to the
 * Schedule, which either queues a retry after a doubling pause or ends the device and tells the
 * sink. When the loop stops, devices still waiting are ended, and Run waits out a running lens
 * calibration.
 */
#include "BatchRunner.h"

#include <algorithm>
#include <deque>
#include <map>


namespace korvo::cli {

using Clock = std::chrono::steady_clock;

// Callers checking input alone pass an empty range and waits; only Run passes the real ones.
// setMac comes from the row, while setSn is derived from the SN text below.
station::DeviceRequest RequestOf(const DeviceTask& task, const MacRange& range, const station::DeviceWaits& waits) {
    station::DeviceRequest request;
    request.type = task.row.type;
    request.address = task.row.address;
    request.port = std::to_string(task.row.port);
    request.user = task.row.user;
    request.password = task.password;
    request.sn = task.row.sn;
    request.setMac = task.row.setMac;
    // An empty cell (or no --sn) asks for no SN.
    request.setSn = !task.row.sn.empty();
    request.lens = task.row.lens;
    request.range = range;
    request.waits = waits;
    return request;
}

// Every task is checked, so all faults are returned at once rather than the first only. Address
// and port faults name their own column; any other rule is reported under "sn". An empty task list
// gives no errors.
std::vector<BatchError> CheckTasks(const std::vector<DeviceTask>& tasks) {
    std::vector<BatchError> errors;
    for (const DeviceTask& task : tasks) {
        const std::optional<station::InputFault> fault = station::CheckInput(RequestOf(task, {}, {}));
        if (!fault) continue;
        const char* column = fault->rule == station::InputRule::kAddress ? "address"
                             : fault->rule == station::InputRule::kPort  ? "port"
                                                                         : "sn";
        errors.push_back({task.row.row, column, fault->words.en});
    }
    return errors;
}

namespace {

// Converts a steady-clock span to fractional seconds, e.g. 1500 ms gives 1.5.
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The state of one run: which device waits, runs or has ended.
class Schedule {
public:
    // Holds references to the tasks, options and sink, so all three must outlive it. The vectors
    // are indexed by task index, and every task starts in m_waiting in file order.
    Schedule(const std::vector<DeviceTask>& tasks, const RunOptions& options, RunSink& sink)
        : m_tasks(tasks), m_options(options), m_sink(sink), m_start(Clock::now()),
          m_attempts(tasks.size(), 0), m_firstStart(tasks.size()), m_last(tasks.size()) {
        for (std::size_t i = 0; i < tasks.size(); ++i) m_waiting.push_back(i);
    }

    // The next device to start now, if any: a retry that is due, else the
    // next of the file.
    std::optional<std::size_t> Next(Clock::time_point now) {
        // A linear scan for the earliest due time, since m_retries is kept unordered. A due retry
        // goes ahead of any row not yet started; one not yet due leaves the slot to the next row.
        auto due = std::min_element(m_retries.begin(), m_retries.end(),
                                    [](const auto& a, const auto& b) { return a.second < b.second; });
        if (due != m_retries.end() && due->second <= now) {
            const std::size_t index = due->first;
            m_retries.erase(due);
            return index;
        }
        if (m_waiting.empty()) return std::nullopt;
        const std::size_t index = m_waiting.front();
        m_waiting.pop_front();
        return index;
    }
    void Started(station::JobId id, std::size_t index) {
        // The first start is stamped only on attempt one, so a device's seconds cover all its
        // retries and pauses.
        if (m_attempts[index]++ == 0) m_firstStart[index] = Clock::now();
        m_inFlight[id] = index;
    }
    // An outcome came: the device ends, or waits for its retry.
    void Ended(const station::Outcome& outcome, bool startingStopped) {
        // An outcome for a job this run did not start, or one already ended, is ignored.
        auto it = m_inFlight.find(outcome.job);
        if (it == m_inFlight.end()) return;
        const std::size_t index = it->second;
        m_inFlight.erase(it);
        m_last[index] = ClassifyOutcome(outcome);
        const int attempts = m_attempts[index];
        // attempts counts the first try too: with retries 1, a device that failed on attempt 1 is
        // retried (1 <= 1), but after attempt 2 it ends (2 > 1). Once starting has stopped,
        // nothing is queued for retry and the device ends with this result.
        if (IsRetryable(m_last[index].end) && attempts <= m_options.retries && !startingStopped) {
            // The pause is retryPause times 2^(attempts-1), with the shift capped at 16: at 1000
            // ms, 1 s before attempt 2, 2 s before attempt 3, 4 s before attempt 4.
            m_retries.emplace_back(index, Clock::now() + m_options.retryPause * (1 << std::min(attempts - 1, 16)));
            return;
        }
        Finish(index);
    }
    // Refused by the station's input rules before anything was sent.
    void Refused(std::size_t index, const station::InputFault& fault) {
        // Counted as one attempt so Finish reports the refusal with its seconds rather than as a
        // device never started.
        m_attempts[index] = 1;
        m_firstStart[index] = Clock::now();
        // Address and port faults read as unreachable; any other rule is an SN refusal.
        const bool sn = fault.rule != station::InputRule::kAddress && fault.rule != station::InputRule::kPort;
        m_last[index] = RowResult{sn ? RowEnd::kSnRefused : RowEnd::kUnreachable, fault.words.en, "", false};
        Finish(index);
    }
    // Never started: a device not started before the run was stopped.
    void Finish(std::size_t index) {
        // Used for every end, not only unstarted devices: attempts 0 means it never ran and is
        // recorded as cancelled. Any end that IsDone rejects counts as failed, and the sink sees
        // the counts after this device.
        TaskEnd end;
        end.index = index;
        end.attempts = m_attempts[index];
        if (end.attempts == 0) {
            m_last[index] = RowResult{RowEnd::kCancelled, "not started: the run was interrupted", "", false};
        } else {
            end.seconds = Seconds(Clock::now() - m_firstStart[index]);
        }
        end.result = m_last[index];
        ++m_done;
        if (!IsDone(end.result.end)) ++m_failed;
        m_sink.OnTaskEnd(end, Counts());
    }
    // Ends every device still waiting (the run was stopped).
    void FinishWaiting() {
        // Devices waiting for a retry keep their last result, since they ran at least once; rows
        // never started end as cancelled, in file order.
        for (const auto& retry : m_retries) Finish(retry.first);
        m_retries.clear();
        while (!m_waiting.empty()) {
            Finish(m_waiting.front());
            m_waiting.pop_front();
        }
    }

    bool AnyWaiting() const { return !m_waiting.empty() || !m_retries.empty(); }
    std::size_t InFlight() const { return m_inFlight.size(); }
    std::vector<station::JobId> InFlightJobs() const {
        std::vector<station::JobId> ids;
        for (const auto& [id, index] : m_inFlight) ids.push_back(id);
        return ids;
    }
    // When to look again at the latest: the next retry's time, or a tick.
    Clock::time_point WakeAt(Clock::time_point now) const {
        // A retry already overdue gives a time in the past, so the wait returns at once.
        Clock::time_point wake = now + m_options.tick;
        for (const auto& retry : m_retries) wake = std::min(wake, retry.second);
        return wake;
    }
    RunCounts Counts() const {
        RunCounts counts;
        counts.total = static_cast<int>(m_tasks.size());
        counts.done = m_done;
        counts.failed = m_failed;
        counts.inFlight = static_cast<int>(m_inFlight.size());
        // Devices waiting for a retry count as waiting, not as in flight.
        counts.waiting = static_cast<int>(m_waiting.size() + m_retries.size());
        counts.elapsed = Seconds(Clock::now() - m_start);
        return counts;
    }

private:
    const std::vector<DeviceTask>& m_tasks;
    const RunOptions& m_options;
    RunSink& m_sink;
    const Clock::time_point m_start;
    std::vector<int> m_attempts;
    std::vector<Clock::time_point> m_firstStart;
    std::vector<RowResult> m_last;
    std::deque<std::size_t> m_waiting;
    // Pairs of task index and due time, in no order.
    std::vector<std::pair<std::size_t, Clock::time_point>> m_retries;
    // Maps the station's job id to the task index, for matching outcomes and cancelling.
    std::map<station::JobId, std::size_t> m_inFlight;
    int m_done = 0;
    int m_failed = 0;
};

}  // namespace

bool BatchRunner::Run(const std::vector<DeviceTask>& tasks) {
    Schedule schedule(tasks, m_options, m_sink);
    bool stopStarting = false;
    bool interrupted = false;
    bool cancelled = false;
    // A jobs value below 1 still runs one device at a time.
    const int jobs = std::max(1, m_options.jobs);
    for (;;) {
        // Fills every free slot before waiting, so up to `jobs` devices start in one pass.
        while (!stopStarting && static_cast<int>(schedule.InFlight()) < jobs) {
            const auto index = schedule.Next(Clock::now());
            if (!index) break;
            const station::ProvisionStart start =
                m_station.Provision(RequestOf(tasks[*index], m_options.range, m_options.waits));
            if (start.refused) {  // the input was checked before the run: only a file changed meanwhile
                schedule.Refused(*index, *start.refused);
                continue;
            }
            const station::JobId id = start.job;
            if (id == 0) {  // the station is closing: nothing more starts
                stopStarting = true;
                // The device whose start found the station closing is ended at once: as cancelled
                // if it never ran, or with its last result if this was a retry.
                schedule.Finish(*index);
                break;
            }
            schedule.Started(id, *index);
        }
        // The loop goes on while retries are pending even with nothing in flight; it waits until
        // they are due. Once starting has stopped, it ends when the last job in flight reports.
        if (schedule.InFlight() == 0 && (stopStarting || !schedule.AnyWaiting())) break;
        // Returns early when outcomes or interrupts arrive, else at the next retry or tick.
        const RunEvents::Batch batch = m_events.WaitUntil(schedule.WakeAt(Clock::now()));
        // Each step fires once; a double Ctrl+C seen in one wait triggers both in the same pass.
        if (batch.interrupts >= 1 && !interrupted) {
            stopStarting = interrupted = true;
            m_sink.OnInterrupt(1, schedule.Counts());
        }
        if (batch.interrupts >= 2 && !cancelled) {
            cancelled = true;
            m_sink.OnInterrupt(2, schedule.Counts());
            for (station::JobId id : schedule.InFlightJobs()) m_station.Cancel(id);
        }
        // stopStarting keeps retries from being queued after a Ctrl+C or once the station is
        // closing.
        for (const station::Outcome& outcome : batch.outcomes) schedule.Ended(outcome, stopStarting);
        m_sink.OnTick(schedule.Counts());
    }
    schedule.FinishWaiting();
    // A lens calibration started by the last devices runs on; the station's
    // close would give it only two seconds.
    while (!interrupted && m_station.IsCalibrationRunning()) {
        m_events.WaitCalibrationEnd(Clock::now() + std::chrono::seconds(1));
        if (m_events.WaitUntil(Clock::now()).interrupts > 0) interrupted = true;
    }
    return !interrupted;
}

}  // namespace korvo::cli
