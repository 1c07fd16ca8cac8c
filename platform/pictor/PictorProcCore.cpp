// The processing object's core: attachments, the working bitmap, Background, Update, Crop and
// the undo/redo methods over the undo store. Resampling lives in IEResample.cpp.
#include "PictorProcCore.h"

#include <algorithm>

#include <cstring>
#include <cmath>

#include "IEView.h"

namespace pictor {

TPictorProcCore::TPictorProcCore(rtl::TComponent* owner) : rtl::TComponent(owner), AutoUndo(owner != nullptr) {}

TPictorProcCore::~TPictorProcCore() = default;

void TPictorProcCore::SetAttachedPictor(TPictorView* view) {
    fAttachedIEBitmap = nullptr;
    fBitmap = nullptr;
    fWrapped.reset();
    fPictorView = view;
}

void TPictorProcCore::SetAttachedIEBitmap(TIEBitmap* bitmap) {
    fPictorView = nullptr;
    fBitmap = nullptr;
    fWrapped.reset();
    fAttachedIEBitmap = bitmap;
}

void TPictorProcCore::SetAttachedBitmap(rtl::TBitmap* bitmap) {
    fPictorView = nullptr;
    fAttachedIEBitmap = nullptr;
    fWrapped.reset();
    fBitmap = bitmap;
    if (fBitmap) fWrapped = std::make_unique<TIEBitmap>();
}

// Resolved at each use: the view's current layer may change, and a TBitmap may be resized
// between calls, so the wrapper takes its rows afresh.
TIEBitmap* TPictorProcCore::IEBitmap() const {
    if (fPictorView) return fPictorView->IEBitmap();
    if (fAttachedIEBitmap) return fAttachedIEBitmap;
    if (fBitmap && fWrapped) {
        fWrapped->EncapsulateTBitmap(fBitmap, false);
        return fWrapped.get();
    }
    return nullptr;
}

rtl::TColor TPictorProcCore::GetReBackground() const {
    return fPictorView ? fPictorView->Background : fBackground;
}

void TPictorProcCore::SetReBackground(rtl::TColor c) {
    if (fPictorView) fPictorView->Background = c;
    else fBackground = c;
}

void TPictorProcCore::Update() {
    if (fPictorView) {
        fPictorView->UpdateReason = ieurImageEdited;
        fPictorView->Update();
        fPictorView->ImageChange();
    } else if (fBitmap) {
        // A TBitmap keeps no separate alpha: whatever the working copy had is dropped as is.
        if (fWrapped) fWrapped->RemoveAlphaChannel();
        fBitmap->Modified = true;
    }
}

namespace {

rtl::TPixelFormat TBitmapFormatOf(TIEPixelFormat f) {
    if (f == ie24RGB) return rtl::TPixelFormat::pf24bit;
    if (f == ie32RGB) return rtl::TPixelFormat::pf32bit;
    throw EIEException(std::string("A TBitmap cannot hold ") + PixelFormatName(f) + " pixels");
}

// Puts a whole image (size, format, palette, pixels, alpha) into the working bitmap. A wrapped
// TBitmap cannot change its size through the wrapper, so the TBitmap itself is resized first.
void PutImage(TIEBitmap& target, rtl::TBitmap* wrappedBitmap, TIEBitmap& image) {
    if (wrappedBitmap && target.IsEncapsulated()) {
        wrappedBitmap->SetPixelFormat(TBitmapFormatOf(image.PixelFormat()));
        wrappedBitmap->SetSize(image.Width(), image.Height());
        target.EncapsulateTBitmap(wrappedBitmap, false);
        target.AssignImage(image);
        target.ReplaceAlphaChannel(image.DetachAlphaChannel());
        return;
    }
    target.Assign(image);
}

} // namespace

void TPictorProcCore::Crop(int x1, int y1, int x2, int y2) {
    TIEBitmap* bmp = IEBitmap();
    if (!bmp) return;
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, bmp->Width() - 1);
    y2 = std::min(y2, bmp->Height() - 1);
    if (x2 < x1 || y2 < y1) return;
    if (x1 == 0 && y1 == 0 && x2 == bmp->Width() - 1 && y2 == bmp->Height() - 1) return;
    const int w = x2 - x1 + 1, h = y2 - y1 + 1;
    if (AutoUndo) SaveUndo("Crop", ieuImage, true, 0);
    TIEBitmap cropped(*bmp, x1, y1, w, h); // pixels and palette
    if (bmp->HasAlphaChannel()) {
        auto alpha = std::make_unique<TIEBitmap>(*bmp->AlphaChannel(), x1, y1, w, h);
        alpha->SyncFull();
        cropped.ReplaceAlphaChannel(std::move(alpha));
    }
    PutImage(*bmp, fBitmap, cropped);
    Update();
}

namespace {

// Counter-clockwise quarter turns of any format: new (x, y) = old (W-1-y, x) per turn.
void TurnCCW(const TIEBitmap& src, TIEBitmap& dst, int turns) {
    const int w = src.Width(), h = src.Height();
    const bool swap = turns & 1;
    dst.Allocate(swap ? h : w, swap ? w : h, src.PixelFormat());
    for (int i = 0; i < 256; ++i) dst.SetPalette(i, src.GetPalette(i));
    const int bits = src.BitCount();
    const int bpp = bits / 8;
    for (int y = 0; y < dst.Height(); ++y)
        for (int x = 0; x < dst.Width(); ++x) {
            int sx = x, sy = y;
            if (turns == 1) { sx = w - 1 - y; sy = x; }
            else if (turns == 2) { sx = w - 1 - x; sy = h - 1 - y; }
            else if (turns == 3) { sx = y; sy = h - 1 - x; }
            if (bits == 1) dst.SetPixels_ie1g(x, y, src.Pixels_ie1g(sx, sy));
            else std::memcpy(dst.ScanLine(y) + size_t(x) * bpp, src.ScanLine(sy) + size_t(sx) * bpp, size_t(bpp));
        }
}

} // namespace

void TPictorProcCore::Rotate(double angle) {
    TIEBitmap* bmp = IEBitmap();
    if (!bmp || !std::isfinite(angle) || std::fmod(angle, 90.0) != 0.0) return;
    const int turns = static_cast<int>(std::fmod(std::fmod(angle / 90.0, 4.0) + 4.0, 4.0));
    if (turns == 0 || bmp->IsEmpty()) return;
    if (AutoUndo) SaveUndo("Rotate", ieuImage, true, 0);
    TIEBitmap turned;
    TurnCCW(*bmp, turned, turns);
    if (bmp->HasAlphaChannel()) {
        auto alpha = std::make_unique<TIEBitmap>();
        TurnCCW(*bmp->AlphaChannel(), *alpha, turns);
        alpha->SyncFull();
        turned.ReplaceAlphaChannel(std::move(alpha));
    }
    // The display size is read before the pixels change (an unset side follows the bitmap).
    TIELayer* layer = fPictorView && (turns & 1) ? fPictorView->CurrentLayer() : nullptr;
    if (layer && layer->Bitmap() != bmp) layer = nullptr;
    const int dw = layer ? layer->Width() : 0, dh = layer ? layer->Height() : 0;
    PutImage(*bmp, fBitmap, turned);
    if (layer) {
        layer->SetWidth(dh);
        layer->SetHeight(dw);
    }
    Update();
}

// ---- Undo store ----

void TPictorProcCore::SaveUndo(const std::string& caption, TIEUndoSource source, bool clearRedo, int opID) {
    TIEBitmap* bmp = IEBitmap();
    if (!bmp) return;
    auto snap = TIEUndoSnapshot::Take(*bmp);
    snap->Caption = caption;
    snap->Source = source;
    snap->OpID = opID;
    if (fPictorView) snap->LayerGUID = fPictorView->CurrentLayer()->GUID();
    fUndoStore.PushUndo(std::move(snap), UndoLimit);
    if (clearRedo) fUndoStore.ClearAllRedo();
}

void TPictorProcCore::SaveRedo(const std::string& caption, TIEUndoSource source, int opID) {
    TIEBitmap* bmp = IEBitmap();
    if (!bmp) return;
    auto snap = TIEUndoSnapshot::Take(*bmp);
    snap->Caption = caption;
    snap->Source = source;
    snap->OpID = opID;
    if (fPictorView) snap->LayerGUID = fPictorView->CurrentLayer()->GUID();
    fUndoStore.PushRedo(std::move(snap), UndoLimit);
}

namespace {

void RestoreInto(const TIEUndoSnapshot& snap, TIEBitmap& bmp, rtl::TBitmap* wrappedBitmap) {
    if (wrappedBitmap && bmp.IsEncapsulated()) {
        TIEBitmap image;
        snap.Restore(image);
        PutImage(bmp, wrappedBitmap, image);
        return;
    }
    snap.Restore(bmp);
}

} // namespace

// A step goes back into the layer it was taken from, wherever that layer now is; when the
// layer is gone, into the current one.
TIEBitmap* TPictorProcCore::StepTarget(const TIEUndoSnapshot& snap) {
    if (fPictorView && !rtl::IsNullGUID(snap.LayerGUID)) {
        const int i = fPictorView->FindLayerByGUID(snap.LayerGUID);
        if (i >= 0 && fPictorView->Layers(i)->Bitmap()) return fPictorView->Layers(i)->Bitmap();
    }
    return IEBitmap();
}

void TPictorProcCore::Undo() {
    const TIEUndoSnapshot* snap = fUndoStore.PeekUndo();
    TIEBitmap* bmp = snap ? StepTarget(*snap) : nullptr;
    if (!snap || !bmp) return;
    RestoreInto(*snap, *bmp, fBitmap);
    Update();
}

void TPictorProcCore::Redo() {
    const TIEUndoSnapshot* snap = fUndoStore.PeekRedo();
    TIEBitmap* bmp = snap ? StepTarget(*snap) : nullptr;
    if (!snap || !bmp) return;
    RestoreInto(*snap, *bmp, fBitmap);
    Update();
}

void TPictorProcCore::ClearUndo() { fUndoStore.DropUndo(); }
void TPictorProcCore::ClearRedo() { fUndoStore.DropRedo(); }
void TPictorProcCore::ClearAllUndo() { fUndoStore.ClearAllUndo(); }
void TPictorProcCore::ClearAllRedo() { fUndoStore.ClearAllRedo(); }

} // namespace pictor
