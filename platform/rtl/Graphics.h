// Class-library graphics basics: colours and a minimal device-independent bitmap.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Classes.h"
#include "Events.h"
#include "PixelMemory.h"

namespace vcl { class TCanvas; }

namespace rtl {

// 0x00BBGGRR; values with the top byte 0x80 (or 0xFF) name system colours.
using TColor = int32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clLtGray = 0xC0C0C0;
constexpr TColor clDkGray = 0x808080;
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;
// System colours: 0xFF000000 | index, as the class library numbers them.
constexpr TColor clScrollBar = static_cast<TColor>(0xFF000000u);
constexpr TColor clBackground = static_cast<TColor>(0xFF000001u);
constexpr TColor clActiveCaption = static_cast<TColor>(0xFF000002u);
constexpr TColor clInactiveCaption = static_cast<TColor>(0xFF000003u);
constexpr TColor clMenu = static_cast<TColor>(0xFF000004u);
constexpr TColor clWindow = static_cast<TColor>(0xFF000005u);
constexpr TColor clWindowFrame = static_cast<TColor>(0xFF000006u);
constexpr TColor clMenuText = static_cast<TColor>(0xFF000007u);
constexpr TColor clWindowText = static_cast<TColor>(0xFF000008u);
constexpr TColor clCaptionText = static_cast<TColor>(0xFF000009u);
constexpr TColor clActiveBorder = static_cast<TColor>(0xFF00000Au);
constexpr TColor clInactiveBorder = static_cast<TColor>(0xFF00000Bu);
constexpr TColor clAppWorkSpace = static_cast<TColor>(0xFF00000Cu);
constexpr TColor clBtnFace = static_cast<TColor>(0xFF00000Fu);
constexpr TColor clHighlight = static_cast<TColor>(0xFF00000Du);
constexpr TColor clHighlightText = static_cast<TColor>(0xFF00000Eu);
constexpr TColor clBtnShadow = static_cast<TColor>(0xFF000010u);
constexpr TColor clGrayText = static_cast<TColor>(0xFF000011u);
constexpr TColor clBtnText = static_cast<TColor>(0xFF000012u);
constexpr TColor clInactiveCaptionText = static_cast<TColor>(0xFF000013u);
constexpr TColor clBtnHighlight = static_cast<TColor>(0xFF000014u);
constexpr TColor cl3DDkShadow = static_cast<TColor>(0xFF000015u);
constexpr TColor cl3DLight = static_cast<TColor>(0xFF000016u);
constexpr TColor clInfoText = static_cast<TColor>(0xFF000017u);
constexpr TColor clInfoBk = static_cast<TColor>(0xFF000018u);
constexpr TColor clHotLight = static_cast<TColor>(0xFF00001Au);
constexpr TColor clGradientActiveCaption = static_cast<TColor>(0xFF00001Bu);
constexpr TColor clGradientInactiveCaption = static_cast<TColor>(0xFF00001Cu);
constexpr TColor clMenuHighlight = static_cast<TColor>(0xFF00001Du);
constexpr TColor clMenuBar = static_cast<TColor>(0xFF00001Eu);

// System colours become fixed light-theme values; plain colours pass unchanged.
TColor ColorToRGB(TColor c);
inline uint8_t GetRValue(TColor c) { return static_cast<uint8_t>(c & 0xFF); }
inline uint8_t GetGValue(TColor c) { return static_cast<uint8_t>((c >> 8) & 0xFF); }
inline uint8_t GetBValue(TColor c) { return static_cast<uint8_t>((c >> 16) & 0xFF); }
inline TColor RGBColor(uint8_t r, uint8_t g, uint8_t b) { return r | (g << 8) | (b << 16); }

enum class TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };

// A picture file or stream that its graphic class cannot read or write.
class EInvalidGraphic : public Exception { using Exception::Exception; };

// A picture of some kind (bitmap, JPEG, PNG): its size and its pixels as a bitmap, so a canvas
// can draw any of them.
class TGraphic : public TPersistent {
public:
    std::string ClassName() const override { return "TGraphic"; }
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    bool Empty() const { return Width() <= 0 || Height() <= 0; }
    // The decoded pixels; null when there are none.
    virtual const class TBitmap* AsBitmap() const = 0;
    // Files and streams in the graphic's own format; the base refuses.
    virtual void LoadFromStream(TStream& stream);
    virtual void SaveToStream(TStream& stream) const;
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName) const;
    bool Transparent = false;
    // The caller's flag: set by whoever changes the pixels (the processing frame's Update), never here.
    bool Modified = false;
    TNotifyEvent OnChange;
};

// A bitmap of pf24bit (b, g, r) or pf32bit (b, g, r, a) top-down rows, 4-byte aligned.
// Its Canvas comes with the forms library (vcl), which draws on these rows.
class TBitmap : public TGraphic {
public:
    TBitmap();
    TBitmap(int width, int height, TPixelFormat pf = TPixelFormat::pf24bit);
    ~TBitmap() override;
    // Copies take size, format and pixels; each bitmap keeps its own canvas.
    TBitmap(const TBitmap& other);
    TBitmap& operator=(const TBitmap& other);
    std::string ClassName() const override { return "TBitmap"; }
    int Width() const override { return fWidth; }
    int Height() const override { return fHeight; }
    const TBitmap* AsBitmap() const override { return this; }
    TPixelFormat PixelFormat() const { return fPixelFormat; }
    void SetSize(int width, int height);
    // A new size whose pixels the caller writes whole: none is kept or cleared (the row padding
    // is zero). The same size keeps the block as it is.
    void SetSizeForOverwrite(int width, int height);
    void SetWidth(int width) { SetSize(width, fHeight); }
    void SetHeight(int height) { SetSize(fWidth, height); }
    void SetPixelFormat(TPixelFormat pf); // pf24bit or pf32bit; content is kept where it can be
    uint8_t* ScanLine(int row);
    const uint8_t* ScanLine(int row) const;
    int RowBytes() const { return fRowBytes; }
    // Created on first use; defined by the forms library.
    vcl::TCanvas* Canvas();
    // Copies size, format and pixels of another bitmap (or of any graphic's pixels).
    void Assign(const TPersistent* source) override;
    // Windows bitmap files (.bmp), 24- or 32-bit uncompressed; others raise EInvalidGraphic.
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) const override;
private:
    void Reallocate(int width, int height, TPixelFormat pf, bool keep = true);
    int fWidth = 0, fHeight = 0, fRowBytes = 0;
    TPixelFormat fPixelFormat = TPixelFormat::pf24bit;
    TPixelBlock fBits; // fRowBytes x fHeight bytes; null when either is 0
    std::unique_ptr<TObject> fCanvas;
};

} // namespace rtl
