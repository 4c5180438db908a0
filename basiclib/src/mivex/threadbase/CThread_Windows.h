#pragma once

#include "../MivexExport.h"
#include "CRepetition.h"
#include "ThreadMutex.h"

namespace ThreadLib {

// CThread_Windows is the Windows platform layer of Thread: it runs the
// object's CRepetition loop (RunProc) in a thread of its own, a platform
// thread created suspended. Derive from Thread, or from CThread_Windows
// directly to get a self-deleting object.
//
//   class Ticker : public ThreadLib::Thread {
//   public:
//       ~Ticker() override { DestroyThread(); }   // before members go away
//   private:
//       unsigned int RunOnce() override { ...; return 0; }
//   };
//   Ticker t;
//   t.CreateThread(true, 0);
//
// Contract (that of CThread_Posix, except where Windows suspends threads):
//   - CreateThread(resume, stackSize) creates the platform thread suspended
//     (suspend count 1); with resume true it is resumed at once. stackSize
//     0 (or negative) means the default. The exit flag is cleared first. If
//     the object has a thread already, a checking build reports
//     "!m_threadHandle" and the old thread is stopped (as DestroyThread)
//     before the new one starts. False when no thread could be started.
//   - Resume() lowers the thread's suspend count by one (the platform's
//     own count); the thread runs when it reaches zero. True unless the
//     platform refuses. With no thread a checking build reports
//     "m_threadHandle != NULL" and it returns false.
//   - Suspend() raises the platform's suspend count and returns the
//     previous one; unlike on POSIX this also stops a thread that runs its
//     loop, wherever it is (even holding a lock). 4294967295 when there is
//     no thread or the platform refuses.
//   - DestroyThread() sets the exit flag, lifts every suspension (a thread
//     suspended by Suspend() goes on to see the flag and ends; a thread
//     never resumed ends without running its loop), waits without limit for
//     the thread to end, then closes its handle; it always returns 1. It
//     does not wake a pass that blocks: the subclass must do that. A
//     self-deleting object is not waited for, and neither is the calling
//     thread itself (it would wait for its own end).
//   - WaitExit(ms) is true when the platform thread has ended within ms
//     milliseconds (4294967295, INFINITE: no limit); false at once when
//     there is no thread. The thread's exit code is Exit()'s result.
//   - A subclass calls DestroyThread() in its own destructor: the loop calls
//     the subclass's RunOnce() until it sees the flag.
//   - CreateThread/DestroyThread are serialised on one object; Resume,
//     Suspend, IsCreated and WaitExit must not overlap them. A pass must not
//     call CreateThread on its own object.
//   - Self-deleting objects (autoDelete true) are created with new; once
//     resumed they belong to their thread, which calls OnAutoDeleteObj()
//     and deletes the object after Exit().
//   - Thread objects are not copied or assigned.
class MIVEX_API CThread_Windows : protected CRepetition {
public:
    explicit CThread_Windows(bool autoDelete = false);
    virtual ~CThread_Windows();

    CThread_Windows(const CThread_Windows&) = delete;
    CThread_Windows& operator=(const CThread_Windows&) = delete;

    bool CreateThread(bool resume, int stackSize);
    bool IsCreated();
    bool Resume();
    unsigned int Suspend();
    unsigned int DestroyThread();
    bool WaitExit(unsigned int milliseconds);

protected:
    bool WaitForExit(void* handle, unsigned int milliseconds);
    virtual void OnAutoDeleteObj();

private:
    static unsigned int ThreadProc(void* param);

    ThreadMutex m_mutex;
    void* m_threadHandle;
    unsigned int m_threadId;
    bool m_autoDelete;
};

}  // namespace ThreadLib
