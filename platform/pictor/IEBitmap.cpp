// TIEBitmap core: storage, sizes, alpha channel, assignment and wrapping a TBitmap.
// Conversions, pixel access by TRGB and geometry live in IEBitmap_Convert.cpp and IEBitmap_Geometry.cpp.
#include "IEBitmap.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "../rtl/Graphics.h"
#include "IEParallel.h"

namespace pictor {

const char* PixelFormatName(TIEPixelFormat f) {
    static const char* const names[] = {"ienull", "ie1g",  "ie8p",    "ie8g",     "ie16g",  "ie24RGB",
                                        "ie32f",  "ieCMYK", "ie48RGB", "ieCIELab", "ie32RGB"};
    return f < IEPixelFormatCount ? names[f] : "?";
}

TIEBitmap::TIEBitmap() = default;

TIEBitmap::TIEBitmap(int width, int height, TIEPixelFormat format) { Allocate(width, height, format); }

TIEBitmap::TIEBitmap(const TIEBitmap& source, int x, int y, int w, int h) {
    const int x1 = std::max(0, x), y1 = std::max(0, y);
    const int x2 = std::min(source.Width(), x + std::max(0, w));
    const int y2 = std::min(source.Height(), y + std::max(0, h));
    Allocate(std::max(0, x2 - x1), std::max(0, y2 - y1), source.PixelFormat());
    fPalette = source.fPalette;
    if (!IsEmpty()) source.CopyRectTo(*this, x1, y1, 0, 0, fWidth, fHeight, false);
}

TIEBitmap::~TIEBitmap() = default;

int TIEBitmap::BitCountOf(TIEPixelFormat format) {
    switch (format) {
        case ie1g: return 1;
        case ie8p: case ie8g: return 8;
        case ie16g: return 16;
        case ie24RGB: case ieCIELab: return 24;
        case ie32f: case ieCMYK: case ie32RGB: return 32;
        case ie48RGB: return 48;
        default: return 0;
    }
}

int TIEBitmap::ChannelCountOf(TIEPixelFormat format) {
    switch (format) {
        case ie1g: case ie8p: case ie8g: case ie16g: case ie32f: return 1;
        case ie24RGB: case ie48RGB: case ieCIELab: return 3;
        case ieCMYK: case ie32RGB: return 4;
        default: return 0;
    }
}

int TIEBitmap::BitCount() const { return BitCountOf(fPixelFormat); }
int TIEBitmap::ChannelCount() const { return ChannelCountOf(fPixelFormat); }

int TIEBitmap::RowBytesOf(int width, TIEPixelFormat format) {
    const int64_t bits = static_cast<int64_t>(width) * BitCountOf(format);
    return static_cast<int>(((bits + 31) / 32) * 4);
}

void TIEBitmap::Release() {
    fOwned.reset();
    fBits = nullptr;
    fExternal = nullptr;
    fWidth = fHeight = fRowLen = 0;
}

void TIEBitmap::Allocate(int width, int height, TIEPixelFormat format) {
    AllocateBlock(width, height, format, TIEBlockFill::Zeroed);
}

void TIEBitmap::AllocateForOverwrite(int width, int height, TIEPixelFormat format) {
    AllocateBlock(width, height, format, TIEBlockFill::Overwrite);
}

namespace {
// Only the pixels are the caller's to write: the padding must not show a reused block's old
// bytes (whole rows are copied and saved).
void ClearRowPadding(uint8_t* bits, int width, int height, int rowLen, TIEPixelFormat format) {
    const size_t pixelBytes = static_cast<size_t>((static_cast<int64_t>(width) * TIEBitmap::BitCountOf(format) + 7) / 8);
    if (pixelBytes < static_cast<size_t>(rowLen))
        for (int y = 0; y < height; ++y)
            std::memset(bits + static_cast<size_t>(y) * static_cast<size_t>(rowLen) + pixelBytes, 0,
                        static_cast<size_t>(rowLen) - pixelBytes);
}
} // namespace

void TIEBitmap::AllocateBlock(int width, int height, TIEPixelFormat format, TIEBlockFill fill) {
    if (width < 0 || height < 0) throw rtl::ERangeError("Invalid bitmap size");
    if (static_cast<int64_t>(width) * height > MaxPixels)
        throw EIEException("Bitmap too large (" + std::to_string(width) + " x " + std::to_string(height) + ")");
    const int rowLen = RowBytesOf(width, format);
    const size_t total = static_cast<size_t>(rowLen) * static_cast<size_t>(height);
    // A block of the same length is used again in place: its pages are in memory already, where a
    // new large block's first pass costs tens of thousands of page faults.
    if (fOwned && !fExternal && total > 0 && total == static_cast<size_t>(fRowLen) * static_cast<size_t>(fHeight)) {
        if (fill == TIEBlockFill::Zeroed) std::memset(fBits, 0, total);
        fWidth = width;
        fHeight = height;
        fRowLen = rowLen;
        fPixelFormat = format;
        if (fill == TIEBlockFill::Overwrite) ClearRowPadding(fBits, width, height, rowLen, format);
        if (fAlpha && (fAlpha->Width() != width || fAlpha->Height() != height)) fAlpha.reset();
        return;
    }
    TIEPixelBlock bits;
    if (total > 0) {
        bits = IETakeBlock(total, fill);
        if (!bits) throw EIEOutOfMemory("Not enough memory for a " + std::to_string(width) + " x " +
                                      std::to_string(height) + " bitmap");
    }
    Release();
    fOwned = std::move(bits);
    fBits = fOwned.get();
    fWidth = width;
    fHeight = height;
    fRowLen = rowLen;
    fPixelFormat = format;
    if (fill == TIEBlockFill::Overwrite && fBits) ClearRowPadding(fBits, width, height, rowLen, format);
    if (fAlpha && (fAlpha->Width() != width || fAlpha->Height() != height)) fAlpha.reset();
}

void TIEBitmap::FreeImage() {
    Release();
    fPixelFormat = ienull;
    fAlpha.reset();
}

TIEBitmap* TIEBitmap::AlphaChannel() {
    if (!fAlpha) {
        fAlpha = std::make_unique<TIEBitmap>();
        fAlpha->AllocateForOverwrite(fWidth, fHeight, ie8g); // every byte is filled next
        fAlpha->Fill(255);
        fAlpha->Full = true;
    }
    return fAlpha.get();
}

void TIEBitmap::SyncFull() {
    bool full = true;
    for (int y = 0; y < fHeight && full; ++y) {
        const uint8_t* row = ScanLine(y);
        for (int x = 0; x < fWidth; ++x)
            if (row[x] != 255) { full = false; break; }
    }
    Full = full;
}

void TIEBitmap::RemoveAlphaChannel() { fAlpha.reset(); }

std::unique_ptr<TIEBitmap> TIEBitmap::DetachAlphaChannel() { return std::move(fAlpha); }

void TIEBitmap::ReplaceAlphaChannel(std::unique_ptr<TIEBitmap> alpha) {
    if (alpha && (alpha->Width() != fWidth || alpha->Height() != fHeight || alpha->PixelFormat() != ie8g))
        throw EIEException("Alpha channel does not fit the bitmap");
    fAlpha = std::move(alpha);
}

void TIEBitmap::Assign(const TIEBitmap& source) {
    if (&source == this) return;
    // An alpha channel of the same size is copied into in place, and a new one is had before
    // anything changes: a picture put back into its own blocks needs no memory, and a shortage
    // leaves the bitmap as it was instead of new pixels beside the old alpha.
    const TIEBitmap* sourceAlpha = source.fAlpha.get();
    const bool alphaInPlace = sourceAlpha && fAlpha && !fAlpha->fExternal && source.fWidth == fWidth &&
                              source.fHeight == fHeight && fAlpha->fWidth == sourceAlpha->fWidth &&
                              fAlpha->fHeight == sourceAlpha->fHeight &&
                              fAlpha->fPixelFormat == sourceAlpha->fPixelFormat;
    std::unique_ptr<TIEBitmap> alpha;
    if (sourceAlpha && !alphaInPlace) {
        alpha = std::make_unique<TIEBitmap>();
        alpha->Assign(*sourceAlpha);
    }
    AssignImage(source); // of the same size, it keeps its alpha channel
    if (alphaInPlace) fAlpha->Assign(*sourceAlpha);
    else fAlpha = std::move(alpha);
    if (fAlpha) fAlpha->Full = sourceAlpha->Full;
    Full = source.Full;
}

void TIEBitmap::AssignImage(const TIEBitmap& source) {
    if (&source == this) return;
    const bool sameSize = source.fWidth == fWidth && source.fHeight == fHeight;
    std::unique_ptr<TIEBitmap> keptAlpha = sameSize ? std::move(fAlpha) : nullptr;
    if (fExternal && (!sameSize || source.fPixelFormat != fPixelFormat))
        throw EIEException("Cannot change the size or format of a bitmap wrapped around a TBitmap");
    // Every row is copied whole (same format and width, so the same row length, padding included).
    if (!fExternal) AllocateForOverwrite(source.fWidth, source.fHeight, source.fPixelFormat);
    const size_t rowBytes = static_cast<size_t>(std::min(fRowLen, source.fRowLen));
    // A bitmap of width 0 has rows of no bytes and no storage: nothing to copy. A large image is
    // copied in row bands on every processor.
    if (rowBytes > 0)
        IEParallelRows(0, fHeight, int64_t(fWidth) * fHeight, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) std::memcpy(ScanLine(y), source.ScanLine(y), rowBytes);
        });
    fPalette = source.fPalette;
    fAlpha = std::move(keptAlpha);
}

void TIEBitmap::TakeImage(TIEBitmap& source) {
    if (&source == this) return;
    if (source.fExternal || fExternal) {
        AssignImage(source);
        source.FreeImage();
        return;
    }
    const bool sameSize = source.fWidth == fWidth && source.fHeight == fHeight;
    std::unique_ptr<TIEBitmap> keptAlpha = sameSize ? std::move(fAlpha) : nullptr;
    fOwned = std::move(source.fOwned);
    fBits = source.fBits;
    fWidth = source.fWidth;
    fHeight = source.fHeight;
    fRowLen = source.fRowLen;
    fPixelFormat = source.fPixelFormat;
    fPalette = source.fPalette;
    fAlpha = std::move(keptAlpha);
    source.fBits = nullptr;
    source.FreeImage();
}

void TIEBitmap::EncapsulateTBitmap(rtl::TBitmap* bitmap, bool copyAlpha) {
    (void)copyAlpha;
    if (!bitmap) throw EIEException("Destination cannot be nil");
    TIEPixelFormat f;
    if (bitmap->PixelFormat() == rtl::TPixelFormat::pf24bit) f = ie24RGB;
    else if (bitmap->PixelFormat() == rtl::TPixelFormat::pf32bit) f = ie32RGB;
    else throw EIEException("Unsupported TBitmap pixel format");
    const bool same = fExternal == bitmap && fWidth == bitmap->Width() && fHeight == bitmap->Height() &&
                      fPixelFormat == f && (fHeight == 0 || fBits == bitmap->ScanLine(0));
    if (same) return;
    Release();
    fExternal = bitmap;
    fWidth = bitmap->Width();
    fHeight = bitmap->Height();
    fPixelFormat = f;
    fRowLen = bitmap->RowBytes();
    fBits = fHeight > 0 ? bitmap->ScanLine(0) : nullptr;
    if (fAlpha && (fAlpha->Width() != fWidth || fAlpha->Height() != fHeight)) fAlpha.reset();
}

void TIEBitmap::CopyToTBitmap(rtl::TBitmap& dest) const {
    dest.SetPixelFormat(rtl::TPixelFormat::pf24bit);
    dest.SetSize(fWidth, fHeight);
    if (fWidth <= 0 || fHeight <= 0) return;
    TIEBitmap wrapped;
    wrapped.EncapsulateTBitmap(&dest, false);
    CopyRectTo(wrapped, 0, 0, 0, 0, fWidth, fHeight, false);
}

} // namespace pictor
