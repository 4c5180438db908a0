#include "WebJob.h"

#include <korvo/provision/WebPath.h>

namespace korvo::provision {

namespace {

// Reads the status page into `status`. False when the job ends here.
bool ReadStatus(const JobContext& context, web::CHttpRequest& request, const std::string& credentials,
                DeviceStatus& status) {
    const Job& job = context.job;
    context.Tell(JobStep::kReadingDevice);
    const StatusReadResult read = ReadDeviceStatus(request, job.deviceIp, job.port, credentials, status);
    switch (read.read) {
    case StatusRead::kOk:
        return true;
    case StatusRead::kUnauthorized:
        context.outcome.end = JobEnd::kStatusUnauthorized;
        context.outcome.failure = Failure{Cause::kLoginRefused, WhereOf(job)};
        return false;
    case StatusRead::kFailed:
        break;
    }
    const bool cancelled = read.failure.kind == WebFailureKind::kCancelled;
    context.outcome.end = cancelled ? JobEnd::kCancelled : JobEnd::kStatusUnread;
    context.outcome.failure = FailureOf(read.failure, WhereOf(job));
    return false;
}

// The MAC command and then the port command, with the status page's values.
void WriteMac(const JobContext& context, web::CHttpRequest& request, const std::string& credentials,
              const DeviceStatus& status, const MacTake& take) {
    const Job& job = context.job;
    const std::string port = RequestText(job.port);
    const std::string user = RequestText(job.user);
    const CommandStatusValues values = CommandValuesOf(status);
    context.outcome.macSent = take.mac;
    context.Tell(JobStep::kWritingMac, take.mac);
    const WebAnswer answer =
        SendWebCommand(request, MacCommandUrl(job.deviceIp, port, user, values, take.mac), credentials);
    if (!answer.ok && answer.failure.kind != WebFailureKind::kNone) {
        context.outcome.failure = FailureOf(answer.failure, WhereOf(job));
    }
    const MacWrite write = answer.ok                                              ? MacWrite::kTaken
                           : answer.failure.kind == WebFailureKind::kCancelled ? MacWrite::kCutOff
                                                                               : MacWrite::kRefused;
    SettleMac(context, take, write, false, Cause::kRefusedMac);
    // Sent whatever the MAC command's outcome; its answer is not judged.
    context.outcome.port =
        SendWebCommand(request, PortCommandUrl(job.deviceIp, port, user, values), credentials).ok ? Step::kSucceeded
                                                                                                 : Step::kFailed;
}

void WriteSn(const JobContext& context, web::CHttpRequest& request, const std::string& credentials) {
    const Job& job = context.job;
    const std::string sn = RequestText(job.sn);
    context.Tell(JobStep::kWritingSn, {}, sn);
    const WebAnswer answer = SendWebCommand(request, SnCommandUrl(job.deviceIp, RequestText(job.port), sn), credentials);
    context.outcome.sn = answer.ok ? Step::kSucceeded : Step::kFailed;
    if (!answer.ok && !context.outcome.failure) {
        context.outcome.failure = answer.failure.kind != WebFailureKind::kNone ? FailureOf(answer.failure, WhereOf(job))
                                                                              : Failure{Cause::kRefusedSn, WhereOf(job)};
    }
}

}  // namespace

void RunWebJob(const JobContext& context) {
    const Job& job = context.job;
    Outcome& outcome = context.outcome;
    web::CHttpRequest request(job.httpTimeouts);
    request.SetCancelSignal(&context.run.cancel);
    const std::string credentials = MakeCredentials(job.user, job.password);

    // The device as the path knows it before its first write: by the MAC it
    // reported when the status page is read (Set MAC), else by its address.
    DeviceIdentity device = IdentityOf(job);
    DeviceStatus status;
    if (job.setMac) {
        if (!ReadStatus(context, request, credentials, status)) return;
        device.reportedMac = RequestText(status.m_strMac);
        device.reportedName = RequestText(status.m_strDevName);
        device.reportedModel = RequestText(status.m_strDeviceType);
    }
    SnClaim claim;
    if (!ClaimSn(context, device, claim)) return;
    if (job.setMac && WantsNewMac(context, device)) {
        MacTake take;
        if (!TakeMac(context, device, take)) {
            SettleSn(context, claim);
            return;
        }
        WriteMac(context, request, credentials, status, take);
    }
    if (job.setSn && !context.Cancelled()) WriteSn(context, request, credentials);
    SettleSn(context, claim);
    outcome.end = context.Cancelled() ? JobEnd::kCancelled : JobEnd::kRan;
}

}  // namespace korvo::provision
