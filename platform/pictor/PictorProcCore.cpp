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

void TPictorProcCore::RotateQuarterTurns(double angle) {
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

void IERotatedSize(int w, int h, double angle, int& newWidth, int& newHeight) {
    const double r = angle * (M_PI / 180.0);
    const double c = std::fabs(std::cos(r)), s = std::fabs(std::sin(r));
    // The tolerance keeps a side that is whole but for rounding noise from growing by one.
    newWidth = std::max(1, static_cast<int>(std::ceil(w * c + h * s - 1e-6)));
    newHeight = std::max(1, static_cast<int>(std::ceil(w * s + h * c - 1e-6)));
}

void IERotateBytes(const TIEBitmap& src, TIEBitmap& dst, double angle, TIEAntialiasMode antialias,
                   const uint8_t* fill) {
    const int w = src.Width(), h = src.Height();
    const int bpp = src.BitCount() / 8;
    int nw = 0, nh = 0;
    IERotatedSize(w, h, angle, nw, nh);
    dst.Allocate(nw, nh, src.PixelFormat());
    const double r = angle * (M_PI / 180.0);
    const double c = std::cos(r), s = std::sin(r);
    const double scx = w / 2.0, scy = h / 2.0, dcx = nw / 2.0, dcy = nh / 2.0;
    for (int y = 0; y < nh; ++y) {
        uint8_t* out = dst.ScanLine(y);
        const double dy = y + 0.5 - dcy;
        for (int x = 0; x < nw; ++x, out += bpp) {
            // Back into the source (inverse of a counter-clockwise turn with y pointing down);
            // pixel centres sit on whole coordinates there.
            const double dx = x + 0.5 - dcx;
            const double sx = scx + dx * c - dy * s - 0.5;
            const double sy = scy + dx * s + dy * c - 0.5;
            if (!(sx >= -0.5 && sx < w - 0.5 && sy >= -0.5 && sy < h - 0.5)) {
                std::memcpy(out, fill, size_t(bpp));
                continue;
            }
            if (antialias == ierNone) {
                const int ix = std::clamp(static_cast<int>(std::nearbyint(sx)), 0, w - 1);
                const int iy = std::clamp(static_cast<int>(std::nearbyint(sy)), 0, h - 1);
                std::memcpy(out, src.ScanLine(iy) + size_t(ix) * bpp, size_t(bpp));
                continue;
            }
            const double fx0 = std::floor(sx), fy0 = std::floor(sy);
            const double fx = sx - fx0, fy = sy - fy0;
            const int x0 = std::max(0, static_cast<int>(fx0)), x1 = std::min(w - 1, static_cast<int>(fx0) + 1);
            const int y0 = std::max(0, static_cast<int>(fy0)), y1 = std::min(h - 1, static_cast<int>(fy0) + 1);
            const uint8_t* r0 = src.ScanLine(y0);
            const uint8_t* r1 = src.ScanLine(y1);
            for (int k = 0; k < bpp; ++k) {
                const double top = (1 - fx) * r0[x0 * bpp + k] + fx * r0[x1 * bpp + k];
                const double bottom = (1 - fx) * r1[x0 * bpp + k] + fx * r1[x1 * bpp + k];
                out[k] = static_cast<uint8_t>(std::clamp(std::nearbyint((1 - fy) * top + fy * bottom), 0.0, 255.0));
            }
        }
    }
}

void TPictorProcCore::Rotate(double angle, TIEAntialiasMode antialias, rtl::TColor background) {
    if (!std::isfinite(angle)) return;
    if (std::fmod(angle, 90.0) == 0.0) {
        RotateQuarterTurns(angle);
        return;
    }
    TIEBitmap* bmp = IEBitmap();
    if (!bmp || bmp->IsEmpty()) return;
    if (AutoUndo) SaveUndo("Rotate", ieuImage, true, 0);
    const TIEPixelFormat f = bmp->PixelFormat();
    const bool byteFormat = f == ie8g || f == ie24RGB || f == ie32RGB || f == ieCMYK;
    std::unique_ptr<TIEBitmap> converted;
    if (!byteFormat) {
        converted = std::make_unique<TIEBitmap>();
        converted->AssignImage(*bmp);
        converted->ConvertTo(ie24RGB);
    }
    const TIEBitmap& src = converted ? *converted : *bmp;
    // The background in the source's own pixel bytes, through the pack's conversion.
    TIEBitmap fillPixel(1, 1, ie24RGB);
    fillPixel.SetPixels(0, 0, TColor2TRGB(background));
    if (src.PixelFormat() != ie24RGB) fillPixel.ConvertTo(src.PixelFormat());
    TIEBitmap turned;
    IERotateBytes(src, turned, angle, antialias, fillPixel.ScanLine(0));
    if (bmp->HasAlphaChannel()) {
        auto alpha = std::make_unique<TIEBitmap>();
        const uint8_t clear = 0;
        IERotateBytes(*bmp->AlphaChannel(), *alpha, angle, antialias, &clear);
        alpha->SyncFull();
        turned.ReplaceAlphaChannel(std::move(alpha));
    }
    PutImage(*bmp, fBitmap, turned);
    Update();
}

// ---- Undo store ----

void TPictorProcCore::SaveUndo(const std::string& caption, TIEUndoSource source, bool clearRedo, int opID) {
    SaveUndoStep(caption, source, clearRedo, opID, true);
}

namespace {

// A step of bmp (the whole of it, or region when given) for a layer, or for no layer (null GUID).
std::unique_ptr<TIEUndoSnapshot> TakeStep(const TIEBitmap& bmp, const rtl::TRect* region, const std::string& caption,
                                          TIEUndoSource source, int opID, const rtl::TGUID& layer) {
    auto snap = region ? TIEUndoSnapshot::Take(bmp, *region) : TIEUndoSnapshot::Take(bmp);
    snap->Caption = caption;
    snap->Source = source;
    snap->OpID = opID;
    snap->LayerGUID = layer;
    return snap;
}

} // namespace

void TPictorProcCore::SaveUndoStep(const std::string& caption, TIEUndoSource source, bool clearRedo, int opID,
                                   bool boxAllowed) {
    TIEBitmap* bmp = IEBitmap();
    if (!bmp) return;
    rtl::TRect box{};
    const rtl::TRect* region = nullptr;
    if (boxAllowed && fSelectionBoxUndo > 0 && fPictorView && fPictorView->Selected()) {
        const TIEMask& m = *fPictorView->SelectionMask();
        if (!m.IsEmpty() && m.Width() == bmp->Width() && m.Height() == bmp->Height()) {
            box = rtl::Rect(m.fX1, m.fY1, m.fX2 + 1, m.fY2 + 1);
            region = &box;
        }
    }
    const rtl::TGUID layer = fPictorView ? fPictorView->CurrentLayer()->GUID() : rtl::TGUID{};
    fUndoStore.PushUndo(TakeStep(*bmp, region, caption, source, opID, layer), UndoLimit);
    if (clearRedo) fUndoStore.ClearAllRedo();
}

bool TPictorProcCore::SaveRegionStepLike(const TIEUndoSnapshot* next, bool toRedo, const std::string& caption,
                                          TIEUndoSource source, int opID) {
    if (!next || !next->HasRegion()) return false;
    // The rectangle only makes sense in the layer it was taken from.
    if (TIEBitmap* bmp = StepTarget(*next)) {
        auto step = TakeStep(*bmp, &next->Region(), caption, source, opID, next->LayerGUID);
        if (toRedo) fUndoStore.PushRedo(std::move(step), UndoLimit);
        else fUndoStore.PushUndo(std::move(step), UndoLimit);
    }
    return true;
}

void TPictorProcCore::SaveRedo(const std::string& caption, TIEUndoSource source, int opID) {
    if (SaveRegionStepLike(fUndoStore.PeekUndo(), true, caption, source, opID)) return;
    TIEBitmap* bmp = IEBitmap();
    if (!bmp) return;
    const rtl::TGUID layer = fPictorView ? fPictorView->CurrentLayer()->GUID() : rtl::TGUID{};
    fUndoStore.PushRedo(TakeStep(*bmp, nullptr, caption, source, opID, layer), UndoLimit);
}

void TPictorProcCore::SaveUndoOfRedo(const std::string& caption, TIEUndoSource source, int opID) {
    if (SaveRegionStepLike(fUndoStore.PeekRedo(), false, caption, source, opID)) return;
    SaveUndoStep(caption, source, false, opID, false);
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

void TPictorProcCore::RestoreStep(const TIEUndoSnapshot& snap, TIEBitmap& bmp) {
    // Inside a command, what the step overwrites is kept first: a shortage later in the command
    // (a refresh after the undo) puts the picture back as the command found it.
    if (fUndoStore.InCommand())
        fUndoStore.KeepForCommand(
            TakeStep(bmp, snap.HasRegion() ? &snap.Region() : nullptr, "", snap.Source, 0, snap.LayerGUID));
    RestoreInto(snap, bmp, fBitmap);
    Update();
}

void TPictorProcCore::Undo() {
    const TIEUndoSnapshot* snap = fUndoStore.PeekUndo();
    if (TIEBitmap* bmp = snap ? StepTarget(*snap) : nullptr) RestoreStep(*snap, *bmp);
}

void TPictorProcCore::Redo() {
    const TIEUndoSnapshot* snap = fUndoStore.PeekRedo();
    if (TIEBitmap* bmp = snap ? StepTarget(*snap) : nullptr) RestoreStep(*snap, *bmp);
}

void TPictorProcCore::RollBackCommand() {
    const std::vector<const TIEUndoSnapshot*> steps = fUndoStore.CommandUndoSteps();
    try {
        for (auto it = steps.rbegin(); it != steps.rend(); ++it)
            if (TIEBitmap* bmp = StepTarget(**it)) RestoreInto(**it, *bmp, fBitmap);
    } catch (...) {
        fUndoStore.EndCommand(true);
        throw;
    }
    fUndoStore.EndCommand(true);
    if (!steps.empty()) Update();
}

const TIEUndoSnapshot* TPictorProcCore::OldestUndoStep(bool spareNewest) const {
    if (fUndoStore.UndoCount() <= (spareNewest ? 1 : 0)) return nullptr;
    return fUndoStore.OldestUndo();
}

void TPictorProcCore::ClearUndo() { fUndoStore.DropUndo(); }
void TPictorProcCore::ClearRedo() { fUndoStore.DropRedo(); }
void TPictorProcCore::ClearAllUndo() { fUndoStore.ClearAllUndo(); }
void TPictorProcCore::ClearAllRedo() { fUndoStore.ClearAllRedo(); }

// Resampling of the attached bitmap (the kernels are in IEResample.cpp).

void TPictorProcCore::ResampleTo(TIEBitmap& target, int newWidth, int newHeight, TResampleFilter filter) {
    TIEBitmap* src = IEBitmap();
    if (!src || src->IsEmpty() || newWidth < 1 || newHeight < 1) return;
    if (&target == src) { // resampled aside first: the source is read to the end
        TIEBitmap result(newWidth, newHeight, src->PixelFormat());
        _IEResampleIEBitmap(*src, result, filter, OnProgress, this);
        target.Assign(result);
        return;
    }
    // Every pixel is written below, so the block is not cleared first; one-bit rows are written
    // bit by bit and would keep a reused block's bits beside the last pixel.
    if (src->PixelFormat() == ie1g) target.Allocate(newWidth, newHeight, src->PixelFormat());
    else target.AllocateForOverwrite(newWidth, newHeight, src->PixelFormat());
    target.RemoveAlphaChannel();
    _IEResampleIEBitmap(*src, target, filter, OnProgress, this);
}

void TPictorProcCore::Resample(int newWidth, int newHeight, TResampleFilter filter, bool keepAspect) {
    TIEBitmap* bmp = IEBitmap();
    if (!bmp || bmp->IsEmpty()) return;
    const int w = bmp->Width(), h = bmp->Height();
    if (keepAspect) {
        // Fit inside newWidth x newHeight keeping the ratio; a side below 1 leaves that side free.
        auto derive = [](double v) {
            if (!(v < 2147483647.0)) throw EIEException("Bitmap too large");
            return std::max(1, static_cast<int>(std::nearbyint(v)));
        };
        if (newWidth < 1 && newHeight < 1) return;
        if (newWidth < 1)
            newWidth = derive(static_cast<double>(w) * newHeight / h);
        else if (newHeight < 1)
            newHeight = derive(static_cast<double>(h) * newWidth / w);
        else if (int64_t(newWidth) * h <= int64_t(newHeight) * w)
            newHeight = derive(static_cast<double>(h) * newWidth / w);
        else
            newWidth = derive(static_cast<double>(w) * newHeight / h);
    }
    if (newWidth < 1 || newHeight < 1) return;
    TIEBitmap result(newWidth, newHeight, bmp->PixelFormat());
    if (AutoUndo) SaveUndo("Resample");
    _IEResampleIEBitmap(*bmp, result, filter, OnProgress, this);
    if (bmp->IsEncapsulated() && fBitmap && bmp == fWrapped.get()) {
        // A wrapped TBitmap takes the new size itself, so that the wrap stays valid.
        fBitmap->SetSize(newWidth, newHeight);
        bmp->EncapsulateTBitmap(fBitmap);
        const size_t rowBytes = static_cast<size_t>(std::min(bmp->RowLen(), result.RowLen()));
        for (int y = 0; y < newHeight; ++y) std::memcpy(bmp->ScanLine(y), result.ScanLine(y), rowBytes);
        bmp->ReplaceAlphaChannel(result.DetachAlphaChannel());
    } else {
        bmp->Assign(result);
    }
    Update();
}

} // namespace pictor
