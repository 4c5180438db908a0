// What one exchange of the HTTP client gives back: the response, or the
// failure that says why there is none. The caller must look at it.
#pragma once

#include <korvo/core/Result.h>
#include <korvo/web/HttpError.h>
#include <korvo/web/HttpResponse.h>

namespace korvo::web {

// The program's one result type, with the client's own failure (its kind,
// host, port, wait and errno); CauseOf gives the program's cause for it.
// Reading the side that is not there is a programming error (asserted in
// checking builds).
class [[nodiscard]] HttpResult : public korvo::Result<HttpResponse, HttpFailure> {
public:
    using Result::Result;

    const HttpResponse& Response() const& { return Value(); }
    HttpResponse& Response() & { return Value(); }
};

}  // namespace korvo::web
