// A pool of helper threads of its own for a test, in place of the process's (IEParallel.h).
#pragma once

namespace pictor {

// Tests: while one lives, parallel calls of every thread run on a pool of its own that starts with
// no thread, as the process's pool does at its start (so that a test sees it grow, or fail to,
// under rtl::TThreadStartRefusal); IEPoolThreads counts its threads. Its threads end with it.
class TIEFreshPool {
public:
    TIEFreshPool();
    ~TIEFreshPool();
    TIEFreshPool(const TIEFreshPool&) = delete;
    TIEFreshPool& operator=(const TIEFreshPool&) = delete;

private:
    void* fBefore;
};

} // namespace pictor
