/*
 * Checks the library's global settings and the memory figures it derives from the machine. It
 * covers the default grey weights and CMYK conversion, and the undo budget and picture allowance
 * worked out from physical memory, container limits and the address-space limit. It tests the
 * control-group reader against fake proc and sys trees built under a temporary root. It also
 * checks the guard that restores the grey weights, and the table of undo captions looked up by
 * message number. The pure functions IEUndoBudgetFor and IEPictureMemoryFor take their readings as
 * arguments, so they can be driven with made-up machines while the live readers are checked once
 * against them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>

#include "platform/pictor/IEBitmap.h"
#include "platform/pictor/IEGlobals.h"
#include "processing/IEColorConv.h"
#include "processing/PictorProc.h"
#include "support/ChildProcess.h"
#include "support/TestImages.h"

using namespace pictor;

namespace {

// Out of the box, a colour turns grey by the luminance weights (21 % red, 71 % green, 8 % blue,
// truncated), and CMYK inks turn into colours by the plain formulas, not through a profile.
TEST(IEGlobals, DefaultsGiveTheLuminanceGreyAndPlainCMYK) {
    // Each expected grey is (21·R + 71·G + 8·B) / 100, truncated; for example (200,100,50) gives
    // (4200 + 7100 + 400) / 100 = 117, and pure red gives 5355 / 100 = 53.
    const struct {
        TRGB colour;
        uint8_t grey;
    } cases[] = {
        {CreateRGB(255, 0, 0), 53},     {CreateRGB(0, 255, 0), 181},   {CreateRGB(0, 0, 255), 20},
        {CreateRGB(255, 255, 255), 255}, {CreateRGB(200, 100, 50), 117}, {CreateRGB(1, 1, 1), 1},
    };
    // One pixel per case in a single row, so column x holds cases[x] and after ConvertTo(ie8g)
    // byte x of the scan line is its grey.
    TIEBitmap bmp(static_cast<int>(std::size(cases)), 1, ie24RGB);
    for (int x = 0; x < bmp.Width(); ++x) bmp.Pixels_ie24RGB(x, 0) = cases[x].colour;
    bmp.ConvertTo(ie8g);
    for (int x = 0; x < bmp.Width(); ++x) EXPECT_EQ(bmp.ScanLine(0)[x], cases[x].grey) << x;
    // The expected colour agrees with each ink times k over 255, truncated: 255·200/255 = 200,
    // 128·200/255 = 100, 0 stays 0.
    TCMYK inks;
    inks.c = 255;
    inks.m = 128;
    inks.y = 0;
    inks.k = 200;
    EXPECT_EQ(IECMYK2RGB(inks), CreateRGB(200, 100, 0));
}

constexpr int64_t MiB = int64_t{1} << 20;
constexpr int64_t GiB = int64_t{1} << 30;

// The undo budget starts as this machine's share: its physical memory and its container limit.
TEST(IEGlobals, UndoBudgetDefaultsToTheMachinesShare) {
    // The live reading must be plausible; the budget is then checked to match the pure formula fed
    // with the same readings, and to stay inside its floor and cap.
    const int64_t physical = IEPhysicalMemoryBytes();
    EXPECT_GT(physical, 256 * MiB);
    EXPECT_EQ(UndoMemoryBudget.load(), IEUndoBudgetFor(physical, IEContainerMemoryLimit()));
    EXPECT_GE(UndoMemoryBudget.load(), 256 * MiB);
    EXPECT_LE(UndoMemoryBudget.load(), 2 * GiB);
    // The budget may not exceed a quarter of physical memory, unless that quarter is below the 256
    // MiB floor.
    EXPECT_LE(UndoMemoryBudget.load(), std::max(physical / 4, 256 * MiB));
}

// The rule the table encodes: a quarter of the smaller of physical memory and a usable container
// limit, clamped to 256 MiB .. 2 GiB. Zero, negative and near-INT64_MAX limits count as no limit,
// and unknown physical memory counts as no bound. For example, 1 GiB + 4096 gives 256 MiB + 1024,
// and a 300 MiB container gives 75 MiB, raised to the floor.
TEST(IEGlobals, UndoBudgetIsAQuarterOfTheMemoryWithinItsBounds) {
    const std::optional<int64_t> none;
    const int64_t v1Unlimited = 9223372036854771712; // what cgroup v1 writes for no limit
    const struct {
        const char* name;
        int64_t physical;
        std::optional<int64_t> limit;
        int64_t budget;
    } cases[] = {
        {"tiny machine", 512 * MiB, none, 256 * MiB},
        {"1 GiB, the floor exactly", 1 * GiB, none, 256 * MiB},
        {"just over 1 GiB", 1 * GiB + 4096, none, 256 * MiB + 1024},
        {"4 GiB", 4 * GiB, none, 1 * GiB},
        {"6 GiB", 6 * GiB, none, 1536 * MiB},
        {"8 GiB, the cap exactly", 8 * GiB, none, 2 * GiB},
        {"64 GiB", 64 * GiB, none, 2 * GiB},
        {"container below physical", 64 * GiB, 4 * GiB, 1 * GiB},
        {"tiny container on a large machine", 64 * GiB, 300 * MiB, 256 * MiB},
        {"limit above physical", 4 * GiB, 16 * GiB, 1 * GiB},
        {"v1 unlimited", 4 * GiB, v1Unlimited, 1 * GiB},
        {"huge limit", 4 * GiB, int64_t{1} << 62, 1 * GiB},
        {"INT64_MAX limit", 4 * GiB, INT64_MAX, 1 * GiB},
        {"zero limit", 4 * GiB, 0, 1 * GiB},
        {"negative limit", 4 * GiB, -1, 1 * GiB},
        {"physical unknown, no limit", 0, none, 2 * GiB},
        {"physical unreadable (-1), no limit", -1, none, 2 * GiB},
        {"physical unknown, limit known", 0, 2 * GiB, 512 * MiB},
        {"physical unknown, unlimited", 0, v1Unlimited, 2 * GiB},
        {"physical INT64_MAX", INT64_MAX, none, 2 * GiB},
    };
    // The case name is streamed so a failing row can be told apart.
    for (const auto& c : cases) EXPECT_EQ(IEUndoBudgetFor(c.physical, c.limit), c.budget) << c.name;
}

// Half the smallest usable reading among physical memory, the cgroup limit and the address-space
// limit. Non-positive and unlimited readings are skipped, and when nothing usable is known the
// result is INT64_MAX. For example, 23 GiB, 8 GiB and 2 GiB give 1 GiB.
TEST(IEGlobals, PictureMemoryIsHalfTheSmallestOfTheMachinesReadings) {
    const std::optional<int64_t> none;
    const int64_t v1Unlimited = 9223372036854771712;
    const struct {
        const char* name;
        int64_t physical;
        std::optional<int64_t> cgroup, addressSpace;
        int64_t allowance;
    } cases[] = {
        {"23 GiB machine, no limits", 23 * GiB, none, none, 23 * GiB / 2},
        {"4 GiB laptop", 4 * GiB, none, none, 2 * GiB},
        {"container below physical", 64 * GiB, 3 * GiB, none, 1536 * MiB},
        {"address space below both", 23 * GiB, 8 * GiB, 2 * GiB, 1 * GiB},
        {"address space above physical", 4 * GiB, none, 16 * GiB, 2 * GiB},
        {"unlimited readings are no limits", 4 * GiB, v1Unlimited, int64_t{1} << 62, 2 * GiB},
        {"zero and negative limits are none", 4 * GiB, 0, -1, 2 * GiB},
        {"physical unknown, address space set", 0, none, 2 * GiB, 1 * GiB},
        {"physical unreadable, container set", -1, 6 * GiB, none, 3 * GiB},
        {"nothing known", 0, none, none, INT64_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IEPictureMemoryFor(c.physical, c.cgroup, c.addressSpace), c.allowance) << c.name;
}

// The address-space limit is read at every call: a process that sets one is held to it at once.
TEST(IEGlobals, PictureMemoryFollowsTheAddressSpaceLimitSetLater) {
    // When SanitizerReservesAddressSpace reports true, the test is skipped without running the
    // child.
    if (testchild::SanitizerReservesAddressSpace()) GTEST_SKIP() << "the sanitizer reserves the address space";
    // The limit is lowered inside a child process, so the test runner itself is never bound by the
    // 3 GiB cap; each failure point returns its own code (1, 2 or 3) to show where it stopped.
    const int code = testchild::Run(
        [] {
            const int64_t before = IEPictureMemory();
            rlimit cap{};
            // Only the soft limit is changed; the hard limit read here is written back unchanged,
            // so setrlimit can succeed without privileges.
            getrlimit(RLIMIT_AS, &cap);
            cap.rlim_cur = rlim_t{3} << 30;
            if (setrlimit(RLIMIT_AS, &cap) != 0) return 1;
            if (IEAddressSpaceLimit() != std::optional<int64_t>(int64_t{3} << 30)) return 2;
            const int64_t after = IEPictureMemory();
            // After the cap the allowance is half of 3 GiB, 1.5 GiB (3 << 29), unless the earlier
            // reading was already smaller.
            return after == std::min(before, int64_t{3} << 29) ? 0 : 3;
        },
        [] {});
    EXPECT_EQ(code, 0);
}

// A control-group layout laid out under a temporary root: the process's groups, the mount table
// and the limit files.
struct CgroupTree {
    // The temporary root that every path in the tree is placed under.
    testimg::TempDir dir;
    void File(const std::string& path, const std::string& text) {
        // The path is joined as a string, because std::filesystem's operator/ would let the
        // leading slash replace the root.
        const std::filesystem::path p = dir.path() + path;
        std::filesystem::create_directories(p.parent_path());
        testimg::WriteFileText(p.string(), text);
    }
    // The reader is pointed at the temporary root, so the real machine's files are never read.
    std::optional<int64_t> Limit() const { return IEContainerMemoryLimit(dir.path()); }
};

// A mount table with one cgroup2 hierarchy mounted at /sys/fs/cgroup.
const char* const kV2Mount = "30 23 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
// A hybrid table: a tmpfs at /sys/fs/cgroup, v1 cpu and memory hierarchies below it, and the v2
// hierarchy at /sys/fs/cgroup/unified.
const char* const kHybridMounts =
    "31 22 0:28 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "32 31 0:29 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n"
    "35 31 0:32 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
    "41 31 0:38 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";

// In v2 the group comes from the "0::" line, and memory.max files are read from that group up
// through its parents; the limit found is a number, and "max" counts as no limit.
TEST(IEContainerMemoryLimit, CgroupV2ReadsTheOwnGroupAndItsParents) {
    {
        CgroupTree t; // a limited service
        t.File("/proc/self/cgroup", "0::/system.slice/app.service\n");
        t.File("/proc/self/mountinfo", kV2Mount);
        t.File("/sys/fs/cgroup/system.slice/app.service/memory.max", "1073741824\n");
        t.File("/sys/fs/cgroup/system.slice/memory.max", "max\n");
        EXPECT_EQ(t.Limit(), std::optional<int64_t>(1 * GiB));
    }
    {
        CgroupTree t; // the own group unlimited, a parent limited
        t.File("/proc/self/cgroup", "0::/user.slice/session-1.scope\n");
        t.File("/proc/self/mountinfo", kV2Mount);
        t.File("/sys/fs/cgroup/user.slice/session-1.scope/memory.max", "max\n");
        t.File("/sys/fs/cgroup/user.slice/memory.max", "3221225472\n");
        EXPECT_EQ(t.Limit(), std::optional<int64_t>(3 * GiB));
    }
    {
        CgroupTree t; // "max" all the way up: no limit
        t.File("/proc/self/cgroup", "0::/a/b\n");
        t.File("/proc/self/mountinfo", kV2Mount);
        t.File("/sys/fs/cgroup/a/b/memory.max", "max\n");
        t.File("/sys/fs/cgroup/a/memory.max", "max\n");
        EXPECT_EQ(t.Limit(), std::nullopt);
    }
    {
        // A group of "/" reads memory.max at the mount point itself.
        CgroupTree t; // a container's own namespace: its group is the mount's root
        t.File("/proc/self/cgroup", "0::/\n");
        t.File("/proc/self/mountinfo", kV2Mount);
        t.File("/sys/fs/cgroup/memory.max", "536870912\n");
        EXPECT_EQ(t.Limit(), std::optional<int64_t>(512 * MiB));
    }
    {
        // Without mountinfo, the reader falls back to /sys/fs/cgroup as the v2 mount point.
        CgroupTree t; // no mount table: the usual mount point
        t.File("/proc/self/cgroup", "0::/box\n");
        t.File("/sys/fs/cgroup/box/memory.max", "2147483648\n");
        EXPECT_EQ(t.Limit(), std::optional<int64_t>(2 * GiB));
    }
}

// In v1, the group is taken from the line whose controller list names memory, and
// memory.limit_in_bytes is read under that hierarchy's mount point.
TEST(IEContainerMemoryLimit, CgroupV1MemoryController) {
    {
        CgroupTree t; // hybrid layout, unlimited (the huge number v1 writes), no v2 memory.max
        t.File("/proc/self/cgroup", "9:name=systemd:/\n4:memory:/process_api/76470d87\n2:cpu,cpuacct:/\n0::/\n");
        t.File("/proc/self/mountinfo", kHybridMounts);
        t.File("/sys/fs/cgroup/memory/process_api/76470d87/memory.limit_in_bytes", "9223372036854771712\n");
        t.File("/sys/fs/cgroup/memory/process_api/memory.limit_in_bytes", "9223372036854771712\n");
        // The parent files carry the same unlimited value, so walking up finds nothing either.
        t.File("/sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n");
        EXPECT_EQ(t.Limit(), std::nullopt);
    }
    {
        CgroupTree t; // limited, the controller listed with another one
        t.File("/proc/self/cgroup", "4:cpuacct,memory:/docker/abc\n0::/\n");
        t.File("/proc/self/mountinfo", "35 31 0:32 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,cpuacct,memory\n");
        t.File("/sys/fs/cgroup/memory/docker/abc/memory.limit_in_bytes", "4294967296\n");
        EXPECT_EQ(t.Limit(), std::optional<int64_t>(4 * GiB));
    }
    {
        CgroupTree t; // a container seeing its own group mounted at the root (the host path absent)
        t.File("/proc/self/cgroup", "4:memory:/docker/abc\n");
        // The mount's root is /docker/abc, so that prefix of the group path maps to the mount
        // point itself and the file is read directly there.
        t.File("/proc/self/mountinfo", "35 31 0:32 /docker/abc /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n");
        t.File("/sys/fs/cgroup/memory/memory.limit_in_bytes", "805306368\n");
        EXPECT_EQ(t.Limit(), std::optional<int64_t>(768 * MiB));
    }
    {
        // A limit in each hierarchy: the v1 limit is 2 GiB and the v2 limit is 1 GiB, and the
        // smaller one is returned.
        CgroupTree t; // both hierarchies limited: the smaller holds
        t.File("/proc/self/cgroup", "4:memory:/m\n0::/u\n");
        t.File("/proc/self/mountinfo", kHybridMounts);
        t.File("/sys/fs/cgroup/memory/m/memory.limit_in_bytes", "2147483648\n");
        t.File("/sys/fs/cgroup/unified/u/memory.max", "1073741824\n");
        EXPECT_EQ(t.Limit(), std::optional<int64_t>(1 * GiB));
    }
}

TEST(IEContainerMemoryLimit, UnreadableOrDamagedReadingsAreNoLimit) {
    {
        CgroupTree t; // nothing at all
        EXPECT_EQ(t.Limit(), std::nullopt);
    }
    {
        CgroupTree t; // the group named, no limit file
        t.File("/proc/self/cgroup", "0::/a\n");
        t.File("/proc/self/mountinfo", kV2Mount);
        EXPECT_EQ(t.Limit(), std::nullopt);
    }
    // Each damaged content is read as no limit: empty, not a number, trailing letters, negative,
    // zero, or too large for int64. The stray "not a line" entry does not stop the "/a" group from
    // being found.
    for (const char* text : {"", "garbage\n", "12abc\n", "-4096\n", "0\n", "99999999999999999999999\n"}) {
        CgroupTree t;
        t.File("/proc/self/cgroup", "0::/a\nnot a line\n");
        t.File("/proc/self/mountinfo", kV2Mount);
        t.File("/sys/fs/cgroup/a/memory.max", text);
        EXPECT_EQ(t.Limit(), std::nullopt) << text;
    }
    {
        CgroupTree t; // a controller that is not memory is not read
        // Only a cpuset controller is listed, so the memory.limit_in_bytes placed under it is
        // never consulted.
        t.File("/proc/self/cgroup", "3:cpuset:/a\n");
        t.File("/proc/self/mountinfo", "34 31 0:31 / /sys/fs/cgroup/cpuset rw - cgroup cgroup rw,cpuset\n");
        t.File("/sys/fs/cgroup/cpuset/a/memory.limit_in_bytes", "1073741824\n");
        EXPECT_EQ(t.Limit(), std::nullopt);
    }
}

TEST(IEGlobals, GrayCoefGuardRestoresTheWeights) {
    {
        // The guard saves the three weights when created and puts them back at scope exit, so the
        // 30/59/11 written here does not leak.
        TGrayCoefGuard guard;
        RedToGrayCoef = 30;
        GreenToGrayCoef = 59;
        BlueToGrayCoef = 11;
    }
    // The weights are atomics, hence load(); 21, 71 and 8 are the defaults tested above.
    EXPECT_EQ(RedToGrayCoef.load(), 21);
    EXPECT_EQ(GreenToGrayCoef.load(), 71);
    EXPECT_EQ(BlueToGrayCoef.load(), 8);
}

TEST(iemsg, EveryUndoCaptionOfTheOperationTableHasText) {
    int withCaption = 0;
    for (const TIEOperationInfo& info : IEOperations) {
        // A negative msgNumber marks an operation with no undo caption.
        if (info.msgNumber < 0) continue;
        ++withCaption;
        EXPECT_FALSE(iemsg(info.msgNumber).empty()) << info.name << " " << info.msgNumber;
    }
    // The lower bound keeps the test from passing on an empty or almost empty table.
    EXPECT_GT(withCaption, 50);
}

TEST(iemsg, ExactTexts) {
    const struct {
        int number;
        const char* text;
    } cases[] = {
        {7, "Contrast"},
        {24, "Threshold"},
        {60, "Transparent color"},
        {102, "Gamma correction"},
        {169, "Convert to Gray"},
        {432, "Auto-Enhance"},
        {483, "Adjust Brightness/Contrast/Saturation"},
        {485, "Adjust Luminance/Saturation"},
        {503, "Reorder Color Channels"},
        {526, "Remove Chroma-Key"},
        {535, "Unsharpen"},
        {541, "Adjust RGB"},
    };
    for (const auto& c : cases) EXPECT_EQ(iemsg(c.number), c.text) << c.number;
    // The same number always gives the same caption, whichever operation asks.
    EXPECT_EQ(iemsg(IEOpInfo(opThreshold).msgNumber), iemsg(IEOpInfo(opThreshold2).msgNumber));
    EXPECT_EQ(iemsg(IEOpInfo(opRemoveChromaKey1).msgNumber), "Remove Chroma-Key");
}

TEST(iemsg, UnknownNumbersAreEmpty) {
    // The neighbours of known numbers (6 and 8 around 7, 525 and 542 around the known range) are
    // included along with the extremes, so only exact matches give text.
    for (int n : {-1, 0, 1, 6, 8, 525, 542, 100000, INT32_MIN, INT32_MAX}) EXPECT_EQ(iemsg(n), "") << n;
}

} // namespace
