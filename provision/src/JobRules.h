// The rules both paths follow, so that the web job and the SDK job say each
// one once: the checks that refuse a job before anything is sent, the
// device's identity, the SN rule, the rework rule, taking and settling a
// MAC, and the record of a press that failed before it took anything.
// Private to the engine.
#pragma once

#include <optional>
#include <string>

#include <korvo/core/MacSource.h>
#include <korvo/core/Result.h>
#include <korvo/provision/DeviceHolding.h>
#include <korvo/provision/Job.h>
#include <korvo/provision/JobNews.h>
#include <korvo/provision/Outcome.h>
#include <korvo/provision/ProvisionEngine.h>

#include "EngineShared.h"

namespace korvo::provision {

// What one job works with.
struct JobContext {
    ProvisionEngine::Shared& shared;
    const EngineStores& stores;
    JobRun& run;
    const Job& job;
    Outcome& outcome;

    bool Cancelled() const { return run.cancel.Fired(); }
    void Tell(JobStep step, const MacAddress& mac = {}, const std::string& sn = {}) const;
};

// "a.b.c.d:port" as the job names the device.
std::string WhereOf(const Job& job);

// The device as the job knows it before it has asked it anything.
DeviceIdentity IdentityOf(const Job& job);

// The checks that refuse a job before anything is sent: nothing to do, a
// used-up range, an empty SN or one that does not fit its way. True when
// one did (outcome.end says which).
bool RefusedBeforeSending(const Job& job, Outcome& outcome);

// The SN a job claimed for its device.
struct SnClaim {
    bool claimed = false;
    uint64_t ticket = 0;
    std::string note;
};

// The SN rule, before the first write, with the device as the path knows it
// then: an SN that the register has on another device goes only on the
// operator's word. False when the job must stop (outcome.end kSnDeclined).
bool ClaimSn(const JobContext& context, const DeviceIdentity& device, SnClaim& claim);
// What became of the claimed SN, and the MAC written in the same press.
void SettleSn(const JobContext& context, const SnClaim& claim);

// The rework rule: whether a MAC is to be sent to a device that reports
// `device.reportedMac`. A device that holds a MAC recorded as written keeps
// it unless the operator says otherwise (outcome.macKept / macReplaced).
bool WantsNewMac(const JobContext& context, const DeviceIdentity& device);

// Takes the next MAC for `device`. False when none could be taken (the job
// ends: outcome.end says why).
bool TakeMac(const JobContext& context, const DeviceIdentity& device, MacTake& take);

// Gives a taken MAC back when the job was cancelled before it was sent:
// nothing of it reached the device. True when it did (outcome.end is
// kCancelled).
bool GiveBackIfCancelled(const JobContext& context, const MacTake& take);

// Settles a taken MAC once its write has come out and the device has been
// read back (`back`: what it holds, or why it could not be read; only looked
// at when the device answered yes). Kept when the device holds the MAC that
// was sent; given back when the device refused it, or answered yes but still
// holds `oldMac`, the MAC it reported before; in doubt when the write was
// cut off, when the device holds yet another MAC, or when it could not be
// read back (one address too many used is harmless, one address on two
// devices is not).
void SettleMac(const JobContext& context, const MacTake& take, const korvo::Status& answer,
               const korvo::Result<DeviceHolding>& back, const std::string& oldMac, bool countDown);

// Settles the SN write the same way: written only when the device holds the
// SN sent (`sn`, as sent), or, on a path that cannot read the SN back, when
// the device answered yes.
void SettleSnWrite(const JobContext& context, const std::string& sn, const korvo::Status& answer,
                   const korvo::Result<DeviceHolding>& back);

// Notes what the read-back found in the outcome.
void NoteReadBack(const JobContext& context, const korvo::Result<DeviceHolding>& back);

// A job without read-back (Job::readBack off): the device is taken at its
// word, as holding what it said yes to (`mac` when `macSent`, `sn` when
// `snSent`). The outcome stays unverified.
DeviceHolding HoldingAtItsWord(bool macSent, const MacAddress& mac, bool snSent, const std::string& sn);

// Records a press that ended before it took or claimed anything.
void RecordFailedPress(const JobContext& context);

}  // namespace korvo::provision
