// The few event loops that every emulated device of a process shares: a
// fleet of any size runs on LoopGroup::Size() threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <korvo/devsim/net/EventLoop.h>

namespace devsim {

// Contract:
//  - Shared() hands out the process's one group, starting its threads on
//    first use; the threads end when the last holder lets go. Letting go of
//    the last holder on one of the group's own threads is a misuse (it
//    would join itself).
//  - Null with a reason in *error when a loop cannot start.
//  - The group and its loops are thread-safe as EventLoop says.
class LoopGroup {
public:
    [[nodiscard]] static std::shared_ptr<LoopGroup> Shared(std::string* error);

    explicit LoopGroup(size_t size);
    ~LoopGroup();
    LoopGroup(const LoopGroup&) = delete;
    LoopGroup& operator=(const LoopGroup&) = delete;

    size_t Size() const { return m_loops.size(); }
    EventLoop& Loop(size_t index) { return *m_loops[index]; }
    // Loops in turn, so that connections spread over every core.
    size_t NextIndex() { return m_next.fetch_add(1, std::memory_order_relaxed) % m_loops.size(); }
    // The index of the loop whose thread calls this; Size() on another thread.
    size_t CurrentIndex() const;

    // The number of loops a group has: one per core, at least two (so that
    // a slow callback never stalls every device) and at most four.
    static size_t DefaultSize();

private:
    bool Start(std::string* error);

    std::vector<std::unique_ptr<EventLoop>> m_loops;
    std::atomic<size_t> m_next{0};
};

}  // namespace devsim
