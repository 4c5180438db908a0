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
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <korvo/core/DeviceType.h>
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
// the device was asked before the take (the web path reads its status page,
// the SDK path its network record, before either takes a MAC).
struct DeviceIdentity {
    std::optional<DeviceType> deviceType;
    uint32_t address = 0;  // most significant octet first
    std::string port;
    std::string reportedMac;
    std::string reportedName;
    std::string reportedModel;
};

// Why a take passed over an address: an earlier attempt uses it.
enum class UsedBy {
    kWritten,  // written to a device
    kInDoubt,  // may be on a device: nobody knows whether its write arrived
    kTaken,    // being written by another press right now
};

// An address a take passed over, with the attempt that uses it.
struct SkippedAddress {
    MacAddress mac{};
    UsedBy because = UsedBy::kWritten;
    std::string since;    // when that attempt was made (UTC, ISO 8601)
    std::string station;  // which station made it
};

// A MAC that the source's records hold as written to a device, as the
// rework question shows it.
struct WrittenMac {
    MacAddress mac{};
    std::string time;     // when it was written (UTC, ISO 8601)
    std::string station;  // by which station
    std::string address;  // where the device was then ("192.168.1.88:80")
    uint64_t ticket = 0;  // the implementation's own reference to the record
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
    std::vector<SkippedAddress> skipped;  // addresses passed over before `mac`, lowest first
    std::string error;                // one line, for kUnavailable
    MacRange range;                   // the range the take was made from
};

// What the path that wrote the address asks of the bookkeeping.
struct KeepRequest {
    bool countDown = false;  // also lower the operator's count by one
    bool verified = false;   // the device was read back to hold the address, for a record that keeps it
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
    // `message` says what happened, for a record that keeps one. `verified`:
    // the device was read back and holds another address (its own).
    virtual void GiveBack(const MacTake& take, const std::string& message, bool verified) = 0;

    // Nobody knows whether the device took `take.mac` (its write was cut off
    // by a close): the address must never be handed out again, so it is
    // passed like a kept one, and a source that keeps records marks it in
    // doubt with `message`. The default keeps it.
    virtual KeepResult Doubt(const MacTake& take, const KeepRequest& request, const std::string& message);

    // Whether the source's records hold `mac` as written to a device: the
    // device that reports it already holds a MAC of the range. The default
    // (a source that keeps no records) knows of none.
    virtual std::optional<WrittenMac> FindWritten(const MacAddress& mac);

    // The device that held `old` was given `replacement` (kept), on the
    // operator's word: recorded where the source keeps records.
    virtual void NoteReplaced(const WrittenMac& old, const MacAddress& replacement);
};

// The range kept in the settings file, as the window has always kept it:
// Take hands out the range's begin unless it equals the end; Keep advances
// the begin and stores MAC1..MAC6 (and MACNUM when counting down) in one
// atomic replacement of the file, read anew at each call; GiveBack changes
// nothing. Stateless: any thread may use one.
class IniMacSource : public MacSource {
public:
    // `sync`: how far Keep waits for the disk. kContentsOnly suits a source
    // below the allocation ledger, which keeps every MAC durably itself.
    // `path`: the settings file; empty means GetSettingsPath() at each call.
    explicit IniMacSource(ProfileSync sync = ProfileSync::kDurable, std::string path = {})
        : m_sync(sync), m_path(std::move(path)) {}
    MacTake Take(const MacRange& range, const DeviceIdentity& device) override;
    KeepResult Keep(const MacTake& take, const KeepRequest& request) override;
    void GiveBack(const MacTake& take, const std::string& message, bool verified) override;

private:
    ProfileSync m_sync;
    std::string m_path;
};

}  // namespace korvo
