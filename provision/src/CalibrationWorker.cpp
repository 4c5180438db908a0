#include "CalibrationWorker.h"

#include <chrono>
#include <system_error>

namespace korvo::provision {

namespace {

using Shared = ProvisionEngine::Shared;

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

// Not ready: the preview keeps showing the picture and the login stays open
// until the next SDK job, as after a job that wrote nothing.
void ReturnLoginAfterNotReady(Shared& shared, Handle login) {
    Handle unreachable = 0;
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        if (shared.gone) return;
        shared.workerLogin = 0;
        if (shared.login == login) {
            const Handle earlier = std::exchange(shared.lingering, login);
            if (earlier != login) unreachable = earlier;
        } else {
            // A job started while this worker started has put a newer login
            // in its place: no later login or close would end this one.
            unreachable = login;
        }
    }
    if (unreachable != 0) sdk::EndLogin(unreachable);
}

void RunCalibrationWorker(std::shared_ptr<Shared> shared, std::shared_ptr<sdk::WorkerSignal> signal,
                          std::shared_future<void> outcomeTold, WorkerSetup setup) {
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
        ReturnLoginAfterNotReady(*shared, setup.login);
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

bool StartCalibrationWorker(Shared& shared, const WorkerSetup& setup, std::shared_future<void> outcomeTold) {
    // A job can only come while a worker starts its preview or ends: an end
    // takes moments and is waited for, a start is not.
    std::shared_ptr<sdk::WorkerSignal> last;
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        last = shared.worker;
    }
    if (last && !last->WaitFinished(std::chrono::milliseconds(500))) return false;

    std::lock_guard<std::mutex> threadLock(shared.workerMutex);
    if (shared.workerThread.joinable()) shared.workerThread.join();  // finished: returns at once
    auto signal = std::make_shared<sdk::WorkerSignal>();
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        if (shared.closing) return false;
        shared.workerLogin = setup.login;
        shared.worker = signal;
    }
    try {
        shared.workerThread = std::thread(RunCalibrationWorker, shared.shared_from_this(), signal,
                                          std::move(outcomeTold), setup);
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.workerLogin = 0;
        shared.worker.reset();
        return false;
    }
    return true;
}

}  // namespace korvo::provision
