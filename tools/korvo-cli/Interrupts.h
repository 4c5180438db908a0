// Ctrl+C for the whole program. SIGINT and SIGTERM are blocked in every
// thread (InterruptWatch must be made before any other thread) and taken by
// one thread of their own, which hands each to the batch that runs, or ends
// the program with 130 when none does.
#pragma once

#include <thread>

namespace korvo::cli {

class RunEvents;

class InterruptWatch {
public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

private:
    std::thread m_thread;
};

// Where Ctrl+C goes from now on: a running batch, or null (the program ends).
void SetInterruptTarget(RunEvents* events);

}  // namespace korvo::cli
