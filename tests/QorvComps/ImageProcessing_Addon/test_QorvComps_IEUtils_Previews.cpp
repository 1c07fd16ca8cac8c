// Live preview buffers: the mapping routines, the choice of the source buffer by zoom, the pass
// counter, the full update's take and restore, the masked write-back from a reduced buffer and
// the flat compose (each fast loop against a plain transcription).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "QorvComps/ImageProcessing_Addon/QorvComps_IEUtils_Previews.h"
#include "platform/rtl/SysUtils.h"
#include "IEPreviewTestAccess.h"
#include "support/TestImages.h"

using namespace qorvcomps;
using pictor::TIEBitmap;
using pictor::TIEMask;
using pictor::TPictorView;
using rtl::TGUID;

namespace {

using A_ = TIEUtils_IEPreview_TestAccess;

std::unique_ptr<TPictorView> MakeView(int w, int h, uint32_t seed = 3) {
    auto view = std::make_unique<TPictorView>();
    view->Layers(0)->SetBitmap(testimg::PhotoLike(w, h, seed));
    return view;
}

// A chain that inverts the rectangle's bytes (any format of whole bytes) and records its calls.
struct InvertChain {
    int calls = 0;
    TRect lastRect{};
    TIEBitmap* lastBitmap = nullptr;
    bool lastUseMask = true;
    TGUID lastID{};
    std::function<void(TIEBitmap*)> after;
    TIEUtils_IEPreviewEvent Event() {
        return TIEUtils_IEPreviewEvent(
            [this](const TGUID& id, TIEBitmap* bmp, TIEMask*, const TRect& r, bool useMask) {
                ++calls;
                lastRect = r;
                lastBitmap = bmp;
                lastUseMask = useMask;
                lastID = id;
                const int bpp = bmp->BitCount() / 8;
                for (int y = std::max(0, r.Top); y <= std::min(bmp->Height() - 1, r.Bottom); ++y)
                    for (int x = std::max(0, r.Left) * bpp; x < (std::min(bmp->Width() - 1, r.Right) + 1) * bpp; ++x)
                        bmp->ScanLine(y)[x] = static_cast<uint8_t>(255 - bmp->ScanLine(y)[x]);
                if (after) after(bmp);
            });
    }
};

// ---- Mapping ----

TEST(IEPreviewMapping, ScrToLayerTruncatesTowardZeroThroughTheLayerScale) {
    auto view = MakeView(60, 40);
    view->SetClientSize(60, 40);
    view->LayersAdd(testimg::Gradient(40, 20));
    pictor::TIELayer* l = view->Layers(1);
    l->PosX = 10;
    l->PosY = 5;
    l->SetWidth(30);  // 40 bitmap columns over 30 image columns
    l->SetHeight(20);
    ASSERT_EQ(view->LayersCurrent(), 1);
    for (int x = 0; x < 60; ++x) {
        const int64_t num = (int64_t(view->XScr2Bmp(x)) - 10) * 40;
        EXPECT_EQ(ScrToLayerX(x, view.get()), static_cast<int>(static_cast<double>(num) / 30.0)) << x;
    }
    // Image column 9 is left of the layer: -40 / 30 = -1.33 truncates to -1, not -2.
    int x9 = -1;
    for (int x = 0; x < 60; ++x)
        if (view->XScr2Bmp(x) == 9) x9 = x;
    ASSERT_GE(x9, 0);
    EXPECT_EQ(ScrToLayerX(x9, view.get()), -1);
    EXPECT_EQ(ScrToLayerY(0, view.get()), static_cast<int>((view->YScr2Bmp(0) - 5) * 20 / 20.0));
    // The image columns of a bitmap holding the image area go through the same mapping.
    EXPECT_EQ(ViewPixelToLayerX(3, view.get()), ScrToLayerX(3 + view->OffsetX(), view.get()));
}

TEST(IEPreviewMapping, LayerZeroIsTheImageItselfAndZeroSizesGiveZero) {
    auto view = MakeView(50, 30);
    view->SetClientSize(80, 70); // centred: offsets above 0
    view->SetZoom(150);
    pictor::TIELayer* l0 = view->Layers(0);
    l0->PosX = 7; // not looked at for layer 0
    ASSERT_GT(view->OffsetY(), 0);
    for (int k = 0; k < 40; ++k) EXPECT_EQ(ViewPixelToLayerX(k, view.get()), view->XScr2Bmp(k + view->OffsetX()));
    for (int j = 0; j < 40; ++j) EXPECT_EQ(ViewPixelToLayerY(j, view.get()), view->YScr2Bmp(j + view->OffsetY()));
    EXPECT_NE(ScrToLayerX(20, view.get()), ViewPixelToLayerX(20 - view->OffsetX(), view.get()));
    l0->SetWidth(0); // a display width of 0 divides nothing
    EXPECT_EQ(ScrToLayerX(5, view.get()), 0);
    EXPECT_EQ(ScrToLayerX(5, nullptr), 0);
}

// ---- Buffer choice ----

struct BufferCase {
    double zoom;
    bool fast;
    int expect; // 0 original, 50 half, 25 quarter
};

TEST(IEPreviewBuffers, ChoiceByZoomWithHalfAndQuarterSizesRoundedHalfToEven) {
    const BufferCase cases[] = {{100, true, 0},  {50, true, 0},   {49.9, true, 50}, {25, true, 50},
                                {24.9, true, 25}, {5, true, 25},   {49.9, false, 0}, {10, false, 0}};
    for (const BufferCase& c : cases) {
        auto view = MakeView(101, 51);
        view->SetZoom(c.zoom);
        TIEUtils_IEPreview p;
        A_::Attach(p, view.get());
        p.SetUseFastPreview(c.fast);
        A_::Begin(p, true);
        A_::Select(p);
        TIEBitmap* want = c.expect == 0 ? A_::Orig(p) : c.expect == 50 ? A_::Half(p) : A_::Quarter(p);
        EXPECT_EQ(A_::Buffer(p), want) << c.zoom << " " << c.fast;
        EXPECT_EQ(p.AssignedBuffers.Buf50p, c.expect == 50) << c.zoom;
        EXPECT_EQ(p.AssignedBuffers.Buf25p, c.expect == 25) << c.zoom;
        if (c.expect == 50) {
            EXPECT_EQ(A_::Half(p)->Width(), 50); // 50.5 -> 50
            EXPECT_EQ(A_::Half(p)->Height(), 26); // 25.5 -> 26
        }
        if (c.expect == 25) {
            EXPECT_EQ(A_::Quarter(p)->Width(), 25);  // 25.25
            EXPECT_EQ(A_::Quarter(p)->Height(), 13); // 12.75
        }
    }
}

TEST(IEPreviewBuffers, AReducedSideRoundingToZeroKeepsTheOriginal) {
    auto view = MakeView(1, 9);
    view->SetZoom(10); // quarter: 0.25 x 2.25 -> 0 x 2
    TIEUtils_IEPreview p;
    A_::Attach(p, view.get());
    A_::Begin(p, true);
    A_::Select(p);
    EXPECT_EQ(A_::Buffer(p), A_::Orig(p));
    EXPECT_FALSE(p.AssignedBuffers.Buf25p);
}

TEST(IEPreviewBuffers, ReducedBufferIsMadeOnceAndRenewedByAForcedBegin) {
    auto view = MakeView(40, 30);
    view->SetZoom(30);
    TIEUtils_IEPreview p;
    A_::Attach(p, view.get());
    A_::Begin(p, true);
    A_::Select(p);
    ASSERT_TRUE(p.AssignedBuffers.Buf50p);
    A_::Half(p)->Fill(0); // a second choice must not make it again
    A_::Select(p);
    EXPECT_EQ(A_::Half(p)->GetPixels(3, 3).r, 0);
    A_::End(p);
    A_::Begin(p, true);
    EXPECT_FALSE(p.AssignedBuffers.Buf50p);
    A_::Select(p);
    EXPECT_TRUE(p.AssignedBuffers.Buf50p);
}

// ---- Full update: take, restore, release, pass counter ----

TEST(IEPreviewFullUpdate, EndRestoresTheBufferedLayerWhereverItIs) {
    auto view = MakeView(12, 10);
    view->LayersAdd(testimg::Noise(8, 6, pictor::ie24RGB, 5));
    TIEUtils_IEPreview p;
    A_::Attach(p, view.get());
    A_::Begin(p, true);
    TIEBitmap before;
    before.Assign(*view->Layers(1)->Bitmap());
    view->Layers(1)->Bitmap()->Fill(0); // processed pixels in the layer
    TIEBitmap* object = view->Layers(1)->Bitmap();
    view->SetLayersCurrent(0); // another layer current while live
    A_::End(p);
    EXPECT_EQ(testimg::CompareBitmaps(*view->Layers(1)->Bitmap(), before), "");
    EXPECT_EQ(view->Layers(1)->Bitmap(), object); // written into the same bitmap object
    EXPECT_FALSE(p.FullUpdateInitialized());
}

TEST(IEPreviewFullUpdate, BeginTakesTheLayerOnlyWhenForcedOrAnotherLayer) {
    auto view = MakeView(12, 10);
    TIEUtils_IEPreview p;
    A_::Attach(p, view.get());
    A_::Begin(p, true);
    EXPECT_EQ(A_::LayGUID(p), view->Layers(0)->GUID());
    A_::End(p);
    view->Layers(0)->Bitmap()->Fill(0);
    A_::Begin(p, false); // same layer: the kept original serves
    EXPECT_NE(A_::Orig(p)->GetPixels(2, 2).r + A_::Orig(p)->GetPixels(5, 5).g, 0);
    A_::End(p); // and is written back
    EXPECT_NE(view->Layers(0)->Bitmap()->GetPixels(2, 2).r + view->Layers(0)->Bitmap()->GetPixels(5, 5).g, 0);
    view->Layers(0)->Bitmap()->Fill(0);
    A_::Begin(p, true); // forced: the edit becomes the unprocessed picture
    EXPECT_EQ(A_::Orig(p)->GetPixels(2, 2).r, 0);
}

TEST(IEPreviewFullUpdate, ReleaseBuffersForgetsTheLayerAndTheReducedFlags) {
    auto view = MakeView(20, 16);
    view->SetZoom(30);
    TIEUtils_IEPreview p;
    A_::Attach(p, view.get());
    A_::Begin(p, true);
    A_::Select(p);
    ASSERT_TRUE(p.AssignedBuffers.Buf50p);
    A_::End(p);
    A_::Release(p);
    EXPECT_TRUE(rtl::IsNullGUID(A_::LayGUID(p)));
    EXPECT_FALSE(p.AssignedBuffers.Buf50p);
    EXPECT_FALSE(p.AssignedBuffers.Buf25p);
    EXPECT_TRUE(A_::Orig(p)->IsEmpty());
    EXPECT_TRUE(A_::Half(p)->IsEmpty());
    EXPECT_EQ(A_::Buffer(p), nullptr);
}

TEST(IEPreviewFullUpdate, PassCounterSwallowsEveryOtherRequest) {
    auto view = MakeView(16, 12);
    view->SetClientSize(16, 12);
    TIEUtils_IEPreview p;
    InvertChain chain;
    p.OnApplyChanges = chain.Event();
    A_::Attach(p, view.get());
    A_::Begin(p, true);
    const int renders = view->RenderCount();
    A_::FullPass(p, true);
    EXPECT_EQ(chain.calls, 1);
    EXPECT_EQ(view->RenderCount(), renders + 1); // the closing repaint is synchronous
    A_::FullPass(p, true);
    EXPECT_EQ(chain.calls, 1);
    A_::FullPass(p, true);
    EXPECT_EQ(chain.calls, 2);
    EXPECT_EQ(view->LockUpdateCount(), 0);
    // Begin resets the counter: the next request runs.
    A_::End(p);
    A_::Begin(p, false);
    A_::FullPass(p, true);
    EXPECT_EQ(chain.calls, 3);
}

TEST(IEPreviewFullUpdate, PassOnAnotherLayerOnlySetsTheCounter) {
    auto view = MakeView(16, 12);
    view->LayersAdd(testimg::Noise(6, 6, pictor::ie24RGB, 2));
    TIEUtils_IEPreview p;
    InvertChain chain;
    p.OnApplyChanges = chain.Event();
    A_::Attach(p, view.get());
    A_::Begin(p, true);
    view->SetLayersCurrent(0);
    A_::FullPass(p, true);
    EXPECT_EQ(chain.calls, 0);
    EXPECT_EQ(A_::Count(p), 1);
}

TEST(IEPreviewFullUpdate, FastOffRunsOnTheRestoredLayerSoPassesDoNotAccumulate) {
    auto view = MakeView(10, 8);
    view->SetClientSize(10, 8);
    TIEUtils_IEPreview p;
    p.SetUseFastPreview(false);
    InvertChain chain;
    p.OnApplyChanges = chain.Event();
    A_::Attach(p, view.get());
    A_::Begin(p, true);
    TIEBitmap orig;
    orig.Assign(*view->IEBitmap());
    for (int i = 0; i < 2; ++i) {
        A_::FullPass(p, true);
        A_::FullPass(p, true); // swallowed
    }
    EXPECT_EQ(chain.calls, 2);
    // Inverted once, not twice.
    EXPECT_EQ(view->IEBitmap()->GetPixels(4, 4).r, 255 - orig.GetPixels(4, 4).r);
    EXPECT_EQ(chain.lastBitmap, view->IEBitmap());
    A_::FullPass(p, false); // toggled off: the original comes back
    EXPECT_EQ(testimg::CompareBitmaps(*view->IEBitmap(), orig), "");
}

TEST(IEPreviewFullUpdate, AFormatTheFastWriteBackCannotTakeRunsTheFullPath) {
    auto view = std::make_unique<TPictorView>();
    auto bmp = std::make_unique<TIEBitmap>(9, 7, pictor::ie32RGB);
    testimg::FillRandom(*bmp, 4);
    view->Layers(0)->SetBitmap(std::move(bmp));
    view->SetClientSize(9, 7);
    TIEUtils_IEPreview p; // fast preview on
    InvertChain chain;
    p.OnApplyChanges = chain.Event();
    A_::Attach(p, view.get());
    A_::Begin(p, true);
    TIEBitmap orig;
    orig.Assign(*view->IEBitmap());
    A_::FullPass(p, true);
    ASSERT_EQ(chain.calls, 1);
    EXPECT_EQ(chain.lastBitmap, view->IEBitmap());
    EXPECT_EQ(view->IEBitmap()->ScanLine(3)[5], 255 - orig.ScanLine(3)[5]);
}

// One full-update pass of the inverting chain over the view, the fast buffer on or off; orig
// receives the layer as it was before.
namespace {
void InvertingFullPass(TIEUtils_IEPreview& p, InvertChain& chain, TPictorView& view, bool fast, TIEBitmap& orig) {
    p.SetUseFastPreview(fast);
    p.OnApplyChanges = chain.Event();
    A_::Attach(p, &view);
    A_::Begin(p, true);
    orig.Assign(*view.IEBitmap());
    A_::FullPass(p, true);
}
} // namespace

TEST(IEPreviewFullUpdate, AZoomedInScrolledLayerIsProcessedOnlyOverItsVisiblePart) {
    // Fast preview on (write-back from the original-size buffer at 400 %) and off (the chain on
    // the layer itself): both see and change only the rectangle the client shows.
    for (const bool fast : {true, false}) {
        SCOPED_TRACE(fast ? "fast" : "plain");
        auto view = MakeView(40, 30);
        view->SetClientSize(25, 15);
        view->SetZoom(400); // image area 160 x 120
        view->SetViewXY(40, 20);
        const int x1 = view->XScr2Bmp(0), y1 = view->YScr2Bmp(0);
        const int x2 = view->XScr2Bmp(24), y2 = view->YScr2Bmp(14);
        ASSERT_EQ((TRect{x1, y1, x2, y2}), (TRect{10, 5, 16, 8}));
        TIEUtils_IEPreview p;
        InvertChain chain;
        TIEBitmap orig;
        InvertingFullPass(p, chain, *view, fast, orig);
        ASSERT_EQ(chain.calls, 1);
        EXPECT_EQ(chain.lastRect, (TRect{x1, y1, x2, y2}));
        const TIEBitmap& now = *view->IEBitmap();
        for (int y = 0; y < now.Height(); ++y)
            for (int x = 0; x < now.Width() * 3; ++x) {
                const bool inside = y >= y1 && y <= y2 && x / 3 >= x1 && x / 3 <= x2;
                const int want = inside ? 255 - orig.ScanLine(y)[x] : orig.ScanLine(y)[x];
                ASSERT_EQ(now.ScanLine(y)[x], want) << x / 3 << "," << y;
            }
        // Without a client nothing is visible: the pass leaves the layer alone.
        view->SetClientSize(0, 0);
        A_::FullPass(p, true); // swallowed by the pass counter
        A_::FullPass(p, true);
        EXPECT_EQ(chain.calls, 1);
    }
}

// At a reduction each screen pixel stands for a cell of layer pixels: a layer shown whole is
// processed whole, up to its last row and column (on the reduced buffer: the whole buffer).
TEST(IEPreviewFullUpdate, ALayerShownWholeAtAReductionIsProcessedWhole) {
    for (const bool fast : {true, false}) {
        SCOPED_TRACE(fast ? "fast" : "plain");
        auto view = MakeView(40, 32);
        view->SetClientSize(10, 8);
        view->SetZoom(25); // image area 10 x 8: screen row 7 shows layer row 28 of rows 28..31
        ASSERT_EQ(view->YScr2Bmp(7), 28);
        TIEUtils_IEPreview p;
        InvertChain chain;
        TIEBitmap orig;
        InvertingFullPass(p, chain, *view, fast, orig);
        ASSERT_EQ(chain.calls, 1);
        EXPECT_EQ(chain.lastRect, fast ? (TRect{0, 0, 19, 15}) : (TRect{0, 0, 39, 31}));
        if (fast) continue; // the buffer's pixels are resampled: its rectangle says it all
        const TIEBitmap& now = *view->IEBitmap();
        for (int y = 0; y < now.Height(); ++y)
            for (int x = 0; x < now.Width() * 3; ++x) ASSERT_EQ(now.ScanLine(y)[x], 255 - orig.ScanLine(y)[x]) << x / 3 << "," << y;
    }
}

// ---- Masked write-back from a reduced buffer ----

// Plain transcription of the write-back: reduced rectangle (floor near edges, ceil far ones,
// clamped), the chain on a copy, then per pixel from row trunc(sy*y), column trunc(sx*x),
// blended over the unprocessed pixel by the mask weight.
void ReferenceWriteBack(TIEBitmap& target, const TIEBitmap& buffer, const TIEBitmap& orig, const TIEMask* mask,
                        const TRect& rect, bool useMask, TRect& reducedOut) {
    const double sy = double(buffer.Height()) / target.Height(), sx = double(buffer.Width()) / target.Width();
    TRect rr{static_cast<int>(std::floor(rect.Left * sx)), static_cast<int>(std::floor(rect.Top * sy)),
             static_cast<int>(std::ceil(rect.Right * sx)), static_cast<int>(std::ceil(rect.Bottom * sy))};
    rr.Left = std::clamp(rr.Left, 0, buffer.Width() - 1);
    rr.Right = std::clamp(rr.Right, 0, buffer.Width() - 1);
    rr.Top = std::clamp(rr.Top, 0, buffer.Height() - 1);
    rr.Bottom = std::clamp(rr.Bottom, 0, buffer.Height() - 1);
    reducedOut = rr;
    TIEBitmap copy;
    copy.Assign(buffer);
    const int bpp = copy.BitCount() / 8;
    for (int y = rr.Top; y <= rr.Bottom; ++y)
        for (int x = rr.Left * bpp; x < (rr.Right + 1) * bpp; ++x) copy.ScanLine(y)[x] = uint8_t(255 - copy.ScanLine(y)[x]);
    const bool masked = useMask && mask && !mask->IsEmpty();
    for (int y = std::max(0, rect.Top); y <= std::min(target.Height() - 1, rect.Bottom); ++y)
        for (int x = std::max(0, rect.Left); x <= std::min(target.Width() - 1, rect.Right); ++x) {
            if (masked && mask->GetPixel(x, y) == 0) continue;
            const int m = masked ? (mask->BitsPerPixel() == 8 ? mask->GetPixel(x, y) : 255) : 255;
            const uint8_t* s = copy.ScanLine(static_cast<int>(sy * y)) + static_cast<int>(sx * x) * bpp;
            for (int c = 0; c < bpp; ++c) {
                uint8_t& d = target.ScanLine(y)[x * bpp + c];
                const int base = orig.ScanLine(y)[x * bpp + c];
                d = static_cast<uint8_t>(m == 255 ? s[c] : (m * s[c] + (255 - m) * base) / 255);
            }
        }
}

struct WriteBackCase {
    int tw, th, bw, bh;
    pictor::TIEPixelFormat fmt;
    int maskBits; // 0 none
    TRect rect;
};

TEST(IEPreviewWriteBack, MatchesThePlainTranscription) {
    const WriteBackCase cases[] = {
        {9, 7, 5, 4, pictor::ie24RGB, 0, {3, 1, 8, 6}},   {9, 7, 5, 4, pictor::ie24RGB, 8, {0, 0, 8, 6}},
        {31, 17, 8, 4, pictor::ie24RGB, 8, {2, 3, 29, 15}}, {31, 17, 16, 9, pictor::ie8g, 8, {1, 0, 30, 16}},
        {13, 11, 7, 6, pictor::ie24RGB, 1, {0, 2, 12, 10}}, {13, 11, 13, 11, pictor::ie8g, 1, {-3, -2, 40, 20}},
        {1, 1, 1, 1, pictor::ie24RGB, 8, {0, 0, 0, 0}},   {17, 3, 9, 2, pictor::ie8g, 0, {5, 0, 16, 2}},
        // Colour pixels are copied four bytes at a time: the pixel right of the rectangle, and the
        // buffer's last column, must be neither written nor read past.
        {23, 5, 12, 3, pictor::ie24RGB, 0, {2, 0, 17, 4}}, {7, 4, 7, 4, pictor::ie24RGB, 0, {0, 0, 5, 3}},
        {8, 3, 3, 2, pictor::ie24RGB, 0, {1, 0, 6, 2}},    {1, 2, 1, 1, pictor::ie24RGB, 0, {0, 0, 0, 1}},
        {13, 3, 4, 2, pictor::ie24RGB, 0, {0, 0, 12, 2}}, // columns 10-12 read the last of unpadded rows
        // Layers of a megapixel and more are written in bands on several threads: the bands
        // must join without a seam, also where a band starts inside a run of repeated rows.
        {1300, 901, 325, 226, pictor::ie24RGB, 0, {0, 0, 1299, 900}},
        {1300, 901, 650, 451, pictor::ie24RGB, 8, {5, 3, 1290, 880}},
        {1100, 1001, 367, 334, pictor::ie8g, 1, {0, 7, 1099, 1000}},
    };
    struct Threads { // several bands even on a one-processor machine
        Threads() { rtl::SetCPUCountOverride(4); }
        ~Threads() { rtl::SetCPUCountOverride(0); }
    } threads;
    uint32_t seed = 11;
    for (const WriteBackCase& c : cases) {
        auto view = std::make_unique<TPictorView>();
        auto layer = std::make_unique<TIEBitmap>(c.tw, c.th, c.fmt);
        testimg::FillRandom(*layer, seed++);
        view->Layers(0)->SetBitmap(std::move(layer));
        TIEUtils_IEPreview p;
        InvertChain chain;
        p.OnApplyChanges = chain.Event();
        A_::Attach(p, view.get());
        A_::Begin(p, true);
        TIEBitmap* target = view->IEBitmap();
        testimg::FillRandom(*target, seed++); // an earlier pass left other pixels in the layer
        TIEBitmap buffer(c.bw, c.bh, c.fmt);
        testimg::FillRandom(buffer, seed++);
        std::unique_ptr<TIEMask> mask;
        if (c.maskBits) {
            mask = std::make_unique<TIEMask>(c.tw, c.th, c.maskBits);
            std::mt19937 rng(seed++);
            for (int y = 0; y < c.th; ++y)
                for (int x = 0; x < c.tw; ++x) {
                    const int r = static_cast<int>(rng() % 4);
                    mask->SetPixel(x, y, r == 0 ? 0 : r == 1 ? 255 : static_cast<int>(rng() % 256));
                }
        }
        TIEBitmap expect;
        expect.Assign(*target);
        TRect reduced{};
        ReferenceWriteBack(expect, buffer, *A_::Orig(p), mask.get(), c.rect, c.maskBits != 0, reduced);
        A_::Reduced(p, target, &buffer, mask.get(), c.rect, c.maskBits != 0);
        EXPECT_EQ(testimg::CompareBitmaps(*target, expect), "") << c.tw << "x" << c.th << " bits " << c.maskBits;
        EXPECT_EQ(chain.lastRect, reduced);
        EXPECT_FALSE(chain.lastUseMask);
        EXPECT_EQ(chain.lastID, p.PreviewGUID());
    }
}

TEST(IEPreviewWriteBack, ReducedRectangleCoversEveryColumnTheWriteBackReads) {
    // 9 columns over 5: column 3 reads buffer column trunc(3 * 5 / 9) = 1, which rounding 1.67
    // to the nearest would have left out of the chain's rectangle.
    auto view = MakeView(9, 7);
    TIEUtils_IEPreview p;
    InvertChain chain;
    p.OnApplyChanges = chain.Event();
    A_::Attach(p, view.get());
    A_::Begin(p, true);
    TIEBitmap buffer(5, 4, pictor::ie24RGB);
    buffer.Fill(0);
    A_::Reduced(p, view->IEBitmap(), &buffer, nullptr, TRect{3, 1, 8, 6}, false);
    EXPECT_EQ(chain.lastRect, (TRect{1, 0, 4, 3}));
    for (int y = 1; y <= 6; ++y)
        for (int x = 3; x <= 8; ++x) EXPECT_EQ(view->IEBitmap()->GetPixels(x, y).r, 255) << x << "," << y;
}

TEST(IEPreviewWriteBack, FeatheredEdgeBlendsOverTheUnprocessedPixelEveryPass) {
    auto view = MakeView(4, 1);
    TIEUtils_IEPreview p;
    InvertChain chain;
    p.OnApplyChanges = chain.Event();
    A_::Attach(p, view.get());
    A_::Begin(p, true);
    TIEBitmap* target = view->IEBitmap();
    target->Fill(0);
    A_::Orig(p)->Fill(0); // unprocessed: black; processed: white
    TIEMask mask(4, 1, 8);
    mask.SetPixel(1, 0, 128);
    for (int pass = 0; pass < 3; ++pass)
        A_::Reduced(p, target, A_::Orig(p), &mask, TRect{0, 0, 3, 0}, true);
    // 128 * 255 / 255 over a base of 0 each time: 128, never drifting towards white.
    EXPECT_EQ(target->GetPixels(1, 0).r, 128);
    EXPECT_EQ(target->GetPixels(0, 0).r, 0); // unselected: left alone
}

TEST(IEPreviewWriteBack, ResizedCopyIsNotWrittenAndAnotherFormatIsConvertedBack) {
    auto view = MakeView(8, 6);
    TIEUtils_IEPreview p;
    InvertChain chain;
    p.OnApplyChanges = chain.Event();
    A_::Attach(p, view.get());
    A_::Begin(p, true);
    TIEBitmap* target = view->IEBitmap();
    TIEBitmap before;
    before.Assign(*target);
    chain.after = [](TIEBitmap* b) { b->Allocate(3, 3, pictor::ie24RGB); };
    A_::Reduced(p, target, A_::Orig(p), nullptr, TRect{0, 0, 7, 5}, false);
    EXPECT_EQ(testimg::CompareBitmaps(*target, before), "");
    chain.after = [](TIEBitmap* b) { b->ConvertTo(pictor::ie48RGB); };
    A_::Reduced(p, target, A_::Orig(p), nullptr, TRect{0, 0, 7, 5}, false);
    EXPECT_EQ(target->GetPixels(2, 3).g, 255 - before.GetPixels(2, 3).g);
    EXPECT_EQ(target->GetPixels(7, 5).b, 255 - before.GetPixels(7, 5).b);
}

// ---- Flat pass and compose ----

// Plain transcription of the compose: per pixel the mapping, the selection, the visibility
// (current layer by bitmap size, upper layers by display size with both edges inclusive, alpha
// replacing both) and the alpha blend.
void ReferenceCompose(const TPictorView& view, TIEBitmap& A, const TIEBitmap& B, const TIEMask* mask) {
    const int cur = view.LayersCurrent();
    const pictor::TIELayer* L = view.Layers(cur);
    TIEBitmap* LB = L->Bitmap();
    for (int j = 0; j < A.Height(); ++j)
        for (int k = 0; k < A.Width(); ++k) {
            const int lx = ViewPixelToLayerX(k, &view), ly = ViewPixelToLayerY(j, &view);
            const bool selected = !mask || mask->IsEmpty() || mask->GetPixel(lx, ly) > 0;
            const int ix = lx + L->PosX, iy = ly + L->PosY;
            const bool inside = lx >= 0 && ly >= 0 && lx < LB->Width() && ly < LB->Height();
            bool visible = inside;
            for (int i = cur + 1; i < view.LayersCount() && visible; ++i) {
                const pictor::TIELayer* u = view.Layers(i);
                if (u->PosX <= ix && ix <= u->PosX + u->Width() && u->PosY <= iy && iy <= u->PosY + u->Height())
                    visible = false;
            }
            int alpha = 255;
            if (LB->HasAlphaChannel() && inside) {
                alpha = LB->AlphaChannel()->Pixels_ie8(lx, ly);
                visible = alpha > 0;
            }
            if (!(selected && visible)) continue;
            for (int c = 0; c < 3; ++c) {
                uint8_t& a = A.ScanLine(j)[k * 3 + c];
                a = static_cast<uint8_t>((alpha * B.ScanLine(j)[k * 3 + c] + (255 - alpha) * a) / 255);
            }
        }
}

struct ComposeCase {
    double zoom;
    int clientW, clientH;
    int current;      // 0 or 1
    bool alpha;       // current layer with an alpha channel
    int maskBits;     // 0 none
    int stretchW;     // display width of layer 1 (its bitmap is 13 x 9)
};

TEST(IEPreviewFlat, ComposeMatchesThePlainTranscription) {
    const ComposeCase cases[] = {
        {100, 41, 33, 1, false, 0, 13}, {100, 41, 33, 1, false, 8, 20}, {150, 37, 29, 1, true, 8, 13},
        {67, 53, 47, 1, false, 1, 9},   {100, 41, 33, 0, false, 8, 13}, {233, 30, 20, 0, true, 0, 17},
        {45.5, 35, 31, 1, true, 1, 26},
        // No mask and no alpha: rows of whole spans, beside rows an upper layer covers in part.
        {45.5, 35, 31, 1, false, 0, 26}, {233, 30, 20, 0, false, 0, 17}, {150, 37, 29, 1, false, 0, 9},
    };
    uint32_t seed = 40;
    for (const ComposeCase& c : cases) {
        auto view = MakeView(31, 23, seed++);
        view->SetClientSize(c.clientW, c.clientH);
        view->SetZoom(c.zoom);
        view->LayersAdd(testimg::Noise(13, 9, pictor::ie24RGB, seed++));
        view->Layers(1)->PosX = 5;
        view->Layers(1)->PosY = 4;
        view->Layers(1)->SetWidth(c.stretchW);
        view->LayersAdd(testimg::Noise(6, 5, pictor::ie24RGB, seed++)); // covers part of layer 1
        view->Layers(2)->PosX = 12;
        view->Layers(2)->PosY = 9;
        view->SetLayersCurrent(c.current);
        TIEBitmap* LB = view->IEBitmap();
        if (c.alpha) {
            testimg::AddRandomAlpha(*LB, seed++);
            LB->AlphaChannel()->Pixels_ie8(1, 1) = 0;
            LB->AlphaChannel()->Pixels_ie8(2, 1) = 255;
        }
        std::unique_ptr<TIEMask> mask;
        if (c.maskBits) {
            mask = std::make_unique<TIEMask>(LB->Width(), LB->Height(), c.maskBits);
            std::mt19937 rng(seed++);
            for (int y = 0; y < LB->Height(); ++y)
                for (int x = 0; x < LB->Width(); ++x)
                    mask->SetPixel(x, y, rng() % 3 == 0 ? 0 : static_cast<int>(rng() % 256));
        }
        const int w = std::min(view->ExtentX(), c.clientW - view->OffsetX());
        const int h = std::min(view->ExtentY(), c.clientH - view->OffsetY());
        TIEBitmap A(w, h, pictor::ie24RGB), B(w, h, pictor::ie24RGB);
        testimg::FillRandom(A, seed++);
        testimg::FillRandom(B, seed++);
        TIEBitmap expect;
        expect.Assign(A);
        ReferenceCompose(*view, expect, B, mask.get());
        TIEUtils_IEPreview p;
        A_::Attach(p, view.get());
        A_::Compose(p, A, B, mask.get());
        EXPECT_EQ(testimg::CompareBitmaps(A, expect), "") << "zoom " << c.zoom << " current " << c.current;
    }
}

TEST(IEPreviewFlat, PixelsUnderAnUpperLayerEdgeOrOutsideTheLayerKeepTheRendering) {
    auto view = MakeView(20, 10);
    view->SetClientSize(20, 10);
    view->LayersAdd(testimg::Noise(4, 4, pictor::ie24RGB, 1));
    view->Layers(1)->PosX = 10; // covers image columns 10..14 (both edges inclusive)
    view->SetLayersCurrent(0);
    TIEBitmap A(20, 10, pictor::ie24RGB), B(20, 10, pictor::ie24RGB);
    A.Fill(0);
    B.Fill(rtl::TColor(0xFFFFFF));
    TIEUtils_IEPreview p;
    A_::Attach(p, view.get());
    A_::Compose(p, A, B, nullptr);
    EXPECT_EQ(A.GetPixels(9, 0).r, 255);
    EXPECT_EQ(A.GetPixels(10, 0).r, 0);
    EXPECT_EQ(A.GetPixels(14, 4).r, 0); // right and bottom edge of the upper layer count
    EXPECT_EQ(A.GetPixels(15, 4).r, 255);
    EXPECT_EQ(A.GetPixels(14, 5).r, 255);
}

TEST(IEPreviewFlat, PassDrawsTheProcessedImageAreaOntoTheViewCanvas) {
    auto view = MakeView(30, 20);
    view->SetClientSize(40, 26); // centred at offsets 5, 3
    view->Repaint();
    TIEUtils_IEPreview p;
    A_::SetKind(p, pk_Flat);
    InvertChain chain;
    p.OnApplyChanges = chain.Event();
    A_::Attach(p, view.get());
    int before = 0, afterCalls = 0;
    p.OnBeforePreview = [&](rtl::TObject* s) { EXPECT_EQ(s, &p); ++before; };
    p.OnAfterPreview = [&](rtl::TObject* s) { EXPECT_EQ(s, &p); ++afterCalls; };
    const rtl::TColor rendered = vcl::BitmapPixel(view->FrontBuffer(), 5 + 7, 3 + 4);
    const rtl::TColor background = vcl::BitmapPixel(view->FrontBuffer(), 2, 1);
    A_::Flat(p, true, false);
    EXPECT_EQ(chain.calls, 1);
    EXPECT_EQ(chain.lastRect, (TRect{0, 0, 29, 19}));
    EXPECT_EQ(before, 1);
    EXPECT_EQ(afterCalls, 1);
    EXPECT_EQ(vcl::BitmapPixel(view->FrontBuffer(), 5 + 7, 3 + 4), rendered ^ 0xFFFFFF);
    EXPECT_EQ(vcl::BitmapPixel(view->FrontBuffer(), 2, 1), background);
    EXPECT_EQ(vcl::BitmapPixel(view->FrontBuffer(), 5 + 30, 3 + 20), background);
}

TEST(IEPreviewFlat, OffFromTheViewsPaintDoesNothingElseInvalidates) {
    auto view = MakeView(10, 10);
    view->SetClientSize(10, 10);
    view->OwnScheduler().runPending();
    TIEUtils_IEPreview p;
    A_::SetKind(p, pk_Flat);
    InvertChain chain;
    p.OnApplyChanges = chain.Event();
    A_::Attach(p, view.get());
    A_::Flat(p, false, true);
    EXPECT_EQ(view->OwnScheduler().Pending(), 0u);
    A_::Flat(p, false, false);
    EXPECT_EQ(view->OwnScheduler().Pending(), 1u);
    EXPECT_EQ(chain.calls, 0);
}

TEST(IEPreviewFlat, AResizedResultIsNotComposedAndAnotherFormatIsConvertedBack) {
    auto view = MakeView(12, 8);
    view->SetClientSize(12, 8);
    view->Repaint();
    rtl::TBitmap plain(12, 8, rtl::TPixelFormat::pf24bit);
    view->DrawTo(plain);
    TIEUtils_IEPreview p;
    A_::SetKind(p, pk_Flat);
    InvertChain chain;
    p.OnApplyChanges = chain.Event();
    A_::Attach(p, view.get());
    chain.after = [](TIEBitmap* b) { b->Allocate(5, 5, pictor::ie24RGB); };
    A_::Flat(p, true, false);
    EXPECT_EQ(vcl::BitmapPixel(view->FrontBuffer(), 6, 3), vcl::BitmapPixel(plain, 6, 3));
    chain.after = [](TIEBitmap* b) { b->ConvertTo(pictor::ie48RGB); };
    A_::Flat(p, true, false);
    EXPECT_EQ(vcl::BitmapPixel(view->FrontBuffer(), 6, 3), vcl::BitmapPixel(plain, 6, 3) ^ 0xFFFFFF);
}

TEST(IEPreviewFlat, AZoomedInImageIsProcessedOnlyWhereTheClientShowsIt) {
    auto view = MakeView(40, 30);
    view->SetClientSize(25, 15);
    view->SetZoom(400); // image area 160 x 120
    TIEUtils_IEPreview p;
    A_::SetKind(p, pk_Flat);
    InvertChain chain;
    p.OnApplyChanges = chain.Event();
    A_::Attach(p, view.get());
    A_::Flat(p, true, false);
    EXPECT_EQ(chain.lastRect, (TRect{0, 0, 24, 14}));
}

TEST(IEPreviewFlat, NoPassWithoutAnImageArea) {
    auto view = MakeView(10, 10); // client 0 x 0
    TIEUtils_IEPreview p;
    A_::SetKind(p, pk_Flat);
    InvertChain chain;
    p.OnApplyChanges = chain.Event();
    int before = 0;
    p.OnBeforePreview = [&](rtl::TObject*) { ++before; };
    A_::Attach(p, view.get());
    A_::Flat(p, true, false);
    EXPECT_EQ(chain.calls, 0);
    EXPECT_EQ(before, 0);
    // A client, but an image area of 0 columns: a 1 x 1 image at 10 percent.
    view->Layers(0)->SetBitmap(std::make_unique<TIEBitmap>(1, 1, pictor::ie24RGB));
    view->SetClientSize(10, 10);
    view->SetZoom(10);
    ASSERT_EQ(view->ExtentX(), 0);
    A_::Flat(p, true, false);
    EXPECT_EQ(chain.calls, 0);
    EXPECT_EQ(before, 0);
}

TEST(IEPreviewFlat, KindSwitchToFlatEndsTheFullUpdate) {
    auto view = MakeView(10, 10);
    TIEUtils_IEPreview p;
    A_::Attach(p, view.get());
    A_::Begin(p, true);
    TIEBitmap orig;
    orig.Assign(*view->IEBitmap());
    view->IEBitmap()->Fill(0);
    A_::SetKind(p, pk_Flat);
    EXPECT_FALSE(p.FullUpdateInitialized());
    EXPECT_EQ(testimg::CompareBitmaps(*view->IEBitmap(), orig), "");
    A_::Begin(p, true); // the flat kind takes nothing
    EXPECT_FALSE(p.FullUpdateInitialized());
}

} // namespace
