#include <korvo/core/LockAccount.h>

namespace korvo {

bool IsLockAccount(std::string_view user, std::string_view password) {
    // Fixed, as the tool has always had them; ASCII, so comparing UTF-8
    // bytes is comparing the 16-bit texts the window reads.
    return user == "tulip" && password == "19970623";
}

}  // namespace korvo
