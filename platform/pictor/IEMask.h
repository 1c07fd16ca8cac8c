// TIEMask: the selection mask, 1 or 8 bits a pixel, with an exact inclusive bounding box.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/rtl/PixelMemory.h"

#include "IETypes.h"

namespace pictor {

class TIEBitmap;

class TIEMask : public TObject {
public:
    TIEMask() = default;
    TIEMask(int width, int height, int bitsPerPixel = 8) { AllocateBits(width, height, bitsPerPixel); }
    TIEMask(const TIEMask& other) : TObject() { Assign(other); }
    TIEMask& operator=(const TIEMask& other) {
        Assign(other);
        return *this;
    }
    // A move hands the block over and leaves the source an empty 0 x 0 mask.
    TIEMask(TIEMask&& other) noexcept : TObject() { TakeFrom(other); }
    TIEMask& operator=(TIEMask&& other) noexcept {
        if (&other != this) TakeFrom(other);
        return *this;
    }

    // Zeroed; bitsPerPixel is 1 or 8 (others raise EIEException); negative sizes raise ERangeError.
    void AllocateBits(int width, int height, int bitsPerPixel);
    void Assign(const TIEMask& source);
    void Clear(); // every pixel 0, keeps the size
    int Width() const { return fWidth; }
    int Height() const { return fHeight; }
    int BitsPerPixel() const { return fBitsPerPixel; }
    bool IsEmpty() const { return fX2 < fX1 || fY2 < fY1; }

    // Inclusive bounding box of the non-zero pixels; x2 < x1 when empty.
    int fX1 = 0, fY1 = 0, fX2 = -1, fY2 = -1;
    void SyncRect(); // recomputes the box from the pixels

    // 0 outside (negatives too); a 1-bit mask reads 255 for a set pixel.
    int GetPixel(int x, int y) const;
    // Ignored outside; value limited to 0..255, a 1-bit mask sets any non-zero value.
    // Clearing an edge pixel keeps the box exact.
    void SetPixel(int x, int y, int value);
    bool IsPointInside(int x, int y) const { return GetPixel(x, y) != 0; }
    void Fill(int value);
    void FillRect(int x1, int y1, int x2, int y2, int value); // inclusive, clipped
    void Negative(); // inverts every pixel (255 - v; 1-bit toggles)

    uint8_t* ScanLine(int row) { return fBits.get() + static_cast<size_t>(row) * static_cast<size_t>(fRowLen); }
    const uint8_t* ScanLine(int row) const { return fBits.get() + static_cast<size_t>(row) * static_cast<size_t>(fRowLen); }
    int RowLen() const { return fRowLen; }

    // Copies source into dest where the mask is set: 255 copies, 0 leaves, 1..254 blends
    // (s*m + d*(255-m) + 127) div 255 per channel (16-bit words alike; floats s*m/255 + d*(255-m)/255;
    // the signed a and b of ieCIELab offset by 128 first); ie1g and ie8p copy where m >= 128.
    // Formats that differ are converted per pixel into dest's format. Only the bounding box is read.
    // srcOnlyMask: source covers just the bounding box; dstOnlyMask: dest does.
    // useAlphaChannel: the alpha channels are copied the same way.
    void CopyIEBitmap(TIEBitmap& dest, const TIEBitmap& source, bool dstOnlyMask, bool srcOnlyMask,
                      bool useAlphaChannel) const;

private:
    void GrowBox(int x, int y);
    void ShrinkBoxAfterClear(int x, int y);
    // Recomputes the box from the pixels of the inclusive area x1..x2, y1..y2, which must hold every
    // non-zero pixel.
    void RecomputeBoxWithin(int x1, int y1, int x2, int y2);
    // First / last column in x1..x2 of row y with a non-zero pixel; -1 when none.
    int FirstSetInRow(int y, int x1, int x2) const;
    int LastSetInRow(int y, int x1, int x2) const;
    void ClearPaddingBits();
    void TakeFrom(TIEMask& other) noexcept {
        fBits = std::move(other.fBits);
        fWidth = other.fWidth; fHeight = other.fHeight; fBitsPerPixel = other.fBitsPerPixel; fRowLen = other.fRowLen;
        fX1 = other.fX1; fY1 = other.fY1; fX2 = other.fX2; fY2 = other.fY2;
        other.fWidth = other.fHeight = other.fRowLen = 0;
        other.fX1 = other.fY1 = 0;
        other.fX2 = other.fY2 = -1;
    }
    size_t Bytes() const { return static_cast<size_t>(fRowLen) * static_cast<size_t>(fHeight); }
    int fWidth = 0, fHeight = 0, fBitsPerPixel = 8, fRowLen = 0;
    // From the pixel memory: a photo-sized mask arrives zeroed without a pass and reuses a freed
    // block of its length.
    rtl::TPixelBlock fBits;
};

} // namespace pictor
