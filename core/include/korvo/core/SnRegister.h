// Where the SNs written into devices are recorded, so that one SN does not
// reach two devices without the operator's word. The provisioning engine
// asks it before every SN it sends and settles what it claimed afterwards.
//
// Implementations are called from several job threads at once and must be
// thread-safe. None blocks for long (a database write at most). A register
// that cannot be used answers as if it knew of nothing, so SNs still go out
// as they did before there was a record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <korvo/core/MacAddress.h>
#include <korvo/core/MacSource.h>

namespace korvo {

// An earlier attempt that put (or may have put) an SN on another device.
struct EarlierSn {
    bool written = false;  // false: it may be there (in doubt, or a press still running)
    std::string address;   // where that device was ("192.168.1.88:80")
    std::string reportedMac;  // the MAC it reported then, upper-case hex; empty when unknown
    std::string time;      // when (UTC, ISO 8601)
    std::string station;
};

// What became of an SN that was claimed.
struct SnSettlement {
    std::optional<bool> accepted;      // the device took it (true), refused it (false), never sent (nullopt)
    std::optional<MacAddress> pressMac;  // the MAC written into the same device by the same press
    std::string note;                    // the claim's note, kept in front of the outcome
    bool verified = false;               // the device was read back after the write
    // Refused: why, in the operator's words, when the read-back found another
    // SN ("sent SN X, the device holds Y"); empty for a plain refusal.
    std::string notHeld;
};

class SnRegister {
public:
    virtual ~SnRegister() = default;

    // The newest attempt that has `sn` on a device other than `device`;
    // nullopt when there is none (a new SN, or rework of the same device).
    virtual std::optional<EarlierSn> FindOnOtherDevice(const std::string& sn, const DeviceIdentity& device) = 0;

    // Records `sn` as about to be sent to `device`; `note` says what the
    // operator confirmed, if anything. The ticket goes to Settle; 0 when
    // nothing could be recorded (Settle then does nothing).
    [[nodiscard]] virtual uint64_t Claim(const std::string& sn, const DeviceIdentity& device,
                                         const std::string& note) = 0;
    // Records `sn` as not sent to `device`: the operator declined it.
    virtual void Decline(const std::string& sn, const DeviceIdentity& device, const std::string& note) = 0;
    // Stores what became of a claim.
    virtual void Settle(uint64_t ticket, const SnSettlement& settlement) = 0;
};

}  // namespace korvo
