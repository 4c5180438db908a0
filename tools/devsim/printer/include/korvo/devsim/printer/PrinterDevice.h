// The emulated label printer as a device of the fleet (type PRINTER), so that
// a fleet file can hold one beside the cameras and recorders:
//   [printer1]
//   type = PRINTER
//   port = 9100
//   fault = paper_out        none, paper_out, head_open, paused, slow, drop_mid_label
//   slow_ms = 300            how late each answer is under "slow"
//   labels = /tmp/labels     a folder: each label printed is written there
// Its RequestLog is the labels printed, in order.
#pragma once

#include <memory>
#include <set>
#include <string>

#include <korvo/devsim/Device.h>

namespace devsim {

// The behaviour keys a PRINTER understands.
const std::set<std::string>& PrinterBehaviourKeys();

// A printer of `config` (address, port, behaviour); its events go to `sink`.
// Start fails on a fault name it does not know.
std::unique_ptr<Device> MakePrinterDevice(const DeviceConfig& config, EventSink sink);

}  // namespace devsim
