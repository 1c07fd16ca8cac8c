/*
 * Serves page-rounded blocks first-fit from one fixed range, keeping free space as an
 * offset-to-length map that Give merges back together. A watermark of the highest offset ever
 * handed out tells Take whether a block is still all zero and which pages still need faulting in.
 * Every request adds to a running total of wanted bytes, served or not, and Give or Forget takes
 * it off again; MostWanted reports the peak.
 */
#include "PixelBlockArena.h"

#include <algorithm>

namespace rtl {

namespace {

constexpr size_t PageBytes = 4096;

} // namespace

TPixelBlockArena::TPixelBlockArena(uint8_t* base, size_t bytes)
    : fBase(base), fBytes(bytes / PageBytes * PageBytes), fUntouched(0) {
    // A range shorter than one page was cut to zero bytes and leaves the free map empty, so every
    // Take fails.
    if (fBytes > 0) fFree[0] = fBytes;
}

uint8_t* TPixelBlockArena::Take(size_t bytes, bool& zero) {
    const std::lock_guard<std::mutex> lock(fLock);
    // Counted whether served or not: a block it cannot serve is served elsewhere until Forget.
    fWanted += bytes;
    fMostWanted = std::max(fMostWanted, fWanted);
    // Rounded up to whole pages, e.g. 5000 bytes become 8192.
    const size_t len = (bytes + PageBytes - 1) / PageBytes * PageBytes;
    // When rounding wraps past SIZE_MAX, len falls below bytes and the loop is skipped, so nullptr
    // comes back.
    for (auto it = fFree.begin(); len >= bytes && it != fFree.end(); ++it) {
        if (it->second < len) continue;
        const size_t at = it->first, rest = it->second - len;
        fFree.erase(it);
        if (rest > 0) fFree[at + len] = rest;
        uint8_t* p = fBase + at;
        zero = at >= fUntouched;
        // Only the pages past the watermark are faulted in; earlier ones are in place already.
        if (at + len > fUntouched) {
            FaultInPixelMemory(fBase + std::max(at, fUntouched), at + len - std::max(at, fUntouched));
            fUntouched = at + len;
        }
        return p;
    }
    return nullptr;
}

void TPixelBlockArena::Give(uint8_t* p, size_t bytes) {
    const std::lock_guard<std::mutex> lock(fLock);
    fWanted -= std::min<uint64_t>(fWanted, bytes);
    // A pointer from elsewhere changes only the wanted count.
    if (p < fBase || p >= fBase + fBytes) return;
    size_t at = size_t(p - fBase), len = (bytes + PageBytes - 1) / PageBytes * PageBytes;
    // Merged with the free blocks on either side.
    auto next = fFree.lower_bound(at);
    // Merging with both neighbours keeps free blocks from touching: freeing [4096, 8192) between
    // free [0, 4096) and [8192, 12288) leaves one entry {0: 12288}.
    if (next != fFree.end() && next->first == at + len) {
        len += next->second;
        next = fFree.erase(next);
    }
    if (next != fFree.begin()) {
        auto before = std::prev(next);
        if (before->first + before->second == at) {
            at = before->first;
            len += before->second;
            fFree.erase(before);
        }
    }
    fFree[at] = len;
}

void TPixelBlockArena::Forget(size_t bytes) {
    const std::lock_guard<std::mutex> lock(fLock);
    fWanted -= std::min<uint64_t>(fWanted, bytes);
}

int64_t TPixelBlockArena::OffsetOf(const uint8_t* p, size_t bytes) const {
    // Reads only the const members, so it takes no lock.
    if (p < fBase || p >= fBase + fBytes || bytes > size_t(fBase + fBytes - p)) return -1;
    return int64_t(p - fBase);
}

uint64_t TPixelBlockArena::MostWanted() const {
    const std::lock_guard<std::mutex> lock(fLock);
    return fMostWanted;
}

} // namespace rtl
