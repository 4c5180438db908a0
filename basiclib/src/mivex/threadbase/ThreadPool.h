#pragma once

#include "../MivexExport.h"
#include "TaskObject.h"

namespace ThreadLib {

class ThreadPoolPriv;

// ThreadPool runs TaskObjects on worker threads that it creates on demand
// and keeps for reuse until it is destroyed.
//
//   ThreadLib::ThreadPool pool;
//   MyTask task;
//   pool.RunTask(&task);
//   task.WaitTaskFinish(-1);
//
// Contract:
//   - RunTask() never waits for the task. Tasks are handed out in
//     submission order, each to the idle worker created first; a new worker
//     is created only when none is idle and fewer than the limit exist, and
//     only by the pool's one dispatcher thread.
//   - Who hands a task out: always the oldest task not yet handed out, to
//     the idle worker created first, under the queue's lock, by one of three:
//       * RunTask() itself, when nothing is queued, the dispatcher holds no
//         task it has taken but not yet handed out, and a worker is idle:
//         an idle pool then costs one wake-up (the worker's), not two;
//       * the dispatcher, which takes tasks from the queue in order and is
//         the only one that creates workers;
//       * a worker that has just finished. It posts the task's finish, turns
//         idle and then, in the same pass, looks for the next task: if the
//         dispatcher holds one and sleeps for want of a worker, the worker
//         hands that task (and then the queue's next ones, as long as
//         workers are idle) to the lowest idle worker, usually itself; if
//         the dispatcher is not handing out and a task is queued, it hands
//         out the queue's front the same way. So a task submitted right
//         after WaitTaskFinish() goes to the worker that ran the previous
//         one without a detour through the dispatcher, and under load the
//         workers pass tasks on without waking it. RunTask() does not wake
//         the dispatcher for tasks that such finishing workers are still to
//         look at; a finishing worker that finds no idle worker for a queued
//         task (all of them, itself included, may have been given tasks
//         before it looked) wakes the dispatcher for it.
//     Hand-outs by the three never overlap and never overtake a queued task:
//     RunTask() and workers hand out only while the dispatcher is not busy
//     with a task (or is asleep holding one). From the start of destruction
//     RunTask() hands out nothing.
//   - A worker is given its task under the queue's lock but woken only once
//     the lock is released: a worker that wakes at once and finishes
//     quickly would otherwise find the lock still held by its waker and
//     sleep on it, and the extra wake-up moves threads between processors.
//   - The dispatcher sleeps while there is nothing to do and wakes at once
//     when a task is queued that no finishing worker will take, when the
//     task it holds has been handed out, when the limit changes or when the
//     pool stops; it does not poll. Nothing in the pool spins.
//   - RunTask() returns false while the pool is being destroyed (also to a
//     task that runs in it), and when the dispatcher thread could not be
//     started; true otherwise. A null task is accepted and dropped at once.
//   - SetMaxThreadCount(n): the limit on workers (200 at construction),
//     compared as an unsigned number, so 0 and negative values set no
//     practical limit. It applies from the next search for a worker and
//     stops no existing worker.
//   - A worker posts a task's finish before it turns idle again; a task
//     submitted right after WaitTaskFinish() still goes to that worker when
//     it is the lowest idle one once it has looked (see above), and may go
//     to another, lower idle worker otherwise.
//   - The destructor stops taking tasks, runs every task still queued to
//     completion, and returns when every worker has ended. It must not run
//     in a worker or a task of this pool, nor overlap RunTask() calls from
//     outside the pool.
//   - RunTask() and SetMaxThreadCount() may be called from any thread.
//   - The pool is not copied or assigned.
class MIVEX_API ThreadPool {
public:
    ThreadPool();
    virtual ~ThreadPool();

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    bool RunTask(TaskObject* task);
    void SetMaxThreadCount(int count);

private:
    ThreadPoolPriv* m_priv;
};

}  // namespace ThreadLib
