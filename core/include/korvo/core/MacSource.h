// Where the next MAC address of a provisioning comes from, and where its use
// is recorded. A MAC is taken before it is sent to a device; after the device
// answered, the take is either kept (the device holds the address now) or
// given back (it does not). The provisioning engine calls these on its own
// worker thread, one take at a time: an implementation need not be
// thread-safe unless it is shared by several engines.
//
// Take hands out nothing it has handed out and kept before; whether an
// implementation also skips addresses used elsewhere (another station, an
// earlier run) is its own affair, and it reports the addresses it skipped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <korvo/core/MacAddress.h>
#include <korvo/core/Profile.h>

namespace korvo {

// The range as the form shows it when Set is pressed.
struct MacRange {
    MacAddress begin{};  // the next address, inclusive
    MacAddress end{};    // exclusive
    std::string count;   // the operator's count text ("MACNUM"), as typed
};

// The device an address is meant for. The `reported*` texts are empty unless
// the device was asked before the take (the web path reads its status page
// first; the SDK path takes before its records are read back).
struct DeviceIdentity {
    int deviceType = -1;  // 0 "IPC", 1 "DVR", 2 "NVR"
    uint32_t address = 0;  // most significant octet first
    std::string port;
    std::string reportedMac;
    std::string reportedName;
    std::string reportedModel;
};

enum class TakeStatus {
    kTaken,        // `mac` is the device's to try
    kExhausted,    // no address left in the range: nothing may be sent
    kUnavailable,  // the store cannot be used now (`error` says why): nothing may be sent
};

// One take. Hand it back unchanged to Keep or GiveBack.
struct MacTake {
    TakeStatus status = TakeStatus::kUnavailable;
    MacAddress mac{};
    uint64_t ticket = 0;              // the implementation's own reference to this take
    std::vector<MacAddress> skipped;  // addresses passed over before `mac`, oldest first
    std::string error;                // one line, for kUnavailable
    MacRange range;                   // the range the take was made from
};

// What the path that wrote the address asks of the bookkeeping.
struct KeepRequest {
    bool countDown = false;  // also lower the operator's count by one
};

// After Keep: what the form shows from now on.
struct KeepResult {
    bool stored = false;  // false: the device holds `take.mac` but the store does not know (see `error`)
    std::string error;
    MacAddress nextBegin{};  // the range's begin after this address
    std::string count;       // the count text after this address
};

class MacSource {
public:
    virtual ~MacSource() = default;

    // Takes the next address of `range` for `device`. Never blocks for long
    // (a file or database write at most).
    virtual MacTake Take(const MacRange& range, const DeviceIdentity& device) = 0;

    // The device accepted `take.mac`: the address counts as used.
    virtual KeepResult Keep(const MacTake& take, const KeepRequest& request) = 0;

    // The device did not take `take.mac` (refused, silent, cancelled);
    // `message` says what happened, for a record that keeps one.
    virtual void GiveBack(const MacTake& take, const std::string& message) = 0;
};

// The range kept in the settings file, as the window has always kept it:
// Take hands out the range's begin unless it equals the end; Keep advances
// the begin and stores MAC1..MAC6 (and MACNUM when counting down) in one
// atomic replacement of the file at GetSettingsPath(), read anew at each
// call; GiveBack changes nothing. Stateless: any thread may use one.
class IniMacSource : public MacSource {
public:
    // `sync`: how far Keep waits for the disk. kContentsOnly suits a source
    // below the allocation ledger, which keeps every MAC durably itself.
    explicit IniMacSource(ProfileSync sync = ProfileSync::kDurable) : m_sync(sync) {}
    MacTake Take(const MacRange& range, const DeviceIdentity& device) override;
    KeepResult Keep(const MacTake& take, const KeepRequest& request) override;
    void GiveBack(const MacTake& take, const std::string& message) override;

private:
    ProfileSync m_sync;
};

}  // namespace korvo
