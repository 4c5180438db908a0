// The steps of the web path, each one blocking exchange with a recorder
// through an HTTP client the caller owns (its waits and cancel signal apply).
// The engine runs them in the order of a press of Set; the window offers
// them one by one under their own names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <korvo/provision/WebCommands.h>
#include <korvo/provision/DeviceStatus.h>
#include <korvo/provision/Outcome.h>
#include <korvo/web/HttpRequest.h>

namespace korvo::provision {

// Text that goes into a request or record: the thread's 8-bit character set.
std::string RequestText(std::u16string_view text);

// The Basic credentials of every request: Base64 of "user:password".
std::string MakeCredentials(std::u16string_view user, std::u16string_view password);

// The status values that the MAC and port commands send back.
CommandStatusValues CommandValuesOf(const DeviceStatus& status);

// Why an exchange with the device got no answer to judge.
enum class WebFailureKind {
    kNone,             // an answer came (it may still say no)
    kRefused,          // nothing listens at the address and port
    kTimedOut,         // no connection or no answer within `waitMs`
    kNameNotResolved,  // the host name names no host
    kCancelled,        // the job's cancel signal cut the exchange off
    kBadAnswer,        // what came is not an HTTP answer this client takes
    kOther,            // `detail` says what
};

struct WebFailure {
    WebFailureKind kind = WebFailureKind::kNone;
    int waitMs = 0;
    std::string detail;
};

// The operator's failure for a web failure at `where`.
Failure FailureOf(const WebFailure& failure, const std::string& where);

struct [[nodiscard]] StatusReadResult {
    StatusRead read = StatusRead::kFailed;
    WebFailure failure;  // kFailed without an answer: why
};

// Fetches "http://a.b.c.d:port/ini.htm" and judges it; on kOk `status`
// holds the page's values, otherwise it is left as it was.
StatusReadResult ReadDeviceStatus(web::CHttpRequest& request, uint32_t deviceIp, std::u16string_view port,
                                  const std::string& credentials, DeviceStatus& status);

struct [[nodiscard]] WebAnswer {
    bool ok = false;     // the device answered "200 OK"
    WebFailure failure;  // no answer at all: why
};

// Sends one command URL and judges its answer.
WebAnswer SendWebCommand(web::CHttpRequest& request, const std::string& url, const std::string& credentials);

// Whether the client sends `url` whole (a longer one fails before sending).
bool FitsRequest(const std::string& url);

}  // namespace korvo::provision
