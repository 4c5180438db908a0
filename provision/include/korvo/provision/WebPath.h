// The steps of the web path, each one blocking exchange with a recorder
// through an HTTP client the caller owns (its waits and cancel signal apply).
// The engine runs them in the order of a press of Set; the window offers
// them one by one under their own names.
//
// Every step judges the answer itself and says what failed in the program's
// one cause enumeration, for the device named `where` ("a.b.c.d:port").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <korvo/core/Result.h>
#include <korvo/provision/DeviceStatus.h>
#include <korvo/provision/WebCommands.h>
#include <korvo/web/HttpRequest.h>

namespace korvo::provision {

// Text that goes into a request or record, in the devices' character set
// (web::kDeviceCharset), whatever the process locale.
std::string RequestText(std::u16string_view text);
// Text that came from a device, from kDeviceCharset.
std::u16string DeviceText(std::string_view bytes);

// The Basic credentials of every request: Base64 of "user:password" in the
// devices' character set (web::MakeBasicCredentials).
std::string MakeCredentials(std::u16string_view user, std::u16string_view password);

// The status values that the MAC and port commands send back.
CommandStatusValues CommandValuesOf(const DeviceStatus& status);

// The status page's key for the SN. Not one of the 25 values of
// DeviceStatus: a recorder that lists it lets the SN be read back, one that
// does not leaves the SN unverified.
inline constexpr std::u16string_view kSnPageKey = u"<br>getlongsesn=";

// What the status page says.
struct StatusPage {
    DeviceStatus status;
    std::optional<std::string> sn;  // the SN, when the page lists it
};

// Fetches "http://a.b.c.d:port/ini.htm" and judges it: "200 OK" gives the
// page's values; "401 Unauthorized" kLoginRefused; an answer that is not
// HTTP, or another status (no status page here), kWrongDeviceType; no
// answer the client's cause (kConnectionRefused, kNoAnswer with the wait
// that passed, kCancelled, ...).
korvo::Result<StatusPage> FetchStatusPage(web::CHttpRequest& request, uint32_t deviceIp, std::u16string_view port,
                                         const std::string& credentials, const std::string& where);

// Sends one command URL and judges its answer: success on "200 OK";
// `refused` for another HTTP status (kLoginRefused for "401
// Unauthorized"); kWrongDeviceType for an answer that is not HTTP; the
// client's cause when no answer came.
korvo::Status SendWebCommand(web::CHttpRequest& request, const std::string& url, const std::string& credentials,
                             const std::string& where, Cause refused);

// Whether the client sends `url` whole (a longer one fails before sending).
bool FitsRequest(const std::string& url);

}  // namespace korvo::provision
