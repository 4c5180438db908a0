// One HTTP connection of an emulated NVR: reads requests as they arrive
// (pipelined ones in turn), answers each through the device, and applies the
// device's fault behaviours (silent, slow, close_mid_header) and its time
// limits (idle connections, requests that stall).
#pragma once

#include <optional>
#include <string>

#include <korvo/devsim/net/Connection.h>
#include <korvo/devsim/nvr/NvrDevice.h>

namespace devsim {

class NvrDevice::HttpSession final : public Session {
public:
    explicit HttpSession(NvrDevice& device) : m_device(device) {}

    void OnOpen(Connection& c) override;
    void OnInput(Connection& c) override;
    void OnWake(Connection& c) override;

private:
    // An answer held back by slow_ms until `at`.
    struct Held {
        std::string bytes;
        bool close = false;
        SteadyTime at;
    };

    // Answers every whole request in the input, until one must wait.
    void Process(Connection& c);
    // Takes the request whose head ends at `headEnd`; false when the
    // connection ends or must wait for the rest of a body.
    bool TakeRequest(Connection& c, size_t headEnd);
    // What the device's behaviours make of an answer: nothing (silent),
    // later (slow), half of it (close_mid_header), or all of it.
    // `endsConnection`: the connection ends after it, whatever the behaviour.
    void Deliver(Connection& c, std::string bytes, bool close, bool endsConnection);
    void Write(Connection& c, const std::string& bytes, bool close);
    // A refused request: logged as received, answered, and the connection ends.
    void Refuse(Connection& c, std::string_view received, int status, std::string_view reason, std::string body);
    void End(Connection& c);
    // The next wake-up: the held answer, a stalled request, or idleness.
    void Rearm(Connection& c);

    NvrDevice& m_device;
    std::optional<Held> m_held;
    SteadyTime m_lastActivity;
    SteadyTime m_requestStarted = kNever;  // first byte of an unfinished request
    bool m_awaitingBody = false;
    bool m_ended = false;
};

}  // namespace devsim
