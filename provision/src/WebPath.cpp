#include <korvo/provision/WebPath.h>

#include <korvo/web/BasicCredentials.h>
#include <korvo/web/HttpRequest.h>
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

// Why the client's last exchange got no answer.
WebFailure FailureOfExchange() { return WebFailure{WebFailureKind::kOther, 0, "no answer to judge"}; }

}  // namespace

StatusReadResult ReadDeviceStatus(web::CHttpRequest& request, uint32_t deviceIp, std::u16string_view port,
                                  const std::string& credentials, DeviceStatus& status) {
    StatusReadResult result;
    std::string requestText, header, body;
    const std::string url = StatusPageUrl(deviceIp, port);
    const int got = web::HttpGet(request, url, credentials, requestText, header, body);
    result.read = JudgeStatusRead(got, header);
    if (result.read == StatusRead::kOk) status = ParseStatusPage(web::AnsiToWide(body));
    if (got != 1) result.failure = FailureOfExchange();
    return result;
}

WebAnswer SendWebCommand(web::CHttpRequest& request, const std::string& url, const std::string& credentials) {
    WebAnswer answer;
    std::string requestText, headerText, bodyText;
    const int sent = web::HttpGet(request, url, credentials, requestText, headerText, bodyText);
    answer.ok = IsCommandSuccessful(sent, headerText);
    if (sent != 1) answer.failure = FailureOfExchange();
    return answer;
}

bool FitsRequest(const std::string& url) { return !web::ParseUrl(url).m_bCut; }

}  // namespace korvo::provision
