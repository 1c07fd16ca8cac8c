// The decoding helper process, through the tests' helper (tests/platform/pictor/helper/): its
// decoders that misbehave are each refused within their budget with their message, whatever they
// do (loop, allocate, sleep, read or make a file, open a socket, start a process, crash, print): the
// program is unharmed: no process, descriptor or mapping of a helper is left, nothing reaches its
// terminal; one whose picture was taken is ended and reaped without being asked for, also in a
// forked copy of the program. The pictures a helper builds come back as built, in every pixel
// format, with their palette and alpha, whether copied out of the helper's memory or written into
// the result memfd; their memory is checked against the allowance handed to the helper. The
// helper's malloc is told to use huge pages, beside the caller's own tunables. A decoder taken
// over reads no file but its library's own fonts (also on a kernel without Landlock), runs no
// more threads than the bound, gets no variable of the environment but what decoding reads,
// cannot keep the program waiting once it stops using the CPU, nor make it spin, and its
// refusal reaches the user cleaned and cut short.
#include <gtest/gtest.h>

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/pictor/IEView.h"
#include "platform/pictor/JpegTestSupport.h"
#include "platform/pictor/PictorIO.h"
#include "platform/pictor/DicomFixtures.h"
#include "platform/pictor/PictorIOTestSupport.h"
#include "platform/pictor/PictorIO_Budget.h"
#include "platform/pictor/PictorIO_Internal.h"
#include "platform/rtl/Sanitizer.h"
#include "platform/pictor/WmfFixtures.h"
#include "platform/pictor/decoder/DecoderHelper.h"
#include "platform/rtl/Classes.h"
#include "support/ChildProcess.h"
#include "support/TestImages.h"

using namespace pictor;

namespace {

const std::string TooLong = "Test: decoding this file takes too long";
const std::string OutOfMemory = "Test: the decoder ran out of memory on this file";
const std::string Failed = "Test: the decoder failed on this file";
const std::string Stalled = "Test: the decoder stopped responding";
// The tests' helper, and the same behaving as on a kernel without Landlock.
const std::string TestHelper = "pictor_decoder_test";
const std::string WithoutLandlock = "pictor_decoder_test_nolandlock";

std::unique_ptr<TIEBitmap> Decode(const std::string& decoder, const std::string& bytes, int64_t allowance = -1,
                                  const std::string& helper = TestHelper) {
    io::detail::THelperCall call{decoder, "Test", helper, allowance};
    return io::detail::DecodeInHelper(call, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The refusal of a decode, "" when it opened.
std::string Refusal(const std::string& decoder, const std::string& bytes = "x", int64_t allowance = -1,
                    const std::string& helper = TestHelper) {
    try {
        Decode(decoder, bytes, allowance, helper);
        return "";
    } catch (const EIEException& e) {
        return e.Message();
    }
}

// While one lives, a helper that uses no CPU time for seconds is ended.
struct TScopedStall {
    explicit TScopedStall(double seconds) : fWas(io::detail::HelperStallSeconds()) {
        io::detail::SetHelperStallSeconds(seconds);
    }
    ~TScopedStall() { io::detail::SetHelperStallSeconds(fWas); }
    TScopedStall(const TScopedStall&) = delete;
    TScopedStall& operator=(const TScopedStall&) = delete;

private:
    double fWas;
};

// A variable of this process's environment set (or, nullptr, unset) while one lives.
struct TScopedVariable {
    TScopedVariable(const char* name, const char* value) : fName(name) {
        const char* was = std::getenv(name);
        fHad = was != nullptr;
        if (was) fWas = was;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~TScopedVariable() {
        if (fHad) ::setenv(fName.c_str(), fWas.c_str(), 1);
        else ::unsetenv(fName.c_str());
    }
    TScopedVariable(const TScopedVariable&) = delete;
    TScopedVariable& operator=(const TScopedVariable&) = delete;

private:
    std::string fName, fWas;
    bool fHad = false;
};

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The CPU time of this process, or of its children reaped so far.
double CpuSeconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}
double ProcessCpuSeconds() { return CpuSeconds(RUSAGE_SELF); }
double ChildrenCpuSeconds() { return CpuSeconds(RUSAGE_CHILDREN); }

int DescriptorCount() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d)) ++n;
        ::closedir(d);
    }
    return n;
}

// How the pictures come back while one lives: copied out of the helper's memory, or written by
// the helper into the result memfd.
struct TScopedPixelRoute {
    explicit TScopedPixelRoute(bool copiedOut) { io::detail::SetHelperPixelsCopiedOut(copiedOut); }
    ~TScopedPixelRoute() { io::detail::SetHelperPixelsCopiedOut(true); }
    TScopedPixelRoute(const TScopedPixelRoute&) = delete;
    TScopedPixelRoute& operator=(const TScopedPixelRoute&) = delete;
};

// No helper left: the one started ahead for the next decode is ended first.
void ExpectNoChildLeft() {
    io::detail::EndSpareHelpers();
    int status = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

struct THostile {
    const char* decoder;
    std::string refusal;
    double scale; // of every budget
    bool allocates = false;
    // Ended by its CPU limit: the CPU time it used is what is bounded (a loaded machine stretches
    // the wall-clock time; the watchdog's ceiling, ten times the hard limit, lies far beyond).
    bool busy = false;
    // Ended once it has used no CPU time for the stall time: within moments of it (a helper just
    // started ahead may still be loading its libraries on a busy machine).
    bool stalls = false;
};

// The helper's own start takes a few tenths of a second of CPU time on a busy machine: the cases
// that end by themselves get budgets of 3 s of CPU time, those that are stopped a fiftieth: 0.2 s
// of CPU time for a picture of nothing, which the limit rounds up to a second; one that sleeps is
// ended once it has used no CPU time for the stall time.
const THostile Hostile[] = {
    {"loop", TooLong, 0.02, false, true},
    {"sleep", Stalled, 0.02, false, false, true},
    {"allocate", OutOfMemory, 0.3, true},
    {"read", "Test: no file", 0.3},
    {"make", Failed, 0.3},
    {"socket", Failed, 0.3},
    {"fork", Failed, 0.3},
    {"crash", Failed, 0.3},
};

} // namespace

TEST(PictorIOHelper, AHelperThatMisbehavesIsRefusedWithinItsBudget) {
    const TScopedStall stall(1.5);
    for (const THostile& c : Hostile) {
        const io::detail::TScopedBudgetScale scale(c.scale);
        // The address sanitizer ends a process whose allocation fails instead of failing it.
        if (c.allocates && testchild::SanitizerReservesAddressSpace()) continue;
        SCOPED_TRACE(c.decoder);
        const auto start = std::chrono::steady_clock::now();
        const double childCpu = ChildrenCpuSeconds();
        EXPECT_EQ(Refusal(c.decoder), c.refusal);
        // Within its time: the helper, reaped by now, counts among the children.
        const double took = c.busy ? ChildrenCpuSeconds() - childCpu : Since(start);
        EXPECT_LE(took, c.stalls ? io::detail::HelperStallSeconds() + 6 : io::detail::HelperWallPerCpu * 10 * c.scale + 1);
        ExpectNoChildLeft();
    }
}

// Many hostile files in a row leave the calling process as it was: every helper reaped, no
// descriptor and no mapping more.
TEST(PictorIOHelper, HelpersThatDieLeaveNothingBehind) {
    const io::detail::TScopedBudgetScale scale(0.02);
    Refusal("read"); // whatever the first decode sets up once
    const int descriptors = DescriptorCount(), mappings = iotest::MappingCount();
    for (int round = 0; round < 3; ++round)
        for (const char* decoder : {"read", "make", "socket", "fork", "crash", "print", "loop"}) {
            SCOPED_TRACE(decoder);
            EXPECT_NE(Refusal(decoder), "");
        }
    EXPECT_EQ(DescriptorCount(), descriptors);
    EXPECT_EQ(iotest::MappingCount(), mappings);
    ExpectNoChildLeft();
}

// What the helper prints goes nowhere: not to this process's output, nor its errors.
TEST(PictorIOHelper, NothingTheHelperPrintsReachesTheTerminal) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const std::string refusal = Refusal("print");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(refusal, "Test: printed");
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
}

// Every pixel format the readers build comes back as the helper built it: its rows, its palette,
// and its alpha when that carries transparency, copied out of the helper or written into the
// memfd; either way nothing of the helpers is left.
TEST(PictorIOHelper, ThePictureComesBackAsBuiltInEveryFormat) {
    struct Case {
        TIEPixelFormat format;
        int width, height;
        bool alpha;
    };
    const Case cases[] = {
        {ie1g, 37, 5, false},   {ie8g, 33, 7, false},    {ie8p, 31, 6, false}, {ie16g, 17, 9, false},
        {ie24RGB, 29, 11, false}, {ie24RGB, 29, 11, true}, {ie48RGB, 13, 4, false}, {ie8g, 1, 1, true},
    };
    Decode("painted", "1 1 1 0"); // whatever the first decode sets up once
    // A helper whose picture was taken is reaped off the decode's path; until it is, its pidfd is open.
    io::detail::AwaitReapedHelpers();
    const int descriptors = DescriptorCount(), mappings = iotest::MappingCount();
    for (const bool copiedOut : {true, false})
    for (const Case& c : cases) {
        const TScopedPixelRoute route(copiedOut);
        SCOPED_TRACE(std::to_string(int(c.format)) + " " + std::to_string(c.width) + " x " + std::to_string(c.height) +
                     (c.alpha ? " with alpha" : "") + (copiedOut ? ", copied out" : ", through the memfd"));
        std::unique_ptr<TIEBitmap> b;
        ASSERT_NO_THROW(b = Decode("painted", std::to_string(int(c.format)) + " " + std::to_string(c.width) + " " +
                                                  std::to_string(c.height) + " " + (c.alpha ? "1" : "0")));
        ASSERT_EQ(b->PixelFormat(), c.format);
        ASSERT_EQ(b->Width(), c.width);
        ASSERT_EQ(b->Height(), c.height);
        for (int y = 0; y < c.height; ++y)
            for (int i = 0; i < b->RowLen(); ++i) ASSERT_EQ(b->ScanLine(y)[i], uint8_t(i + y)) << y << " " << i;
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(b->GetPalette(i), (TRGB{uint8_t(255 - i), uint8_t(i), uint8_t(i / 2)})) << i;
        ASSERT_EQ(b->HasAlphaChannel(), c.alpha && c.width * c.height > 1);
        if (b->HasAlphaChannel()) {
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x)
                    ASSERT_EQ(b->AlphaChannel()->ScanLine(y)[x], uint8_t(255 - ((x + y) & 127)));
        }
    }
    io::detail::AwaitReapedHelpers();
    EXPECT_EQ(DescriptorCount(), descriptors);
    // The sanitizers' allocator maps regions of its own as bitmaps of new sizes come.
    if (!testchild::SanitizerReservesAddressSpace()) {
        EXPECT_EQ(iotest::MappingCount(), mappings);
    }
    ExpectNoChildLeft();
}

// The children of this process and their states ('Z': ended, not yet reaped).
std::map<pid_t, char> Children() {
    std::map<pid_t, char> children;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (const dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream list(std::string("/proc/self/task/") + e->d_name + "/children");
            for (pid_t pid; list >> pid;) {
                std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
                std::string line;
                std::getline(stat, line);
                const size_t paren = line.rfind(')');
                children[pid] = paren != std::string::npos && paren + 2 < line.size() ? line[paren + 2] : '?';
            }
        }
        ::closedir(d);
    }
    return children;
}

// A helper whose picture was taken is ended once the rows are copied, and reaped without a call
// of this process's: neither left running beside the spare nor left a zombie.
TEST(PictorIOHelper, AHelperWhosePictureWasTakenIsReapedWithoutBeingAskedFor) {
    io::detail::EndSpareHelpers();
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(Decode("painted", std::to_string(int(ie24RGB)) + " 300 200 0")->Width(), 300);
        // Only the spare started for the next decode stays, running. The reaper needs a moment:
        // a few seconds allow for a busy machine.
        std::map<pid_t, char> children = Children();
        for (int wait = 0; wait < 500 && children.size() != 1; ++wait) {
            ::usleep(10000);
            children = Children();
        }
        ASSERT_EQ(children.size(), 1u);
        EXPECT_NE(children.begin()->second, 'Z');
    }
    ExpectNoChildLeft();
}

// A forked copy of the program decodes through helpers of its own after the program has: the
// program's reaper thread waits for work when the copy is made, and the copy must not wait on
// what that thread, absent in the copy, holds.
TEST(PictorIOHelper, AForkedCopyOfTheProgramDecodesThroughHelpersOfItsOwn) {
    const std::string picture = std::to_string(int(ie24RGB)) + " 30 20 0";
    ASSERT_EQ(Decode("painted", picture)->Width(), 30);
    const int code = testchild::Run(
        [&] {
            ::alarm(60); // a hang ends the copy, rather than the suite
            for (int i = 0; i < 3; ++i)
                if (Decode("painted", picture)->Width() != 30) return 1;
            io::detail::EndSpareHelpers();
            int status = 0;
            if (::waitpid(-1, &status, WNOHANG) != -1 || errno != ECHILD) return 2;
            return 0;
        },
        [] {});
    EXPECT_EQ(code, 0) << "-1: the copy hung or died, 1: a picture came back wrong, 2: a helper was left";
    ExpectNoChildLeft();
}

// A picture copied out of the helper's memory costs the helper no page of shared memory: the
// memfd's pages are small ones, each faulted in by a fresh process (tens of microseconds each
// on some virtual machines), while the helper's own bitmap lies in huge pages. A 12 MP picture in
// 24 bits is 8,800 such pages when written through the memfd.
TEST(PictorIOHelper, APictureCopiedOutOfTheHelperFaultsNoSharedPage) {
    const auto faults = [](bool copiedOut) {
        const TScopedPixelRoute route(copiedOut);
        // The helper taken next is started ahead by a decode. A child's page faults are counted
        // once it is reaped, which happens off the decode's path: each is waited for.
        Decode("painted", "1 1 1 0");
        io::detail::AwaitReapedHelpers();
        rusage before{}, after{};
        ::getrusage(RUSAGE_CHILDREN, &before);
        const auto b = Decode("painted", std::to_string(int(ie24RGB)) + " 4000 3000 0");
        io::detail::AwaitReapedHelpers();
        ::getrusage(RUSAGE_CHILDREN, &after);
        EXPECT_EQ(b->Width(), 4000);
        return after.ru_minflt - before.ru_minflt;
    };
    const long written = faults(false), copied = faults(true);
    EXPECT_LT(copied + 4000, written) << copied << " page faults copied out, " << written << " written";
    ExpectNoChildLeft();
}

// The helper's malloc backs its large blocks with huge pages (a fresh process faults in every page
// of a decoder's working memory): the tunable is added to the caller's, whose own setting stands.
TEST(PictorIOHelper, TheHelpersMallocUsesHugePagesBesideTheCallersTunables) {
    const char* const was = std::getenv("GLIBC_TUNABLES");
    const std::string saved = was ? was : "";
    struct Case {
        const char* caller; // nullptr: none set
        const char* helper;
    };
    const Case cases[] = {
        {nullptr, "glibc.malloc.hugetlb=1"},
        {"", "glibc.malloc.hugetlb=1"},
        {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
        {"glibc.malloc.hugetlb=0:glibc.malloc.arena_max=2", "glibc.malloc.hugetlb=0:glibc.malloc.arena_max=2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caller ? c.caller : "none");
        // The helper started ahead has the environment of its own start.
        io::detail::EndSpareHelpers();
        if (c.caller) ::setenv("GLIBC_TUNABLES", c.caller, 1);
        else ::unsetenv("GLIBC_TUNABLES");
        EXPECT_EQ(Refusal("tunables"), std::string("Test: ") + c.helper);
    }
    if (was) ::setenv("GLIBC_TUNABLES", saved.c_str(), 1);
    else ::unsetenv("GLIBC_TUNABLES");
    ExpectNoChildLeft();
}

// The reader's memory check in the helper is held to the allowance the program hands it, and
// its message comes back; within the allowance the picture opens, and the picture's time is
// allowed once its check has passed.
TEST(PictorIOHelper, TheReadersMemoryCheckUsesTheProgramsAllowance) {
    constexpr int64_t MiB = int64_t(1) << 20;
    const std::string picture = std::to_string(int(ie24RGB)) + " 4000 3000 0 " + std::to_string(80 * MiB);
    EXPECT_EQ(Refusal("painted", picture, 70 * MiB),
              "Test: the picture (4000 x 3000) needs 80 MB of memory; this computer can give it 70 MB");
    EXPECT_EQ(Refusal("painted", picture, 90 * MiB), "");
    ExpectNoChildLeft();
}

// The program's readers of the helper's formats go through it, and open what they opened in the
// program: a JPEG 2000 file written by the pack loads through TPictorIO as the reader reads it here.
TEST(PictorIOHelper, TPictorIORoutesTheHelpersFormatsThroughIt) {
    auto picture = testimg::PhotoLike(70, 50, 3);
    const std::vector<uint8_t> bytes = io::WriteJPEG2000(*picture, false, true, 1);
    auto here = io::ReadJPEG2000(bytes.data(), bytes.size());
    rtl::TMemoryStream input;
    input.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    input.SetPosition(0);
    TIEBitmap target;
    TPictorIO(&target).LoadFromStream(input, ioJP2);
    EXPECT_EQ(testimg::CompareBitmaps(target, *here), "");
    // A damaged file's refusal is the reader's own, from the helper.
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + 40);
    EXPECT_EQ(iotest::Failure([](const std::vector<uint8_t>& b) {
                  return io::detail::DecodeInHelper({"jpeg2000", "JPEG 2000"}, b.data(), b.size());
              }, cut),
              iotest::Failure([](const std::vector<uint8_t>& b) { return io::ReadJPEG2000(b.data(), b.size()); }, cut));
    ExpectNoChildLeft();
}

// A DICOM file opens through TPictorIO, which decodes it in the helper, with the pixels the reader
// gives here: DCMTK reads the bytes from memory (the helper can open no file).
TEST(PictorIOHelper, ADicomFileOpensThroughTheHelper) {
    const auto picture = testimg::PhotoLike(40, 30, 3);
    dicomfixture::TDicom d;
    d.w = picture->Width();
    d.h = picture->Height();
    d.samples = 3;
    d.pi = gdcm::PhotometricInterpretation::RGB;
    for (int y = 0; y < d.h; ++y)
        for (int x = 0; x < d.w; ++x) {
            const TRGB p = picture->GetPixels(x, y);
            d.pixels.insert(d.pixels.end(), {p.r, p.g, p.b});
        }
    const std::vector<uint8_t> bytes = dicomfixture::GdcmFile(d);
    const auto here = io::ReadDICOM(bytes.data(), bytes.size());
    testimg::TempDir dir;
    iotest::WriteBytes(dir.file("a.dcm"), bytes);
    TIEBitmap fromFile;
    ASSERT_NO_THROW(TPictorIO(&fromFile).LoadFromFile(dir.file("a.dcm")));
    EXPECT_EQ(testimg::CompareBitmaps(fromFile, *here), "");
    rtl::TMemoryStream input;
    input.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    input.SetPosition(0);
    TIEBitmap fromStream;
    ASSERT_NO_THROW(TPictorIO(&fromStream).LoadFromStream(input, ioDICOM));
    EXPECT_EQ(testimg::CompareBitmaps(fromStream, *here), "");
    ExpectNoChildLeft();
}

// A decoder taken over tries to read the program's memory, its environment, a file only its user
// may read that the program holds open, and a file of the system anyone may read: every open
// fails, under the plain decoders' policy and under the metafile decoder's (which reads its
// fonts, and those only), with Landlock and without. Nothing of what was tried comes back.
TEST(PictorIOHelper, ADecoderReadsNothingOfTheProgramOrTheSystem) {
    testimg::TempDir dir;
    const std::string secret = "pictor-private-" + std::to_string(::getpid());
    testimg::WriteFileText(dir.file("private"), secret);
    ASSERT_EQ(::chmod(dir.file("private").c_str(), 0600), 0);
    const int held = ::open(dir.file("private").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const TScopedVariable token("PICTOR_TEST_TOKEN", secret.c_str());
    const std::string self = "/proc/" + std::to_string(::getpid());
    const std::string hostname = testimg::ReadFileText("/etc/hostname");
    // A font file of the metafile decoder's, which its policy lets it read.
    std::string font;
    for (const std::string& folder : io::detail::MetafileFontFiles())
        if (DIR* d = ::opendir(folder.c_str())) {
            while (const dirent* e = ::readdir(d))
                if (font.empty() && e->d_type == DT_REG) font = folder + "/" + e->d_name;
            ::closedir(d);
        }
    const std::string targets = "mem " + self + "/mem environ " + self + "/environ held " + self + "/fd/" +
                                std::to_string(held) + " hostname /etc/hostname" + (font.empty() ? "" : " font " + font);
    struct Case {
        const char* helper;
        const char* decoder;
        bool readsFont;
    };
    const Case cases[] = {
        {"pictor_decoder_test", "snoop", false},
        {"pictor_decoder_test", "snoop-fonts", true},
        {"pictor_decoder_test_nolandlock", "snoop", false},
        {"pictor_decoder_test_nolandlock", "snoop-fonts", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.helper) + " " + c.decoder);
        const std::string report = Refusal(c.decoder, targets, -1, c.helper);
        ASSERT_EQ(report.rfind("Test:", 0), 0u) << report;
        for (const char* name : {"mem", "environ", "held", "hostname"})
            EXPECT_NE(report.find(std::string(" ") + name + "=refused"), std::string::npos) << name << ": " << report;
        EXPECT_EQ(report.find(secret), std::string::npos) << report;
        EXPECT_EQ(report.find("PICTOR_TEST_TOKEN"), std::string::npos) << report;
        if (!hostname.empty()) {
            EXPECT_EQ(report.find(hostname.substr(0, hostname.find('\n'))), std::string::npos) << report;
        }
        if (!font.empty()) {
            EXPECT_EQ(report.find(" font=refused") == std::string::npos, c.readsFont) << report;
        }
    }
    ::close(held);
    ExpectNoChildLeft();
}

// A metafile's text is drawn in the helper as in this process: with Landlock its decoder reads the
// fonts it needs; without, it draws with the faces loaded before its filter was set.
TEST(PictorIOHelper, AMetafilesTextIsDrawnWithAndWithoutLandlock) {
    wmffixture::TWmfWriter w;
    w.Window(0, 0, 400, 100).Font(60, 700, "Arial").Text(20, 20, "Pictor").Font(40, 400, "Times New Roman").Text(250, 30, "ok");
    const std::vector<uint8_t> bytes = w.Bytes(0, 0, 400, 100, 96);
    const auto here = io::ReadWMF(bytes.data(), bytes.size());
    // The text is there: dark pixels on the white page.
    int dark = 0;
    for (int y = 0; y < here->Height(); ++y)
        for (int x = 0; x < here->Width(); ++x) dark += here->GetPixels(x, y).r < 128;
    EXPECT_GT(dark, 200);
    for (const std::string& helper : {TestHelper, WithoutLandlock}) {
        SCOPED_TRACE(helper);
        const io::detail::THelperCall call{"wmf", "Windows Metafile", helper};
        std::unique_ptr<TIEBitmap> there;
        ASSERT_NO_THROW(there = io::detail::DecodeInHelper(call, bytes.data(), bytes.size()));
        EXPECT_EQ(testimg::CompareBitmaps(*there, *here), "");
    }
    ExpectNoChildLeft();
}

// A decoder that starts thread after thread, by the C library and by raw clones, is held to the
// bound, and the helper still ends with its refusal. Other helpers of the same user that end
// meanwhile free their tasks: a few more may be had.
TEST(PictorIOHelper, ADecodersThreadsAreHeldToTheBound) {
    // The thread sanitizer's runtime cannot follow a raw clone nor go on past a refused thread:
    // the instrumented helper dies before it reports. The bound is the kernel's, tested plain.
    if (rtl::ThreadSanitizerOn) GTEST_SKIP() << "raw clones and refused threads end an instrumented helper";
    const std::string report = Refusal("threads");
    int threads = -1, clones = -1;
    ASSERT_EQ(std::sscanf(report.c_str(), "Test: threads %d clones %d", &threads, &clones), 2) << report;
    const int bound = io::helper::HelperThreadAllowance() + 8;
    EXPECT_GT(threads, 0) << report;
    EXPECT_LE(threads, bound);
    EXPECT_GT(clones, 0);
    EXPECT_LE(clones, bound);
    ExpectNoChildLeft();
}

// A helper that stops using the CPU before it answers (stopped by a signal, asleep, asleep after
// asking for the time of the largest picture) is ended within moments of the stall time, whatever
// it wrote. (A helper just started ahead may still be loading its libraries on a busy machine:
// the moments are generous.)
TEST(PictorIOHelper, AHelperThatStopsRespondingIsEnded) {
    const TScopedStall stall(1.0);
    for (const char* decoder : {"stop", "sleep", "ask-and-sleep"}) {
        SCOPED_TRACE(decoder);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Refusal(decoder), Stalled);
        const double took = Since(start);
        EXPECT_GE(took, 1.0);
        EXPECT_LE(took, 7.0);
    }
    ExpectNoChildLeft();
}

// The helper's socket carries one answer: anything else said on it (a flood of packets, another
// byte, a longer packet, an empty one, a second answer) ends the helper at once, and the waiting
// costs this process next to no CPU time. Each of these helpers would otherwise sleep on until
// it stalled ("the decoder stopped responding"), or flood for 3 s and refuse.
TEST(PictorIOHelper, AHelperThatSaysAnythingButItsAnswerIsEnded) {
    const TScopedStall stall(1.5);
    Refusal("read"); // whatever the first decode sets up once
    for (const char* said : {"flood", "wrong", "long", "empty", "twice"}) {
        SCOPED_TRACE(said);
        const double cpu = ProcessCpuSeconds();
        EXPECT_EQ(Refusal("answer", said), Failed);
        EXPECT_LT(ProcessCpuSeconds() - cpu, 0.5);
    }
    ExpectNoChildLeft();
}

// Only the variables decoding reads reach the helper: the locale, the time zone, OpenMP's and the
// C library's tunables; none of the user's own.
TEST(PictorIOHelper, TheHelperGetsOnlyTheEnvironmentDecodingReads) {
    const TScopedVariable vars[] = {
        {"SECRET_TOKEN", "s3cr3t"}, {"HOME", "/home/someone"}, {"LANG", "C.UTF-8"},       {"LC_NUMERIC", "C"},
        {"TZ", "UTC"},              {"OMP_NUM_THREADS", "2"},  {"PICTOR_TEST_PATH", "/x"},
    };
    // The helper started ahead has the environment of its own start.
    io::detail::EndSpareHelpers();
    const std::string report = Refusal("environment");
    io::detail::EndSpareHelpers();
    std::set<std::string> names;
    std::istringstream list(report.substr(report.find(' ') + 1));
    for (std::string name; std::getline(list, name, ';');) names.insert(name);
    for (const char* name : {"LANG", "LC_NUMERIC", "TZ", "OMP_NUM_THREADS", "GLIBC_TUNABLES"})
        EXPECT_EQ(names.count(name), 1u) << name << ": " << report;
    for (const char* name : {"SECRET_TOKEN", "HOME", "PICTOR_TEST_PATH", "PATH"})
        EXPECT_EQ(names.count(name), 0u) << name << ": " << report;
    ExpectNoChildLeft();
}

// A helper started ahead faults in what the decode before it held in large blocks at once, and
// its own decode's blocks are carved from there; a decode allowed less than that does without it.
TEST(PictorIOHelper, AHelperStartedAheadCarvesItsBlocksFromTheMemoryItFaultedIn) {
    io::detail::EndSpareHelpers();
    io::detail::SetHelperWarmBytes(uint64_t(32) << 20);
    // Started for this decode, with none ahead: nothing faulted in.
    EXPECT_EQ(Refusal("warm-probe"), "Test: warm 0 0");
    // The one started ahead meanwhile, told of 32 MB.
    EXPECT_EQ(Refusal("warm-probe"), "Test: warm 33554432 1");
    // Each held 6 MB at once (its block in whole huge pages): the figure halves a decode (32, 16,
    // 8 MB), never below what was held.
    EXPECT_EQ(io::detail::HelperWarmBytes(), uint64_t(8) << 20);
    // The one started ahead meanwhile faulted in 16 MB, more than this decode is allowed.
    EXPECT_EQ(Refusal("warm-probe", "x", int64_t(12) << 20), "Test: warm 0 0");
    EXPECT_EQ(io::detail::HelperWarmBytes(), uint64_t(6) << 20);
    io::detail::EndSpareHelpers();
    io::detail::SetHelperWarmBytes(0);
    ExpectNoChildLeft();
}

// A helper's refusal is shown cleaned: no control characters, no characters that reorder text, no
// bytes that are not UTF-8, and no more than HelperMessageChars characters, cut between two.
TEST(PictorIOHelper, AHelpersMessageIsCleanedAndCutShort) {
    const std::string e = "\xc3\xa9"; // é, two bytes
    std::string manyE, mostE;
    for (int i = 0; i < 400; ++i) manyE += e;
    for (size_t i = 0; i < io::detail::HelperMessageChars; ++i) mostE += e;
    struct Case {
        std::string given, shown;
    };
    const Case cases[] = {
        {"plain text", "plain text"},
        {"a\x1b[31mred\x1b[0m", "a[31mred[0m"},
        {"one\ntwo\tthree\rfour", "one two three four"},
        {"\a\b\x7f" "bell", "bell"},
        {"a\xc2\x9b" "b", "ab"},                      // C1 control
        {"a\xe2\x80\xae" "b\xe2\x81\xa6" "c", "abc"}, // right-to-left override, isolate
        {"a\xff\xfe" "b", "ab"},
        {"\xc0\xaf" "a", "a"},                        // overlong
        {"\xed\xa0\x80" "a", "a"},                    // surrogate
        {"ab\xe2\x82", "ab"},                         // cut character
        {e + "\xe2\x82\xac\xf0\x9f\x98\x80", e + "\xe2\x82\xac\xf0\x9f\x98\x80"},
        {manyE, mostE + "..."},
        {mostE, mostE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given.substr(0, 40));
        EXPECT_EQ(io::detail::CleanHelperMessage(c.given), c.shown);
    }
    // Through the helper: escape codes, line breaks and a long text before a NUL.
    std::string dirty = "Test: \x1b]0;title\a\x1b[2Jx\ny";
    for (int i = 0; i < 480; ++i) dirty += e;
    dirty += std::string(1, '\0') + "after";
    const std::string prefix = "Test: ]0;title[2Jx y";
    std::string shown = prefix;
    for (size_t i = prefix.size(); i < io::detail::HelperMessageChars; ++i) shown += e;
    EXPECT_EQ(Refusal("refuse-with", dirty), shown + "...");
    ExpectNoChildLeft();
}

// ---- Every file a user hands in, through the helper ----

namespace {

// While one lives, TPictorIO decodes in this process: the route the fuzz targets take, and the
// readers' own pictures the helper's are compared with.
struct TScopedInProcess {
    TScopedInProcess() { io::detail::SetHelperDecoding(false); }
    ~TScopedInProcess() { io::detail::SetHelperDecoding(true); }
    TScopedInProcess(const TScopedInProcess&) = delete;
    TScopedInProcess& operator=(const TScopedInProcess&) = delete;
};

// While one lives, TPictorIO starts the helper named so (beside this program).
struct TScopedHelperExecutable {
    explicit TScopedHelperExecutable(const std::string& name) { io::detail::SetHelperExecutable(name); }
    ~TScopedHelperExecutable() { io::detail::SetHelperExecutable(""); }
    TScopedHelperExecutable(const TScopedHelperExecutable&) = delete;
    TScopedHelperExecutable& operator=(const TScopedHelperExecutable&) = delete;
};

// A bitmap in format with its palette (for ie8p a ramp of its own) and, when asked, a partly
// transparent alpha.
std::unique_ptr<TIEBitmap> Picture(int w, int h, TIEPixelFormat format, bool alpha) {
    auto b = testimg::PhotoLike(w, h, 11);
    if (format == ie8p) {
        b->ConvertTo(ie8g);
        auto p = std::make_unique<TIEBitmap>(w, h, ie8p);
        for (int i = 0; i < 256; ++i) p->SetPalette(i, TRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i / 3)});
        for (int y = 0; y < h; ++y) std::memcpy(p->ScanLine(y), b->ScanLine(y), size_t(w));
        b = std::move(p);
    } else if (format != ie24RGB) {
        b->ConvertTo(format);
    }
    if (alpha)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) b->AlphaChannel()->ScanLine(y)[x] = uint8_t(x * 255 / w);
    return b;
}

struct TFormatCase {
    const char* extension;
    TIOFileType type;
    const char* reader; // the reader's name in its messages
    std::function<std::vector<uint8_t>()> bytes;
};

std::vector<TFormatCase> FormatCases() {
    const auto photo = [](TIEPixelFormat f, bool alpha) { return Picture(37, 23, f, alpha); };
    return {
        {"jpg", ioJPEG, "JPEG", [=] { return io::WriteJPEG(*photo(ie24RGB, false), 90); }},
        {"jpeg", ioJPEG, "JPEG", [=] { return io::WriteJPEG(*photo(ie8g, false), 80); }},
        {"png", ioPNG, "PNG", [=] { return io::WritePNG(*photo(ie24RGB, true)); }},
        {"png", ioPNG, "PNG", [=] { return io::WritePNG(*photo(ie8p, false)); }},
        {"png", ioPNG, "PNG", [=] { return io::WritePNG(*photo(ie48RGB, false)); }},
        {"tif", ioTIFF, "TIFF", [=] { return io::WriteTIFF(*photo(ie24RGB, true), ioTIFF_LZW); }},
        {"tiff", ioTIFF, "TIFF", [=] { return io::WriteTIFF(*photo(ie1g, false), ioTIFF_PACKBITS); }},
        {"gif", ioGIF, "GIF", [=] { return io::WriteGIF(*photo(ie24RGB, true), true); }},
        {"bmp", ioBMP, "BMP", [=] { return io::WriteBMP(*photo(ie8p, false)); }},
        {"bmp", ioBMP, "BMP", [=] { return io::WriteBMP(*photo(ie24RGB, true)); }},
        {"tga", ioTGA, "TGA", [=] { return io::WriteTGA(*photo(ie24RGB, true), true); }},
        {"pcx", ioPCX, "PCX", [=] { return io::WritePCX(*photo(ie8p, false)); }},
        {"dcx", ioDCX, "DCX", [=] { return io::WriteDCX(*photo(ie24RGB, false)); }},
        {"pgm", ioPXM, "PNM", [=] { return io::WritePNM(*photo(ie8g, false)); }},
        {"ppm", ioPXM, "PNM", [=] { return io::WritePNM(*photo(ie24RGB, false)); }},
        {"ico", ioICO, "ICO", [=] { return iotest::IconOfPng(io::WritePNG(*photo(ie24RGB, true)), 37, 23); }},
        {"cur", ioCUR, "ICO", [=] { return iotest::IconOfPng(io::WritePNG(*photo(ie24RGB, true)), 37, 23, 2); }},
        {"wbmp", ioWBMP, "WBMP", [=] { return io::WriteWBMP(*photo(ie1g, false)); }},
        {"psd", ioPSD, "PSD", [=] { return io::WritePSD({}, 37, 23, *photo(ie24RGB, false)); }},
        {"jp2", ioJP2, "JPEG 2000", [=] { return io::WriteJPEG2000(*photo(ie24RGB, false), false, true, 1); }},
    };
}

// What a bare bitmap reads of path: through the helper, or here.
std::unique_ptr<TIEBitmap> LoadedBitmap(const std::string& path, bool inProcess, bool orient = false) {
    std::optional<TScopedInProcess> here;
    if (inProcess) here.emplace();
    auto b = std::make_unique<TIEBitmap>();
    TPictorIO io(b.get());
    io.JPEG_EnableAdjustOrientation = orient;
    io.LoadFromFile(path);
    return b;
}

// Every field of two views' layers alike, and their notes: "" when so.
std::string CompareViews(TPictorView& a, TPictorView& b) {
    if (a.LayersCount() != b.LayersCount())
        return "layers " + std::to_string(a.LayersCount()) + " vs " + std::to_string(b.LayersCount());
    for (int i = 0; i < a.LayersCount(); ++i) {
        const TIELayer& x = *a.Layers(i);
        const TIELayer& y = *b.Layers(i);
        const std::string at = "layer " + std::to_string(i) + ": ";
        if (x.Name != y.Name) return at + "name \"" + x.Name + "\" vs \"" + y.Name + "\"";
        if (x.PosX != y.PosX || x.PosY != y.PosY || x.Width() != y.Width() || x.Height() != y.Height())
            return at + "rectangle";
        if (x.Opacity != y.Opacity || x.Transparency != y.Transparency) return at + "opacity";
        if (x.Visible != y.Visible || x.Selected != y.Selected || x.Locked != y.Locked || x.IsMask != y.IsMask)
            return at + "flags";
        if (x.Operation != y.Operation || x.BlendKey != y.BlendKey) return at + "blend";
        if (!x.Bitmap() != !y.Bitmap()) return at + "bitmap present in one only";
        if (x.Bitmap()) {
            if (x.Bitmap()->IsEmpty() != y.Bitmap()->IsEmpty() || x.Bitmap()->PixelFormat() != y.Bitmap()->PixelFormat())
                return at + "bitmap kind";
            if (const std::string d = testimg::CompareBitmaps(*x.Bitmap(), *y.Bitmap()); !d.empty()) return at + d;
        }
    }
    if (a.IO().LoadNotes != b.IO().LoadNotes) return "notes differ";
    return "";
}

// A document with what the reader fills of a layer: a background, a partly transparent layer
// blended by a key the view knows, a hidden one by a key it does not, one without colour data
// (empty, and noted), and names that need UTF-8.
std::vector<uint8_t> RichPsd() {
    using L = iotest::TPsdLayerSpec;
    L over = L::Solid("\xFC" "ber #1", 1, 1, 3, 2, 200, 40, 10, 128);
    std::memcpy(over.key, "scrn", 4);
    over.opacity = 153;
    L hidden = L::Solid("hidden", -2, 1, 4, 3, 5, 250, 5);
    std::memcpy(hidden.key, "zzzz", 4);
    hidden.flags = 0x02;
    L empty = L::Solid("no colour", 0, 0, 2, 2, 0, 0, 0, 255);
    empty.colour = false;
    return iotest::MakePsd(6, 4, {L::Solid("bg", 0, 0, 6, 4, 10, 20, 30), over, hidden, empty});
}

} // namespace

// A file of every format the pack reads opens through the helper as the reader makes it here:
// its pixels, pixel format, palette and alpha, from a file and from a stream.
TEST(PictorIOHelper, EveryFormatOpensThroughTheHelperAsTheReaderReadsItHere) {
    testimg::TempDir dir;
    for (const TFormatCase& c : FormatCases()) {
        const std::vector<uint8_t> bytes = c.bytes();
        SCOPED_TRACE(std::string(c.extension) + ", " + std::to_string(bytes.size()) + " bytes");
        const std::string path = dir.file(std::string("a.") + c.extension);
        iotest::WriteBytes(path, bytes);
        const auto here = LoadedBitmap(path, true);
        std::unique_ptr<TIEBitmap> there;
        ASSERT_NO_THROW(there = LoadedBitmap(path, false));
        EXPECT_EQ(testimg::CompareBitmaps(*there, *here), "");
        EXPECT_EQ(there->HasAlphaChannel(), here->HasAlphaChannel());
        for (const TIOFileType type : {c.type, ioUnknown}) {
            rtl::TMemoryStream input;
            input.WriteBuffer(bytes.data(), int64_t(bytes.size()));
            input.SetPosition(0);
            TIEBitmap fromStream;
            ASSERT_NO_THROW(TPictorIO(&fromStream).LoadFromStream(input, type));
            EXPECT_EQ(testimg::CompareBitmaps(fromStream, *here), "") << "stream, by " << (type ? "type" : "content");
        }
    }
    ExpectNoChildLeft();
}

// Without a helper to start, every format is refused with the reader's name, nothing decoded here,
// and the target is left as it was.
TEST(PictorIOHelper, WithoutAHelperEveryFormatIsRefused) {
    const TScopedHelperExecutable missing("pictor_decoder_not_here");
    io::detail::EndSpareHelpers();
    testimg::TempDir dir;
    for (const TFormatCase& c : FormatCases()) {
        SCOPED_TRACE(c.extension);
        const std::string path = dir.file(std::string("a.") + c.extension);
        iotest::WriteBytes(path, c.bytes());
        const auto before = testimg::Gradient(5, 4);
        TIEBitmap target;
        target.Assign(*before);
        try {
            TPictorIO(&target).LoadFromFile(path);
            ADD_FAILURE() << "opened";
        } catch (const EIEException& e) {
            EXPECT_EQ(e.Message(), "Cannot load \"" + path + "\": " + c.reader + ": cannot start the decoder");
        }
        EXPECT_EQ(testimg::CompareBitmaps(target, *before), "");
        TPictorView view;
        EXPECT_THROW(view.IO().LoadFromFile(path), EIEException);
    }
    // A stream read by its content: no format is known before the helper tells it.
    const std::vector<uint8_t> png = io::WritePNG(*testimg::Gradient(4, 4));
    rtl::TMemoryStream input;
    input.WriteBuffer(png.data(), int64_t(png.size()));
    input.SetPosition(0);
    TIEBitmap target;
    try {
        TPictorIO(&target).LoadFromStream(input);
        ADD_FAILURE() << "opened";
    } catch (const EIEException& e) {
        EXPECT_EQ(e.Message(), "Cannot load from stream: cannot start the decoder");
    }
    // The program's own files alone are read here, by their extension or as the type given.
    testimg::TempDir own;
    iotest::WriteBytes(own.file("art.png"), png);
    iotest::WriteBytes(own.file("art.dat"), png);
    TIEBitmap art;
    ASSERT_NO_THROW(TPictorIO(&art).LoadFromProgramFile(own.file("art.png")));
    EXPECT_EQ(testimg::CompareBitmaps(art, *testimg::Gradient(4, 4)), "");
    TIEBitmap named;
    ASSERT_NO_THROW(TPictorIO(&named).LoadFromProgramFile(own.file("art.dat"), ioPNG));
    EXPECT_EQ(testimg::CompareBitmaps(named, art), "");
    EXPECT_THROW(TPictorIO(&named).LoadFromProgramFile(own.file("art.dat")), EIEException);
    ExpectNoChildLeft();
}

// A PSD document opens in a view through the helper with every layer as the reader makes it here
// (name, rectangle, opacity, blend and its key, visibility, flags, pixels and alpha) and the same
// notes; a bare bitmap gets the same flattened read.
TEST(PictorIOHelper, APsdDocumentOpensThroughTheHelperWithEveryLayerAndNote) {
    testimg::TempDir dir;
    const std::string path = dir.file("layers.psd");
    iotest::WriteBytes(path, RichPsd());
    for (const bool copiedOut : {true, false}) {
        SCOPED_TRACE(copiedOut ? "copied out" : "through the memfd");
        const TScopedPixelRoute route(copiedOut);
        TPictorView here, there;
        {
            const TScopedInProcess inProcess;
            here.IO().LoadFromFile(path);
        }
        ASSERT_NO_THROW(there.IO().LoadFromFile(path));
        ASSERT_GE(here.LayersCount(), 4);
        EXPECT_FALSE(here.IO().LoadNotes.empty());
        EXPECT_EQ(CompareViews(there, here), "");
        EXPECT_EQ(there.Layers(1)->Name, "über #1");
        EXPECT_EQ(there.Layers(2)->BlendKey, "zzzz");
        const auto flatHere = LoadedBitmap(path, true);
        const auto flatThere = LoadedBitmap(path, false);
        EXPECT_EQ(testimg::CompareBitmaps(*flatThere, *flatHere), "");
        EXPECT_TRUE(flatThere->HasAlphaChannel() == flatHere->HasAlphaChannel());
    }
    ExpectNoChildLeft();
}

// The EXIF orientation of a JPEG file is applied in the helper when asked, and only then.
TEST(PictorIOHelper, AJpegFilesOrientationIsAppliedInTheHelperWhenAsked) {
    const auto stored = Picture(40, 16, ie24RGB, false);
    const std::vector<uint8_t> jpeg = iotest::WithApp1(io::WriteJPEG(*stored, 95), iotest::ExifOrientation(6, false));
    testimg::TempDir dir;
    const std::string path = dir.file("turned.jpg");
    iotest::WriteBytes(path, jpeg);
    for (const bool orient : {true, false}) {
        SCOPED_TRACE(orient ? "applied" : "kept");
        const auto there = LoadedBitmap(path, false, orient);
        EXPECT_EQ(there->Width(), orient ? 16 : 40);
        EXPECT_EQ(there->Height(), orient ? 40 : 16);
        TScopedInProcess inProcess;
        auto here = std::make_unique<TIEBitmap>();
        TPictorIO io(here.get());
        io.JPEG_EnableAdjustOrientation = orient;
        io.LoadFromFile(path);
        EXPECT_EQ(testimg::CompareBitmaps(*there, *here), "");
    }
    ExpectNoChildLeft();
}

// A helper whose document lies (a layer count or note count past the bound, a layer rectangle past
// the coordinates a layer can have, rows past the memfd or of another size, a name or note past the
// text, a blend or opacity out of range, another format than the one asked for, a canvas of
// nothing) is refused as failed, and nothing of its result comes back.
TEST(PictorIOHelper, ADocumentWhoseFiguresDoNotHoldIsRefused) {
    const std::vector<uint8_t> psd = RichPsd();
    const char* lies[] = {"lie-count", "lie-notes", "lie-rectangle", "lie-offset", "lie-name", "lie-note",
                          "lie-blend", "lie-opacity", "lie-rows", "lie-type", "lie-canvas"};
    for (const bool copiedOut : {true, false})
        for (const char* lie : lies) {
            SCOPED_TRACE(std::string(lie) + (copiedOut ? ", copied out" : ", through the memfd"));
            const TScopedPixelRoute route(copiedOut);
            io::detail::THelperFileCall call;
            call.type = ioPSD;
            call.decoder = lie;
            call.helper = "pictor_decoder_test";
            io::detail::TDecodedFile decoded;
            decoded.isPSD = false;
            try {
                decoded = io::detail::DecodeFileInHelper(call, psd.data(), psd.size());
                ADD_FAILURE() << "taken";
            } catch (const EIEException& e) {
                EXPECT_EQ(e.Message(), "PSD: the decoder failed on this file");
            }
            EXPECT_TRUE(decoded.psd.layers.empty());
        }
    // The honest document of the same helper is taken, so each refusal above is its lie's.
    io::detail::THelperFileCall honest;
    honest.type = ioPSD;
    honest.helper = "pictor_decoder_test";
    EXPECT_GE(io::detail::DecodeFileInHelper(honest, psd.data(), psd.size()).psd.layers.size(), 4u);
    ExpectNoChildLeft();
}

// Text a helper hands back is cleaned before it is shown: control characters in a layer's name
// and in a note become U+FFFD, the rest stays as it was.
TEST(PictorIOHelper, ControlCharactersInTheHelpersTextAreReplaced) {
    using L = iotest::TPsdLayerSpec;
    L empty = L::Solid("#quiet", 0, 0, 1, 1, 0, 0, 0, 255);
    empty.colour = false;
    const std::vector<uint8_t> psd = iotest::MakePsd(2, 2, {L::Solid("a#b", 0, 0, 2, 2, 1, 2, 3), empty});
    io::detail::THelperFileCall call;
    call.type = ioPSD;
    call.decoder = "control-characters";
    call.helper = "pictor_decoder_test";
    const io::detail::TDecodedFile d = io::detail::DecodeFileInHelper(call, psd.data(), psd.size());
    ASSERT_EQ(d.psd.layers.size(), 2u);
    EXPECT_EQ(d.psd.layers[0]->Name, "a\xEF\xBF\xBD" "b");
    ASSERT_FALSE(d.psd.notes.empty());
    EXPECT_EQ(d.psd.notes[0].find('\x1b'), std::string::npos);
    EXPECT_NE(d.psd.notes[0].find("\xEF\xBF\xBD" "quiet"), std::string::npos) << d.psd.notes[0];
    ExpectNoChildLeft();
}

// The cleaning itself: well-formed UTF-8 stays, control characters (C0, DEL, C1), broken and
// overlong sequences and surrogates become U+FFFD, one for each byte that starts nothing whole.
TEST(PictorIOHelper, HelperTextIsCleanedToPrintableUtf8) {
    const std::string R = "\xEF\xBF\xBD";
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain name", "plain name"},
        {"\xC3\xBC" "ber \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC3\xBC" "ber \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a\x1b[31mb", "a" + R + "[31mb"},
        {"tab\tnew\nline", "tab" + R + "new" + R + "line"},
        {"del\x7f", "del" + R},
        {"c1\xC2\x85", "c1" + R},
        {"cut\xE2\x82", "cut" + R + R},
        {"overlong\xC0\xAF", "overlong" + R + R},
        {"surrogate\xED\xA0\x80", "surrogate" + R + R + R},
        {std::string("nul\0in", 6), "nul" + R + "in"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(io::detail::CleanHelperText(c.in.data(), c.in.size()), c.out) << c.in;
}

// A file whose extension names one format and whose content is another opens by the extension's
// reader first and, when that refuses it, by the content's, both in helpers; the content's
// refusal is the one shown when both refuse.
TEST(PictorIOHelper, TheContentsReaderFollowsTheExtensionsInTheHelper) {
    testimg::TempDir dir;
    const auto picture = Picture(9, 7, ie24RGB, false);
    const std::string pngNamedJpeg = dir.file("png.jpg");
    iotest::WriteBytes(pngNamedJpeg, io::WritePNG(*picture));
    const auto opened = LoadedBitmap(pngNamedJpeg, false);
    EXPECT_EQ(testimg::CompareBitmaps(*opened, *picture), "");
    // The content alone is not read when the caller says so.
    TIEBitmap target;
    EXPECT_THROW(TPictorIO(&target).LoadFromFile(pngNamedJpeg, false), EIEException);
    std::vector<uint8_t> cut = io::WritePNG(*picture);
    cut.resize(cut.size() / 2);
    const std::string cutPng = dir.file("cut.jpg");
    iotest::WriteBytes(cutPng, cut);
    std::string here, there;
    try {
        const TScopedInProcess inProcess;
        TPictorIO(&target).LoadFromFile(cutPng);
    } catch (const EIEException& e) {
        here = e.Message();
    }
    try {
        TPictorIO(&target).LoadFromFile(cutPng);
    } catch (const EIEException& e) {
        there = e.Message();
    }
    EXPECT_NE(here, "");
    EXPECT_EQ(there, here);
    EXPECT_NE(there.find("PNG"), std::string::npos) << there;
    ExpectNoChildLeft();
}

namespace {

// The libraries an executable beside this one names to the dynamic loader (its DT_NEEDED), read
// from its ELF file.
std::vector<std::string> NeededLibraries(const std::string& name) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string path = std::string(self, size_t(std::max<ssize_t>(n, 0)));
    std::ifstream in(path.substr(0, path.rfind('/') + 1) + name, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> needed;
    if (bytes.size() < sizeof(Elf64_Ehdr)) return needed;
    Elf64_Ehdr eh;
    std::memcpy(&eh, bytes.data(), sizeof eh);
    const auto section = [&](size_t i) {
        Elf64_Shdr sh{};
        if (eh.e_shoff + (i + 1) * sizeof sh <= bytes.size()) std::memcpy(&sh, bytes.data() + eh.e_shoff + i * sizeof sh, sizeof sh);
        return sh;
    };
    for (size_t i = 0; i < eh.e_shnum; ++i) {
        const Elf64_Shdr dyn = section(i);
        if (dyn.sh_type != SHT_DYNAMIC || dyn.sh_offset + dyn.sh_size > bytes.size()) continue;
        const Elf64_Shdr strings = section(dyn.sh_link);
        for (size_t at = dyn.sh_offset; at + sizeof(Elf64_Dyn) <= dyn.sh_offset + dyn.sh_size; at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn d;
            std::memcpy(&d, bytes.data() + at, sizeof d);
            if (d.d_tag == DT_NEEDED && strings.sh_offset + d.d_un.d_val < bytes.size())
                needed.emplace_back(bytes.data() + strings.sh_offset + d.d_un.d_val);
        }
    }
    return needed;
}

} // namespace

// The light helper, which opens most files, loads none of the large libraries (the full helper's
// start, a tenth of a second, is mostly theirs): a reader that pulls in TPictorIO or a large
// library's reader would bring them all back.
TEST(PictorIOHelper, TheLightHelperLinksNoLargeLibrary) {
    const std::vector<std::string> full = NeededLibraries(io::helper::HelperName);
    const std::vector<std::string> light = NeededLibraries(io::helper::LightHelperName);
    ASSERT_FALSE(light.empty());
    for (const char* large : {"libavcodec", "libavformat", "libdcmdata", "libraw", "libopenjp2", "libjpegxr", "libwmf"}) {
        const auto names = [&](const std::vector<std::string>& libs) {
            return std::any_of(libs.begin(), libs.end(), [&](const std::string& l) { return l.rfind(large, 0) == 0; });
        };
        EXPECT_TRUE(names(full)) << large; // the reading of the names is not blind
        EXPECT_FALSE(names(light)) << large;
    }
}

// A file the light helper has no reader of (named so, or told by its content) goes on to the full
// helper and opens as the reader reads it here; a helper that sends a file on is not sent one again.
TEST(PictorIOHelper, AFileTheLightHelperHasNoReaderOfGoesOnToTheFullOne) {
    const auto picture = Picture(21, 13, ie24RGB, false);
    const std::vector<uint8_t> jp2 = io::WriteJPEG2000(*picture, false, true, 1);
    const auto here = io::ReadJPEG2000(jp2.data(), jp2.size());
    for (const TIOFileType type : {ioJP2, ioUnknown}) {
        io::detail::THelperFileCall call;
        call.type = type;
        call.tryContent = true;
        call.helper = io::helper::LightHelperName;
        io::detail::THelperFileTold told;
        io::detail::TDecodedFile d;
        ASSERT_NO_THROW(d = io::detail::DecodeFileInHelper(call, jp2.data(), jp2.size(), -1, &told)) << type;
        ASSERT_TRUE(d.bitmap);
        EXPECT_EQ(testimg::CompareBitmaps(*d.bitmap, *here), "");
        EXPECT_EQ(told.read, ioJP2);
    }
    io::detail::THelperFileCall call;
    call.type = ioJP2;
    call.decoder = "elsewhere";
    call.helper = TestHelper;
    try {
        io::detail::DecodeFileInHelper(call, jp2.data(), jp2.size());
        ADD_FAILURE() << "a file sent on by the helper named opened";
    } catch (const EIEException& e) {
        EXPECT_EQ(e.Message(), "JPEG 2000: the decoder failed on this file");
    }
    ExpectNoChildLeft();
}

// A picture the program could not work on is refused from its header in the helper, before it
// is decoded, with the program's words; the program checks the decoded picture too.
TEST(PictorIOHelper, TheWorkingSetIsCheckedInTheHelperFromTheHeader) {
    constexpr int64_t MiB = int64_t(1) << 20;
    testimg::TempDir dir;
    const std::string path = dir.file("wide.png");
    iotest::WriteBytes(path, io::WritePNG(*testimg::Gradient(2000, 1000)));
    std::string refusals[2];
    for (const bool inProcess : {true, false}) {
        std::optional<TScopedInProcess> here;
        if (inProcess) here.emplace();
        TIEBitmap target;
        TPictorIO io(&target);
        io.WorkingSetBytesPerPixel = 40;
        io.WorkingSetAllowance = 50 * MiB;
        try {
            io.LoadFromFile(path);
        } catch (const EIEException& e) {
            refusals[inProcess] = e.Message();
        }
        EXPECT_TRUE(target.IsEmpty());
    }
    EXPECT_EQ(refusals[0], "Cannot load \"" + path + "\": PNG: the picture (2000 x 1000) needs 83 MB of memory; "
                                                      "this computer can give it 50 MB");
    EXPECT_EQ(refusals[0], refusals[1]);
    ExpectNoChildLeft();
}
