// MACs for a batch of devices, taken from the ledger in blocks: one durable
// write takes `blockSize` MACs ahead, so that many jobs at once do not queue
// behind one disk flush each.
//
// The rows of a block are taken for no device (an empty DeviceRef: no
// address, port 0). The moment a job takes one for its device, before
// anything is sent, the row is stored in doubt with that device (not
// flushed: it survives the end of the program; a power cut loses it only
// together with the later unflushed rows). The device's answer then makes it
// written or failed, as for a single take. So if the program dies:
//   - a MAC handed to a device is in doubt with its device named, and
//     `korvo-cli settle` can ask that device;
//   - a MAC never handed out stays in doubt without a device (the ledger
//     makes taken rows in doubt at the next start): a gap, never a
//     duplicate, recognisable as never sent (IsTakenAhead).
// A MAC given back (the device refused it, or was never reached) is freed
// and taken again at once for the next job, unless another station took it
// meanwhile. Release frees the rest of the block for good.
//
// So while a job runs, its MAC shows in doubt in the ledger: whoever settles
// MACs in doubt must wait for the batch to end (korvo-cli settle does).
//
// Thread-safe. While jobs run, Account.ini's begin only moves forward, to
// past the highest MAC kept, and the count goes down once per MAC written;
// the file is written at most every kSettingsEvery and at Release (a crash
// leaves the begin behind: the ledger passes over the MACs it holds used).
// Release also moves the begin back to the lowest MAC given back, so that
// the next press or batch hands that one out and a refusal leaves no hole.
#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include <korvo/core/MacSource.h>
#include <korvo/ledger/LedgerMacSource.h>

namespace korvo::station {

using ledger::LedgerMacSource;

// Whether a MAC row was taken ahead for a batch and never handed to a device
// (as far as the ledger knows: see above for a power cut).
inline bool IsTakenAhead(const ledger::Attempt& row) { return row.device.address.empty() && row.device.port == 0; }

class BlockMacSource : public MacSource {
public:
    // How often Account.ini is written at most while jobs run.
    static constexpr std::chrono::milliseconds kSettingsEvery{250};

    // `ledger` (the station's) holds the connection every write goes
    // through, and answers what the ledger holds as written; it must outlive
    // this object. `settingsPath` is Account.ini. `blockSize` is at least 1.
    BlockMacSource(LedgerMacSource& ledger, std::string settingsPath, int blockSize);
    // Releases.
    ~BlockMacSource() override;
    BlockMacSource(const BlockMacSource&) = delete;
    BlockMacSource& operator=(const BlockMacSource&) = delete;

    MacTake Take(const MacRange& range, const DeviceIdentity& device) override;
    KeepResult Keep(const MacTake& take, const KeepRequest& request) override;
    void GiveBack(const MacTake& take, const std::string& message, bool verified) override;
    KeepResult Doubt(const MacTake& take, const KeepRequest& request, const std::string& message) override;
    std::optional<WrittenMac> FindWritten(const MacAddress& mac) override { return m_ledger.FindWritten(mac); }
    void NoteReplaced(const WrittenMac& old, const MacAddress& replacement) override {
        m_ledger.NoteReplaced(old, replacement);
    }

    // Frees every MAC taken ahead and not handed to a device. Call it once no
    // job runs any more; a later Take takes a new block.
    void Release();

    // How many durable takes were made (a block each, or one MAC given back).
    int DurableTakes() const;

private:
    struct Held {
        int64_t id = 0;
        MacAddress mac{};
    };
    bool FillLocked(const MacRange& range, MacTake& take);
    KeepResult AdvanceSettingsLocked(const MacTake& take, const KeepRequest& request);
    bool StoreSettingsLocked(std::string* error);
    // Stores a row's outcome; the error, or empty.
    std::string SetOutcome(int64_t id, ledger::Outcome outcome, const std::string& message,
                           const std::optional<ledger::DeviceRef>& device, bool verified = false);

    LedgerMacSource& m_ledger;
    const std::string m_settingsPath;
    const int m_blockSize;
    mutable std::mutex m_mutex;
    // This and the rest guarded by m_mutex. Lowest first; a MAC given back
    // goes to the front.
    std::deque<Held> m_pool;
    MacRange m_poolRange;
    std::optional<MacAddress> m_takeFrom;  // past the last MAC taken from m_poolRange
    int m_durableTakes = 0;
    std::optional<MacAddress> m_nextBegin;  // past the highest MAC kept
    std::optional<std::string> m_count;     // the count text as this batch has lowered it
    bool m_countChanged = false;
    bool m_settingsDirty = false;  // Account.ini is behind
    std::chrono::steady_clock::time_point m_lastSettingsWrite{};
};

}  // namespace korvo::station
