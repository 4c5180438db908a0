// One connection of an emulated IPC or DVR: takes the TQDevLink frames as
// they arrive, answers each through the device, pushes preview frames while
// a stream runs, and applies the silent and slow behaviours and the time
// limits (idle connections, frames that stall, viewers that take nothing).
#pragma once

#include <optional>

#include <korvo/devsim/net/Connection.h>
#include <korvo/devsim/sdk/FrameSource.h>
#include <korvo/tqwire/TqWire.h>

#include "SdkDeviceImpl.h"

namespace devsim {

class SdkSession final : public Session {
public:
    explicit SdkSession(SdkDevice& device);

    void OnOpen(Connection& c) override;
    void OnInput(Connection& c) override;
    void OnWake(Connection& c) override;

private:
    // Answers every whole frame in the input, until one must wait.
    void Process(Connection& c);
    // The frame at the start of the input: true with it in *request, false
    // while it is incomplete or when it is broken (the connection then ends).
    bool TakeFrame(Connection& c, tqwire::Frame* request);
    void Reply(Connection& c, const tqwire::Frame& request);
    // Says why the stream cannot be trusted any more, and hangs up.
    void Reject(Connection& c, tqwire::IoError error, uint16_t command);
    void PushPicture(Connection& c);
    void End(Connection& c);
    void Rearm(Connection& c);

    SdkDevice& m_device;
    const Behaviour& m_behaviour;
    // The picture shows where it comes from: the device's address and port.
    const FrameSource m_frames;
    LinkState m_link;
    std::optional<tqwire::Frame> m_held;  // a request slow_ms holds back
    SteadyTime m_heldUntil = kNever;
    SteadyTime m_lastActivity;
    SteadyTime m_frameStarted = kNever;  // first byte of an unfinished frame
    bool m_ended = false;
};

}  // namespace devsim
