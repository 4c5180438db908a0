#include "ThreadPoolPriv.h"

#include <cstdint>
#include <new>

#include "ThreadItem.h"

namespace ThreadLib {

namespace {

// When the platform refuses to start a worker, the dispatcher tries again
// after this long (unless a worker turns idle first).
constexpr int kWorkerRetryMs = 10;

}  // namespace

ThreadPoolPriv::ThreadPoolPriv() {
    m_dispatcherStarted = CreateThread(true, 0);
}

ThreadPoolPriv::~ThreadPoolPriv() {
    m_taskMutex.Lock();
    m_stopping.store(true);
    m_taskMutex.Unlock();

    // The flag first, then the wake-up, so that a dispatcher about to sleep
    // either sees the flag or gets the post.
    SetExit(true);
    m_queueSem.PostSem();
    DestroyThread();

    // Drain in this thread: every task queued before the stop still runs.
    while (!QueueEmpty()) DispatchTask();

    for (ThreadItem* worker : m_threads) {
        worker->StopThread();
        delete worker;
    }
    m_threads.clear();
}

bool ThreadPoolPriv::RunTask(TaskObject* task) {
    if (!m_dispatcherStarted) return false;
    m_taskMutex.Lock();
    if (m_stopping.load()) {
        m_taskMutex.Unlock();
        return false;
    }
    // A null task has no effect wherever it is dropped; dropping it here
    // spares the dispatcher a wake-up.
    ThreadItem* worker = nullptr;
    if (task == nullptr || HandToIdleWorker(task, worker)) {
        m_taskMutex.Unlock();
        ThreadItem::WakeReserved(worker);
        return true;
    }
    m_tasks.push_back(task);
    // Workers that have just run their task look at the queue next; the
    // dispatcher is needed only for tasks beyond those.
    const bool wake = NeedsDispatcher();
    m_taskMutex.Unlock();
    if (wake) m_queueSem.PostSem();
    return true;
}

void ThreadPoolPriv::SetMaxThreadCount(int count) {
    m_maxThreadCount.store(count);
    // A parked dispatcher may now be allowed to create a worker.
    m_taskMutex.Lock();
    const bool unpark = m_parked;
    m_parked = false;
    m_taskMutex.Unlock();
    if (unpark) m_workerSem.PostSem();
}

void ThreadPoolPriv::OnWorkerFinishing() {
    m_finishing.fetch_add(1);
}

void ThreadPoolPriv::OnWorkerIdle() {
    ThreadItem* wake = nullptr;
    bool unpark = false;
    m_taskMutex.Lock();
    m_finishing.fetch_sub(1);
    if (m_parked) {
        // The list cannot grow while the dispatcher is parked. Hand the held
        // task, then the queue's front ones, to the lowest idle workers, as
        // the dispatcher would; usually that is the worker calling.
        while (m_heldTask != nullptr) {
            ThreadItem* worker = LowestIdleWorker();
            if (worker == nullptr) break;
            worker->Reserve(m_heldTask, wake);
            m_heldTask = nullptr;
            if (!m_tasks.empty()) {
                m_heldTask = m_tasks.front();
                m_tasks.pop_front();
            }
        }
        // Whoever empties the dispatcher's hand clears the flag (under the
        // lock) and wakes it.
        unpark = m_heldTask == nullptr;
        if (unpark) m_parked = false;
    } else if (!m_handingOut && !m_tasks.empty()) {
        // The dispatcher is not handing out (it may be about to), so the
        // queue's front goes out here, in order, to the lowest idle worker.
        if (ThreadItem* worker = LowestIdleWorker()) {
            worker->Reserve(m_tasks.front(), wake);
            m_tasks.pop_front();
        }
    }
    // RunTask() left to this worker a task that it may not have been able
    // to take: another hand-out may have taken it (and every other worker)
    // before it looked. What the workers still to look cannot take needs
    // the dispatcher, which may create a worker for it.
    const bool wakeDispatcher = NeedsDispatcher();
    m_taskMutex.Unlock();
    ThreadItem::WakeReserved(wake);
    if (unpark) m_workerSem.PostSem();
    if (wakeDispatcher) m_queueSem.PostSem();
}

bool ThreadPoolPriv::NeedsDispatcher() {
    const bool needed = m_dispatcherAsleep && m_tasks.size() > static_cast<std::size_t>(m_finishing.load());
    if (needed) m_dispatcherAsleep = false;
    return needed;
}

std::size_t ThreadPoolPriv::WorkerCount() {
    return m_threads.size();
}

bool ThreadPoolPriv::IsWorkerIdle(std::size_t position) {
    return position < m_threads.size() && m_threads[position]->IsIdle();
}

std::size_t ThreadPoolPriv::QueuedTaskCount() {
    m_taskMutex.Lock();
    const std::size_t count = m_tasks.size();
    m_taskMutex.Unlock();
    return count;
}

bool ThreadPoolPriv::DispatcherAsleep() {
    m_taskMutex.Lock();
    const bool asleep = m_dispatcherAsleep;
    m_taskMutex.Unlock();
    return asleep;
}

unsigned int ThreadPoolPriv::RunOnce() {
    if (DispatchTask()) return 0;
    m_taskMutex.Lock();
    const bool empty = m_tasks.empty();
    if (empty) m_dispatcherAsleep = true;
    m_taskMutex.Unlock();
    if (empty && !IsExit()) m_queueSem.WaitSem();
    return 0;
}

bool ThreadPoolPriv::HandToIdleWorker(TaskObject* task, ThreadItem*& wakeList) {
    // An empty queue and an idle dispatcher mean every task submitted
    // earlier already has its worker, so handing this one out now keeps the
    // submission order; and the dispatcher, which alone grows m_threads,
    // is not touching the list. Only existing workers are used: creating
    // one is left to the dispatcher, so that no caller pays for it.
    if (m_handingOut || !m_tasks.empty()) return false;
    ThreadItem* worker = LowestIdleWorker();
    if (worker == nullptr) return false;
    worker->Reserve(task, wakeList);
    return true;
}

ThreadItem* ThreadPoolPriv::LowestIdleWorker() {
    for (ThreadItem* worker : m_threads) {
        if (worker->IsIdle()) return worker;
    }
    return nullptr;
}

TaskObject* ThreadPoolPriv::PopTask() {
    TaskObject* task = nullptr;
    m_taskMutex.Lock();
    if (!m_tasks.empty()) {
        task = m_tasks.front();
        m_tasks.pop_front();
    }
    m_heldTask = task;
    m_handingOut = task != nullptr;
    m_taskMutex.Unlock();
    return task;
}

bool ThreadPoolPriv::QueueEmpty() {
    m_taskMutex.Lock();
    const bool empty = m_tasks.empty();
    m_taskMutex.Unlock();
    return empty;
}

bool ThreadPoolPriv::DispatchTask() {
    if (PopTask() == nullptr) return false;
    // The task stays out of the queue until a worker takes it; the exit
    // flag is not looked at meanwhile, so a stopping pool still hands it on.
    // Outside WaitForWorker() only this thread touches m_heldTask.
    ThreadItem* worker = GetIdleThread();
    while (worker == nullptr) {
        if (WaitForWorker()) return true;
        worker = GetIdleThread();
    }
    m_taskMutex.Lock();
    TaskObject* task = m_heldTask;
    m_heldTask = nullptr;
    m_taskMutex.Unlock();
    AssignTask(worker, task);
    return true;
}

ThreadItem* ThreadPoolPriv::GetIdleThread() {
    if (ThreadItem* idle = LowestIdleWorker()) return idle;
    if (!MayCreateWorker()) return nullptr;

    auto* worker = new (std::nothrow) ThreadItem(this);
    if (worker == nullptr || !worker->IsCreated()) {
        // Never hand a task to a worker without a running thread.
        delete worker;
        m_workerStartFailed = true;
        return nullptr;
    }
    m_workerStartFailed = false;
    m_threads.push_back(worker);
    return worker;
}

bool ThreadPoolPriv::MayCreateWorker() {
    // Compared as unsigned 32-bit numbers: a negative limit is a huge one.
    const auto limit = static_cast<std::uint32_t>(m_maxThreadCount.load());
    return limit == 0 || static_cast<std::uint32_t>(m_threads.size()) < limit;
}

void ThreadPoolPriv::AssignTask(ThreadItem* worker, TaskObject* task) {
    if (worker != nullptr && task != nullptr) worker->SetTask(task);
}

bool ThreadPoolPriv::WaitForWorker() {
    // Looked at under the lock: a worker that turns idle after this look
    // finds m_parked set when it takes the lock. Nothing spins here or in a
    // worker: on a busy machine a spinning thread takes the processor from
    // the very thread it waits for.
    m_taskMutex.Lock();
    if (MayCreateWorker() || LowestIdleWorker() != nullptr) {
        m_taskMutex.Unlock();
        return false;
    }
    m_parked = true;
    m_taskMutex.Unlock();
    if (m_workerStartFailed) {
        m_workerSem.TimeWaitSem(kWorkerRetryMs);
    } else {
        m_workerSem.WaitSem();
    }
    m_taskMutex.Lock();
    // Whoever posted has cleared the flag; after a time-out this thread does.
    // A post that crossed the time-out leaves a count that only makes the
    // next park return early.
    m_parked = false;
    const bool taken = m_heldTask == nullptr;
    if (taken) m_handingOut = false;
    m_taskMutex.Unlock();
    return taken;
}

}  // namespace ThreadLib
