// A listener on 127.0.0.1 that never accepts, with its queue filled: it drops
// new SYNs, so a connect to it neither succeeds nor fails until the client's
// own wait runs out.
#pragma once

#include <cstdint>
#include <vector>

namespace korvo::web::testing {

class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    // False when no listener could be made (the port is then 0).
    bool Listening() const { return m_listener >= 0; }
    std::uint16_t Port() const { return m_port; }

private:
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::vector<int> m_fillers;  // connections that fill the queue
};

}  // namespace korvo::web::testing
