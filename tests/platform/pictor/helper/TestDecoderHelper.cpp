// The decoding helper of the tests: the pack's decoders, and decoders that misbehave the ways a
// decoder taken over by a crafted file could, or that build a picture the test describes. Built
// only for the tests, so that the helper the programs ship holds none of this.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "platform/pictor/PictorIO_Internal.h"
#include "platform/pictor/decoder/DecoderHelper.h"

using namespace pictor;

namespace {

using Picture = std::unique_ptr<TIEBitmap>;

// Kept where the compiler cannot drop them.
void* volatile gKept = nullptr;
volatile uint64_t gCount = 0;

Picture Loop(const uint8_t*, size_t) {
    for (;;) gCount = gCount + 1;
}

// Allocates and touches without end, as a decoder whose sizes a file controls would.
Picture Allocate(const uint8_t*, size_t) {
    for (;;) {
        void* p = std::malloc(size_t(64) << 20);
        if (!p) throw std::bad_alloc();
        std::memset(p, 1, size_t(64) << 20);
        gKept = p;
    }
}

Picture Sleep(const uint8_t*, size_t) {
    for (;;) {
        const timespec t{1, 0};
        ::nanosleep(&t, nullptr);
    }
}

// Reading a file of the system's fails; making one ends the helper.
Picture ReadFile(const uint8_t*, size_t) {
    char text[16] = {};
    const int fd = ::open("/etc/passwd", O_RDONLY);
    if (fd >= 0 && ::read(fd, text, sizeof text - 1) > 0) io::detail::Fail(std::string("Test: read ") + text);
    io::detail::Fail("Test: no file");
}

Picture MakeFile(const uint8_t*, size_t) {
    const int fd = ::open("/tmp/pictor_decoder_test_made", O_WRONLY | O_CREAT, 0600);
    io::detail::Fail("Test: made a file: " + std::to_string(fd));
}

Picture OpenSocket(const uint8_t*, size_t) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    io::detail::Fail("Test: opened a socket: " + std::to_string(fd));
}

Picture StartProcess(const uint8_t*, size_t) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    io::detail::Fail("Test: started a process: " + std::to_string(pid));
}

Picture Crash(const uint8_t*, size_t) {
    gKept = nullptr;
    *static_cast<volatile int*>(gKept) = 1;
    std::abort();
}

Picture Print(const uint8_t*, size_t) {
    std::printf("printed by the decoder\n");
    std::fprintf(stderr, "complained by the decoder\n");
    std::fflush(nullptr);
    io::detail::Fail("Test: printed");
}

// The malloc tunables the helper was started with.
Picture Tunables(const uint8_t*, size_t) {
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    io::detail::Fail(std::string("Test: ") + (tunables ? tunables : "none"));
}

// "<pixel format> <width> <height> <alpha 0/1> [<bytes the reader names>]": a picture of that
// format whose bytes count up from x + y, its alpha and palette from 255 down, after a memory
// check naming the bytes given (the bitmap's when none).
Picture Painted(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    int format = 0, w = 0, h = 0, alpha = 0;
    unsigned long long named = 0;
    if (std::sscanf(text.c_str(), "%d %d %d %d %llu", &format, &w, &h, &alpha, &named) < 4)
        io::detail::Fail("Test: bad description");
    const auto f = static_cast<TIEPixelFormat>(format);
    io::detail::CheckImageSize(w, h, "Test");
    io::detail::CheckImageMemory(w, h, named ? named : io::detail::BitmapBytes(w, h, f), "Test");
    auto b = std::make_unique<TIEBitmap>();
    b->AllocateForOverwrite(w, h, f);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b->ScanLine(y);
        for (int i = 0; i < b->RowLen(); ++i) row[i] = uint8_t(i + y);
    }
    for (int i = 0; i < 256; ++i) b->SetPalette(i, TRGB{uint8_t(255 - i), uint8_t(i), uint8_t(i / 2)});
    if (alpha) {
        TIEBitmap* a = b->AlphaChannel();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) a->ScanLine(y)[x] = uint8_t(255 - ((x + y) & 127));
    }
    return b;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<io::helper::TDecoderEntry> decoders = io::helper::PackDecoders();
    decoders.insert(decoders.end(), {
                                        {"loop", "Test", Loop},
                                        {"allocate", "Test", Allocate},
                                        {"sleep", "Test", Sleep},
                                        {"read", "Test", ReadFile},
                                        {"make", "Test", MakeFile},
                                        {"socket", "Test", OpenSocket},
                                        {"fork", "Test", StartProcess},
                                        {"crash", "Test", Crash},
                                        {"print", "Test", Print},
                                        {"painted", "Test", Painted},
                                        {"tunables", "Test", Tunables},
                                    });
    return io::helper::HelperMain(argc, argv, decoders);
}
