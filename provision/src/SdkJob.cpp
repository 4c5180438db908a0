#include "SdkJob.h"

#include <cstring>

#include <korvo/provision/WebPath.h>
#include <korvo/sdk/SdkRecords.h>

#include "CalibrationWorker.h"

namespace korvo::provision {

namespace {

sdk::LoginValues LoginValuesOf(const Job& job) {
    sdk::LoginValues values;
    values.deviceIp = job.deviceIp;
    values.port = RequestText(job.port);
    values.user = RequestText(job.user);
    values.password = RequestText(job.password);
    values.deviceType = *job.deviceType;
    return values;
}

// Why a login failed, from TQDevLink's reason.
Failure LoginFailureOf(uint32_t reason, const std::string& where) {
    switch (sdk::LoginFailureOf(reason)) {
    case sdk::LoginFailure::kRefused:
        return Failure{Cause::kConnectionRefused, where};
    case sdk::LoginFailure::kNoConnect:
        return Failure{Cause::kNoAnswer, where, sdk::ConnectWaitMs()};
    case sdk::LoginFailure::kAuth:
        return Failure{Cause::kLoginRefused, where};
    case sdk::LoginFailure::kNoAnswer:
        return Failure{Cause::kNoAnswer, where, sdk::ReplyWaitMs()};
    case sdk::LoginFailure::kProtocol:
        return Failure{Cause::kBadAnswer, where};
    case sdk::LoginFailure::kOther:
        break;
    }
    return Failure{Cause::kOther, where, 0, "the login to " + where + " failed"};
}

// Logs in. False when the job ends here (outcome.end says why).
bool LogIn(const JobContext& context, const sdk::LoginValues& values, Handle& login) {
    Outcome& outcome = context.outcome;
    if (!context.shared.BeginJobLogin(context.run)) {
        outcome.end = JobEnd::kCancelled;
        return false;
    }
    context.Tell(JobStep::kLoggingIn);
    login = sdk::StartLogin(values, &context.shared);
    if (!context.shared.SetJobLogin(context.run, login)) {
        outcome.end = JobEnd::kCancelled;
        return false;
    }
    if (login == 0) {
        outcome.end = JobEnd::kLoginNotStarted;
        return false;
    }
    const LoginEvent event = context.shared.WaitLoginEvent(context.run, login);
    if (event.event == sdk::kEventLoginOk) return true;
    context.shared.EndJobLogin(context.run);
    if (event.event == 0) {
        outcome.end = JobEnd::kCancelled;
    } else {
        outcome.end = JobEnd::kLoginFailed;
        outcome.failure = LoginFailureOf(event.reason, WhereOf(context.job));
    }
    return false;
}

// The lens calibration box, once the writes are done: true when a worker
// took the login over.
bool StartCalibration(const JobContext& context, Handle login, const sdk::LoginValues& values,
                      std::shared_future<void> outcomeTold) {
    Outcome& outcome = context.outcome;
    if (!context.job.lensCalibration || context.Cancelled()) return false;
    if (!sdk::IsMechanicalModel(sdk::ReadModelCode(login))) {
        outcome.calibration = CalibrationStart::kNotMechanical;
        return false;
    }
    const WorkerSetup setup{values, login, context.job.calibrationPacing};
    if (!StartCalibrationWorker(context.shared, setup, std::move(outcomeTold))) {
        outcome.calibration = CalibrationStart::kNotStarted;
        return false;
    }
    outcome.calibration = CalibrationStart::kStarted;
    context.shared.HandJobLoginToWorker(context.run);
    return true;
}

// Provisioning over the open login. False when the job ended before its
// writes (outcome.end says why); the login is then the caller's to end.
bool Provision(const JobContext& context, Handle login, sdk::ProvisioningRecords& records) {
    const Job& job = context.job;
    Outcome& outcome = context.outcome;
    context.Tell(JobStep::kReadingDevice);
    records = sdk::ReadProvisioningRecords(login);
    DeviceIdentity device = IdentityOf(job);
    device.reportedMac.assign(records.net.szMac, strnlen(records.net.szMac, sizeof records.net.szMac));

    SnClaim claim;
    if (!ClaimSn(context, device, claim)) return false;
    MacTake take;
    const bool sendMac = job.setMac && WantsNewMac(context, device);
    if (sendMac && !TakeMac(context, device, take)) {
        SettleSn(context, claim);
        return false;
    }
    if (context.Cancelled()) {
        if (sendMac) context.stores.macs.GiveBack(take, "cancelled before it was sent");
        SettleSn(context, claim);
        outcome.end = JobEnd::kCancelled;
        return false;
    }
    // Both texts go in whatever the boxes say; each record is written only
    // when its box is ticked.
    sdk::PutMacText(records.net, sendMac ? take.mac : job.range.begin);
    const std::string sn = RequestText(job.sn);
    sdk::PutSerialText(records.p2p, sn);
    if (sendMac) {
        outcome.macSent = take.mac;
        context.Tell(JobStep::kWritingMac, take.mac);
        // TQDevLink tells no cause: a write that failed while the job was
        // cancelled was cut off by the cancel, which ended the login.
        const bool written = sdk::WriteNetParam(login, records.net);
        const MacWrite write = written ? MacWrite::kTaken : context.Cancelled() ? MacWrite::kCutOff : MacWrite::kRefused;
        SettleMac(context, take, write, true, Cause::kRefusedMac);
    }
    if (job.setSn && !context.Cancelled()) {
        context.Tell(JobStep::kWritingSn, {}, sn);
        outcome.sn = sdk::WriteP2P(login, records.p2p) ? Step::kSucceeded : Step::kFailed;
        if (outcome.sn == Step::kFailed && !outcome.failure) {
            outcome.failure = Failure{context.Cancelled() ? Cause::kCancelled : Cause::kRefusedSn, WhereOf(job)};
        }
    }
    SettleSn(context, claim);
    return true;
}

}  // namespace

void RunSdkJob(const JobContext& context, std::shared_future<void> outcomeTold) {
    const Job& job = context.job;
    const sdk::LoginValues values = LoginValuesOf(job);
    Handle login = 0;
    if (!LogIn(context, values, login)) return;
    sdk::ProvisioningRecords records;
    if (!Provision(context, login, records)) {
        context.shared.EndJobLogin(context.run);
        return;
    }
    const bool workerOwnsLogin = StartCalibration(context, login, values, std::move(outcomeTold));
    // A worker needs the login for its preview and commands: it logs out
    // when it ends. A job that wrote nothing leaves it open.
    if (!workerOwnsLogin) {
        if (job.setMac || job.setSn) {
            context.shared.EndJobLogin(context.run);
        } else {
            context.shared.LeaveJobLoginOpen(context.run);
        }
    }
    context.outcome.end = context.Cancelled() ? JobEnd::kCancelled : JobEnd::kRan;
}

}  // namespace korvo::provision
