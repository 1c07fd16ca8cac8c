#include "SysUtils.h"

#if defined(__linux__)
#include <sched.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <list>
#include <thread>

namespace rtl {

namespace {

// The unit is the source file's own name, as the class library shows it.
std::string UnitName(const char* file) {
    std::string path = file ? file : "";
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

void AssertFailed(const char* msg, const char* file, int line) {
    throw EAssertionFailed(std::string(msg ? msg : "") + " (" + UnitName(file) + ", line " +
                           std::to_string(line) + ")");
}

int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
    if (c == 0) return -1;
    // |a * b| <= 2^62 and |c| <= 2^31: the product, quotient and doubled remainder all fit in 64 bits.
    const int64_t p = static_cast<int64_t>(a) * b;
    int64_t q = p / c;
    const int64_t r = p % c;
    const int64_t absR = r < 0 ? -r : r;
    const int64_t absC = c < 0 ? -static_cast<int64_t>(c) : c;
    if (2 * absR >= absC) q += ((p < 0) != (c < 0)) ? -1 : 1;
    if (q > INT32_MAX || q < INT32_MIN) return -1;
    return static_cast<int32_t>(q);
}

// ---- GUIDs ----

const TGUID GUID_NULL{};

bool TGUID::operator==(const TGUID& o) const {
    if (D1 != o.D1 || D2 != o.D2 || D3 != o.D3) return false;
    for (int i = 0; i < 8; ++i)
        if (D4[i] != o.D4[i]) return false;
    return true;
}

bool IsEqualGUID(const TGUID& a, const TGUID& b) { return a == b; }
bool IsNullGUID(const TGUID& g) { return g == GUID_NULL; }

namespace {

std::mutex gGuidMutex;
std::function<TGUID()> gGuidGenerator;

TGUID RandomGUID() {
    static std::mt19937_64 engine{[] {
        std::random_device rd;
        std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
        return std::mt19937_64(seq);
    }()};
    const uint64_t hi = engine();
    const uint64_t lo = engine();
    TGUID g;
    g.D1 = static_cast<uint32_t>(hi >> 32);
    g.D2 = static_cast<uint16_t>(hi >> 16);
    // Version 4 (random) in the top nibble of D3, variant 10xx in the top bits of D4[0].
    g.D3 = static_cast<uint16_t>((hi & 0x0FFF) | 0x4000);
    for (int i = 0; i < 8; ++i) g.D4[i] = static_cast<uint8_t>(lo >> (56 - 8 * i));
    g.D4[0] = static_cast<uint8_t>((g.D4[0] & 0x3F) | 0x80);
    return g;
}

int HexDigit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

} // namespace

TGUID CreateGUID() {
    std::function<TGUID()> gen;
    {
        std::lock_guard<std::mutex> lock(gGuidMutex);
        if (!gGuidGenerator) return RandomGUID();
        gen = gGuidGenerator;
    }
    return gen();
}

void SetGUIDGenerator(std::function<TGUID()> gen) {
    std::lock_guard<std::mutex> lock(gGuidMutex);
    gGuidGenerator = std::move(gen);
}

std::string GUIDToString(const TGUID& g) {
    char buf[39];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.D1, g.D2, g.D3,
                  g.D4[0], g.D4[1], g.D4[2], g.D4[3], g.D4[4], g.D4[5], g.D4[6], g.D4[7]);
    return buf;
}

TGUID StringToGUID(const std::string& s) {
    const auto fail = [&]() -> TGUID { throw EConvertError("'" + s + "' is not a valid GUID value"); };
    if (s.size() != 38 || s.front() != '{' || s.back() != '}') return fail();
    // Positions of the hex digits in "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; everything else is fixed.
    uint8_t bytes[16];
    size_t pos = 1;
    for (int i = 0; i < 16; ++i) {
        if (pos == 9 || pos == 14 || pos == 19 || pos == 24) {
            if (s[pos] != '-') return fail();
            ++pos;
        }
        const int hi = HexDigit(s[pos]), lo = HexDigit(s[pos + 1]);
        if (hi < 0 || lo < 0) return fail();
        bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
        pos += 2;
    }
    TGUID g;
    g.D1 = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
    g.D2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    g.D3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i) g.D4[i] = bytes[8 + i];
    return g;
}

// ---- Clock and processors ----

namespace {

std::mutex gTickMutex;
std::function<uint64_t()> gTickSource;

uint64_t SteadyMilliseconds() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

} // namespace

// The settable clock, the parked sleepers and the worker bookkeeping share one lock.
namespace threadstate {
struct TWait {
    bool Released = false;
};
} // namespace threadstate

namespace {

struct TParked {
    uint64_t Deadline;
    const std::function<bool()>* Done;
    threadstate::TWaitHandle Wait;
};

std::mutex gClockMutex;
std::condition_variable gClockCv;
bool gManualClock = false;
uint64_t gManualNow = 0;
std::list<TParked> gParked;
int gLiveWorkers = 0;
int gWaitingWorkers = 0;
std::atomic<std::thread::id> gMainThread{std::this_thread::get_id()};

// With gClockMutex held.
void ReleaseLocked(const threadstate::TWaitHandle& w) {
    if (w && !w->Released) {
        w->Released = true;
        --gWaitingWorkers;
    }
}

// With gClockMutex held: parked waiters whose deadline came or whose condition holds.
void ReleaseDueLocked(bool all) {
    for (TParked& p : gParked)
        if (all || (gManualClock && p.Deadline <= gManualNow) || (p.Done && (*p.Done)())) ReleaseLocked(p.Wait);
}

} // namespace

uint64_t GetTickCount64() {
    {
        std::lock_guard<std::mutex> lock(gClockMutex);
        if (gManualClock) return gManualNow;
    }
    std::function<uint64_t()> src;
    {
        std::lock_guard<std::mutex> lock(gTickMutex);
        if (!gTickSource) return SteadyMilliseconds();
        src = gTickSource;
    }
    return src();
}

void SetManualClock(uint64_t nowMs) {
    {
        std::lock_guard<std::mutex> lock(gClockMutex);
        gManualClock = true;
        gManualNow = nowMs;
        ReleaseDueLocked(false);
    }
    gClockCv.notify_all();
}

void AdvanceManualClock(uint64_t ms) {
    {
        std::lock_guard<std::mutex> lock(gClockMutex);
        if (!gManualClock) return;
        gManualNow += ms;
        ReleaseDueLocked(false);
    }
    gClockCv.notify_all();
}

void ReleaseManualClock() {
    {
        std::lock_guard<std::mutex> lock(gClockMutex);
        gManualClock = false;
        ReleaseDueLocked(true);
    }
    gClockCv.notify_all();
}

bool ManualClockActive() {
    std::lock_guard<std::mutex> lock(gClockMutex);
    return gManualClock;
}

bool NextParkedDeadline(uint64_t& deadline) {
    std::lock_guard<std::mutex> lock(gClockMutex);
    bool have = false;
    for (const TParked& p : gParked) {
        if (p.Deadline == UINT64_MAX || (p.Wait && p.Wait->Released)) continue;
        if (!have || p.Deadline < deadline) deadline = p.Deadline;
        have = true;
    }
    return have;
}

bool IsMainThread() { return std::this_thread::get_id() == gMainThread.load(); }
void SetMainThread() { gMainThread.store(std::this_thread::get_id()); }

namespace threadstate {

void WorkerStarted() {
    std::lock_guard<std::mutex> lock(gClockMutex);
    ++gLiveWorkers;
}

void WorkerEnded() {
    {
        std::lock_guard<std::mutex> lock(gClockMutex);
        --gLiveWorkers;
    }
    gClockCv.notify_all();
}

TWaitHandle EnterWait() {
    if (IsMainThread()) return nullptr;
    auto w = std::make_shared<TWait>();
    {
        std::lock_guard<std::mutex> lock(gClockMutex);
        ++gWaitingWorkers;
    }
    gClockCv.notify_all();
    return w;
}

void ReleaseWait(const TWaitHandle& w) {
    if (!w) return;
    std::lock_guard<std::mutex> lock(gClockMutex);
    ReleaseLocked(w);
}

bool AllWorkersWaiting() {
    std::lock_guard<std::mutex> lock(gClockMutex);
    return gWaitingWorkers >= gLiveWorkers;
}

int LiveWorkers() {
    std::lock_guard<std::mutex> lock(gClockMutex);
    return gLiveWorkers;
}

void NotifyWaiters() {
    {
        std::lock_guard<std::mutex> lock(gClockMutex);
        ReleaseDueLocked(false);
    }
    gClockCv.notify_all();
}

// The real timeout of each wait only rechecks: every change of the clock notifies.
bool WaitOnClock(const std::function<bool()>& done, uint64_t deadlineMs) {
    TWaitHandle w = IsMainThread() ? nullptr : std::make_shared<TWait>();
    std::unique_lock<std::mutex> lock(gClockMutex);
    // Counted as waiting and parked with its deadline in one step: a test that saw every
    // worker waiting but not this deadline yet would move the clock past it.
    if (w) ++gWaitingWorkers;
    auto parked = gParked.insert(gParked.end(), TParked{deadlineMs, &done, w});
    gClockCv.notify_all();
    bool result = false;
    for (;;) {
        if (done()) {
            result = true;
            break;
        }
        if (!gManualClock || gManualNow >= deadlineMs) break;
        // Released because done() held, yet it no longer does (another waiter took what it
        // waited for): waiting again, so the test's stepping sees it parked, not running.
        if (w && w->Released) {
            w->Released = false;
            ++gWaitingWorkers;
            gClockCv.notify_all();
        }
        gClockCv.wait_for(lock, std::chrono::milliseconds(20));
    }
    gParked.erase(parked);
    ReleaseLocked(w);
    return result;
}

} // namespace threadstate

void Sleep(uint32_t ms) {
    if (ms == 0) {
        std::this_thread::yield();
        return;
    }
    uint64_t deadline = 0;
    {
        std::lock_guard<std::mutex> lock(gClockMutex);
        if (gManualClock) {
            if (IsMainThread()) {
                gManualNow += ms;
                ReleaseDueLocked(false);
                deadline = 0;
            } else {
                deadline = gManualNow + ms;
            }
        }
    }
    if (deadline == 0) {
        if (!ManualClockActive()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        else gClockCv.notify_all();
        return;
    }
    threadstate::WaitOnClock([] { return false; }, deadline);
}

// Wraps around after 49.7 days, as the 32-bit count always has.
uint32_t GetTickCount() { return static_cast<uint32_t>(GetTickCount64()); }

void SetTickCountSource(std::function<uint64_t()> src) {
    std::lock_guard<std::mutex> lock(gTickMutex);
    gTickSource = std::move(src);
}

namespace {
// Both coordinates in one word, so a reader on another thread never sees half a move.
std::atomic<uint64_t> gCursorPos{0};
} // namespace

TPoint GetCursorPos() {
    const uint64_t v = gCursorPos.load(std::memory_order_acquire);
    return TPoint{static_cast<int32_t>(static_cast<uint32_t>(v >> 32)), static_cast<int32_t>(static_cast<uint32_t>(v))};
}

void SetCursorPos(const TPoint& p) {
    gCursorPos.store(static_cast<uint64_t>(static_cast<uint32_t>(p.X)) << 32 | static_cast<uint32_t>(p.Y),
                     std::memory_order_release);
}

namespace {
std::atomic<int> gCPUCountOverride{0};
} // namespace

int CPUCount() {
    const int pinned = gCPUCountOverride.load(std::memory_order_relaxed);
    if (pinned > 0) return pinned;
#if defined(__linux__)
    // The processors this process may run on: a container or taskset often allows fewer than the
    // machine has, and more threads than those only take turns.
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int n = CPU_COUNT(&allowed);
        if (n > 0) return n;
    }
#endif
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

void SetCPUCountOverride(int n) { gCPUCountOverride.store(n > 0 ? n : 0, std::memory_order_relaxed); }

int CPUCountOverride() { return gCPUCountOverride.load(std::memory_order_relaxed); }

} // namespace rtl
