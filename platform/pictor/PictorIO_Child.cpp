// Decoding in a child process, for the libraries that cannot be trusted inside the program: some
// print to the terminal, assert (ending the process), leak on error paths or have a history of
// faults on hostile files, with no switch for any of it. The decoder runs in a forked child whose
// terminal streams go to /dev/null; it hands its pixels back through a shared memory file created
// before the fork, a refusal as its message, and a child that dies, crashes or runs past its time
// becomes a refusal too: the parent watches the child's CPU time and stops it at its limit (and,
// should the child be stuck without using the processor, after many times that in real time).
// The child's address space is limited too, from the picture it asks room for: a decoder that
// allocates past what its picture needs fails there instead of taking the machine's memory.
// Nothing of the library's can end, print over or leak into the program, and no other thread's
// output is touched.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include "IEGlobals.h"
#include "PictorIO.h"
#include "PictorIO_Internal.h"
#include "../rtl/Sanitizer.h"

namespace pictor::io::detail {

namespace {

// What the child hands back at the start of the shared file; the pixels follow (stride bytes a
// row, R G B or R G B A bytes a pixel).
struct TChildResult {
    int32_t width = 0, height = 0, channels = 0;
    uint32_t stride = 0;
    char message[240] = {};
};

struct TFd {
    int fd;
    ~TFd() {
        if (fd >= 0) ::close(fd);
    }
};

// Address space the child may use beyond what it holds and what its decoder names: the C library's
// and the decoder's small allocations. The address sanitizer keeps freed blocks in quarantine and
// pads every block, so it needs far more.
constexpr uint64_t ChildBaseBytes = rtl::AddressSanitizerOn ? uint64_t(1) << 30 : uint64_t(64) << 20;

// The address space this process holds now (its mappings, touched or not).
uint64_t AddressSpaceHeld() {
    const TFd statm{::open("/proc/self/statm", O_RDONLY | O_CLOEXEC)};
    char text[64] = {};
    if (statm.fd < 0 || ::read(statm.fd, text, sizeof text - 1) <= 0) return 0;
    return std::strtoull(text, nullptr, 10) * uint64_t(::sysconf(_SC_PAGESIZE));
}

uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Lets the child's address space grow by at most extra bytes beyond what it holds now, never past
// the limit it was started under (inherited); the hard limit stays, so that the limit may be
// raised again once the picture's size is known.
void LimitAddressSpace(uint64_t extra, rlim_t inherited) {
    rlimit limit{};
    const uint64_t held = AddressSpaceHeld();
    if (held == 0 || ::getrlimit(RLIMIT_AS, &limit) != 0) return;
    rlim_t soft = rlim_t(std::min<uint64_t>(SaturatingAdd(held, extra), RLIM_INFINITY - 1));
    if (inherited != RLIM_INFINITY) soft = std::min(soft, inherited);
    if (limit.rlim_max != RLIM_INFINITY) soft = std::min(soft, limit.rlim_max);
    limit.rlim_cur = soft;
    ::setrlimit(RLIMIT_AS, &limit);
}

// The child's own limit on its CPU time, in whole seconds past what the parent allows (which
// stops it first): a backstop should the parent be gone.
void LimitOwnCpu(double allowed, double most) {
    const rlimit limit{rlim_t(std::ceil(allowed)) + 1, rlim_t(std::ceil(most)) + 2};
    ::setrlimit(RLIMIT_CPU, &limit);
}

// The child's side: runs the decoder and leaves by _exit (0 pixels written, 1 refusal written,
// 2 nothing written), so neither the stdio buffers it inherited nor any exit handler of the
// program runs twice.
[[noreturn]] void RunChild(int fd, const std::string& name, const TChildDecode& decode, const TChildTimeLimit& time,
                           const TChildMemory& memory, int64_t allowance) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
    }
    // Made before anything can run out of memory.
    const std::string outOfMemory = name + ": the decoder ran out of memory on this file";
    rlimit started{};
    if (::getrlimit(RLIMIT_AS, &started) != 0) started.rlim_cur = RLIM_INFINITY;
    // Until the picture's size is known: the base and room for copies of the file.
    LimitAddressSpace(SaturatingAdd(ChildBaseBytes, SaturatingAdd(memory.dataBytes, memory.dataBytes)),
                      started.rlim_cur);
    const double most = time.For(TIEBitmap::MaxPixels);
    if (time.Limited()) LimitOwnCpu(time.For(0), most);
    const TChildCanvas canvas = [&](int width, int height, int channels, size_t stride, size_t rows,
                                    uint64_t workingBytes) -> uint8_t* {
        CheckImageSize(width, height, "decoded");
        if (time.Limited()) LimitOwnCpu(time.For(int64_t(width) * height), most);
        if ((channels != 3 && channels != 4) || stride < size_t(width) * size_t(channels) || rows < size_t(height) ||
            stride > (UINT64_MAX / 2) / rows)
            Fail("cannot decode the image");
        TChildResult result;
        result.width = width;
        result.height = height;
        result.channels = channels;
        result.stride = static_cast<uint32_t>(stride);
        const uint64_t total = sizeof result + uint64_t(stride) * rows;
        // The parent builds the picture and its alpha from the canvas, while it still maps it.
        const uint64_t built =
            BitmapBytes(width, height, ie24RGB) + (channels == 4 ? BitmapBytes(width, height, ie8g) : 0);
        CheckImageMemory(width, height, SaturatingAdd(SaturatingAdd(total, workingBytes), built), name.c_str(),
                         allowance);
        LimitAddressSpace(SaturatingAdd(SaturatingAdd(total, workingBytes), ChildBaseBytes), started.rlim_cur);
        if (::ftruncate(fd, static_cast<off_t>(total)) != 0) throw std::bad_alloc();
        void* map = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED) throw std::bad_alloc();
        std::memcpy(map, &result, sizeof result);
        return static_cast<uint8_t*>(map) + sizeof result;
    };
    int code = 0;
    std::string message;
    try {
        decode(canvas);
    } catch (const EIEException& e) {
        message = e.Message().empty() ? "cannot decode the image" : e.Message();
        code = 1;
    } catch (const std::bad_alloc&) {
        message = outOfMemory;
        code = 1;
    } catch (...) {
        message = "cannot decode the image";
        code = 1;
    }
    if (code) {
        TChildResult failed;
        message.copy(failed.message, sizeof failed.message - 1);
        if (::ftruncate(fd, sizeof failed) != 0 || ::pwrite(fd, &failed, sizeof failed, 0) != sizeof failed) code = 2;
    }
    ::_exit(code);
}

// The pixels the child has asked room for so far (0 before it asks), from the header it writes
// then; limited to the largest picture, whatever the child's memory holds.
int64_t PixelsAsked(int shared) {
    TChildResult r;
    if (::pread(shared, &r, sizeof r, 0) != ssize_t(sizeof r) || r.width <= 0 || r.height <= 0) return 0;
    return std::min(int64_t(r.width) * int64_t(r.height), TIEBitmap::MaxPixels);
}

// Waits for the child and its status; false when it ran past its time (and was stopped, or used
// more than its time before it ended between two looks).
bool WaitWithin(const std::string& name, pid_t pid, int shared, const TChildTimeLimit& time, int& status) {
    rusage usage{};
    const auto reap = [&] {
        while (::wait4(pid, &status, 0, &usage) < 0)
            if (errno != EINTR) Fail(name + ": the decoder was lost");
    };
    if (!time.Limited()) {
        reap();
        return true;
    }
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    // Readable once the child has ended (the C library's own wrapper is not declared for C++).
    const TFd exited{int(::syscall(SYS_pidfd_open, pid, 0))};
    clockid_t cpu{};
    const bool timed = ::clock_getcpuclockid(pid, &cpu) == 0;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) return seconds(usage.ru_utime) + seconds(usage.ru_stime) <= time.For(PixelsAsked(shared));
        if (done < 0 && errno != EINTR) Fail(name + ": the decoder was lost");
        const double allowed = time.For(PixelsAsked(shared));
        timespec t{};
        const double used = timed && ::clock_gettime(cpu, &t) == 0 ? double(t.tv_sec) + double(t.tv_nsec) / 1e9 : 0;
        const double passed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (used >= allowed || passed >= ChildWallPerCpu * allowed) {
            ::kill(pid, SIGKILL);
            reap();
            return false;
        }
        // The child decodes on one thread: it cannot use more processor time than passes, so it
        // cannot reach its limit before this (which may have grown meanwhile).
        const double wait = std::min({allowed - used, ChildWallPerCpu * allowed - passed, 0.5});
        const int ms = std::max(1, int(std::ceil(wait * 1000)));
        if (exited.fd >= 0) {
            pollfd p{exited.fd, POLLIN, 0};
            ::poll(&p, 1, ms);
        } else {
            ::usleep(useconds_t(std::min(ms, 10)) * 1000);
        }
    }
}

} // namespace

std::unique_ptr<TIEBitmap> DecodeInChild(const char* format, const TChildDecode& decode, const TChildTimeLimit& time,
                                         const TChildMemory& memory) {
    const std::string name(format);
    const int64_t allowance = memory.allowance >= 0 ? memory.allowance : IEPictureMemory();
    const TFd shared{::memfd_create("decoded", MFD_CLOEXEC)};
    if (shared.fd < 0) Fail(name + ": cannot start the decoder");
    const pid_t pid = ::fork();
    if (pid < 0) Fail(name + ": cannot start the decoder");
    if (pid == 0) RunChild(shared.fd, name, decode, time, memory, allowance);

    int status = 0;
    const bool inTime = WaitWithin(name, pid, shared.fd, time, status);
    // The parent's own stop and the CPU limit's signal mean time; a kill it did not send is the
    // system's, for memory (the kernel's out-of-memory killer, a control group's limit).
    const bool signalled = WIFSIGNALED(status);
    if (!inTime || (signalled && WTERMSIG(status) == SIGXCPU && time.Limited()))
        Fail(name + ": decoding this file takes too long");
    if (signalled && WTERMSIG(status) == SIGKILL) Fail(name + ": the decoder ran out of memory on this file");
    if (signalled || !WIFEXITED(status) || WEXITSTATUS(status) > 1)
        Fail(name + ": the decoder failed on this file");
    struct stat st{};
    if (::fstat(shared.fd, &st) != 0 || size_t(st.st_size) < sizeof(TChildResult))
        Fail(name + ": the decoder failed on this file");
    const size_t total = size_t(st.st_size);
    void* map = ::mmap(nullptr, total, PROT_READ, MAP_SHARED, shared.fd, 0);
    if (map == MAP_FAILED) Fail("not enough memory");
    const std::unique_ptr<void, std::function<void(void*)>> unmap(map, [total](void* p) { ::munmap(p, total); });
    TChildResult result;
    std::memcpy(&result, map, sizeof result);
    if (WEXITSTATUS(status) == 1) {
        // Status 1 with no message is not our refusal: a crash handler ended the child that way
        // (the sanitizers' does), perhaps after the header of a decode was written.
        result.message[sizeof result.message - 1] = 0;
        if (result.message[0] == 0) Fail(name + ": the decoder failed on this file");
        Fail(result.message);
    }
    // The child's own figures, checked again before they are trusted.
    const int w = result.width, h = result.height, channels = result.channels;
    CheckImageSize(w, h, format);
    if ((channels != 3 && channels != 4) || result.stride < size_t(w) * size_t(channels) ||
        (total - sizeof result) / result.stride < size_t(h))
        Fail(name + ": the decoder failed on this file");
    const uint8_t* pixels = static_cast<const uint8_t*>(map) + sizeof result;

    // Every pixel is written below, so neither bitmap is cleared first.
    auto bmp = std::make_unique<TIEBitmap>();
    bmp->AllocateForOverwrite(w, h, ie24RGB);
    std::unique_ptr<TIEBitmap> a;
    if (channels == 4) {
        a = std::make_unique<TIEBitmap>();
        a->AllocateForOverwrite(w, h, ie8g);
    }
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = pixels + size_t(result.stride) * size_t(y);
        TRGB* d = bmp->Row<TRGB>(y);
        for (int x = 0; x < w; ++x, s += channels) {
            d[x] = TRGB{s[2], s[1], s[0]};
            if (a) a->ScanLine(y)[x] = s[3];
        }
    }
    AttachAlphaIfTransparent(*bmp, std::move(a));
    return bmp;
}

} // namespace pictor::io::detail
