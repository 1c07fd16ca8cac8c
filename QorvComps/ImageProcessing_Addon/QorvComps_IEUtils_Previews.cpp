// Live preview: the mapping routines and the preview object's buffers and passes (full update
// on the layer, optionally on a reduced buffer; flat over the view's screen image).
#include "QorvComps_IEUtils_Previews.h"

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/pictor/IEParallel.h"
#include "platform/pictor/PictorProcCore.h"
#include "platform/vcl/Graphics.h"
#include "processing/IEMath.h"

namespace qorvcomps {

using pictor::TIELayer;

namespace {

int ScaleToLayer(int bmpPos, int layerPos, int bitmapSize, int displaySize) {
    if (displaySize <= 0) return 0;
    const int64_t product = (static_cast<int64_t>(bmpPos) - layerPos) * bitmapSize;
    return pictor::IETrunc(static_cast<double>(product) / static_cast<double>(displaySize));
}

// Mask weight at (x, y) from the mask's rows: 0 outside; a 1-bit mask reads 255 when set.
inline int MaskValue(const TIEMask& m, int x, int y) {
    if (x < 0 || y < 0 || x >= m.Width() || y >= m.Height()) return 0;
    const uint8_t* row = m.ScanLine(y);
    if (m.BitsPerPixel() == 8) return row[x];
    return (row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
}

bool FastFormat(pictor::TIEPixelFormat f) { return f == pictor::ie8g || f == pictor::ie24RGB; }

} // namespace

int ScrToLayerX(int x, const TPictorView* view) {
    if (!view) return 0;
    const TIELayer* layer = view->CurrentLayer();
    if (!layer || !layer->Bitmap()) return 0;
    return ScaleToLayer(view->XScr2Bmp(x), layer->PosX, layer->BitmapWidth(), layer->Width());
}

int ScrToLayerY(int y, const TPictorView* view) {
    if (!view) return 0;
    const TIELayer* layer = view->CurrentLayer();
    if (!layer || !layer->Bitmap()) return 0;
    return ScaleToLayer(view->YScr2Bmp(y), layer->PosY, layer->BitmapHeight(), layer->Height());
}

int ViewPixelToLayerX(int k, const TPictorView* view) {
    if (!view) return 0;
    const int x = k + view->OffsetX();
    return view->LayersCurrent() == 0 ? view->XScr2Bmp(x) : ScrToLayerX(x, view);
}

int ViewPixelToLayerY(int j, const TPictorView* view) {
    if (!view) return 0;
    const int y = j + view->OffsetY();
    return view->LayersCurrent() == 0 ? view->YScr2Bmp(y) : ScrToLayerY(y, view);
}

// =====================================================================================
// TIEUtils_IEPreview
// =====================================================================================

TIEUtils_IEPreview::TIEUtils_IEPreview()
    : fBuffer_25p(std::make_unique<TIEBitmap>()),
      fBuffer_50p(std::make_unique<TIEBitmap>()),
      fBuffer_Orig(std::make_unique<TIEBitmap>()) {
    NewGuid();
}

TIEUtils_IEPreview::~TIEUtils_IEPreview() = default;

void TIEUtils_IEPreview::NewGuid() { fPreviewGUID = rtl::CreateGUID(); }

void TIEUtils_IEPreview::SetAttachedIEView(TPictorView* view) {
    fAttachedIEView = view;
    fViewAlive = view ? view->LifetimeToken() : rtl::TLifetimeToken();
}

void TIEUtils_IEPreview::SetUseFastPreview(bool value) {
    if (value == fUseFastPreview) return;
    fUseFastPreview = value;
    if (TPictorView* view = View()) view->Repaint();
}

void TIEUtils_IEPreview::SetPreviewKind(TIEUtils_IEPreview_Kind kind) {
    if (kind == fPreview_Kind) return;
    if (kind == pk_Flat) EndFullUpdate();
    fPreview_Kind = kind;
}

void TIEUtils_IEPreview::BeginFullUpdate(bool bForce) {
    TPictorView* view = View();
    if (!view || fPreview_Kind != pk_FullUpdate || fFullUpdateInitialized) return;
    const TIELayer* layer = view->CurrentLayer();
    if (!layer || !layer->Bitmap()) return; // nothing to preview on
    fPreviewCount = 0;
    if (bForce || layer->GUID() != fBuffer_LayGUID) {
        AssignedBuffers.Buf25p = false;
        AssignedBuffers.Buf50p = false;
        fBuffer_LayGUID = layer->GUID();
        fBuffer_Orig->Assign(*layer->Bitmap());
    }
    fFullUpdateInitialized = true;
}

void TIEUtils_IEPreview::EndFullUpdate() {
    TPictorView* view = View();
    if (!view || fPreview_Kind != pk_FullUpdate || !fFullUpdateInitialized) return;
    fPreviewCount = 0;
    // The buffered layer gets its pixels back wherever it now is, also when another layer has
    // become current meanwhile.
    const int index = view->FindLayerByGUID(fBuffer_LayGUID);
    if (index >= 0) {
        if (TIEBitmap* bmp = view->Layers(index)->Bitmap()) bmp->Assign(*fBuffer_Orig);
    }
    fFullUpdateInitialized = false;
}

void TIEUtils_IEPreview::ReleaseBuffers() {
    fBuffer = nullptr;
    fBuffer_Orig->FreeImage();
    fBuffer_25p->FreeImage();
    fBuffer_50p->FreeImage();
    fBuffer_LayGUID = rtl::TGUID{};
    AssignedBuffers.Buf25p = false;
    AssignedBuffers.Buf50p = false;
}

void TIEUtils_IEPreview::RunPreviewPass(bool bPreviewOn, bool bFromViewPaint) {
    if (fPreview_Kind == pk_FullUpdate) PreviewFullUpdate(bPreviewOn);
    else PreviewFlat(bPreviewOn, bFromViewPaint);
}

bool TIEUtils_IEPreview::MakeReducedBuffer(double factor, TIEBitmap& target) {
    const int w = pictor::IERound(factor * fBuffer_Orig->Width());
    const int h = pictor::IERound(factor * fBuffer_Orig->Height());
    // A side rounding to 0 cannot be resampled into: the pass keeps the full buffer.
    if (w < 1 || h < 1) return false;
    try {
        pictor::TPictorProcCore proc;
        proc.SetAttachedIEBitmap(fBuffer_Orig.get());
        proc.ResampleTo(target, w, h, pictor::rfFastLinear);
    } catch (...) {
        return false;
    }
    return target.Width() == w && target.Height() == h;
}

void TIEUtils_IEPreview::SelectFastBuffer() {
    TPictorView* view = View();
    if (!view) return;
    fBuffer = fBuffer_Orig.get();
    if (!fUseFastPreview) return;
    const double z = view->Zoom();
    if (z >= 50.0) return;
    if (z >= 25.0) {
        if (!AssignedBuffers.Buf50p) AssignedBuffers.Buf50p = MakeReducedBuffer(0.5, *fBuffer_50p);
        if (AssignedBuffers.Buf50p) fBuffer = fBuffer_50p.get();
    } else {
        if (!AssignedBuffers.Buf25p) AssignedBuffers.Buf25p = MakeReducedBuffer(0.25, *fBuffer_25p);
        if (AssignedBuffers.Buf25p) fBuffer = fBuffer_25p.get();
    }
}

void TIEUtils_IEPreview::ApplyChangesTo(TIEBitmap* bitmap, TIEMask* mask, const TRect& rect) {
    if (OnApplyChanges.Assigned())
        OnApplyChanges(fPreviewGUID, bitmap, mask, rect, mask != nullptr && !mask->IsEmpty());
}

void TIEUtils_IEPreview::PreviewFullUpdate(bool bPreviewOn) {
    if (!CheckCanPreview() || !fFullUpdateInitialized) return;
    // The pass counter: the repaint that closes a pass asks for a pass again; that request is
    // the one swallowed here.
    if (fPreviewCount > 0) {
        --fPreviewCount;
        return;
    }
    ++fPreviewCount;
    TPictorView* view = View();
    TIELayer* layer = view->CurrentLayer();
    if (!layer || layer->GUID() != fBuffer_LayGUID) return;
    TIEBitmap* bmp = layer->Bitmap();
    if (!bmp) return;

    view->LockUpdate();
    // Also after a failure: the view is unlocked and repainted (its paint asks for a pass,
    // which the counter swallows); the first exception is the one the caller sees.
    auto closing = [this, view] {
        struct Unlock {
            TPictorView* v;
            ~Unlock() { v->UnLockUpdateEx(); }
        } unlock{view};
        if (OnAfterPreview.Assigned()) OnAfterPreview(this);
        view->UpdateNoPaint();
        view->Repaint();
    };
    try {
        FullUpdatePass(bPreviewOn, view, bmp);
    } catch (...) {
        try {
            closing();
        } catch (...) {
        }
        throw;
    }
    closing();
}

void TIEUtils_IEPreview::FullUpdatePass(bool bPreviewOn, TPictorView* view, TIEBitmap* bmp) {
    if (OnBeforePreview.Assigned()) OnBeforePreview(this);
    SelectFastBuffer();

    const int W = bmp->Width(), H = bmp->Height();
    TRect r;
    r.Left = std::max(0, ScrToLayerX(0, view));
    r.Top = std::max(0, ScrToLayerY(0, view));
    // The last screen pixel of the image area, clipped to the client: ExtentX/ExtentY are the
    // whole zoomed size, and a zoomed-in layer is processed only where the client shows it.
    auto lastScreen = [](int offset, int extent, int client) {
        return static_cast<int>(std::min<int64_t>(2 * int64_t(offset) + extent - 1, int64_t(client) - 1));
    };
    // A reduced view shows one layer pixel of each cell of several: the last screen pixel's cell
    // runs up to the pixel before the next screen pixel's, so that a wholly shown layer is
    // processed whole (a rectangle short of the edge would be copied out and back by filters).
    auto farEdge = [](int last, auto toLayer) { return std::max(toLayer(last), toLayer(last + 1) - 1); };
    r.Right = std::min(W - 1, farEdge(lastScreen(view->OffsetX(), view->ExtentX(), view->ClientWidth()),
                                      [view](int x) { return ScrToLayerX(x, view); }));
    r.Bottom = std::min(H - 1, farEdge(lastScreen(view->OffsetY(), view->ExtentY(), view->ClientHeight()),
                                       [view](int y) { return ScrToLayerY(y, view); }));

    TIEMask* mask = view->SelectionMask();
    if (!bPreviewOn) {
        bmp->Assign(*fBuffer_Orig);
    } else if (r.Left > r.Right || r.Top > r.Bottom) {
        // Nothing of the layer is visible.
    } else if (fUseFastPreview && fBuffer && FastFormat(bmp->PixelFormat()) &&
               fBuffer->PixelFormat() == bmp->PixelFormat()) {
        PreviewOnReducedBuffer(bmp, fBuffer, mask, r, mask != nullptr && !mask->IsEmpty());
    } else {
        // Also the fast pass of a format the reduced write-back cannot take.
        bmp->Assign(*fBuffer_Orig);
        ApplyChangesTo(bmp, mask, r);
    }
}

void TIEUtils_IEPreview::PreviewOnReducedBuffer(TIEBitmap* target, TIEBitmap* buffer, const TIEMask* mask,
                                                const TRect& rect, bool bUseMask) {
    if (!target || !buffer) return;
    const pictor::TIEPixelFormat fmt = target->PixelFormat();
    if (!FastFormat(fmt) || buffer->PixelFormat() != fmt) return;
    const int tw = target->Width(), th = target->Height();
    const int bw = buffer->Width(), bh = buffer->Height();
    if (tw < 1 || th < 1 || bw < 1 || bh < 1) return;
    const double sy = static_cast<double>(bh) / static_cast<double>(th);
    const double sx = static_cast<double>(bw) / static_cast<double>(tw);

    // Floor the near edges, ceil the far ones: the reduced rectangle covers every buffer pixel
    // the write-back reads, so no unprocessed stripe shows.
    TRect reduced;
    reduced.Left = std::clamp(pictor::IETrunc(std::floor(rect.Left * sx)), 0, bw - 1);
    reduced.Top = std::clamp(pictor::IETrunc(std::floor(rect.Top * sy)), 0, bh - 1);
    reduced.Right = std::clamp(pictor::IETrunc(std::ceil(rect.Right * sx)), 0, bw - 1);
    reduced.Bottom = std::clamp(pictor::IETrunc(std::ceil(rect.Bottom * sy)), 0, bh - 1);

    auto copy = std::make_unique<TIEBitmap>();
    copy->Assign(*buffer);
    if (OnApplyChanges.Assigned()) OnApplyChanges(fPreviewGUID, copy.get(), nullptr, reduced, false);
    // A chain that resized the copy has nothing to map back; one that changed its format is
    // converted back first.
    if (copy->Width() != bw || copy->Height() != bh) return;
    if (copy->PixelFormat() != fmt) copy->ConvertTo(fmt);

    const int x1 = std::max(0, rect.Left), y1 = std::max(0, rect.Top);
    const int x2 = std::min(tw - 1, rect.Right), y2 = std::min(th - 1, rect.Bottom);
    if (x1 > x2 || y1 > y2) return;

    const bool masked = bUseMask && mask && !mask->IsEmpty();
    const bool weighted = masked && mask->BitsPerPixel() == 8;
    // A partly selected pixel blends over the unprocessed pixel, so feathered edges never
    // drift over repeated passes; the layer's own pixel serves when the original does not fit.
    const TIEBitmap* base = (fBuffer_Orig->Width() == tw && fBuffer_Orig->Height() == th &&
                             fBuffer_Orig->PixelFormat() == fmt)
                                ? fBuffer_Orig.get()
                                : target;
    const int bpp = fmt == pictor::ie24RGB ? 3 : 1;
    std::vector<int> col(static_cast<size_t>(x2 - x1 + 1));
    for (int x = x1; x <= x2; ++x) col[static_cast<size_t>(x - x1)] = std::min(bw - 1, pictor::IETrunc(sx * x)) * bpp;
    // A 24-bit pixel goes as one 4-byte copy whose fourth byte the next pixel overwrites: true of
    // every pixel but the rectangle's last, and as long as the fourth byte read is still in the
    // buffer row (the columns only grow, so these pixels come first).
    int wide = 0;
    if (bpp == 3)
        while (wide < x2 - x1 && col[static_cast<size_t>(wide)] < (bw - 1) * 3) ++wide;

    // Rows in bands on all cores for a large layer; a band starts with a row of its own (never
    // the copy of a row another band writes), so the bytes are those of one pass in order.
    auto band = [&](int top, int bottom) {
        int prevSrcRow = -1;
        for (int y = top; y <= bottom; ++y) {
            const int srcRow = std::min(bh - 1, pictor::IETrunc(sy * y));
            const uint8_t* src = copy->ScanLine(srcRow);
            uint8_t* dst = target->ScanLine(y);
            const uint8_t* org = base->ScanLine(y);
            if (!masked) {
                // Rows reading the same buffer row (a reduced buffer) are the row just written.
                if (srcRow == prevSrcRow) {
                    std::memcpy(dst + x1 * bpp, target->ScanLine(y - 1) + x1 * bpp,
                                static_cast<size_t>(x2 - x1 + 1) * bpp);
                    continue;
                }
                prevSrcRow = srcRow;
                if (bpp == 3) {
                    const int* c = col.data();
                    uint8_t* d = dst + static_cast<ptrdiff_t>(x1) * 3;
                    for (int i = 0; i < wide; ++i, d += 3) std::memcpy(d, src + c[i], 4);
                    for (int i = wide; i <= x2 - x1; ++i, d += 3) std::memcpy(d, src + c[i], 3);
                } else {
                    for (int x = x1; x <= x2; ++x) dst[x] = src[col[static_cast<size_t>(x - x1)]];
                }
                continue;
            }
            for (int x = x1; x <= x2; ++x) {
                const int mv = MaskValue(*mask, x, y);
                if (mv == 0) continue;
                const int m = weighted ? mv : 255;
                const uint8_t* s = src + col[static_cast<size_t>(x - x1)];
                uint8_t* d = dst + x * bpp;
                if (m == 255) {
                    for (int c = 0; c < bpp; ++c) d[c] = s[c];
                } else {
                    const uint8_t* o = org + x * bpp;
                    for (int c = 0; c < bpp; ++c) d[c] = static_cast<uint8_t>((m * s[c] + (255 - m) * o[c]) / 255);
                }
            }
        }
    };
    const int rows = y2 - y1 + 1;
    const bool large = int64_t(rows) * (x2 - x1 + 1) >= (int64_t(1) << 20);
    const int bandRows = std::max(64, rows / (8 * std::max(1, pictor::IEWorkerCount(rows, large))));
    const int bands = (rows + bandRows - 1) / bandRows;
    pictor::IEParallelFor(bands, pictor::IEWorkerCount(bands, large), [&](int i) {
        band(y1 + i * bandRows, std::min(y2, y1 + (i + 1) * bandRows - 1));
    });
}

void TIEUtils_IEPreview::PreviewFlat(bool bPreviewOn, bool bFromViewPaint) {
    if (!CheckCanPreview()) return;
    TPictorView* view = View();
    if (!bPreviewOn) {
        // The view's own paint already shows the unprocessed picture: invalidating from there
        // would paint again forever.
        if (!bFromViewPaint) view->Invalidate();
        return;
    }
    // The visible part of the image area: a zoomed-in image is never drawn whole.
    const int ox = view->OffsetX(), oy = view->OffsetY();
    const int w = std::min(view->ExtentX(), view->ClientWidth() - ox);
    const int h = std::min(view->ExtentY(), view->ClientHeight() - oy);
    if (w < 1 || h < 1) return;

    rtl::TBitmap screen(w, h, rtl::TPixelFormat::pf24bit);
    TIEBitmap A;
    A.EncapsulateTBitmap(&screen);
    TIEBitmap B;
    if (OnBeforePreview.Assigned()) OnBeforePreview(this);
    try {
        view->DrawTo(screen);
        B.AssignImage(A);
        ApplyChangesTo(&B, nullptr, TRect{0, 0, w - 1, h - 1});
        if (B.Width() == w && B.Height() == h) {
            if (B.PixelFormat() != pictor::ie24RGB) B.ConvertTo(pictor::ie24RGB);
            ComposeFlatPreview(A, B, view->SelectionMask());
        }
        view->Canvas()->CopyRect(TRect{ox, oy, ox + w, oy + h}, *screen.Canvas(), TRect{0, 0, w, h});
    } catch (...) {
        try {
            if (OnAfterPreview.Assigned()) OnAfterPreview(this);
        } catch (...) {
        }
        throw;
    }
    if (OnAfterPreview.Assigned()) OnAfterPreview(this);
}

void TIEUtils_IEPreview::ComposeFlatPreview(TIEBitmap& A, const TIEBitmap& B, const TIEMask* mask) {
    TPictorView* view = View();
    if (!view) return;
    const int cur = view->LayersCurrent();
    TIELayer* L = view->CurrentLayer();
    if (!L || !L->Bitmap()) return;
    TIEBitmap* LB = L->Bitmap();
    const int w = std::min(A.Width(), B.Width()), h = std::min(A.Height(), B.Height());
    if (w < 1 || h < 1) return;
    const int lbw = LB->Width(), lbh = LB->Height();
    const int posX = L->PosX, posY = L->PosY;
    const TIEBitmap* alphaBmp = LB->HasAlphaChannel() ? LB->AlphaChannel() : nullptr;
    const bool wholeSelected = !mask || mask->IsEmpty();

    // Column map once per pass; the image x of each column rises with k.
    std::vector<int> lxOf(static_cast<size_t>(w)), imgX(static_cast<size_t>(w));
    for (int k = 0; k < w; ++k) {
        lxOf[static_cast<size_t>(k)] = ViewPixelToLayerX(k, view);
        imgX[static_cast<size_t>(k)] = static_cast<int>(
            std::clamp<int64_t>(int64_t(lxOf[static_cast<size_t>(k)]) + posX, INT_MIN, INT_MAX));
    }
    struct Upper {
        int64_t x1, y1, x2, y2;
    };
    std::vector<Upper> uppers;
    for (int i = cur + 1; i < view->LayersCount(); ++i) {
        const TIELayer* u = view->Layers(i);
        uppers.push_back({u->PosX, u->PosY, int64_t(u->PosX) + u->Width(), int64_t(u->PosY) + u->Height()});
    }
    std::vector<uint8_t> covered(static_cast<size_t>(w));
    // The columns whose layer x lies on the layer: one span, since the layer x rises with k.
    int kFirst = 0, kEnd = w;
    while (kFirst < w && lxOf[static_cast<size_t>(kFirst)] < 0) ++kFirst;
    while (kEnd > kFirst && lxOf[static_cast<size_t>(kEnd - 1)] >= lbw) --kEnd;

    for (int j = 0; j < h; ++j) {
        const int ly = ViewPixelToLayerY(j, view);
        if (ly < 0 || ly >= lbh) continue; // a point outside LB is never visible
        const int64_t iy = int64_t(ly) + posY;
        // Columns covered by a layer above, as spans of k (imgX rises with k).
        std::fill(covered.begin(), covered.end(), uint8_t(0));
        bool anyCovered = false;
        for (const Upper& u : uppers) {
            if (iy < u.y1 || iy > u.y2) continue;
            const auto b = std::lower_bound(imgX.begin(), imgX.end(), u.x1,
                                            [](int v, int64_t x) { return int64_t(v) < x; });
            const auto e = std::upper_bound(imgX.begin(), imgX.end(), u.x2,
                                            [](int64_t x, int v) { return x < int64_t(v); });
            if (b < e) {
                std::fill(covered.begin() + (b - imgX.begin()), covered.begin() + (e - imgX.begin()), uint8_t(1));
                anyCovered = true;
            }
        }
        uint8_t* a = A.ScanLine(j);
        const uint8_t* bRow = B.ScanLine(j);
        const uint8_t* alphaRow = alphaBmp ? alphaBmp->ScanLine(ly) : nullptr;
        if (wholeSelected && !alphaRow && !anyCovered) { // every column on the layer takes B whole
            if (kEnd > kFirst)
                std::memcpy(a + kFirst * 3, bRow + kFirst * 3, static_cast<size_t>(kEnd - kFirst) * 3);
            continue;
        }
        for (int k = 0; k < w; ++k) {
            const int lx = lxOf[static_cast<size_t>(k)];
            if (lx < 0 || lx >= lbw) continue;
            if (!wholeSelected && MaskValue(*mask, lx, ly) == 0) continue;
            int alpha = 255;
            if (alphaRow) {
                alpha = alphaRow[lx];
                if (alpha == 0) continue;
            } else if (anyCovered && covered[static_cast<size_t>(k)]) {
                continue;
            }
            uint8_t* pa = a + k * 3;
            const uint8_t* pb = bRow + k * 3;
            if (alpha == 255) {
                pa[0] = pb[0];
                pa[1] = pb[1];
                pa[2] = pb[2];
            } else {
                for (int c = 0; c < 3; ++c) pa[c] = static_cast<uint8_t>((alpha * pb[c] + (255 - alpha) * pa[c]) / 255);
            }
        }
    }
}

} // namespace qorvcomps
