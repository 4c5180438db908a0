/*
 * Hands out one process-wide group of event loops, made on first demand and held only through a
 * weak pointer, so the loops stop when the last holder lets go. A static mutex serialises
 * Shared(); Start() starts each loop in turn, and the destructor stops them all.
 */
#include <korvo/devsim/net/LoopGroup.h>

#include <algorithm>
#include <mutex>
#include <thread>

namespace devsim {

std::shared_ptr<LoopGroup> LoopGroup::Shared(std::string* error) {
    static std::mutex mutex;
    static std::weak_ptr<LoopGroup> current;
    std::lock_guard<std::mutex> lock(mutex);
    // A group still held elsewhere is reused; otherwise a new one is made, and a failed one is
    // destroyed here without being stored.
    if (auto group = current.lock()) return group;
    auto group = std::make_shared<LoopGroup>(DefaultSize());
    if (!group->Start(error)) return nullptr;
    current = group;
    return group;
}

LoopGroup::LoopGroup(size_t size) {
    for (size_t i = 0; i < size; ++i) m_loops.push_back(std::make_unique<EventLoop>());
}

LoopGroup::~LoopGroup() {
    for (auto& loop : m_loops) loop->Stop();
}

bool LoopGroup::Start(std::string* error) {
    for (auto& loop : m_loops) {
        if (!loop->Start(error)) return false;  // the destructor stops those started
    }
    return true;
}

size_t LoopGroup::CurrentIndex() const {
    for (size_t i = 0; i < m_loops.size(); ++i) {
        if (m_loops[i]->InLoopThread()) return i;
    }
    return m_loops.size();
}

size_t LoopGroup::DefaultSize() {
    // hardware_concurrency() may return 0, which the clamp lifts to 2; 8 cores give 4.
    return std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 4);
}

}  // namespace devsim
