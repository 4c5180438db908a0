// The device SDK's operations as the provisioning uses them: the only place
// in the program that calls TQDevLink. Handles are TQDevLink's values (0 =
// none); every call that talks to a device blocks the calling thread for at
// most TQDevLink's waits (connect wait per attempt, reply wait per answer),
// and may be made from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include <korvo/core/MacAddress.h>
#include <korvo/sdk/SdkRecords.h>

namespace korvo::sdk {

using Handle = uint32_t;

// Where the debug lines around the login and the writes go ("TQ_NET_Login
// 前-------------" and so on): a function of the program's, called on the
// thread that makes the call; null (the start) drops them. Set it before any
// device call; it is read without a lock.
using DebugOutput = void (*)(const char* line);
void SetDebugOutput(DebugOutput output);
void WriteDebugLine(const char* line);

// Prepares the library with the program's waits (1 s connect wait, 1
// attempt, 3 s reply wait) and ends it; once per process, around the window.
void StartLibrary();
void EndLibrary();
// The program's waits, for the operator's words ("no answer within 3 s").
int ConnectWaitMs();
int ReplyWaitMs();

// Why a login failed, as TQDevLink tells it with the failure event.
enum class LoginFailure {
    kRefused,    // nothing listens at the address and port
    kNoConnect,  // no connection within the connect wait
    kAuth,       // the device refused the user name or the password
    kNoAnswer,   // connected, but no answer within the reply wait
    kProtocol,   // something answered that is not this kind of device
    kOther,
};
// The reason the failure event's data points to (see LoginEventSink).
LoginFailure LoginFailureOf(uint32_t reason);

// Receives the events of the logins started with it, on a TQDevLink thread:
// the login's handle, the event code (0x600 login succeeded, 0x601 failed,
// 0x500..0x502 preview news) and the event's data (with 0x601: a pointer to
// the uint32_t reason for LoginFailureOf, valid during the call). Must not block, must not
// throw; it must outlive every login started with it.
class LoginEventSink {
public:
    virtual ~LoginEventSink() = default;
    virtual void OnLoginEvent(Handle login, uint32_t event, void* data) = 0;
};

// Starts a login with `values` (its userData is replaced by `sink`) and
// returns its handle at once; 0 when none was started (then no event follows).
// Writes a debug line before and after the call.
Handle StartLogin(LoginValues values, LoginEventSink* sink);
// Ends a login (a pending one sends no event afterwards). False for an
// unknown handle.
bool EndLogin(Handle login);

// The two writes of a provisioning; true when the device took the record.
// Each writes a debug line before and after the call.
bool WriteNetParam(Handle login, const TQ_NET_NetParam& param);
bool WriteP2P(Handle login, const TQ_NET_P2PInfo& info);

// The device's model code (byte 1 of its device information); 0 when it
// cannot be read.
uint8_t ReadModelCode(Handle login);

// One picture of a preview, valid only during the call that hands it over.
struct PreviewFrame {
    const uint8_t* pixels = nullptr;  // 32-bit pixels, rows `stride` bytes apart
    int width = 0;
    int height = 0;
    int stride = 0;
};

// Where a preview draws: OnFrame runs on the preview's TQDevLink thread, must
// not block or throw, and must not call any function of this file.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual void OnFrame(const PreviewFrame& frame) = 0;
};

// The "window" a preview draws into. It must outlive the preview, or be
// detached first (AttachPreview with null).
class PreviewTarget {
public:
    explicit PreviewTarget(FrameSink* sink);
    ~PreviewTarget();
    PreviewTarget(const PreviewTarget&) = delete;
    PreviewTarget& operator=(const PreviewTarget&) = delete;

private:
    friend bool AttachPreview(Handle preview, PreviewTarget* target);
    struct Window;
    std::unique_ptr<Window> m_window;
};

// Starts a preview of the device of `login` (the record made from `values`,
// its userData replaced by `sink`); blocks until the device accepted or
// refused the stream. 0 when no preview started.
Handle StartPreview(Handle login, LoginValues values, LoginEventSink* sink);
// Makes the preview draw into `target` (null: draw nowhere). When it returns
// no draw call for the previous target runs or follows.
bool AttachPreview(Handle preview, PreviewTarget* target);
// Sends the lens calibration command over the preview; true when accepted.
bool SendCalibrationCommand(Handle preview);
// Ends a preview; no draw call follows. False for an unknown handle.
bool StopPreview(Handle preview);

}  // namespace korvo::sdk
