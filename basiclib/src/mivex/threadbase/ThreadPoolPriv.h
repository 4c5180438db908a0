#pragma once

// Internal to the library (not exported): the state of a ThreadPool and
// its dispatcher, whose loop is this object's thread.
#include <atomic>
#include <cstddef>
#include <deque>
#include <vector>

#include "Semphore.h"
#include "TaskObject.h"
#include "Thread.h"
#include "ThreadMutex.h"

namespace ThreadLib {

class ThreadItem;

class ThreadPoolPriv : public Thread {
public:
    // Starts the dispatcher as its last step.
    ThreadPoolPriv();
    // Stops taking tasks, stops the dispatcher, runs what is still queued
    // and stops every worker (see ThreadPool's destructor).
    ~ThreadPoolPriv() override;

    bool RunTask(TaskObject* task);
    void SetMaxThreadCount(int count);

    // Called by a worker that has run its task, before it posts the finish.
    void OnWorkerFinishing();
    // Called by a worker right after it has turned idle: it hands out the
    // next task if the dispatcher is not doing so (see ThreadPool.h).
    void OnWorkerIdle();

    // Diagnostics for the library's own tests: the number of workers and
    // whether the one at a position is idle. Meaningful only while no task
    // is being handed out (the dispatcher may grow the list meanwhile).
    std::size_t WorkerCount();
    bool IsWorkerIdle(std::size_t position);
    // The number of tasks queued and not yet taken by the dispatcher.
    std::size_t QueuedTaskCount();
    // True once the dispatcher has found nothing to do and sleeps (or is
    // about to), until a RunTask() wakes it.
    bool DispatcherAsleep();

private:
    unsigned int RunOnce() override;

    // True when the dispatcher sleeps and the queue holds more tasks than
    // the workers still finishing will look at; marks it awake, for the
    // caller to post m_queueSem once m_taskMutex is released. Needs
    // m_taskMutex.
    bool NeedsDispatcher();
    // Reserves the lowest idle worker for task (to be woken from wakeList
    // once m_taskMutex is released) when nothing is queued or in the
    // dispatcher's hand; false when the task must be queued. Needs
    // m_taskMutex.
    bool HandToIdleWorker(TaskObject* task, ThreadItem*& wakeList);
    // The idle worker created first, or null. Needs m_taskMutex and a list
    // that nobody grows meanwhile.
    ThreadItem* LowestIdleWorker();
    // Takes the front task into the dispatcher's hand and marks the
    // dispatcher as handing out; on an empty queue clears that mark and
    // returns null.
    TaskObject* PopTask();
    bool QueueEmpty();
    bool DispatchTask();
    ThreadItem* GetIdleThread();
    bool MayCreateWorker();
    void AssignTask(ThreadItem* worker, TaskObject* task);
    // Blocks until a worker may have turned idle or the limit changed; true
    // when a worker has taken the task in hand meanwhile.
    bool WaitForWorker();

    // Grown only by the dispatcher (or the draining thread) while
    // m_handingOut is set and m_parked is not; read by RunTask() and by
    // workers under m_taskMutex only while the list cannot grow (m_handingOut
    // clear, or m_parked set). The flags' changes under the mutex order the
    // two; once m_stopping is set RunTask() no longer reads it.
    std::vector<ThreadItem*> m_threads;
    std::atomic<int> m_maxThreadCount{200};
    ThreadMutex m_taskMutex;
    // Guarded by m_taskMutex.
    std::deque<TaskObject*> m_tasks;
    // Written under m_taskMutex (so that no task is queued after the drain
    // has looked), read anywhere.
    std::atomic<bool> m_stopping{false};
    // True while the dispatcher sleeps on m_queueSem for an empty queue;
    // guarded by m_taskMutex, so that RunTask posts once per sleep.
    bool m_dispatcherAsleep = false;
    // Guarded by m_taskMutex: set when the dispatcher takes a task from the
    // queue, cleared when it next finds the queue empty. While it is set
    // the dispatcher may be searching, growing or assigning workers, so
    // RunTask() queues behind it instead of handing out itself.
    bool m_handingOut = false;
    // Guarded by m_taskMutex: the task the dispatcher has taken from the
    // queue and not yet handed out (the oldest task not handed out).
    TaskObject* m_heldTask = nullptr;
    // Guarded by m_taskMutex: the dispatcher holds m_heldTask and sleeps on
    // m_workerSem because no worker is idle and none may be created. Workers
    // that turn idle meanwhile take the held task and refill the hand from
    // the queue themselves; whoever empties the hand, or changes the limit,
    // clears the flag and posts m_workerSem.
    bool m_parked = false;
    // Workers that have run their task and not yet looked for the next one
    // (OnWorkerFinishing to OnWorkerIdle). Raised before the finish is
    // posted, lowered under m_taskMutex: RunTask() does not wake the
    // dispatcher for tasks that these workers are about to take.
    std::atomic<int> m_finishing{0};
    Semphore m_queueSem{0};
    Semphore m_workerSem{0};
    bool m_workerStartFailed = false;
    bool m_dispatcherStarted = false;
};

}  // namespace ThreadLib
