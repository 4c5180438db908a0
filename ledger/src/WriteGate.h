// Writers of one ledger file within this process take turns at a mutex
// before they meet at SQLite's own lock. Internal to the ledger library.
//
// Why: a writer that finds the file locked is put to sleep by SQLite and
// tries again after 1, 2, 5, 10 ms and longer. A connection that writes now
// and then (a shared ledger's sender, noting what it uploaded) then waits
// behind one that writes back to back (the station's takes) for tens of
// milliseconds, though the file was free again a few microseconds later
// each time. A mutex hands the file over the moment it is let go. Writers
// in other processes still meet at SQLite's lock and its busy wait.
//
// Thread-safe. The gate lives as long as a connection holds it.
#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace korvo::ledger {

// The gate of the file at `path` (followed through links when it exists):
// the same for every caller of this process that names the same file.
std::shared_ptr<std::mutex> WriteGateFor(const std::string& path);

}  // namespace korvo::ledger
