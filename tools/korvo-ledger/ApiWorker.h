// The thread that runs the page's API calls, so that the server's event
// thread never waits for the ledger: it only hands a request over and
// answers it once the call is done.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace korvo::ledger {

class ApiWorker {
public:
    ApiWorker() : m_thread([this] { Run(); }) {}
    // Runs what was handed over and not yet run, then ends the thread.
    ~ApiWorker() { Stop(); }
    ApiWorker(const ApiWorker&) = delete;
    ApiWorker& operator=(const ApiWorker&) = delete;

    // Runs `job` on the worker's thread, after every job handed over before
    // it. Never blocks. Refused (false) once Stop began.
    bool Post(std::function<void()> job);

    // Runs the jobs handed over so far and ends the thread. Idempotent.
    void Stop();

private:
    void Run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;  // guarded by m_mutex
    bool m_stopping = false;                   // guarded by m_mutex
    std::thread m_thread;
};

}  // namespace korvo::ledger
