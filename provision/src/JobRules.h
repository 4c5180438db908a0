// The rules both paths follow, so that the web job and the SDK job say each
// one once: the checks that refuse a job before anything is sent, the
// device's identity, the SN rule, the rework rule, taking and settling a
// MAC, and the record of a press that failed before it took anything.
// Private to the engine.
#pragma once

#include <optional>
#include <string>

#include <korvo/core/MacSource.h>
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

// How a MAC write came out.
enum class MacWrite {
    kTaken,    // the device took it
    kRefused,  // it did not (refused, no answer): `refused` says why when nothing else did
    kCutOff,   // a cancel or close cut the write off before the device answered
};

// Settles a taken MAC once its write has come out: kept when the device took
// it; in doubt when the write was cut off (the device may have taken the
// address before its answer was cut: one address too many used is harmless,
// one address on two devices is not); else given back.
void SettleMac(const JobContext& context, const MacTake& take, MacWrite write, bool countDown, Cause refused);

// Records a press that ended before it took or claimed anything.
void RecordFailedPress(const JobContext& context);

}  // namespace korvo::provision
