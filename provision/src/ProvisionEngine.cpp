/*
 * Runs each provisioning job on its own thread and tracks it in Shared's jobs map under
 * Shared::mutex. Start registers a JobRun and spawns RunJobThread; the thread removes itself from
 * jobs, adds its id to finished, and the next Start joins it. Cancel fires a run's cancel and ends
 * its login. Close refuses new work, drops the listener, cancels and joins every job, stops the
 * calibration worker with a bounded wait and ends any SDK handles left over. ReadDevice runs on
 * the caller's thread with a temporary JobRun, so Cancel and Close can reach it as well.
 */
#include <korvo/provision/ProvisionEngine.h>

#include <chrono>
#include <future>
#include <system_error>
#include <utility>
#include <vector>

#include "EngineShared.h"
#include "JobRules.h"
#include "SdkJob.h"
#include "WebJob.h"

namespace korvo::provision {

namespace {

using Shared = ProvisionEngine::Shared;

// A job's whole life on its own thread: its path, its record when it failed
// early, its outcome, and its place in the running jobs.
void RunJobThread(std::shared_ptr<Shared> shared, EngineStores stores, std::shared_ptr<JobRun> run, Job job) {
    Outcome outcome;
    outcome.job = run->id;
    // Set only after the outcome has been notified (or skipped), so whoever holds the future given
    // to RunSdkJob can wait for that point.
    std::promise<void> outcomeTold;
    const JobContext context{*shared, stores, *run, job, outcome};
    // A refusal returns false only with a non-null deviceType, which makes the dereference in the
    // path choice below sound.
    if (RefusedBeforeSending(job, outcome)) {
        // outcome.end says why
    } else if (run->cancel.Fired()) {
        outcome.end = JobEnd::kCancelled;
    } else if (UsesWebPath(*job.deviceType)) {
        RunWebJob(context);
    } else {
        RunSdkJob(context, outcomeTold.get_future().share());
    }
    // Runs for every job; outcome.end decides whether anything is logged.
    RecordFailedPress(context);
    {
        // The job leaves jobs before its outcome is told, so RunningJobs and IsBusy called from
        // OnOutcome no longer count it.
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->jobs.erase(run->id);
        shared->finished.insert(run->id);
    }
    bool closing = false;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        closing = shared->closing;
    }
    // A job cancelled on its own tells its outcome; the jobs a close cancels
    // tell nothing, as the owner is going away.
    if (outcome.end != JobEnd::kCancelled || !closing) {
        shared->Notify([&](EngineListener& l) { l.OnOutcome(outcome); });
    }
    outcomeTold.set_value();
}

// Fires a job's cancel and ends its login, which cuts an SDK call short (a
// worker's login is the worker's, stopped by the close).
void CancelRun(Shared& shared, JobRun& run) {
    // The cancel fires before the login ends, so an SDK call failing because of it is read as
    // kCancelled, not as a device fault.
    run.cancel.Fire();
    shared.EndJobLogin(run);
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.changed.notify_all();  // a login wait ends
}

}  // namespace

ProvisionEngine::ProvisionEngine(EngineStores stores, EngineListener& listener)
    : m_stores(stores), m_shared(std::make_shared<Shared>(listener)) {}

// Close guards itself with m_closed, so an explicit Close followed by destruction closes once.
ProvisionEngine::~ProvisionEngine() { Close(); }

// Returns 0 when the engine is closing or no thread could be started.
JobId ProvisionEngine::Start(Job job) {
    // Joins threads that already finished, so m_jobThreads does not grow with every press.
    ReapFinishedJobs();
    std::shared_ptr<JobRun> run;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        if (m_shared->closing) return 0;
        run = std::make_shared<JobRun>(++m_shared->lastId);
        m_shared->jobs.emplace(run->id, run);
    }
    std::lock_guard<std::mutex> threads(m_threadsMutex);
    try {
        m_jobThreads.emplace(run->id, std::thread(RunJobThread, m_shared, m_stores, run, std::move(job)));
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->jobs.erase(run->id);
        return 0;
    }
    return run->id;
}

korvo::Result<DeviceHolding> ProvisionEngine::ReadDevice(const Job& job) {
    std::shared_ptr<JobRun> run;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        if (m_shared->closing) return korvo::Fault{Cause::kCancelled, WhereOf(job)};
        run = std::make_shared<JobRun>(++m_shared->lastId);
        m_shared->jobs.emplace(run->id, run);
    }
    // Stays the result when the job has no device type.
    korvo::Result<DeviceHolding> holding = korvo::Fault{Cause::kOther, WhereOf(job), 0, "no device type"};
    if (job.deviceType) {
        holding = UsesWebPath(*job.deviceType) ? ReadWebDevice(job, &run->cancel) : ReadSdkDevice(*m_shared, *run, job);
    }
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->jobs.erase(run->id);
    return holding;
}

void ProvisionEngine::ReapFinishedJobs() {
    std::set<JobId> finished;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        // Swapping under the lock takes every finished id at once; the joins then run without
        // Shared::mutex held.
        finished.swap(m_shared->finished);
    }
    std::lock_guard<std::mutex> threads(m_threadsMutex);
    for (const JobId id : finished) {
        const auto it = m_jobThreads.find(id);
        // An id with no thread entry is skipped.
        if (it == m_jobThreads.end()) continue;
        it->second.join();  // it has passed its outcome on: returns at once
        m_jobThreads.erase(it);
    }
}

bool ProvisionEngine::IsBusy() const { return RunningJobs() > 0; }

int ProvisionEngine::RunningJobs() const {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return static_cast<int>(m_shared->jobs.size());
}

bool ProvisionEngine::Cancel(JobId job) {
    std::shared_ptr<JobRun> run;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        const auto it = m_shared->jobs.find(job);
        // False for an unknown id or a job that already left jobs; the shared_ptr keeps the run
        // alive after the lock is released.
        if (it == m_shared->jobs.end()) return false;
        run = it->second;
    }
    CancelRun(*m_shared, *run);
    return true;
}

void ProvisionEngine::BeginClose() {
    std::vector<std::shared_ptr<JobRun>> runs;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        // From here Start and ReadDevice refuse; waiters on changed wake, and the cancels fire
        // without ending logins, which Close does next.
        m_shared->closing = true;
        for (const auto& [id, run] : m_shared->jobs) runs.push_back(run);
        m_shared->changed.notify_all();
    }
    for (const auto& run : runs) run->cancel.Fire();
}

void ProvisionEngine::Close() {
    if (m_closed) return;
    m_closed = true;
    BeginClose();
    {
        // The listener is cleared before jobs are joined, so jobs finishing during the close call
        // no listener.
        std::lock_guard<std::mutex> lock(m_shared->listenerMutex);
        m_shared->listener = nullptr;
    }
    std::vector<std::shared_ptr<JobRun>> runs;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        for (const auto& [id, run] : m_shared->jobs) runs.push_back(run);
    }
    // Ends the logins of jobs still registered, cutting their SDK calls short before the joins.
    for (const auto& run : runs) CancelRun(*m_shared, *run);
    {
        std::lock_guard<std::mutex> threads(m_threadsMutex);
        // Joins every job thread, including finished ones not yet reaped.
        for (auto& [id, thread] : m_jobThreads) thread.join();
        m_jobThreads.clear();
    }

    std::shared_ptr<sdk::WorkerSignal> worker;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        worker = m_shared->worker;
    }
    {
        std::lock_guard<std::mutex> threadLock(m_shared->workerMutex);
        if (worker) {
            worker->RequestStop();
            // The worker obeys within its waits; a device call it is blocked
            // in may take longer, and the close does not wait for that.
            const bool finished = worker->WaitFinished(std::chrono::milliseconds(2000));
            if (m_shared->workerThread.joinable()) {
                if (finished) {
                    m_shared->workerThread.join();
                } else {
                    m_shared->workerThread.detach();
                    m_workerGivenUp = true;
                }
            }
        }
    }
    Handle preview = 0, login = 0, lingering = 0, workerLogin = 0;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        // The handles are zeroed under the lock and ended outside it, so each is taken exactly
        // once here.
        m_shared->gone = true;
        preview = std::exchange(m_shared->preview, 0);
        login = std::exchange(m_shared->login, 0);
        lingering = std::exchange(m_shared->lingering, 0);
        workerLogin = std::exchange(m_shared->workerLogin, 0);  // non-zero only when a worker was given up
        m_shared->loginActive = false;
    }
    if (preview != 0) sdk::StopPreview(preview);
    for (const Handle h : {login, lingering, workerLogin}) {
        if (h != 0) sdk::EndLogin(h);  // an unknown handle (ended twice) is refused harmlessly
    }
}

sdk::Handle ProvisionEngine::LoginHandle() const {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->login;
}

bool ProvisionEngine::LoginActive() const {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->loginActive;
}

sdk::Handle ProvisionEngine::PreviewHandle() const {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->preview;
}

bool ProvisionEngine::IsCalibrationRunning() const {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->worker && !m_shared->worker->Finished();
}

// Forwards an SDK login event to Shared with a null third argument.
void ProvisionEngine::TakeSdkEvent(uint32_t handle, uint32_t event) { m_shared->OnLoginEvent(handle, event, nullptr); }

}  // namespace korvo::provision
