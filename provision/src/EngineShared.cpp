#include "EngineShared.h"

namespace korvo::provision {

namespace {
// Events of logins that no job waits for (another program's, or one whose
// job was cancelled) are dropped past this many.
constexpr size_t kMaxUnclaimedEvents = 256;
}  // namespace

void ProvisionEngine::Shared::OnLoginEvent(Handle handle, uint32_t event, void* data) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if ((event == sdk::kEventLoginOk || event == sdk::kEventLoginFailed) && !loginEvents.count(handle)) {
            if (loginEvents.size() >= kMaxUnclaimedEvents) loginEvents.erase(loginEvents.begin());
            LoginEvent& e = loginEvents[handle];
            e.event = event;
            if (event == sdk::kEventLoginFailed && data != nullptr) e.reason = *static_cast<const uint32_t*>(data);
            changed.notify_all();
        }
    }
    Notify([&](EngineListener& l) { l.OnSdkEvent(handle, event); });
}

void ProvisionEngine::Shared::EndLoginUnlessWorkers(Handle handle) {
    if (handle == 0) return;
    bool end = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        end = handle != workerLogin;
        if (login == handle) {
            loginActive = false;
            login = 0;
        }
        if (lingering == handle) lingering = 0;
    }
    if (end) sdk::EndLogin(handle);
}

bool ProvisionEngine::Shared::BeginJobLogin(JobRun& run) {
    Handle old = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (closing || run.cancel.Fired()) return false;
        old = std::exchange(lingering, 0);
        login = 0;
        loginActive = true;
    }
    if (old != 0) {
        sdk::WriteDebugLine("TQ_NET_Logout 前-------------\n");
        EndLoginUnlessWorkers(old);
        sdk::WriteDebugLine("TQ_NET_Logout 前-------------\n");
        std::lock_guard<std::mutex> lock(mutex);
        loginActive = true;  // the pending login of this job is the owner's now
    }
    return true;
}

bool ProvisionEngine::Shared::SetJobLogin(JobRun& run, Handle handle) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        run.login = handle;
        login = handle;
        if (handle == 0) loginActive = false;
        if (!run.cancel.Fired()) return true;
    }
    // A cancel that came while the login started found no login to end.
    EndJobLogin(run);
    return false;
}

LoginEvent ProvisionEngine::Shared::WaitLoginEvent(JobRun& run, Handle handle) {
    std::unique_lock<std::mutex> lock(mutex);
    // Only this login's own event counts: one of an earlier login still on
    // its way must not act on this one.
    changed.wait(lock, [&] { return run.cancel.Fired() || loginEvents.count(handle) != 0; });
    if (run.cancel.Fired()) return {};
    const LoginEvent event = loginEvents[handle];
    loginEvents.erase(handle);
    return event;
}

void ProvisionEngine::Shared::EndJobLogin(JobRun& run) {
    Handle handle = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        handle = std::exchange(run.login, 0);
        if (handle == 0) return;
    }
    EndLoginUnlessWorkers(handle);
}

void ProvisionEngine::Shared::LeaveJobLoginOpen(JobRun& run) {
    Handle earlier = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const Handle handle = std::exchange(run.login, 0);
        if (handle == 0) return;
        // Another job may have left one open meanwhile: one is kept, the newest.
        if (lingering != handle) earlier = std::exchange(lingering, handle);
    }
    EndLoginUnlessWorkers(earlier);
}

}  // namespace korvo::provision
