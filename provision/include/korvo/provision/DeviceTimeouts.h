// How long a device's web server is given to answer: its storage commands
// take longer than the rest, so the wait is chosen by the command's URL.
#pragma once

#include <string_view>

#include <korvo/web/HttpRequest.h>

namespace korvo {

// Send and receive time-out, in milliseconds, for a request to `url`:
// 60000 for a storage format ("vb.htm?sdformat=1"), 20000 for other storage
// commands ("timefrequency=-1" or "vb.htm?sd"), 15000 for everything else.
// Case-sensitive search anywhere in the URL.
int TimeoutForUrl(std::string_view url);

// The waits every request to a device runs with: the client's connect wait
// and the send and receive time-out chosen by TimeoutForUrl.
web::HttpTimeouts DeviceHttpTimeouts();

}  // namespace korvo
