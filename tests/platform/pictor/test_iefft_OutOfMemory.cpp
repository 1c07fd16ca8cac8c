// The Fourier path when memory runs out: the transform, the operations and the previews dialog's
// Fourier page fail cleanly, with a message where a user is asked, and leave the image as it was.
// This executable replaces the global allocation functions so that, when armed, any single request
// of a given size or more fails as a real shortage would (the 24-megapixel transform needs ~1.6 GB).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>

#include "platform/pictor/PreviewsDialog.h"
#include "platform/pictor/iefft.h"
#include "platform/vcl/Dialogs.h"
#include "support/TestImages.h"

namespace {

// 0: off; otherwise requests of this many bytes or more fail.
std::atomic<size_t> gFailFrom{0};
std::atomic<int> gRefused{0};

void* Allocate(size_t n) {
    const size_t limit = gFailFrom.load(std::memory_order_relaxed);
    if (limit != 0 && n >= limit) {
        gRefused.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    return std::malloc(n ? n : 1);
}

// Out of line, so the compiler does not pair a delete it sees inlined with free.
[[gnu::noinline]] void Release(void* p) noexcept { std::free(p); }

// Arms the shortage for its lifetime.
struct TShortage {
    explicit TShortage(size_t from) {
        gRefused = 0;
        gFailFrom = from;
    }
    ~TShortage() { gFailFrom = 0; }
    TShortage(const TShortage&) = delete;
    TShortage& operator=(const TShortage&) = delete;
};

} // namespace

void* operator new(size_t n) {
    if (void* p = Allocate(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) { return ::operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }

using namespace pictor;

namespace {

// 200 x 150 pads to 256 x 256: 1 MiB of coefficients per channel, while the bitmaps (calloc) and
// everything else the path allocates stay far below the limit.
constexpr size_t kLimit = 512 * 1024;

std::unique_ptr<TPictorView> MakeView() {
    auto v = std::make_unique<TPictorView>();
    v->Layers(0)->SetBitmap(testimg::PhotoLike(200, 150));
    v->Proc().AutoUndo = true;
    v->Proc().UndoLimit = 10;
    return v;
}

} // namespace

TEST(FourierOutOfMemory, ATransformThatCannotBeBuiltKeepsTheEarlierOne) {
    auto small = testimg::PhotoLike(20, 10);
    TIEFtImage ft;
    ft.BuildFT(*small, ieitRGB);
    const std::vector<std::complex<double>> before(ft.Channel(1), ft.Channel(1) + 32 * 16);
    auto large = testimg::PhotoLike(200, 150);
    {
        TShortage shortage(kLimit);
        EXPECT_THROW(ft.BuildFT(*large, ieitGrayscale), std::bad_alloc);
        EXPECT_GT(gRefused.load(), 0);
    }
    EXPECT_EQ(ft.ImageType(), ieitRGB);
    EXPECT_EQ(ft.ImageWidth(), 20);
    EXPECT_EQ(ft.ComplexWidth(), 32);
    ASSERT_NE(ft.Channel(2), nullptr);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), ft.Channel(1)));
}

TEST(FourierOutOfMemory, TheOperationsRaiseAndLeaveTheImage) {
    auto image = testimg::PhotoLike(200, 150);
    auto original = testimg::Clone(*image);
    TPictorProc proc;
    proc.SetAttachedIEBitmap(image.get());
    {
        TShortage shortage(kLimit);
        EXPECT_THROW(proc.FTCreateImage(ieitRGB, -1, -1), std::bad_alloc);
    }
    EXPECT_EQ(testimg::CompareBitmaps(*image, *original), "");

    // A transform made while memory lasted, turned back when it no longer does: the inverse works
    // on a copy of a channel, which cannot be had.
    std::unique_ptr<TIEFtImage> ft = proc.FTCreateImage(ieitRGB, -1, -1);
    ASSERT_TRUE(ft);
    ft->ClearEllipse(10, 10, false);
    {
        TShortage shortage(kLimit);
        EXPECT_THROW(proc.FTConvertFrom(ft.get()), std::bad_alloc);
    }
    EXPECT_EQ(testimg::CompareBitmaps(*image, *original), "");
}

TEST(FourierOutOfMemory, ThePreviewsPageShowsAMessageAndLeavesLayerAndUndo) {
    auto view = MakeView();
    view->Proc().SaveUndo("Earlier");
    auto original = testimg::Clone(*view->IEBitmap());
    int updatesBefore = -1, updatesAfter = -1;
    vcl::DialogScript().Clear();
    vcl::DialogScript().Modal([&](vcl::TCustomForm& f) {
        auto& d = dynamic_cast<TPreviewsDialog&>(f);
        d.UserSet("Cut", 1);
        d.UserSet("Width", 30);
        updatesBefore = d.PreviewUpdates();
        // From here every transform fails: the preview keeps its last picture, OK reports.
        gRefused = 0;
        gFailFrom = kLimit;
        d.UserSet("Height", 40);
        updatesAfter = d.PreviewUpdates();
        return vcl::mrOk;
    });
    bool applied = true;
    try {
        applied = view->Proc().DoPreviews(PreviewEffects({peFFT}));
    } catch (...) {
        gFailFrom = 0;
        throw;
    }
    gFailFrom = 0;
    EXPECT_FALSE(applied);
    EXPECT_GT(gRefused.load(), 0);
    EXPECT_GT(updatesBefore, 0);
    EXPECT_EQ(updatesAfter, updatesBefore);
    EXPECT_EQ(testimg::CompareBitmaps(*view->IEBitmap(), *original), "");
    ASSERT_EQ(view->Proc().UndoCount(), 1) << "the failed page leaves no step, the earlier one stays";
    EXPECT_EQ(view->Proc().UndoCaptions(0), "Earlier");
    EXPECT_TRUE(view->Proc().AutoUndo);
    const auto& log = vcl::DialogScript().Log();
    ASSERT_EQ(log.size(), 2u); // the dialog, then the message
    EXPECT_EQ(log[1].Text, "Not enough memory for Fourier filter: the image was left as it was.");

    // With memory back the same page works.
    vcl::DialogScript().Clear();
    vcl::DialogScript().Modal([](vcl::TCustomForm& f) {
        auto& d = dynamic_cast<TPreviewsDialog&>(f);
        d.UserSet("Cut", 1);
        d.UserSet("Width", 30);
        d.UserSet("Height", 40);
        return vcl::mrOk;
    });
    EXPECT_TRUE(view->Proc().DoPreviews(PreviewEffects({peFFT})));
    EXPECT_NE(testimg::CompareBitmaps(*view->IEBitmap(), *original), "");
    EXPECT_EQ(view->Proc().UndoCount(), 2);
}
