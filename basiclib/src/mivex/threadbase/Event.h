#pragma once

#include "../MivexExport.h"

namespace ThreadLib {

namespace Internal {
class NativeEvent;
}

// Event is a process-local event, manual-reset or auto-reset.
//
// Contract:
//   - Event(initialState, manualReset): signalled at once when initialState
//     is true. A manual-reset event stays signalled until ResetEvent(); an
//     auto-reset event is taken away by the one wait that it releases.
//   - WaitEvent(ms) waits at most ms milliseconds (4294967295 means no
//     limit, 0 never waits); true when the event was signalled.
//   - SetEvent() releases the threads that wait at that moment, whatever
//     another thread does next: on a manual-reset event every one of them,
//     even when ResetEvent() follows at once; on an auto-reset event one of
//     them (on POSIX the one that has waited longest; Windows chooses), the
//     event then staying reset, so two quick SetEvent() calls with two
//     waiters release both. With nobody waiting it leaves the event
//     signalled for the next wait (events do not count: a second SetEvent()
//     then changes nothing). Windows' kernel events behave so themselves;
//     the POSIX layer keeps a queue of its waiters to do the same.
//   - SetEvent()/ResetEvent() return false only when the event could not be
//     created; every wait then returns false too.
//   - Any thread may call any member except the destructor. Not copied or
//     assigned: a copy would share the platform event and close it twice.
class MIVEX_API Event {
public:
    Event(bool initialState = false, bool manualReset = false);
    ~Event();

    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    bool WaitEvent(unsigned int milliseconds);
    bool SetEvent();
    bool ResetEvent();

private:
    Internal::NativeEvent* m_handle;
};

}  // namespace ThreadLib
