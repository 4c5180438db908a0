// The status page parser on whatever page a device may serve.
#include <algorithm>
#include <string>

#include "FuzzCheck.h"
#include <korvo/provision/DeviceStatus.h>
#include <korvo/web/TextConversion.h>

using namespace korvo;
using namespace korvo::web;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::u16string page = AnsiToWide(bytes, "UTF-8");
    const DeviceStatus status = ParseStatusPage(page);

    // A value ends at the first separator after its key, so none holds one.
    for (const std::u16string* text : {&status.m_strNetIp, &status.m_strNetmask, &status.m_strGateway,
                                       &status.m_strDns1, &status.m_strDns2, &status.m_strMac,
                                       &status.m_strMulticast, &status.m_strDeviceType,
                                       &status.m_strSoftwareVersion, &status.m_strSoftwareDate,
                                       &status.m_strDevName}) {
        FUZZ_CHECK(text->find(u"<br>") == std::u16string::npos);
    }
    // A separator after the last entry changes no value: keys end in '=',
    // which it does not hold, and a value that ran to the end now stops there.
    FUZZ_CHECK(ParseStatusPage(page + u"<br>") == status);

    // Text that is valid UTF-8 (no '?' was put in for a broken sequence)
    // comes back byte for byte.
    if (std::count(page.begin(), page.end(), u'?') == std::count(bytes.begin(), bytes.end(), '?')) {
        FUZZ_CHECK(WideToAnsi(page, "UTF-8") == bytes);
    }
    return 0;
}
