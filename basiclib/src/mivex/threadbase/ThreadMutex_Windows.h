#pragma once

#include "../MivexExport.h"

namespace ThreadLib {

// ThreadMutex_Windows is the Windows platform layer of ThreadMutex: a
// recursive, process-local lock, the platform's critical section. Use
// ThreadMutex, the portable name, in code that is not platform code.
//
// Contract (the same as ThreadMutex_Posix's):
//   - Lock() blocks without a time limit until the calling thread owns the
//     mutex and returns true; it never returns false. The owner may lock
//     again at once; each Lock() needs its own Unlock().
//   - TryLock() is the same call as Lock(): it blocks too. It is kept with
//     this meaning because callers of the library rely on it.
//   - Unlock() gives up one level. Only the owner may unlock, and a mutex is
//     free when it is destroyed; the library does not detect either misuse.
//   - Copying gives a new, free, independent mutex; nothing is taken from
//     the source, even when it is held. Assignment is not offered.
//   - An uncontended Lock()/Unlock() pair enters the kernel not at all.
//   - Waiters are not served in any particular order.
//
// The critical section is kept as raw storage of its exact size, so that
// this header does not bring <windows.h> (and its macros) to every user of
// the library; the source file checks the size and alignment.
class MIVEX_API ThreadMutex_Windows {
public:
    ThreadMutex_Windows();
    ThreadMutex_Windows(const ThreadMutex_Windows& other);
    virtual ~ThreadMutex_Windows();

    bool Lock();
    bool TryLock();
    void Unlock();

private:
    ThreadMutex_Windows& operator=(const ThreadMutex_Windows& other);

    // A CRITICAL_SECTION: 40 bytes on 64-bit Windows, 24 on 32-bit.
    alignas(void*) unsigned char m_section[sizeof(void*) == 8 ? 40 : 24];
};

}  // namespace ThreadLib
