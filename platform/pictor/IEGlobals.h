// The imaging pack's global settings and its message table.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace pictor {

// Grey weights in percent, read at each use (never cached).
extern std::atomic<int> RedToGrayCoef;
extern std::atomic<int> GreenToGrayCoef;
extern std::atomic<int> BlueToGrayCoef;
// CMYK conversions go through the colour profiles when on (and the profile is valid).
extern std::atomic<bool> UseCMYKProfile;
// Bytes the undo steps of one processing object may hold before the oldest go. The default is
// IEUndoBudgetFor(IEPhysicalMemoryBytes(), IEContainerMemoryLimit()), read once at start-up.
extern std::atomic<int64_t> UndoMemoryBudget;

// The undo budget for a machine: a quarter of its memory, at least 256 MiB and at most 2 GiB. The
// memory is the smaller of the physical bytes and the process's memory limit; a physical figure
// of 0 or less means unknown, and a limit of 0 or less, or of 2^62 bytes and more (an "unlimited"
// written as a huge number), means no limit. With neither known the budget is 2 GiB.
int64_t IEUndoBudgetFor(int64_t physicalBytes, std::optional<int64_t> memoryLimit);
// The machine's physical memory in bytes (pages times page size); 0 when it cannot be read.
int64_t IEPhysicalMemoryBytes();
// The memory limit of the process's control group, the smallest along its path up to the
// hierarchy's root, of cgroup v2 ("memory.max") and of the v1 memory controller
// ("memory.limit_in_bytes"); nothing when no limit is set or none can be read. `root` is put in
// front of every path read ("/proc/self/cgroup", "/proc/self/mountinfo" and the mounts), so a
// test can lay out a tree of its own.
std::optional<int64_t> IEContainerMemoryLimit(const std::string& root = "");

// What reading one picture may take: half of the smallest of the machine's physical memory, the
// process's memory limit and its address-space limit, so that the picture, the program and what it
// already holds fit together. A physical figure of 0 or less means unknown; limits as for
// IEUndoBudgetFor. With nothing known there is no bound (INT64_MAX).
int64_t IEPictureMemoryFor(int64_t physicalBytes, std::optional<int64_t> memoryLimit,
                           std::optional<int64_t> addressSpaceLimit);
// The process's address-space limit (RLIMIT_AS, its soft value); nothing when none is set.
std::optional<int64_t> IEAddressSpaceLimit();
// IEPictureMemoryFor this process: the physical memory and the control-group limit are read once,
// the address-space limit at every call (a decoding helper sets its own), less the files mapped for
// reading now (TMappedFile), which take address space beside their pictures; or the figure set by
// IESetPictureMemory.
int64_t IEPictureMemory();
// For the decoding helper, whose own limits are made from the program's figure: IEPictureMemory
// returns bytes from now on (negative: computed again).
void IESetPictureMemory(int64_t bytes);

// English text of a message number; empty for an unknown number.
std::string iemsg(int number);

// Restores the grey weights on scope exit (tests).
class TGrayCoefGuard {
public:
    TGrayCoefGuard() : r(RedToGrayCoef), g(GreenToGrayCoef), b(BlueToGrayCoef) {}
    ~TGrayCoefGuard() { RedToGrayCoef = r; GreenToGrayCoef = g; BlueToGrayCoef = b; }
private:
    int r, g, b;
};

} // namespace pictor
