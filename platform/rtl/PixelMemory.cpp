#include "PixelMemory.h"
#include "Sanitizer.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

// Under the address sanitizer a mapped block lies outside its heap, so nothing would report a
// write past a bitmap's end or a use of a block after its release: the allocator poisons what
// lies past the bytes asked for and every block resting in the pool (the macros do nothing in
// other builds).
#include <sanitizer/asan_interface.h>

namespace rtl {

namespace {

#if defined(__linux__)
struct TBlockPool {
    std::mutex lock;
    struct Entry {
        uint8_t* p;
        size_t len;
    };
    std::vector<Entry> blocks; // newest last
    size_t bytes = 0;
};

// Never destroyed: bitmaps that live in static storage may give their blocks back after every
// other static object is gone.
TBlockPool& Pool() {
    static TBlockPool* pool = new TBlockPool;
    return *pool;
}

// Room after the bytes asked for under the address sanitizer, so that even a block of whole huge
// pages has a poisoned tail.
constexpr size_t SanitizerTailBytes = rtl::AddressSanitizerOn ? 64 : 0;

// Hands out the first `bytes` of a block of len bytes; the rest stays poisoned.
uint8_t* Expose(uint8_t* p, size_t bytes, size_t len) {
    ASAN_UNPOISON_MEMORY_REGION(p, bytes);
    ASAN_POISON_MEMORY_REGION(p + bytes, len - bytes);
    return p;
}

void Unmap(uint8_t* p, size_t len) {
    ASAN_UNPOISON_MEMORY_REGION(p, len); // the next mapping at this address starts clean
    munmap(p, len);
}

uint8_t* TakePooled(size_t len) {
    TBlockPool& pool = Pool();
    std::lock_guard<std::mutex> g(pool.lock);
    for (size_t i = pool.blocks.size(); i-- > 0;) {
        if (pool.blocks[i].len != len) continue;
        uint8_t* p = pool.blocks[i].p;
        pool.blocks.erase(pool.blocks.begin() + static_cast<ptrdiff_t>(i));
        pool.bytes -= len;
        return p;
    }
    return nullptr;
}

// A fresh mapping of len bytes (a multiple of the huge page) on a huge-page boundary: madvise
// takes only whole aligned huge pages, so the mapping is made one huge page longer and trimmed.
uint8_t* MapAligned(size_t len) {
    const size_t over = len + LargePixelBlockBytes;
    void* raw = mmap(nullptr, over, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + LargePixelBlockBytes - 1) & ~(uintptr_t(LargePixelBlockBytes) - 1);
    const size_t head = aligned - start, tail = over - head - len;
    if (head) munmap(raw, head);
    if (tail) munmap(reinterpret_cast<void*>(aligned + len), tail);
    uint8_t* p = reinterpret_cast<uint8_t*>(aligned);
    if (madvise(p, len, MADV_HUGEPAGE) != 0) {
        // Refused (no transparent huge pages here): the plain heap serves as well.
        munmap(p, len);
        return nullptr;
    }
    return p;
}
#endif

// The test scope's state: no block is refused while minBytes is 0.
std::atomic<size_t> gFailFromBytes{0};
std::atomic<int> gFailGranted{0};
std::atomic<int> gFailRefused{0};

bool RefusedByTest(size_t bytes) {
    const size_t from = gFailFromBytes.load(std::memory_order_relaxed);
    if (from == 0 || bytes < from) return false;
    return gFailGranted.fetch_sub(1) == 0 && gFailRefused.fetch_add(1) == 0;
}

} // namespace

TPixelBlockFailureScope::TPixelBlockFailureScope(size_t minBytes, int granted) {
    gFailRefused = 0;
    gFailGranted = granted;
    gFailFromBytes = minBytes == 0 ? 1 : minBytes;
}

TPixelBlockFailureScope::~TPixelBlockFailureScope() { gFailFromBytes = 0; }

int TPixelBlockFailureScope::Refused() const { return gFailRefused.load(); }

void TPixelBlockRelease::operator()(uint8_t* p) const noexcept {
    if (!p) return;
    if (source) {
        ASAN_UNPOISON_MEMORY_REGION(p, mapped);
        source->Give(p, mapped);
        return;
    }
    if (refusedBy) refusedBy->Forget(asked);
#if defined(__linux__)
    if (mapped) {
        std::vector<TBlockPool::Entry> evicted;
        bool kept = false;
        if (pooled && mapped <= PixelPoolMaxBytes) {
            TBlockPool& pool = Pool();
            std::lock_guard<std::mutex> g(pool.lock);
            try {
                // Room first, oldest out, so that the newest block always finds its place.
                size_t drop = 0, bytes = pool.bytes;
                while (bytes + mapped > PixelPoolMaxBytes) bytes -= pool.blocks[drop++].len;
                evicted.assign(pool.blocks.begin(), pool.blocks.begin() + static_cast<ptrdiff_t>(drop));
                pool.blocks.reserve(pool.blocks.size() - drop + 1);
                pool.blocks.erase(pool.blocks.begin(), pool.blocks.begin() + static_cast<ptrdiff_t>(drop));
                pool.blocks.push_back({p, mapped});
                pool.bytes = bytes + mapped;
                ASAN_POISON_MEMORY_REGION(p, mapped);
                kept = true;
            } catch (...) {
                // No room to note it: the pool stays as it was and the block goes back to the system.
                evicted.clear();
            }
        }
        // The system calls outside the lock.
        for (const auto& b : evicted) Unmap(b.p, b.len);
        if (kept) return;
        Unmap(p, mapped);
        return;
    }
#endif
    std::free(p);
}

#if defined(__linux__)
namespace {

bool MapsLargeBlock(size_t bytes) { return bytes >= LargePixelBlockBytes && bytes <= SIZE_MAX - 2 * LargePixelBlockBytes; }

// The length of the mapping that serves a large block of `bytes`: whole huge pages.
size_t MappedLength(size_t bytes) {
    return (bytes + SanitizerTailBytes + LargePixelBlockBytes - 1) / LargePixelBlockBytes * LargePixelBlockBytes;
}

std::atomic<TPixelBlockSource*> gSource{nullptr};

// A large block of len bytes from the source, cleared when asked and not known to be zero;
// empty when there is no source or it has no such block (refusedBy: then the source).
TPixelBlock TakeFromSource(size_t bytes, size_t len, TPixelBlockFill fill, TPixelBlockSource*& refusedBy) {
    TPixelBlockSource* source = gSource.load(std::memory_order_acquire);
    bool zero = false;
    uint8_t* p = source ? source->Take(len, zero) : nullptr;
    refusedBy = p ? nullptr : source;
    if (!p) return TPixelBlock();
    if (fill == TPixelBlockFill::Zeroed && !zero) std::memset(p, 0, len);
    return TPixelBlock(Expose(p, bytes, len), TPixelBlockRelease{len, false, source});
}

// A block from elsewhere of len bytes that source could not serve: the source is told of its release.
TPixelBlock Refused(TPixelBlock block, TPixelBlockSource* source, size_t len) {
    if (block && source) {
        block.get_deleter().refusedBy = source;
        block.get_deleter().asked = len;
    } else if (source) {
        source->Forget(len); // none from elsewhere either
    }
    return block;
}

} // namespace
#endif

uint8_t* MapLargePixelBlock(size_t len) {
#if defined(__linux__)
    return MapAligned(len);
#else
    (void)len;
    return nullptr;
#endif
}

void UnmapLargePixelBlock(uint8_t* p, size_t len) {
#if defined(__linux__)
    if (p) Unmap(p, len);
#else
    (void)p;
    (void)len;
#endif
}

void FaultInPixelMemory(uint8_t* p, size_t bytes) {
#if defined(__linux__)
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
    ::madvise(p, bytes, MADV_POPULATE_WRITE);
#else
    (void)p;
    (void)bytes;
#endif
}

void SetPixelBlockSource(TPixelBlockSource* source) {
#if defined(__linux__)
    gSource.store(source, std::memory_order_release);
#else
    (void)source;
#endif
}

TPixelBlock TakeUnpooledPixelBlock(size_t bytes) {
    if (bytes == 0) return TPixelBlock();
    if (RefusedByTest(bytes)) return TPixelBlock();
#if defined(__linux__)
    if (MapsLargeBlock(bytes)) {
        const size_t len = MappedLength(bytes);
        TPixelBlockSource* refusedBy = nullptr;
        if (TPixelBlock b = TakeFromSource(bytes, len, TPixelBlockFill::Zeroed, refusedBy)) return b;
        if (uint8_t* p = MapAligned(len))
            return Refused(TPixelBlock(Expose(p, bytes, len), TPixelBlockRelease{len, false}), refusedBy, len);
        return Refused(TPixelBlock(static_cast<uint8_t*>(std::calloc(bytes, 1))), refusedBy, len);
    }
#endif
    return TPixelBlock(static_cast<uint8_t*>(std::calloc(bytes, 1)));
}

namespace {

// calloc hands out a large zeroed block without writing it once more.
TPixelBlock TakeFromHeap(size_t bytes, TPixelBlockFill fill) {
    void* p = fill == TPixelBlockFill::Zeroed ? std::calloc(bytes, 1) : std::malloc(bytes);
    return TPixelBlock(static_cast<uint8_t*>(p));
}

} // namespace

TPixelBlock TakePixelBlock(size_t bytes, TPixelBlockFill fill) {
    if (bytes == 0) return TPixelBlock();
    if (RefusedByTest(bytes)) return TPixelBlock();
#if defined(__linux__)
    if (MapsLargeBlock(bytes)) {
        const size_t len = MappedLength(bytes);
        TPixelBlockSource* refusedBy = nullptr;
        if (TPixelBlock b = TakeFromSource(bytes, len, fill, refusedBy)) return b;
        if (uint8_t* p = TakePooled(len)) {
            Expose(p, len, len);
            // A reused block still holds the pixels of its last owner.
            if (fill == TPixelBlockFill::Zeroed) std::memset(p, 0, len);
            return Refused(TPixelBlock(Expose(p, bytes, len), TPixelBlockRelease{len}), refusedBy, len);
        }
        if (uint8_t* p = MapAligned(len))
            return Refused(TPixelBlock(Expose(p, bytes, len), TPixelBlockRelease{len}), refusedBy, len); // zero pages
        // Out of address space while the pool keeps blocks of other lengths: they go back to the
        // system first, so that a free block's room serves any request.
        if (PooledPixelBlockCount() > 0) {
            EmptyPixelBlockPool();
            if (uint8_t* p = MapAligned(len))
                return Refused(TPixelBlock(Expose(p, bytes, len), TPixelBlockRelease{len}), refusedBy, len);
        }
        return Refused(TakeFromHeap(bytes, fill), refusedBy, len);
    }
#endif
    return TakeFromHeap(bytes, fill);
}

size_t PooledPixelBlockCount() {
#if defined(__linux__)
    TBlockPool& pool = Pool();
    std::lock_guard<std::mutex> g(pool.lock);
    return pool.blocks.size();
#else
    return 0;
#endif
}

size_t PooledPixelBytes() {
#if defined(__linux__)
    TBlockPool& pool = Pool();
    std::lock_guard<std::mutex> g(pool.lock);
    return pool.bytes;
#else
    return 0;
#endif
}

void EmptyPixelBlockPool() {
#if defined(__linux__)
    std::vector<TBlockPool::Entry> blocks;
    {
        TBlockPool& pool = Pool();
        std::lock_guard<std::mutex> g(pool.lock);
        blocks.swap(pool.blocks);
        pool.bytes = 0;
    }
    for (const auto& b : blocks) Unmap(b.p, b.len);
#endif
}

void ShareMallocArenas(int arenas) {
#if defined(__GLIBC__)
    if (arenas > 0) ::mallopt(M_ARENA_MAX, arenas);
#else
    (void)arenas;
#endif
}

} // namespace rtl
