// Decoding in a child process: a child that runs past its time is stopped and the file refused as
// taking too long, whether it keeps the processor busy or is stuck without using it; the time
// allowed grows with the picture the child asks room for.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIO_Internal.h"

using namespace pictor;
using io::detail::TChildCanvas;
using io::detail::TChildDecode;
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

// Asks room for width x height grey-level pixels and fills them with x + y.
void Paint(const TChildCanvas& canvas, int width, int height) {
    uint8_t* p = canvas(width, height, 3, size_t(width) * 3, size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) p[(size_t(y) * size_t(width) + size_t(x)) * 3 + size_t(c)] = uint8_t(x + y);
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
        int status = 0;
        EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }
}
