// Class-library synchronisation objects: a manual-reset event and a re-entrant critical section.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace rtl {

enum class TWaitResult { wrSignaled, wrTimeout };

// Manual-reset event: starts unsignalled; SetEvent releases every current and later waiter
// until ResetEvent.
class TEvent {
public:
    TEvent() = default;
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;

    void SetEvent();
    void ResetEvent();
    // Waits until the event is signalled.
    void WaitFor();
    // Waits at most timeoutMs milliseconds.
    TWaitResult WaitFor(uint32_t timeoutMs);
    bool IsSet() const;

private:
    mutable std::mutex fMutex;
    std::condition_variable fCond;
    bool fSignaled = false;
};

// The class library's name for the same manual-reset event.
using TSimpleEvent = TEvent;

// Re-entrant: the thread that holds it may enter again and must leave as often.
class TCriticalSection {
public:
    TCriticalSection() = default;
    TCriticalSection(const TCriticalSection&) = delete;
    TCriticalSection& operator=(const TCriticalSection&) = delete;

    void Enter() { fMutex.lock(); }
    void Leave() { fMutex.unlock(); }
    bool TryEnter() { return fMutex.try_lock(); }
    // Standard-library lock interface, so std::lock_guard and friends work too.
    void lock() { Enter(); }
    void unlock() { Leave(); }
    bool try_lock() { return TryEnter(); }

private:
    std::recursive_mutex fMutex;
};

// Holds a critical section for its scope, so every path out of the scope leaves it.
class TCriticalSectionGuard {
public:
    explicit TCriticalSectionGuard(TCriticalSection& cs) : fCS(&cs) { cs.Enter(); }
    // Takes over a section the caller has already entered (after a successful TryEnter).
    struct AdoptTag {};
    TCriticalSectionGuard(TCriticalSection& cs, AdoptTag) : fCS(&cs) {}
    ~TCriticalSectionGuard() { if (fCS) fCS->Leave(); }
    TCriticalSectionGuard(const TCriticalSectionGuard&) = delete;
    TCriticalSectionGuard& operator=(const TCriticalSectionGuard&) = delete;
    // Leaves early; the destructor then does nothing.
    void Release() { if (fCS) { fCS->Leave(); fCS = nullptr; } }

private:
    TCriticalSection* fCS;
};

} // namespace rtl
