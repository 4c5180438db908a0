// A flag that one thread raises to cut off the requests another thread has
// in progress: a request waits on the signal's descriptor beside its socket,
// so it ends within milliseconds of Fire, not at its deadline.
//
// Fire and Fired may be called from any thread; once fired it stays fired.
// If no descriptor could be made, Fired still works and a request checks it
// between its steps (then a wait already begun runs out).
#pragma once

#include <atomic>

namespace korvo::web {

class CancelSignal {
public:
    CancelSignal();
    ~CancelSignal();
    CancelSignal(const CancelSignal&) = delete;
    CancelSignal& operator=(const CancelSignal&) = delete;

    void Fire();
    bool Fired() const { return m_fired.load(); }
    // Readable once fired; -1 when there is none.
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
    std::atomic<bool> m_fired{false};
};

}  // namespace korvo::web
