#include <korvo/provision/WebPath.h>

#include <korvo/web/BasicCredentials.h>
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

StatusRead ReadDeviceStatus(web::CHttpRequest& request, uint32_t deviceIp, std::u16string_view port,
                            const std::string& credentials, DeviceStatus& status) {
    return ReadStatusPage(request, StatusPageUrl(deviceIp, port), credentials, status);
}

bool SendWebCommand(web::CHttpRequest& request, const std::string& url, const std::string& credentials) {
    std::string requestText, headerText, bodyText;
    const int sent = web::HttpGet(request, url, credentials, requestText, headerText, bodyText);
    return IsCommandSuccessful(sent, headerText);
}

bool FitsRequest(const std::string& url) { return !web::ParseUrl(url).m_bCut; }

}  // namespace korvo::provision
