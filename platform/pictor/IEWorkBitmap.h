// TIEWorkBitmap: the pack's plain working raster for intermediate maps (8-bit bytes or 32-bit
// floats), zero-filled on allocation unless asked otherwise, rows top to bottom and packed without padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "IEPixelMemory.h"

namespace pictor {

enum class TIEWorkPixel : uint8_t { Byte, Float };

class TIEWorkBitmap {
public:
    TIEWorkBitmap() = default;
    // Zero-filled. Negative sizes raise ERangeError; a failed allocation raises EIEException.
    TIEWorkBitmap(int width, int height, TIEWorkPixel pixel = TIEWorkPixel::Byte) { Allocate(width, height, pixel); }
    // With TIEBlockFill::Overwrite the contents are undefined: for maps whose every value is
    // written before it is read (a reused pool block is then not cleared first).
    TIEWorkBitmap(int width, int height, TIEWorkPixel pixel, TIEBlockFill fill) { Allocate(width, height, pixel, fill); }
    TIEWorkBitmap(const TIEWorkBitmap&) = delete;
    TIEWorkBitmap& operator=(const TIEWorkBitmap&) = delete;
    TIEWorkBitmap(TIEWorkBitmap&&) noexcept = default;
    TIEWorkBitmap& operator=(TIEWorkBitmap&&) noexcept = default;

    // Replaces the contents with a zero-filled raster; on failure the old contents stay.
    void Allocate(int width, int height, TIEWorkPixel pixel = TIEWorkPixel::Byte,
                  TIEBlockFill fill = TIEBlockFill::Zeroed);
    void Clear(); // every value := 0

    int Width() const { return fWidth; }
    int Height() const { return fHeight; }
    TIEWorkPixel Pixel() const { return fPixel; }
    bool IsEmpty() const { return fWidth == 0 || fHeight == 0; }
    size_t BytesPerPixel() const { return fPixel == TIEWorkPixel::Float ? 4 : 1; }

    // [row][col] access of the 8-bit form.
    uint8_t* operator[](int row) { return fBits.get() + Offset(row); }
    const uint8_t* operator[](int row) const { return fBits.get() + Offset(row); }
    // Rows of the float form.
    float* FRow(int row) { return reinterpret_cast<float*>(fBits.get() + Offset(row)); }
    const float* FRow(int row) const { return reinterpret_cast<const float*>(fBits.get() + Offset(row)); }

private:
    size_t Offset(int row) const { return static_cast<size_t>(row) * static_cast<size_t>(fWidth) * BytesPerPixel(); }
    TIEPixelBlock fBits; // from the pack's pixel memory
    int fWidth = 0, fHeight = 0;
    TIEWorkPixel fPixel = TIEWorkPixel::Byte;
};

} // namespace pictor
