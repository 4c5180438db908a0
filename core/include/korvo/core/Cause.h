// Why something a device was asked to do did not happen: one cause for each
// fault an operator can tell apart, from the wire up to the words shown. The
// HTTP client, the SDK side and the engine each turn what they see into one
// of these; the words for each are in one table (CauseWords.h).
#pragma once

namespace korvo {

enum class Cause {
    kNone,
    kConnectionRefused,  // nothing listens at the address and port
    kNoAnswer,           // no connection or no answer within the wait that ran out
    kNameNotResolved,    // the host name names no host
    kWrongDeviceType,    // something answered, but not as the chosen type of device
    kBadAnswer = kWrongDeviceType,
    kLoginRefused,       // the device refused the user name or the password
    kRefusedMac,         // the device refused the MAC
    kRefusedSn,          // the device refused the SN
    kMacNotHeld,         // read back: the device said yes, but holds another MAC than the one sent
    kSnNotHeld,          // read back: the device said yes, but holds another SN than the one sent
    kReadBackFailed,     // the device (after a write, or when asked what it holds) could not be read
    kCancelled,          // the job was cancelled, or the engine closed, before it ended
    kBadRequest,         // the request could not be sent as asked (a value too long for it)
    kOther,              // Fault::detail says what and where
};

}  // namespace korvo
