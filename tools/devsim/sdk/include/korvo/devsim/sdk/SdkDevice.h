// The emulated "IPC" and "DVR": devices that speak the TQDevLink wire
// protocol (platform/tqwire/PROTOCOL.md).
//
// Behaviours (DeviceConfig::behaviour; flags take 1/true/yes or 0/false/no):
//   refuse_login   every login is answered "wrong credentials"
//   refuse_mac     network-parameter writes are refused
//   refuse_sn      P2P (serial number) writes are refused
//   silent         connections are accepted and read, never answered
//   keep_mac       network-parameter writes are answered yes, but the MAC stays
//   other_mac      network-parameter writes are answered yes, but another MAC
//                  is stored (the last bit of the one sent flipped)
//   short_sn       P2P writes are answered yes, but only the first half of
//                  the SN is stored
// A login for the other kind (DVR for an IPC, IPC for a DVR) is refused as
// one of another device.
//   slow_ms=N      every answer waits N ms first
//   idle_ms=N      a connection with no request for N ms is closed (default 600000)
//   fps=N          preview frames a second, 1..30 (default 10)
//   calibration=   how lens calibration commands (PTZ 0x0021) on one preview
//                  connection are answered:
//                    accept        every one (default)
//                    refuse        none
//                    refuse_first  the first is refused, the rest accepted
//                    never         the first is accepted, none after it
//                    after:N       the first is accepted, then N-1 refused,
//                                  the Nth after the first accepted, and so on
#pragma once

#include <memory>

#include <korvo/devsim/Device.h>

namespace devsim {

// An "IPC" or "DVR" of `config`, not yet started. `sink` may be null.
std::unique_ptr<Device> MakeSdkDevice(const DeviceConfig& config, EventSink sink);

}  // namespace devsim
