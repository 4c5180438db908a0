// The time bounds of a row query (AttemptFilter::since and ::until), as a
// person or a script types them, brought to the form the ledger stores so
// that comparing the texts compares the times.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvo::ledger {

// Accepts, and nothing else:
//   2026-12-12                      the start of that day, UTC
//   2026-12-12T08:30[:00[.5]]       UTC
//   2026-12-12T08:30[:00[.5]]Z      UTC
//   2026-12-12T08:30[:00[.5]]+01:00 (or +0100, +01, -05:00): converted to UTC
// "t" and "z" in lower case too (RFC 3339). The date and the clock must
// exist (no 2026-02-30, no 24:00, no leap second).
// Gives "2026-12-12T08:30:00.000Z", the form of Attempt::time. Fractions
// finer than a millisecond round up, which keeps both `time >= since` and
// `time < until` exact for the millisecond times the ledger stores.
// nullopt when `text` is none of these forms.
std::optional<std::string> ParseTimeBound(std::string_view text);

// What ParseTimeBound accepts, for an error message.
inline constexpr char kTimeBoundForms[] =
    "2026-12-12, 2026-12-12T08:30 (UTC), or an ISO 8601 time with Z or an offset such as 2026-12-12T08:30:00+01:00";

}  // namespace korvo::ledger
