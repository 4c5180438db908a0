#pragma once

// Internal to the library (not exported): one worker of a ThreadPool.
#include <atomic>

#include "Semphore.h"
#include "TaskObject.h"
#include "Thread.h"

namespace ThreadLib {

class ThreadPoolPriv;

// A worker waits on its semaphore, runs the task it was given, posts the
// task's finish, turns idle and tells the pool, which may then hand it (or
// a lower idle worker) the next task at once. Only the pool's dispatcher
// (or the thread destroying the pool) assigns tasks and stops workers.
class ThreadItem : public Thread {
public:
    // Starts the worker's thread; IsCreated() tells whether that worked.
    explicit ThreadItem(ThreadPoolPriv* pool);
    ~ThreadItem() override;

    // Only for an idle worker: stores the task, then wakes the worker.
    void SetTask(TaskObject* task);
    // SetTask in two steps, for the pool's hand-outs under its queue lock:
    // Reserve() stores the task (the worker is no longer idle) and puts the
    // worker at the front of the list `wakeList`; WakeReserved() wakes every
    // worker of such a list once the lock is released. Both need the
    // worker idle before Reserve() and untouched by others until it is woken.
    void Reserve(TaskObject* task, ThreadItem*& wakeList);
    static void WakeReserved(ThreadItem* wakeList);
    bool IsIdle();
    // Lets the worker finish the task it was given (if any), then ends its
    // thread. Blocks until the thread has ended.
    void StopThread();

private:
    unsigned int RunOnce() override;

    std::atomic<TaskObject*> m_task{nullptr};
    Semphore m_wakeSem{0};
    // The next worker to wake after this one (see Reserve()); written under
    // the pool's queue lock, read by the same thread before it wakes us.
    ThreadItem* m_nextReserved = nullptr;
    ThreadPoolPriv* const m_pool;
    std::atomic<bool> m_stopRequested{false};
};

}  // namespace ThreadLib
