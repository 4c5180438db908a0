#pragma once

#include "../MivexExport.h"

// The platform layer is chosen when the library is built.
#if defined(_WIN32)
#include "ThreadMutex_Windows.h"
namespace ThreadLib {
using ThreadMutexLayer = ThreadMutex_Windows;
}
#else
#include "ThreadMutex_Posix.h"
namespace ThreadLib {
using ThreadMutexLayer = ThreadMutex_Posix;
}
#endif

namespace ThreadLib {

// ThreadMutex is the library's recursive, process-local lock; it adds nothing
// to its platform layer (ThreadMutex_Windows or ThreadMutex_Posix), whose
// contract it keeps: Lock() and TryLock() both block until owned and return
// true, Unlock() gives up one level, a copy is a new free mutex, assignment
// is not offered.
class MIVEX_API ThreadMutex : public ThreadMutexLayer {
public:
    ThreadMutex();
    ThreadMutex(const ThreadMutex& other);
    virtual ~ThreadMutex();

private:
    ThreadMutex& operator=(const ThreadMutex& other);
};

}  // namespace ThreadLib
