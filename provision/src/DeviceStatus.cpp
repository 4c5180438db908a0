/*
 * Reads a recorder's status page at "/ini.htm". StatusPageUrl builds the address, ReadStatusPage
 * fetches it with HttpGet, and JudgeStatusRead sorts the answer by its header. Only a "200 OK"
 * answer has its body converted from the devices' character set and parsed by ParseStatusPage.
 * Every value is found by its key in the "<br>"-separated page text through ValueOf, which
 * GetPageValue also offers to callers.
 */
#include <korvo/provision/DeviceStatus.h>

#include <korvo/core/Ipv4.h>
#include <korvo/core/TextRules.h>
#include <korvo/web/HttpRequest.h>
#include <korvo/web/TextConversion.h>

namespace korvo {

namespace {

constexpr std::u16string_view kSeparator = u"<br>";

// Gives the text after the first occurrence of key, up to the next "<br>" or the page's end. An
// absent key gives an empty view, the same as an empty value. For example, "<br>mac=" in
// "x<br>mac=00:11<br>y" gives "00:11".
std::u16string_view ValueOf(std::u16string_view key, std::u16string_view page) {
    const std::size_t at = page.find(key);
    if (at == std::u16string_view::npos) {
        return {};
    }
    const std::u16string_view rest = page.substr(at + key.size());
    return rest.substr(0, rest.find(kSeparator));
}

}  // namespace

std::u16string GetPageValue(std::u16string key, std::u16string page) {
    return std::u16string(ValueOf(key, page));
}

DeviceStatus ParseStatusPage(std::u16string_view page) {
    DeviceStatus s;
    const auto text = [&](std::u16string_view key) { return std::u16string(ValueOf(key, page)); };
    const auto number = [&](std::u16string_view key) { return ParseDecimalInt32(ValueOf(key, page)); };
    // Only this key has no leading "<br>", so it can also match at the very start of the page. The
    // others need the separator before them, so they cannot match a longer key that merely ends in
    // the same letters.
    s.m_strNetIp = text(u"netip=");
    s.m_strNetmask = text(u"<br>netmask=");
    s.m_strGateway = text(u"<br>gateway=");
    s.m_strDns1 = text(u"<br>dns1=");
    s.m_strDns2 = text(u"<br>dns2=");
    s.m_strMac = text(u"<br>mac=");
    s.m_nDhcpEnable = number(u"<br>dhcpenable=");
    s.m_nP2pEnable = number(u"<br>p2penable=");
    s.m_nHttpPort = number(u"<br>httpport=");
    s.m_nRtspServerPort = number(u"<br>rtspserverport=");
    s.m_nTcpPort = number(u"<br>tcpport=");
    s.m_strMulticast = text(u"<br>multicast=");
    s.m_nLanguage = number(u"<br>getlanguage=");
    s.m_nRecycleRecord = number(u"<br>getrecyclerecord=");
    s.m_nDrvId = number(u"<br>getdrvid=");
    s.m_nOutDevice = number(u"<br>getoutdevice=");
    s.m_nVideoMode = number(u"<br>getvideomode=");
    s.m_nResolution = number(u"<br>getresolution=");
    s.m_nStandbyTime = number(u"<br>getstandbytime=");
    s.m_nSysDevType = number(u"<br>getsysdevtype=");
    s.m_nSysChanNum = number(u"<br>getsyschannum=");
    s.m_strDeviceType = text(u"<br>getdevicetype=");
    s.m_strSoftwareVersion = text(u"<br>getsoftwareversion=");
    s.m_strSoftwareDate = text(u"<br>getsoftwaredate=");
    s.m_strDevName = text(u"<br>getdevname=");
    return s;
}

// The header is searched anywhere, case-sensitively. "200 OK" is checked first, so a header
// holding both texts counts as kOk. Any HttpGet result other than 1 is a failure, whatever the
// header says.
StatusRead JudgeStatusRead(int httpGetResult, std::string_view headerText) {
    if (httpGetResult != 1) {
        return StatusRead::kFailed;
    }
    if (headerText.find("200 OK") != std::string_view::npos) {
        return StatusRead::kOk;
    }
    if (headerText.find("401 Unauthorized") != std::string_view::npos) {
        return StatusRead::kUnauthorized;
    }
    return StatusRead::kFailed;
}

std::string StatusPageUrl(std::uint32_t ip, std::u16string_view port) {
    std::string url = "http://" + FormatIpv4(ip) + ":" + web::WideToAnsi(port, web::kDeviceCharset) + "/ini.htm";
    // A URL longer than kMaxStatusPageUrlLength gives an empty string, not a shortened one.
    return url.size() <= kMaxStatusPageUrlLength ? url : std::string();
}

StatusRead ReadStatusPage(web::CHttpRequest& request, const std::string& url, const std::string& credentials,
                          DeviceStatus& status) {
    std::string requestText;
    std::string header;
    std::string body;
    const int got = web::HttpGet(request, url, credentials, requestText, header, body);
    const StatusRead outcome = JudgeStatusRead(got, header);
    if (outcome == StatusRead::kOk) {
        // `status` is written only on kOk; on any other outcome the caller's values stay as they
        // were.
        status = ParseStatusPage(web::AnsiToWide(body, web::kDeviceCharset));
    }
    return outcome;
}

}  // namespace korvo
