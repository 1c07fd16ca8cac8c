// TIEBitmap: the imaging pack's image container, in eleven pixel formats with an optional alpha channel.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>

#include "IEPixelMemory.h"
#include "IETypes.h"

namespace rtl { class TBitmap; }

namespace pictor {

enum class TIEHAlign { iehLeft, iehCenter, iehRight };
enum class TIEVAlign { ievTop, ievCenter, ievBottom };

// Rows are top-down, each a multiple of 4 bytes long. Layouts by format:
//   ie1g     8 pixels a byte, leftmost pixel in the most significant bit, set = white
//   ie8p     palette index          ie8g   one byte          ie16g  one word
//   ie24RGB  bytes b, g, r          ie32f  single float 0..1 ie48RGB words r, g, b
//   ieCMYK   TCMYK (complements)    ieCIELab TCIELab         ie32RGB bytes b, g, r, 255
class TIEBitmap : public TObject {
public:
    TIEBitmap();
    TIEBitmap(int width, int height, TIEPixelFormat format = ie24RGB);
    // A copy of the rectangle x, y, w, h of source (clipped), same format, without alpha.
    TIEBitmap(const TIEBitmap& source, int x, int y, int w, int h);
    ~TIEBitmap() override;
    TIEBitmap(const TIEBitmap&) = delete;
    TIEBitmap& operator=(const TIEBitmap&) = delete;

    // Zero-filled. Negative sizes raise ERangeError; more than 2^31 pixels raise EIEException.
    void Allocate(int width, int height, TIEPixelFormat format);
    // As Allocate, but the pixel bytes are left undefined (a reused block is not cleared; the row
    // padding is still zeroed): for callers that write every pixel before reading any.
    void AllocateForOverwrite(int width, int height, TIEPixelFormat format);
    void FreeImage();

    int Width() const { return fWidth; }
    int Height() const { return fHeight; }
    TIEPixelFormat PixelFormat() const { return fPixelFormat; }
    // Converts the pixels (see ConvertTo); refused on a bitmap wrapping a TBitmap.
    void SetPixelFormat(TIEPixelFormat format);
    bool IsEmpty() const { return fWidth == 0 || fHeight == 0; }
    int BitCount() const;
    int ChannelCount() const;
    static int BitCountOf(TIEPixelFormat format);
    static int ChannelCountOf(TIEPixelFormat format);
    static int RowBytesOf(int width, TIEPixelFormat format);

    // Row access.
    uint8_t* ScanLine(int row) { return fBits + static_cast<ptrdiff_t>(row) * fRowLen; }
    const uint8_t* ScanLine(int row) const { return fBits + static_cast<ptrdiff_t>(row) * fRowLen; }
    int RowLen() const { return fRowLen; }
    template <typename T> T* Row(int row) { return reinterpret_cast<T*>(ScanLine(row)); }
    template <typename T> const T* Row(int row) const { return reinterpret_cast<const T*>(ScanLine(row)); }

    // Typed pixel references (no bounds check).
    TRGB& Pixels_ie24RGB(int x, int y) { return Row<TRGB>(y)[x]; }
    uint8_t& Pixels_ie8(int x, int y) { return ScanLine(y)[x]; }
    uint16_t& Pixels_ie16g(int x, int y) { return Row<uint16_t>(y)[x]; }
    float& Pixels_ie32f(int x, int y) { return Row<float>(y)[x]; }
    TRGB48& Pixels_ie48RGB(int x, int y) { return Row<TRGB48>(y)[x]; }
    TCMYK& Pixels_ieCMYK(int x, int y) { return Row<TCMYK>(y)[x]; }
    TCIELab& Pixels_ieCIELab(int x, int y) { return Row<TCIELab>(y)[x]; }
    TRGBA& Pixels_ie32RGB(int x, int y) { return Row<TRGBA>(y)[x]; }
    bool Pixels_ie1g(int x, int y) const { return (ScanLine(y)[x >> 3] >> (7 - (x & 7))) & 1; }
    void SetPixels_ie1g(int x, int y, bool v) {
        uint8_t& b = ScanLine(y)[x >> 3];
        const uint8_t bit = static_cast<uint8_t>(0x80u >> (x & 7));
        b = v ? static_cast<uint8_t>(b | bit) : static_cast<uint8_t>(b & ~bit);
    }

    // A pixel as TRGB from any format; black outside the bitmap (nothing is read there).
    TRGB GetPixels(int x, int y) const;
    // Writes a TRGB into any format by the conversion rules below; ignored outside.
    void SetPixels(int x, int y, const TRGB& c);

    // Palette of ie8p (256 entries).
    TRGB GetPalette(int i) const { return fPalette[static_cast<size_t>(i & 255)]; }
    void SetPalette(int i, const TRGB& c) { fPalette[static_cast<size_t>(i & 255)] = c; }
    const std::array<TRGB, 256>& Palette() const { return fPalette; }

    // Everything: size, format, palette, pixels, alpha.
    void Assign(const TIEBitmap& source);
    // Size, format, palette, pixels; keeps its own alpha only when the size is unchanged.
    void AssignImage(const TIEBitmap& source);
    // AssignImage without a copy: takes over the pixel block of source (which must own it), which
    // is left empty.
    void TakeImage(TIEBitmap& source);
    // Copies a rectangle into dest (clipped to both); pixels converted when the formats differ.
    void CopyRectTo(TIEBitmap& dest, int srcX, int srcY, int dstX, int dstY, int rectWidth, int rectHeight,
                    bool copyAlpha = false) const;
    // Draws the source rectangle scaled into exactly the destination rectangle with the named filter.
    // transparency 255 with opacity 1.0 copies; other values blend over dest by (transparency/255)*opacity.
    void StretchRectTo(TIEBitmap& dest, int dstX, int dstY, int dstWidth, int dstHeight, int srcX, int srcY,
                       int srcWidth, int srcHeight, TResampleFilter filter, int transparency = 255,
                       double opacity = 1.0) const;
    // New size; the old content placed by the alignments, the rest filled with background (a
    // TColor for colour formats, the channel value otherwise) and alpha with alphaFill.
    void Resize(int newWidth, int newHeight, double background, int alphaFill,
                TIEHAlign hAlign = TIEHAlign::iehLeft, TIEVAlign vAlign = TIEVAlign::ievTop);
    // Moves the inclusive rectangle to dstX, dstY (overlap-safe, clipped); the uncovered part is filled.
    void MoveRegion(int x1, int y1, int x2, int y2, int dstX, int dstY, double fill);
    // Every pixel := value (a TColor for colour formats, the channel value for grey and float formats).
    void Fill(double value);

    // The pixel-format test of the operation frame: true when the set is empty or holds the format;
    // with autoConvert, converts to the first allowed format of the preference list (else the highest).
    bool CheckFormat(TIEPixelFormatSet allowed, bool autoConvert);
    // Called with the target format before CheckFormat converts (the processing object's CheckLegacyBitmap).
    std::function<void(TIEPixelFormat)> OnBeforeConvert;
    // Converts the pixels to another format in place (alpha untouched).
    void ConvertTo(TIEPixelFormat format);
    static TIEPixelFormat ConversionTarget(TIEPixelFormat current, TIEPixelFormatSet allowed);

    // Alpha channel: an ie8g bitmap of the same size; reading it creates an opaque one (Full true).
    bool HasAlphaChannel() const { return static_cast<bool>(fAlpha); }
    TIEBitmap* AlphaChannel();
    bool Full = false; // on an alpha channel: every value is 255
    void SyncFull();   // recomputes Full from the values
    void RemoveAlphaChannel();
    std::unique_ptr<TIEBitmap> DetachAlphaChannel();
    void ReplaceAlphaChannel(std::unique_ptr<TIEBitmap> alpha);
    // alpha := min(alpha, trunc(255 * d / depth)) for chamfer distance d < depth to the nearest alpha-0 pixel.
    void FeatherAlphaEdges(int depth);

    // Shares the rows of a pf24bit/pf32bit TBitmap (ie24RGB / ie32RGB); refuses conversions afterwards.
    void EncapsulateTBitmap(rtl::TBitmap* bitmap, bool copyAlpha = false);
    bool IsEncapsulated() const { return fExternal != nullptr; }
    // The whole image into dest, which becomes pf24bit of this size (other formats converted as
    // CopyRectTo converts them; the alpha channel is not copied).
    void CopyToTBitmap(rtl::TBitmap& dest) const;

    // Largest pixel count a bitmap may have.
    static constexpr int64_t MaxPixels = int64_t(1) << 31;

private:
    void Release();
    void AllocateBlock(int width, int height, TIEPixelFormat format, TIEBlockFill fill);
    int fWidth = 0, fHeight = 0, fRowLen = 0;
    TIEPixelFormat fPixelFormat = ienull;
    uint8_t* fBits = nullptr;
    // From the pack's pixel memory: huge pages and reused blocks for large images.
    TIEPixelBlock fOwned;
    rtl::TBitmap* fExternal = nullptr;
    std::array<TRGB, 256> fPalette{};
    std::unique_ptr<TIEBitmap> fAlpha;
};

} // namespace pictor
