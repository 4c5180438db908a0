// The provisioning engine: one job in, one outcome out, without a window.
//
// A job runs on a thread of the engine: the web path (status page, MAC
// command, port command, SN command) for an "NVR", the SDK path (login,
// records, MAC and SN writes, calibration start) for an "IPC" or "DVR". The
// owner learns of the outcome, of TQDevLink's events and of a calibration's
// news through its EngineListener, on the engine's threads.
//
// Handles: the engine owns every login and preview it starts. A login stays
// open after a job when nothing was written (no box, or only the calibration
// box on a device that is not mechanical or not ready), until the next job or
// Close. A calibration worker owns the login it was started with and its
// preview, and ends both when it ends; the job thread and the worker share
// the handles under one lock, and make every device call outside it with a
// copied handle, so that a slow device never holds the other side up.
//
// The MAC source and the listener must outlive Close. Every member function
// may be called from any thread, but Start, BeginClose and Close are meant
// for the owner's.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include <korvo/core/MacSource.h>
#include <korvo/provision/EngineListener.h>
#include <korvo/provision/Job.h>
#include <korvo/sdk/DeviceCalls.h>

namespace korvo::provision {

class ProvisionEngine {
public:
    ProvisionEngine(MacSource& macs, EngineListener& listener);
    // Closes (see Close).
    ~ProvisionEngine();
    ProvisionEngine(const ProvisionEngine&) = delete;
    ProvisionEngine& operator=(const ProvisionEngine&) = delete;

    // Starts `job` and returns at once; its outcome comes through
    // EngineListener::OnOutcome. False, and nothing started, while another
    // job runs or once a close has begun.
    bool Start(Job job);
    // Whether a job runs (from Start until just before its OnOutcome).
    bool IsBusy() const;

    // The start of a close, which returns at once: no job starts from now
    // on, a running job starts no further step (no provisioning after a
    // login that succeeds later), and a web request in progress is cut off.
    void BeginClose();
    // The whole close: BeginClose; ends the job's login, which cuts an SDK
    // call in progress short, and waits for the job's thread (a web request
    // is cut off within milliseconds too; a MAC write cut off this way counts
    // its address as used, since the device may hold it). Then asks a
    // calibration worker to stop and waits at most 2000 ms for it, then gives
    // it up (it touches nothing of the engine's any more, and its handles are
    // ended here); ends every preview and login still open. After it returns
    // the listener is not called again. Idempotent.
    void Close();
    // Whether Close had to give a worker up (ending its handles then cuts its
    // device call short, so afterwards it soon finishes all the same).
    bool WorkerGivenUp() const { return m_workerGivenUp; }

    // The login the owner would see as its own (0 = none): a pending or open
    // login, also while a worker runs on it. Whether it is active (from its
    // start until it is logged out). The preview (0 = none). Any thread.
    sdk::Handle LoginHandle() const;
    bool LoginActive() const;
    sdk::Handle PreviewHandle() const;
    bool IsCalibrationRunning() const;

    // Hands the engine an event as TQDevLink does for its logins: what
    // belongs to no login of the engine (an earlier one, another program's)
    // changes nothing. The engine's own logins report through this too.
    void TakeSdkEvent(uint32_t handle, uint32_t event);

    struct Shared;  // what the job thread, the worker and TQDevLink's threads share

private:
    void RunJob(Job job);

    MacSource& m_macs;
    std::shared_ptr<Shared> m_shared;
    std::thread m_jobThread;
    std::thread m_workerThread;
    bool m_closed = false;
    bool m_workerGivenUp = false;
};

}  // namespace korvo::provision
