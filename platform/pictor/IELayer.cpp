// A layer of the view: its bitmap and its settings. Apart from the view, so that the readers that
// make layers (PSD) link without it.
#include "IEView.h"

namespace pictor {

// A new layer starts with an empty 0x0 24-bit bitmap and a GUID of its own.
TIELayer::TIELayer() : fBitmap(std::make_unique<TIEBitmap>(0, 0, ie24RGB)), fGUID(rtl::CreateGUID()) {}

TIELayer::TIELayer(std::unique_ptr<TIEBitmap> bitmap) : fBitmap(std::move(bitmap)), fGUID(rtl::CreateGUID()) {}

// The copy gets a fresh GUID, since neither Assign nor AssignSettings copies fGUID.
TIELayer::TIELayer(const TIELayer& source) : TObject(), fGUID(rtl::CreateGUID()) { Assign(source); }

TIELayer::~TIELayer() = default;

void TIELayer::Assign(const TIELayer& source) {
    // Assigning a layer to itself changes nothing.
    if (&source == this) return;
    std::unique_ptr<TIEBitmap> copy;
    // A source without a bitmap leaves this layer without one too.
    if (source.fBitmap) {
        copy = std::make_unique<TIEBitmap>();
        copy->Assign(*source.fBitmap);
    }
    fBitmap = std::move(copy);
    AssignSettings(source);
}

void TIELayer::AssignSettings(const TIELayer& source) {
    if (&source == this) return;
    Name = source.Name;
    PosX = source.PosX;
    PosY = source.PosY;
    Opacity = source.Opacity;
    Transparency = source.Transparency;
    Visible = source.Visible;
    Operation = source.Operation;
    BlendKey = source.BlendKey;
    Selected = source.Selected;
    Locked = source.Locked;
    IsMask = source.IsMask;
    // The display size travels with its set-flags, so Width and Height follow either the stored
    // size or the bitmap, as in the source.
    fDisplayWidth = source.fDisplayWidth;
    fDisplayHeight = source.fDisplayHeight;
    fWidthSet = source.fWidthSet;
    fHeightSet = source.fHeightSet;
}

// Until a display width is set, the layer's width follows its bitmap.
int TIELayer::Width() const { return fWidthSet ? fDisplayWidth : BitmapWidth(); }
int TIELayer::Height() const { return fHeightSet ? fDisplayHeight : BitmapHeight(); }

} // namespace pictor
