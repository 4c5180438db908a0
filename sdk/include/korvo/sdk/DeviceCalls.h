// The device SDK's operations as the provisioning uses them: the only place
// in the program that calls TQDevLink. Handles are TQDevLink's values (0 =
// none); every call that talks to a device blocks the calling thread for at
// most TQDevLink's waits (connect wait per attempt, reply wait per answer),
// and may be made from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <korvo/core/Cause.h>
#include <korvo/core/MacAddress.h>
#include <korvo/core/Result.h>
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

// The program's cause for a failed login, from the reason TQDevLink gives
// with the failure event: refused, no connection within the connect wait (a
// kNoAnswer whose wait is `*waitMs`), refused credentials, no answer within
// the reply wait, something that is not this kind of device (or one of the
// other kind), anything else (kOther).
korvo::Cause LoginCauseOf(uint32_t reason, int* waitMs);

// Receives the events of the logins started with it, on a TQDevLink thread:
// the login's handle, the event code (0x600 login succeeded, 0x601 failed,
// 0x500..0x502 preview news) and the event's data (with 0x601: a pointer to
// the uint32_t reason for LoginCauseOf, valid during the call). Must not block, must not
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

// What a device holds now, as its records tell it; texts as the device sent
// them (cut at their terminator).
struct HeldValues {
    std::string mac;        // of the network parameters, "02:00:00:00:00:09"
    std::string sn;         // of the P2P record
    bool hasInfo = false;   // the device information below was asked for and read
    std::string name;       // of the device information
    uint8_t modelCode = 0;  // of the device information
};
// Reads the P2P and network-parameter records, and with `withInfo` the
// device information (one request each). Fails with kReadBackFailed (no
// place: the caller knows it) when a record cannot be read: the login ended
// or the device did not answer.
korvo::Result<HeldValues> ReadHeldValues(Handle login, bool withInfo);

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
