// The imaging pack's names of the pixel-block allocator, which lives in the class library
// (platform/rtl/PixelMemory.h) so that its bitmaps take their blocks from it as well.
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>

#include "platform/rtl/PixelMemory.h"

namespace pictor {

constexpr size_t IELargeBlockBytes = rtl::LargePixelBlockBytes;
using TIEBlockRelease = rtl::TPixelBlockRelease;
using TIEPixelBlock = rtl::TPixelBlock;
using TIEBlockFill = rtl::TPixelBlockFill;
inline TIEPixelBlock IETakeBlock(size_t bytes, TIEBlockFill fill) { return rtl::TakePixelBlock(bytes, fill); }
inline TIEPixelBlock IETakeUnpooledBlock(size_t bytes) { return rtl::TakeUnpooledPixelBlock(bytes); }
constexpr size_t IEPoolMaxBytes = rtl::PixelPoolMaxBytes;
inline size_t IEPooledBlockCount() { return rtl::PooledPixelBlockCount(); }
inline size_t IEPooledBytes() { return rtl::PooledPixelBytes(); }
inline void IEEmptyBlockPool() { rtl::EmptyPixelBlockPool(); }

// A routine's plane of `count` values of a trivial type T from the pixel pool, contents undefined
// (the caller writes every value it reads): a large plane comes in huge pages, and again from the
// pool on the next call, instead of faulting fresh pages each time. Throws std::bad_alloc when the
// memory cannot be had.
template <typename T>
struct TIEPlaneRelease {
    TIEBlockRelease block;
    void operator()(T* p) const noexcept { block(reinterpret_cast<uint8_t*>(p)); }
};
template <typename T>
using TIEPlane = std::unique_ptr<T[], TIEPlaneRelease<T>>;
template <typename T>
TIEPlane<T> IETakePlane(size_t count) {
    static_assert(std::is_trivially_copyable_v<T> && alignof(T) <= 16);
    if (count == 0) return TIEPlane<T>();
    if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    TIEPixelBlock block = IETakeBlock(count * sizeof(T), TIEBlockFill::Overwrite);
    if (!block) throw std::bad_alloc();
    const TIEBlockRelease release = block.get_deleter();
    return TIEPlane<T>(reinterpret_cast<T*>(block.release()), TIEPlaneRelease<T>{release});
}

} // namespace pictor
