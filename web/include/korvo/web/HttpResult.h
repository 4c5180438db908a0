// What one exchange of the HTTP client gives back: the response, or the
// failure that says why there is none. The caller must look at it.
#pragma once

#include <cassert>
#include <utility>
#include <variant>

#include <korvo/web/HttpError.h>
#include <korvo/web/HttpResponse.h>

namespace korvo::web {

// Reading the side that is not there is a programming error (asserted in
// checking builds).
class [[nodiscard]] HttpResult {
public:
    HttpResult(HttpResponse response) : m_state(std::move(response)) {}  // NOLINT: implicit by design
    HttpResult(HttpFailure failure) : m_state(std::move(failure)) {}     // NOLINT

    bool Ok() const { return m_state.index() == 0; }

    const HttpResponse& Response() const {
        assert(Ok());
        return std::get<0>(m_state);
    }
    HttpResponse& Response() {
        assert(Ok());
        return std::get<0>(m_state);
    }
    const HttpFailure& Error() const {
        assert(!Ok());
        return std::get<1>(m_state);
    }

private:
    std::variant<HttpResponse, HttpFailure> m_state;
};

}  // namespace korvo::web
