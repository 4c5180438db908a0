// One thread that waits on many sockets at once (epoll) and runs, for each,
// what the socket's watcher does when it becomes ready or its deadline comes.
// A thousand emulated devices share a few of these instead of a thread or
// two each (see LoopGroup).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace devsim {

using SteadyTime = std::chrono::steady_clock::time_point;
inline constexpr SteadyTime kNever = SteadyTime::max();

// Contract:
//  - Start() starts the thread; Stop() (and the destructor) ends it after the
//    tasks posted before it, and drops every watcher still registered.
//  - Post() may be called from any thread; the task runs on the loop's
//    thread, in the order posted. A task posted after Stop() never runs.
//  - Everything else (Watch, Rewatch, Unwatch, SetDeadline) must be called on
//    the loop's own thread, i.e. from a task or a watcher's callback.
//  - A watcher's callbacks run on the loop's thread only, never at once.
//    An exception that escapes one is the watcher's fault: the loop drops
//    that watcher (Unwatch) and goes on.
class EventLoop {
public:
    class Watcher {
    public:
        virtual ~Watcher() = default;
        // epoll's events for the watched descriptor (EPOLLIN, EPOLLOUT, ...).
        virtual void OnEvents(uint32_t events) = 0;
        // The deadline given to SetDeadline has passed (it is cleared first).
        virtual void OnDeadline() {}
        // Called once when the loop drops the watcher after a callback threw.
        virtual void OnDropped() {}
    };
    using WatchId = uint64_t;

    EventLoop() = default;
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    bool Start(std::string* error);
    void Stop();

    void Post(std::function<void()> task);
    // True on the loop's own thread.
    bool InLoopThread() const;

    // Watches `fd` for `events`; the loop keeps `watcher` alive until
    // Unwatch. The loop never closes `fd`.
    WatchId Watch(int fd, uint32_t events, std::shared_ptr<Watcher> watcher);
    void Rewatch(WatchId id, uint32_t events);
    void Unwatch(WatchId id);
    // When OnDeadline is due; kNever clears it. The latest call counts.
    void SetDeadline(WatchId id, SteadyTime when);

private:
    struct Entry {
        int fd = -1;
        std::shared_ptr<Watcher> watcher;
        SteadyTime deadline = kNever;
        SteadyTime scheduled = kNever;  // the earliest time queued for it in m_timers
    };
    using Timer = std::pair<SteadyTime, WatchId>;

    void Run();
    int NextTimeoutMs() const;
    void RunPosted();
    void RunDeadlines();
    // Runs one watcher callback; drops the watcher when it throws.
    void Dispatch(WatchId id, const std::function<void(Watcher&)>& call);

    int m_epoll = -1;
    int m_wake = -1;  // eventfd: a task was posted
    std::thread m_thread;

    std::mutex m_postMutex;
    std::vector<std::function<void()>> m_posted;
    bool m_accepting = false;  // tasks are taken (between Start and Stop)

    // Loop thread only.
    bool m_quit = false;
    WatchId m_nextId = 1;
    std::unordered_map<WatchId, Entry> m_entries;
    std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> m_timers;
};

}  // namespace devsim
