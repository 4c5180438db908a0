// The account that locks and unlocks the MAC range: in the window's lock
// dialog and in `korvo-ledger range lock/unlock` for a shared range.
#pragma once

#include <string_view>

namespace korvo {

// True for the lock account's user name and password, compared exactly
// (case-sensitive, whole text), both given as UTF-8.
bool IsLockAccount(std::string_view user, std::string_view password);

}  // namespace korvo
