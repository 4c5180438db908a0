// What the engine's jobs, its calibration worker and TQDevLink's threads
// share, and the rules for the login and preview handles. Private to the
// engine.
//
// Locks: `mutex` guards the jobs, the handles and the login events;
// `listenerMutex` guards the listener; `workerMutex` guards the worker's
// thread object. No device call is made under `mutex` except AttachPreview
// (whose draw calls take only `listenerMutex`), so that a slow device never
// holds another job up. `listenerMutex` is never taken while `mutex` is held.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <korvo/provision/EngineListener.h>
#include <korvo/provision/ProvisionEngine.h>
#include <korvo/sdk/DeviceCalls.h>
#include <korvo/sdk/WorkerSignal.h>
#include <korvo/web/CancelSignal.h>

namespace korvo::provision {

using sdk::Handle;

// One running job's own state.
struct JobRun {
    explicit JobRun(JobId jobId) : id(jobId) {}
    const JobId id;
    web::CancelSignal cancel;  // fired by Cancel and by the close
    Handle login = 0;          // guarded by Shared::mutex; 0 once ended
};

// How a login came out, as TQDevLink told it.
struct LoginEvent {
    uint32_t event = 0;   // sdk::kEventLoginOk or sdk::kEventLoginFailed; 0 = none yet
    uint32_t reason = 0;  // with a failure: TQDevLink's reason code
};

struct ProvisionEngine::Shared : sdk::LoginEventSink, sdk::FrameSink, std::enable_shared_from_this<ProvisionEngine::Shared> {
    explicit Shared(EngineListener& owner) : listener(&owner) {}

    std::mutex mutex;
    std::condition_variable changed;
    bool closing = false;  // from BeginClose on: no job starts, every job is cancelled
    bool gone = false;     // Close has ended the handles: a worker leaves them alone
    JobId lastId = 0;
    std::map<JobId, std::shared_ptr<JobRun>> jobs;  // running
    std::set<JobId> finished;                       // ended, their threads not yet joined
    Handle login = 0;      // the owner's login: the last SDK job's, or the one left open
    bool loginActive = false;
    Handle lingering = 0;  // left open by a job that wrote nothing; ended by the next SDK job
    Handle preview = 0;
    Handle workerLogin = 0;                     // the login a running worker owns; 0 = none
    std::shared_ptr<sdk::WorkerSignal> worker;  // of the last worker started
    std::map<Handle, LoginEvent> loginEvents;   // first event of each login, until its job takes it

    std::mutex workerMutex;
    std::thread workerThread;  // guarded by workerMutex

    std::mutex listenerMutex;
    EngineListener* listener;  // null once closed

    sdk::PreviewTarget previewTarget{this};

    template <class Call>
    void Notify(Call call) {
        std::lock_guard<std::mutex> lock(listenerMutex);
        if (listener != nullptr) call(*listener);
    }

    void OnLoginEvent(Handle handle, uint32_t event, void* data) override;
    void OnFrame(const sdk::PreviewFrame& frame) override {
        Notify([&](EngineListener& l) { l.OnPreviewFrame(frame); });
    }

    // --- The login rules, one home for each ---

    // Before a job's login: false when the job is cancelled or the engine is
    // closing (nothing is started). Else ends the login an earlier job left
    // open (unless a worker runs on it) and makes this job's login the
    // owner's, pending.
    bool BeginJobLogin(JobRun& run);
    // The job's login has started (0: TQDevLink started none). False when
    // the job was cancelled meanwhile: the login has been ended here.
    bool SetJobLogin(JobRun& run, Handle login);
    // Waits for the first event of the job's login; a cancel ends the wait
    // with event 0.
    LoginEvent WaitLoginEvent(JobRun& run, Handle login);
    // Ends the job's login unless a worker runs on it (which ends it itself).
    void EndJobLogin(JobRun& run);
    // The job wrote nothing: its login stays open until the next SDK job.
    void LeaveJobLoginOpen(JobRun& run);
    // The job's login now belongs to a calibration worker, which ends it.
    void HandJobLoginToWorker(JobRun& run) {
        std::lock_guard<std::mutex> lock(mutex);
        run.login = 0;
    }
    // Ends `login` (outside the lock) unless it is a worker's; clears it
    // wherever it is the owner's.
    void EndLoginUnlessWorkers(Handle login);
};

}  // namespace korvo::provision
