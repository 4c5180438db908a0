#include "CThread_Windows.h"

#include <atomic>
#include <new>

#include "Check.h"
#include "NativeSync.h"

namespace ThreadLib {

namespace {

constexpr unsigned int kNoCount = 0xFFFFFFFFu;
constexpr DWORD kSuspendFailed = static_cast<DWORD>(-1);

enum StartState { kWaiting, kStarted, kCancelled };

// What m_threadHandle points to: the platform thread's handle and what the
// thread's entry needs. It is shared by the object and by the thread itself
// (a self-deleting object goes away while its thread still finishes), hence
// the reference count.
struct ThreadHandle {
    std::atomic<int> refs{2};
    HANDLE thread = nullptr;
    DWORD id = 0;
    CThread_Windows* object = nullptr;
    // kWaiting until the entry starts the loop or DestroyThread cancels it.
    std::atomic<int> start{kWaiting};

    ~ThreadHandle() {
        if (thread != nullptr) CloseHandle(thread);
    }
    void Release() {
        if (refs.fetch_sub(1) == 1) delete this;
    }
};

}  // namespace

CThread_Windows::CThread_Windows(bool autoDelete)
    : m_threadHandle(nullptr), m_threadId(0), m_autoDelete(autoDelete) {}

CThread_Windows::~CThread_Windows() {
    DestroyThread();
}

bool CThread_Windows::CreateThread(bool resume, int stackSize) {
    MIVEX_CHECK(m_threadHandle == nullptr, "!m_threadHandle");
    if (m_threadHandle != nullptr) DestroyThread();
    SetExit(false);

    // The entry lives here so that it may call the private ThreadProc.
    LPTHREAD_START_ROUTINE entry = [](LPVOID param) -> DWORD {
        auto* handle = static_cast<ThreadHandle*>(param);
        int expected = kWaiting;
        DWORD code = 0;
        if (handle->start.compare_exchange_strong(expected, kStarted)) {
            code = ThreadProc(handle->object);  // the object may be gone after this
        }
        handle->Release();
        return code;
    };

    m_mutex.Lock();
    auto* handle = new (std::nothrow) ThreadHandle;
    bool created = false;
    if (handle != nullptr) {
        handle->object = this;
        const SIZE_T size = stackSize > 0 ? static_cast<SIZE_T>(stackSize) : 0;
        handle->thread = ::CreateThread(nullptr, size, entry, handle, CREATE_SUSPENDED, &handle->id);
        created = handle->thread != nullptr;
        if (created) {
            m_threadHandle = handle;
            m_threadId = handle->id;
        } else {
            delete handle;
        }
    }
    m_mutex.Unlock();

    if (!created) return false;
    return resume ? Resume() : true;
}

bool CThread_Windows::IsCreated() {
    return m_threadHandle != nullptr;
}

bool CThread_Windows::Resume() {
    MIVEX_CHECK(m_threadHandle != nullptr, "m_threadHandle != NULL");
    auto* handle = static_cast<ThreadHandle*>(m_threadHandle);
    if (handle == nullptr) return false;
    return ResumeThread(handle->thread) != kSuspendFailed;
}

unsigned int CThread_Windows::Suspend() {
    auto* handle = static_cast<ThreadHandle*>(m_threadHandle);
    if (handle == nullptr) return kNoCount;
    const DWORD previous = SuspendThread(handle->thread);
    return previous == kSuspendFailed ? kNoCount : static_cast<unsigned int>(previous);
}

unsigned int CThread_Windows::DestroyThread() {
    SetExit(true);
    m_mutex.Lock();
    auto* handle = static_cast<ThreadHandle*>(m_threadHandle);
    if (handle != nullptr) {
        if (handle->id != GetCurrentThreadId()) {
            // Hold the thread still to read its suspend count. A thread that
            // was suspended and never began its loop is cancelled, so that it
            // ends without running it; any thread is then resumed fully, so
            // that it can see the exit flag (a suspended thread never ends).
            const DWORD previous = SuspendThread(handle->thread);
            if (previous != kSuspendFailed) {
                if (previous > 0) {
                    int expected = kWaiting;
                    handle->start.compare_exchange_strong(expected, kCancelled);
                }
                DWORD count;
                do {
                    count = ResumeThread(handle->thread);
                } while (count != kSuspendFailed && count > 1);
            }
            if (!m_autoDelete) WaitForSingleObject(handle->thread, INFINITE);
        }
        m_threadHandle = nullptr;
        handle->Release();
    }
    m_mutex.Unlock();
    return 1;
}

bool CThread_Windows::WaitExit(unsigned int milliseconds) {
    return WaitForExit(m_threadHandle, milliseconds);
}

bool CThread_Windows::WaitForExit(void* handlePtr, unsigned int milliseconds) {
    auto* handle = static_cast<ThreadHandle*>(handlePtr);
    if (handle == nullptr) return false;
    return Internal::WaitForHandle(handle->thread, milliseconds);
}

void CThread_Windows::OnAutoDeleteObj() {}

unsigned int CThread_Windows::ThreadProc(void* param) {
    if (param == nullptr) return 0;
    auto* self = static_cast<CThread_Windows*>(param);
    const unsigned int code = self->RunProc();
    if (self->m_autoDelete) {
        self->OnAutoDeleteObj();
        delete self;
    }
    return code;
}

}  // namespace ThreadLib
