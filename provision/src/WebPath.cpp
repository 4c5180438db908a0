#include <korvo/provision/WebPath.h>

#include <algorithm>
#include <chrono>

#include <korvo/web/BasicCredentials.h>
#include <korvo/web/HttpError.h>
#include <korvo/web/HttpResult.h>
#include <korvo/web/TextConversion.h>
#include <korvo/web/Url.h>

namespace korvo::provision {

std::string RequestText(std::u16string_view text) { return web::WideToAnsi(text, web::kDeviceCharset); }

std::u16string DeviceText(std::string_view bytes) { return web::AnsiToWide(bytes, web::kDeviceCharset); }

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

namespace {

using Clock = std::chrono::steady_clock;

// One GET, judged as far as every request is: the answer is an HTTP answer,
// or the fault that says why there is none.
korvo::Result<web::HttpResponse> Exchange(web::CHttpRequest& request, const std::string& url,
                                          const std::string& credentials, const std::string& where) {
    const Clock::time_point start = Clock::now();
    web::HttpResult result = web::Get(request, url, credentials);
    if (!result.Ok()) {
        const web::HttpFailure& failure = result.Error();
        return korvo::Fault{web::CauseOf(failure), where, failure.m_nWaitMs, web::DescribeHttpError(failure)};
    }
    web::HttpResponse& response = result.Response();
    if (response.m_strHeader.empty()) {
        // Sent, and nothing came back before the receive wait ran out or the
        // device closed: no answer, within the wait that actually passed (a
        // device may close long before the client would give up).
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        const int wait = std::min(static_cast<int>(waited), web::IoTimeoutFor(request.Timeouts(), url));
        return korvo::Fault{Cause::kNoAnswer, where, wait};
    }
    // Something answered that does not speak HTTP: a device of the SDK's
    // kind at this port.
    if (response.m_strHeader.rfind("HTTP/", 0) != 0) return korvo::Fault{Cause::kWrongDeviceType, where};
    return std::move(response);
}

bool Holds(const std::string& header, std::string_view phrase) { return header.find(phrase) != std::string::npos; }

}  // namespace

korvo::Result<StatusPage> FetchStatusPage(web::CHttpRequest& request, uint32_t deviceIp, std::u16string_view port,
                                         const std::string& credentials, const std::string& where) {
    const std::string url = StatusPageUrl(deviceIp, port);
    if (url.empty()) return korvo::Fault{Cause::kBadRequest, where};
    korvo::Result<web::HttpResponse> answer = Exchange(request, url, credentials, where);
    if (!answer) return answer.Error();
    const web::HttpResponse& response = answer.Value();
    if (!Holds(response.m_strHeader, "200 OK")) {
        if (Holds(response.m_strHeader, "401 Unauthorized")) return korvo::Fault{Cause::kLoginRefused, where};
        // A web server without a status page is not a recorder of ours.
        return korvo::Fault{Cause::kWrongDeviceType, where};
    }
    // The body only up to its first NUL byte, as the status page is read.
    const std::string body = response.m_strBody.substr(0, response.m_strBody.find('\0'));
    const std::u16string page = DeviceText(body);
    StatusPage read;
    read.status = ParseStatusPage(page);
    if (page.find(kSnPageKey) != std::u16string::npos) {
        read.sn = RequestText(GetPageValue(std::u16string(kSnPageKey), page));
    }
    return read;
}

korvo::Status SendWebCommand(web::CHttpRequest& request, const std::string& url, const std::string& credentials,
                             const std::string& where, Cause refused) {
    korvo::Result<web::HttpResponse> answer = Exchange(request, url, credentials, where);
    if (!answer) return answer.Error();
    const std::string& header = answer.Value().m_strHeader;
    if (Holds(header, "200 OK")) return {};
    if (Holds(header, "401 Unauthorized")) return korvo::Fault{Cause::kLoginRefused, where};
    return korvo::Fault{refused, where};
}

bool FitsRequest(const std::string& url) { return !web::ParseUrl(url).m_bCut; }

}  // namespace korvo::provision
