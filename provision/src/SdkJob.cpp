#include "SdkJob.h"

#include <cstdio>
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
    int waitMs = 0;
    const Cause cause = sdk::LoginCauseOf(reason, &waitMs);
    if (cause == Cause::kOther) return Failure{cause, where, 0, "the login to " + where + " failed"};
    return Failure{cause, where, waitMs};
}

// What the device of `login` holds now, or why it could not be read.
korvo::Result<DeviceHolding> ReadHolding(const JobRun& run, Handle login, bool withInfo, const std::string& where) {
    korvo::Result<sdk::HeldValues> read = sdk::ReadHeldValues(login, withInfo);
    // A read that failed while the job was cancelled was cut off by the
    // cancel, which ended the login.
    if (!read) return Failure{run.cancel.Fired() ? Cause::kCancelled : Cause::kReadBackFailed, where};
    DeviceHolding holding;
    holding.mac = read.Value().mac;
    holding.sn = read.Value().sn;
    if (read.Value().hasInfo) {
        char model[8];
        std::snprintf(model, sizeof model, "0x%02X", read.Value().modelCode);
        holding.model = model;
        holding.name = read.Value().name;
    }
    return holding;
}

// The answer to a write: TQDevLink tells no cause, and a write that failed
// while the job was cancelled was cut off by the cancel.
korvo::Status WriteAnswer(const JobContext& context, bool taken, Cause refused) {
    if (taken) return {};
    return Failure{context.Cancelled() ? Cause::kCancelled : refused, WhereOf(context.job)};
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
    if (sendMac && GiveBackIfCancelled(context, take)) {
        SettleSn(context, claim);
        return false;
    }
    if (context.Cancelled()) {
        SettleSn(context, claim);
        outcome.end = JobEnd::kCancelled;
        return false;
    }
    // Both texts go in whatever the boxes say; each record is written only
    // when its box is ticked.
    sdk::PutMacText(records.net, sendMac ? take.mac : job.range.begin);
    const std::string sn = RequestText(job.sn);
    sdk::PutSerialText(records.p2p, sn);
    korvo::Status macAnswer;
    if (sendMac) {
        outcome.macSent = take.mac;
        context.Tell(JobStep::kWritingMac, take.mac);
        macAnswer = WriteAnswer(context, sdk::WriteNetParam(login, records.net), Cause::kRefusedMac);
    }
    const bool sendSn = job.setSn && !context.Cancelled();
    korvo::Status snAnswer;
    if (sendSn) {
        context.Tell(JobStep::kWritingSn, {}, sn);
        snAnswer = WriteAnswer(context, sdk::WriteP2P(login, records.p2p), Cause::kRefusedSn);
    }
    // Read back: a write counts only once the device holds what was sent.
    korvo::Result<DeviceHolding> back = Failure{Cause::kReadBackFailed, WhereOf(job)};
    if (!job.readBack) {
        back = HoldingAtItsWord(sendMac && macAnswer, take.mac, sendSn && snAnswer, sn);
    } else if ((sendMac && macAnswer) || (sendSn && snAnswer)) {
        context.Tell(JobStep::kReadingDevice);
        back = ReadHolding(context.run, login, false, WhereOf(job));
        NoteReadBack(context, back);
    }
    if (sendMac) SettleMac(context, take, macAnswer, back, device.reportedMac, true);
    if (sendSn) SettleSnWrite(context, sn, snAnswer, back);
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

korvo::Result<DeviceHolding> ReadSdkDevice(ProvisionEngine::Shared& shared, JobRun& run, const Job& job) {
    const std::string where = WhereOf(job);
    const Handle login = sdk::StartLogin(LoginValuesOf(job), &shared);
    if (login == 0) return Failure{Cause::kOther, where, 0, "the login to " + where + " could not be started"};
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        run.login = login;  // a cancel ends it
    }
    if (run.cancel.Fired()) {
        shared.EndJobLogin(run);
        return Failure{Cause::kCancelled, where};
    }
    const LoginEvent event = shared.WaitLoginEvent(run, login);
    korvo::Result<DeviceHolding> holding = Failure{Cause::kCancelled, where};
    if (event.event == sdk::kEventLoginOk) {
        holding = ReadHolding(run, login, true, where);
    } else if (event.event != 0) {
        holding = LoginFailureOf(event.reason, where);
    }
    shared.EndJobLogin(run);
    return holding;
}

}  // namespace korvo::provision
