// A value, or the fault that says why there is none: what every operation
// that can fail at a device or a store returns. The caller must look at it.
//
//   korvo::Result<DeviceHolding> held = engine.ReadDevice(request);
//   if (!held) return Show(DescribeFault(held.Error()));
//   Use(held.Value());
//
// Reading the side that is not there is a programming error (asserted in
// checking builds). Result<void> (Status) is a success without a value.
#pragma once

#include <cassert>
#include <utility>
#include <variant>

#include <korvo/core/Fault.h>

namespace korvo {

template <class T, class E = Fault>
class [[nodiscard]] Result {
public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
    Result(E error) : m_state(std::in_place_index<1>, std::move(error)) {}  // NOLINT

    bool Ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return Ok(); }

    const T& Value() const& {
        assert(Ok());
        return std::get<0>(m_state);
    }
    T& Value() & {
        assert(Ok());
        return std::get<0>(m_state);
    }
    T&& Value() && {
        assert(Ok());
        return std::get<0>(std::move(m_state));
    }
    const E& Error() const {
        assert(!Ok());
        return std::get<1>(m_state);
    }

private:
    std::variant<T, E> m_state;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    Result(E error) : m_error(std::move(error)), m_failed(true) {}  // NOLINT: implicit by design

    bool Ok() const { return !m_failed; }
    explicit operator bool() const { return Ok(); }
    const E& Error() const {
        assert(!Ok());
        return m_error;
    }

private:
    E m_error{};
    bool m_failed = false;
};

using Status = Result<void>;

}  // namespace korvo
