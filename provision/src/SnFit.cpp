/*
 * Checks whether a serial number fits the way it will be sent, and reports the limit and the SN's
 * length when it does not. On the web path, the percent-encoded value must keep the SN command's
 * URL within the parser's path limit. On any other path, the raw bytes must fit the SDK's serial
 * field.
 */
#include <korvo/provision/SnFit.h>

#include <algorithm>
#include <string>

#include <korvo/provision/WebCommands.h>
#include <korvo/provision/WebPath.h>
#include <korvo/sdk/SdkRecords.h>
#include <korvo/web/Url.h>

namespace korvo::provision {

SnFit FitSn(DeviceType type, uint32_t deviceIp, std::string_view port, std::string_view sn) {
    SnFit fit;
    if (UsesWebPath(type)) {
        // The value goes in percent-encoded: that is what must fit the URL.
        if (FitsRequest(SnCommandUrl(deviceIp, port, sn))) return fit;
        // The room left for the value is the path limit minus the path of the same command with an
        // empty SN. The min keeps that subtraction from wrapping when the empty command alone is
        // already over the limit.
        const std::size_t used = web::ParseUrl(SnCommandUrl(deviceIp, port, "")).m_strPath.size();
        fit.fits = false;
        fit.limit = web::kMaxUrlPathLength - std::min(web::kMaxUrlPathLength, used);
        // The length is counted after encoding, so it is in the same units as the limit. For
        // example, each space costs three bytes.
        fit.length = PercentEncodeValue(sn).size();
        return fit;
    }
    // The limit here is counted in raw bytes, with no encoding.
    if (sn.size() <= sdk::kMaxSerialBytes) return fit;
    fit.fits = false;
    fit.limit = sdk::kMaxSerialBytes;
    fit.length = sn.size();
    return fit;
}

}  // namespace korvo::provision
