// One row of the ledger: one attempt to write a MAC or an SN into one device,
// with what became of it. Rows are appended and their outcome updated; none
// is ever deleted, so the ledger is also the audit trail of the station.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <korvo/core/MacAddress.h>

namespace korvo::ledger {

// What became of an attempt. The texts ("taken", "written", "failed",
// "in doubt", "skipped") are what the ledger stores and the tool prints.
enum class Outcome {
    kTaken,    // a MAC reserved for a device and not yet known to be written
    kWritten,  // the device accepted it
    kFailed,   // the device refused it, or it was given back unused: a MAC is free again
    kInDoubt,  // taken by a process that ended before it stored the outcome; never handed out again by itself
    kSkipped,  // not sent: a MAC already used, or an SN the operator did not confirm
};
std::string_view OutcomeText(Outcome outcome);
std::optional<Outcome> OutcomeFromText(std::string_view text);

// What the row is about: a MAC row hands out `mac`, an SN row writes `sn`.
enum class Item { kMac, kSn };
std::string_view ItemText(Item item);
std::optional<Item> ItemFromText(std::string_view text);

// An operator's decision about an in-doubt MAC, after looking at the device.
enum class Resolution {
    kWritten,  // the device has it: it stays used
    kFree,     // no device has it: it may be handed out again
};
std::string_view ResolutionText(Resolution resolution);

// The device an attempt is for, as far as the press knows it.
struct DeviceRef {
    std::string deviceType;  // "IPC", "DVR", "NVR"
    std::string address;     // dotted IPv4
    int port = 0;
    std::string name;   // as the device reports it, else empty
    std::string model;  // as the device reports it, else empty
    // The MAC the device reported before the write, where the path read one;
    // it identifies the device for the SN check.
    std::optional<MacAddress> reportedMac;
    // Set by the ledger: the device's lasting name, which survives the MACs
    // written into it (the MAC it reported the first time the ledger met it,
    // followed through every MAC the ledger gave it since). Empty when it
    // reported no MAC.
    std::string key;
};

struct Attempt {
    int64_t id = 0;
    std::string time;     // when the row was made: UTC, ISO 8601 with milliseconds
    std::string updated;  // when its outcome last changed, same form
    std::string station;  // the station that made the row
    Item item = Item::kMac;
    DeviceRef device;
    std::optional<MacAddress> mac;  // the MAC handed out; on an SN row, the MAC written in the same press
    std::string sn;                 // the SN written (SN rows only)
    Outcome outcome = Outcome::kTaken;
    std::string message;                      // what the operator saw or was asked
    std::optional<Resolution> resolution;     // set once an operator decided an in-doubt MAC
    std::string resolvedTime;                 // when, same form as `time`
    std::string resolvedStation;              // where
    // How often the row changed in the station's own ledger that made it,
    // for a shared ledger to tell which of two states of the row is newer
    // without comparing two machines' clocks. Read only where a shared
    // ledger sends rows; 0 elsewhere.
    int64_t version = 0;
    // The device was read back after the write and its outcome is what the
    // device holds, not only what it answered. A read-back that found
    // another value says so in `message` ("sent X, the device holds Y").
    // False on rows made before devices were read back.
    bool verified = false;
};

// Which rows to list. Empty members do not filter; times compare as the
// stored texts do (so "2026-12-12" means from the start of that day).
struct AttemptFilter {
    std::optional<MacAddress> mac;  // rows whose MAC, or whose device's reported MAC, is this one
    std::string sn;
    std::string address;
    std::optional<Outcome> outcome;
    std::string since;  // time >= since
    std::string until;  // time < until
    int limit = 0;      // at most this many rows, newest first; 0 = all
};

}  // namespace korvo::ledger
