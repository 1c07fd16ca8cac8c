// The imaging pack's names of the pixel-block allocator, which lives in the class library
// (platform/rtl/PixelMemory.h) so that its bitmaps take their blocks from it as well.
#pragma once

#include "platform/rtl/PixelMemory.h"

namespace pictor {

constexpr size_t IELargeBlockBytes = rtl::LargePixelBlockBytes;
using TIEBlockRelease = rtl::TPixelBlockRelease;
using TIEPixelBlock = rtl::TPixelBlock;
using TIEBlockFill = rtl::TPixelBlockFill;
inline TIEPixelBlock IETakeBlock(size_t bytes, TIEBlockFill fill) { return rtl::TakePixelBlock(bytes, fill); }
constexpr size_t IEPoolMaxBytes = rtl::PixelPoolMaxBytes;
inline size_t IEPooledBlockCount() { return rtl::PooledPixelBlockCount(); }
inline size_t IEPooledBytes() { return rtl::PooledPixelBytes(); }
inline void IEEmptyBlockPool() { rtl::EmptyPixelBlockPool(); }

} // namespace pictor
