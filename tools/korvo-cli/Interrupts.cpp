/*
 * Turns SIGINT and SIGTERM into calls on the running batch. The constructor blocks them in the
 * calling thread, and threads made afterwards inherit that mask, so one watching thread takes them
 * with sigwait. With a target set it forwards each signal; with none it flushes stdio and exits
 * with 130. The destructor sends SIGUSR2 to end the watcher and joins it.
 */
#include "Interrupts.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "ExitCode.h"
#include "RunEvents.h"

namespace korvo::cli {

namespace {

std::atomic<RunEvents*> g_target{nullptr};

// SIGUSR2 only tells the watching thread to end.
sigset_t WatchedSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR2);
    return set;
}

}  // namespace

void SetInterruptTarget(RunEvents* events) { g_target.store(events); }

InterruptWatch::InterruptWatch() {
    const sigset_t set = WatchedSignals();
    // Blocked before the watcher starts, so that thread inherits the mask too and no signal hits
    // the default handler.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    m_thread = std::thread([set] {
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0 || signal == SIGUSR2) return;
            if (RunEvents* target = g_target.load()) {
                target->Interrupt();
            } else {
                std::fflush(nullptr);
                // _exit runs no destructors or atexit handlers, so buffered output is flushed
                // first.
                _exit(kExitInterrupted);
            }
        }
    });
}

InterruptWatch::~InterruptWatch() {
    pthread_kill(m_thread.native_handle(), SIGUSR2);
    m_thread.join();
}

}  // namespace korvo::cli
