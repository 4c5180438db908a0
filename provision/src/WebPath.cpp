#include <korvo/provision/WebPath.h>

#include <korvo/web/BasicCredentials.h>
#include <korvo/web/HttpError.h>
#include <korvo/web/HttpRequest.h>
#include <korvo/web/HttpResult.h>
#include <korvo/web/TextConversion.h>
#include <korvo/web/Url.h>

namespace korvo::provision {

std::string RequestText(std::u16string_view text) { return web::WideToAnsi(text); }

std::string MakeCredentials(std::u16string_view user, std::u16string_view password) {
    return web::MakeBasicCredentials(user, password);
}

CommandStatusValues CommandValuesOf(const DeviceStatus& status) {
    CommandStatusValues values;
    values.netmask = RequestText(status.m_strNetmask);
    values.gateway = RequestText(status.m_strGateway);
    values.dns1 = RequestText(status.m_strDns1);
    values.dns2 = RequestText(status.m_strDns2);
    values.dhcpEnable = status.m_nDhcpEnable;
    values.rtspServerPort = status.m_nRtspServerPort;
    values.tcpPort = status.m_nTcpPort;
    values.httpPort = status.m_nHttpPort;
    values.multicast = RequestText(status.m_strMulticast);
    return values;
}

Failure FailureOf(const WebFailure& failure, const std::string& where) {
    switch (failure.kind) {
    case WebFailureKind::kNone:
        return {};
    case WebFailureKind::kRefused:
        return Failure{Cause::kConnectionRefused, where};
    case WebFailureKind::kTimedOut:
        return Failure{Cause::kNoAnswer, where, failure.waitMs};
    case WebFailureKind::kNameNotResolved:
        return Failure{Cause::kNameNotResolved, where};
    case WebFailureKind::kCancelled:
        return Failure{Cause::kCancelled, where};
    case WebFailureKind::kBadAnswer:
        return Failure{Cause::kBadAnswer, where};
    case WebFailureKind::kOther:
        break;
    }
    return Failure{Cause::kOther, where, 0, failure.detail};
}

namespace {

WebFailure WebFailureOf(const web::HttpFailure& failure) {
    switch (failure.m_kind) {
    case web::HttpError::kConnectionRefused:
        return WebFailure{WebFailureKind::kRefused, 0, {}};
    case web::HttpError::kTimedOut:
        return WebFailure{WebFailureKind::kTimedOut, failure.m_nWaitMs, {}};
    case web::HttpError::kNameNotResolved:
        return WebFailure{WebFailureKind::kNameNotResolved, 0, {}};
    case web::HttpError::kCancelled:
        return WebFailure{WebFailureKind::kCancelled, 0, {}};
    case web::HttpError::kBadFraming:
    case web::HttpError::kTooLarge:
        return WebFailure{WebFailureKind::kBadAnswer, 0, {}};
    default:
        return WebFailure{WebFailureKind::kOther, 0, web::DescribeHttpError(failure)};
    }
}

// The exchange went out but nothing came back before the receive wait ran
// out or the device closed: for the operator that is no answer.
WebFailure SilentAnswer(const web::CHttpRequest& request, const std::string& url) {
    return WebFailure{WebFailureKind::kTimedOut, web::IoTimeoutFor(request.Timeouts(), url), {}};
}

// One GET; on success the three texts, else the failure.
struct Exchanged {
    bool sent = false;
    std::string header;
    std::string body;
    WebFailure failure;
};

Exchanged Exchange(web::CHttpRequest& request, const std::string& url, const std::string& credentials) {
    Exchanged exchanged;
    web::HttpResult result = web::Get(request, url, credentials);
    if (!result.Ok()) {
        exchanged.failure = WebFailureOf(result.Error());
        return exchanged;
    }
    exchanged.sent = true;
    exchanged.header = std::move(result.Response().m_strHeader);
    // The body only up to its first NUL byte, as the status page is read.
    const std::string& body = result.Response().m_strBody;
    exchanged.body = body.substr(0, body.find('\0'));
    if (exchanged.header.empty()) exchanged.failure = SilentAnswer(request, url);
    return exchanged;
}

}  // namespace

StatusReadResult ReadDeviceStatus(web::CHttpRequest& request, uint32_t deviceIp, std::u16string_view port,
                                  const std::string& credentials, DeviceStatus& status) {
    StatusReadResult result;
    const Exchanged page = Exchange(request, StatusPageUrl(deviceIp, port), credentials);
    result.read = JudgeStatusRead(page.sent ? 1 : 0, page.header);
    if (result.read == StatusRead::kOk) status = ParseStatusPage(web::AnsiToWide(page.body));
    if (result.read == StatusRead::kFailed) result.failure = page.failure;
    return result;
}

WebAnswer SendWebCommand(web::CHttpRequest& request, const std::string& url, const std::string& credentials) {
    WebAnswer answer;
    const Exchanged command = Exchange(request, url, credentials);
    answer.ok = IsCommandSuccessful(command.sent ? 1 : 0, command.header);
    if (!answer.ok) answer.failure = command.failure;
    return answer;
}

bool FitsRequest(const std::string& url) { return !web::ParseUrl(url).m_bCut; }

}  // namespace korvo::provision
