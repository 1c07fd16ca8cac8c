// Single-cast events in the class library's manner: one handler or none. (TEvent is the
// synchronisation object, as in the class library; these are its method-pointer events.)
#pragma once

#include <functional>
#include <utility>

namespace rtl {

class TObject {
public:
    virtual ~TObject() = default;
};

template <typename... Args>
class TMethodEvent {
public:
    using Handler = std::function<void(Args...)>;
    TMethodEvent() = default;
    TMethodEvent(Handler h) : fHandler(std::move(h)) {}
    TMethodEvent& operator=(Handler h) { fHandler = std::move(h); return *this; }
    TMethodEvent& operator=(std::nullptr_t) { fHandler = nullptr; return *this; }
    bool Assigned() const { return static_cast<bool>(fHandler); }
    void operator()(Args... args) const { if (fHandler) fHandler(std::forward<Args>(args)...); }
    const Handler& handler() const { return fHandler; }
private:
    Handler fHandler;
};

using TNotifyEvent = TMethodEvent<TObject*>;

} // namespace rtl
