// TMappedFile: a file's bytes as the page cache holds them, its descriptor, and a file cut short
// under the mapping by another process, which must read as zeros and be told, never end the
// process with SIGBUS; a bus error anywhere else must still do what it did before.
#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/pictor/IEGlobals.h"
#include "platform/pictor/IEMappedFile.h"
#include "platform/pictor/IETypes.h"
#include "platform/pictor/PictorIOTestSupport.h"
#include "platform/rtl/Sanitizer.h"
#include "support/ChildProcess.h"
#include "support/TestImages.h"

using pictor::TMappedFile;

namespace {

const size_t Page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));

// Bytes that differ from page to page and never read as zero.
std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> d(size);
    for (size_t i = 0; i < size; ++i) d[i] = static_cast<uint8_t>(1 + (i * 7 + i / 4096) % 251);
    return d;
}

// Cuts the file to `size` bytes from a forked process, as another program would, and waits for it.
void TruncateFromAnotherProcess(const std::string& path, off_t size) {
    ASSERT_EQ(testchild::Run([&] { return ::truncate(path.c_str(), size) == 0 ? 0 : 1; }, [] {}), 0);
}

// The signal a forked child ended by, running body; minus its exit status when it exited.
int SignalEndingChild(const std::function<void()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0) return INT_MIN;
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return INT_MIN;
    return WIFSIGNALED(status) ? WTERMSIG(status) : -WEXITSTATUS(status);
}

// A bus error ended the child: by SIGBUS, or under a sanitizer, whose handler stood before ours
// and takes the faults passed on to it, by its report and exit status.
void ExpectEndedByBusError(int ending) {
    if (rtl::AddressSanitizerOn || rtl::ThreadSanitizerOn)
        EXPECT_LT(ending, 0);
    else
        EXPECT_EQ(ending, SIGBUS);
}

} // namespace

TEST(IEMappedFile, HoldsTheFileBytesAndItsOpenDescriptor) {
    testimg::TempDir dir;
    const std::string path = dir.file("a.bin");
    const auto bytes = Pattern(3 * Page + 100);
    iotest::WriteBytes(path, bytes);
    const uint64_t before = TMappedFile::MappedBytes();
    {
        TMappedFile f(path);
        ASSERT_EQ(f.Size(), bytes.size());
        EXPECT_EQ(std::memcmp(f.Data(), bytes.data(), bytes.size()), 0);
        EXPECT_EQ(TMappedFile::MappedBytes(), before + bytes.size());
        // The descriptor reads the same file, from its start, read-only, and is not handed on to
        // programs this process starts.
        std::vector<uint8_t> head(16);
        ASSERT_EQ(::pread(f.Descriptor(), head.data(), head.size(), 0), 16);
        EXPECT_EQ(std::memcmp(head.data(), bytes.data(), 16), 0);
        EXPECT_EQ(::fcntl(f.Descriptor(), F_GETFL) & O_ACCMODE, O_RDONLY);
        EXPECT_TRUE(::fcntl(f.Descriptor(), F_GETFD) & FD_CLOEXEC);
        EXPECT_FALSE(f.Damaged());
    }
    EXPECT_EQ(TMappedFile::MappedBytes(), before);
}

// The file is cut by another process after it is mapped: the pages past the new end read as zeros
// (they would raise SIGBUS), the pages before it keep their bytes, and the file counts as damaged.
TEST(IEMappedFile, AFileCutShortUnderTheMappingReadsAsZerosAndIsDamaged) {
    testimg::TempDir dir;
    const std::string path = dir.file("cut.bin");
    const auto bytes = Pattern(16 * Page);
    iotest::WriteBytes(path, bytes);
    TMappedFile f(path);
    EXPECT_EQ(f.Data()[0], bytes[0]); // the first page is in before the cut
    TruncateFromAnotherProcess(path, static_cast<off_t>(2 * Page + 10));
    uint64_t sum = 0;
    for (size_t i = 0; i < f.Size(); ++i) sum += f.Data()[i];
    uint64_t kept = 0;
    for (size_t i = 0; i < 2 * Page + 10; ++i) kept += bytes[i];
    // Past the cut every byte reads as zero: whatever of the cut page was read before the cut, the
    // rest of the mapping is zeros from the page of the fault on.
    for (size_t i = 3 * Page; i < f.Size(); i += 997) ASSERT_EQ(f.Data()[i], 0) << i;
    EXPECT_LE(sum, kept);
    EXPECT_GE(sum, [&] {
        uint64_t s = 0;
        for (size_t i = 0; i < Page; ++i) s += bytes[i];
        return s;
    }());
    EXPECT_TRUE(f.Damaged());
}

TEST(IEMappedFile, AFileChangedOrGrownSinceItWasOpenedIsDamaged) {
    testimg::TempDir dir;
    const std::string path = dir.file("changed.bin");
    const auto bytes = Pattern(2 * Page);
    const auto backdate = [&] {
        // An old time, so that a change within the clock's tick still shows.
        const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"rewritten in place", [&] {
             const int fd = ::open(path.c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::pwrite(fd, "xyz", 3, 100), 3);
             ::close(fd);
         }},
        {"grown", [&] { ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(3 * Page)), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        iotest::WriteBytes(path, bytes);
        backdate();
        TMappedFile f(path);
        EXPECT_FALSE(f.Damaged());
        c.change();
        EXPECT_TRUE(f.Damaged());
    }
}

// A bus error outside the files being read still ends the process with SIGBUS, as it did before
// the handler was there: here a mapping of our own, not a file being read, cut short.
TEST(IEMappedFile, ABusErrorElsewhereStillEndsTheProcess) {
    testimg::TempDir dir;
    const std::string reading = dir.file("reading.bin"), other = dir.file("other.bin");
    iotest::WriteBytes(reading, Pattern(Page));
    iotest::WriteBytes(other, Pattern(4 * Page));
    const TMappedFile f(reading); // the handler is in place
    const int fd = ::open(other.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    auto* p = static_cast<volatile const uint8_t*>(::mmap(nullptr, 4 * Page, PROT_READ, MAP_SHARED, fd, 0));
    ::close(fd);
    ASSERT_NE(p, MAP_FAILED);
    TruncateFromAnotherProcess(other, 0);
    ExpectEndedByBusError(SignalEndingChild([p] { (void)p[3 * Page]; }));
    // A SIGBUS sent to the process, with no fault behind it, also ends it.
    ExpectEndedByBusError(SignalEndingChild([] { ::raise(SIGBUS); }));
    ::munmap(const_cast<uint8_t*>(p), 4 * Page);
}

namespace {
void ExitThree(int) { ::_exit(3); }
} // namespace

// A handler the program had before the first file was mapped still gets the faults that are not
// in a file being read. Run in a fresh process, so that this handler is in place first.
TEST(IEMappedFileDeathTest, AFaultElsewhereGoesOnToTheHandlerThatWasThereBefore) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testimg::TempDir dir;
    const std::string reading = dir.file("reading.bin"), other = dir.file("other.bin");
    iotest::WriteBytes(reading, Pattern(Page));
    iotest::WriteBytes(other, Pattern(4 * Page));
    EXPECT_EXIT(
        {
            std::signal(SIGBUS, ExitThree);
            const TMappedFile f(reading);
            const int fd = ::open(other.c_str(), O_RDONLY);
            auto* p = static_cast<volatile const uint8_t*>(::mmap(nullptr, 4 * Page, PROT_READ, MAP_SHARED, fd, 0));
            if (::truncate(other.c_str(), 0) != 0) ::_exit(4);
            (void)p[3 * Page];
            ::_exit(0);
        },
        ::testing::ExitedWithCode(3), "");
}

// A file mapped for reading takes address space beside its picture: the allowance under an
// address-space limit leaves it out, and gives it back once the file is closed.
TEST(IEMappedFile, TheAllowanceUnderAnAddressSpaceLimitLeavesTheMappedFilesOut) {
    if (testchild::SanitizerReservesAddressSpace()) GTEST_SKIP() << "the sanitizer reserves the address space";
    testimg::TempDir dir;
    const std::string path = dir.file("big.bin");
    {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t{256} << 20), 0); // a hole: costs nothing to make
        ::close(fd);
    }
    const int code = testchild::Run(
        [&] {
            const int64_t before = pictor::IEPictureMemory();
            int64_t during = 0;
            {
                const TMappedFile f(path);
                during = pictor::IEPictureMemory();
            }
            const int64_t after = pictor::IEPictureMemory();
            // Half of what the mapping takes: the rest is split between picture and program as before.
            return std::llabs(before - during - (int64_t{128} << 20)) <= 1 && after == before ? 0 : 1;
        },
        // Far below the machine's memory, so that the address space decides.
        [] { testchild::CapAddressSpaceGrowth(uint64_t{1} << 30); });
    EXPECT_EQ(code, 0);
}
