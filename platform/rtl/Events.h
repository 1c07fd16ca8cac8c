// Single-cast events in the class library's manner: one handler or none.
#pragma once

#include <functional>
#include <utility>

namespace rtl {

class TObject {
public:
    virtual ~TObject() = default;
};

template <typename... Args>
class TEvent {
public:
    using Handler = std::function<void(Args...)>;
    TEvent() = default;
    TEvent(Handler h) : fHandler(std::move(h)) {}
    TEvent& operator=(Handler h) { fHandler = std::move(h); return *this; }
    TEvent& operator=(std::nullptr_t) { fHandler = nullptr; return *this; }
    bool Assigned() const { return static_cast<bool>(fHandler); }
    void operator()(Args... args) const { if (fHandler) fHandler(std::forward<Args>(args)...); }
    const Handler& handler() const { return fHandler; }
private:
    Handler fHandler;
};

using TNotifyEvent = TEvent<TObject*>;

} // namespace rtl
