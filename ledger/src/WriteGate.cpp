#include "WriteGate.h"

#include <filesystem>
#include <map>

namespace korvo::ledger {

std::shared_ptr<std::mutex> WriteGateFor(const std::string& path) {
    std::error_code error;
    std::filesystem::path key = std::filesystem::canonical(path, error);
    if (error) key = std::filesystem::absolute(path, error).lexically_normal();
    static std::mutex registryMutex;
    static std::map<std::string, std::weak_ptr<std::mutex>> registry;
    std::lock_guard<std::mutex> lock(registryMutex);
    // Gates no connection holds any more go, so that the map does not grow
    // with every ledger a long-running process opened once.
    for (auto it = registry.begin(); it != registry.end();) {
        it = it->second.expired() ? registry.erase(it) : std::next(it);
    }
    std::weak_ptr<std::mutex>& slot = registry[key.string()];
    std::shared_ptr<std::mutex> gate = slot.lock();
    if (!gate) {
        gate = std::make_shared<std::mutex>();
        slot = gate;
    }
    return gate;
}

}  // namespace korvo::ledger
