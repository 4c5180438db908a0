// The provisioning engine: jobs in, outcomes out, without a window, many
// jobs at once.
//
// Each job runs on a thread of its own with its own login, cancel signal,
// HTTP client and outcome: the web path (status page, MAC command, port
// command, SN command) for an "NVR", the SDK path (login, records, MAC and
// SN writes, calibration start) for an "IPC" or "DVR". The rules of a press
// (the range check, the SN and rework questions, settling the MAC and the
// SN in the records) are the engine's, so every caller gets them. The owner
// learns of outcomes, steps, TQDevLink's events and a calibration's news
// through its EngineListener, on the engine's threads.
//
// Handles: the engine owns every login and preview it starts. A login stays
// open after a job when nothing was written (no box, or only the calibration
// box on a device that is not mechanical or not ready), until the next SDK
// job starts or Close. One calibration worker runs at a time; it owns the
// login it was started with and its preview, and ends both when it ends.
//
// The stores, the listener and every job's prompts must outlive Close.
// Every member function may be called from any thread, but Start,
// BeginClose and Close are meant for the owner's.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <korvo/core/MacSource.h>
#include <korvo/core/PressLog.h>
#include <korvo/core/Result.h>
#include <korvo/core/SnRegister.h>
#include <korvo/provision/DeviceHolding.h>
#include <korvo/provision/EngineListener.h>
#include <korvo/provision/Job.h>
#include <korvo/sdk/DeviceCalls.h>

namespace korvo::provision {

// Where a job's bookkeeping goes. Only `macs` is required; without an SN
// register no SN is checked against other devices, without a press log a
// press that failed before it took anything leaves no record.
struct EngineStores {
    MacSource& macs;
    SnRegister* sns = nullptr;
    PressLog* log = nullptr;
};

class ProvisionEngine {
public:
    ProvisionEngine(EngineStores stores, EngineListener& listener);
    ProvisionEngine(MacSource& macs, EngineListener& listener) : ProvisionEngine(EngineStores{macs}, listener) {}
    // Closes (see Close).
    ~ProvisionEngine();
    ProvisionEngine(const ProvisionEngine&) = delete;
    ProvisionEngine& operator=(const ProvisionEngine&) = delete;

    // Starts `job` on a thread of its own and returns its id at once; its
    // outcome comes through EngineListener::OnOutcome. 0, and nothing
    // started, once a close has begun or when no thread can be made.
    [[nodiscard]] JobId Start(Job job);
    // Whether any job runs (from Start until just before its OnOutcome).
    bool IsBusy() const;
    // How many jobs run.
    int RunningJobs() const;

    // Cancels one job: no further step starts, a web request in progress is
    // cut off, its login is ended (which cuts an SDK call short). Its outcome
    // still comes, as kCancelled unless it had already ended otherwise. A
    // MAC write cut off this way keeps its address in doubt. False when no
    // such job runs.
    bool Cancel(JobId job);

    // What the device of `job` holds now (MAC, SN, model, name), read over
    // its own path: an NVR's status page, an IPC's or DVR's SDK records over
    // a login of the read's own (the owner's login is left alone). Only the
    // device fields of `job` and its HTTP waits are used; nothing is written
    // and no MAC or SN is taken. Blocks the calling thread for the path's
    // waits; a close begun meanwhile cuts it off (kCancelled), and it counts
    // as a running job until it returns. Fails with the cause, as a job
    // would: kConnectionRefused, kNoAnswer, kLoginRefused, kWrongDeviceType,
    // kReadBackFailed, kCancelled, ... Must not be called after Close.
    [[nodiscard]] korvo::Result<DeviceHolding> ReadDevice(const Job& job);

    // The start of a close, which returns at once: no job starts from now
    // on and every running job is cancelled (see Cancel).
    void BeginClose();
    // The whole close: BeginClose; waits for every job's thread. Then asks a
    // calibration worker to stop and waits at most 2000 ms for it, then gives
    // it up (it touches nothing of the engine's any more, and its handles are
    // ended here); ends every preview and login still open. After it returns
    // the listener is not called again. Idempotent.
    void Close();
    // Whether Close had to give a worker up (ending its handles then cuts its
    // device call short, so afterwards it soon finishes all the same).
    bool WorkerGivenUp() const { return m_workerGivenUp; }

    // The login the owner would see as its own (0 = none): the pending or
    // open login of the SDK job started last, also while a worker runs on
    // it, or the one left open after it. Whether it is active (from its
    // start until it is logged out). The preview (0 = none). Any thread.
    sdk::Handle LoginHandle() const;
    bool LoginActive() const;
    sdk::Handle PreviewHandle() const;
    bool IsCalibrationRunning() const;

    // Hands the engine an event as TQDevLink does for its logins: what
    // belongs to no login of the engine (an earlier one, another program's)
    // changes nothing. The engine's own logins report through this too.
    void TakeSdkEvent(uint32_t handle, uint32_t event);

    struct Shared;  // what the jobs, the worker and TQDevLink's threads share

private:
    // Joins the threads of jobs that have ended.
    void ReapFinishedJobs();

    EngineStores m_stores;
    std::shared_ptr<Shared> m_shared;
    std::mutex m_threadsMutex;                 // guards m_jobThreads
    std::map<JobId, std::thread> m_jobThreads;
    bool m_closed = false;
    bool m_workerGivenUp = false;
};

}  // namespace korvo::provision
