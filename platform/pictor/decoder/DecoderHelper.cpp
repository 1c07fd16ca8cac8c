// The decoding helper: one decode of untrusted bytes in a process of its own, under limits it sets
// before it reads a byte. Its descriptors are the ones it was handed (HelperProtocol.h) and a view
// of its own address space; it may use the CPU time of its format's budget (raised once the
// reader's memory check has passed for the picture's size) and the address space of the reader's
// estimate beside a base; it runs no more threads than its user ran when its request came and
// HelperThreadAllowance() (started by the superuser, it becomes the user nobody first, as the
// kernel holds the superuser to no such limit); it writes no file; and a seccomp filter ends it
// when it opens a file to write, opens a socket or starts a program, and fails every file opened
// to read. The one exception, libwmf's fonts: its decoder may read the font files and maps only,
// as Landlock enforces; where the kernel has no Landlock, it too opens nothing, and the faces the
// library may pick are loaded before the request comes. What a library must read of its own
// (DCMTK's data dictionary) is read then too. The environment it gets is the program's choice
// (PictorIO_Helper.cpp).
#include "DecoderHelper.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/landlock.h>
#include <linux/filter.h>
#include <linux/sched.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "HelperProtocol.h"
#include "platform/pictor/IEGlobals.h"
#include "platform/pictor/IEParallel.h"
#include "platform/pictor/IEView.h"
#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIO_Budget.h"
#include "platform/pictor/PictorIO_Internal.h"
#include "platform/rtl/PixelBlockArena.h"
#include "platform/rtl/PixelMemory.h"
#include "platform/rtl/Sanitizer.h"

namespace pictor::io::helper {

namespace {

// Address space beyond what the helper holds and what its reader names: the C library's and the
// decoder's small allocations, its threads' stacks, the window the result is written through.
// The address sanitizer keeps freed blocks in quarantine and pads every block, so it needs far more.
constexpr uint64_t BaseBytes = rtl::AddressSanitizerOn ? uint64_t(1) << 30 : uint64_t(96) << 20;
// The result is written through a window of this many bytes at a time.
constexpr uint64_t WindowBytes = uint64_t(32) << 20;
constexpr int StatmFd = ReplyFd + 1;
// Descriptors a decoder whose library reads files of its own may hold at once beyond those.
constexpr int OwnFilesFds = 16;
// The sanitizers' runtime tells whether memory can be read by writing it into a pipe of its own
// (its check of an object's type does so): an instrumented helper may make one, two more
// descriptors. A pipe reaches nothing outside the process.
constexpr int SanitizerFds = rtl::AddressSanitizerOn ? 2 : 0;

THelperHeader* gHeader = nullptr;
detail::TDecodeTime gTime;
// The CPU time used before the request came: the budget counts from there.
double gStartSeconds = 0;
rlim_t gHardAddressSpace = RLIM_INFINITY;

uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The helper's large blocks: carved from the memory it faulted in while it waited as a spare
// (WarmOption), else mapped afresh and faulted in on the pool's threads before the reader gets
// them, as the reader's own thread would fault them in one page after another, each cleared by
// the kernel first. It counts the blocks held at once, which the program hands the next spare.
class THelperBlocks final : public rtl::TPixelBlockSource {
public:
    THelperBlocks(uint8_t* region, size_t bytes) : fRegion(region, bytes) {}

    uint8_t* Take(size_t bytes, bool& zero) override {
        if (uint8_t* p = fRegion.Take(bytes, zero)) return p;
        uint8_t* p = rtl::MapLargePixelBlock(bytes);
        if (!p) return nullptr;
        constexpr uint64_t Band = uint64_t(8) << 20;
        const int bands = int((bytes + Band - 1) / Band);
        // Threads only for a large block: a small one faults in sooner than threads start, and
        // their start is CPU time the decode's budget counts.
        IEParallelFor(bands, IEWorkerCount(bands, bytes >= (uint64_t(64) << 20)), [&](int i) {
            rtl::FaultInPixelMemory(p + Band * uint64_t(i), size_t(std::min<uint64_t>(Band, bytes - Band * uint64_t(i))));
        });
        zero = true;
        return p;
    }

    // A block outside the region was mapped for itself.
    void Give(uint8_t* p, size_t bytes) override {
        if (fRegion.OffsetOf(p, bytes) >= 0) return fRegion.Give(p, bytes);
        fRegion.Forget(bytes);
        rtl::UnmapLargePixelBlock(p, bytes);
    }

    void Forget(size_t bytes) override { fRegion.Forget(bytes); }

    uint64_t MostWanted() const { return fRegion.MostWanted(); }

private:
    rtl::TPixelBlockArena fRegion;
};

uint8_t* gWarm = nullptr;
uint64_t gWarmBytes = 0;
THelperBlocks* gBlocks = nullptr;

// Maps bytes (whole huge pages, at most WarmMaxBytes) and faults them in a few megabytes at a time
// until the request is there to be read: a decode waits for none of it.
void Warm(uint64_t bytes) {
    bytes = std::min(bytes, WarmMaxBytes) / rtl::LargePixelBlockBytes * rtl::LargePixelBlockBytes;
    if (bytes == 0) return;
    gWarm = rtl::MapLargePixelBlock(bytes);
    if (!gWarm) return;
    gWarmBytes = bytes;
    constexpr uint64_t Step = uint64_t(8) << 20;
    for (uint64_t at = 0; at < bytes; at += Step) {
        pollfd control{ControlFd, POLLIN, 0};
        if (::poll(&control, 1, 0) != 0) break;
        rtl::FaultInPixelMemory(gWarm + at, size_t(std::min(Step, bytes - at)));
    }
}

// The region let go: a decode whose allowance is smaller may not keep it.
void Cool() {
    rtl::UnmapLargePixelBlock(gWarm, size_t(gWarmBytes));
    gWarm = nullptr;
    gWarmBytes = 0;
}

// The size a spare is asked to fault in: argv[1] is WarmOption and a count; 0 without one.
bool WarmBytesOf(int argc, char** argv, uint64_t& bytes) {
    bytes = 0;
    if (argc == 1) return true;
    const size_t n = std::strlen(WarmOption);
    if (argc != 2 || std::strncmp(argv[1], WarmOption, n) != 0) return false;
    const char* digits = argv[1] + n;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(digits, &end, 10);
    if (*digits < '0' || *digits > '9' || *end != 0 || errno != 0) return false;
    bytes = uint64_t(value);
    return true;
}

// The address space held now (mappings, touched or not), from the view opened before the filter.
uint64_t Held() {
    char text[64] = {};
    if (::pread(StatmFd, text, sizeof text - 1, 0) <= 0) return 0;
    return std::strtoull(text, nullptr, 10) * uint64_t(::sysconf(_SC_PAGESIZE));
}

// Lets the address space grow to what is held now plus extra, never lower than it was allowed
// before nor past the hard limit.
void AllowAddressSpace(uint64_t extra) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0) return;
    rlim_t soft = rlim_t(std::min<uint64_t>(SaturatingAdd(Held(), extra), RLIM_INFINITY - 1));
    soft = std::min(soft, gHardAddressSpace);
    if (limit.rlim_cur != RLIM_INFINITY && soft <= limit.rlim_cur) return;
    limit.rlim_cur = soft;
    ::setrlimit(RLIMIT_AS, &limit);
}

rlim_t WholeSeconds(double s) { return rlim_t(std::max(1.0, std::ceil(s))); }

double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The CPU time of a picture of pixels, never less than allowed before, never past the hard limit.
void AllowCpu(int64_t pixels) {
    if (!gTime.Limited()) return;
    rlimit limit{};
    if (::getrlimit(RLIMIT_CPU, &limit) != 0) return;
    const rlim_t soft = std::min(WholeSeconds(gStartSeconds + gTime.For(pixels)), limit.rlim_max);
    if (soft <= limit.rlim_cur) return;
    limit.rlim_cur = soft;
    ::setrlimit(RLIMIT_CPU, &limit);
}

// A reader's memory check has passed: its picture's time and memory are allowed, and the
// program's watchdog told of the picture.
void Passed(int64_t width, int64_t height, uint64_t bytes) {
    const int64_t pixels = std::min(width * height, TIEBitmap::MaxPixels);
    std::atomic_ref<int64_t> asked(gHeader->askedPixels);
    if (pixels > asked.load()) asked.store(pixels);
    AllowCpu(asked.load());
    AllowAddressSpace(SaturatingAdd(bytes, BaseBytes));
}

void SetLimits(uint64_t inputBytes, int64_t allowance, bool readsOwnFiles, uint64_t ownBytes) {
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::setrlimit(RLIMIT_FSIZE, &none);
    const rlim_t fds = StatmFd + 1 + (readsOwnFiles ? OwnFilesFds : 0) + SanitizerFds;
    const rlimit files{fds, fds};
    ::setrlimit(RLIMIT_NOFILE, &files);
    if (gTime.Limited()) {
        const double most = gTime.ceiling > 0 ? gTime.ceiling : gTime.For(TIEBitmap::MaxPixels);
        const rlimit cpu{WholeSeconds(gStartSeconds + gTime.For(0)), WholeSeconds(gStartSeconds + most) + 1};
        ::setrlimit(RLIMIT_CPU, &cpu);
    }
    // Before the picture's size is known: the base and room for two copies of the file (readers
    // that hand a library a writable buffer copy it). The hard limit: the picture's allowance
    // beside that.
    const uint64_t held = Held();
    const uint64_t before = SaturatingAdd(BaseBytes, SaturatingAdd(inputBytes, inputBytes));
    rlimit started{};
    if (held == 0 || ::getrlimit(RLIMIT_AS, &started) != 0) return;
    // The memory faulted in as a spare (ownBytes) is part of the allowance, not beside it.
    const uint64_t beside = held > ownBytes ? held - ownBytes : 0;
    gHardAddressSpace =
        rlim_t(std::min<uint64_t>(SaturatingAdd(beside, SaturatingAdd(before, uint64_t(allowance))), RLIM_INFINITY - 1));
    if (started.rlim_max != RLIM_INFINITY) gHardAddressSpace = std::min(gHardAddressSpace, started.rlim_max);
    const rlimit limit{std::min(rlim_t(SaturatingAdd(held, before)), gHardAddressSpace), gHardAddressSpace};
    ::setrlimit(RLIMIT_AS, &limit);
}

// Allows what decoding needs: reading and writing the descriptors it holds, memory, futexes, its
// own threads, its own limits, clocks and leaving. Opening a file, a socket or a program, and
// starting a process, end it; any other call fails with EPERM (Landlock's too: its rules, where
// a decoder has any, are set before).
//
// The filter is made as the kernel takes it while the helper waits as a spare (libseccomp takes
// about a millisecond to build and compile it) and installed once the request has come.
struct TFilter {
    std::vector<sock_filter> code;
    bool made = false;
};
TFilter gFilters[2]; // without and with the decoder's own files

bool MakeFilter(bool readsOwnFiles, TFilter& filter) {
    scmp_filter_ctx ctx = ::seccomp_init(SCMP_ACT_ERRNO(EPERM));
    if (!ctx) return false;
    bool ok = true;
    const auto rule = [&](uint32_t action, int call, std::initializer_list<scmp_arg_cmp> args = {}) {
        if (call < 0) return; // not on this architecture
        ok = ok && ::seccomp_rule_add_array(ctx, action, call, unsigned(args.size()), args.begin()) == 0;
    };
    const auto own = SCMP_A0(SCMP_CMP_LE, uint64_t(StatmFd + (readsOwnFiles ? OwnFilesFds : 0) + SanitizerFds));
    if (SanitizerFds > 0) {
        rule(SCMP_ACT_ALLOW, SCMP_SYS(pipe2));
        if (!readsOwnFiles) rule(SCMP_ACT_ALLOW, SCMP_SYS(close), {SCMP_A0(SCMP_CMP_GT, uint64_t(StatmFd))});
    }
    if (readsOwnFiles) {
        rule(SCMP_ACT_ALLOW, SCMP_SYS(close), {SCMP_A0(SCMP_CMP_GT, uint64_t(StatmFd))});
        // It looks for its files by name first.
        rule(SCMP_ACT_ALLOW, SCMP_SYS(newfstatat), {SCMP_A3(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, 0)});
        rule(SCMP_ACT_ALLOW, SCMP_SYS(access));
    }
    for (int call : {SCMP_SYS(read), SCMP_SYS(write), SCMP_SYS(pread64), SCMP_SYS(pwrite64), SCMP_SYS(readv),
                     SCMP_SYS(writev), SCMP_SYS(lseek), SCMP_SYS(fstat)})
        rule(SCMP_ACT_ALLOW, call, {own});
    // fstat of a held descriptor, by an empty path.
    rule(SCMP_ACT_ALLOW, SCMP_SYS(newfstatat), {own, SCMP_A3(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH)});
    for (int call : {SCMP_SYS(mmap), SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(mprotect), SCMP_SYS(madvise),
                     SCMP_SYS(brk), SCMP_SYS(futex), SCMP_SYS(set_robust_list), SCMP_SYS(rseq), SCMP_SYS(sched_yield),
                     SCMP_SYS(getrlimit), SCMP_SYS(setrlimit), SCMP_SYS(clock_gettime), SCMP_SYS(clock_getres),
                     SCMP_SYS(gettimeofday), SCMP_SYS(clock_nanosleep), SCMP_SYS(nanosleep),
                     SCMP_SYS(sched_getaffinity), SCMP_SYS(getpid), SCMP_SYS(gettid), SCMP_SYS(rt_sigprocmask),
                     SCMP_SYS(rt_sigaction), SCMP_SYS(sigaltstack), SCMP_SYS(rt_sigreturn), SCMP_SYS(exit),
                     SCMP_SYS(exit_group), SCMP_SYS(getrandom), SCMP_SYS(sysinfo)})
        rule(SCMP_ACT_ALLOW, call);
    // Its own limits only, and a signal to itself only (abort).
    rule(SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), {SCMP_A0(SCMP_CMP_EQ, 0)});
    rule(SCMP_ACT_ALLOW, SCMP_SYS(tgkill), {SCMP_A0(SCMP_CMP_EQ, uint64_t(::getpid()))});
    // Threads, not processes. clone3 hides its flags from the filter: the C library then falls
    // back to clone.
    rule(SCMP_ACT_ALLOW, SCMP_SYS(clone), {SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)});
    rule(SCMP_ACT_KILL_PROCESS, SCMP_SYS(clone), {SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0)});
    rule(SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3));
    // Opening a file to write, or to make it, ends the helper. Opening one only to read fails
    // (EACCES), as on a system that does not let it: the C library and the decoders' libraries look
    // at /sys and /proc for the number of processors and fall back on what they are allowed. A
    // decoder that reads its own files may open files to read: Landlock lets it reach those only.
    for (const auto& [call, flags] : {std::pair{SCMP_SYS(open), 1u}, std::pair{SCMP_SYS(openat), 2u}}) {
        const auto masked = [&](uint64_t mask, uint64_t value) {
            return scmp_arg_cmp{flags, SCMP_CMP_MASKED_EQ, mask, value};
        };
        rule(readsOwnFiles ? SCMP_ACT_ALLOW : SCMP_ACT_ERRNO(EACCES), call,
             {masked(O_ACCMODE | O_CREAT | O_TRUNC | O_TMPFILE, O_RDONLY)});
        for (const uint64_t mode : {uint64_t(O_WRONLY), uint64_t(O_RDWR), uint64_t(O_ACCMODE)})
            rule(SCMP_ACT_KILL_PROCESS, call, {masked(O_ACCMODE, mode)});
        for (const uint64_t flag : {uint64_t(O_CREAT), uint64_t(O_TRUNC), uint64_t(O_TMPFILE)})
            rule(SCMP_ACT_KILL_PROCESS, call, {masked(flag, flag)});
    }
    for (int call : {SCMP_SYS(openat2), SCMP_SYS(creat), SCMP_SYS(open_by_handle_at),
                     SCMP_SYS(socket), SCMP_SYS(socketpair), SCMP_SYS(connect), SCMP_SYS(bind), SCMP_SYS(listen),
                     SCMP_SYS(accept), SCMP_SYS(accept4), SCMP_SYS(execve), SCMP_SYS(execveat), SCMP_SYS(fork),
                     SCMP_SYS(vfork), SCMP_SYS(ptrace), SCMP_SYS(kill), SCMP_SYS(tkill)})
        rule(SCMP_ACT_KILL_PROCESS, call);
    // The program libseccomp compiles, read back from a memfd it is written to.
    const int fd = ok ? ::memfd_create("filter", MFD_CLOEXEC) : -1;
    ok = fd >= 0 && ::seccomp_export_bpf(ctx, fd) == 0;
    const off_t size = ok ? ::lseek(fd, 0, SEEK_END) : -1;
    ok = ok && size > 0 && size % off_t(sizeof(sock_filter)) == 0 && size / off_t(sizeof(sock_filter)) <= BPF_MAXINSNS;
    if (ok) {
        filter.code.resize(size_t(size) / sizeof(sock_filter));
        ok = ::pread(fd, filter.code.data(), size_t(size), 0) == ssize_t(size);
    }
    if (fd >= 0) ::close(fd);
    ::seccomp_release(ctx);
    filter.made = ok;
    return ok;
}

void MakeFilters(bool withOwnFiles) {
    MakeFilter(false, gFilters[0]);
    if (withOwnFiles) MakeFilter(true, gFilters[1]);
}

bool SetFilter(bool readsOwnFiles) {
    TFilter& filter = gFilters[readsOwnFiles ? 1 : 0];
    if (!filter.made && !MakeFilter(readsOwnFiles, filter)) return false;
    sock_fprog program{static_cast<unsigned short>(filter.code.size()), filter.code.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

// Whether the helper may use Landlock where the kernel has it (tests turn it off).
bool gLandlockAllowed = true;

bool LandlockAvailable() {
    return gLandlockAllowed &&
           ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) >= 1;
}

// From now on, files may be opened to read only when they are one of paths or lie beneath a
// folder of paths; nothing may be opened otherwise (made, written, run), whatever the descriptors
// or names used to reach it: the kernel's Landlock. False where it could not be set: the kernel
// has none.
bool ReadOnlyBeneath(const std::vector<std::string>& paths) {
    if (!gLandlockAllowed) return false;
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 1) return false;
    // Every right of the kernel's version is handled, so that none is left allowed.
    uint64_t handled = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;
    if (abi >= 2) handled |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3) handled |= uint64_t(1) << 14; // truncating
    if (abi >= 5) handled |= uint64_t(1) << 15; // a device's ioctl
    landlock_ruleset_attr attr{};
    attr.handled_access_fs = handled;
    const int ruleset = int(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
    if (ruleset < 0) return false;
    for (const std::string& path : paths) {
        const int at = ::open(path.c_str(), O_PATH | O_CLOEXEC);
        if (at < 0) continue; // not on this system
        struct stat st{};
        landlock_path_beneath_attr rule{};
        rule.allowed_access = LANDLOCK_ACCESS_FS_READ_FILE;
        if (::fstat(at, &st) == 0 && S_ISDIR(st.st_mode)) rule.allowed_access |= LANDLOCK_ACCESS_FS_READ_DIR;
        rule.parent_fd = at;
        ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
        ::close(at);
    }
    const bool set = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
    ::close(ruleset);
    return set;
}

// The tasks (each thread counts as one) the user uid runs now, from /proc.
long long TasksOf(uid_t uid) {
    long long tasks = 0;
    DIR* proc = ::opendir("/proc");
    if (!proc) return 0;
    while (const dirent* e = ::readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        const int fd = ::open(("/proc/" + std::string(e->d_name) + "/status").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char text[4096];
        const ssize_t n = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (n <= 0) continue;
        text[n] = 0;
        const char* owner = std::strstr(text, "\nUid:");
        const char* threads = std::strstr(text, "\nThreads:");
        if (owner && threads && std::strtoull(owner + 5, nullptr, 10) == uid)
            tasks += std::strtoll(threads + 9, nullptr, 10);
    }
    ::closedir(proc);
    return tasks;
}

// The kernel does not hold the superuser to a thread limit: a helper started by it becomes the
// unprivileged user nobody, before its request comes. What it holds stays open; the program,
// the superuser's, may still read its memory. Where that cannot be done (a namespace without such
// a user), it goes on: there the superuser is not the system's, and the limit binds.
void LeaveTheSuperuser() {
    constexpr uid_t Nobody = 65534;
    if (::getuid() != 0 && ::geteuid() != 0) return;
    if (::setgroups(0, nullptr) == 0 && ::setresgid(Nobody, Nobody, Nobody) == 0)
        (void)::setresuid(Nobody, Nobody, Nobody);
}

double MonotonicSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The user's tasks, counted while the helper waits as a spare: reading every process's status
// takes milliseconds a decode would wait for (a batch takes its spares within tens of
// milliseconds). A helper that waited longer than a tenth of a second counts again at its
// request: the user's other work (other helpers among it, which share the user nobody when the
// superuser started them) may have made threads meanwhile, and a stale count would leave the
// decoder's own threads no room.
struct TTaskCount {
    long long tasks = 0;
    double at = 0;
};
TTaskCount gTaskCount;

void CountTasks() { gTaskCount = {TasksOf(::getuid()), MonotonicSeconds()}; }

// No more threads than the user runs now and the allowance: a decoder's threads, each a task, are
// held to it however they are made.
void LimitThreads() {
    if (MonotonicSeconds() - gTaskCount.at > 0.1) CountTasks();
    const rlim_t most = rlim_t(gTaskCount.tasks + HelperThreadAllowance());
    const rlimit tasks{most, most};
    ::setrlimit(RLIMIT_NPROC, &tasks);
}

// Writes bytes into the result memfd at an offset, through a shared window of at most
// WindowBytes mapped at a time (the memfd cannot be written to: the helper may write no file).
class TResultWriter {
public:
    explicit TResultWriter(uint64_t capacity) : fCapacity(capacity) {}
    ~TResultWriter() { Unmap(); }
    TResultWriter(const TResultWriter&) = delete;
    TResultWriter& operator=(const TResultWriter&) = delete;
    void Put(uint64_t at, const uint8_t* data, uint64_t size) {
        if (at > fCapacity || size > fCapacity - at) throw std::bad_alloc();
        while (size > 0) {
            if (!fMap || at < fStart || at >= fStart + fLength) Map(at);
            const uint64_t n = std::min(size, fStart + fLength - at);
            std::memcpy(fMap + (at - fStart), data, size_t(n));
            at += n;
            data += n;
            size -= n;
        }
    }

private:
    void Map(uint64_t at) {
        Unmap();
        fStart = at / 4096 * 4096;
        fLength = std::min(WindowBytes, fCapacity - fStart);
        void* map = ::mmap(nullptr, size_t(fLength), PROT_WRITE, MAP_SHARED, ResultFd, off_t(fStart));
        if (map == MAP_FAILED) throw std::bad_alloc();
        fMap = static_cast<uint8_t*>(map);
    }
    void Unmap() {
        if (fMap) ::munmap(fMap, size_t(fLength));
        fMap = nullptr;
    }
    uint64_t fCapacity;
    uint8_t* fMap = nullptr;
    uint64_t fStart = 0, fLength = 0;
};

// Whether a bitmap's rows, and its alpha plane's, lie one after another as the program reads them.
bool Packed(TIEBitmap& bmp) {
    const auto rows = [](TIEBitmap& b) {
        return b.Height() <= 1 || b.RowLen() == TIEBitmap::RowBytesOf(b.Width(), b.PixelFormat());
    };
    return rows(bmp) && (!bmp.HasAlphaChannel() || rows(*bmp.AlphaChannel()));
}

THelperPicture PictureOf(const TIEBitmap& bmp) {
    THelperPicture p{};
    p.width = bmp.Width();
    p.height = bmp.Height();
    p.pixelFormat = int32_t(bmp.PixelFormat());
    if (bmp.IsEmpty()) return p;
    p.hasAlpha = bmp.HasAlphaChannel() ? 1 : 0;
    p.rowBytes = uint64_t(TIEBitmap::RowBytesOf(bmp.Width(), bmp.PixelFormat()));
    p.pixelBytes = p.rowBytes * uint64_t(bmp.Height());
    return p;
}

// The document FileDecoder hands back beside the header's picture (HelperProtocol.h): its head is
// written as soon as the format is chosen, the rest once the document is read, with each layer's
// rows where they lie (Hold) or written into the memfd after the header's picture (Write).
class TDocumentOut {
public:
    explicit TDocumentOut(TDocumentAlteration alter) : fAlter(alter) { fHead.magic = DocumentMagic; }

    THelperDocument& Head() { return fHead; }
    void WriteHead(uint64_t capacity) {
        TResultWriter out(capacity);
        out.Put(DocumentOffset, reinterpret_cast<const uint8_t*>(&fHead), sizeof fHead);
    }

    // Takes the layers, notes and figures of a PSD document read; false when they pass what a
    // document may hand over.
    bool Take(detail::TDecodedFile& decoded) {
        io::TPSDImage& psd = decoded.psd;
        fHead.isPSD = 1;
        fHead.width = psd.width;
        fHead.height = psd.height;
        fHead.clippingPixels = psd.clippingPixels;
        if (psd.layers.size() > MaxLayers || psd.notes.size() > MaxNotes) return false;
        const auto text = [this](const std::string& s, uint32_t& at, uint32_t& length) {
            if (s.size() > MaxTextBytes - fText.size()) return false;
            at = uint32_t(fText.size());
            length = uint32_t(s.size());
            fText += s;
            return true;
        };
        for (const auto& l : psd.layers) {
            THelperLayer t{};
            TIEBitmap* bmp = l->Bitmap();
            t.hasBitmap = bmp ? 1 : 0;
            if (bmp) t.picture = PictureOf(*bmp);
            t.posX = l->PosX;
            t.posY = l->PosY;
            t.transparency = l->Transparency;
            t.opacity = l->Opacity;
            t.operation = int32_t(l->Operation);
            t.visible = l->Visible;
            t.selected = l->Selected;
            t.locked = l->Locked;
            t.isMask = l->IsMask;
            t.blendKeyLength = uint32_t(std::min<size_t>(l->BlendKey.size(), sizeof t.blendKey));
            std::memcpy(t.blendKey, l->BlendKey.data(), t.blendKeyLength);
            if (!text(l->Name, t.nameAt, t.nameLength)) return false;
            fLayers.push_back(t);
            fBitmaps.push_back(bmp && !bmp->IsEmpty() ? bmp : nullptr);
        }
        for (const std::string& n : psd.notes) {
            THelperNote t{};
            if (!text(n, t.at, t.length)) return false;
            fNotes.push_back(t);
        }
        fHead.layerCount = uint32_t(fLayers.size());
        fHead.noteCount = uint32_t(fNotes.size());
        fHead.textBytes = uint32_t(fText.size());
        return true;
    }

    bool Packed() const {
        return std::all_of(fBitmaps.begin(), fBitmaps.end(), [](TIEBitmap* b) { return !b || helper::Packed(*b); });
    }

    // Each layer's rows where they lie in this process.
    void Hold(uint64_t capacity) {
        for (size_t i = 0; i < fBitmaps.size(); ++i) {
            if (!fBitmaps[i]) continue;
            TIEBitmap& b = *fBitmaps[i];
            fLayers[i].picture.pixelsAt = uint64_t(reinterpret_cast<uintptr_t>(b.ScanLine(0)));
            fLayers[i].picture.alphaAt =
                b.HasAlphaChannel() ? uint64_t(reinterpret_cast<uintptr_t>(b.AlphaChannel()->ScanLine(0))) : 0;
        }
        TResultWriter out(capacity);
        WriteTables(out);
    }

    // Each layer's rows into the memfd from at, one plane after another.
    void Write(TResultWriter& out, uint64_t at) {
        for (size_t i = 0; i < fBitmaps.size(); ++i) {
            if (!fBitmaps[i]) continue;
            TIEBitmap& b = *fBitmaps[i];
            THelperPicture& p = fLayers[i].picture;
            p.pixelsAt = at;
            for (int y = 0; y < b.Height(); ++y, at += p.rowBytes) out.Put(at, b.ScanLine(y), p.rowBytes);
            if (!b.HasAlphaChannel()) continue;
            const uint64_t alphaRow = uint64_t(TIEBitmap::RowBytesOf(b.Width(), ie8g));
            p.alphaAt = at;
            for (int y = 0; y < b.Height(); ++y, at += alphaRow) out.Put(at, b.AlphaChannel()->ScanLine(y), alphaRow);
        }
        WriteTables(out);
    }

private:
    void WriteTables(TResultWriter& out) {
        if (fAlter) fAlter(fHead, fLayers, fNotes, fText);
        uint64_t at = DocumentOffset;
        const auto put = [&](const void* data, uint64_t size) {
            out.Put(at, static_cast<const uint8_t*>(data), size);
            at += size;
        };
        put(&fHead, sizeof fHead);
        put(fLayers.data(), fLayers.size() * sizeof(THelperLayer));
        put(fNotes.data(), fNotes.size() * sizeof(THelperNote));
        put(fText.data(), fText.size());
    }

    TDocumentAlteration fAlter;
    THelperDocument fHead{};
    std::vector<THelperLayer> fLayers;
    std::vector<THelperNote> fNotes;
    std::string fText;
    std::vector<TIEBitmap*> fBitmaps; // each layer's, null when it has no rows
};

uint64_t BlocksWanted() { return gBlocks ? gBlocks->MostWanted() : 0; }

// The picture's size, format and palette into the header.
void Describe(TIEBitmap& bmp) {
    gHeader->blocksWanted = BlocksWanted();
    const int w = bmp.Width(), h = bmp.Height();
    const uint64_t rowBytes = uint64_t(TIEBitmap::RowBytesOf(w, bmp.PixelFormat()));
    const uint64_t pixelBytes = rowBytes * uint64_t(h);
    gHeader->width = w;
    gHeader->height = h;
    gHeader->pixelFormat = int32_t(bmp.PixelFormat());
    gHeader->hasAlpha = bmp.HasAlphaChannel() ? 1 : 0;
    gHeader->rowBytes = rowBytes;
    gHeader->pixelBytes = pixelBytes;
    for (int i = 0; i < 256; ++i) {
        const TRGB c = bmp.GetPalette(i);
        gHeader->palette[i][0] = c.r;
        gHeader->palette[i][1] = c.g;
        gHeader->palette[i][2] = c.b;
    }
}

void WriteResult(TIEBitmap& bmp, uint64_t capacity, TDocumentOut* document) {
    Describe(bmp);
    const int h = bmp.Height();
    const uint64_t rowBytes = gHeader->rowBytes;
    TResultWriter out(capacity);
    for (int y = 0; y < h; ++y) out.Put(PixelsOffset + rowBytes * uint64_t(y), bmp.ScanLine(y), rowBytes);
    const uint64_t alphaRow = uint64_t(TIEBitmap::RowBytesOf(bmp.Width(), ie8g));
    if (bmp.HasAlphaChannel()) {
        const TIEBitmap& alpha = *bmp.AlphaChannel();
        for (int y = 0; y < h; ++y)
            out.Put(PixelsOffset + gHeader->pixelBytes + alphaRow * uint64_t(y), alpha.ScanLine(y), alphaRow);
    }
    if (document)
        document->Write(out, PixelsOffset + gHeader->pixelBytes + (bmp.HasAlphaChannel() ? alphaRow * uint64_t(h) : 0));
    gHeader->state = THelperState::Decoded;
}

// Offers the picture where it lies (HelperProtocol.h) and waits for the program to take it; writes
// it into the memfd when the program asks for that, or when its rows are not laid one after
// another as the program reads them.
void Offer(TIEBitmap& bmp, uint64_t capacity, TDocumentOut* document) {
    if (!Packed(bmp) || (document && !document->Packed())) return WriteResult(bmp, capacity, document);
    Describe(bmp);
    gHeader->pixelsAt = uint64_t(reinterpret_cast<uintptr_t>(bmp.ScanLine(0)));
    gHeader->alphaAt = bmp.HasAlphaChannel() ? uint64_t(reinterpret_cast<uintptr_t>(bmp.AlphaChannel()->ScanLine(0))) : 0;
    if (document) document->Hold(capacity);
    gHeader->state = THelperState::Held;
    ssize_t n;
    do {
        n = ::write(ReplyFd, &PictureHeld, 1);
    } while (n < 0 && errno == EINTR);
    if (n != 1) return; // the program went away
    char answer = 0;
    do {
        n = ::read(ReplyFd, &answer, 1);
    } while (n < 0 && errno == EINTR);
    if (n == 1 && answer == WriteToResult) WriteResult(bmp, capacity, document);
}

void Refuse(const std::string& message) {
    const size_t n = std::min(message.size(), sizeof gHeader->message - 1);
    std::memcpy(gHeader->message, message.data(), n);
    gHeader->message[n] = 0;
    gHeader->blocksWanted = BlocksWanted();
    gHeader->state = THelperState::Refused;
}

// The file is of a format this helper has no reader of: the program hands it to the full helper.
void SendElsewhere() { gHeader->state = THelperState::Elsewhere; }

// The reader of a file (ioUnknown: none), and the format its content names when it was looked at.
struct TFileChoice {
    TIOFileType type = ioUnknown, content = ioUnknown;
};

// The content is told before the limits and the filter are set, as both depend on the reader it
// chooses: its tests are our own, each a few bytes at fixed places of the file.
TFileChoice ChooseReader(const THelperFileRequest& file, const uint8_t* data, size_t size) {
    TFileChoice c;
    const auto named = static_cast<TIOFileType>(file.type);
    if (file.tryContent || named == ioUnknown) c.content = IEFindFormatFromContent(data, size);
    c.type = named != ioUnknown ? named : c.content;
    return c;
}

detail::TDecodeTime Scaled(detail::TDecodeTime t, double scale) {
    t.seconds *= scale;
    t.secondsPerMegapixel *= scale;
    t.ceiling *= scale;
    return t;
}

// The tighter of two budgets, term by term (a ceiling of 0 is none).
detail::TDecodeTime Smaller(const detail::TDecodeTime& a, const detail::TDecodeTime& b) {
    const double ceiling = a.ceiling <= 0 ? b.ceiling : b.ceiling <= 0 ? a.ceiling : std::min(a.ceiling, b.ceiling);
    return {std::min(a.seconds, b.seconds), std::min(a.secondsPerMegapixel, b.secondsPerMegapixel), ceiling};
}

// A picture the program could not work on is refused from its header, before it is decoded, with
// the program's words. The limits are not raised for it: the reader's own check does that.
void CheckWorkingSet(const THelperFileRequest& file, const uint8_t* data, size_t size, TIOFileType type,
                     const std::string& format) {
    if (!(file.workingSetBytesPerPixel > 0)) return;
    const std::optional<io::TPictureHeader> header = io::ProbeHeader(data, size, type);
    if (!header) return;
    detail::SetMemoryCheckHook(nullptr);
    detail::CheckImageMemory(header->width, header->height,
                             IEWorkingSetBytes(header->width, header->height, header->bytes, file.workingSetBytesPerPixel),
                             format.c_str(), file.workingSetAllowance);
    detail::SetMemoryCheckHook(Passed);
}

// Waits on ControlFd for the request, and moves the two descriptors it brings to InputFd and
// ResultFd, and the socket to ReplyFd; false when the program went away first.
bool Receive(THelperRequest& request) {
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    iovec part{&request, sizeof request};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = ::recvmsg(ControlFd, &message, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    const cmsghdr* rights = n == ssize_t(sizeof request) ? CMSG_FIRSTHDR(&message) : nullptr;
    if (!rights || (message.msg_flags & (MSG_CTRUNC | MSG_TRUNC)) || rights->cmsg_level != SOL_SOCKET ||
        rights->cmsg_type != SCM_RIGHTS || rights->cmsg_len != CMSG_LEN(2 * sizeof(int)))
        return false;
    int fds[2];
    std::memcpy(fds, CMSG_DATA(rights), sizeof fds);
    // Above the fixed numbers first, so that moving one cannot close the other.
    const int input = ::fcntl(fds[0], F_DUPFD, 10), result = ::fcntl(fds[1], F_DUPFD, 10);
    const int reply = ::fcntl(ControlFd, F_DUPFD, 10);
    if (input < 0 || result < 0 || reply < 0 || ::dup2(input, InputFd) != InputFd ||
        ::dup2(result, ResultFd) != ResultFd || ::dup2(reply, ReplyFd) != ReplyFd)
        return false;
    request.decoder[sizeof request.decoder - 1] = 0;
    return true;
}

} // namespace

uint64_t WarmRegionBytes() { return gWarmBytes; }
bool InWarmRegion(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return gWarm && b >= gWarm && b < gWarm + gWarmBytes;
}

int HelperMain(int argc, char** argv, const std::vector<TDecoderEntry>& decoders) {
    uint64_t warm = 0;
    if (!WarmBytesOf(argc, argv, warm)) return 2;
    // The decoders' threads (OpenJPEG's, LibRaw's OpenMP team) would each reserve a malloc arena
    // of 64 MB beside the address space the reader's estimate allows: they share two.
    rtl::ShareMallocArenas();
    // The files a decoder's library reads while it decodes (libwmf's fonts), listed while the helper
    // waits as a spare; what a library reads once before (DCMTK's dictionary) is read only by the
    // helper whose decode needs it (TDecoderEntry::prepare), before its filter is set.
    std::map<const TDecoderEntry*, std::vector<std::string>> ownFiles;
    for (const TDecoderEntry& d : decoders)
        if (d.ownFiles) ownFiles[&d] = d.ownFiles();
    LeaveTheSuperuser();
    CountTasks();
    MakeFilters(!ownFiles.empty());
    Warm(warm);
    THelperRequest request{};
    // A program that went away without a request leaves nothing to do.
    if (!Receive(request)) ::_exit(0);
    gStartSeconds = CpuSeconds();
    // No descriptor but the ones handed over, whatever the starting program left open.
    ::syscall(SYS_close_range, unsigned(ReplyFd + 1), ~0U, 0U);
    const TDecoderEntry* decoder = nullptr;
    for (const TDecoderEntry& d : decoders)
        if (std::strcmp(d.id, request.decoder) == 0) decoder = &d;
    if (!decoder) return 2;
    const int64_t allowance = request.allowance;
    gTime = {request.seconds, request.perMegapixel, request.ceiling};
    // The region is part of the allowance: a decode allowed less does without it.
    if (allowance < 0 || gWarmBytes > uint64_t(allowance)) Cool();
    static THelperBlocks blocks(gWarm, size_t(gWarmBytes));
    gBlocks = &blocks;
    rtl::SetPixelBlockSource(gBlocks);

    struct stat input{}, result{};
    if (::fstat(InputFd, &input) != 0 || ::fstat(ResultFd, &result) != 0 || input.st_size <= 0 ||
        uint64_t(result.st_size) < PixelsOffset)
        return 2;
    void* header = ::mmap(nullptr, DocumentOffset, PROT_READ | PROT_WRITE, MAP_SHARED, ResultFd, 0);
    void* bytes = ::mmap(nullptr, size_t(input.st_size), PROT_READ, MAP_PRIVATE, InputFd, 0);
    if (header == MAP_FAILED || bytes == MAP_FAILED) return 2;
    gHeader = static_cast<THelperHeader*>(header);
    gHeader->magic = HelperMagic;
    gHeader->startSeconds = gStartSeconds;
    const auto* data = static_cast<const uint8_t*>(bytes);
    const size_t size = size_t(input.st_size);
    const uint64_t capacity = uint64_t(result.st_size);

    // The pack's readers: the reader is chosen, and its budget and filter with it.
    std::string format = decoder->format;
    bool mayReadOwnFiles = decoder->ownFiles != nullptr;
    TDocumentOut document(decoder->alter);
    TFileChoice file;
    if (decoder->readDocument) {
        file = ChooseReader(request.file, data, size);
        THelperDocument& head = document.Head();
        head.readType = int32_t(file.type);
        head.contentType = int32_t(file.content);
        document.WriteHead(capacity);
        if (request.file.tellOnly) ::_exit(0);
        if (file.type == ioUnknown) {
            Refuse("unknown file format");
            ::_exit(0);
        }
        if (decoder->readsType && !decoder->readsType(file.type)) {
            SendElsewhere();
            ::_exit(0);
        }
        format = detail::ReaderName(file.type);
        mayReadOwnFiles = mayReadOwnFiles && detail::ReadsOwnFiles(file.type);
        const detail::TDecodeTime own = Scaled(detail::DecodeTimeOf(format), request.file.budgetScale);
        if (gTime.Limited()) gTime = Smaller(gTime, own);
    }
    if (decoder->prepare) decoder->prepare(file.type);
    if (::open("/proc/self/statm", O_RDONLY) != StatmFd) return 2;
    LimitThreads();
    // A decoder whose library reads its own files reads those only; where that cannot be set, it
    // opens nothing, as every other decoder.
    const bool readsOwnFiles = mayReadOwnFiles && ReadOnlyBeneath(ownFiles[decoder]);
    // Made before anything can run out of memory.
    const std::string outOfMemory = format + ": the decoder ran out of memory on this file";
    const std::string cannotDecode = format + ": cannot decode the image";

    SetLimits(uint64_t(input.st_size), allowance, readsOwnFiles, gWarmBytes);
    IESetPictureMemory(allowance);
    detail::SetMemoryCheckHook(Passed);
    if (!SetFilter(readsOwnFiles)) return 2;

    try {
        if (decoder->readDocument) {
            // The program's own budgets, as its tests scale them.
            const detail::TScopedBudgetScale scale(request.file.budgetScale);
            CheckWorkingSet(request.file, data, size, file.type, format);
            detail::TDecodedFile decoded = decoder->readDocument(data, size, file.type, request.file);
            TIEBitmap none;
            TIEBitmap* picture = decoded.bitmap.get();
            if (decoded.isPSD) {
                if (!document.Take(decoded))
                    detail::Fail(format + ": the document holds more layers, notes or names than can be handed over");
                picture = decoded.psd.merged ? decoded.psd.merged.get() : &none;
            } else if (!picture || picture->IsEmpty()) {
                detail::Fail(cannotDecode);
            }
            Offer(*picture, capacity, &document);
        } else {
            std::unique_ptr<TIEBitmap> bmp = decoder->read(data, size);
            if (!bmp || bmp->Width() <= 0 || bmp->Height() <= 0) detail::Fail(cannotDecode);
            Offer(*bmp, capacity, nullptr);
        }
    } catch (const rtl::Exception& e) {
        Refuse(e.Message().empty() ? cannotDecode : e.Message());
    } catch (const std::bad_alloc&) {
        Refuse(outOfMemory);
    } catch (const std::exception& e) {
        Refuse(*e.what() ? std::string(e.what()) : cannotDecode);
    } catch (...) {
        Refuse(cannotDecode);
    }
    // Neither exit handlers nor the libraries' destructors: the result is written.
    ::_exit(0);
}

void ActAsWithoutLandlock() { gLandlockAllowed = false; }
bool HelperHasLandlock() { return LandlockAvailable(); }

} // namespace pictor::io::helper
