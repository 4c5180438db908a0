#include <korvo/provision/ProvisionEngine.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <future>
#include <utility>
#include <vector>

#include <korvo/provision/WebPath.h>
#include <korvo/sdk/WorkerSignal.h>
#include <korvo/web/CancelSignal.h>
#include <korvo/web/Url.h>

namespace korvo::provision {

using sdk::Handle;

// What the job thread, a calibration worker, TQDevLink's threads and the
// owner share. A given-up worker keeps it alive after the engine is gone.
//
// Two locks, never held across a device call except AttachPreview (whose
// draw calls take only `listenerMutex`): `mutex` guards the handles and the
// job's wait for its login event; `listenerMutex` guards the listener, so
// that a picture or event never waits for a device call of the other side.
struct ProvisionEngine::Shared : sdk::LoginEventSink, sdk::FrameSink {
    explicit Shared(EngineListener& owner) : listener(&owner) {}

    std::mutex mutex;
    std::condition_variable changed;
    bool busy = false;
    bool closing = false;  // from BeginClose on: no further step
    bool gone = false;     // Close has ended the handles: a worker leaves them alone
    Handle login = 0;      // the job's login; may equal workerLogin while a worker runs on it
    bool loginActive = false;
    Handle preview = 0;
    Handle workerLogin = 0;                       // the login a running worker owns; 0 = none
    std::shared_ptr<sdk::WorkerSignal> worker;    // of the last worker started
    std::vector<std::pair<Handle, uint32_t>> loginEvents;  // since the current login started

    std::mutex listenerMutex;
    EngineListener* listener;  // null once closed

    web::CancelSignal cancel;
    sdk::PreviewTarget previewTarget{this};

    template <class Call>
    void Notify(Call call) {
        std::lock_guard<std::mutex> lock(listenerMutex);
        if (listener != nullptr) call(*listener);
    }

    void OnLoginEvent(Handle handle, uint32_t event, void* /*data*/) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (event == sdk::kEventLoginOk || event == sdk::kEventLoginFailed) {
                loginEvents.emplace_back(handle, event);
                changed.notify_all();
            }
        }
        Notify([&](EngineListener& l) { l.OnSdkEvent(handle, event); });
    }

    void OnFrame(const sdk::PreviewFrame& frame) override {
        Notify([&](EngineListener& l) { l.OnPreviewFrame(frame); });
    }

    // The first login event of `handle` since its login started; 0 while none.
    uint32_t LoginEventOf(Handle handle) const {
        for (const auto& [h, event] : loginEvents) {
            if (h == handle) return event;
        }
        return 0;
    }

    // Ends the job's login unless a worker runs on it, which ends it itself.
    void LogoutJobLogin() {
        Handle ended = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            loginActive = false;
            if (login != workerLogin) ended = login;
            login = 0;
        }
        if (ended != 0) sdk::EndLogin(ended);
    }

    bool Closing() {
        std::lock_guard<std::mutex> lock(mutex);
        return closing;
    }
};

namespace {

using Shared = ProvisionEngine::Shared;

sdk::LoginValues LoginValuesOf(const Job& job) {
    sdk::LoginValues values;
    values.deviceIp = job.deviceIp;
    values.port = RequestText(job.port);
    values.user = RequestText(job.user);
    values.password = RequestText(job.password);
    values.deviceType = job.deviceType;
    return values;
}

DeviceIdentity IdentityOf(const Job& job) {
    DeviceIdentity device;
    device.deviceType = job.deviceType;
    device.address = job.deviceIp;
    device.port = RequestText(job.port);
    return device;
}

// A take that hands nothing out ends the job before anything is sent.
bool EndsTheJob(const MacTake& take, Outcome& outcome) {
    if (take.status == TakeStatus::kTaken) return false;
    outcome.end = take.status == TakeStatus::kExhausted ? JobEnd::kRangeExhausted : JobEnd::kMacUnavailable;
    outcome.error = take.error;
    return true;
}

// The checks that refuse a job before anything is sent: nothing to do, an SN
// that does not fit its way. True when one did. (The SN check comes later,
// once the path knows the device as well as it will: see SnDeclined.)
bool RefusedBeforeSending(const Job& job, Outcome& outcome) {
    const bool web = job.deviceType == kDeviceNvr;
    if (job.deviceType != kDeviceIpc && job.deviceType != kDeviceDvr && !web) return true;  // kNothingToDo
    if (web && !job.setMac && !job.setSn) return true;
    if (!job.setSn) return false;
    const std::string sn = RequestText(job.sn);
    if (web) {
        // The value goes in percent-encoded: that is what must fit the URL.
        const std::string port = RequestText(job.port);
        if (!FitsRequest(SnCommandUrl(job.deviceIp, port, sn))) {
            const std::size_t used = web::ParseUrl(SnCommandUrl(job.deviceIp, port, "")).m_strPath.size();
            outcome.end = JobEnd::kSnTooLong;
            outcome.snLimit = web::kMaxUrlPathLength - std::min(web::kMaxUrlPathLength, used);
            outcome.snLength = PercentEncodeValue(sn).size();
            return true;
        }
    } else if (sn.size() > sdk::kMaxSerialBytes) {
        outcome.end = JobEnd::kSnTooLong;
        outcome.snLimit = sdk::kMaxSerialBytes;
        outcome.snLength = sn.size();
        return true;
    }
    return false;
}

// Settles a taken MAC once its write has come out: the device took it, or a
// close cut the write off (the device may have taken the address before its
// answer was cut: one address too many used is harmless, one address on two
// devices is not), and the address counts as used; else it goes back.
void SettleMac(MacSource& macs, const MacTake& take, bool written, bool cutOff, const KeepRequest& request,
               const char* failure, Outcome& outcome) {
    outcome.mac = written ? Step::kSucceeded : Step::kFailed;
    if (written || cutOff) {
        outcome.kept = macs.Keep(take, request);
    } else {
        macs.GiveBack(take, failure);
    }
}

// Asks the job's SN check, with the device as the path knows it before its
// first write: by the MAC it reported where the path read one (the status
// page when Set MAC is ticked, the network record over the SDK), else by its
// address and port. No request is made for it. True when the SN must not go,
// and then nothing at all is sent.
bool SnDeclined(const Job& job, const DeviceIdentity& device, Outcome& outcome) {
    if (!job.setSn || !job.snCheck || job.snCheck(RequestText(job.sn), device)) return false;
    outcome.end = JobEnd::kSnDeclined;
    return true;
}

Outcome RunWebJob(Shared& shared, MacSource& macs, const Job& job) {
    Outcome outcome;
    web::CHttpRequest request(job.httpTimeouts);
    request.SetCancelSignal(&shared.cancel);
    const std::string credentials = MakeCredentials(job.user, job.password);
    const std::string port = RequestText(job.port);
    const std::string user = RequestText(job.user);
    if (job.setMac) {
        DeviceStatus status;
        switch (ReadDeviceStatus(request, job.deviceIp, job.port, credentials, status)) {
        case StatusRead::kOk:
            break;
        case StatusRead::kUnauthorized:
            outcome.end = JobEnd::kStatusUnauthorized;
            return outcome;
        case StatusRead::kFailed:
            outcome.end = shared.cancel.Fired() ? JobEnd::kCancelled : JobEnd::kStatusUnread;
            return outcome;
        }
        DeviceIdentity device = IdentityOf(job);
        device.reportedMac = RequestText(status.m_strMac);
        device.reportedName = RequestText(status.m_strDevName);
        device.reportedModel = RequestText(status.m_strDeviceType);
        if (SnDeclined(job, device, outcome)) return outcome;
        const MacTake take = macs.Take(job.range, device);
        if (EndsTheJob(take, outcome)) return outcome;
        const CommandStatusValues values = CommandValuesOf(status);
        outcome.macSent = take.mac;
        const bool written =
            SendWebCommand(request, MacCommandUrl(job.deviceIp, port, user, values, take.mac), credentials);
        SettleMac(macs, take, written, !written && shared.cancel.Fired(), {false},
                  "the device did not take the MAC command", outcome);
        // Sent whatever the MAC command's outcome; its answer is not judged.
        outcome.port = SendWebCommand(request, PortCommandUrl(job.deviceIp, port, user, values), credentials)
                           ? Step::kSucceeded
                           : Step::kFailed;
    }
    if (!job.setMac && SnDeclined(job, IdentityOf(job), outcome)) return outcome;
    if (job.setSn && !shared.cancel.Fired()) {
        const std::string url = SnCommandUrl(job.deviceIp, port, RequestText(job.sn));
        outcome.sn = SendWebCommand(request, url, credentials) ? Step::kSucceeded : Step::kFailed;
    }
    outcome.end = shared.cancel.Fired() ? JobEnd::kCancelled : JobEnd::kRan;
    return outcome;
}

}  // namespace

ProvisionEngine::ProvisionEngine(MacSource& macs, EngineListener& listener)
    : m_macs(macs), m_shared(std::make_shared<Shared>(listener)) {}

ProvisionEngine::~ProvisionEngine() { Close(); }

bool ProvisionEngine::Start(Job job) {
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        if (m_shared->busy || m_shared->closing) return false;
        m_shared->busy = true;
    }
    // The last job has passed its outcome on: this returns at once.
    if (m_jobThread.joinable()) m_jobThread.join();
    try {
        m_jobThread = std::thread(&ProvisionEngine::RunJob, this, std::move(job));
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->busy = false;
        return false;
    }
    return true;
}

bool ProvisionEngine::IsBusy() const {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->busy;
}

void ProvisionEngine::BeginClose() {
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->closing = true;
        m_shared->changed.notify_all();
    }
    m_shared->cancel.Fire();
}

void ProvisionEngine::Close() {
    if (m_closed) return;
    m_closed = true;
    BeginClose();
    {
        std::lock_guard<std::mutex> lock(m_shared->listenerMutex);
        m_shared->listener = nullptr;
    }
    // Ending the job's login cuts a device call of the job short (a worker's
    // login is the worker's, stopped below).
    Handle cut = 0;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        if (m_shared->login != m_shared->workerLogin) {
            cut = std::exchange(m_shared->login, 0);
            m_shared->loginActive = false;
        }
    }
    if (cut != 0) sdk::EndLogin(cut);
    if (m_jobThread.joinable()) m_jobThread.join();

    std::shared_ptr<sdk::WorkerSignal> worker;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        worker = m_shared->worker;
    }
    if (worker) {
        worker->RequestStop();
        // The worker obeys within its waits; a device call it is blocked in
        // may take longer, and the close does not wait for that.
        const bool finished = worker->WaitFinished(std::chrono::milliseconds(2000));
        if (m_workerThread.joinable()) {
            if (finished) {
                m_workerThread.join();
            } else {
                m_workerThread.detach();
                m_workerGivenUp = true;
            }
        }
    }
    Handle preview = 0, login = 0, workerLogin = 0;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->gone = true;
        preview = std::exchange(m_shared->preview, 0);
        login = std::exchange(m_shared->login, 0);
        workerLogin = std::exchange(m_shared->workerLogin, 0);  // non-zero only when a worker was given up
        m_shared->loginActive = false;
    }
    if (preview != 0) sdk::StopPreview(preview);
    if (login != 0) sdk::EndLogin(login);
    if (workerLogin != 0 && workerLogin != login) sdk::EndLogin(workerLogin);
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

void ProvisionEngine::TakeSdkEvent(uint32_t handle, uint32_t event) { m_shared->OnLoginEvent(handle, event, nullptr); }

namespace {

struct WorkerSetup {
    sdk::LoginValues values;
    Handle login = 0;
    sdk::CalibrationPacing pacing;
};

// On the worker's thread: stops a preview left open by a device that was
// not ready (it still draws into the frame), starts one and lets it draw.
// Returns 0, with nothing left open, when a close or stop came first.
Handle StartWorkerPreview(Shared& shared, const sdk::WorkerSignal& signal, const WorkerSetup& setup) {
    Handle old = 0;
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        // Obeyed before the preview start, which can take a whole reply wait.
        if (shared.closing || signal.StopRequested()) return 0;
        old = std::exchange(shared.preview, 0);
    }
    if (old != 0) sdk::StopPreview(old);

    const Handle preview = sdk::StartPreview(setup.login, setup.values, &shared);
    std::unique_lock<std::mutex> lock(shared.mutex);
    if (shared.closing || signal.StopRequested()) {
        lock.unlock();
        if (preview != 0) sdk::StopPreview(preview);  // nobody else knows this one
        return 0;
    }
    shared.preview = preview;
    // Under the lock, so that a close cannot end the preview in between; the
    // draw calls never take this lock, so this cannot wait on them.
    sdk::AttachPreview(preview, &shared.previewTarget);
    return preview;
}

// On the worker's thread: ends the worker's preview and login unless the
// engine has closed (then it has ended them itself).
void EndWorkerHandles(Shared& shared, Handle login, Handle preview) {
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        if (shared.gone) return;
        if (preview != 0) {
            sdk::AttachPreview(preview, nullptr);  // no picture reaches the owner after this
            if (shared.preview == preview) shared.preview = 0;
        }
        if (shared.login == login) {
            shared.loginActive = false;
            shared.login = 0;
        }
        shared.workerLogin = 0;
    }
    if (preview != 0) sdk::StopPreview(preview);
    if (login != 0) sdk::EndLogin(login);
}

void RunCalibrationWorker(std::shared_ptr<Shared> shared, std::shared_ptr<sdk::WorkerSignal> signal,
                          std::shared_future<void> outcomeTold, WorkerSetup setup) {
    // The owner hears of the job's outcome before any news of the worker.
    outcomeTold.wait();
    const auto tell = [&](CalibrationNews news) {
        if (signal->StopRequested()) return;
        shared->Notify([&](EngineListener& l) { l.OnCalibration(news); });
    };
    const Handle preview = StartWorkerPreview(*shared, *signal, setup);
    // A preview that failed to start is passed on: the device then shows as not ready.
    const bool accepted = !signal->StopRequested() && sdk::SendCalibrationCommand(preview);

    if (signal->StopRequested()) {
        EndWorkerHandles(*shared, setup.login, preview);
    } else if (!accepted) {
        // Not ready: the preview keeps showing the picture and the login
        // stays open; both are the job's again.
        Handle unreachable = 0;
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            if (!shared->gone) {
                shared->workerLogin = 0;
                // A job started while this worker started has put a newer
                // login in its place: no later login or close would end this one.
                if (shared->login != setup.login) unreachable = setup.login;
            }
        }
        if (unreachable != 0) sdk::EndLogin(unreachable);
        tell(CalibrationNews::kNotReady);
    } else {
        tell(CalibrationNews::kRunning);
        const sdk::CalibrationEnd end = sdk::RunCalibrationLoop(
            *signal, setup.pacing, [&] { tell(CalibrationNews::kBeforeCommand); },
            [&] { return sdk::SendCalibrationCommand(preview) ? 1 : 0; });
        EndWorkerHandles(*shared, setup.login, preview);
        if (end == sdk::CalibrationEnd::kCompleted) tell(CalibrationNews::kCompleted);
        if (end == sdk::CalibrationEnd::kCheckFailed) tell(CalibrationNews::kCheckFailed);
    }
    // Finished means: every news is told, and the worker touches nothing
    // shared any more.
    signal->MarkFinished();
}

}  // namespace

void ProvisionEngine::RunJob(Job job) {
    Shared& shared = *m_shared;
    Outcome outcome;
    std::promise<void> outcomeTold;
    bool startWorker = false;
    WorkerSetup setup;

    if (RefusedBeforeSending(job, outcome)) {
        // outcome.end says why (kNothingToDo unless set)
    } else if (job.deviceType == kDeviceNvr) {
        outcome = RunWebJob(shared, m_macs, job);
    } else {
        // The login: one still open ends first, unless a worker runs on it.
        Handle old = 0;
        bool closing = false;
        {
            std::lock_guard<std::mutex> lock(shared.mutex);
            closing = shared.closing;
            if (!closing) {
                if (shared.login != shared.workerLogin) old = shared.login;
                shared.login = 0;
                shared.loginActive = true;
                shared.loginEvents.clear();
            }
        }
        if (closing) {
            outcome.end = JobEnd::kCancelled;
        } else {
            if (old != 0) {
                sdk::WriteDebugLine("TQ_NET_Logout 前-------------\n");
                sdk::EndLogin(old);
                sdk::WriteDebugLine("TQ_NET_Logout 前-------------\n");
            }
            const sdk::LoginValues values = LoginValuesOf(job);
            const Handle login = sdk::StartLogin(values, &shared);
            uint32_t event = 0;
            {
                std::unique_lock<std::mutex> lock(shared.mutex);
                shared.login = login;
                // Only this login's own event counts: one of an earlier login
                // still on its way must not act on this one.
                if (login != 0) {
                    shared.changed.wait(lock, [&] { return shared.closing || shared.LoginEventOf(login) != 0; });
                    event = shared.closing ? 0 : shared.LoginEventOf(login);
                }
            }
            if (login == 0) {
                outcome.end = JobEnd::kLoginNotStarted;
            } else if (event == 0) {
                outcome.end = JobEnd::kCancelled;  // the login is ended by Close
            } else if (event == sdk::kEventLoginFailed) {
                shared.LogoutJobLogin();
                outcome.end = JobEnd::kLoginFailed;
            } else {
                // Provisioning over the open login.
                sdk::ProvisioningRecords records = sdk::ReadProvisioningRecords(login);
                MacTake take;
                bool ended = false;
                DeviceIdentity device = IdentityOf(job);
                device.reportedMac.assign(records.net.szMac, strnlen(records.net.szMac, sizeof records.net.szMac));
                if (SnDeclined(job, device, outcome)) {
                    shared.LogoutJobLogin();
                    ended = true;
                }
                if (!ended && job.setMac) {
                    take = m_macs.Take(job.range, device);
                    if (EndsTheJob(take, outcome)) {
                        shared.LogoutJobLogin();
                        ended = true;
                    }
                }
                if (!ended && shared.Closing()) {
                    if (job.setMac) m_macs.GiveBack(take, "cancelled");
                    outcome.end = JobEnd::kCancelled;
                    ended = true;
                }
                if (!ended) {
                    // Both texts go in whatever the boxes say.
                    sdk::PutMacText(records.net, job.setMac ? take.mac : job.range.begin);
                    sdk::PutSerialText(records.p2p, RequestText(job.sn));
                    if (job.setMac) {
                        outcome.macSent = take.mac;
                        const bool written = sdk::WriteNetParam(login, records.net);
                        SettleMac(m_macs, take, written, !written && shared.Closing(), {true},
                                  "the device did not take the MAC", outcome);
                    }
                    if (job.setSn) outcome.sn = sdk::WriteP2P(login, records.p2p) ? Step::kSucceeded : Step::kFailed;
                    if (job.lensCalibration && !shared.Closing()) {
                        outcome.calibration = sdk::IsMechanicalModel(sdk::ReadModelCode(login))
                                                  ? CalibrationStart::kStarted
                                                  : CalibrationStart::kNotMechanical;
                    }
                    if (outcome.calibration == CalibrationStart::kStarted) {
                        // A job can only come while a worker starts its preview or
                        // ends: an end takes moments and is waited for, a start is not.
                        std::shared_ptr<sdk::WorkerSignal> last;
                        {
                            std::lock_guard<std::mutex> lock(shared.mutex);
                            last = shared.worker;
                        }
                        if (last && !last->WaitFinished(std::chrono::milliseconds(500))) {
                            outcome.calibration = CalibrationStart::kNotStarted;
                        } else {
                            startWorker = true;
                            setup.values = values;
                            setup.login = login;
                            setup.pacing = job.calibrationPacing;
                        }
                    }
                    if (startWorker) {
                        if (m_workerThread.joinable()) m_workerThread.join();  // finished: returns at once
                        auto signal = std::make_shared<sdk::WorkerSignal>();
                        {
                            std::lock_guard<std::mutex> lock(shared.mutex);
                            shared.workerLogin = login;
                        }
                        try {
                            m_workerThread = std::thread(RunCalibrationWorker, m_shared, signal,
                                                         outcomeTold.get_future().share(), setup);
                            std::lock_guard<std::mutex> lock(shared.mutex);
                            shared.worker = std::move(signal);
                        } catch (const std::system_error&) {
                            // No worker: the login stays the job's, and nothing more is shown.
                            std::lock_guard<std::mutex> lock(shared.mutex);
                            shared.workerLogin = 0;
                            startWorker = false;
                            outcome.calibration = CalibrationStart::kNotStarted;
                        }
                    }
                    // A worker needs the login for its preview and commands: it
                    // logs out when it ends.
                    if ((job.setMac || job.setSn) && !startWorker) shared.LogoutJobLogin();
                    outcome.end = JobEnd::kRan;
                }
            }
        }
    }

    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.busy = false;
    }
    if (outcome.end != JobEnd::kCancelled) shared.Notify([&](EngineListener& l) { l.OnOutcome(outcome); });
    outcomeTold.set_value();
}

}  // namespace korvo::provision
