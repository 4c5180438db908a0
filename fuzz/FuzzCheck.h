// What the fuzz targets share: a property check that stops the run the way
// libFuzzer recognises as a finding, and a reader that cuts one input into
// the several arguments a target needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

// A broken property is a finding just like a crash: abort() makes libFuzzer
// save the input, and makes the corpus replay fail.
#define FUZZ_CHECK(condition)                                                              \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

namespace korvo::fuzz {

// Hands out the input's bytes from the front: small numbers first, the rest
// as text. Reading past the end yields zeros and empty texts, so every input
// is usable.
class InputReader {
public:
    InputReader(const std::uint8_t* data, std::size_t size)
        : m_rest(reinterpret_cast<const char*>(data), size) {}

    std::uint8_t Byte() {
        if (m_rest.empty()) return 0;
        const auto b = static_cast<std::uint8_t>(m_rest.front());
        m_rest.remove_prefix(1);
        return b;
    }

    // Up to `length` bytes, fewer at the end.
    std::string_view Text(std::size_t length) {
        const std::string_view t = m_rest.substr(0, length);
        m_rest.remove_prefix(t.size());
        return t;
    }

    std::string_view Rest() {
        const std::string_view t = m_rest;
        m_rest = {};
        return t;
    }

private:
    std::string_view m_rest;
};

}  // namespace korvo::fuzz
