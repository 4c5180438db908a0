// What one successful exchange of the HTTP client returns.
#pragma once

#include <string>

namespace korvo::web {

// Every text keeps its bytes exactly as they went out or came in (NUL bytes
// included); c_str() is NUL-terminated.
struct HttpResponse {
    std::string m_strRequest;  // the bytes that were sent
    std::string m_strHeader;   // from the first byte through the header's empty line
    std::string m_strBody;     // the body as received: chunk lines, compression and all
    int m_nBodyLength = 0;     // m_strBody.size()
};

}  // namespace korvo::web
