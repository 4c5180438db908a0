/*
 * Runs handed-over jobs one at a time, in order, on its own thread: Post queues under the mutex
 * and wakes Run, and Stop sets the flag and then joins.
 */
#include "ApiWorker.h"

namespace korvo::ledger {

bool ApiWorker::Post(std::function<void()> job) {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) return false;
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
    return true;
}

void ApiWorker::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable()) m_thread.join();
}

void ApiWorker::Run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            // Run ends only on an empty queue, so the jobs queued before Stop still run.
            if (m_jobs.empty()) return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}

}  // namespace korvo::ledger
