// Decoding in a child process: a child that runs past its time is stopped and the file refused as
// taking too long, whether it keeps the processor busy or is stuck without using it; the time
// allowed grows with the picture the child asks room for, up to its ceiling. A child that runs
// out of memory is refused as such, not as taking too long; its address space is limited from
// the picture it asks room for, and a picture whose reading would take more memory than the
// allowance is refused when room is asked for it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIO_Internal.h"
#include "support/ChildProcess.h"

using namespace pictor;
using io::detail::TChildCanvas;
using io::detail::TChildDecode;
using io::detail::TChildMemory;
using io::detail::TChildTimeLimit;

namespace {

double OwnCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Keeps the processor busy for seconds of this process's CPU time (forever when negative).
void Spin(double seconds) {
    const double end = OwnCpuSeconds() + seconds;
    volatile uint64_t count = 0;
    while (seconds < 0 || OwnCpuSeconds() < end) count = count + 1;
}

// Asks room for width x height grey-level pixels (and workingBytes of the decoder's own) and fills
// them with x + y.
void Paint(const TChildCanvas& canvas, int width, int height, uint64_t workingBytes = 0) {
    uint8_t* p = canvas(width, height, 3, size_t(width) * 3, size_t(height), workingBytes);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) p[(size_t(y) * size_t(width) + size_t(x)) * 3 + size_t(c)] = uint8_t(x + y);
}

// Allocates bytes of address space, untouched, as a decoder's buffer would be before it is used;
// refuses as a decoder does when the allocation fails. Kept where the compiler cannot drop it.
void* volatile allocated = nullptr;
void Allocate(uint64_t bytes) {
    allocated = std::malloc(bytes);
    if (!allocated) throw std::bad_alloc();
}

// The refusal of a decode in a child, "" when it opened.
std::string Refusal(const TChildDecode& decode, const TChildTimeLimit& time, const TChildMemory& memory = {}) {
    try {
        io::detail::DecodeInChild("Test", decode, time, memory);
        return "";
    } catch (const EIEException& e) {
        return e.Message();
    }
}

void ExpectNoChildLeft() {
    int status = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

} // namespace

TEST(PictorIOChild, AChildPastItsTimeIsStoppedAndRefused) {
    constexpr int W = 2000, H = 1000; // 2 megapixels
    struct Case {
        const char* name;
        TChildTimeLimit limit;
        TChildDecode decode;
        bool opens;
    };
    const Case cases[] = {
        {"busy forever before asking room", {0.2, 0}, [](const TChildCanvas&) { Spin(-1); }, false},
        {"busy forever after asking room", {0.1, 0.1},
         [](const TChildCanvas& canvas) {
             Paint(canvas, W, H);
             Spin(-1);
         },
         false},
        // Stuck: stopped after io::detail::ChildWallPerCpu times its CPU limit in real time.
        {"stuck without using the processor", {0.02, 0},
         [](const TChildCanvas&) {
             for (;;) ::pause();
         },
         false},
        // 0.1 s + 2 x 0.5 s allowed for the picture asked for, 0.3 s taken after asking.
        {"busy for less than its picture allows", {0.1, 0.5},
         [](const TChildCanvas& canvas) {
             Paint(canvas, W, H);
             Spin(0.3);
         },
         true},
        // 0.1 s + 2 x 1000 s for the picture, but never more than 0.3 s.
        {"busy past the ceiling after asking room", {0.1, 1000, 0.3},
         [](const TChildCanvas& canvas) {
             Paint(canvas, W, H);
             Spin(-1);
         },
         false},
        {"busy for as long without the picture's allowance", {0.1, 0},
         [](const TChildCanvas& canvas) {
             Paint(canvas, W, H);
             Spin(0.3);
         },
         false},
        {"no limit", {0, 0},
         [](const TChildCanvas& canvas) {
             Paint(canvas, W, H);
             Spin(0.3);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string refusal;
        std::unique_ptr<TIEBitmap> b;
        try {
            b = io::detail::DecodeInChild("Test", c.decode, c.limit);
        } catch (const EIEException& e) {
            refusal = e.Message();
        }
        if (c.opens) {
            ASSERT_EQ(refusal, "");
            ASSERT_EQ(b->Width(), W);
            ASSERT_EQ(b->Height(), H);
            EXPECT_EQ(b->Row<TRGB>(7)[500].r, uint8_t(507));
            EXPECT_EQ(b->Row<TRGB>(H - 1)[W - 1].g, uint8_t(W + H - 2));
        } else {
            EXPECT_EQ(refusal, "Test: decoding this file takes too long");
        }
        // The child is gone, not left running or unreaped.
        ExpectNoChildLeft();
    }
}

// Out of memory is told from out of time, with or without a time limit: an allocation that fails
// under the child's address-space limit, and a child killed by the system (as the kernel's
// out-of-memory killer or a control group's limit end a process: SIGKILL, not sent by the parent)
// are refused naming memory. The limit lets the child hold the picture it asked room for and the
// working memory it named, and far less before it asks.
TEST(PictorIOChild, AChildOutOfMemoryIsRefusedAsSuchNotAsOutOfTime) {
    if (rtl::ThreadSanitizerOn) GTEST_SKIP() << "the thread sanitizer cannot map its own state under the cap";
    constexpr int W = 2000, H = 1000;
    constexpr uint64_t MB = uint64_t(1) << 20;
    const std::string outOfMemory = "Test: the decoder ran out of memory on this file";
    struct Case {
        const char* name;
        TChildDecode decode;
        std::string refusal; // "" when it opens
        bool allocates = false;
    };
    const Case cases[] = {
        {"killed by the system after asking room",
         [](const TChildCanvas& canvas) {
             Paint(canvas, W, H);
             ::raise(SIGKILL);
         },
         outOfMemory},
        {"killed by the system before asking room", [](const TChildCanvas&) { ::raise(SIGKILL); }, outOfMemory},
        // Past the limit by far in any build (an instrumented one allows a larger base).
        {"allocating 64 GB before asking room", [](const TChildCanvas&) { Allocate(uint64_t(64) << 30); }, outOfMemory, true},
        {"allocating 64 GB beyond the 16 MB it named",
         [](const TChildCanvas& canvas) {
             Paint(canvas, W, H, 16 * MB);
             Allocate(uint64_t(64) << 30);
         },
         outOfMemory, true},
        {"allocating the 3 GB it named",
         [](const TChildCanvas& canvas) {
             Paint(canvas, W, H, uint64_t(3) << 30);
             Allocate(uint64_t(3) << 30);
         },
         "", true},
        {"busy past its time", [](const TChildCanvas&) { Spin(-1); }, "Test: decoding this file takes too long"},
    };
    for (const TChildTimeLimit time : {TChildTimeLimit{0.5, 0}, TChildTimeLimit{}}) {
        for (const Case& c : cases) {
            if (!time.Limited() && c.refusal.find("too long") != std::string::npos) continue;
            // The address sanitizer ends a process whose allocation fails instead of failing it.
            if (c.allocates && testchild::SanitizerReservesAddressSpace()) continue;
            SCOPED_TRACE(std::string(c.name) + (time.Limited() ? ", time limited" : ", no time limit"));
            // The allowance is not what this is about: a large one.
            EXPECT_EQ(Refusal(c.decode, time, {0, int64_t(64) << 30}), c.refusal);
            ExpectNoChildLeft();
        }
    }
}

// The memory a picture's reading takes is checked when the child asks room for it, against the
// allowance: the canvas the child fills, the working memory its decoder names, the bitmap the
// parent builds and its alpha. 4000 x 3000 in 3 bytes a pixel is 72 MB, in 4 bytes with alpha
// 96 MB (in decimal megabytes).
TEST(PictorIOChild, APictureLargerThanTheAllowanceIsRefusedWhenRoomIsAsked) {
    constexpr int W = 4000, H = 3000;
    constexpr int64_t MiB = int64_t(1) << 20;
    const auto ask = [](int channels, uint64_t working) {
        return [channels, working](const TChildCanvas& canvas) {
            uint8_t* p = canvas(W, H, channels, size_t(W) * size_t(channels), H, working);
            std::memset(p, 0x40, size_t(W) * size_t(channels) * H);
        };
    };
    struct Case {
        const char* name;
        TChildDecode decode;
        int64_t allowance;
        bool opens;
        const char* need; // MB, when refused
    };
    const Case cases[] = {
        {"colour in 70 MB", ask(3, 0), 70 * MiB, true, ""},
        {"colour in 68 MB", ask(3, 0), 68 * MiB, false, "69"},
        {"colour and its alpha in 80 MB", ask(4, 0), 80 * MiB, false, "92"},
        {"colour and its alpha in 92 MB", ask(4, 0), 92 * MiB, true, ""},
        {"colour and 16 MB of working memory in 80 MB", ask(3, 16 * MiB), 80 * MiB, false, "85"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string refusal = Refusal(c.decode, {}, {0, c.allowance});
        if (c.opens) {
            EXPECT_EQ(refusal, "");
        } else {
            EXPECT_EQ(refusal, "Test: the picture (4000 x 3000) needs " + std::string(c.need) +
                                   " MB of memory; this computer can give it " +
                                   std::to_string(c.allowance / MiB) + " MB");
        }
        ExpectNoChildLeft();
    }
}
