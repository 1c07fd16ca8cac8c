// The operation frame of TPictorProc: the helpers every image operation is framed by.
#include "PictorProc.h"

#include <algorithm>
#include <utility>

#include "../platform/pictor/IEView.h"

namespace pictor {

TPictorProc::TPictorProc(rtl::TComponent* owner) : TPictorProcCore(owner) {}

TPictorProc::~TPictorProc() = default;

void TPictorProc::CheckHaveValidBitmap() {
    if (!IEBitmap() || (fPictorView && !fPictorView->IEBitmapValid()))
        throw EIEException("Active layer does not contain bitmap");
}

bool TPictorProc::MakeConsistentBitmap(TIEPixelFormatSet allowedFormats, bool check) {
    if (check) CheckHaveValidBitmap();
    TIEBitmap* bmp = IEBitmap(); // wraps an attached TBitmap afresh
    if (!bmp) return false;
    // A conversion made here must tell the view, which then stops showing it the legacy way.
    struct HookGuard {
        TIEBitmap& b;
        std::function<void(TIEPixelFormat)> previous;
        ~HookGuard() { b.OnBeforeConvert = std::move(previous); }
    } guard{*bmp, std::move(bmp->OnBeforeConvert)};
    bmp->OnBeforeConvert = [this, &previous = guard.previous](TIEPixelFormat f) {
        CheckLegacyBitmap(f);
        if (previous) previous(f);
    };
    return bmp->CheckFormat(allowedFormats, AutoConvertFormat);
}

bool TPictorProc::GetReSel(int& fSX1, int& fSY1, int& fSX2, int& fSY2, std::vector<TPoint>& PolySel,
                           int& PolySelCount, TIEMask*& mask) {
    const TIEBitmap* bmp = IEBitmap();
    PolySel.clear();
    PolySelCount = 0;
    mask = nullptr;
    fSX1 = 0;
    fSY1 = 0;
    fSX2 = bmp ? bmp->Width() : 0;
    fSY2 = bmp ? bmp->Height() : 0;
    if (!fPictorView) return false;
    mask = fPictorView->SelectionMask(); // handed out even when nothing is selected
    if (!fPictorView->Selected()) return false;
    if (!mask->IsEmpty()) {
        fSX1 = mask->fX1;
        fSY1 = mask->fY1;
        fSX2 = mask->fX2 + 1;
        fSY2 = mask->fY2 + 1;
    }
    PolySel = fPictorView->GetPolySelArray();
    PolySelCount = fPictorView->GetPolySelCount();
    return true;
}

namespace {

// A copy of the mask's bounding box of image, with the palette so palette workers see the colours.
std::unique_ptr<TIEBitmap> CopyOfBox(TIEBitmap& image, const TIEMask& mask, bool withAlpha) {
    const int w = mask.fX2 - mask.fX1 + 1, h = mask.fY2 - mask.fY1 + 1;
    auto copy = std::make_unique<TIEBitmap>();
    copy->Allocate(w, h, image.PixelFormat());
    for (int i = 0; i < 256; ++i) copy->SetPalette(i, image.GetPalette(i));
    image.CopyRectTo(*copy, mask.fX1, mask.fY1, 0, 0, w, h, withAlpha);
    return copy;
}

} // namespace

bool TPictorProc::BeginImageProcessing(TIEPixelFormatSet allowedFormats, int& x1, int& y1, int& x2, int& y2,
                                       const std::string& OpName, TIEBitmap*& ProcBitmap, TIEMask*& mask,
                                       int OpID, bool ExtractROI) {
    ProcBitmap = nullptr;
    mask = nullptr;
    CheckHaveValidBitmap();
    // Before the format check: a conversion is undone with the operation, and a refused
    // operation still leaves its step. A conversion rewrites the whole bitmap, so its step holds
    // all of it even where steps hold the selection's box.
    if (AutoUndo) SaveUndoStep(OpName, ieuImage, true, OpID, PFSetHas(allowedFormats, IEBitmap()->PixelFormat()));
    if (!MakeConsistentBitmap(allowedFormats, true)) return false;
    std::vector<TPoint> poly;
    int polyCount = 0;
    GetReSel(x1, y1, x2, y2, poly, polyCount, mask);
    ProcBitmap = ExtractROI && mask && !mask->IsEmpty() ? HandOutBoxCopy(*mask, true, x1, y1, x2, y2) : IEBitmap();
    return true;
}

TIEBitmap* TPictorProc::HandOutBoxCopy(const TIEMask& mask, bool withAlpha, int& x1, int& y1, int& x2, int& y2) {
    auto copy = CopyOfBox(*IEBitmap(), mask, withAlpha);
    x1 = 0;
    y1 = 0;
    x2 = copy->Width();
    y2 = copy->Height();
    fFrameCopies.push_back(std::move(copy));
    return fFrameCopies.back().get();
}

TIEPixelFormatSet TPictorProc::FormatsForPaletteOp(TIEOp op) {
    CheckHaveValidBitmap();
    if (IEBitmap()->PixelFormat() == ie8p) {
        int x1, y1, x2, y2, polyCount;
        std::vector<TPoint> poly;
        TIEMask* mask = nullptr;
        GetReSel(x1, y1, x2, y2, poly, polyCount, mask);
        // After the undo step the conversion is undone with the operation; without automatic
        // conversion the frame refuses it like any other format.
        if (mask && !mask->IsEmpty()) return PFSet({ie24RGB});
    }
    return IEOpInfo(op).allowedFormats;
}

std::unique_ptr<TIEBitmap> TPictorProc::TakeFrameCopy(TIEBitmap* ProcBitmap) {
    if (!ProcBitmap) return nullptr;
    auto it = std::find_if(fFrameCopies.begin(), fFrameCopies.end(),
                           [ProcBitmap](const std::unique_ptr<TIEBitmap>& c) { return c.get() == ProcBitmap; });
    if (it == fFrameCopies.end()) return nullptr;
    std::unique_ptr<TIEBitmap> copy = std::move(*it);
    fFrameCopies.erase(it);
    return copy;
}

void TPictorProc::DiscardProcBitmap(TIEBitmap* ProcBitmap) { TakeFrameCopy(ProcBitmap); }

void TPictorProc::EndImageProcessing(TIEBitmap* ProcBitmap, TIEMask* mask) {
    std::unique_ptr<TIEBitmap> copy = TakeFrameCopy(ProcBitmap); // freed on every path
    TIEBitmap* image = IEBitmap();
    if (copy && image && mask) {
        mask->CopyIEBitmap(*image, *copy, false, true, false);
        if (copy->HasAlphaChannel()) {
            TIEBitmap* copyAlpha = copy->AlphaChannel();
            // Judged by the values, not a flag a worker may have left behind.
            copyAlpha->SyncFull();
            // An opaque copy still goes back when the image was not opaque: the worker may have
            // made transparent pixels opaque. An image without alpha counts as opaque.
            const bool imageFull = !image->HasAlphaChannel() || image->AlphaChannel()->Full;
            if (!copyAlpha->Full || !imageFull) {
                TIEBitmap* imageAlpha = image->AlphaChannel();
                mask->CopyIEBitmap(*imageAlpha, *copyAlpha, false, true, false);
                imageAlpha->Full = false;
            }
        }
    }
    copy.reset();
    Update();
}

bool TPictorProc::BeginImageAnalysis(TIEPixelFormatSet allowedFormats, int& x1, int& y1, int& x2, int& y2,
                                     TIEBitmap*& ProcBitmap, TIEMask*& mask) {
    ProcBitmap = nullptr;
    mask = nullptr;
    if (!MakeConsistentBitmap(allowedFormats, true)) return false;
    std::vector<TPoint> poly;
    int polyCount = 0;
    GetReSel(x1, y1, x2, y2, poly, polyCount, mask);
    ProcBitmap = mask && !mask->IsEmpty() ? HandOutBoxCopy(*mask, false, x1, y1, x2, y2) : IEBitmap();
    return true;
}

void TPictorProc::EndImageAnalysis(TIEBitmap* ProcBitmap) { DiscardProcBitmap(ProcBitmap); }

void TPictorProc::CheckLegacyBitmap(TIEPixelFormat PixelFormat) {
    // Palette, 16-bit grey, float, CMYK, 48-bit and Lab images are not shown the legacy way.
    constexpr TIEPixelFormatSet notLegacy = PFSet({ie8p, ie16g, ie32f, ieCMYK, ie48RGB, ieCIELab});
    static_assert(notLegacy == 980);
    if (fPictorView && fPictorView->LegacyBitmap && PFSetHas(notLegacy, PixelFormat))
        fPictorView->LegacyBitmap = false;
}

void TPictorProc::DoFinishWork() {
    if (OnProgress.Assigned()) OnProgress(this, 100);
    if (OnFinishWork.Assigned()) OnFinishWork(this);
}

} // namespace pictor
