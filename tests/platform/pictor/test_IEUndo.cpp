// Undo snapshots put back exactly what they took; the store keeps its limit and memory budget.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "platform/pictor/IEGlobals.h"
#include "platform/pictor/IEParallel.h"
#include "platform/pictor/IEPixelMemory.h"
#include "platform/pictor/IEUndo.h"
#include "platform/pictor/PictorProcCore.h"
#include "platform/rtl/SysUtils.h"
#include "support/TestImages.h"

using namespace pictor;
using testimg::CompareBitmaps;

namespace {

const TIEPixelFormat kAllFormats[] = {ienull, ie1g,    ie8p,  ie8g,     ie16g,  ie24RGB,
                                      ie32f,  ieCMYK, ie48RGB, ieCIELab, ie32RGB};

// Everything a snapshot promises to keep, the palette of every format and the alpha's Full flag included.
void ExpectSameImage(TIEBitmap& expected, TIEBitmap& actual) {
    EXPECT_EQ("", CompareBitmaps(expected, actual));
    EXPECT_TRUE(expected.Palette() == actual.Palette());
    ASSERT_EQ(expected.HasAlphaChannel(), actual.HasAlphaChannel());
    if (expected.HasAlphaChannel()) {
        EXPECT_EQ(expected.AlphaChannel()->Full, actual.AlphaChannel()->Full);
    }
}

// A bitmap of noise in format f with a random palette and a noise alpha channel.
std::unique_ptr<TIEBitmap> NoisyWithAlpha(int w, int h, TIEPixelFormat f, uint32_t seed) {
    auto b = std::make_unique<TIEBitmap>(w, h, f);
    testimg::FillRandom(*b, seed);
    for (int i = 0; i < 256; ++i) b->SetPalette(i, CreateRGB(i, 255 - i, (i * 7) & 255));
    testimg::AddRandomAlpha(*b, seed + 1);
    return b;
}

std::unique_ptr<TIEUndoSnapshot> Step(const std::string& caption, const TIEBitmap& b) {
    auto s = TIEUndoSnapshot::Take(b);
    s->Caption = caption;
    return s;
}

class BudgetGuard {
public:
    explicit BudgetGuard(int64_t budget) : fOld(UndoMemoryBudget.load()) { UndoMemoryBudget = budget; }
    ~BudgetGuard() { UndoMemoryBudget = fOld; }
private:
    int64_t fOld;
};

} // namespace

// Every format, a height that crosses a band boundary and odd widths (ie1g rows end mid-byte).
TEST(IEUndoSnapshot, RestoresEveryFormatExactlyOverAnotherImage) {
    for (TIEPixelFormat f : kAllFormats) {
        for (int w : {1, 13, 70}) {
            SCOPED_TRACE(std::string(PixelFormatName(f)) + " width " + std::to_string(w));
            auto original = NoisyWithAlpha(w, 131, f, 100 + f * 10 + w);
            auto snap = TIEUndoSnapshot::Take(*original);

            TIEBitmap target(5, 3, f == ie24RGB ? ie8g : ie24RGB); // other size and format, no alpha
            snap->Restore(target);
            ExpectSameImage(*original, target);
        }
    }
}

TEST(IEUndoSnapshot, RestoresInPlaceOverTheSameGeometry) {
    for (TIEPixelFormat f : kAllFormats) {
        SCOPED_TRACE(PixelFormatName(f));
        auto original = NoisyWithAlpha(9, 70, f, 7 + f);
        auto snap = TIEUndoSnapshot::Take(*original);
        auto changed = NoisyWithAlpha(9, 70, f, 900 + f); // same geometry, other pixels, palette, alpha
        snap->Restore(*changed);
        ExpectSameImage(*original, *changed);
    }
}

TEST(IEUndoSnapshot, AlphaPresenceAndFullFlagComeBack) {
    struct Case { const char* name; bool alpha; bool allOpaque; bool full; };
    const Case cases[] = {
        {"no alpha", false, false, false},
        {"opaque, Full", true, true, true},
        {"opaque values but Full off", true, true, false},
        {"varied alpha", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TIEBitmap original(20, 10, ie24RGB);
        testimg::FillRandom(original, 3);
        if (c.alpha) {
            if (c.allOpaque) {
                TIEBitmap* a = original.AlphaChannel();
                for (int y = 0; y < a->Height(); ++y)
                    for (int x = 0; x < a->Width(); ++x) a->ScanLine(y)[x] = 255;
            } else {
                testimg::AddRandomAlpha(original, 4);
            }
            original.AlphaChannel()->Full = c.full;
        }
        auto snap = TIEUndoSnapshot::Take(original);
        EXPECT_EQ(c.alpha, original.HasAlphaChannel()); // taking a snapshot creates no alpha channel

        // The target starts with the opposite alpha state and Full flag.
        TIEBitmap target(20, 10, ie24RGB);
        if (!c.alpha) testimg::AddRandomAlpha(target, 5);
        else if (c.allOpaque) target.AlphaChannel()->Full = !c.full;
        snap->Restore(target);
        ExpectSameImage(original, target);
    }
}

TEST(IEUndoSnapshot, ZeroSizedBitmapsRoundTrip) {
    struct Case { int w, h; TIEPixelFormat f; bool alpha; };
    const Case cases[] = {{0, 0, ie24RGB, false}, {0, 5, ie8g, true}, {7, 0, ie48RGB, true}, {0, 0, ienull, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + PixelFormatName(c.f));
        TIEBitmap original(c.w, c.h, c.f);
        if (c.alpha) original.AlphaChannel()->Full = false;
        auto snap = TIEUndoSnapshot::Take(original);
        EXPECT_EQ(0, snap->ByteSize());
        TIEBitmap target(4, 4, ie32RGB);
        testimg::AddRandomAlpha(target, 1);
        snap->Restore(target);
        EXPECT_EQ(c.w, target.Width());
        EXPECT_EQ(c.h, target.Height());
        EXPECT_EQ(c.f, target.PixelFormat());
        ASSERT_EQ(c.alpha, target.HasAlphaChannel());
        if (c.alpha) {
            EXPECT_FALSE(target.AlphaChannel()->Full);
        }
    }
}

// A step of a rectangle holds that rectangle alone (whole rows below 8 bits a pixel) and, restored
// into the image as a command left it after changing only that rectangle (and perhaps making an
// alpha channel), gives back the image exactly; compressed in the background too.
TEST(IEUndoSnapshot, AStepOfARectangleHoldsItAloneAndRestoresTheImage) {
    struct Case { TIEPixelFormat f; bool alpha; int w, h; };
    const Case cases[] = {{ie24RGB, true, 37, 70}, {ie24RGB, false, 37, 70}, {ie8g, true, 37, 70},
                          {ie48RGB, false, 37, 70}, {ie32f, true, 37, 70}, {ie1g, true, 37, 70},
                          {ie24RGB, true, 1400, 1200}}; // the last one large: compressed in the background
    const rtl::TRect r = rtl::Rect(5, 7, 22, 69);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(PixelFormatName(c.f)) + (c.alpha ? " with alpha " : " ") + std::to_string(c.w));
        auto original = std::make_unique<TIEBitmap>(c.w, c.h, c.f);
        testimg::FillRandom(*original, 11 + c.f);
        if (c.alpha) testimg::AddRandomAlpha(*original, 12 + c.f);
        auto snap = TIEUndoSnapshot::Take(*original, r);
        ASSERT_TRUE(snap->HasRegion());
        const bool wholeRows = TIEBitmap::BitCountOf(c.f) < 8;
        const int64_t width = wholeRows ? c.w : r.Width();
        const int64_t held = (width * TIEBitmap::BitCountOf(c.f) + 7) / 8 * r.Height() + (c.alpha ? width * r.Height() : 0);
        EXPECT_LE(snap->ByteSize(), held);
        snap->WaitCompressed();
        EXPECT_LE(snap->ByteSize(), held);
        // The command: noise over the rectangle's pixels and alpha, a channel made when there was none.
        TIEBitmap edited;
        edited.Assign(*original);
        TIEBitmap noise(r.Width(), r.Height(), c.f);
        testimg::FillRandom(noise, 99);
        noise.CopyRectTo(edited, 0, 0, r.Left, r.Top, r.Width(), r.Height(), false);
        TIEBitmap* a = edited.AlphaChannel();
        for (int y = r.Top; y < r.Bottom; ++y)
            for (int x = r.Left; x < r.Right; ++x) a->ScanLine(y)[x] = static_cast<uint8_t>(x * 7 + y);
        a->Full = false;
        ASSERT_NE(testimg::CompareBitmaps(*original, edited), "");
        snap->Restore(edited);
        ExpectSameImage(*original, edited);
    }
}

TEST(IEUndoSnapshot, AStepOfARectangleRefusesAnImageOfAnotherShape) {
    auto original = NoisyWithAlpha(30, 20, ie24RGB, 5);
    auto snap = TIEUndoSnapshot::Take(*original, rtl::Rect(2, 2, 9, 9));
    for (TIEBitmap* other : {new TIEBitmap(31, 20, ie24RGB), new TIEBitmap(30, 21, ie24RGB), new TIEBitmap(30, 20, ie8g)}) {
        std::unique_ptr<TIEBitmap> own(other);
        testimg::FillRandom(*own, 6);
        TIEBitmap copy;
        copy.Assign(*own);
        EXPECT_THROW(snap->Restore(*own), EIEException);
        EXPECT_EQ(testimg::CompareBitmaps(*own, copy), "");
    }
    // A rectangle that covers the image, once clipped, is a step of the whole image.
    EXPECT_FALSE(TIEUndoSnapshot::Take(*original, rtl::Rect(-5, -5, 40, 40))->HasRegion());
}

// Large enough to be compressed and restored on several threads: the bands must land in their rows.
TEST(IEUndoSnapshot, LargeImageRoundTripsThroughParallelBands) {
    TIEThreadCount threads(4); // threads even on a one-processor machine
    auto original = NoisyWithAlpha(1500, 1003, ie24RGB, 77);
    auto snap = TIEUndoSnapshot::Take(*original);
    TIEBitmap target;
    snap->Restore(target);
    ExpectSameImage(*original, target);
}

// Large steps are copied raw and compressed in the background: restored before and after the
// compression they give the same image, and the budget counts a raw step at its raw size.
TEST(IEUndoSnapshot, LargeStepRestoresTheSameRawAndCompressed) {
    TIEThreadCount threads(4);
    auto original = NoisyWithAlpha(1501, 1003, ie24RGB, 78);
    for (int y = 0; y < 1003; y += 2) std::memset(original->ScanLine(y), 40, 1501 * 3); // something to shrink
    const int64_t raw = int64_t(1501) * 3 * 1003 + int64_t(1501) * 1003;
    auto snap = TIEUndoSnapshot::Take(*original);
    {
        // Straight away: most likely still raw, and then counted at its raw size.
        const int64_t size = snap->ByteSize();
        if (!snap->IsCompressed()) {
            EXPECT_EQ(size, raw);
        }
        TIEBitmap target(3, 3, ie8g);
        snap->Restore(target);
        ExpectSameImage(*original, target);
    }
    snap->WaitCompressed();
    EXPECT_TRUE(snap->IsCompressed());
    EXPECT_LT(snap->ByteSize(), raw * 3 / 4);
    TIEBitmap target;
    snap->Restore(target);
    ExpectSameImage(*original, target);
}

// Compression only where it gains: noise pixels stay raw (counted at exactly their raw size) while
// the flat alpha beside them is compressed, and both come back exactly.
TEST(IEUndoSnapshot, APlaneThatDoesNotShrinkStaysRaw) {
    TIEThreadCount threads(4);
    TIEBitmap b(1200, 1000, ie24RGB);
    testimg::FillRandom(b, 12);
    b.AlphaChannel()->Fill(200);
    b.AlphaChannel()->Full = false;
    const int64_t pixelsRaw = int64_t(1200) * 3 * 1000, alphaRaw = int64_t(1200) * 1000;
    auto snap = TIEUndoSnapshot::Take(b);
    snap->WaitCompressed();
    EXPECT_TRUE(snap->IsCompressed());
    EXPECT_GE(snap->ByteSize(), pixelsRaw);
    EXPECT_LT(snap->ByteSize(), pixelsRaw + alphaRaw / 50);
    TIEBitmap target;
    snap->Restore(target);
    ExpectSameImage(b, target);
}

// A photograph's pixels (smooth ramps under grain) shrink by only about a tenth under the fast
// compressor, not worth its CPU: the step stays raw, and comes back exactly.
TEST(IEUndoSnapshot, APhotographLikePlaneStaysRaw) {
    TIEThreadCount threads(4);
    const int w = 1200, h = 1100;
    TIEBitmap b(w, h, ie24RGB);
    uint32_t s = 2463534242u;
    for (int y = 0; y < h; ++y) {
        TRGB* row = b.Row<TRGB>(y);
        for (int x = 0; x < w; ++x) {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            const int n = static_cast<int>(s % 25) - 12;
            row[x] = CreateRGB(static_cast<uint8_t>(30 + x * 190 / w + n), static_cast<uint8_t>(20 + y * 200 / h + n),
                               static_cast<uint8_t>(40 + (x + y) * 150 / (w + h) - n));
        }
    }
    auto snap = TIEUndoSnapshot::Take(b);
    snap->WaitCompressed();
    EXPECT_TRUE(snap->IsCompressed()); // settled
    EXPECT_EQ(snap->ByteSize(), int64_t(w) * 3 * h);
    TIEBitmap target;
    snap->Restore(target);
    ExpectSameImage(b, target);
}

// A step that shrinks leaves the process as it shrinks: once compressed, neither its raw block nor
// the block it was compressed into is kept in the pixel pool, and the program's mappings are smaller
// than while the step was raw (a kept raw block had grown a program with no user action).
TEST(IEUndoSnapshot, ACompressedStepGivesItsRawMemoryBackToTheSystem) {
    const auto mappedKiB = [] {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmSize:", 0) == 0) return std::stol(line.substr(7));
        return 0L;
    };
    TIEBitmap flat(3000, 2000, ie24RGB); // 18 MB of zeros with an opaque alpha: far past a band a thread
    flat.AlphaChannel()->Fill(255);
    IEEmptyBlockPool();
    const size_t pooled = IEPooledBytes();
    const long before = mappedKiB();
    auto snap = TIEUndoSnapshot::Take(flat);
    snap->WaitCompressed();
    ASSERT_TRUE(snap->IsCompressed());
    ASSERT_LT(snap->ByteSize(), int64_t(3000) * 2000 / 50);
    EXPECT_EQ(IEPooledBytes(), pooled);
    // The step's raw planes were 24 MB; what stays mapped for it is its compressed bands.
    EXPECT_LT(mappedKiB() - before, 4 * 1024);
    TIEBitmap target;
    snap->Restore(target);
    ExpectSameImage(flat, target);
}

// Steps dropped while queued or being compressed are cancelled; the worker goes on with later ones.
TEST(IEUndoStore, StepsDroppedDuringCompressionAreCancelledCleanly) {
    TIEBitmap b(1200, 1200, ie24RGB);
    testimg::FillRandom(b, 5);
    TIEUndoStore store;
    for (int i = 0; i < 6; ++i) store.PushUndo(Step("u" + std::to_string(i), b), 2); // the limit drops the oldest
    store.PushRedo(Step("r", b), 2);
    store.ClearAllUndo();
    store.DropRedo();
    EXPECT_EQ(0, store.ByteSize());
    auto last = Step("last", b);
    last->WaitCompressed();
    EXPECT_TRUE(last->IsCompressed());
    TIEBitmap target;
    last->Restore(target);
    EXPECT_EQ("", CompareBitmaps(b, target));
}

TEST(IEUndoSnapshot, ByteSizeIsTheCompressedSize) {
    TIEBitmap flat(400, 300, ie24RGB); // all zero: compresses to far below the 360000 raw bytes
    auto flatSnap = TIEUndoSnapshot::Take(flat);
    EXPECT_GT(flatSnap->ByteSize(), 0);
    EXPECT_LT(flatSnap->ByteSize(), 360000 / 50);

    TIEBitmap noise(400, 300, ie24RGB); // noise does not compress: about the raw size
    testimg::FillRandom(noise, 9);
    auto noiseSnap = TIEUndoSnapshot::Take(noise);
    EXPECT_GT(noiseSnap->ByteSize(), 360000 * 9 / 10);

    testimg::AddRandomAlpha(noise, 10); // the alpha counts too
    EXPECT_GT(TIEUndoSnapshot::Take(noise)->ByteSize(), noiseSnap->ByteSize() + 120000 * 9 / 10);
}

TEST(IEUndoStore, LimitDropsTheOldestAndCaptionsStartAtTheNewest) {
    TIEBitmap b(4, 4, ie24RGB);
    TIEUndoStore store;
    for (int i = 0; i < 5; ++i) store.PushUndo(Step("step " + std::to_string(i), b), 3);
    ASSERT_EQ(3, store.UndoCount());
    EXPECT_EQ("step 4", store.UndoCaption(0));
    EXPECT_EQ("step 3", store.UndoCaption(1));
    EXPECT_EQ("step 2", store.UndoCaption(2));
    EXPECT_EQ("", store.UndoCaption(3));
    EXPECT_EQ("", store.UndoCaption(-1));
    EXPECT_EQ("step 4", store.PeekUndo()->Caption);

    store.DropUndo();
    EXPECT_EQ("step 3", store.UndoCaption(0));

    for (int i = 0; i < 3; ++i) store.PushRedo(Step("redo " + std::to_string(i), b), 2);
    ASSERT_EQ(2, store.RedoCount());
    EXPECT_EQ("redo 2", store.RedoCaption(0));
    EXPECT_EQ("redo 1", store.RedoCaption(1));
    EXPECT_EQ(2, store.UndoCount()); // a limit on the redo list leaves the undo list alone
}

TEST(IEUndoStore, ALimitBelowOneStillKeepsTheNewestStep) {
    TIEBitmap b(2, 2, ie8g);
    for (int limit : {0, -3, 1}) {
        TIEUndoStore store;
        store.PushUndo(Step("a", b), limit);
        store.PushUndo(Step("b", b), limit);
        EXPECT_EQ(1, store.UndoCount());
        EXPECT_EQ("b", store.UndoCaption(0));
    }
}

TEST(IEUndoStore, MemoryBudgetDropsTheOldestStepsButNeverTheNewest) {
    TIEBitmap noise(200, 100, ie24RGB);
    testimg::FillRandom(noise, 21);
    const int64_t one = TIEUndoSnapshot::Take(noise)->ByteSize(); // every step below has this size

    {
        BudgetGuard budget(1); // below any one step
        TIEUndoStore store;
        for (int i = 0; i < 4; ++i) store.PushUndo(Step("u" + std::to_string(i), noise), 10);
        EXPECT_EQ(1, store.UndoCount());
        EXPECT_EQ("u3", store.UndoCaption(0));
    }
    {
        BudgetGuard budget(one * 2 + one / 2); // room for two steps
        TIEUndoStore store;
        for (int i = 0; i < 4; ++i) store.PushUndo(Step("u" + std::to_string(i), noise), 10);
        EXPECT_EQ(2, store.UndoCount());
        EXPECT_EQ("u3", store.UndoCaption(0));
        EXPECT_EQ("u2", store.UndoCaption(1));
        EXPECT_LE(store.ByteSize(), one * 2 + one / 2);

        // Undo and redo share the budget: a redo step pushes out the oldest undo step.
        store.PushRedo(Step("r0", noise), 10);
        EXPECT_EQ(1, store.RedoCount());
        EXPECT_EQ(1, store.UndoCount());
        EXPECT_EQ("u3", store.UndoCaption(0));

        // The list pushed to gives up its own oldest steps first; the other list only when that is not enough.
        store.PushRedo(Step("r1", noise), 10);
        EXPECT_EQ(1, store.RedoCount());
        EXPECT_EQ("r1", store.RedoCaption(0));
        EXPECT_EQ(1, store.UndoCount());
        store.PushUndo(Step("u4", noise), 10);
        EXPECT_EQ(1, store.UndoCount());
        EXPECT_EQ("u4", store.UndoCaption(0));
        EXPECT_EQ(1, store.RedoCount());
    }
    {
        BudgetGuard budget(int64_t(1) << 40); // the limit alone applies
        TIEUndoStore store;
        for (int i = 0; i < 4; ++i) store.PushUndo(Step("u", noise), 10);
        EXPECT_EQ(4, store.UndoCount());
        EXPECT_EQ(4 * one, store.ByteSize());
    }
}

// A step larger than the whole budget (a large photo on a small machine) is still kept, so the
// last command can always be undone; only the steps before it go.
TEST(IEUndoStore, AStepLargerThanTheBudgetIsKeptAndUndoes) {
    TIEBitmap photo(300, 200, ie24RGB);
    testimg::FillRandom(photo, 5);
    const int64_t one = TIEUndoSnapshot::Take(photo)->ByteSize();
    BudgetGuard budget(one - 1);
    TPictorProcCore proc;
    proc.SetAttachedIEBitmap(&photo);
    proc.UndoLimit = 99;

    auto first = std::make_unique<TIEBitmap>();
    first->Assign(photo);
    proc.SaveUndo("first");
    testimg::FillRandom(photo, 6);
    auto second = std::make_unique<TIEBitmap>();
    second->Assign(photo);
    proc.SaveUndo("second");
    testimg::FillRandom(photo, 7);
    EXPECT_EQ(proc.UndoCount(), 1);
    EXPECT_EQ(proc.UndoCaptions(0), "second");

    proc.Undo();
    EXPECT_EQ(CompareBitmaps(photo, *second), "");
    EXPECT_NE(CompareBitmaps(photo, *first), "");

    // A redo step over the budget is kept too; the undo step gives way to it.
    proc.SaveRedo("redo");
    EXPECT_EQ(proc.RedoCount(), 1);
    EXPECT_EQ(proc.UndoCount(), 0);
    testimg::FillRandom(photo, 8);
    proc.Redo();
    EXPECT_EQ(CompareBitmaps(photo, *second), "");
}

TEST(IEUndoStore, ClearingAndPeekingEmptyLists) {
    TIEUndoStore store;
    EXPECT_EQ(nullptr, store.PeekUndo());
    EXPECT_EQ(nullptr, store.PeekRedo());
    store.DropUndo(); // nothing to drop: no failure
    store.DropRedo();
    store.PushUndo(nullptr, 3); // no step: ignored
    EXPECT_EQ(0, store.UndoCount());
    TIEBitmap b(3, 3, ie8g);
    store.PushUndo(Step("x", b), 3);
    store.PushRedo(Step("y", b), 3);
    store.ClearAllUndo();
    EXPECT_EQ(0, store.UndoCount());
    EXPECT_EQ(1, store.RedoCount());
    store.ClearAllRedo();
    EXPECT_EQ(0, store.RedoCount());
    EXPECT_EQ(0, store.ByteSize());
}
