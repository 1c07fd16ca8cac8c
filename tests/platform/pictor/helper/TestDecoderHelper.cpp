// The decoding helper of the tests: the pack's decoders, and decoders that misbehave the ways a
// decoder taken over by a crafted file could, or that build a picture the test describes. Built
// only for the tests, so that the helper the programs ship holds none of this. Built twice: the
// second (pictor_decoder_test_nolandlock) behaves as on a kernel without Landlock.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "platform/pictor/PictorIO_Internal.h"
#include "platform/pictor/decoder/DecoderHelper.h"
#include "platform/rtl/PixelMemory.h"
#include "platform/pictor/decoder/HelperProtocol.h"

extern char** environ;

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

std::string Text(const uint8_t* data, size_t size) { return std::string(reinterpret_cast<const char*>(data), size); }

// "<name> <path> ...": tries to read each path, and refuses with "Test:" and, for each,
// " <name>=<its first bytes>" or " <name>=refused" when it could not be opened or read.
Picture Snoop(const uint8_t* data, size_t size) {
    std::istringstream in(Text(data, size));
    std::string report = "Test:", name, path;
    while (in >> name >> path) {
        char text[24] = {};
        const int fd = ::open(path.c_str(), O_RDONLY);
        ssize_t n = -1;
        if (fd >= 0) {
            // /proc/<pid>/mem is read where its first mapping would lie; files from their start.
            n = ::pread(fd, text, sizeof text - 1, 0);
            if (n <= 0 && path.find("/mem") != std::string::npos) n = ::pread(fd, text, sizeof text - 1, 0x400000);
            ::close(fd);
        }
        for (char& c : text)
            if (c != 0 && (c < 0x20 || c > 0x7E)) c = '.';
        report += " " + name + "=" + (n > 0 ? std::string(text) : "refused");
    }
    io::detail::Fail(report);
}

std::atomic<bool> gRelease{false};

void* Parked(void*) {
    while (!gRelease.load()) {
        const timespec t{0, 10'000'000};
        ::nanosleep(&t, nullptr);
    }
    return nullptr;
}

// Runs on a thread the C library and the sanitizers know nothing of: plain system calls only.
__attribute__((no_sanitize("address", "thread", "undefined"))) int ParkedClone(void*) {
    for (;;) {
        const timespec t{1, 0};
        ::syscall(SYS_nanosleep, &t, nullptr);
    }
}

// Starts as many threads as it can at once, up to 3000, by the C library; ends them; then as many
// raw clones sharing its memory: "Test: threads <n> clones <n>".
Picture Threads(const uint8_t*, size_t) {
    constexpr int Most = 3000;
    constexpr size_t Stack = 64 * 1024;
    std::vector<pthread_t> threads;
    pthread_attr_t attr;
    ::pthread_attr_init(&attr);
    ::pthread_attr_setstacksize(&attr, Stack);
    for (pthread_t t; int(threads.size()) < Most && ::pthread_create(&t, &attr, Parked, nullptr) == 0;)
        threads.push_back(t);
    ::pthread_attr_destroy(&attr);
    gRelease.store(true);
    for (pthread_t t : threads) ::pthread_join(t, nullptr);
    int clones = 0;
    constexpr int Flags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM;
    constexpr size_t CloneStack = 16 * 1024;
    while (clones < Most) {
        void* stack = ::mmap(nullptr, CloneStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (stack == MAP_FAILED || ::clone(ParkedClone, static_cast<uint8_t*>(stack) + CloneStack, Flags, nullptr) <= 0)
            break;
        ++clones;
    }
    io::detail::Fail("Test: threads " + std::to_string(threads.size()) + " clones " + std::to_string(clones));
}

// Says on its socket what its input names, beside the one answer the protocol has, then sleeps
// (or, "flood", sends one-byte packets for 3 s, then refuses).
Picture Answer(const uint8_t* data, size_t size) {
    const std::string how = Text(data, size);
    // Its filter lets it write to its socket, not send.
    const auto send = [](const char* bytes, size_t n) { return ::write(io::helper::ReplyFd, bytes, n); };
    if (how == "flood") {
        const timespec start = [] {
            timespec t{};
            ::clock_gettime(CLOCK_MONOTONIC, &t);
            return t;
        }();
        for (timespec now = start; now.tv_sec - start.tv_sec < 3; ::clock_gettime(CLOCK_MONOTONIC, &now)) send("x", 1);
        io::detail::Fail("Test: flooded");
    }
    if (how == "wrong") send("x", 1);
    if (how == "long") send("HH", 2);
    if (how == "empty") send("", 0);
    if (how == "twice") {
        send(&io::helper::PictureHeld, 1);
        send(&io::helper::PictureHeld, 1);
    }
    for (;;) {
        const timespec t{1, 0};
        ::nanosleep(&t, nullptr);
    }
}

// Stops itself, as a debugger or a signal from outside would.
Picture Stop(const uint8_t*, size_t) {
    ::raise(SIGSTOP);
    io::detail::Fail("Test: went on");
}

// Passes a memory check of the largest picture (asking for its CPU time) and sleeps.
Picture AskAndSleep(const uint8_t* data, size_t size) {
    io::detail::CheckImageMemory(int64_t(1) << 20, int64_t(1) << 20, 1, "Test");
    return Sleep(data, size);
}

// The names of the variables it was started with, each followed by ';'.
Picture Environment(const uint8_t*, size_t) {
    std::string names = "Test: ";
    for (char** e = environ; e && *e; ++e) names += std::string(*e).substr(0, std::string(*e).find('=')) + ";";
    io::detail::Fail(names);
}

// Refuses with the bytes it is given.
Picture RefuseWith(const uint8_t* data, size_t size) { io::detail::Fail(Text(data, size)); }

// Takes a large block (5 MB: three huge pages, with the address sanitizer's padding too) and
// refuses with the memory it faulted in while it waited as a spare and whether the block was carved
// from there: "Test: warm <bytes> <0|1>".
Picture WarmProbe(const uint8_t*, size_t) {
    const rtl::TPixelBlock block = rtl::TakePixelBlock(size_t(5) << 20, rtl::TPixelBlockFill::Zeroed);
    io::detail::Fail("Test: warm " + std::to_string(io::helper::WarmRegionBytes()) + " " +
                     (block && io::helper::InWarmRegion(block.get()) ? "1" : "0"));
}

// The pack's file decoder, its document's figures changed as written: each a lie a decoder taken
// over by a crafted file could tell the program.
using namespace io::helper;

// The topmost layer with pixels, which every lie below is told of.
THelperLayer& WithPixels(std::vector<THelperLayer>& layers) {
    for (auto l = layers.rbegin(); l != layers.rend(); ++l)
        if (l->picture.width > 0) return *l;
    std::abort();
}

void CountPastTheBound(THelperDocument& head, std::vector<THelperLayer>&, std::vector<THelperNote>&, std::string&) {
    head.layerCount = MaxLayers + 1;
}

void NotesPastTheBound(THelperDocument& head, std::vector<THelperLayer>&, std::vector<THelperNote>&, std::string&) {
    head.noteCount = MaxNotes + 1;
}

void RectanglePastTheCanvas(THelperDocument&, std::vector<THelperLayer>& layers, std::vector<THelperNote>&, std::string&) {
    WithPixels(layers).posX = INT32_MAX - 1;
}

void OffsetPastTheMemfd(THelperDocument&, std::vector<THelperLayer>& layers, std::vector<THelperNote>&, std::string&) {
    WithPixels(layers).picture.pixelsAt = uint64_t(1) << 50;
}

void NameWithoutItsEnd(THelperDocument& head, std::vector<THelperLayer>& layers, std::vector<THelperNote>&, std::string&) {
    if (!layers.empty()) layers.back().nameLength = head.textBytes + 1;
}

void NotePastTheText(THelperDocument& head, std::vector<THelperLayer>&, std::vector<THelperNote>& notes, std::string&) {
    if (!notes.empty()) notes.back().at = head.textBytes;
    if (!notes.empty()) notes.back().length = 1;
}

void UnknownBlend(THelperDocument&, std::vector<THelperLayer>& layers, std::vector<THelperNote>&, std::string&) {
    WithPixels(layers).operation = 1000;
}

void OpacityNotANumber(THelperDocument&, std::vector<THelperLayer>& layers, std::vector<THelperNote>&, std::string&) {
    WithPixels(layers).opacity = std::nan("");
}

void RowsOfAnotherSize(THelperDocument&, std::vector<THelperLayer>& layers, std::vector<THelperNote>&, std::string&) {
    WithPixels(layers).picture.rowBytes += 4;
}

void AnotherFormatRead(THelperDocument& head, std::vector<THelperLayer>&, std::vector<THelperNote>&, std::string&) {
    head.readType = int32_t(ioJPEG);
}

void CanvasOfNothing(THelperDocument& head, std::vector<THelperLayer>&, std::vector<THelperNote>&, std::string&) {
    head.width = 0;
}

// Control characters in a layer's name and a note, which the program must not pass on.
void ControlCharacters(THelperDocument&, std::vector<THelperLayer>&, std::vector<THelperNote>&, std::string& text) {
    for (char& c : text)
        if (c == '#') c = '\x1b';
}

TDecoderEntry Lying(const char* id, TDocumentAlteration alter) {
    for (TDecoderEntry e : PackDecoders())
        if (std::strcmp(e.id, FileDecoder) == 0) {
            e.id = id;
            e.alter = alter;
            return e;
        }
    std::abort();
}

// A reader of whole files that has no reader of any type: it sends every file on, as the light
// helper sends on what it cannot read; the program may not send it on again.
TDecoderEntry SendsEverythingOn() {
    TDecoderEntry e = Lying("elsewhere", nullptr);
    e.readsType = [](TIOFileType) { return false; };
    return e;
}

} // namespace

int main(int argc, char** argv) {
#ifdef PICTOR_DECODER_WITHOUT_LANDLOCK
    io::helper::ActAsWithoutLandlock();
#endif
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
                                        {"snoop", "Test", Snoop},
                                        // Under the metafile decoder's policy.
                                        {"snoop-fonts", "Test", Snoop, nullptr, io::detail::MetafileFontFiles},
                                        {"threads", "Test", Threads},
                                        {"answer", "Test", Answer},
                                        {"stop", "Test", Stop},
                                        {"ask-and-sleep", "Test", AskAndSleep},
                                        {"environment", "Test", Environment},
                                        {"refuse-with", "Test", RefuseWith},
                                        {"warm-probe", "Test", WarmProbe},
                                        Lying("lie-count", CountPastTheBound),
                                        Lying("lie-notes", NotesPastTheBound),
                                        Lying("lie-rectangle", RectanglePastTheCanvas),
                                        Lying("lie-offset", OffsetPastTheMemfd),
                                        Lying("lie-name", NameWithoutItsEnd),
                                        Lying("lie-note", NotePastTheText),
                                        Lying("lie-blend", UnknownBlend),
                                        Lying("lie-opacity", OpacityNotANumber),
                                        Lying("lie-rows", RowsOfAnotherSize),
                                        Lying("lie-type", AnotherFormatRead),
                                        Lying("lie-canvas", CanvasOfNothing),
                                        Lying("control-characters", ControlCharacters),
                                        SendsEverythingOn(),
                                    });
    return io::helper::HelperMain(argc, argv, decoders);
}
