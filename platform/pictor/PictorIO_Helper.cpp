// The program's side of the decoding helper process (platform/pictor/decoder/): the helper is
// started by posix_spawn, never by a bare fork (a forked copy of a threaded program can hang on a
// lock another thread held), from the folder of the running executable, as the tablet module is
// found, with only the variables of the environment that decoding reads. One is started ahead, so
// that its libraries are loaded while nothing waits for them (the next is started as one is
// taken); it holds only its end of a socket, on which it is handed the file's bytes and a memfd
// for its result, and sets its own limits before it reads a byte. Nothing the helper writes is
// believed before it is checked: the program ends a helper that runs past a wall-clock ceiling of
// the program's own figures, that uses no CPU time for HelperStallSeconds() before it answers, or
// that says on its socket anything but its one answer (which is read once, never waited on in a
// loop); copies the picture out of the helper's memory once the helper offers it (or reads it
// from the memfd where the system does not allow that; no pipe, no second copy); cleans a
// refusal's text before it is shown; and turns a helper that dies into a refusal. Nothing of the
// helper's is left once this returns: its descriptors and memfds are closed and nothing of it
// stays mapped, and it is reaped, or, once its picture is taken, killed and reaped off the waiting
// path by a thread of its own (TReaper).
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "IEDecodeWait.h"
#include "IEGlobals.h"
#include "IEParallel.h"
#include "IEView.h"
#include "PictorIO.h"
#include "PictorIO_Budget.h"
#include "PictorIO_Internal.h"
#include "decoder/HelperProtocol.h"
#include "platform/rtl/Sanitizer.h"

extern char** environ;

namespace pictor::io::detail {

namespace {

using helper::THelperHeader;
using helper::THelperState;

std::atomic<bool> gHelperDecoding{true};
std::atomic<bool> gHelperPixelsCopiedOut{true};

struct TFd {
    int fd = -1;
    explicit TFd(int f) : fd(f) {}
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    ~TFd() {
        if (fd >= 0) ::close(fd);
    }
};

// The folder of the running executable, where the programs, their tablet module and the helper lie.
std::string ExecutableFolder() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    const std::string path(buf, size_t(n));
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, std::min<size_t>(size, size_t(1) << 30));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool ReadAt(int fd, void* to, size_t size, uint64_t at) {
    auto* p = static_cast<uint8_t*>(to);
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, std::min<size_t>(size, size_t(1) << 30), off_t(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
        at += uint64_t(n);
    }
    return true;
}

// The most the result may hold: the largest picture at 8 bytes a pixel with its alpha, or what
// the picture may take, whichever is less. The memfd is sized to it at once, empty (its pages
// exist only once written), and sealed, so the helper can neither shrink it under the program's
// reads nor grow it.
uint64_t ResultCapacity(int64_t allowance) {
    const uint64_t most = uint64_t(TIEBitmap::MaxPixels) * 9 + (uint64_t(1) << 20);
    return helper::PixelsOffset + std::min<uint64_t>(uint64_t(std::max<int64_t>(allowance, 0)), most);
}

// A helper waiting for its request: its process and the program's end of its socket.
struct THelper {
    pid_t pid = -1;
    int control = -1;
};

// Whether a variable of this process's environment reaches the helper: only what starting it and
// decoding read (the locale; the C library's tunables; the dynamic loader's library path, where
// this program's libraries may be found; the time zone; OpenMP's settings, for LibRaw's team;
// DCMTK's dictionary path; FreeType's properties, for libwmf's fonts; in a sanitizer's build, its
// options), never the user's own (tokens, paths, addresses).
bool ReachesHelper(const std::string& entry) {
    const size_t equals = entry.find('=');
    if (equals == std::string::npos) return false;
    const std::string name = entry.substr(0, equals);
    const auto starts = [&](const char* prefix) { return name.rfind(prefix, 0) == 0; };
    if (name == "LANG" || name == "LANGUAGE" || starts("LC_") || name == "GLIBC_TUNABLES" ||
        name == "LD_LIBRARY_PATH" || name == "TZ" || starts("OMP_") || starts("GOMP_") || name == "DCMDICTPATH" ||
        name == "FREETYPE_PROPERTIES")
        return true;
    constexpr bool sanitized = rtl::AddressSanitizerOn || rtl::ThreadSanitizerOn;
    return sanitized && (name == "ASAN_OPTIONS" || name == "UBSAN_OPTIONS" || name == "LSAN_OPTIONS" ||
                         name == "TSAN_OPTIONS");
}

// The helper's environment: what of this process's reaches it, with malloc told to back its
// large blocks with huge pages (glibc.malloc.hugetlb=1, beside the caller's other tunables). A
// helper is a fresh process whose every page is touched for the first time, and a decoder's
// working memory (OpenJPEG's sample planes, LibRaw's and DCMTK's buffers) in small pages cost a
// fault per 4 KB, which this process, reusing memory it touched before, does not pay: up to three
// times the decode itself.
std::vector<std::string> HelperEnvironment() {
    static constexpr const char* Name = "GLIBC_TUNABLES=";
    static constexpr const char* HugePages = "glibc.malloc.hugetlb=1";
    std::vector<std::string> env;
    bool tuned = false;
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        if (!ReachesHelper(entry)) continue;
        if (entry.rfind(Name, 0) == 0) {
            if (tuned) continue; // one only, as the C library reads the first
            tuned = true;
            // The caller's own setting of the same tunable stands.
            if (entry.find("glibc.malloc.hugetlb=") == std::string::npos)
                entry += entry.size() > std::strlen(Name) ? std::string(":") + HugePages : HugePages;
        }
        env.push_back(std::move(entry));
    }
    if (!tuned) env.push_back(std::string(Name) + HugePages);
    return env;
}

// How much memory the next spare faults in while it waits (HelperProtocol.h, WarmOption): what the
// last decode held in large blocks at once, as its helper told (bounded by WarmMaxBytes); after a
// smaller one, half of the figure before at least, so that a large picture among small ones still
// finds its room.
std::atomic<uint64_t> gWarmBytes{0};
std::atomic<bool> gWarming{true};

void NoteBlocksWanted(uint64_t wanted) {
    constexpr uint64_t Step = uint64_t(2) << 20;
    wanted = std::min(wanted, helper::WarmMaxBytes);
    const uint64_t before = gWarmBytes.load();
    gWarmBytes.store(std::max((wanted + Step - 1) / Step * Step, before / 2 / Step * Step));
}

THelper Spawn(const std::string& path, uint64_t warm = 0) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (::posix_spawn_file_actions_init(&actions) != 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return {};
    }
    ::posix_spawnattr_init(&attr);
    // Nothing the helper writes reaches the terminal.
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, ends[1], helper::ControlFd);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, helper::ControlFd + 1);
    // Signals as a fresh program has them, whatever this process blocks or catches.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attr, &none);
    ::posix_spawnattr_setsigdefault(&attr, &all);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string warmOption = std::string(helper::WarmOption) + std::to_string(warm);
    char* argv[] = {const_cast<char*>(path.c_str()), warm > 0 ? warmOption.data() : nullptr, nullptr};
    std::vector<std::string> env = HelperEnvironment();
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv, envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
    ::close(ends[1]);
    if (error != 0) {
        ::close(ends[0]);
        return {};
    }
    return {pid, ends[0]};
}

// Ends a helper that was not used: it leaves when its socket closes.
void Dismiss(THelper& h) {
    if (h.control >= 0) ::close(h.control);
    if (h.pid > 0)
        while (::waitpid(h.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    h = {};
}

// The process the program started as: a forked copy of it (a test's child) is not.
const pid_t gProgramPid = ::getpid();

// Reaps the helpers whose picture was taken, on a thread of its own: once the rows are copied
// and checked, the helper's end no longer matters to the result, and tearing down a process that
// mapped hundreds of MB takes milliseconds the user would wait for. Each is killed before it is
// handed over, so a reap never waits long; where no thread can start, it is reaped at once, as
// before. The reaper lives as long as the program (its thread waits on it until the end). A
// forked copy of the program (a test's child) reaps at once and never touches it: a forked copy
// of a threaded program is no place to start a thread (the thread sanitizer ends one that does),
// and the reaper's lock and conditions may be held by a thread that does not exist in the copy.
class TReaper {
public:
    static TReaper& Get() {
        static TReaper* reaper = new TReaper;
        return *reaper;
    }

    // Reaps pid, already killed; exited is its pidfd (-1: none), closed once it is reaped.
    void Reap(pid_t pid, int exited) {
        if (::getpid() != gProgramPid) return ReapNow(pid, exited);
        std::unique_lock<std::mutex> lock(fLock);
        if (!fRunning) {
            // Signals go to the program's own threads, never to this one.
            sigset_t all, was;
            sigfillset(&all);
            ::pthread_sigmask(SIG_SETMASK, &all, &was);
            try {
                std::thread([this] { Run(); }).detach();
                fRunning = true;
            } catch (const std::system_error&) {
            }
            ::pthread_sigmask(SIG_SETMASK, &was, nullptr);
        }
        if (!fRunning) {
            lock.unlock();
            ReapNow(pid, exited);
            return;
        }
        fQueue.push_back({pid, exited});
        ++fPending;
        fWork.notify_one();
    }

    void AwaitAll() {
        if (::getpid() != gProgramPid) return; // a forked copy reaps at once
        std::unique_lock<std::mutex> lock(fLock);
        fDone.wait(lock, [this] { return fPending == 0; });
    }

private:
    struct TKilled {
        pid_t pid;
        int exited;
    };

    static void ReapNow(pid_t pid, int exited) {
        if (exited >= 0) {
            // By its pidfd, which names this process whatever its number becomes once reaped.
            constexpr int ByPidfd = 3; // P_PIDFD, which the C library's headers do not name
            siginfo_t info{};
            while (::waitid(idtype_t(ByPidfd), id_t(exited), &info, WEXITED) < 0 && errno == EINTR) {
            }
            ::close(exited);
        } else {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }

    void Run() {
        std::unique_lock<std::mutex> lock(fLock);
        for (;;) {
            fWork.wait(lock, [this] { return !fQueue.empty(); });
            const TKilled k = fQueue.front();
            fQueue.pop_front();
            lock.unlock();
            ReapNow(k.pid, k.exited);
            lock.lock();
            if (--fPending == 0) fDone.notify_all();
        }
    }

    std::mutex fLock;
    std::condition_variable fWork, fDone;
    std::deque<TKilled> fQueue;
    int fPending = 0; // queued, or being reaped
    bool fRunning = false;
};

// The helpers started ahead, one an executable, and the process that started them: a forked
// copy of the program cannot use its parent's (they are not its children) and starts its own.
std::mutex gSpareLock;
std::map<std::string, THelper> gSpares;
pid_t gSparesOwner = 0;

// The spares of this process (a forked copy drops its parent's, which are not its children).
std::map<std::string, THelper>& OwnSpares() {
    if (gSparesOwner != ::getpid()) {
        for (auto& [name, h] : gSpares)
            if (h.control >= 0) ::close(h.control);
        gSpares.clear();
        gSparesOwner = ::getpid();
    }
    return gSpares;
}

// A helper of path for this decode: the one started ahead, or a fresh one.
THelper TakeHelper(const std::string& path) {
    const std::lock_guard<std::mutex> lock(gSpareLock);
    THelper& spare = OwnSpares()[path];
    const THelper taken = spare.pid > 0 ? spare : Spawn(path);
    spare = {};
    return taken;
}

// Starts a helper of path ahead for the next decode, once this one has its request: starting a
// process holds this thread until the new one runs, which the decode need not wait for.
void StartSpare(const std::string& path) {
    const std::lock_guard<std::mutex> lock(gSpareLock);
    THelper& spare = OwnSpares()[path];
    if (spare.pid <= 0) spare = Spawn(path, gWarming.load() ? gWarmBytes.load() : 0);
}

// Hands the helper its request; false when it cannot take it (it has died).
bool Send(const THelper& h, const helper::THelperRequest& request, int input, int result) {
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    iovec part{const_cast<helper::THelperRequest*>(&request), sizeof request};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* rights = CMSG_FIRSTHDR(&message);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(2 * sizeof(int));
    const int fds[2] = {input, result};
    std::memcpy(CMSG_DATA(rights), fds, sizeof fds);
    ssize_t n;
    do {
        n = ::sendmsg(h.control, &message, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == ssize_t(sizeof request);
}

int64_t AskedPixels(int result) {
    int64_t asked = 0;
    if (!ReadAt(result, &asked, sizeof asked, offsetof(THelperHeader, askedPixels))) return 0;
    return std::clamp<int64_t>(asked, 0, TIEBitmap::MaxPixels);
}

std::atomic<double> gStallSeconds{10};
// A helper that uses less of a core than this over the stall time uses none: one that wakes now
// and then for a moment (asleep in a loop) is not decoding.
constexpr double StallBusyShare = 0.005;

enum class TWaited { Exited, Offered, Stopped, Stalled, Misbehaved };

// Ends the helper and reaps it.
void Kill(pid_t pid, int exited, int& status, rusage& usage) {
    if (exited >= 0) ::syscall(SYS_pidfd_send_signal, exited, SIGKILL, nullptr, 0);
    else ::kill(pid, SIGKILL);
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
}

// The CPU time the helper has used so far, by the kernel's clock of the process (-1: it cannot be
// read, as once it has ended): never a figure the helper writes.
double HelperCpuSeconds(pid_t pid) {
    clockid_t clock;
    timespec t{};
    if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &t) != 0) return -1;
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The wall-clock time a helper may take: HelperWallPerCpu times the hard CPU limit its request
// sets (the helper's start, counted in that limit, is given its second), from figures of this
// program only: what the helper writes while it runs cannot lengthen it.
double WallCeiling(const TDecodeTime& time) {
    const double most = time.ceiling > 0 ? time.ceiling : time.For(TIEBitmap::MaxPixels);
    return HelperWallPerCpu * (std::max(most, 0.1) + 1);
}

// What the helper said on its socket. It has one answer to give, PictureHeld, a packet of one
// byte with nothing behind it; anything else (another byte, another size, a second packet) is a
// helper out of the protocol.
enum class TAnswer { None, Offered, Closed, Wrong };
TAnswer ReadAnswer(int control) {
    char said[2] = {};
    // MSG_TRUNC: the packet's whole size, whatever of it fits.
    ssize_t n = ::recv(control, said, sizeof said, MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? TAnswer::None : TAnswer::Closed;
    if (n == 0) {
        // The end of the stream once the helper is gone; else an empty packet.
        pollfd p{control, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) ? TAnswer::Closed : TAnswer::Wrong;
    }
    if (n != 1 || said[0] != helper::PictureHeld) return TAnswer::Wrong;
    n = ::recv(control, said, 1, MSG_DONTWAIT | MSG_PEEK);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? TAnswer::Offered : TAnswer::Wrong;
}

// Waits for the helper to end, or to offer its picture on control (-1: not watched). Stopped when
// the watchdog stopped it (its wall-clock time since start past WallCeiling), Stalled when it used
// next to no CPU time for HelperStallSeconds() (stopped, asleep, deadlocked), Misbehaved when it said
// anything on its socket but its answer: each is ended at once. Nothing the helper does makes this
// spin: its socket is read once a packet is there, and left once it has answered or closed.
// exited: the helper's pidfd, -1 when the system has none.
// waiting is told at least every DecodeWaitTickMs, so that a window can repaint meanwhile.
TWaited Wait(pid_t pid, int exited, int control, const TDecodeTime& time, std::chrono::steady_clock::time_point start,
             int& status, rusage& usage, TDecodeWaiting& waiting) {
    const double stall = gStallSeconds.load();
    double cpu = HelperCpuSeconds(pid);
    auto moved = std::chrono::steady_clock::now();
    for (;;) {
        const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) return TWaited::Exited;
        if (done < 0 && errno != EINTR) return TWaited::Exited; // lost: status stays as it was
        if (control >= 0) {
            const TAnswer answer = ReadAnswer(control);
            if (answer == TAnswer::Offered) return TWaited::Offered;
            if (answer == TAnswer::Closed) control = -1;
            if (answer == TAnswer::Wrong) {
                Kill(pid, exited, status, usage);
                return TWaited::Misbehaved;
            }
        }
        const auto now = std::chrono::steady_clock::now();
        const double used = HelperCpuSeconds(pid);
        if (used < 0 || cpu < 0 || used - cpu >= stall * StallBusyShare) {
            cpu = used;
            moved = now;
        }
        const double still = std::chrono::duration<double>(now - moved).count();
        if (still >= stall) {
            Kill(pid, exited, status, usage);
            return TWaited::Stalled;
        }
        double next = std::min(stall - still, double(DecodeWaitTickMs) / 1000);
        if (time.Limited()) {
            const double allowed = WallCeiling(time);
            const double passed = std::chrono::duration<double>(now - start).count();
            if (passed >= allowed) {
                Kill(pid, exited, status, usage);
                return TWaited::Stopped;
            }
            next = std::min(next, allowed - passed);
        }
        // Without a pidfd, its end is looked for every 10 ms.
        if (exited < 0) next = std::min(next, 0.01);
        pollfd p[2] = {{exited, POLLIN, 0}, {control, POLLIN, 0}};
        ::poll(p, 2, std::max(1, int(std::ceil(next * 1000)))); // a negative descriptor is not watched
        waiting.Tick();
    }
}

double Seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

// Reads the rows of a plane of the helper's picture into a bitmap: at is where the plane starts
// (in the memfd, or in the helper's memory), rowBytes a row's bytes; false when they cannot be had.
using TRowSource = std::function<bool(TIEBitmap& into, uint64_t at, uint64_t rowBytes)>;

TRowSource FromResult(int result) {
    return [result](TIEBitmap& into, uint64_t at, uint64_t rowBytes) {
        for (int y = 0; y < into.Height(); ++y)
            if (!ReadAt(result, into.ScanLine(y), size_t(rowBytes), at + rowBytes * uint64_t(y))) return false;
        return true;
    };
}

// Rows [y0, y1) of a plane from at in the helper's memory, each straight into the bitmap's, as many
// a call as the kernel takes; false when they cannot be had.
bool ReadHelperRows(pid_t pid, TIEBitmap& into, uint64_t at, uint64_t rowBytes, int y0, int y1) {
    // IOV_MAX rows, and well below what one call moves (a little under 2 GB).
    const int rowsACall = int(std::clamp<uint64_t>((uint64_t(256) << 20) / std::max<uint64_t>(rowBytes, 1), 1, 1024));
    std::vector<iovec> rows;
    for (int y = y0; y < y1;) {
        const int count = std::min(rowsACall, y1 - y);
        rows.clear();
        for (int i = 0; i < count; ++i) rows.push_back({into.ScanLine(y + i), size_t(rowBytes)});
        const uint64_t bytes = rowBytes * uint64_t(count);
        const iovec from{reinterpret_cast<void*>(uintptr_t(at + rowBytes * uint64_t(y))), size_t(bytes)};
        ssize_t got;
        do {
            got = ::process_vm_readv(pid, rows.data(), static_cast<unsigned long>(count), &from, 1, 0);
        } while (got < 0 && errno == EINTR);
        if (got != ssize_t(bytes)) return false;
        y += count;
    }
    return true;
}

// The rows, one after another from at in the helper's memory. A large plane is read in bands on
// the pool's threads: one thread moves about 3 GB a second here, a 24 MP picture's 72 MB taking
// over 20 ms the user waits for. Under a cap on the address space only threads the pool has
// already are asked: a new thread's stack is address space, which at the edge the picture needs.
TRowSource FromHelper(pid_t pid) {
    return [pid](TIEBitmap& into, uint64_t at, uint64_t rowBytes) {
        const int h = into.Height();
        const bool large = rowBytes * uint64_t(h) >= (uint64_t(8) << 20);
        const int bands = large ? std::min(h, 16) : 1;
        rlimit cap{};
        const bool capped = ::getrlimit(RLIMIT_AS, &cap) == 0 && cap.rlim_cur != RLIM_INFINITY;
        const int workers = capped ? std::min(IEWorkerCount(bands, large), IEPoolThreads() + 1) : IEWorkerCount(bands, large);
        std::atomic<bool> read{true};
        IEParallelFor(bands, workers, [&](int band) {
            const int y0 = int(int64_t(h) * band / bands), y1 = int(int64_t(h) * (band + 1) / bands);
            if (read.load(std::memory_order_relaxed) && !ReadHelperRows(pid, into, at, rowBytes, y0, y1)) read.store(false);
        });
        return read.load();
    };
}

// Whether this process may read the helper's memory: the system may not let it (a stricter
// ptrace policy, a filter of its own).
bool MayReadHelper(pid_t pid, uint64_t at) {
    uint8_t byte;
    iovec to{&byte, 1}, from{reinterpret_cast<void*>(uintptr_t(at)), 1};
    return ::process_vm_readv(pid, &to, 1, &from, 1, 0) == 1 || (errno != EPERM && errno != ENOSYS && errno != EACCES);
}

// "<format>: <what>", or what alone when the format is not known.
std::string Named(const std::string& format, const char* what) { return format.empty() ? what : format + ": " + what; }

[[noreturn]] void DecoderFailed(const std::string& format) { Fail(Named(format, "the decoder failed on this file")); }

bool KnownPixelFormat(int32_t format) {
    for (TIEPixelFormat f : {ie1g, ie8g, ie8p, ie16g, ie24RGB, ie48RGB, ie32f, ieCMYK, ieCIELab})
        if (int32_t(f) == format) return true;
    return false;
}

// Whether size bytes from at lie within the pixels of the memfd.
bool InPixels(uint64_t at, uint64_t size, uint64_t capacity) {
    return at >= helper::PixelsOffset && at <= capacity && size <= capacity - at;
}

// A picture's figures, checked before any is trusted: its size, a pixel format this pack has, the
// row and plane bytes that size and format make, a 0 or 1 alpha, and in the memfd (not held) its
// planes within the pixels. The bytes it takes with its alpha.
uint64_t CheckedPictureBytes(const std::string& name, const helper::THelperPicture& p, bool held, uint64_t capacity) {
    const int w = p.width, ht = p.height;
    if (w <= 0 || ht <= 0 || w > MaxDimension || ht > MaxDimension || int64_t(w) * ht > TIEBitmap::MaxPixels)
        DecoderFailed(name);
    const auto format = static_cast<TIEPixelFormat>(p.pixelFormat);
    if (!KnownPixelFormat(p.pixelFormat) || p.rowBytes != uint64_t(TIEBitmap::RowBytesOf(w, format)) ||
        p.pixelBytes != p.rowBytes * uint64_t(ht) || (p.hasAlpha != 0 && p.hasAlpha != 1))
        DecoderFailed(name);
    const uint64_t alphaBytes = p.hasAlpha ? BitmapBytes(w, ht, ie8g) : 0;
    if (!held && (!InPixels(p.pixelsAt, p.pixelBytes, capacity) || (p.hasAlpha && !InPixels(p.alphaAt, alphaBytes, capacity))))
        DecoderFailed(name);
    return BitmapBytes(w, ht, format) + alphaBytes;
}

// The picture the helper wrote or holds, its figures checked (CheckedPictureBytes) and its memory
// (CheckImageMemory) before a byte of it is allocated; palette: 256 r, g, b entries, or none.
std::unique_ptr<TIEBitmap> TakePicture(const std::string& name, const TRowSource& rows, const helper::THelperPicture& p,
                                       const uint8_t (*palette)[3], bool held, uint64_t capacity) {
    const uint64_t bytes = CheckedPictureBytes(name, p, held, capacity);
    CheckImageMemory(p.width, p.height, bytes, name.c_str());
    auto bmp = std::make_unique<TIEBitmap>();
    bmp->AllocateForOverwrite(p.width, p.height, static_cast<TIEPixelFormat>(p.pixelFormat));
    if (palette)
        for (int i = 0; i < 256; ++i) bmp->SetPalette(i, TRGB{palette[i][2], palette[i][1], palette[i][0]});
    // The rows are read straight into the bitmap's.
    if (!rows(*bmp, p.pixelsAt, p.rowBytes)) DecoderFailed(name);
    if (p.hasAlpha) {
        auto alpha = std::make_unique<TIEBitmap>();
        alpha->AllocateForOverwrite(p.width, p.height, ie8g);
        if (!rows(*alpha, p.alphaAt, uint64_t(TIEBitmap::RowBytesOf(p.width, ie8g)))) DecoderFailed(name);
        AttachAlphaIfTransparent(*bmp, std::move(alpha));
    }
    return bmp;
}

// The header's own picture: held in the helper's memory, or in the memfd at PixelsOffset with its
// alpha plane after it.
helper::THelperPicture HeaderPicture(const THelperHeader& h, bool held) {
    helper::THelperPicture p{h.width, h.height, h.pixelFormat, h.hasAlpha, h.rowBytes, h.pixelBytes,
                             held ? h.pixelsAt : helper::PixelsOffset, held ? h.alphaAt : helper::PixelsOffset + h.pixelBytes};
    return p;
}

const std::vector<THelperDecoder> Decoders = {
    {ioJP2, "jpeg2000", "JPEG 2000", io::ReadJPEG2000},
    {ioJ2K, "jpeg2000", "JPEG 2000", io::ReadJPEG2000},
    {ioDICOM, "dicom", "DICOM", io::ReadDICOM},
    {ioRAW, "raw", "camera RAW", io::ReadRAW},
    {ioAVI, "video", "video", io::ReadVideoFrame},
    {ioMPEG, "video", "video", io::ReadVideoFrame},
    {ioWMV, "video", "video", io::ReadVideoFrame},
    {ioHDP, "hdphoto", "HD Photo", io::ReadHDPhoto},
    {ioWMF, "wmf", "Windows Metafile", io::ReadWMF},
};

} // namespace

const std::vector<THelperDecoder>& HelperDecoders() { return Decoders; }

double HelperStallSeconds() { return gStallSeconds.load(); }
void SetHelperStallSeconds(double seconds) { gStallSeconds.store(seconds); }

// The UTF-8 character at p[i] of size bytes: its length, 0 when the bytes there are not one
// (a stray or cut byte, an overlong form, a surrogate, past U+10FFFF), and its value in c.
static size_t Utf8CharacterAt(const unsigned char* p, size_t size, size_t i, char32_t& c) {
    const unsigned char lead = p[i];
    const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    bool valid = length > 0 && length <= size - i;
    for (size_t k = 1; valid && k < length; ++k) {
        valid = (p[i + k] & 0xC0) == 0x80;
        c = (c << 6) | (p[i + k] & 0x3F);
    }
    static constexpr char32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = valid && c >= Least[length] && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
    return valid ? length : 0;
}

// Control characters, the C1 ones among them, would steer a terminal or a log.
static bool IsControlCharacter(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

std::string CleanHelperMessage(const std::string& message) {
    const auto* p = reinterpret_cast<const unsigned char*>(message.data());
    const size_t size = message.size();
    std::string clean;
    size_t characters = 0;
    for (size_t i = 0; i < size;) {
        char32_t c;
        const size_t length = Utf8CharacterAt(p, size, i, c);
        if (length == 0) {
            ++i; // a stray byte: dropped, and the next one read afresh
            continue;
        }
        const size_t at = i;
        i += length;
        // Line breaks and tabs part words; other control characters, and those that turn or
        // embed the direction of text, are dropped.
        const bool space = c == '\n' || c == '\r' || c == '\t';
        const bool control = IsControlCharacter(c);
        const bool reorders = (c >= 0x200E && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
        if (!space && (control || reorders)) continue;
        if (characters == HelperMessageChars) {
            clean += "...";
            break;
        }
        if (space) clean += ' ';
        else clean.append(message, at, length);
        ++characters;
    }
    return clean;
}

void EndSpareHelpers() {
    {
        const std::lock_guard<std::mutex> lock(gSpareLock);
        if (gSparesOwner == ::getpid())
            for (auto& [name, h] : gSpares) Dismiss(h);
        gSpares.clear();
    }
    AwaitReapedHelpers();
}

void AwaitReapedHelpers() { TReaper::Get().AwaitAll(); }

uint64_t HelperWarmBytes() { return gWarmBytes.load(); }
void SetHelperWarmBytes(uint64_t bytes) { gWarmBytes.store(std::min(bytes, helper::WarmMaxBytes)); }
void SetHelperWarming(bool on) { gWarming.store(on); }

void SetHelperDecoding(bool on) { gHelperDecoding.store(on); }
void SetHelperPixelsCopiedOut(bool on) { gHelperPixelsCopiedOut.store(on); }
bool HelperDecoding() { return gHelperDecoding.load(); }

namespace {

// Reads a helper's result once it has offered or written it: header is checked to be a picture
// held (rows, from the helper's memory) or decoded (rows, from the memfd; held false).
using TTake = std::function<void(const THelperHeader& header, const TRowSource& rows, bool held, int result,
                                 uint64_t capacity)>;

// The head of the document the helper writes (THelperDocument), zeros when it wrote none.
helper::THelperDocument DocumentHead(int result) {
    helper::THelperDocument head{};
    if (!ReadAt(result, &head, sizeof head, helper::DocumentOffset) || head.magic != helper::DocumentMagic) head = {};
    return head;
}

// A readable file type the helper names, ioUnknown for anything else.
TIOFileType ToldType(int32_t value) {
    if (value <= int32_t(ioUnknown) || value > int32_t(ioWMF)) return ioUnknown;
    for (const TIEFileFormatInfo& f : IEFileFormats())
        if (f.ReadSupport && int32_t(f.FileType) == value) return f.FileType;
    return ioUnknown;
}

// One decode in a helper of helperName beside this program: the request handed over with the
// file's bytes (fd when open, else a memfd of data), the helper watched within time, its end
// turned into a refusal naming format (or nothing, when format is "", unless the helper told the
// format it reads), and its result read by take. told, when given, receives the document's head
// the helper wrote, whatever the end.
bool RunHelper(std::string format, const std::string& helperName, helper::THelperRequest& request,
               const TDecodeTime& time, const uint8_t* data, size_t size, int fd, const TTake& take,
               helper::THelperDocument* told) {
    const auto cannotStart = [&] { Fail(Named(format, "cannot start the decoder")); };

    // The file's bytes: its own descriptor when there is one (the helper is handed a copy of it
    // and maps it from its start), else a memfd holding them.
    const TFd copy{fd >= 0 ? -1 : ::memfd_create("file", MFD_CLOEXEC | MFD_ALLOW_SEALING)};
    const int input = fd >= 0 ? fd : copy.fd;
    if (input < 0) cannotStart();
    if (fd < 0) {
        if (!WriteAll(copy.fd, data, size)) cannotStart();
        ::fcntl(copy.fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    }
    const TFd result{::memfd_create("decoded", MFD_CLOEXEC | MFD_ALLOW_SEALING)};
    const uint64_t capacity = ResultCapacity(request.allowance);
    if (result.fd < 0 || ::ftruncate(result.fd, off_t(capacity)) != 0 ||
        ::fcntl(result.fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
        cannotStart();

    request.seconds = time.seconds;
    request.perMegapixel = time.secondsPerMegapixel;
    request.ceiling = time.ceiling;
    const std::string path = ExecutableFolder() + "/" + helperName;
    THelper h = TakeHelper(path);
    // One started ahead may have died since (killed from outside): a fresh one is tried once.
    if (h.pid > 0 && !Send(h, request, input, result.fd)) {
        Dismiss(h);
        h = Spawn(path);
        if (h.pid > 0 && !Send(h, request, input, result.fd)) Dismiss(h);
    }
    if (h.pid <= 0) cannotStart();
    StartSpare(path);
    // The helper holds its own copies of the file's and the result's descriptors now; the socket
    // is where it offers its picture.
    TFd control{h.control};
    TFd exited{int(::syscall(SYS_pidfd_open, h.pid, 0))};
    const auto began = std::chrono::steady_clock::now();
    int status = 0;
    rusage usage{};
    TDecodeWaiting waiting;
    TWaited waited = Wait(h.pid, exited.fd, control.fd, time, began, status, usage, waiting);
    // What the helper told of the file before it decoded: the format it reads names its failures.
    const helper::THelperDocument head = DocumentHead(result.fd);
    if (told) *told = head;
    if (format.empty() && ToldType(head.readType) != ioUnknown) format = ReaderName(ToldType(head.readType));
    THelperHeader header{};
    bool taken = false;
    std::exception_ptr notTaken;
    if (waited == TWaited::Offered) {
        // The helper waits with its picture until its socket closes: the rows are copied out while
        // it does. A refusal meanwhile, or the rows to be written into the memfd, wait for its end.
        // One that offers without holding a picture is out of the protocol, and ended at once.
        if (!ReadAt(result.fd, &header, sizeof header, 0) || header.magic != helper::HelperMagic ||
            header.state != THelperState::Held) {
            Kill(h.pid, exited.fd, status, usage);
            DecoderFailed(format);
        }
        NoteBlocksWanted(header.blocksWanted);
        try {
            if (gHelperPixelsCopiedOut.load() && MayReadHelper(h.pid, header.pixelsAt)) {
                take(header, FromHelper(h.pid), true, result.fd, capacity);
                taken = true;
            } else if (::send(control.fd, &helper::WriteToResult, 1, MSG_NOSIGNAL) != 1) {
                DecoderFailed(format);
            }
        } catch (...) {
            notTaken = std::current_exception();
        }
        if (taken) {
            // Its picture is copied and checked: the helper is ended and reaped off this path.
            if (exited.fd >= 0) ::syscall(SYS_pidfd_send_signal, exited.fd, SIGKILL, nullptr, 0);
            else ::kill(h.pid, SIGKILL);
            TReaper::Get().Reap(h.pid, exited.fd);
            exited.fd = -1;
            return true;
        }
        if (notTaken) {
            ::close(control.fd);
            control.fd = -1;
        }
        waited = Wait(h.pid, exited.fd, -1, time, began, status, usage, waiting);
    }
    if (waited == TWaited::Stalled) Fail(Named(format, "the decoder stopped responding"));
    if (waited == TWaited::Misbehaved) DecoderFailed(format);
    const bool inTime = waited != TWaited::Stopped;
    const double used = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);

    const bool written = ReadAt(result.fd, &header, sizeof header, 0) && header.magic == helper::HelperMagic;
    if (written && header.state != THelperState::Running) NoteBlocksWanted(header.blocksWanted);
    const bool signalled = WIFSIGNALED(status);
    const int signal = signalled ? WTERMSIG(status) : 0;
    // Its CPU limit, counted from its request: SIGXCPU at the soft limit, SIGKILL at the hard one.
    const double start = written ? std::clamp(header.startSeconds, 0.0, used) : 0.0;
    const bool pastCpu =
        time.Limited() && (signal == SIGXCPU ||
                           (signal == SIGKILL && used + 0.05 >= std::ceil(start + time.For(AskedPixels(result.fd)))));
    if (!inTime || pastCpu) Fail(Named(format, "decoding this file takes too long"));
    // A kill nobody here sent is the system's, for memory (the out-of-memory killer, a control
    // group's limit).
    if (signal == SIGKILL) Fail(Named(format, "the decoder ran out of memory on this file"));
    if (signalled || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !written) DecoderFailed(format);
    if (notTaken) std::rethrow_exception(notTaken);
    if (header.state == THelperState::Refused) {
        header.message[sizeof header.message - 1] = 0;
        const std::string message = CleanHelperMessage(header.message);
        if (message.empty()) DecoderFailed(format);
        Fail(message);
    }
    if (header.state == THelperState::Elsewhere) return false;
    if (header.state != THelperState::Decoded) DecoderFailed(format);
    take(header, FromResult(result.fd), false, result.fd, capacity);
    return true;
}

TDecodeTime ScaledBudget(const std::string& format) {
    TDecodeTime time = DecodeTimeOf(format);
    const double scale = BudgetScale();
    time.seconds *= scale;
    time.secondsPerMegapixel *= scale;
    time.ceiling *= scale;
    return time;
}

helper::THelperRequest RequestFor(const std::string& decoder, int64_t allowance, const std::string& format) {
    helper::THelperRequest request{};
    if (decoder.size() >= sizeof request.decoder) Fail(Named(format, "cannot start the decoder"));
    std::memcpy(request.decoder, decoder.data(), decoder.size());
    request.allowance = allowance >= 0 ? allowance : IEPictureMemory();
    return request;
}

std::mutex gExecutableLock;
std::string gExecutable;

// The checks of a PSD document's figures beside its pictures': its canvas, its tables within their
// bounds, each layer's settings in range and its rectangle within the coordinates a layer can
// have, and every text within the text handed back.
void CheckDocument(const std::string& name, const helper::THelperDocument& head,
                   const std::vector<helper::THelperLayer>& layers, const std::vector<helper::THelperNote>& notes) {
    const auto failed = [&] { DecoderFailed(name); };
    if (head.width <= 0 || head.height <= 0 || head.width > MaxDimension || head.height > MaxDimension ||
        head.clippingPixels < 0)
        failed();
    const auto inText = [&](uint32_t at, uint32_t length) { return at <= head.textBytes && length <= head.textBytes - at; };
    for (const helper::THelperLayer& l : layers) {
        const helper::THelperPicture& p = l.picture;
        if ((l.hasBitmap != 0 && l.hasBitmap != 1) || (!l.hasBitmap && (p.width || p.height || p.pixelFormat)))
            failed();
        for (int32_t flag : {l.visible, l.selected, l.locked, l.isMask})
            if (flag != 0 && flag != 1) failed();
        if (!(l.opacity >= 0 && l.opacity <= 1) || l.transparency < 0 || l.transparency > 255 || l.operation < 0 ||
            l.operation >= IERenderOperationCount || (l.blendKeyLength != 0 && l.blendKeyLength != 4) ||
            !inText(l.nameAt, l.nameLength))
            failed();
        for (uint32_t i = 0; i < l.blendKeyLength; ++i)
            if (l.blendKey[i] < 0x20 || l.blendKey[i] > 0x7E) failed();
        // A layer without rows is an empty bitmap of its format, nothing beside it.
        if (p.width == 0 || p.height == 0) {
            if (p.width < 0 || p.height < 0 || p.width > MaxDimension || p.height > MaxDimension || p.hasAlpha ||
                (p.pixelFormat != 0 && !KnownPixelFormat(p.pixelFormat)))
                failed();
        }
        // The layer's rectangle: what the view adds to its position stays a coordinate.
        if (int64_t(l.posX) + std::max(p.width, 0) > INT32_MAX || int64_t(l.posY) + std::max(p.height, 0) > INT32_MAX)
            failed();
    }
    for (const helper::THelperNote& n : notes)
        if (!inText(n.at, n.length)) failed();
}

// A PSD document the helper handed back: its tables read and checked whole, then every picture's
// memory checked together, before a byte of a picture is allocated.
void TakeDocument(const std::string& name, const helper::THelperDocument& head, const THelperHeader& header,
                  const TRowSource& rows, bool held, int result, uint64_t capacity, TDecodedFile& out) {
    if (head.layerCount > helper::MaxLayers || head.noteCount > helper::MaxNotes || head.textBytes > helper::MaxTextBytes)
        DecoderFailed(name);
    std::vector<helper::THelperLayer> layers(head.layerCount);
    std::vector<helper::THelperNote> notes(head.noteCount);
    std::string text(head.textBytes, '\0');
    uint64_t at = helper::DocumentOffset + sizeof head;
    const auto read = [&](void* to, uint64_t bytes) {
        if (bytes > 0 && !ReadAt(result, to, size_t(bytes), at)) DecoderFailed(name);
        at += bytes;
    };
    read(layers.data(), layers.size() * sizeof(helper::THelperLayer));
    read(notes.data(), notes.size() * sizeof(helper::THelperNote));
    read(text.data(), text.size());
    CheckDocument(name, head, layers, notes);

    const bool merged = header.width != 0 || header.height != 0;
    const helper::THelperPicture mergedPicture = HeaderPicture(header, held);
    uint64_t bytes = merged ? CheckedPictureBytes(name, mergedPicture, held, capacity) : 0;
    for (const helper::THelperLayer& l : layers)
        if (l.picture.width > 0 && l.picture.height > 0) {
            const uint64_t more = CheckedPictureBytes(name, l.picture, held, capacity);
            bytes = more > UINT64_MAX - bytes ? UINT64_MAX : bytes + more;
        }
    CheckImageMemory(head.width, head.height, bytes, name.c_str());

    out.isPSD = true;
    out.psd.width = head.width;
    out.psd.height = head.height;
    out.psd.clippingPixels = head.clippingPixels;
    if (merged) out.psd.merged = TakePicture(name, rows, mergedPicture, nullptr, held, capacity);
    for (const helper::THelperLayer& l : layers) {
        const helper::THelperPicture& p = l.picture;
        std::unique_ptr<TIEBitmap> bmp;
        if (p.width > 0 && p.height > 0) bmp = TakePicture(name, rows, p, nullptr, held, capacity);
        else if (l.hasBitmap) bmp = std::make_unique<TIEBitmap>(p.width, p.height, static_cast<TIEPixelFormat>(p.pixelFormat));
        auto layer = std::make_unique<TIELayer>(std::move(bmp));
        layer->Name = CleanHelperText(text.data() + l.nameAt, l.nameLength);
        layer->PosX = l.posX;
        layer->PosY = l.posY;
        layer->Opacity = l.opacity;
        layer->Transparency = l.transparency;
        layer->Visible = l.visible != 0;
        layer->Selected = l.selected != 0;
        layer->Locked = l.locked != 0;
        layer->IsMask = l.isMask != 0;
        layer->Operation = static_cast<TIERenderOperation>(l.operation);
        layer->BlendKey.assign(l.blendKey, l.blendKeyLength);
        out.psd.layers.push_back(std::move(layer));
    }
    for (const helper::THelperNote& n : notes) out.psd.notes.push_back(CleanHelperText(text.data() + n.at, n.length));
}

} // namespace

std::unique_ptr<TIEBitmap> DecodeInHelper(const THelperCall& call, const uint8_t* data, size_t size, int fd) {
    helper::THelperRequest request = RequestFor(call.decoder, call.allowance, call.format);
    std::unique_ptr<TIEBitmap> picture;
    const bool answered =
        RunHelper(call.format, call.helper, request, ScaledBudget(call.format), data, size, fd,
                  [&](const THelperHeader& header, const TRowSource& rows, bool held, int, uint64_t capacity) {
                      picture = TakePicture(call.format, rows, HeaderPicture(header, held), header.palette, held, capacity);
                  },
                  nullptr);
    if (!answered) DecoderFailed(call.format);
    return picture;
}

TDecodeTime GrantedDecodeTime(TIOFileType type) {
    if (type != ioUnknown) return ScaledBudget(ReaderName(type));
    // Any reader may read a file named by its content: the largest of the budgets, term by term.
    TDecodeTime most;
    bool anyCeiling = true;
    for (const TIEFileFormatInfo& f : IEFileFormats()) {
        if (!f.ReadSupport) continue;
        const TDecodeTime t = ScaledBudget(ReaderName(f.FileType));
        most.seconds = std::max(most.seconds, t.seconds);
        most.secondsPerMegapixel = std::max(most.secondsPerMegapixel, t.secondsPerMegapixel);
        anyCeiling = anyCeiling && t.ceiling > 0;
        most.ceiling = std::max(most.ceiling, t.ceiling);
    }
    if (!anyCeiling) most.ceiling = 0;
    return most;
}

TDecodedFile DecodeFileInHelper(const THelperFileCall& call, const uint8_t* data, size_t size, int fd,
                                THelperFileTold* told) {
    const std::string format = call.type == ioUnknown ? std::string() : std::string(ReaderName(call.type));
    helper::THelperRequest request = RequestFor(call.decoder, call.allowance, format);
    helper::THelperFileRequest& file = request.file;
    file.type = int32_t(call.type);
    file.tryContent = call.tryContent;
    file.adjustOrientation = call.adjustOrientation;
    file.flattenPSD = call.flattenPSD;
    file.budgetScale = BudgetScale();
    file.workingSetBytesPerPixel = call.workingSetBytesPerPixel;
    file.workingSetAllowance = call.workingSetAllowance >= 0 ? call.workingSetAllowance : IEPictureMemory();
    file.tellOnly = call.tellOnly;
    helper::THelperDocument head{};
    if (told) *told = {};
    TDecodedFile decoded;
    const std::string helperName = call.helper.empty() ? HelperFor(call.type) : call.helper;
    const auto take = [&](const THelperHeader& header, const TRowSource& rows, bool held, int result, uint64_t capacity) {
        // As the helper left it once its picture was offered or written.
        head = DocumentHead(result);
        // The format read: the one named, or for a file read by content one the pack reads.
        const TIOFileType read = ToldType(head.readType);
        const std::string name = !format.empty() || read == ioUnknown ? format : ReaderName(read);
        if (read == ioUnknown || (call.type != ioUnknown && read != call.type) || (head.isPSD != 0) != (read == ioPSD))
            DecoderFailed(name);
        if (head.isPSD) {
            TakeDocument(name, head, header, rows, held, result, capacity, decoded);
        } else {
            decoded.bitmap = TakePicture(name, rows, HeaderPicture(header, held), header.palette, held, capacity);
        }
    };
    try {
        // The light helper answers a file whose content names a format it has no reader of by
        // sending it on: the full helper reads it, once (it has every reader, and may not send it on).
        if (!RunHelper(format, helperName, request, GrantedDecodeTime(call.type), data, size, fd, take, &head) &&
            (helperName != helper::LightHelperName ||
             !RunHelper(format, helper::HelperName, request, GrantedDecodeTime(call.type), data, size, fd, take, &head)))
            DecoderFailed(format.empty() && ToldType(head.readType) != ioUnknown ? ReaderName(ToldType(head.readType)) : format);
    } catch (...) {
        if (told) told->content = ToldType(head.contentType);
        throw;
    }
    if (told) *told = {ToldType(head.readType), ToldType(head.contentType)};
    return decoded;
}

TIOFileType FormatOfContentInHelper(int fd) {
    THelperFileCall call;
    call.tryContent = true;
    call.tellOnly = true;
    THelperFileTold told;
    // The helper leaves once it has told the format, with no picture: that end is no failure here.
    try {
        DecodeFileInHelper(call, nullptr, 0, fd, &told);
    } catch (const EIEException&) {
    }
    return told.content;
}

void SetHelperExecutable(const std::string& name) {
    const std::lock_guard<std::mutex> lock(gExecutableLock);
    gExecutable = name;
}

std::string HelperFor(TIOFileType type) {
    const std::lock_guard<std::mutex> lock(gExecutableLock);
    if (!gExecutable.empty()) return gExecutable;
    return NeedsLargeLibrary(type) ? helper::HelperName : helper::LightHelperName;
}

std::string CleanHelperText(const char* text, size_t length) {
    static constexpr const char* Replacement = "\xEF\xBF\xBD"; // U+FFFD
    std::string out;
    out.reserve(length);
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < length;) {
        char32_t u;
        const size_t n = Utf8CharacterAt(p, length, i, u);
        if (n > 0 && !IsControlCharacter(u)) out.append(text + i, n);
        else out += Replacement;
        i += n > 0 ? n : 1;
    }
    return out;
}

} // namespace pictor::io::detail
