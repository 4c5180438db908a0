// Whether devices are being provisioned by korvo-cli on a station. A batch
// stores each MAC it hands to a device in doubt until the device answers, so
// `settle` must not decide those while the batch runs: every `set` and
// `batch` holds this lock shared for its run, `settle` takes it alone.
// An advisory lock on a file in the station's folder; it ends with the
// process, also when the process is killed.
#pragma once

#include <string>

namespace korvo::cli {

class RunLock {
public:
    enum class Mode { kShared, kAlone };
    // Takes the lock without waiting. Held() tells whether it was had.
    RunLock(const std::string& stationDir, Mode mode);
    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    bool Held() const { return m_held; }

private:
    int m_fd = -1;
    bool m_held = false;
};

}  // namespace korvo::cli
