// The thumbnail grid: folder listing rules, lazy decoding (synchronous and on worker threads),
// placeholders for unreadable files, thumbnails from bitmaps with texts, selection by code, mouse
// and keys, layout and scrolling, and update locking.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/pictor/IEMView.h"
#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIO_Internal.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"
#include "platform/vcl/Forms.h"
#include "support/FakeTextService.h"
#include "support/TestImages.h"

using namespace pictor;

namespace {

// Writes the string unchanged in binary mode; used for the entries that must not decode as images:
// broken.jpg, d.txt and noext.
void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}

// Builds a w x h 24-bit bitmap of one colour. TRGB's fields run blue, green, red, as the check on
// {1, 2, 3} in the thumbnail test shows, so {0, 0, 255} is red.
std::unique_ptr<TIEBitmap> Uniform(int w, int h, TRGB c) {
    auto b = std::make_unique<TIEBitmap>(w, h, ie24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b->Pixels_ie24RGB(x, y) = c;
    return b;
}

// TPictorIO is handed a pointer to a non-const bitmap, so the const source is first assigned into
// a local copy and the caller's bitmap is left alone.
void SaveImage(const TIEBitmap& bmp, const std::string& path, TIOFileType type) {
    TIEBitmap copy;
    copy.Assign(bmp);
    TPictorIO io(&copy);
    io.SaveToFile(path, type);
}

// A folder with images of every case of the listing rules.
struct TPhotoFolder {
    // Every file of the fixture lives under this folder, and Path joins a name onto it.
    testimg::TempDir dir;
    TPhotoFolder() {
        SaveImage(*Uniform(40, 30, TRGB{0, 0, 255}), dir.file("b.png"), ioPNG);    // red
        // BMP bytes under a .jpg name: the JPEG reader fails, so the entry loads only where
        // reading by content is allowed.
        SaveImage(*Uniform(30, 60, TRGB{0, 255, 0}), dir.file("A.jpg"), ioBMP);    // BMP bytes, .jpg name
        SaveImage(*Uniform(20, 20, TRGB{255, 0, 0}), dir.file("C.BMP"), ioBMP);    // blue
        SaveImage(*testimg::Gradient(64, 16), dir.file("e.Png"), ioPNG);
        // Listed by its extension but never decodable, which gives the failed state and the
        // placeholder.
        WriteBytes(dir.file("broken.jpg"), "this is not a JPEG file");
        WriteBytes(dir.file("d.txt"), "text");
        WriteBytes(dir.file("noext"), "x");
        // The leading dot makes it hidden: it is listed only with ShowHiddenFiles.
        SaveImage(*Uniform(8, 8, TRGB{9, 9, 9}), dir.file(".hidden.png"), ioPNG);
        // A valid PNG under an unlisted extension: it appears only with AllowUnknownFormats or
        // DetectFileFormat.
        SaveImage(*Uniform(8, 8, TRGB{9, 9, 9}), dir.file("photo.dat"), ioPNG); // a PNG under another name
        // A subfolder with an image inside: it is listed, first, only with ShowFolders, and its
        // contents are never listed.
        std::filesystem::create_directory(dir.file("sub"));
        SaveImage(*Uniform(8, 8, TRGB{9, 9, 9}), dir.file("sub/inner.png"), ioPNG);
    }
    std::string Path(const std::string& name) const { return dir.file(name); }
};

// Reduces each entry's path to its bare name so that lists can be compared. With no '/' in a name,
// find_last_of gives npos and npos + 1 wraps to 0, so the whole name is kept.
std::vector<std::string> Names(const TPictorMView& v) {
    std::vector<std::string> out;
    for (int i = 0; i < v.ImageCount(); ++i) {
        const std::string f = v.ImageFileName(i);
        out.push_back(f.substr(f.find_last_of('/') + 1));
    }
    return out;
}

// A synchronous view of 3 columns x 1 visible row of 60 x 60 cells with 4-pixel borders (and no
// scroll bar taking its share of the width).
struct MViewTest : ::testing::Test {
    TPictorMView view;
    void SetUp() override {
        // Without the scroll bar the whole 196-pixel width is client area, which the column
        // arithmetic below relies on.
        view.SetScrollBarVisible(false);
        // Zero threads makes decoding happen inline during paint or RequestThumbnail, so no queue
        // has to be pumped.
        view.SetThreadCount(0);
        view.SetThumbSize(60, 60);
        view.SetBorders(4, 4);
        // The cell pitch is 60 + 4 = 64: a width of 4 + 3 * 64 = 196 holds exactly three columns,
        // and a height of 68 = 4 + 64 holds exactly one row.
        view.SetBounds(0, 0, 4 + 3 * 64, 68);
    }
};

TEST_F(MViewTest, FolderListsKnownImagesSortedWithoutHiddenFilesOrFolders) {
    TPhotoFolder f;
    // Only 5 of the folder's 10 entries qualify, and the return value is that count.
    EXPECT_EQ(view.FillFromDirectory(f.dir.path()), 5);
    // Extensions of any case; names ordered ignoring case (C.BMP after b.png); no .hidden.png,
    // sub, d.txt, noext or photo.dat.
    EXPECT_EQ(Names(view), (std::vector<std::string>{"A.jpg", "b.png", "broken.jpg", "C.BMP", "e.Png"}));
    // The stored name is the full path: the folder joined with the file name.
    EXPECT_EQ(view.ImageFileName(0), f.Path("A.jpg"));
    // The file name is the default bottom text, and nothing is on top.
    EXPECT_EQ(view.ImageBottomText(1), "b.png");
    EXPECT_EQ(view.ImageTopText(1), "");
    // Filling selects nothing.
    EXPECT_EQ(view.SelectedImage(), -1);
    // A trailing delimiter on the folder gives the same paths.
    TPictorMView other;
    other.FillFromDirectory(f.dir.path() + "/");
    EXPECT_EQ(other.ImageFileName(0), f.Path("A.jpg"));
}

TEST_F(MViewTest, MissingFolderListsNothingAndKeepsWhatIsThere) {
    // One empty entry is added first, so each failed fill below must leave the count at 1.
    view.AppendImage();
    EXPECT_EQ(view.FillFromDirectory("/nonexistent/folder/for/sure"), 0);
    EXPECT_EQ(view.ImageCount(), 1);
    // The empty name is no folder, not even the working folder full of images.
    TPhotoFolder f;
    // The working folder is switched to the photo folder, so an empty name taken as the working
    // folder would list five images. It is restored before any check, so the process never stays
    // in the photo folder.
    const std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(f.dir.path());
    const int fromEmpty = view.FillFromDirectory("");
    std::filesystem::current_path(cwd);
    EXPECT_EQ(fromEmpty, 0);
    // Nor is a file.
    EXPECT_EQ(view.FillFromDirectory(f.Path("b.png")), 0);
    EXPECT_EQ(view.ImageCount(), 1);
}

TEST_F(MViewTest, FillAppendsAfterTheThumbnailsThereAndClearEmpties) {
    TPhotoFolder f;
    view.FillFromDirectory(f.dir.path());
    // The selection is placed before the second fill to show that appending after it leaves it
    // unchanged.
    view.SetSelectedImage(2);
    // The second argument caps how many entries are added: 5 + 2 = 7. The appended entries are
    // sorted among themselves, so A.jpg comes again at index 5.
    view.FillFromDirectory(f.dir.path(), 2);
    EXPECT_EQ(view.ImageCount(), 7);
    EXPECT_EQ(Names(view)[5], "A.jpg");
    EXPECT_EQ(view.SelectedImage(), 2);
    // Clear resets the single and the multiple selection as well as the list.
    view.Clear();
    EXPECT_EQ(view.ImageCount(), 0);
    EXPECT_EQ(view.SelectedImage(), -1);
    EXPECT_EQ(view.MultiSelectedImagesCount(), 0);
}

TEST_F(MViewTest, FillOptions) {
    TPhotoFolder f;
    struct Case {
        const char* what;
        std::function<void(TIEFillOptions&)> set;
        std::vector<std::string> expected;
    };
    // Each case changes one option from its default. Limit 0 means none rather than unlimited.
    // Excluded extensions are separated by ';', match in any case and may be written with or
    // without the dot. Masks are case-insensitive and also ';'-separated ("c*" catches C.BMP).
    // Content detection adds photo.dat but not d.txt or noext, which are no images.
    const std::vector<Case> cases = {
        {"limit", [](TIEFillOptions& o) { o.Limit = 2; }, {"A.jpg", "b.png"}},
        {"limit 0", [](TIEFillOptions& o) { o.Limit = 0; }, {}},
        {"hidden files", [](TIEFillOptions& o) { o.ShowHiddenFiles = true; },
         {".hidden.png", "A.jpg", "b.png", "broken.jpg", "C.BMP", "e.Png"}},
        {"folders first", [](TIEFillOptions& o) { o.ShowFolders = true; },
         {"sub", "A.jpg", "b.png", "broken.jpg", "C.BMP", "e.Png"}},
        {"unknown formats", [](TIEFillOptions& o) { o.AllowUnknownFormats = true; },
         {"A.jpg", "b.png", "broken.jpg", "C.BMP", "d.txt", "e.Png", "noext", "photo.dat"}},
        {"excluded extensions", [](TIEFillOptions& o) { o.ExcludeExtensions = "PNG;.bmp"; },
         {"A.jpg", "broken.jpg"}},
        {"mask", [](TIEFillOptions& o) { o.FilterMask = "*.JPG"; }, {"A.jpg", "broken.jpg"}},
        {"two masks", [](TIEFillOptions& o) { o.FilterMask = "b*;c*"; }, {"b.png", "broken.jpg", "C.BMP"}},
        {"content detection", [](TIEFillOptions& o) { o.DetectFileFormat = true; },
         {"A.jpg", "b.png", "broken.jpg", "C.BMP", "e.Png", "photo.dat"}},
    };
    // Each case gets a new view because filling appends to what is already there.
    for (const Case& c : cases) {
        TPictorMView v;
        TIEFillOptions o;
        c.set(o);
        v.FillFromDirectory(f.dir.path(), o);
        EXPECT_EQ(Names(v), c.expected) << c.what;
    }
}

TEST_F(MViewTest, DefaultTexts) {
    TPhotoFolder f;
    TIEFillOptions o;
    o.DefaultTopText = iedtFilenameNoExt;
    o.DefaultInfoText = iedtFilePath;
    o.DefaultBottomText = iedtImageDimensions;
    // The folder sub is listed first, which shifts every file by one: b.png is at 2 and broken.jpg
    // at 3.
    o.ShowFolders = true;
    view.FillFromDirectory(f.dir.path(), o);
    ASSERT_EQ(view.ImageCount(), 6);
    EXPECT_TRUE(view.IsFolder(0));
    // A folder entry is empty rather than pending: it is never queued for decoding.
    EXPECT_EQ(view.ThumbState(0), iemtsEmpty);
    EXPECT_EQ(view.ImageTopText(2), "b");
    EXPECT_EQ(view.ImageInfoText(2), f.Path("b.png"));
    EXPECT_EQ(view.ImageBottomText(2), "") << "dimensions are known only once decoded";
    // With zero threads RequestThumbnail decodes at once, so the size text, width x height, is
    // there right after the call.
    view.RequestThumbnail(2);
    EXPECT_EQ(view.ImageBottomText(2), "40x30");
    view.RequestThumbnail(3); // broken.jpg: no size to show
    EXPECT_EQ(view.ImageBottomText(3), "");
}

TEST_F(MViewTest, SynchronousModeDecodesOnlyWhatIsPaintedAndMarksUnreadableFiles) {
    TPhotoFolder f;
    view.FillFromDirectory(f.dir.path());
    for (int i = 0; i < view.ImageCount(); ++i) {
        // After an on-demand fill each entry is pending and has no bitmap until it is painted.
        EXPECT_EQ(view.ThumbState(i), iemtsPending) << i;
        EXPECT_EQ(view.Thumbnail(i), nullptr) << i;
    }
    // One row of three cells is in sight.
    int first = -1, last = -1;
    // Out parameters: the first and last index whose cells intersect the client area.
    view.VisibleRange(first, last);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 2);
    // The paint decodes only the visible entries 0 to 2.
    view.PaintControl();
    EXPECT_EQ(view.ThumbState(0), iemtsLoaded) << "read by content when the extension's reader fails";
    EXPECT_EQ(view.ThumbState(1), iemtsLoaded);
    // Index 2 is broken.jpg: it fails and keeps no bitmap.
    EXPECT_EQ(view.ThumbState(2), iemtsFailed);
    EXPECT_EQ(view.Thumbnail(2), nullptr);
    EXPECT_EQ(view.ThumbState(3), iemtsPending);
    EXPECT_EQ(view.ThumbState(4), iemtsPending);
    // A pending state means not yet requested, while PendingThumbnails counts requests still
    // outstanding. After a synchronous paint it is 0 even though entries 3 and 4 are still
    // pending.
    EXPECT_EQ(view.PendingThumbnails(), 0);
    // The original size is that of the decoded file, not of the thumbnail.
    EXPECT_EQ(view.ImageOriginalWidth(1), 40);
    EXPECT_EQ(view.ImageOriginalHeight(1), 30);
    // Scrolling to the second row decodes the rest when it is painted.
    view.SetViewY(view.MaxViewY());
    view.PaintControl();
    EXPECT_EQ(view.ThumbState(3), iemtsLoaded);
    EXPECT_EQ(view.ThumbState(4), iemtsLoaded);
    // Not on demand: every thumbnail at once.
    TPictorMView all;
    all.SetThreadCount(0);
    TIEFillOptions o;
    o.LoadOnDemand = false;
    all.FillFromDirectory(f.dir.path(), o);
    for (int i = 0; i < all.ImageCount(); ++i) EXPECT_NE(all.ThumbState(i), iemtsPending) << i;
}

TEST_F(MViewTest, ThumbnailFitsTheCellAndKeepsTheColours) {
    TPhotoFolder f;
    view.FillFromDirectory(f.dir.path());
    view.PaintControl();
    // Pictures fit the cell less the selection frame and one pixel: 60 - 2 * (2 + 1) = 54.
    const TIEBitmap* red = view.Thumbnail(1); // 40 x 30: small enough, kept
    ASSERT_NE(red, nullptr);
    EXPECT_EQ(red->Width(), 40);
    EXPECT_EQ(red->Height(), 30);
    EXPECT_EQ(red->PixelFormat(), ie24RGB);
    const TRGB p = red->GetPixels(20, 15);
    EXPECT_EQ(p.r, 255);
    EXPECT_EQ(p.g, 0);
    // The scale is 54 / 60 = 0.9, so 30 x 60 becomes 27 x 54.
    const TIEBitmap* tall = view.Thumbnail(0); // 30 x 60 -> 27 x 54
    ASSERT_NE(tall, nullptr);
    EXPECT_EQ(tall->Width(), 27);
    EXPECT_EQ(tall->Height(), 54);
    // A new size makes the pictures again.
    view.SetThumbSize(30, 30);
    EXPECT_EQ(view.ThumbState(1), iemtsPending);
    view.PaintControl();
    ASSERT_NE(view.Thumbnail(1), nullptr);
    EXPECT_EQ(view.Thumbnail(1)->Width(), 24);
    EXPECT_EQ(view.Thumbnail(1)->Height(), 18);
}

TEST(IEMakeThumbnail, SizesFollowTheLongerSideAndNeverEnlarge) {
    struct Case {
        int w, h, boxW, boxH, ew, eh;
    };
    // The scale is the smaller of boxW / w and boxH / h, capped at 1. For 200 x 100 in 100 x 40
    // that is min(0.5, 0.4) = 0.4, giving 80 x 40. 300 x 100 gives 33.3 high, reported as 33.
    // Neither side goes below one pixel: 1000 x 1 stays 1 high, and a 0 x 0 box still gives 1 x 1.
    const Case cases[] = {
        {300, 100, 100, 100, 100, 33}, {100, 300, 100, 100, 33, 100}, {50, 40, 100, 100, 50, 40},
        {1000, 1, 100, 100, 100, 1},   {1, 1000, 100, 100, 1, 100},   {200, 100, 100, 50, 100, 50},
        {200, 100, 100, 40, 80, 40},   {7, 7, 0, 0, 1, 1},
    };
    for (const Case& c : cases) {
        auto t = IEMakeThumbnail(*Uniform(c.w, c.h, TRGB{1, 2, 3}), c.boxW, c.boxH);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->Width(), c.ew) << c.w << "x" << c.h << " in " << c.boxW << "x" << c.boxH;
        EXPECT_EQ(t->Height(), c.eh) << c.w << "x" << c.h << " in " << c.boxW << "x" << c.boxH;
        // A uniform source must come out exactly uniform, so any blending that changes a channel
        // fails here.
        for (int y = 0; y < t->Height(); ++y)
            for (int x = 0; x < t->Width(); ++x) {
                const TRGB q = t->GetPixels(x, y);
                ASSERT_TRUE(q.b == 1 && q.g == 2 && q.r == 3);
            }
    }
    // An empty bitmap gives no thumbnail instead of a zero-sized one.
    TIEBitmap empty;
    EXPECT_EQ(IEMakeThumbnail(empty, 10, 10), nullptr);
}

TEST(IEMakeThumbnail, QuadrantsStayInPlaceAndOtherFormatsBecomeRGB) {
    // Four quadrants of 50 x 50, reduced to 20 x 20: each quarter keeps its colour.
    TIEBitmap src(100, 100, ie24RGB);
    const TRGB colours[4] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}};
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) src.Pixels_ie24RGB(x, y) = colours[(y / 50) * 2 + x / 50];
    // The factor is exactly 5, so the quarter edge at 50 falls on output pixel 10 and each output
    // pixel draws on one quarter only, leaving no mixed colours.
    auto t = IEMakeThumbnail(src, 20, 20);
    ASSERT_NE(t, nullptr);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            const TRGB e = colours[(y / 10) * 2 + x / 10], q = t->GetPixels(x, y);
            ASSERT_TRUE(q.r == e.r && q.g == e.g && q.b == e.b) << x << "," << y;
        }
    TIEBitmap grey(10, 10, ie8g);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) grey.Pixels_ie8(x, y) = 77;
    // An 8-bit grey source comes out as 24-bit RGB with all three channels equal to the grey
    // value.
    auto g = IEMakeThumbnail(grey, 5, 5);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->PixelFormat(), ie24RGB);
    const TRGB q = g->GetPixels(2, 2);
    EXPECT_TRUE(q.r == 77 && q.g == 77 && q.b == 77);
}

TEST_F(MViewTest, LayerListFromBitmapsWithTopTextUnderLock) {
    int paints = 0;
    // Counts paints, to show that the lock defers them.
    view.OnPaint = [&](rtl::TObject*) { ++paints; };
    view.LockUpdate();
    view.Clear();
    for (int i = 0; i < 3; ++i) {
        const int idx = view.AppendImage();
        EXPECT_EQ(idx, i);
        // Widths 10, 11 and 12 fit the 54-pixel area, so the thumbnails keep these sizes, as the
        // check of width 12 for entry 2 shows.
        view.SetIEBitmap(idx, Uniform(10 + i, 10, TRGB{0, 0, static_cast<uint8_t>(100 * i)}).get());
        view.SetImageTopText(idx, "Layer " + std::to_string(i));
    }
    view.SetSelectedImage(1);
    // While the lock is held, Update paints nothing.
    view.Update();
    EXPECT_EQ(paints, 0) << "nothing is painted while locked";
    // The lock count drops from 1 to 0, which runs the one deferred update.
    view.UnlockUpdate();
    EXPECT_EQ(paints, 1) << "the last unlock performs the update";
    // The count stays at 0 instead of going negative, so a later LockUpdate still locks.
    view.UnlockUpdate(); // an extra unlock is harmless
    EXPECT_EQ(view.LockCount(), 0);
    EXPECT_EQ(paints, 1);
    EXPECT_EQ(view.ImageTopText(2), "Layer 2");
    // An entry set from a bitmap is loaded at once and has no file name.
    EXPECT_EQ(view.ThumbState(2), iemtsLoaded);
    EXPECT_EQ(view.ImageFileName(2), "");
    EXPECT_EQ(view.Thumbnail(2)->Width(), 12);
    EXPECT_EQ(view.SelectedImage(), 1);
    // A null bitmap empties the thumbnail; indexes out of range are ignored.
    view.SetIEBitmap(0, nullptr);
    EXPECT_EQ(view.ThumbState(0), iemtsEmpty);
    // Index 7 is past the three entries, and -1 below is negative: setters ignore both and getters
    // return empty text.
    view.SetIEBitmap(7, Uniform(2, 2, TRGB{}).get());
    view.SetImageTopText(-1, "x");
    EXPECT_EQ(view.ImageTopText(-1), "");
    EXPECT_EQ(view.ImageCount(), 3);
}

TEST_F(MViewTest, PaintedCellsShowPictureSelectionFrameAndPlaceholder) {
    view.ShowText = false;
    view.SelectionWidth = 2;
    view.SelectionColor = rtl::clRed;
    view.ThumbnailsBackground = rtl::clWhite;
    for (int i = 0; i < 3; ++i) view.AppendImage();
    // 54 = 60 - 2 * (2 + 1), so the picture starts at the inset and fills the area exactly.
    view.SetIEBitmap(0, Uniform(54, 54, TRGB{0, 255, 0}).get()); // fills the picture area exactly
    // A missing file fails when painted and gets the placeholder.
    view.SetImageFileName(2, "/nonexistent/file.png");
    view.SetSelectedImage(0);
    view.Update();
    // The offscreen surface the paint draws into, as wide as the client area.
    const vcl::TBitmap& s = view.Surface();
    ASSERT_EQ(s.Width(), view.ClientWidth());
    const rtl::TRect r0 = view.ThumbRect(0);
    // SelectionWidth 2 covers offsets 0 and 1, offset 2 is the one-pixel gap in background colour,
    // and the picture starts at 3. The green {0, 255, 0} reads back as clLime.
    EXPECT_EQ(vcl::BitmapPixel(s, r0.Left, r0.Top), rtl::clRed);
    EXPECT_EQ(vcl::BitmapPixel(s, r0.Left + 1, r0.Top + 1), rtl::clRed);
    EXPECT_EQ(vcl::BitmapPixel(s, r0.Left + 2, r0.Top + 2), rtl::clWhite) << "frame of two pixels, then the gap";
    EXPECT_EQ(vcl::BitmapPixel(s, r0.Left + 3, r0.Top + 3), rtl::clLime) << "picture from the inset on";
    EXPECT_EQ(vcl::BitmapPixel(s, r0.Left + 30, r0.Top + 30), rtl::clLime);
    // The unselected empty cell is plain background; the unreadable one shows a frame and a cross.
    const rtl::TRect r1 = view.ThumbRect(1), r2 = view.ThumbRect(2);
    // An unselected entry without a picture leaves its cell in the thumbnail background.
    EXPECT_EQ(vcl::BitmapPixel(s, r1.Left, r1.Top), rtl::clWhite);
    EXPECT_EQ(view.ThumbState(2), iemtsFailed);
    // The failed placeholder draws a silver frame at the inset and a grey cross through the
    // middle.
    EXPECT_EQ(vcl::BitmapPixel(s, r2.Left + 3, r2.Top + 10), rtl::clSilver);
    EXPECT_EQ(vcl::BitmapPixel(s, r2.Left + 30, r2.Top + 30), rtl::clGray);
    // Between cells: the control's colour.
    view.SetColor(rtl::clBlack);
    view.Update();
    EXPECT_EQ(vcl::BitmapPixel(view.Surface(), r0.Right + 1, r0.Top), rtl::clBlack);
}

TEST_F(MViewTest, LeftPressSelectsAndTellsRightPressDoesNot) {
    for (int i = 0; i < 5; ++i) view.AppendImage();
    std::vector<int> selects;
    std::vector<vcl::TMouseButton> ups;
    int dbl = 0;
    // Each event is checked to name the view as its sender, and the indexes it reports are
    // collected.
    view.OnImageSelect = [&](rtl::TObject* s, int idx) {
        EXPECT_EQ(s, &view);
        selects.push_back(idx);
    };
    view.OnMouseUp = [&](rtl::TObject*, vcl::TMouseButton b, vcl::TShiftState, int, int) { ups.push_back(b); };
    view.OnDblClick = [&](rtl::TObject*) {
        ++dbl;
        EXPECT_EQ(view.SelectedImage(), 1) << "the first press of a double click selected already";
    };
    const rtl::TRect r1 = view.ThumbRect(1), r2 = view.ThumbRect(2);
    // Selection happens on the press, not on the release.
    view.MouseDown(vcl::mbLeft, vcl::ssLeft, r1.Left + 5, r1.Top + 5);
    view.MouseUp(vcl::mbLeft, 0, r1.Left + 5, r1.Top + 5);
    EXPECT_EQ(view.SelectedImage(), 1);
    // The order of a double click: press, release, DblClick, then a second press flagged ssDouble.
    view.DblClick();
    view.MouseDown(vcl::mbLeft, vcl::ssLeft | vcl::ssDouble, r1.Left + 5, r1.Top + 5);
    view.MouseDown(vcl::mbRight, vcl::ssRight, r2.Left + 5, r2.Top + 5);
    view.MouseUp(vcl::mbRight, 0, r2.Left + 5, r2.Top + 5);
    EXPECT_EQ(view.SelectedImage(), 1) << "a right press leaves the selection";
    // A press on the border between cells or below the last one selects nothing.
    view.MouseDown(vcl::mbLeft, vcl::ssLeft, r1.Left - 2, r1.Top + 5);
    // At the bottom, the second row holds entries 3 and 4 only. x = 196 - 10 = 186 is in column 2
    // (132 to 191), which has no entry.
    view.SetViewY(view.MaxViewY());
    view.MouseDown(vcl::mbLeft, vcl::ssLeft, view.ClientWidth() - 10, view.ClientHeight() - 10);
    EXPECT_EQ(view.SelectedImage(), 1);
    // One event in all: neither the ssDouble press on the same cell, the right press nor the
    // misses reported a selection.
    EXPECT_EQ(selects, (std::vector<int>{1}));
    // Without mouse selection a press selects nothing.
    view.SetViewY(0);
    // mmiScroll alone turns off selection by mouse. The flags are restored below so the later
    // checks see the default.
    view.MouseInteract = mmiScroll;
    view.MouseDown(vcl::mbLeft, vcl::ssLeft, r2.Left + 5, r2.Top + 5);
    EXPECT_EQ(view.SelectedImage(), 1);
    view.MouseInteract = mmiSelect | mmiScroll;
    // OnMouseUp fires for both buttons, selection or not.
    EXPECT_EQ(ups, (std::vector<vcl::TMouseButton>{vcl::mbLeft, vcl::mbRight}));
    EXPECT_EQ(dbl, 1);
    // Selection from code is silent.
    view.SetSelectedImage(3);
    // An index past the end clears the selection to -1, and neither call fires OnImageSelect.
    view.SetSelectedImage(99);
    EXPECT_EQ(view.SelectedImage(), -1);
    EXPECT_EQ(selects.size(), 1u);
}

TEST_F(MViewTest, MultiSelectWithCtrlAndShiftKeepsAPrimary) {
    for (int i = 0; i < 6; ++i) view.AppendImage();
    // Only one row is visible, so each entry is scrolled into view before its rectangle is used
    // for the press.
    auto press = [&](int i, vcl::TShiftState extra) {
        view.EnsureVisible(i);
        const rtl::TRect r = view.ThumbRect(i);
        view.MouseDown(vcl::mbLeft, vcl::ssLeft | extra, r.Left + 3, r.Top + 3);
    };
    auto selected = [&] {
        std::vector<int> v;
        for (int k = 0; k < view.MultiSelectedImagesCount(); ++k) v.push_back(view.MultiSelectedImages(k));
        return v;
    };
    press(0, 0);
    press(2, vcl::ssCtrl);
    // Without MultiSelect, Ctrl acts like a plain press and replaces the selection.
    EXPECT_EQ(selected(), (std::vector<int>{2}) ) << "without MultiSelect, Ctrl selects one";
    view.MultiSelect = true;
    // A plain press resets the multiple selection to that one entry.
    press(0, 0);
    press(2, vcl::ssCtrl);
    EXPECT_EQ(selected(), (std::vector<int>{0, 2}));
    EXPECT_EQ(view.SelectedImage(), 2);
    // Shift selects the range from the primary, 2, to 4 and drops entry 0, which lies outside it.
    press(4, vcl::ssShift);
    EXPECT_EQ(selected(), (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(view.SelectedImage(), 4);
    // Ctrl on an entry already selected removes it, and the last remaining entry in the list, 3,
    // becomes primary.
    press(4, vcl::ssCtrl);
    EXPECT_EQ(selected(), (std::vector<int>{2, 3}));
    EXPECT_EQ(view.SelectedImage(), 3) << "the latest remaining becomes primary";
    EXPECT_TRUE(view.IsSelected(2));
    EXPECT_FALSE(view.IsSelected(4));
    // Deleting shifts the selection; inserting before it too.
    view.DeleteImage(0);
    EXPECT_EQ(selected(), (std::vector<int>{1, 2}));
    EXPECT_EQ(view.SelectedImage(), 2);
    view.InsertImage(0);
    EXPECT_EQ(selected(), (std::vector<int>{2, 3}));
    EXPECT_EQ(view.SelectedImage(), 3);
    // Index 3 is the primary, so the last remaining entry in the list, now 2, takes over.
    view.DeleteImage(3);
    EXPECT_EQ(view.SelectedImage(), 2) << "the primary went: the latest remaining takes over";
    // SelectAll keeps the primary where it was.
    view.SelectAll();
    EXPECT_EQ(view.MultiSelectedImagesCount(), view.ImageCount());
    EXPECT_EQ(view.SelectedImage(), 2);
    view.Deselect();
    EXPECT_EQ(view.MultiSelectedImagesCount(), 0);
    // Only positions up to the current count are valid for inserting; 99 gives -1.
    EXPECT_EQ(view.InsertImage(99), -1);
}

TEST_F(MViewTest, GridGeometryAndHitTestAgree) {
    for (int i = 0; i < 10; ++i) view.AppendImage();
    EXPECT_EQ(view.Columns(), 3);
    // Ten entries in three columns make 4 rows, so the height is the top border plus 4 pitches:
    // 260.
    EXPECT_EQ(view.ContentHeight(), 4 + 4 * 64);
    for (int i = 0; i < 10; ++i) {
        const rtl::TRect r = view.ThumbRect(i);
        EXPECT_EQ(r.Left, 4 + (i % 3) * 64) << i;
        EXPECT_EQ(r.Top, 4 + (i / 3) * 64) << i;
        EXPECT_EQ(view.ImageAtPos(r.Left, r.Top), i);
        EXPECT_EQ(view.ImageAtPos(r.Right - 1, r.Bottom - 1), i);
        // Right is exclusive, so x = Right is the first border pixel and hits nothing.
        EXPECT_EQ(view.ImageAtPos(r.Right, r.Top), -1) << "border right of " << i;
    }
    // x = 3 is inside the left border, and negative points lie outside the grid.
    EXPECT_EQ(view.ImageAtPos(3, 10), -1);
    EXPECT_EQ(view.ImageAtPos(-5, -5), -1);
    // A fixed grid width of 2 puts index 3 in row 1, column 1, at 4 + 64.
    view.SetGridWidth(2);
    EXPECT_EQ(view.Columns(), 2);
    EXPECT_EQ(view.ThumbRect(3).Left, 4 + 64);
    // With -1 the columns again follow the width, and a width of 10 still yields one column rather
    // than none.
    view.SetGridWidth(-1);
    view.SetBounds(0, 0, 10, 68); // narrower than a cell: still one column
    EXPECT_EQ(view.Columns(), 1);
    // The scroll bar's strip is not client area.
    view.SetBounds(0, 0, 4 + 3 * 64, 68);
    view.SetScrollBarVisible(true);
    // The scroll bar's strip is taken off the width, so three 64-pixel cells no longer fit and two
    // columns remain.
    EXPECT_EQ(view.ClientWidth(), 4 + 3 * 64 - TPictorMView::ScrollBarSize);
    EXPECT_EQ(view.Columns(), 2);
    view.PaintControl();
    EXPECT_EQ(view.Surface().Width(), view.ClientWidth());
}

TEST_F(MViewTest, ScrollingIsClampedAndFollowsWheelAndSelection) {
    for (int i = 0; i < 10; ++i) view.AppendImage();
    int changes = 0;
    view.OnViewChange = [&](rtl::TObject*) { ++changes; };
    // Content 260 minus client 68 gives 192.
    EXPECT_EQ(view.MaxViewY(), 4 + 4 * 64 - 68);
    // Clamped to 0, which is where it already was, so OnViewChange does not fire.
    view.SetViewY(-50);
    EXPECT_EQ(view.ViewY(), 0);
    EXPECT_EQ(changes, 0);
    view.SetViewY(100000);
    EXPECT_EQ(view.ViewY(), view.MaxViewY());
    EXPECT_EQ(changes, 1);
    // A delta of 120 is one notch and scrolls one row: 192 - 64 = 128. Minus 240 would reach 256
    // and is clamped to 192.
    view.MouseWheel(0, 120, rtl::Point(0, 0)); // one notch up: one row
    EXPECT_EQ(view.ViewY(), view.MaxViewY() - 64);
    view.MouseWheel(0, -240, rtl::Point(0, 0));
    EXPECT_EQ(view.ViewY(), view.MaxViewY());
    view.MouseInteract = mmiSelect;
    // Without mmiScroll the wheel is not handled: it returns false and the view stays put.
    EXPECT_FALSE(view.MouseWheel(0, 120, rtl::Point(0, 0))) << "scrolling by mouse is off";
    EXPECT_EQ(view.ViewY(), view.MaxViewY());
    view.SetSelectedImage(0);
    // ThumbRect is in client coordinates, so entry 0 shows at y = 4 once ViewY is 0.
    EXPECT_EQ(view.ViewY(), 0) << "a selection from code scrolls it into sight";
    EXPECT_EQ(view.ThumbRect(0).Top, 4);
    view.SetSelectedImage(9);
    EXPECT_GE(view.ThumbRect(9).Top, 0);
    EXPECT_LE(view.ThumbRect(9).Bottom, view.ClientHeight());
    // A taller client leaves less to scroll; the position follows.
    view.SetBounds(0, 0, view.Width(), 1000);
    EXPECT_EQ(view.MaxViewY(), 0);
    EXPECT_EQ(view.ViewY(), 0);
    view.Clear();
    // With no entries the content height is 0, border included.
    EXPECT_EQ(view.ContentHeight(), 0);
}

TEST_F(MViewTest, ArrowKeysMoveTheSelectionAsTheUser) {
    for (int i = 0; i < 7; ++i) view.AppendImage();
    std::vector<int> selects;
    view.OnImageSelect = [&](rtl::TObject*, int idx) { selects.push_back(idx); };
    struct Step {
        uint16_t key;
        int expected;
    };
    // 7 entries in 3 columns. With no selection, Right picks 0. Down from 4 would reach 7, past
    // the last index 6, so it stays at 4. Up from row 0 stays at 0. End and Home jump to the last
    // and the first entry.
    const Step steps[] = {{vcl::VK_RIGHT, 0}, {vcl::VK_RIGHT, 1}, {vcl::VK_DOWN, 4}, {vcl::VK_DOWN, 4},
                          {vcl::VK_LEFT, 3},  {vcl::VK_UP, 0},    {vcl::VK_UP, 0},   {vcl::VK_END, 6},
                          {vcl::VK_HOME, 0}};
    for (const Step& s : steps) {
        // The key is copied into a modifiable local before it is passed to KeyDown.
        uint16_t k = s.key;
        view.KeyDown(k, 0);
        EXPECT_EQ(view.SelectedImage(), s.expected) << "key " << s.key;
    }
    // Events fire only when the selection changes: 9 keys give 7 events, since the second Down and
    // the second Up move nothing.
    EXPECT_EQ(selects, (std::vector<int>{0, 1, 4, 3, 0, 6, 0}));
}

// Pumps the main thread's queue until pred holds (real time; the watchdog fails the test).
bool PumpUntil(const std::function<bool()>& pred) {
    // CheckSynchronize runs the results that workers queued for this thread. After 20 seconds it
    // gives up and returns false, which callers turn into a failed ASSERT. The 1 ms sleep keeps
    // the wait from spinning.
    const auto start = std::chrono::steady_clock::now();
    while (!pred()) {
        rtl::TThread::CheckSynchronize();
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(20)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(MViewThreads, WorkersDeliverTheSamePicturesThroughTheQueue) {
    TPhotoFolder f;
    TPictorMView sync, threaded;
    for (TPictorMView* v : {&sync, &threaded}) {
        v->SetThumbSize(50, 50);
        v->SetBounds(0, 0, 400, 400);
        v->FillFromDirectory(f.dir.path());
    }
    // The thread count is set after the fill, before the first paint queues anything.
    sync.SetThreadCount(0);
    threaded.SetThreadCount(3);
    sync.PaintControl();
    threaded.PaintControl();
    // Nothing arrives before the main thread reaches a check point.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(threaded.ThumbState(1), iemtsPending);
    EXPECT_GT(threaded.PendingThumbnails(), 0);
    ASSERT_TRUE(PumpUntil([&] { return threaded.PendingThumbnails() == 0; }));
    for (int i = 0; i < sync.ImageCount(); ++i) {
        // The threaded view must reach the same state and the same pixels for each entry as the
        // synchronous one.
        ASSERT_EQ(threaded.ThumbState(i), sync.ThumbState(i)) << i;
        if (sync.Thumbnail(i)) {
            ASSERT_NE(threaded.Thumbnail(i), nullptr);
            EXPECT_EQ(testimg::CompareBitmaps(*threaded.Thumbnail(i), *sync.Thumbnail(i)), "") << i;
        }
    }
    EXPECT_EQ(threaded.ThumbState(2), iemtsFailed);
}

TEST(MViewThreads, LateResultsAfterClearOrReplacementAreDropped) {
    TPhotoFolder f;
    TPictorMView v;
    v.SetThreadCount(2);
    v.SetBounds(0, 0, 400, 400);
    v.FillFromDirectory(f.dir.path());
    // Decodes for the first list are queued here, and they may still be running after the Clear.
    v.PaintControl();
    v.Clear();
    // The new list holds two entries, A.jpg and b.png, at the same indexes the old results refer
    // to.
    v.FillFromDirectory(f.dir.path(), 2);
    // The first list's results may still come; none may land in the new list's entries.
    v.SetIEBitmap(1, Uniform(5, 5, TRGB{1, 1, 1}).get());
    v.PaintControl();
    ASSERT_TRUE(PumpUntil([&] { return v.PendingThumbnails() == 0; }));
    // Extra pumping after the count reaches 0 gives late results from the first list the chance to
    // arrive and be dropped.
    for (int k = 0; k < 20; ++k) {
        rtl::TThread::CheckSynchronize();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(v.ImageCount(), 2);
    EXPECT_EQ(v.ThumbState(0), iemtsLoaded);
    ASSERT_NE(v.Thumbnail(1), nullptr);
    EXPECT_EQ(v.Thumbnail(1)->Width(), 5) << "the bitmap given later wins over the file's decode";
}

TEST(MViewThreads, FreedWhileLoadingAndThreadCountChanges) {
    TPhotoFolder f;
    {
        TPictorMView v;
        v.SetThreadCount(4);
        v.SetBounds(0, 0, 400, 400);
        v.FillFromDirectory(f.dir.path());
        v.PaintControl();
    } // joins its workers; queued results die with them
    for (int k = 0; k < 10; ++k) rtl::TThread::CheckSynchronize();
    TPictorMView v;
    v.SetThreadCount(2);
    v.SetBounds(0, 0, 400, 400);
    v.FillFromDirectory(f.dir.path());
    v.PaintControl();
    // Requests the stopped workers held go back to pending, and the synchronous paint that follows
    // decodes them.
    v.SetThreadCount(0); // stops the workers; what they held is asked for again
    v.PaintControl();
    EXPECT_EQ(v.PendingThumbnails(), 0);
    for (int i = 0; i < v.ImageCount(); ++i) EXPECT_NE(v.ThumbState(i), iemtsPending) << i;
}

TEST(MViewThreads, IdleWorkersCountAsWaitingOnTheSettableClock) {
    // Stepping on the settable clock moves on only while every worker waits; the grid's idle
    // loaders must count as waiting, or the stepping would stall until its watchdog.
    TPhotoFolder f;
    // Switches to the settable clock. It is released only after the view's scope has ended, so the
    // workers are joined while it is still in force.
    rtl::SetManualClock(1000);
    {
        TPictorMView v;
        v.SetThreadCount(3);
        v.SetBounds(0, 0, 400, 400);
        v.FillFromDirectory(f.dir.path());
        v.PaintControl();
        // StepUntil advances the clock until no decode is outstanding, within its limit of 20000.
        EXPECT_NO_THROW(vcl::StepUntil([&] { return v.PendingThumbnails() == 0; }, 20000));
        EXPECT_EQ(v.ThumbState(1), iemtsLoaded);
        EXPECT_EQ(v.ThumbState(2), iemtsFailed);
    }
    rtl::ReleaseManualClock();
}

} // namespace

// With the desktop's text service the captions are measured and drawn in the grid's own font,
// centred in the cell and clipped to the picture area's width.
struct MViewTextTest : fakes::WithFakeTextService {
    // The service recording each text draw comes from WithFakeTextService, and the check reads it
    // as service.Draws.
    TPictorMView view;
};

TEST_F(MViewTextTest, CaptionsUseTheGridsFontAndStayInTheirCell) {
    // The same layout as MViewTest: three 60 x 60 cells with 4-pixel borders in one row.
    view.SetScrollBarVisible(false);
    view.SetThreadCount(0);
    view.SetThumbSize(60, 60);
    view.SetBorders(4, 4);
    view.SetBounds(0, 0, 4 + 3 * 64, 68);
    view.Font.Name = "Segoe UI";
    view.Font.Height = -11; // 7 pixels a character, lines 13 high
    view.TextColor = rtl::clRed;
    const int i = view.AppendImage();
    view.SetImageTopText(i, "abc");
    view.SetImageBottomText(i, "a very long file name.png");
    view.PaintControl();
    const rtl::TRect cell = view.ThumbRect(i);
    std::vector<fakes::TFakeTextService::DrawCall> captions;
    // Only the two caption draws are kept; the recording may also hold other text.
    for (const auto& d : service.Draws)
        if (d.Text == "abc" || d.Text == "a very long file name.png") captions.push_back(d);
    ASSERT_EQ(captions.size(), 2u);
    for (const auto& d : captions) {
        EXPECT_EQ(d.Font.Name, "Segoe UI");
        EXPECT_EQ(d.Font.Height, -11);
        EXPECT_EQ(d.Font.Color, rtl::clRed);
        // The clip is one line high, 13 pixels for this font.
        EXPECT_EQ(d.Clip.Bottom - d.Clip.Top, 13);
        EXPECT_GE(d.Clip.Left, cell.Left);
        EXPECT_LE(d.Clip.Right, cell.Right);
    }
    // The short one centred on the cell's middle, the long one from the area's left.
    const auto& top = captions[0].Text == "abc" ? captions[0] : captions[1];
    const auto& bottom = captions[0].Text == "abc" ? captions[1] : captions[0];
    // "abc" is 3 * 7 = 21 pixels wide, so its middle, X + 10.5, must lie within a pixel of the
    // clip's centre.
    EXPECT_NEAR(top.X + 21 / 2.0, (top.Clip.Left + top.Clip.Right) / 2.0, 1.0);
    // The long name is wider than the 54-pixel area, so it starts at the clip's left edge instead
    // of being centred.
    EXPECT_EQ(bottom.X, bottom.Clip.Left);
    // The top caption sits this far below the cell top, and the bottom caption ends the same
    // distance above the cell bottom.
    const int inset = top.Clip.Top - cell.Top;
    EXPECT_EQ(bottom.Clip.Bottom, cell.Bottom - inset);
}

// A user's folder is read in the decoding helper, its contents told there too: with no helper to
// start, no thumbnail is made and no file of an unknown extension is listed by its content. A
// folder of the program's own files is read here, on the main thread and on the workers alike.
TEST_F(MViewTest, AUsersFolderIsReadInTheHelperAndTheProgramsOwnHere) {
    TPhotoFolder f;
    // Points the helper at a program that does not exist and ends any helpers already running, so
    // none can serve this test. The destructor resets the setting even if an ASSERT ends the test
    // early.
    struct TNoHelper {
        TNoHelper() {
            io::detail::SetHelperExecutable("pictor_decoder_not_here");
            io::detail::EndSpareHelpers();
        }
        ~TNoHelper() { io::detail::SetHelperExecutable(""); }
    } noHelper;
    TIEFillOptions o;
    o.DetectFileFormat = true;
    o.LoadOnDemand = false;
    // With no helper, photo.dat is not detected by content and every listed file fails to decode.
    view.FillFromDirectory(f.dir.path(), o);
    EXPECT_EQ(Names(view), (std::vector<std::string>{"A.jpg", "b.png", "broken.jpg", "C.BMP", "e.Png"}));
    for (int i = 0; i < view.ImageCount(); ++i) EXPECT_EQ(view.ThumbState(i), iemtsFailed) << i;
    // Both the inline path and two workers must read the program's own files.
    for (const int threads : {0, 2}) {
        SCOPED_TRACE(std::to_string(threads) + " workers");
        TPictorMView own;
        own.ProgramFiles = true;
        own.SetThreadCount(threads);
        own.FillFromDirectory(f.dir.path(), o);
        // Pumping is needed for the 2-worker run. With 0 workers LoadOnDemand false has finished
        // everything during the fill.
        ASSERT_TRUE(PumpUntil([&] { return own.PendingThumbnails() == 0; }));
        ASSERT_EQ(own.ImageCount(), 5);
        // A.jpg holds BMP bytes: a program's own file is read by its extension only.
        const TIEMThumbState expected[] = {iemtsFailed, iemtsLoaded, iemtsFailed, iemtsLoaded, iemtsLoaded};
        for (int i = 0; i < own.ImageCount(); ++i) EXPECT_EQ(own.ThumbState(i), expected[i]) << i;
        EXPECT_EQ(own.ImageOriginalWidth(1), 40);
    }
}
