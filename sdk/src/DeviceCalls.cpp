/*
 * Wraps the TQDevLink calls behind plain functions. Logins and previews are built from LoginValues
 * with the caller's sink placed in userData. TQDevLink's C callbacks reach C++ through
 * ForwardEvent and Window::Draw, which cast the opaque pointer back and swallow exceptions. Debug
 * lines go through one global output pointer and bracket the login and the two writes. Every
 * record read is zero-filled first, so a failed read leaves zeros rather than leftover stack
 * bytes.
 */
#include <korvo/sdk/DeviceCalls.h>

#include <cstring>

#include <TQDevLink.h>

namespace korvo::sdk {

namespace {

// Set before device calls and read from any thread without synchronisation.
DebugOutput g_debugOutput = nullptr;

// Called from C: no exception may leave.
void ForwardEvent(uint32_t handle, uint32_t event, void* data, void* user) {
    // A null user pointer means there is no sink, so the event is dropped.
    if (user == nullptr) return;
    try {
        // This cast holds only because StartLogin and StartPreview store a LoginEventSink* in
        // userData.
        static_cast<LoginEventSink*>(user)->OnLoginEvent(handle, event, data);
    } catch (...) {
    }
}

}  // namespace

// Owned by PreviewTarget on the heap, which keeps its address fixed for the target's lifetime;
// that address is the context TQDevLink hands back to Draw.
struct PreviewTarget::Window {
    TQ_NET_Window window{};
    FrameSink* sink = nullptr;

    static void Draw(void* context, const TQ_NET_VideoFrame* frame) {
        // Frames without pixels, or with a non-positive width or height, never reach the sink.
        if (frame == nullptr || frame->pPixels == nullptr || frame->nWidth <= 0 || frame->nHeight <= 0) return;
        const auto* self = static_cast<Window*>(context);
        const PreviewFrame picture{frame->pPixels, frame->nWidth, frame->nHeight, frame->nStride};
        try {  // called from C: a lost picture is only a skipped one
            self->sink->OnFrame(picture);
        } catch (...) {
        }
    }
};

// The constructor wires Draw and its context once; AttachPreview later hands this window record to
// TQDevLink.
PreviewTarget::PreviewTarget(FrameSink* sink) : m_window(std::make_unique<Window>()) {
    m_window->sink = sink;
    m_window->window.pfnDraw = &Window::Draw;
    m_window->window.pContext = m_window.get();
}

PreviewTarget::~PreviewTarget() = default;

void SetDebugOutput(DebugOutput output) { g_debugOutput = output; }

void WriteDebugLine(const char* line) {
    if (g_debugOutput != nullptr) g_debugOutput(line);
}

namespace {
constexpr int kConnectWaitSeconds = 1;
constexpr int kReplyWaitSeconds = 3;
}  // namespace

void StartLibrary() {
    // Results not looked at: the window is useful for recorders (web) even
    // when the SDK cannot start.
    TQ_NET_Startup();
    // One connect attempt with a 1 s wait and a 3 s reply wait; ConnectWaitMs and ReplyWaitMs turn
    // the same seconds into 1000 and 3000.
    TQ_NET_SetWaitTime(kConnectWaitSeconds, 1, kReplyWaitSeconds);
}

void EndLibrary() { TQ_NET_Cleanup(); }

int ConnectWaitMs() { return kConnectWaitSeconds * 1000; }
int ReplyWaitMs() { return kReplyWaitSeconds * 1000; }

// Resets *waitMs to 0 so that only the two no-answer reasons report a wait. A failed connection
// gives kNoAnswer with 1000, and a missing reply gives kNoAnswer with 3000. waitMs must not be
// null.
korvo::Cause LoginCauseOf(uint32_t reason, int* waitMs) {
    *waitMs = 0;
    switch (reason) {
    case TQ_NET_LOGIN_FAIL_REFUSED:
        return korvo::Cause::kConnectionRefused;
    case TQ_NET_LOGIN_FAIL_NO_CONNECT:
        *waitMs = ConnectWaitMs();
        return korvo::Cause::kNoAnswer;
    case TQ_NET_LOGIN_FAIL_AUTH:
        return korvo::Cause::kLoginRefused;
    case TQ_NET_LOGIN_FAIL_NO_ANSWER:
        *waitMs = ReplyWaitMs();
        return korvo::Cause::kNoAnswer;
    case TQ_NET_LOGIN_FAIL_PROTOCOL:
        return korvo::Cause::kWrongDeviceType;
    default:
        return korvo::Cause::kOther;
    }
}

Handle StartLogin(LoginValues values, LoginEventSink* sink) {
    // values is a copy, so setting userData leaves the caller's record unchanged.
    values.userData = sink;
    const TQ_NET_LoginInfo info = MakeLoginInfo(values, &ForwardEvent);
    WriteDebugLine("TQ_NET_Login 前-------------\n");
    const Handle login = TQ_NET_Login(&info);
    WriteDebugLine("TQ_NET_Login  后++++++++++++++\n");
    return login;
}

bool EndLogin(Handle login) { return TQ_NET_Logout(login) != 0; }

bool WriteNetParam(Handle login, const TQ_NET_NetParam& param) {
    WriteDebugLine("TQ_NET_SetNetParam 前-------------\n");
    const int taken = TQ_NET_SetNetParam(login, 0, &param);
    WriteDebugLine("TQ_NET_SetNetParam 后-------------\n");
    return taken != 0;
}

bool WriteP2P(Handle login, const TQ_NET_P2PInfo& info) {
    WriteDebugLine("TQ_NET_SetP2P 前-------------\n");
    const int taken = TQ_NET_SetP2P(login, &info);
    WriteDebugLine("TQ_NET_SetP2P 后-------------\n");
    return taken != 0;
}

namespace {
// strnlen is bounded by the field size, so a field without a terminator yields all N bytes and
// nothing past the field is read.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}
}  // namespace

korvo::Result<HeldValues> ReadHeldValues(Handle login, bool withInfo) {
    TQ_NET_P2PInfo p2p;
    TQ_NET_NetParam net;
    std::memset(&p2p, 0, sizeof p2p);
    std::memset(&net, 0, sizeof net);
    // The network record is only requested when the P2P read succeeded; either failure gives a
    // fault with no place.
    if (TQ_NET_GetP2P(login, &p2p) == 0 || TQ_NET_GetNetParam(login, 0, &net) == 0) {
        return korvo::Fault{korvo::Cause::kReadBackFailed, {}};
    }
    HeldValues held;
    held.mac = FieldText(net.szMac);
    held.sn = FieldText(p2p.szSerial);
    if (withInfo) {
        TQ_NET_DeviceInfo info;
        std::memset(&info, 0, sizeof info);
        // A failed information read discards the MAC and SN already read, and the whole result is
        // the fault.
        if (TQ_NET_GetDeviceInfo(login, &info) == 0) return korvo::Fault{korvo::Cause::kReadBackFailed, {}};
        held.hasInfo = true;
        held.name = FieldText(info.szName);
        held.modelCode = info.byModelCode;
    }
    return held;
}

uint8_t ReadModelCode(Handle login) {
    TQ_NET_DeviceInfo info;
    std::memset(&info, 0, sizeof info);
    // The result is ignored; the zero-filled record makes a failed read give model code 0.
    TQ_NET_GetDeviceInfo(login, &info);
    return info.byModelCode;
}

Handle StartPreview(Handle login, LoginValues values, LoginEventSink* sink) {
    values.userData = sink;
    const TQ_NET_ClientInfo info = MakeClientInfo(values);
    return TQ_NET_ClientStart(login, &info, 0);
}

bool AttachPreview(Handle preview, PreviewTarget* target) {
    // A null target detaches the preview by passing a null window.
    return TQ_NET_ClientSetWnd(preview, target ? &target->m_window->window : nullptr) != 0;
}

bool SendCalibrationCommand(Handle preview) {
    const TQ_NET_PtzCommand command = MakeCalibrationCommand();
    return TQ_NET_PTZCtrl(preview, &command) != 0;
}

bool StopPreview(Handle preview) { return TQ_NET_ClientStop(preview) != 0; }

}  // namespace korvo::sdk
