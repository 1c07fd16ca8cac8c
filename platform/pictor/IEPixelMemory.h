// Pixel memory: the one allocator of large pixel blocks (bitmaps, alpha channels, work bitmaps,
// undo steps). A block of 2 MB or more is a 2 MB-aligned mapping advised for transparent huge
// pages, so the first pass over a 24 MP image takes a few dozen page faults instead of tens of
// thousands; a few freed large blocks are kept and handed out again to a request of the same
// length, so an operation's working copy or an undo step does not fault its pages in afresh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace pictor {

// Blocks of this many bytes and more come from the mapped, pooled path.
constexpr size_t IELargeBlockBytes = size_t(2) << 20;

// Gives a block back the way it was obtained: a mapping of `mapped` bytes (to the pool or the
// system), else the C heap.
struct TIEBlockRelease {
    size_t mapped = 0;
    void operator()(uint8_t* p) const noexcept;
};
using TIEPixelBlock = std::unique_ptr<uint8_t[], TIEBlockRelease>;

enum class TIEBlockFill {
    Zeroed,   // every byte 0 (a reused block is cleared; a fresh one is zero already)
    Overwrite // contents undefined: the caller writes every byte it will ever read
};

// A block of at least `bytes` bytes (bytes > 0); empty when the memory cannot be had.
TIEPixelBlock IETakeBlock(size_t bytes, TIEBlockFill fill);

// The pool of freed large blocks: at most IEPoolMaxBlocks blocks and IEPoolMaxBytes bytes.
constexpr size_t IEPoolMaxBlocks = 4;
constexpr size_t IEPoolMaxBytes = size_t(320) << 20;
size_t IEPooledBlockCount();
size_t IEPooledBytes();
// Returns every pooled block to the system.
void IEEmptyBlockPool();

} // namespace pictor
