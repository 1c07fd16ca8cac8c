/*
 * Keeps a process-wide table from ProgID to factory, guarded by one mutex; registering, checking
 * and creating all take the lock, and creating copies the factory out before calling it.
 */
#include "platform/automation/Automation.h"

#include <map>
#include <mutex>

namespace automation {

namespace {

// Function-local statics are built on first use, so registering works even during another file's
// static initialisation.
std::mutex& RegistryLock() {
    static std::mutex m;
    return m;
}

std::map<std::string, TServerFactory>& Registry() {
    static std::map<std::string, TServerFactory> servers;
    return servers;
}

} // namespace

void RegisterServer(const std::string& progId, TServerFactory factory) {
    std::lock_guard<std::mutex> lock(RegistryLock());
    if (factory)
        Registry()[progId] = std::move(factory);
    else
        Registry().erase(progId);
}

void ClearServers() {
    std::lock_guard<std::mutex> lock(RegistryLock());
    Registry().clear();
}

bool IsServerRegistered(const std::string& progId) {
    std::lock_guard<std::mutex> lock(RegistryLock());
    return Registry().count(progId) != 0;
}

std::unique_ptr<TAutomationObject> CreateOleObject(const std::string& progId) {
    TServerFactory factory;
    {
        std::lock_guard<std::mutex> lock(RegistryLock());
        const auto it = Registry().find(progId);
        if (it != Registry().end()) factory = it->second;
    }
    // The factory runs unlocked: a server may look up others while it is made.
    std::unique_ptr<TAutomationObject> object = factory ? factory() : nullptr;
    // A registered factory that returns nothing is reported the same way as an unknown ProgID.
    if (!object) throw EOleError("Class not registered: " + progId);
    return object;
}

} // namespace automation
