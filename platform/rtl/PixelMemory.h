// Pixel memory: the one allocator of large pixel blocks (bitmaps of the class library and the
// imaging pack, alpha channels, work bitmaps, undo steps). A block of 2 MB or more is a 2 MB-aligned
// mapping advised for transparent huge pages, so the first pass over a 24 MP image takes a few
// dozen page faults instead of tens of thousands; freed large blocks are kept (up to a bound of
// bytes) and handed out again to a request of the same length, so an operation's working copy or
// an undo step does not fault its pages in afresh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace rtl {

// Blocks of this many bytes and more come from the mapped, pooled path.
constexpr size_t LargePixelBlockBytes = size_t(2) << 20;

// A place other than the system that large blocks may come from first (SetPixelBlockSource).
class TPixelBlockSource {
public:
    // A block of `bytes` (a multiple of LargePixelBlockBytes), nullptr when it has none; zero: set
    // when every byte of it is zero.
    virtual uint8_t* Take(size_t bytes, bool& zero) = 0;
    virtual void Give(uint8_t* p, size_t bytes) = 0;
    // A block of `bytes` that it could not serve, and that came from elsewhere, was given back.
    virtual void Forget(size_t bytes) = 0;

protected:
    ~TPixelBlockSource() = default;
};

// Gives a block back the way it was obtained: to its source, or a mapping of `mapped` bytes (to
// the pool, or to the system when it is not `pooled`), else the C heap. refusedBy: the source that
// could not serve it, told of its release.
struct TPixelBlockRelease {
    size_t mapped = 0;
    bool pooled = true;
    TPixelBlockSource* source = nullptr;
    TPixelBlockSource* refusedBy = nullptr;
    size_t asked = 0; // the length asked of refusedBy
    void operator()(uint8_t* p) const noexcept;
};
using TPixelBlock = std::unique_ptr<uint8_t[], TPixelBlockRelease>;

enum class TPixelBlockFill {
    Zeroed,   // every byte 0 (a reused block is cleared; a fresh one is zero already)
    Overwrite // contents undefined: the caller writes every byte it will ever read
};

// A block of at least `bytes` bytes (bytes > 0); empty when the memory cannot be had.
TPixelBlock TakePixelBlock(size_t bytes, TPixelBlockFill fill);

// A zeroed block of at least `bytes` bytes (bytes > 0) that neither comes from the pool nor goes
// back to it: a large one is a fresh mapping in huge pages, unmapped on release. For memory that a
// library holds for one task and that no pixel block of the same length would want next (a JPEG
// decoder's coefficients); empty when the memory cannot be had.
TPixelBlock TakeUnpooledPixelBlock(size_t bytes);

// Large blocks (pooled or not) come from source first while it is set (nullptr: none), before the
// pool and the system. Set once, before any block is taken from it; blocks it served go back to it.
void SetPixelBlockSource(TPixelBlockSource* source);

// The pool of freed large blocks is bounded by bytes, not by a count: one 24 MP image in 32 bits
// is 92 MiB, and the working set of one step (the image, its working copy, the undo snapshot,
// alpha and mask planes, a routine's scratch) comes to about six such blocks besides smaller ones,
// all of which must be found again by the next step. When a freed block would pass the bound, the
// blocks freed longest ago go back to the system first; a block above the bound on its own is
// never kept.
constexpr size_t PixelPoolMaxBytes = size_t(640) << 20;
size_t PooledPixelBlockCount();
size_t PooledPixelBytes();
// Returns every pooled block to the system.
void EmptyPixelBlockPool();

// Tests: while one lives, the block of at least minBytes asked for after `granted` such blocks is
// refused (TakePixelBlock hands back an empty block, as when the system has no memory left), once,
// so that a command can be made to run out of memory at a chosen step and still find memory for
// putting back what it changed. Other blocks are served as always. Scopes do not nest.
class TPixelBlockFailureScope {
public:
    explicit TPixelBlockFailureScope(size_t minBytes, int granted = 0);
    ~TPixelBlockFailureScope();
    TPixelBlockFailureScope(const TPixelBlockFailureScope&) = delete;
    TPixelBlockFailureScope& operator=(const TPixelBlockFailureScope&) = delete;
    // Blocks refused so far.
    int Refused() const;
};

// A fresh mapping of len bytes (a multiple of LargePixelBlockBytes) on a huge-page boundary, backed
// by huge pages; nullptr when it cannot be had or the system has no huge pages. Given back with
// UnmapLargePixelBlock.
uint8_t* MapLargePixelBlock(size_t len);
void UnmapLargePixelBlock(uint8_t* p, size_t len);

// Faults in [p, p + bytes) of a mapping in one call rather than a fault a page; where the system
// cannot, the first writes fault the pages in as usual.
void FaultInPixelMemory(uint8_t* p, size_t bytes);

// Lets the process's threads share at most `arenas` of malloc's arenas. Left alone, glibc gives
// each thread that allocates while the others live an arena of its own, up to eight a processor,
// each reserving 64 MB of address space: a program's two dozen threads (the thumbnail loaders, the
// pools, Qt's own) had reserved 1.3 GB so, half of a 2 GB address space, and a 24 MP picture that
// had opened could then not be saved. Pixels come from blocks of their own (TakePixelBlock), so
// the arenas hold only small objects. A program calls it before it starts any thread.
void ShareMallocArenas(int arenas = 2);

} // namespace rtl
