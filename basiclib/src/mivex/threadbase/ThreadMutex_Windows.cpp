/*
 * Implements the recursive mutex as a critical section kept in the object's raw byte storage,
 * initialized at construction and deleted at destruction.
 */
#include "ThreadMutex_Windows.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace ThreadLib {

namespace {

// Treats the byte array as the critical section; this is valid only because the constructor's
// static checks match its size and alignment.
CRITICAL_SECTION* Section(unsigned char* storage) {
    return reinterpret_cast<CRITICAL_SECTION*>(storage);
}

}  // namespace

ThreadMutex_Windows::ThreadMutex_Windows() {
    static_assert(sizeof(m_section) == sizeof(CRITICAL_SECTION), "the storage must be a critical section's size");
    static_assert(alignof(CRITICAL_SECTION) <= alignof(void*), "the storage must be aligned as a critical section");
    InitializeCriticalSection(Section(m_section));
}

// Copying initializes a fresh section and never reads the source's state.
ThreadMutex_Windows::ThreadMutex_Windows(const ThreadMutex_Windows&) : ThreadMutex_Windows() {}

ThreadMutex_Windows::~ThreadMutex_Windows() {
    DeleteCriticalSection(Section(m_section));
}

ThreadMutex_Windows& ThreadMutex_Windows::operator=(const ThreadMutex_Windows&) {
    return *this;
}

bool ThreadMutex_Windows::Lock() {
    EnterCriticalSection(Section(m_section));
    return true;
}

bool ThreadMutex_Windows::TryLock() {
    return Lock();
}

void ThreadMutex_Windows::Unlock() {
    LeaveCriticalSection(Section(m_section));
}

}  // namespace ThreadLib
