/*
 * Runs a recorder job over HTTP, using one request object that carries the job's timeouts and
 * cancel signal. The steps go in order: read the status page (only for Set MAC), claim the SN,
 * take a MAC and send the MAC command and then the port command, send the SN, read back, and
 * finally settle the MAC, the SN write and the SN claim. Any return made after the SN is claimed
 * settles that claim first. ReadWebDevice reuses the same status read for a one-off look that
 * writes nothing.
 */
#include "WebJob.h"

#include <korvo/provision/WebPath.h>

namespace korvo::provision {

namespace {

// Reads the status page, the job's first step with Set MAC. False when the
// job ends here.
bool ReadStatus(const JobContext& context, web::CHttpRequest& request, const std::string& credentials,
                StatusPage& page) {
    const Job& job = context.job;
    // The step is told before the request, so a listener sees it while the request waits.
    context.Tell(JobStep::kReadingDevice);
    korvo::Result<StatusPage> read = FetchStatusPage(request, job.deviceIp, job.port, credentials, WhereOf(job));
    if (read) {
        page = std::move(read.Value());
        return true;
    }
    const Cause cause = read.Error().cause;
    // A login refusal ends the job as unauthorized and a cancel ends it as cancelled. Every other
    // cause ends it as unread, including a connection refused, no answer, or a wrong device type.
    context.outcome.end = cause == Cause::kLoginRefused ? JobEnd::kStatusUnauthorized
                          : cause == Cause::kCancelled  ? JobEnd::kCancelled
                                                        : JobEnd::kStatusUnread;
    // The fault is kept as well as the end, so the outcome can say why in words.
    context.outcome.failure = read.Error();
    return false;
}

// An error passes through unchanged. A successful read has its MAC, model and name converted from
// the page's fields, and its SN copied as the page read gave it.
korvo::Result<DeviceHolding> HoldingOf(korvo::Result<StatusPage> read) {
    if (!read) return read.Error();
    const DeviceStatus& status = read.Value().status;
    DeviceHolding holding;
    holding.mac = RequestText(status.m_strMac);
    holding.sn = read.Value().sn;
    holding.model = RequestText(status.m_strDeviceType);
    holding.name = RequestText(status.m_strDevName);
    return holding;
}

}  // namespace

korvo::Result<DeviceHolding> ReadWebDevice(const Job& job, const web::CancelSignal* cancel) {
    // A request object of its own, with the job's timeouts, independent of any running job's
    // request.
    web::CHttpRequest request(job.httpTimeouts);
    request.SetCancelSignal(cancel);
    return HoldingOf(
        FetchStatusPage(request, job.deviceIp, job.port, MakeCredentials(job.user, job.password), WhereOf(job)));
}

void RunWebJob(const JobContext& context) {
    const Job& job = context.job;
    Outcome& outcome = context.outcome;
    const std::string where = WhereOf(job);
    web::CHttpRequest request(job.httpTimeouts);
    request.SetCancelSignal(&context.run.cancel);
    const std::string credentials = MakeCredentials(job.user, job.password);

    // The device as the path knows it before its first write: by the MAC it
    // reported when the status page is read (Set MAC), else by its address.
    DeviceIdentity device = IdentityOf(job);
    StatusPage page;
    // An SN-only job never reads the page before writing. Its device stays known by its address
    // alone.
    if (job.setMac) {
        if (!ReadStatus(context, request, credentials, page)) return;
        device.reportedMac = RequestText(page.status.m_strMac);
        device.reportedName = RequestText(page.status.m_strDevName);
        device.reportedModel = RequestText(page.status.m_strDeviceType);
    }
    SnClaim claim;
    // When the claim fails, the job ends here, before any write and with no claim to settle.
    if (!ClaimSn(context, device, claim)) return;

    // The MAC command, then the port command with the status page's values
    // whatever the MAC command's outcome (its answer is not judged).
    const bool sendMac = job.setMac && WantsNewMac(context, device);
    MacTake take;
    korvo::Status macAnswer;
    if (sendMac) {
        // No MAC command goes out when the take fails or a cancel was found after the take. The SN
        // claim is still settled before returning.
        if (!TakeMac(context, device, take) || GiveBackIfCancelled(context, take)) {
            SettleSn(context, claim);
            return;
        }
        const std::string port = RequestText(job.port);
        const std::string user = RequestText(job.user);
        // The page was filled by ReadStatus above, because sendMac requires setMac.
        const CommandStatusValues values = CommandValuesOf(page.status);
        // The address is recorded before the command is sent, so the outcome names it even when
        // the answer is lost.
        outcome.macSent = take.mac;
        context.Tell(JobStep::kWritingMac, take.mac);
        macAnswer = SendWebCommand(request, MacCommandUrl(job.deviceIp, port, user, values, take.mac), credentials,
                                   where, Cause::kRefusedMac);
        // The port step is judged only by its own answer. It is sent even when the MAC command was
        // refused.
        outcome.port = SendWebCommand(request, PortCommandUrl(job.deviceIp, port, user, values), credentials, where,
                                      Cause::kOther)
                           ? Step::kSucceeded
                           : Step::kFailed;
    }
    // A cancel stops the SN command from being sent, but it does not undo a MAC command that was
    // already sent.
    const bool sendSn = job.setSn && !context.Cancelled();
    // The SN text is built even when it is not sent, because HoldingAtItsWord below takes it
    // either way.
    const std::string sn = RequestText(job.sn);
    korvo::Status snAnswer;
    if (sendSn) {
        context.Tell(JobStep::kWritingSn, {}, sn);
        snAnswer = SendWebCommand(request, SnCommandUrl(job.deviceIp, RequestText(job.port), sn), credentials, where,
                                  Cause::kRefusedSn);
    }

    // Read back: a write counts only once the device holds what was sent.
    korvo::Result<DeviceHolding> back = korvo::Fault{Cause::kReadBackFailed, where};
    if (!job.readBack) {
        // Without read-back, what the device holds is taken from its answers alone, and no further
        // request goes out.
        back = HoldingAtItsWord(sendMac && macAnswer, take.mac, sendSn && snAnswer, sn);
    } else if ((sendMac && macAnswer) || (sendSn && snAnswer)) {
        context.Tell(JobStep::kReadingDevice);
        back = HoldingOf(FetchStatusPage(request, job.deviceIp, job.port, credentials, where));
        NoteReadBack(context, back);
    }
    // Settling goes in this order: the MAC, then the SN write, then the SN claim.
    if (sendMac) SettleMac(context, take, macAnswer, back, device.reportedMac, false);
    if (sendSn) SettleSnWrite(context, sn, snAnswer, back);
    SettleSn(context, claim);
    // Cancellation is checked at the very end. A cancel that arrives after any step reports the
    // job as cancelled, even though the steps that ran are still settled.
    outcome.end = context.Cancelled() ? JobEnd::kCancelled : JobEnd::kRan;
}

}  // namespace korvo::provision
