// Controls that show a TBitmap32: TImage32 (plain, stretched or scaled) and TImgView32 (scaled,
// centred, scrolled). Each paints its bitmap by nearest sample into its surface through the
// same mapping that ControlToBitmap answers with, so the pixel a click names is the one shown
// under the pointer.
#pragma once

#include <memory>

#include "GR32.h"
#include "platform/vcl/Controls.h"

namespace gr32 {

enum TScaleMode {
    smNormal,  // 1:1
    smStretch, // fills the viewport, each axis on its own
    smScale,   // by Scale
    smOptimal  // 1:1 when it fits, else shrunk to fit keeping its proportions
};
enum TBitmapAlign { baTopLeft, baCenter };

class TCustomImage32 : public vcl::TCustomControl {
public:
    explicit TCustomImage32(vcl::TComponent* owner = nullptr);
    ~TCustomImage32() override;
    std::string ClassName() const override { return "TCustomImage32"; }

    // The control's own bitmap; setting one copies it (later changes of the source do not show).
    TBitmap32* Bitmap() { return fBitmap.get(); }
    const TBitmap32* Bitmap() const { return fBitmap.get(); }
    void SetBitmap(const TBitmap32* source);

    TScaleMode ScaleMode() const { return fScaleMode; }
    void SetScaleMode(TScaleMode m);
    // Zoom factor of smScale; zero, negative and non-finite values are ignored.
    double Scale() const { return fScale; }
    void SetScale(double s);
    TBitmapAlign BitmapAlign() const { return fBitmapAlign; }
    void SetBitmapAlign(TBitmapAlign a);

    // The bitmap pixel shown at a control point. outside is true when the point shows no pixel of
    // the bitmap (beside the image, on a scroll bar, off the control, or an empty bitmap); the
    // position returned then lies off the bitmap and must not be read.
    TPoint ControlToBitmap(const TPoint& controlPt, bool& outside) const;
    TPoint ControlToBitmap(const TPoint& controlPt) const;
    // The control point of a bitmap pixel's top-left corner.
    TPoint BitmapToControl(const TPoint& bitmapPt) const;
    // Where the whole bitmap lands in control coordinates (right and bottom exclusive).
    TRect GetBitmapRect() const;
    // The part of the client that shows the image (the client less scroll bars).
    virtual TRect GetViewportRect() const;

    // Fires after the bitmap changed (the control repaints itself).
    TNotifyEvent OnBitmapChange;

protected:
    struct TLayout {
        double OffsetX = 0, OffsetY = 0; // control position of bitmap (0, 0)
        double ScaleX = 1, ScaleY = 1;
        TRect Viewport;
    };
    virtual TLayout Layout() const;
    // The scale factors of the scale mode for a viewport of that size.
    void ScaleFor(int viewW, int viewH, double& sx, double& sy) const;
    // Viewport-sized layout for a scale (centred or at the top left as asked).
    TLayout PlaceScaled(double sx, double sy, const TRect& viewport, bool centre) const;
    void Paint() override;
    // Extra drawing over the image (scroll bars).
    virtual void PaintOverlay() {}
    void LayoutChanged();
    // The bitmap column (row) that control column x (row y) samples: the pixel centre mapped back.
    static int64_t MapBack(int64_t c, double offset, double scale);

private:
    void BitmapChanged();
    std::unique_ptr<TBitmap32> fBitmap;
    TScaleMode fScaleMode = smNormal;
    double fScale = 1.0;
    TBitmapAlign fBitmapAlign = baTopLeft;
};

class TImage32 : public TCustomImage32 {
public:
    explicit TImage32(vcl::TComponent* owner = nullptr) : TCustomImage32(owner) {}
    std::string ClassName() const override { return "TImage32"; }
};

enum TScrollBarVisibility { svAlways, svHidden, svAuto };

// Scaled by default, the bitmap centred when it is smaller than the viewport; a larger one is
// scrolled (scroll bars of ScrollBarSize take the edges where needed; the wheel scrolls, with
// Shift sideways).
class TImgView32 : public TCustomImage32 {
public:
    explicit TImgView32(vcl::TComponent* owner = nullptr);
    std::string ClassName() const override { return "TImgView32"; }

    bool Centered() const { return fCentered; }
    void SetCentered(bool c);
    int ScrollBarSize() const { return fScrollBarSize; }
    void SetScrollBarSize(int size);
    TScrollBarVisibility ScrollBarVisibility() const { return fScrollBarVisibility; }
    void SetScrollBarVisibility(TScrollBarVisibility v);

    // Scroll position (the viewport's left/top in scaled image pixels), clamped to what can scroll.
    int ScrollX() const;
    int ScrollY() const;
    void SetScroll(int x, int y);
    void Scroll(int dx, int dy) { SetScroll(ScrollX() + dx, ScrollY() + dy); }
    TRect GetViewportRect() const override;

    bool MouseWheel(vcl::TShiftState shift, int wheelDelta, const TPoint& mousePos) override;
    // A left press on a scroll bar puts the thumb's middle under the pointer and drags it until
    // the release (the events still fire; the point lies outside the image).
    void MouseDown(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) override;
    void MouseMove(vcl::TShiftState shift, int x, int y) override;
    void MouseUp(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) override;

protected:
    TLayout Layout() const override;
    void PaintOverlay() override;

private:
    struct TBars {
        bool H = false, V = false;
        int ViewW = 0, ViewH = 0;
        double ScaledW = 0, ScaledH = 0;
    };
    TBars Bars() const;
    // Place and length of a bar's thumb along a track of the view's length.
    static void Thumb(int track, double scaled, int pos, int& start, int& len);
    void DragBar(int x, int y);
    enum class TBarDrag { None, Horizontal, Vertical };
    TBarDrag fBarDrag = TBarDrag::None;
    int MaxScrollX(const TBars& b) const;
    int MaxScrollY(const TBars& b) const;
    bool fCentered = true;
    int fScrollBarSize = 16;
    TScrollBarVisibility fScrollBarVisibility = svAuto;
    int fScrollX = 0, fScrollY = 0;
};

} // namespace gr32
