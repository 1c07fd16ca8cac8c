// Large pixel blocks served from one range of memory the process holds already rather than from
// fresh mappings: the decoding helper is a fresh process, whose every new page costs a fault and a
// clearing, while the range it faulted in as it waited for its file has its pages in place. Blocks
// are carved first-fit from the range, given back and merged with their neighbours; a block the
// range cannot hold is left to the usual path (TakePixelBlock), so a decode never fails for the
// range's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

#include "PixelMemory.h"

namespace rtl {

class TPixelBlockArena final : public TPixelBlockSource {
public:
    // The range [base, base + bytes): page-aligned, every byte zero, writable.
    TPixelBlockArena(uint8_t* base, size_t bytes);
    TPixelBlockArena(const TPixelBlockArena&) = delete;
    TPixelBlockArena& operator=(const TPixelBlockArena&) = delete;

    uint8_t* Take(size_t bytes, bool& zero) override;
    void Give(uint8_t* p, size_t bytes) override;
    void Forget(size_t bytes) override;

    // Where [p, p + bytes) starts in the range, or -1 when it does not lie wholly inside it.
    int64_t OffsetOf(const uint8_t* p, size_t bytes) const;
    // The most bytes the blocks asked of it came to at once, those it could not serve included
    // (while the allocator tells it of their release, Forget): how large a range would have served
    // them all.
    uint64_t MostWanted() const;

private:
    uint8_t* const fBase;
    const size_t fBytes;
    mutable std::mutex fLock;
    std::map<size_t, size_t> fFree; // offset -> length, none touching another
    size_t fUntouched;               // from here on, never handed out: still zero
    // Bytes of the blocks asked of it and not given back yet, those it could not serve too; the most.
    uint64_t fWanted = 0, fMostWanted = 0;
};

} // namespace rtl
