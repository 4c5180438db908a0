// Which programs of a station hold its lease right now. The window and a
// command line may run at once on one station, sharing its ledger file and
// the lease kept there; each holds a shared lock on a file beside the ledger
// for as long as it has the ledger open, and the system lets it go when a
// program dies. Internal to the ledger library.
#pragma once

#include <string>

#include <korvo/ledger/LedgerResult.h>

namespace korvo::ledger {

class LeaseHolder {
public:
    // Holds the lease of the ledger at `ledgerPath` until destroyed. Blocks
    // for no longer than another program takes to open.
    static LedgerResult<LeaseHolder> Hold(const std::string& ledgerPath);
    ~LeaseHolder();
    LeaseHolder(LeaseHolder&& other) noexcept;
    LeaseHolder& operator=(LeaseHolder&&) = delete;
    LeaseHolder(const LeaseHolder&) = delete;
    LeaseHolder& operator=(const LeaseHolder&) = delete;

    // No other program of the station held the lease when this one began
    // to: only then may what the station held before be given back (another
    // program may be handing it out). Programs that begin later find their
    // takes passed over where this one gave a MAC back, so a later start
    // costs MACs, never a MAC twice.
    bool Alone() const { return m_alone; }

private:
    LeaseHolder(int fd, bool alone) : m_fd(fd), m_alone(alone) {}
    int m_fd = -1;
    bool m_alone = false;
};

}  // namespace korvo::ledger
