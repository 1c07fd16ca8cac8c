/*
 * Holds the process's tunable globals and works out how much memory the program may use. Physical
 * memory comes from sysconf, a container limit from the cgroup files that /proc/self/cgroup names,
 * and the address-space limit from getrlimit. The undo budget is a quarter of the smaller of
 * physical memory and container limit, clamped to 256 MiB .. 2 GiB. The picture budget is half the
 * least of all three, unless a value was set explicitly. iemsg finds English command names in a
 * sorted table.
 */
#include "IEGlobals.h"

#include "IEMappedFile.h"
#include <algorithm>
#include <atomic>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>
#if defined(__unix__)
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace pictor {

namespace {

constexpr int64_t MiB = int64_t{1} << 20;
constexpr int64_t GiB = int64_t{1} << 30;
constexpr int64_t LeastUndoBudget = 256 * MiB;
constexpr int64_t MostUndoBudget = 2 * GiB;
// A limit this large is "unlimited" written as a number (cgroup v1 writes about 2^63).
constexpr int64_t NoLimitFrom = int64_t{1} << 62;

// Zero, negative values and anything from 2^62 up all count as no limit.
bool IsLimit(int64_t bytes) { return bytes > 0 && bytes < NoLimitFrom; }

// The first word of a limit file: a byte count, or nothing for "max", an unlimited or unreadable file.
std::optional<int64_t> ReadLimitFile(const std::string& path) {
    std::ifstream in(path);
    std::string word;
    if (!(in >> word)) return std::nullopt;
    int64_t bytes = 0;
    // The whole word must parse: "max" and "123abc" both give no limit.
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), bytes);
    if (ec != std::errc() || end != word.data() + word.size() || !IsLimit(bytes)) return std::nullopt;
    return bytes;
}

// Mount points in the mount table escape blanks and backslashes as three octal digits.
std::string Unescape(const std::string& s) {
    auto octal = [&](size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '7'; };
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // A backslash with three octal digits is one byte, so "a\040b" becomes "a b"; a backslash
        // not followed by three octal digits is kept as it is.
        if (s[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

struct CgroupMount {
    std::string root;       // the cgroup path the mount shows at its mount point
    std::string mountPoint; // where it is mounted
};

std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, sep)) parts.push_back(part);
    return parts;
}

// The mounts of the v2 hierarchy (`v2`) or of the v1 memory controller, from the mount table.
std::vector<CgroupMount> CgroupMounts(const std::string& mountInfo, bool v2) {
    std::vector<CgroupMount> mounts;
    std::ifstream in(mountInfo);
    std::string line;
    while (std::getline(in, line)) {
        // Before the separator, the first five fields are read (mount id, parent, device, root,
        // mount point) and any optional fields after them are ignored. After it come filesystem
        // type, source and super options.
        const size_t dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        std::istringstream before(line.substr(0, dash)), after(line.substr(dash + 3));
        std::string id, parent, device, root, mountPoint, type, source, options;
        if (!(before >> id >> parent >> device >> root >> mountPoint) || !(after >> type >> source >> options)) continue;
        bool wanted = false;
        if (v2) {
            wanted = type == "cgroup2";
        } else if (type == "cgroup") {
            // A v1 hierarchy is the memory controller's when "memory" is among its comma-separated
            // super options.
            const auto opts = Split(options, ',');
            wanted = std::find(opts.begin(), opts.end(), "memory") != opts.end();
        }
        if (wanted) mounts.push_back({Unescape(root), Unescape(mountPoint)});
    }
    return mounts;
}

// The smallest limit in `file` of the cgroup `path` and of its parents. The mount used is one
// whose root holds the path; failing that, the path is looked up from the first mount's point.
std::optional<int64_t> SmallestLimit(const std::string& root, const std::vector<CgroupMount>& mounts,
                                     const std::string& path, const std::string& file) {
    if (mounts.empty()) return std::nullopt;
    const CgroupMount* mount = &mounts.front();
    std::string rel = path;
    for (const CgroupMount& m : mounts) {
        // A mount rooted at "/" shows every cgroup path as it is below its mount point.
        if (m.root == "/") {
            mount = &m;
            rel = path;
            break;
        }
        // The root must match whole components: root "/a" holds "/a" and "/a/b" but not "/ab".
        if (path == m.root || (path.compare(0, m.root.size(), m.root) == 0 && path[m.root.size()] == '/')) {
            mount = &m;
            rel = path.substr(m.root.size());
            break;
        }
    }
    while (!rel.empty() && rel.back() == '/') rel.pop_back();
    std::optional<int64_t> least;
    // Walks up the tree: rel "/a/b" reads mountPoint/a/b/file, then mountPoint/a/file, then
    // mountPoint/file, and keeps the smallest limit found.
    for (;;) {
        const auto bytes = ReadLimitFile(root + mount->mountPoint + rel + "/" + file);
        if (bytes && (!least || *bytes < *least)) least = bytes;
        if (rel.empty()) break;
        const size_t up = rel.rfind('/');
        // A rel with no slash left is erased whole, so the next pass reads the mount point and
        // ends.
        rel.erase(up == std::string::npos ? 0 : up);
    }
    return least;
}

int64_t DefaultUndoBudget() {
    try {
        return IEUndoBudgetFor(IEPhysicalMemoryBytes(), IEContainerMemoryLimit());
    } catch (...) {
        // Any exception while reading falls back to the largest budget.
        return MostUndoBudget; // nothing could be read: the budget of a machine of unknown size
    }
}

} // namespace

// The three grey weights start at 21, 71 and 8, which sum to 100; they are atomics, so threads may
// read them while another stores new values.
std::atomic<int> RedToGrayCoef{21};
std::atomic<int> GreenToGrayCoef{71};
std::atomic<int> BlueToGrayCoef{8};
std::atomic<bool> UseCMYKProfile{false};
// Computed once during static initialization, reading /proc and sysconf; later stores replace it.
std::atomic<int64_t> UndoMemoryBudget{DefaultUndoBudget()};

// Example: 16 GiB physical with no limit gives 4 GiB, clamped to 2 GiB. With a 512 MiB container
// limit it gives 128 MiB, raised to 256 MiB. A limit counts only when it is below physical memory
// or physical memory is unknown.
int64_t IEUndoBudgetFor(int64_t physicalBytes, std::optional<int64_t> memoryLimit) {
    int64_t memory = physicalBytes > 0 ? physicalBytes : 0;
    if (memoryLimit && IsLimit(*memoryLimit) && (memory == 0 || *memoryLimit < memory)) memory = *memoryLimit;
    // Neither size is known: the budget of a machine of unknown size.
    if (memory == 0) return MostUndoBudget;
    return std::clamp(memory / 4, LeastUndoBudget, MostUndoBudget);
}

int64_t IEPhysicalMemoryBytes() {
#if defined(__unix__)
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // Unknown counts and a product that would overflow int64 give 0, read as unknown.
    if (pages <= 0 || pageSize <= 0 || pages > INT64_MAX / pageSize) return 0;
    return int64_t{pages} * pageSize;
#else
    return 0;
#endif
}

int64_t IEPictureMemoryFor(int64_t physicalBytes, std::optional<int64_t> memoryLimit,
                           std::optional<int64_t> addressSpaceLimit) {
    // INT64_MAX stands for unknown. Example: 8 GiB physical with a 4 GiB address-space limit gives
    // 2 GiB. If nothing is known, INT64_MAX is returned, meaning no cap.
    int64_t least = physicalBytes > 0 ? physicalBytes : INT64_MAX;
    for (const auto& limit : {memoryLimit, addressSpaceLimit})
        if (limit && IsLimit(*limit)) least = std::min(least, *limit);
    return least == INT64_MAX ? INT64_MAX : least / 2;
}

std::optional<int64_t> IEAddressSpaceLimit() {
#if defined(__unix__)
    rlimit limit{};
    // An infinite soft limit, or one at or beyond 2^62, counts as no limit.
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    if (limit.rlim_cur >= static_cast<rlim_t>(NoLimitFrom)) return std::nullopt;
    return static_cast<int64_t>(limit.rlim_cur);
#else
    return std::nullopt;
#endif
}

namespace {
// -1 means not set. Any negative store brings back the computed value, while 0 and above are
// returned as they are.
std::atomic<int64_t> gPictureMemorySet{-1};
}

void IESetPictureMemory(int64_t bytes) { gPictureMemorySet.store(bytes); }

int64_t IEPictureMemory() {
    if (const int64_t set = gPictureMemorySet.load(); set >= 0) return set;
    struct Machine {
        int64_t physical = 0;
        std::optional<int64_t> limit;
    };
    // Physical memory and the container limit are read once per process, on the first call; the
    // address-space limit is read again on each call.
    static const Machine machine = [] {
        Machine m;
        try {
            m.physical = IEPhysicalMemoryBytes();
            m.limit = IEContainerMemoryLimit();
        } catch (...) {
            // unreadable: judged by what else is known
        }
        return m;
    }();
    // The files mapped for reading now take address space beside the picture read from them.
    std::optional<int64_t> addressSpace = IEAddressSpaceLimit();
    if (addressSpace)
        addressSpace = std::max<int64_t>(1, *addressSpace - static_cast<int64_t>(TMappedFile::MappedBytes()));
    return IEPictureMemoryFor(machine.physical, machine.limit, addressSpace);
}

std::optional<int64_t> IEContainerMemoryLimit(const std::string& root) {
    // Every path read is prefixed by root, so the lookup can run against another directory tree.
    std::ifstream in(root + "/proc/self/cgroup");
    std::string line;
    std::optional<int64_t> least;
    auto take = [&](std::optional<int64_t> bytes) {
        if (bytes && (!least || *bytes < *least)) least = bytes;
    };
    while (std::getline(in, line)) {
        // "hierarchy:controllers:path"; the v2 line is "0::path".
        const size_t a = line.find(':');
        const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string hierarchy = line.substr(0, a), controllers = line.substr(a + 1, b - a - 1);
        const std::string path = line.substr(b + 1);
        if (path.empty() || path[0] != '/') continue;
        // A v2 line has hierarchy "0" and an empty controller list. Only it and v1 lines naming
        // the memory controller are used.
        const bool v2 = hierarchy == "0" && controllers.empty();
        const auto names = Split(controllers, ',');
        const bool v1Memory = std::find(names.begin(), names.end(), "memory") != names.end();
        if (!v2 && !v1Memory) continue;
        auto mounts = CgroupMounts(root + "/proc/self/mountinfo", v2);
        // When the mount table shows no matching mount, the usual mount point is assumed, rooted
        // at "/".
        if (mounts.empty()) mounts.push_back({"/", v2 ? "/sys/fs/cgroup" : "/sys/fs/cgroup/memory"});
        // Across several matching lines (v1 and v2 together) the smallest limit found wins.
        take(SmallestLimit(root, mounts, path, v2 ? "memory.max" : "memory.limit_in_bytes"));
    }
    return least;
}

namespace {

struct TIEMessage {
    int number;
    const char* text;
};

// The English message table, sorted by number for the binary search in iemsg.
constexpr TIEMessage kMessages[] = {
    {7, "Contrast"},
    {10, "Saturation"},
    {23, "Equalization"},
    {24, "Threshold"},
    {35, "Lens"},
    {60, "Transparent color"},
    {66, "Filter"},
    {67, "Wave"},
    {75, "Maximum"},
    {76, "Minimum"},
    {77, "Opening"},
    {78, "Closing"},
    {90, "Bump Map"},
    {102, "Gamma correction"},
    {137, "Sharpen"},
    {169, "Convert to Gray"},
    {212, "Negative"},
    {427, "Add Soft Shadow"},
    {432, "Auto-Enhance"},
    {482, "Add Inner Shadow"},
    {483, "Adjust Brightness/Contrast/Saturation"},
    {484, "Adjust Gain Offset"},
    {485, "Adjust Luminance/Saturation"},
    {486, "Adjust Temperature"},
    {487, "Adjust Tint"},
    {489, "Auto Sharpen"},
    {490, "Blur"},
    {493, "Cast Color Range"},
    {495, "Colorize"},
    {503, "Reorder Color Channels"},
    {504, "Edge Detection"},
    {509, "Auto-Equalization"},
    {510, "Intensity"},
    {526, "Remove Chroma-Key"},
    {527, "Remove Isolated Pixels"},
    {528, "Remove Noise"},
    {533, "Shift Channel"},
    {535, "Unsharpen"},
    {537, "White Balance"},
    {539, "Adjust HSV"},
    {540, "Adjust HSL"},
    {541, "Adjust RGB"},
};

// Checked at compile time, so an entry added out of order or twice stops the build instead of
// breaking lower_bound.
constexpr bool IsSortedByNumber() {
    for (size_t i = 1; i < std::size(kMessages); ++i)
        if (kMessages[i - 1].number >= kMessages[i].number) return false;
    return true;
}
static_assert(IsSortedByNumber(), "the message table must be sorted by number, without repeats");

} // namespace

// Binary search over kMessages; a number not in the table gives an empty string.
std::string iemsg(int number) {
    const auto it = std::lower_bound(std::begin(kMessages), std::end(kMessages), number,
                                     [](const TIEMessage& m, int n) { return m.number < n; });
    return it != std::end(kMessages) && it->number == number ? it->text : std::string();
}

} // namespace pictor
