#include <korvo/devsim/net/EventLoop.h>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace devsim {

namespace {

// The wake-up eventfd's id: watcher ids start at 1.
constexpr EventLoop::WatchId kWakeId = 0;
constexpr int kMaxEvents = 256;

// The loop whose thread this is; set once by the thread itself, so that no
// other thread ever writes what InLoopThread reads.
thread_local const EventLoop* t_currentLoop = nullptr;

}  // namespace

EventLoop::~EventLoop() { Stop(); }

bool EventLoop::Start(std::string* error) {
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_epoll < 0 || m_wake < 0) {
        if (error != nullptr) *error = std::string("event loop: ") + std::strerror(errno);
        if (m_epoll >= 0) ::close(m_epoll);
        if (m_wake >= 0) ::close(m_wake);
        m_epoll = m_wake = -1;
        return false;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeId;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &ev);
    {
        std::lock_guard<std::mutex> lock(m_postMutex);
        m_accepting = true;
    }
    m_thread = std::thread([this] { Run(); });
    return true;
}

void EventLoop::Stop() {
    if (!m_thread.joinable()) return;
    Post([this] { m_quit = true; });
    {
        std::lock_guard<std::mutex> lock(m_postMutex);
        m_accepting = false;
    }
    m_thread.join();
    m_entries.clear();
    ::close(m_epoll);
    ::close(m_wake);
    m_epoll = m_wake = -1;
}

void EventLoop::Post(std::function<void()> task) {
    bool wasEmpty;
    {
        std::lock_guard<std::mutex> lock(m_postMutex);
        if (!m_accepting) return;
        wasEmpty = m_posted.empty();
        m_posted.push_back(std::move(task));
    }
    // One wake-up per batch: the loop takes every queued task at once.
    if (wasEmpty) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_wake, &one, sizeof one);
    }
}

EventLoop::WatchId EventLoop::Watch(int fd, uint32_t events, std::shared_ptr<Watcher> watcher) {
    const WatchId id = m_nextId++;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = id;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) != 0) return 0;
    m_entries.emplace(id, Entry{fd, std::move(watcher)});
    return id;
}

void EventLoop::Rewatch(WatchId id, uint32_t events) {
    auto it = m_entries.find(id);
    if (it == m_entries.end()) return;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = id;
    ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, it->second.fd, &ev);
}

void EventLoop::Unwatch(WatchId id) {
    auto it = m_entries.find(id);
    if (it == m_entries.end()) return;
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, it->second.fd, nullptr);
    m_entries.erase(it);  // its queued timers are found stale later
}

void EventLoop::SetDeadline(WatchId id, SteadyTime when) {
    auto it = m_entries.find(id);
    if (it == m_entries.end()) return;
    Entry& e = it->second;
    e.deadline = when;
    // A later deadline waits for the earlier timer to pass and is queued
    // then: an idle time-out moved on by every request queues nothing.
    if (when < e.scheduled) {
        e.scheduled = when;
        m_timers.emplace(when, id);
    }
}

bool EventLoop::InLoopThread() const { return t_currentLoop == this; }

void EventLoop::Run() {
    t_currentLoop = this;
    epoll_event events[kMaxEvents];
    while (!m_quit) {
        int n = ::epoll_wait(m_epoll, events, kMaxEvents, NextTimeoutMs());
        if (n < 0 && errno != EINTR) break;
        for (int i = 0; i < n; ++i) {
            const WatchId id = events[i].data.u64;
            if (id == kWakeId) {
                uint64_t count;
                [[maybe_unused]] ssize_t r = ::read(m_wake, &count, sizeof count);
                continue;
            }
            const uint32_t what = events[i].events;
            Dispatch(id, [what](Watcher& w) { w.OnEvents(what); });
        }
        RunPosted();
        RunDeadlines();
    }
}

int EventLoop::NextTimeoutMs() const {
    if (m_timers.empty()) return -1;
    const auto left = m_timers.top().first - std::chrono::steady_clock::now();
    if (left <= left.zero()) return 0;
    // Rounded up: a wake-up a little late is harmless, one too early spins.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

void EventLoop::RunPosted() {
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard<std::mutex> lock(m_postMutex);
        tasks.swap(m_posted);
    }
    for (auto& task : tasks) task();
}

void EventLoop::RunDeadlines() {
    const SteadyTime now = std::chrono::steady_clock::now();
    while (!m_timers.empty() && m_timers.top().first <= now) {
        const auto [when, id] = m_timers.top();
        m_timers.pop();
        auto it = m_entries.find(id);
        if (it == m_entries.end() || it->second.scheduled != when) continue;  // stale
        Entry& e = it->second;
        e.scheduled = kNever;
        if (e.deadline > now) {
            if (e.deadline != kNever) {  // moved on since it was queued
                e.scheduled = e.deadline;
                m_timers.emplace(e.deadline, id);
            }
            continue;
        }
        e.deadline = kNever;
        Dispatch(id, [](Watcher& w) { w.OnDeadline(); });
    }
}

void EventLoop::Dispatch(WatchId id, const std::function<void(Watcher&)>& call) {
    auto it = m_entries.find(id);
    if (it == m_entries.end()) return;  // dropped earlier in this round
    // Held here: the callback may unwatch itself.
    std::shared_ptr<Watcher> watcher = it->second.watcher;
    try {
        call(*watcher);
    } catch (...) {
        Unwatch(id);
        watcher->OnDropped();
    }
}

}  // namespace devsim
