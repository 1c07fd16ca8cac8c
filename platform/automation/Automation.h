// Late-bound automation objects looked up by program identifier. On this platform nothing is
// registered system-wide: the program registers the servers it ships (by ProgID), tests register
// their own, and CreateOleObject hands out a fresh object of the registered kind.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/rtl/SysUtils.h"

namespace automation {

// Raised for an unknown ProgID and by servers that refuse a call or fail to carry it out.
class EOleError : public rtl::Exception { using rtl::Exception::Exception; };

// An automation object: the calls the programs make on it.
class TAutomationObject {
public:
    virtual ~TAutomationObject() = default;
    // Runs script; the result is not used. Raises EOleError with the reason on failure.
    virtual void DoJavaScript(const std::string& script) = 0;
};

using TServerFactory = std::function<std::unique_ptr<TAutomationObject>()>;

// Registers (or replaces) the server for progId; an empty factory removes it.
void RegisterServer(const std::string& progId, TServerFactory factory);
// Removes every registered server.
void ClearServers();
bool IsServerRegistered(const std::string& progId);

// A new object of the server registered for progId (the identifier compares exactly); raises
// EOleError "Class not registered: " + progId when there is none.
std::unique_ptr<TAutomationObject> CreateOleObject(const std::string& progId);

} // namespace automation
