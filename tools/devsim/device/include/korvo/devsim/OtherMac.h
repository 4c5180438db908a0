// The MAC an emulated device with the "other_mac" fault stores instead of
// the one it was sent: the last bit flipped, so that it is plainly another
// address of the same block.
#pragma once

#include <string>

namespace devsim {

// `mac` ("xx:xx:xx:xx:xx:xx") with its last bit flipped, in the same letter case.
inline std::string OtherMac(std::string mac) {
    if (mac.empty()) return mac;
    char& last = mac.back();
    const bool upper = last >= 'A' && last <= 'F';
    const int value = (last >= '0' && last <= '9') ? last - '0' : (last | 0x20) - 'a' + 10;
    const int flipped = value ^ 1;
    last = static_cast<char>(flipped < 10 ? '0' + flipped : (upper ? 'A' : 'a') + flipped - 10);
    return mac;
}

}  // namespace devsim
