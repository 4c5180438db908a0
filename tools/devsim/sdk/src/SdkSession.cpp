/*
 * Drives one connection from its event loop. OnInput and OnWake feed Process, which cuts whole
 * frames off the input with TakeFrame and then ignores, holds or answers each one. Handlers finish
 * with Rearm, which picks the earliest pending deadline: the held request's release, the stall
 * limit on a partial frame, the next preview picture or the idle limit. OnWake then checks which
 * of these has passed. Once End has run, m_ended turns later callbacks into no-ops.
 */
#include "SdkSession.h"

#include <algorithm>
#include <cstring>

namespace devsim {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tqwire::Frame;
using tqwire::IoError;
using tqwire::Kind;

// A request must arrive whole within this time (or the idle time, if
// shorter) once its first byte has.
constexpr auto kRequestWait = 5s;
// A viewer that does not take a frame within this time is gone.
constexpr auto kFrameWriteWait = 2s;

// The header and the payload are joined into one std::string, the form Send takes.
std::string Encode(const Frame& frame) {
    std::vector<uint8_t> head = tqwire::EncodeHeader(frame.kind, frame.command, frame.status,
                                                     static_cast<uint32_t>(frame.payload.size()));
    std::string bytes(head.begin(), head.end());
    bytes.append(frame.payload.begin(), frame.payload.end());
    return bytes;
}

}  // namespace

SdkSession::SdkSession(SdkDevice& device)
    : m_device(device),
      m_behaviour(device.Behaviours()),
      m_frames(device.Address() + ":" + std::to_string(device.Port())) {}

// The idle clock starts at open, so a client that sends nothing is closed after idle_ms.
void SdkSession::OnOpen(Connection& c) {
    c.SetWriteTimeout(kFrameWriteWait);
    m_lastActivity = Clock::now();
    Rearm(c);
}

void SdkSession::OnInput(Connection& c) {
    if (m_ended) return;
    Process(c);
}

// The held request is checked first, because while reading is paused neither the stall limit nor
// the idle limit may fire.
void SdkSession::OnWake(Connection& c) {
    if (m_ended) return;
    const SteadyTime now = Clock::now();
    if (m_held && now >= m_heldUntil) {
        Frame request = std::move(*m_held);
        m_held.reset();
        c.PauseReading(false);
        Reply(c, request);
        if (!m_ended) Process(c);  // frames that came meanwhile
        return;
    }
    if (m_held) return Rearm(c);
    // The stall limit is min(5 s, idle). With idle_ms 300, a partial frame is rejected with bad
    // frame 300 ms after its first byte.
    if (m_frameStarted != kNever &&
        now >= m_frameStarted + std::min<std::chrono::milliseconds>(kRequestWait, m_behaviour.idle)) {
        return Reject(c, IoError::kTimeout, 0);
    }
    if (m_link.streaming && now >= m_link.nextFrame) {
        PushPicture(c);
    } else if (!m_link.streaming && m_frameStarted == kNever && now >= m_lastActivity + m_behaviour.idle) {
        m_device.Record("idle connection closed");
        return End(c);
    }
    Rearm(c);
}

// The loop stops at the first frame that is incomplete, held or ends the connection. Silent
// requests still count as activity.
void SdkSession::Process(Connection& c) {
    while (!m_held && !m_ended) {
        Frame request;
        if (!TakeFrame(c, &request)) break;
        m_lastActivity = Clock::now();
        if (m_behaviour.silent) {
            m_device.Ignore(request);
            continue;
        }
        if (m_behaviour.slow.count() > 0) {
            // Nothing more is read meanwhile, as a device busy with the request would not.
            m_held = std::move(request);
            m_heldUntil = Clock::now() + m_behaviour.slow;
            c.PauseReading(true);
            m_device.ReportHeld();
            break;
        }
        Reply(c, request);
    }
    Rearm(c);
}

// Header layout: magic in 4 bytes, version at byte 4, kind at 5, command u16 at 6, status u16 at 8
// and length u32 at 12. The length is checked before the payload is waited for, so 0xFFFFFFFF is
// rejected at once instead of being buffered.
bool SdkSession::TakeFrame(Connection& c, Frame* request) {
    std::string& input = c.Input();
    if (input.size() < tqwire::kHeaderSize) {
        if (c.PeerClosed()) End(c);
        else if (!input.empty() && m_frameStarted == kNever) m_frameStarted = Clock::now();
        return false;
    }
    const auto* h = reinterpret_cast<const uint8_t*>(input.data());
    // The comma operator runs Reject and then yields false.
    if (std::memcmp(h, tqwire::kMagic, 4) != 0) return Reject(c, IoError::kBadMagic, 0), false;
    if (h[4] != tqwire::kVersion) return Reject(c, IoError::kBadVersion, 0), false;
    if (h[5] > static_cast<uint8_t>(Kind::kPush)) return Reject(c, IoError::kBadKind, 0), false;
    const uint16_t command = tqwire::GetU16(&h[6]);
    const uint32_t length = tqwire::GetU32(&h[12]);
    if (length > tqwire::kMaxRequestPayload) return Reject(c, IoError::kTooLarge, command), false;
    if (input.size() < tqwire::kHeaderSize + length) {
        if (c.PeerClosed()) End(c);
        else if (m_frameStarted == kNever) m_frameStarted = Clock::now();
        return false;
    }
    request->kind = static_cast<Kind>(h[5]);
    request->command = command;
    request->status = tqwire::GetU16(&h[8]);
    request->payload.assign(h + tqwire::kHeaderSize, h + tqwire::kHeaderSize + length);
    input.erase(0, tqwire::kHeaderSize + length);
    // Leftover bytes are the start of the next frame, so the stall clock restarts for them.
    m_frameStarted = input.empty() ? kNever : Clock::now();
    return true;
}

// After an ok logout the reply is sent and the connection closed. After an ok stream start the
// first picture is due at once rather than one period later.
void SdkSession::Reply(Connection& c, const Frame& request) {
    const Frame answer = m_device.Answer(m_link, request);
    c.Send(Encode(answer));
    m_lastActivity = Clock::now();
    if (request.command == tqwire::kLogout && answer.status == tqwire::kOk) return End(c);
    if (request.command == tqwire::kStreamStart && answer.status == tqwire::kOk) m_link.nextFrame = Clock::now();
}

// The log text "bad frame: timed out, connection closed" is what tests wait for.
void SdkSession::Reject(Connection& c, IoError error, uint16_t command) {
    m_device.Record(std::string("bad frame: ") + tqwire::IoErrorText(error) + ", connection closed");
    Frame answer;
    answer.kind = Kind::kReply;
    answer.command = command;
    answer.status = error == IoError::kTooLarge ? tqwire::kTooLarge : tqwire::kBadFrame;
    c.Send(Encode(answer));
    End(c);
}

// The period is 1000 / fps ms: 100 ms at fps 10 and 33 ms at 30. The payload is width u16 at 0,
// height u16 at 2, stride u32 at 4 and sequence u32 at 8, then the pixels. Skipped pictures use no
// sequence number.
void SdkSession::PushPicture(Connection& c) {
    const auto period = std::chrono::milliseconds(1000 / m_behaviour.fps);
    const SteadyTime now = Clock::now();
    // A viewer still taking the last picture gets no second one behind it.
    if (c.PendingOutput() == 0) {
        Frame push;
        push.kind = Kind::kPush;
        push.command = tqwire::kFrame;
        std::vector<uint8_t> pixels;
        m_frames.Render(m_link.sequence, &pixels);
        push.payload.resize(tqwire::kFrameHeader);
        tqwire::PutU16(&push.payload[0], static_cast<uint16_t>(m_frames.Width()));
        tqwire::PutU16(&push.payload[2], static_cast<uint16_t>(m_frames.Height()));
        tqwire::PutU32(&push.payload[4], static_cast<uint32_t>(m_frames.Stride()));
        tqwire::PutU32(&push.payload[8], m_link.sequence++);
        push.payload.insert(push.payload.end(), pixels.begin(), pixels.end());
        c.Send(Encode(push));
    }
    m_link.nextFrame += period;
    if (m_link.nextFrame < now) m_link.nextFrame = now + period;  // fell behind: skip, do not burst
}

void SdkSession::End(Connection& c) {
    m_ended = true;
    c.Close();
}

// While a request is held, only its release time matters. With nothing pending, the wake time
// stays kNever.
void SdkSession::Rearm(Connection& c) {
    if (m_ended) return;
    if (m_held) return c.WakeAt(m_heldUntil);
    SteadyTime wake = kNever;
    if (m_frameStarted != kNever) {
        wake = m_frameStarted + std::min<std::chrono::milliseconds>(kRequestWait, m_behaviour.idle);
    }
    if (m_link.streaming) {
        wake = std::min(wake, m_link.nextFrame);
    } else if (m_frameStarted == kNever) {
        wake = std::min(wake, m_lastActivity + m_behaviour.idle);
    }
    c.WakeAt(wake);
}

}  // namespace devsim
