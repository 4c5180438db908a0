// What a ledger call gives back: a value, or an error that says in one line
// what went wrong. Nothing in the ledger throws.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace korvo::ledger {

// The kinds of failure a caller may want to act on differently; the message
// tells the operator the rest.
enum class LedgerErrorKind {
    kCannotOpen,   // the file or its folder cannot be opened or created
    kNotALedger,   // the file is not a database, or a database of something else
    kNewerSchema,  // written by a newer version of the tool; left untouched
    kReadOnly,     // the file or its folder cannot be written
    kDiskFull,     // the disk (or the file's size limit) is full
    kLocked,       // another program held the ledger for longer than the wait
    kCorrupt,      // the database reports damage
    kNotFound,     // the row or MAC asked about is not in the ledger
    kRefused,      // the request does not fit the rows' state (see the call)
    kUnreachable,  // a ledger server did not answer in time, or the connection to it was lost
    kLoginRefused, // a ledger server refused the login (user, password, or not allowed from here)
    kServerForgot, // a shared ledger lost rows or leases it had stored: taking MACs stops
    // A shared ledger knows the station by another ledger of its own, or
    // released this one as gone: taking MACs stops.
    kOtherLedger,
    kIo,           // any other failure of the storage
};

struct LedgerError {
    LedgerErrorKind kind = LedgerErrorKind::kIo;
    std::string message;  // one line, for the operator, without a trailing full stop
};

// A value of T or a LedgerError. Reading the side that is not there is a
// programming error (asserted in checking builds).
template <class T>
class [[nodiscard]] LedgerResult {
public:
    LedgerResult(T value) : m_state(std::move(value)) {}  // NOLINT: implicit by design
    LedgerResult(LedgerError error) : m_state(std::move(error)) {}  // NOLINT

    bool Ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return Ok(); }

    T& Value() {
        assert(Ok());
        return std::get<0>(m_state);
    }
    const T& Value() const {
        assert(Ok());
        return std::get<0>(m_state);
    }
    const LedgerError& Error() const {
        assert(!Ok());
        return std::get<1>(m_state);
    }

private:
    std::variant<T, LedgerError> m_state;
};

// For calls that give nothing back but may fail.
struct Done {};
using LedgerStatus = LedgerResult<Done>;

}  // namespace korvo::ledger
