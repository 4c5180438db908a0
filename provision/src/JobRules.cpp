/*
 * Implements the rules that a job path calls in order: refuse before sending, claim the SN, decide
 * on and take a MAC, give it back on a cancel, settle the MAC and SN from the device's answer and
 * read-back, and log a press that ended early. Every function writes into the one Outcome held by
 * the JobContext, and later ones read what earlier ones left there. SettleSn reads outcome.mac,
 * outcome.sn and outcome.verified, so it has to run after SettleMac, SettleSnWrite and
 * NoteReadBack. The SN register and the press log may be null and are then skipped; the MAC source
 * is always used.
 */
#include "JobRules.h"

#include <algorithm>

#include <korvo/core/Ipv4.h>
#include <korvo/provision/OutcomeText.h>
#include <korvo/provision/SnFit.h>
#include <korvo/provision/WebPath.h>
#include <korvo/sdk/SdkRecords.h>
#include <korvo/web/Url.h>

namespace korvo::provision {

// The MAC and SN default to empty, so steps such as kLoggingIn carry neither; the news is tagged
// with the run's id and the job's address.
void JobContext::Tell(JobStep step, const MacAddress& mac, const std::string& sn) const {
    JobNews news;
    news.job = run.id;
    news.step = step;
    news.where = WhereOf(job);
    news.mac = mac;
    news.sn = sn;
    shared.Notify([&](EngineListener& l) { l.OnJobNews(news); });
}

std::string WhereOf(const Job& job) { return FormatIpv4(job.deviceIp) + ":" + RequestText(job.port); }

// reportedMac stays empty here; a path fills it in once it has read the device, before ClaimSn and
// WantsNewMac use it.
DeviceIdentity IdentityOf(const Job& job) {
    DeviceIdentity device;
    device.deviceType = job.deviceType;
    device.address = job.deviceIp;
    device.port = RequestText(job.port);
    return device;
}

namespace {

// True when the SN does not fit the way it would take.
bool SnTooLong(const Job& job, const std::string& sn, Outcome& outcome) {
    // The fit depends on the device type, address and port as well as the SN, so one SN can fit
    // one device's way and not another's; on a misfit the limit and length are kept for the
    // message.
    const SnFit fit = FitSn(*job.deviceType, job.deviceIp, RequestText(job.port), sn);
    if (fit.fits) return false;
    outcome.snLimit = fit.limit;
    outcome.snLength = fit.length;
    return true;
}

}  // namespace

bool RefusedBeforeSending(const Job& job, Outcome& outcome) {
    // The default end means every refusal below that sets no end reads as nothing to do, and a
    // false return leaves kNothingToDo for the path to overwrite.
    outcome.end = JobEnd::kNothingToDo;
    // The range check comes before every job, of any type or none: an
    // SN-only press on a used-up range is refused too, so the operator
    // updates the range first.
    if (IsRangeExhausted(job.range.begin, job.range.end)) {
        outcome.end = JobEnd::kRangeExhausted;
        return true;
    }
    // This also guarantees a non-null deviceType to every caller that gets false, which the engine
    // relies on when it picks a path.
    if (!job.deviceType) return true;
    // Only the web path refuses a job with neither box ticked; an SDK job still logs in and reads
    // the device.
    if (UsesWebPath(*job.deviceType) && !job.setMac && !job.setSn) return true;
    if (!job.setSn) return false;
    const std::string sn = RequestText(job.sn);
    // An empty SN would erase the device's serial number.
    if (sn.empty()) {
        outcome.end = JobEnd::kSnEmpty;
        return true;
    }
    if (SnTooLong(job, sn, outcome)) {
        outcome.end = JobEnd::kSnTooLong;
        return true;
    }
    return false;
}

bool ClaimSn(const JobContext& context, const DeviceIdentity& device, SnClaim& claim) {
    SnRegister* sns = context.stores.sns;
    // With no SN to set or no register, the job goes on unclaimed: claim.claimed stays false and
    // SettleSn later does nothing.
    if (!context.job.setSn || sns == nullptr) return true;
    const std::string sn = RequestText(context.job.sn);
    claim.note.clear();
    if (const std::optional<EarlierSn> earlier = sns->FindOnOtherDevice(sn, device)) {
        SnQuestion question{context.run.id, sn, *earlier, device};
        // A job without a prompts object cannot ask, so an SN found on another device is then
        // declined.
        const bool send = context.job.prompts != nullptr && context.job.prompts->ConfirmSnOnOtherDevice(question);
        // For example: "SN already written to the device at <address> (<MAC>) on <time>; the
        // operator confirmed it"; the same note goes into the claim or the decline.
        claim.note = "SN already " + std::string(earlier->written ? "written" : "possibly written") +
                     " to the device at " + earlier->address +
                     (earlier->reportedMac.empty() ? "" : " (" + earlier->reportedMac + ")") + " on " + earlier->time +
                     "; the operator " + (send ? "confirmed it" : "declined");
        if (!send) {
            sns->Decline(sn, device, claim.note);
            context.outcome.end = JobEnd::kSnDeclined;
            return false;
        }
    }
    // The ticket is what SettleSn later hands back to the register.
    claim.ticket = sns->Claim(sn, device, claim.note);
    claim.claimed = true;
    return true;
}

namespace {

// The read-back's verdict on an SN: the fault when the device holds another
// one; nullopt when it holds `sent`, or when the path cannot read SNs back.
std::optional<Failure> SnNotHeld(const JobContext& context, const std::string& sent,
                                 const std::optional<std::string>& held) {
    // Returns no fault when the SN could not be read back, so an unreadable SN never counts
    // against the write here.
    if (!held || *held == sent) return std::nullopt;
    return Failure::NotHeld(Cause::kSnNotHeld, WhereOf(context.job), sent, *held);
}

}  // namespace

void SettleSn(const JobContext& context, const SnClaim& claim) {
    if (!claim.claimed || context.stores.sns == nullptr) return;
    const Outcome& outcome = context.outcome;
    SnSettlement settlement;
    // accepted is set only when an SN write ran; pressMac only when the MAC in the same press was
    // kept.
    if (outcome.sn != Step::kNotRun) settlement.accepted = outcome.sn == Step::kSucceeded;
    if (outcome.mac == Step::kSucceeded) settlement.pressMac = outcome.macSent;
    settlement.note = claim.note;
    // verified needs both a successful read-back and an SN write that ran.
    settlement.verified = outcome.verified && outcome.sn != Step::kNotRun;
    if (settlement.verified && outcome.sn == Step::kFailed) {
        // When the path could not read the SN, held is nullopt and no notHeld text is recorded.
        const std::optional<std::string> held =
            outcome.snReadable ? std::optional<std::string>(outcome.snHeld) : std::nullopt;
        if (const auto notHeld = SnNotHeld(context, RequestText(context.job.sn), held)) {
            settlement.notHeld = DescribeFailure(*notHeld).en;
        }
    }
    context.stores.sns->Settle(claim.ticket, settlement);
}

bool WantsNewMac(const JobContext& context, const DeviceIdentity& device) {
    // A reported MAC that is empty or does not parse, or one that is not among the written
    // records, always gets a new MAC.
    const std::optional<MacAddress> held = ParseMacText(device.reportedMac);
    if (!held) return true;
    std::optional<WrittenMac> written = context.stores.macs.FindWritten(*held);
    if (!written) return true;
    ReworkQuestion question{context.run.id, *written, device};
    // A yes keeps the old record in macReplaced for SettleMac to note; a no, or no prompts object,
    // keeps the device's MAC and sends none.
    if (context.job.prompts != nullptr && context.job.prompts->ReplaceHeldMac(question)) {
        context.outcome.macReplaced = std::move(written);
        return true;
    }
    context.outcome.macKept = std::move(written);
    return false;
}

bool TakeMac(const JobContext& context, const DeviceIdentity& device, MacTake& take) {
    take = context.stores.macs.Take(context.job.range, device);
    // skipped is copied whatever the status, so the outcome shows skipped addresses even when no
    // MAC was taken.
    context.outcome.skipped = take.skipped;
    if (take.status == TakeStatus::kTaken) return true;
    // kExhausted maps to kRangeExhausted; any other failed status maps to kMacUnavailable, whose
    // text quotes take.error.
    context.outcome.end = take.status == TakeStatus::kExhausted ? JobEnd::kRangeExhausted : JobEnd::kMacUnavailable;
    context.outcome.error = take.error;
    return false;
}

bool GiveBackIfCancelled(const JobContext& context, const MacTake& take) {
    // This is the last point where a cancel provably left the device untouched; a cancel after
    // this can cut the write off, which SettleMac treats as in doubt.
    if (!context.Cancelled()) return false;
    context.stores.macs.GiveBack(take, "cancelled before it was sent", false);
    context.outcome.end = JobEnd::kCancelled;
    return true;
}

namespace {

// Compares parsed addresses, not text; a side that does not parse matches nothing.
bool SameMac(const std::string& a, const std::string& b) {
    const std::optional<MacAddress> left = ParseMacText(a);
    const std::optional<MacAddress> right = ParseMacText(b);
    return left && right && *left == *right;
}

void NoteFailure(Outcome& outcome, const Failure& failure) {
    // The first failure wins, so a later SN fault never hides an earlier MAC fault.
    if (!outcome.failure) outcome.failure = failure;
}

}  // namespace

void NoteReadBack(const JobContext& context, const korvo::Result<DeviceHolding>& back) {
    Outcome& outcome = context.outcome;
    // On a failed read-back only verified changes; macHeld and snHeld keep what they held.
    outcome.verified = back.Ok();
    if (!back) return;
    outcome.macHeld = back.Value().mac;
    // snReadable tells a path that cannot read the SN from a device that holds an empty one.
    outcome.snReadable = back.Value().sn.has_value();
    outcome.snHeld = back.Value().sn.value_or(std::string());
}

// Unsent fields stay at their defaults (sn nullopt), so the settle functions see each accepted
// value held back and count it as written.
DeviceHolding HoldingAtItsWord(bool macSent, const MacAddress& mac, bool snSent, const std::string& sn) {
    DeviceHolding holding;
    if (macSent) holding.mac = MacToUpperHex(mac);
    if (snSent) holding.sn = sn;
    return holding;
}

// Walk-through: a refusal gives the MAC back; a cancel leaves it in doubt; a yes with the sent MAC
// read back keeps it; a yes with oldMac read back gives it back; a yes with another MAC, or no
// read-back, leaves it in doubt. For example, sending AA:BB:CC:00:00:02 to a device that still
// reads AA:BB:CC:00:00:01, its reported MAC, gives 02 back.
void SettleMac(const JobContext& context, const MacTake& take, const korvo::Status& answer,
               const korvo::Result<DeviceHolding>& back, const std::string& oldMac, bool countDown) {
    MacSource& macs = context.stores.macs;
    Outcome& outcome = context.outcome;
    const std::string where = WhereOf(context.job);
    const std::string sent = MacToUpperHex(take.mac);
    // Starts as failed; only the kept branch sets kSucceeded, so doubt and give-back both leave
    // kFailed.
    outcome.mac = Step::kFailed;
    if (!answer) {
        if (answer.Error().cause == Cause::kCancelled) {
            // Cut off before the device answered: it may hold the address.
            outcome.macInDoubt = true;
            NoteFailure(outcome, Failure{Cause::kCancelled, where});
            outcome.kept = macs.Doubt(take, {countDown, false},
                                      "in doubt: the write was cut off by a cancel or close before the device "
                                      "answered, so it may hold this MAC");
            if (outcome.macReplaced) macs.NoteReplaced(*outcome.macReplaced, take.mac);
            return;
        }
        NoteFailure(outcome, answer.Error());
        macs.GiveBack(take, DescribeFailure(answer.Error()).en, false);
        return;
    }
    if (back && SameMac(back.Value().mac, sent)) {
        outcome.mac = Step::kSucceeded;
        outcome.kept = macs.Keep(take, {countDown, true});
    } else if (back && SameMac(back.Value().mac, oldMac)) {
        // It said yes and kept its own: the address went nowhere.
        const Failure failure = Failure::NotHeld(Cause::kMacNotHeld, where, sent, back.Value().mac);
        NoteFailure(outcome, failure);
        macs.GiveBack(take, DescribeFailure(failure).en + ", which it had before", true);
        return;
    } else {
        const Failure failure =
            back ? Failure::NotHeld(Cause::kMacNotHeld, where, sent, back.Value().mac) : back.Error();
        NoteFailure(outcome, failure);
        outcome.macInDoubt = true;
        outcome.kept =
            macs.Doubt(take, {countDown, back.Ok()},
                       "in doubt: the device said yes, then " + DescribeFailure(failure).en);
    }
    // A replacement is noted only when the new MAC is kept or in doubt; the give-back branches
    // have already returned.
    if (outcome.macReplaced) macs.NoteReplaced(*outcome.macReplaced, take.mac);
}

// Unlike a MAC, an SN has no in-doubt state: a refusal, a failed read-back or another SN held all
// end as kFailed with the first such failure noted.
void SettleSnWrite(const JobContext& context, const std::string& sn, const korvo::Status& answer,
                   const korvo::Result<DeviceHolding>& back) {
    Outcome& outcome = context.outcome;
    outcome.sn = Step::kFailed;
    if (!answer) {
        NoteFailure(outcome, answer.Error());
        return;
    }
    if (!back) {
        NoteFailure(outcome, back.Error());
        return;
    }
    // On a path that reads no SN, back.Value().sn is nullopt and the device's yes counts as
    // written.
    if (const auto notHeld = SnNotHeld(context, sn, back.Value().sn)) {
        NoteFailure(outcome, *notHeld);
        return;
    }
    outcome.sn = Step::kSucceeded;
}

void RecordFailedPress(const JobContext& context) {
    PressLog* log = context.stores.log;
    const Outcome& outcome = context.outcome;
    if (log == nullptr) return;
    // Ends whose press is recorded elsewhere, or that had nothing to record, return; every other
    // end, such as an exhausted range, an empty or too long SN or a failed login, is logged.
    switch (outcome.end) {
    case JobEnd::kRan:
    case JobEnd::kNothingToDo:
    case JobEnd::kSnDeclined:      // recorded as a skipped SN
    case JobEnd::kMacUnavailable:  // the records cannot be used
        return;
    case JobEnd::kCancelled:
        // A cancel after a MAC or SN was claimed is on that row already.
        if (outcome.mac != Step::kNotRun || outcome.sn != Step::kNotRun) return;
        break;
    default:
        break;
    }
    FailedPress press;
    // forMac and the SN come from the job's boxes, not from what was sent, since nothing was sent.
    press.forMac = context.job.setMac;
    if (context.job.setSn) press.sn = RequestText(context.job.sn);
    press.cause = DescribeEnd(outcome).en;
    log->RecordFailedPress(IdentityOf(context.job), press);
}

}  // namespace korvo::provision
