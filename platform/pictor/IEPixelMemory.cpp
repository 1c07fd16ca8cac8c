#include "IEPixelMemory.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace pictor {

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
    const size_t over = len + IELargeBlockBytes;
    void* raw = mmap(nullptr, over, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + IELargeBlockBytes - 1) & ~(uintptr_t(IELargeBlockBytes) - 1);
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

} // namespace

void TIEBlockRelease::operator()(uint8_t* p) const noexcept {
    if (!p) return;
#if defined(__linux__)
    if (mapped) {
        TBlockPool& pool = Pool();
        {
            std::lock_guard<std::mutex> g(pool.lock);
            if (pool.blocks.size() < IEPoolMaxBlocks && pool.bytes + mapped <= IEPoolMaxBytes) {
                try {
                    pool.blocks.push_back({p, mapped});
                    pool.bytes += mapped;
                    return;
                } catch (...) {
                    // No room to note it: it goes back to the system.
                }
            }
        }
        munmap(p, mapped);
        return;
    }
#endif
    std::free(p);
}

TIEPixelBlock IETakeBlock(size_t bytes, TIEBlockFill fill) {
    if (bytes == 0) return TIEPixelBlock();
#if defined(__linux__)
    if (bytes >= IELargeBlockBytes && bytes <= SIZE_MAX - 2 * IELargeBlockBytes) {
        const size_t len = (bytes + IELargeBlockBytes - 1) / IELargeBlockBytes * IELargeBlockBytes;
        if (uint8_t* p = TakePooled(len)) {
            // A reused block still holds the pixels of its last owner.
            if (fill == TIEBlockFill::Zeroed) std::memset(p, 0, len);
            return TIEPixelBlock(p, TIEBlockRelease{len});
        }
        if (uint8_t* p = MapAligned(len)) return TIEPixelBlock(p, TIEBlockRelease{len}); // zero pages
    }
#endif
    // calloc hands out a large zeroed block without writing it once more.
    void* p = fill == TIEBlockFill::Zeroed ? std::calloc(bytes, 1) : std::malloc(bytes);
    return TIEPixelBlock(static_cast<uint8_t*>(p));
}

size_t IEPooledBlockCount() {
#if defined(__linux__)
    TBlockPool& pool = Pool();
    std::lock_guard<std::mutex> g(pool.lock);
    return pool.blocks.size();
#else
    return 0;
#endif
}

size_t IEPooledBytes() {
#if defined(__linux__)
    TBlockPool& pool = Pool();
    std::lock_guard<std::mutex> g(pool.lock);
    return pool.bytes;
#else
    return 0;
#endif
}

void IEEmptyBlockPool() {
#if defined(__linux__)
    std::vector<TBlockPool::Entry> blocks;
    {
        TBlockPool& pool = Pool();
        std::lock_guard<std::mutex> g(pool.lock);
        blocks.swap(pool.blocks);
        pool.bytes = 0;
    }
    for (const auto& b : blocks) munmap(b.p, b.len);
#endif
}

} // namespace pictor
