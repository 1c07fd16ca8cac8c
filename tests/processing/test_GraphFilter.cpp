// Graph filters against a plain transcription (separate target, clamped neighbours, 64-bit sums),
// the presets and their list, the 43-byte file, the text label, progress and the operation.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "PerPixelTestSupport.h"
#include "platform/rtl/Classes.h"
#include "processing/GraphFilter.h"
#include "processing/PictorProc.h"
#include "support/TestImages.h"

using namespace pictor;
using perpixel::EventLog;
using perpixel::ViewFixture;

namespace {

// Builds a copy of a bitmap through Assign, so a test can keep the expected image apart from the
// one being filtered.
struct Dup : TIEBitmap {
    explicit Dup(const TIEBitmap& b) { Assign(b); }
};

// Fills Values in row-major order: entry k goes to row k / 3, column k % 3. Entries not listed
// stay zero from the value-initialised record.
TGraphFilter Filter(std::initializer_list<int32_t> v, int32_t divisor) {
    TGraphFilter f{};
    int k = 0;
    for (int32_t w : v) {
        f.Values[k / 3][k % 3] = w;
        ++k;
    }
    f.Divisor = divisor;
    return f;
}

// ---------------------------------------------------------------- reference transcription

// Every output from the unfiltered input into a separate target; neighbours clamped to the bitmap;
// |sum| div divisor clamped; only the rectangle copied back. bpp 3 (ie24RGB) or 1 (ie8g).
void RefFilter(TIEBitmap& bmp, const TGraphFilter& f, int x1, int y1, int x2, int y2) {
    // The rectangle is half-open: x1 and y1 are clipped up to 0, and x2 and y2 down to the
    // bitmap's size. All sums read the unchanged bitmap, because results go to target first.
    const int W = bmp.Width(), H = bmp.Height();
    const int bpp = bmp.PixelFormat() == ie24RGB ? 3 : 1;
    if (x1 < 0) x1 = 0;
    if (y1 < 0) y1 = 0;
    x2 = std::min(x2, W);
    y2 = std::min(y2, H);
    // A divisor of 0 is treated as 1.
    const int64_t div = f.Divisor == 0 ? 1 : f.Divisor;
    std::vector<uint8_t> target(static_cast<size_t>(W) * H * bpp);
    for (int y = y1; y < y2; ++y)
        for (int x = x1; x < x2; ++x)
            for (int c = 0; c < bpp; ++c) {
                int64_t sum = 0;
                for (int r = 0; r < 3; ++r)
                    for (int k = 0; k < 3; ++k) {
                        // Neighbours outside the bitmap repeat the nearest edge pixel, so a border
                        // window sees its own edge row or column twice.
                        const int sy = std::clamp(y + r - 1, 0, H - 1), sx = std::clamp(x + k - 1, 0, W - 1);
                        sum += int64_t(f.Values[r][k]) * bmp.ScanLine(sy)[sx * bpp + c];
                    }
                // The absolute sum is divided with truncation. A negative divisor makes the
                // quotient zero or negative, which the clamp below turns into 0.
                const int64_t q = (sum < 0 ? -sum : sum) / div;
                target[(static_cast<size_t>(y) * W + x) * bpp + c] = static_cast<uint8_t>(std::clamp<int64_t>(q, 0, 255));
            }
    // Only the clipped rectangle is written back; pixels outside keep their input values.
    for (int y = y1; y < y2; ++y)
        for (int x = x1; x < x2; ++x)
            for (int c = 0; c < bpp; ++c) bmp.ScanLine(y)[x * bpp + c] = target[(static_cast<size_t>(y) * W + x) * bpp + c];
}

std::vector<TGraphFilter> FiltersUnderTest() {
    std::vector<TGraphFilter> fs(std::begin(IEBuiltinFilterPresets), std::end(IEBuiltinFilterPresets));
    // The extra filters cover negative and huge weights and divisors beside the built-in presets.
    fs.push_back(Filter({3, -7, 2, 0, 11, -5, 1, 1, -4}, -3));      // negative divisor: 0 everywhere
    fs.push_back(Filter({3, -7, 2, 0, 11, -5, 1, 1, -4}, 7));
    // 255 * 2000000000 exceeds any 32-bit integer, so only 64-bit sums give the identity here.
    fs.push_back(Filter({0, 0, 0, 0, 2000000000, 0, 0, 0, 0}, 2000000000)); // beyond 32-bit sums
    fs.push_back(Filter({-2000000000, 1000000, 2000000000, -2147483647 - 1, 2147483647, 5, 1, -1, 936000}, 1000000007));
    fs.push_back(Filter({1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000}, 9000)); // table-less quotient path
    return fs;
}

// Gives _ApplyFilter a progress record built by NullProgressRec.
TProgressRec NoProgress() { return NullProgressRec(); }

} // namespace

// ---------------------------------------------------------------- the fast path equals the transcription

TEST(GraphFilter, MatchesPlainTranscriptionOnAllSizesFiltersAndRectangles) {
    struct Size { int w, h; };
    const Size sizes[] = {{1, 1}, {1, 7}, {9, 1}, {2, 2}, {13, 5}, {31, 17}};
    struct Rect { int x1, y1, x2, y2; };
    testimg::Rng rng(77);
    int seed = 1;
    for (const Size& s : sizes) {
        // The random rectangle can be empty or inverted. The reference then writes nothing, and
        // the worker must do likewise.
        const std::vector<Rect> rects = {
            {0, 0, s.w, s.h},                         // whole bitmap
            {-5, -3, s.w + 10, s.h + 4},              // beyond every side: clipped
            {s.w / 3, s.h / 3, s.w - s.w / 4, s.h},   // inner, neighbours read outside it
            {rng.Int(0, s.w - 1), rng.Int(0, s.h - 1), rng.Int(0, s.w + 2), rng.Int(0, s.h + 2)},
        };
        for (const TGraphFilter& f : FiltersUnderTest())
            for (const Rect& r : rects)
                for (TIEPixelFormat pf : {ie24RGB, ie8g}) {
                    // Each run gets its own seed, so no two combinations filter the same noise.
                    auto img = testimg::Noise(s.w, s.h, pf, static_cast<uint32_t>(seed++));
                    Dup want(*img);
                    RefFilter(want, f, r.x1, r.y1, r.x2, r.y2);
                    // Colour goes through _ApplyFilter with a progress record; grey goes through
                    // _ApplyFilter8g, which takes none.
                    if (pf == ie24RGB) {
                        TProgressRec p = NoProgress();
                        _ApplyFilter(*img, f, r.x1, r.y1, r.x2, r.y2, p);
                    } else {
                        _ApplyFilter8g(*img, f, r.x1, r.y1, r.x2, r.y2);
                    }
                    ASSERT_EQ("", testimg::CompareBitmaps(*img, want))
                        << s.w << "x" << s.h << " rect " << r.x1 << "," << r.y1 << "," << r.x2 << "," << r.y2
                        << " filter " << IEGraphFilterToString(f);
                }
    }
}

// ---------------------------------------------------------------- values worked out by hand

TEST(GraphFilter, PresetsOnUniformImages) {
    struct Case { int preset; int level; int want; };
    const Case cases[] = {
        {0, 77, 77},   // None: centre 1, divisor 0 counts as 1
        {1, 200, 200}, // Blur: unchanged up to the border (replicated edges)
        {2, 200, 0},   // Edges: weights sum to 0
        {7, 200, 180}, // Low Pass 1: 9 x 200 div 10
        {8, 99, 99},   // Low Pass 2: 16 x 99 div 16
        {4, 50, 50},   // High Pass 1: weights sum to 1
        {3, 10, 10},   // Emboss: weights sum to 1
    };
    for (const Case& c : cases) {
        // On a uniform image every window, even at the border, sees only the fill level, so each
        // pixel gets the same value.
        TIEBitmap img(6, 5, ie24RGB);
        img.Fill(static_cast<double>(c.level * 0x010101));
        TProgressRec p = NoProgress();
        _ApplyFilter(img, IEBuiltinFilterPresets[c.preset], 0, 0, 6, 5, p);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x) {
                const TRGB px = img.Pixels_ie24RGB(x, y);
                ASSERT_EQ(px.r, c.want) << "preset " << c.preset << " at " << x << "," << y;
                ASSERT_EQ(px.g, c.want);
                ASSERT_EQ(px.b, c.want);
            }
    }
}

TEST(GraphFilter, NegativeSumsAreTakenAsAbsoluteValuesWithReplicatedBorders) {
    // One grey row 10 10 0 10 10: each kernel column sees the same row three times, so "Edges"
    // weighs the left, centre and right pixels by 3, -6 and 3.
    TIEBitmap img(5, 1, ie8g);
    const uint8_t row[5] = {10, 10, 0, 10, 10};
    for (int x = 0; x < 5; ++x) img.Pixels_ie8(x, 0) = row[x];
    _ApplyFilter8g(img, IEBuiltinFilterPresets[2], 0, 0, 5, 1);
    // x0: 30 - 60 + 30 = 0; x1: 30 - 60 + 0 = -30 -> 30; x2: 30 + 0 + 30 = 60.
    const int want[5] = {0, 30, 60, 30, 0};
    // The row is symmetric, so x3 and x4 mirror x1 and x0.
    for (int x = 0; x < 5; ++x) EXPECT_EQ(img.Pixels_ie8(x, 0), want[x]) << x;
}

TEST(GraphFilter, DivisorSignAndZero) {
    struct Case { int32_t divisor; int want; };
    // Centre weight 3 on a uniform 40: sum 120.
    const Case cases[] = {{0, 120}, {1, 120}, {2, 60}, {7, 17}, {-1, 0}, {-2147483647 - 1, 0}};
    for (const Case& c : cases) {
        TIEBitmap img(3, 3, ie24RGB);
        img.Fill(40.0 * 0x010101);
        TProgressRec p = NoProgress();
        _ApplyFilter(img, Filter({0, 0, 0, 0, 3, 0, 0, 0, 0}, c.divisor), 0, 0, 3, 3, p);
        // Both the centre and a corner pixel are checked, and the corner's window is built from
        // replicated edges.
        EXPECT_EQ(img.Pixels_ie24RGB(1, 1).g, c.want) << c.divisor;
        EXPECT_EQ(img.Pixels_ie24RGB(0, 2).r, c.want) << c.divisor;
    }
}

TEST(GraphFilter, HugeWeightsDoNotOverflow) {
    // A 32-bit product would wrap long before 255 x 2e9; the result is the identity.
    auto img = testimg::Noise(7, 6, ie24RGB, 9);
    Dup want(*img);
    TProgressRec p = NoProgress();
    _ApplyFilter(*img, Filter({0, 0, 0, 0, 2000000000, 0, 0, 0, 0}, 2000000000), 0, 0, 7, 6, p);
    EXPECT_EQ("", testimg::CompareBitmaps(*img, want));
}

TEST(GraphFilter, OnlyTheRectangleChangesAndItReadsItsNeighboursOutside) {
    // A white square on black; blurring just the square's inner area still sees the black around.
    TIEBitmap img(6, 6, ie8g);
    for (int y = 2; y < 4; ++y)
        for (int x = 2; x < 4; ++x) img.Pixels_ie8(x, y) = 90;
    // The rectangle 2,2 to 4,4 is half-open, so only the 2x2 white square is filtered, while its
    // windows still read the black around it.
    _ApplyFilter8g(img, IEBuiltinFilterPresets[1], 2, 2, 4, 4);
    // Each of the four pixels has 4 white pixels of 90 in its window: 360 div 9 = 40.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            const bool inside = x >= 2 && x < 4 && y >= 2 && y < 4;
            EXPECT_EQ(img.Pixels_ie8(x, y), inside ? 40 : 0) << x << "," << y;
        }
}

// ---------------------------------------------------------------- bad input

TEST(GraphFilter, WrongFormatsEmptyRectanglesAndEmptyBitmapsChangeNothing) {
    auto grey = testimg::Noise(5, 5, ie8g, 3);
    Dup greyWant(*grey);
    TProgressRec p = NoProgress();
    // Each worker refuses the other's format: _ApplyFilter leaves ie8g alone, and _ApplyFilter8g
    // leaves ie24RGB alone.
    _ApplyFilter(*grey, IEBuiltinFilterPresets[2], 0, 0, 5, 5, p);
    EXPECT_EQ("", testimg::CompareBitmaps(*grey, greyWant));

    auto colour = testimg::Noise(5, 5, ie24RGB, 3);
    Dup colourWant(*colour);
    _ApplyFilter8g(*colour, IEBuiltinFilterPresets[2], 0, 0, 5, 5);
    EXPECT_EQ("", testimg::CompareBitmaps(*colour, colourWant));

    struct Rect { int x1, y1, x2, y2; };
    // Rectangles with zero width, inverted rows, a start past the right edge, all-negative
    // corners, or zero size must change nothing.
    for (const Rect& r : {Rect{3, 0, 3, 5}, Rect{0, 4, 5, 2}, Rect{6, 0, 9, 5}, Rect{-9, -9, -1, -1}, Rect{0, 0, 0, 0}}) {
        _ApplyFilter(*colour, IEBuiltinFilterPresets[2], r.x1, r.y1, r.x2, r.y2, p);
        _ApplyFilter8g(*grey, IEBuiltinFilterPresets[2], r.x1, r.y1, r.x2, r.y2);
        EXPECT_EQ("", testimg::CompareBitmaps(*colour, colourWant));
        EXPECT_EQ("", testimg::CompareBitmaps(*grey, greyWant));
    }
    TIEBitmap empty;
    // A zero-width bitmap with rows must not fault and keeps its width.
    empty.Allocate(0, 4, ie24RGB);
    _ApplyFilter(empty, IEBuiltinFilterPresets[1], 0, 0, 5, 5, p);
    EXPECT_EQ(empty.Width(), 0);
}

// ---------------------------------------------------------------- progress

TEST(GraphFilter, ProgressFollowsTheRowsFormulaAndReportsOnlyChanges) {
    // Progress for a rectangle of R rows is (int)(100 / (R - 0.5) * j) after row j, sent only when
    // it differs from the last value. One row therefore reports 200, and 400 rows report each
    // value only once.
    for (int rows : {10, 1, 400}) {
        auto img = testimg::Noise(3, rows + 4, ie24RGB, 2);
        EventLog log;
        TProgressRec p;
        p.fOnProgress = log.Event();
        TObject sender;
        p.Sender = &sender;
        // The rectangle starts at row 2 of a taller image, so the reported values depend on the
        // rectangle's rows rather than the image's.
        _ApplyFilter(*img, IEBuiltinFilterPresets[1], 0, 2, 3, 2 + rows, p);
        std::vector<int> want;
        const double per1 = 100.0 / (rows - 1 + 0.5);
        int last = -1;
        for (int j = 1; j <= rows; ++j) {
            const int v = static_cast<int>(per1 * j);
            if (v != last) want.push_back(v);
            last = v;
        }
        EXPECT_EQ(log.progress, want) << rows;
        for (TObject* s : log.senders) EXPECT_EQ(s, &sender);
    }
    // The 10-row rectangle of the rows formula ends at 105.
    auto img = testimg::Noise(3, 10, ie24RGB, 2);
    EventLog log;
    TProgressRec p;
    p.fOnProgress = log.Event();
    _ApplyFilter(*img, IEBuiltinFilterPresets[1], 0, 0, 3, 10, p);
    // With 100 / 9.5 ≈ 10.53 per row, ten rows give these ten values, ending past 100.
    EXPECT_EQ(log.progress, (std::vector<int>{10, 21, 31, 42, 52, 63, 73, 84, 94, 105}));
}

// ---------------------------------------------------------------- file and text

TEST(GraphFilterFile, RoundTripIsFortyThreeLittleEndianBytes) {
    // The file holds 3 header bytes 1, 3, 3, then the nine weights row-major as 32-bit
    // little-endian integers at offset 3 + 4k, then the divisor at 39, for 43 bytes in all.
    // Values[0][1] is k = 1, so it sits at offset 7. The divisor is the 32-bit minimum, stored as
    // 00 00 00 80.
    testimg::TempDir dir;
    const std::string name = dir.file("f.flt");
    const TGraphFilter f = Filter({1, -2, 3, -4, 5, -6, 7, -8, 2147483647}, -2147483647 - 1);
    SaveFilterToFile(name, f);
    std::ifstream in(name, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 43u);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[1], 3);
    EXPECT_EQ(bytes[2], 3);
    // Values[0][1] = -2 little-endian at offset 7; the divisor at 39.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 7, bytes.begin() + 11), (std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 39, bytes.end()), (std::vector<uint8_t>{0, 0, 0, 0x80}));
    // back is pre-filled with nines, so a successful load must overwrite every field.
    TGraphFilter back = Filter({9, 9, 9, 9, 9, 9, 9, 9, 9}, 9);
    EXPECT_TRUE(LoadFilterFromFile(name, back));
    EXPECT_EQ(back, f);
    // Saving again truncates.
    SaveFilterToFile(name, IEBuiltinFilterPresets[8]);
    EXPECT_TRUE(LoadFilterFromFile(name, back));
    EXPECT_EQ(back, IEBuiltinFilterPresets[8]);
}

TEST(GraphFilterFile, WrongHeaderOrShortFileLeavesTheRecordUntouched) {
    testimg::TempDir dir;
    struct Case { const char* what; std::vector<uint8_t> bytes; };
    std::vector<uint8_t> good(43, 0);
    good[0] = 1; good[1] = 3; good[2] = 3;
    std::vector<uint8_t> header155 = good;
    header155[1] = 5; header155[2] = 5;
    // A header of 1, 5, 5, a header with no body, 42 bytes, and an empty file each make the load
    // fail and keep the record as it was.
    const Case cases[] = {
        {"header 1, 5, 5", header155},
        {"header only", {1, 3, 3}},
        {"one byte short", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"empty", {}},
    };
    for (const Case& c : cases) {
        const std::string name = dir.file("x.flt");
        {
            // The same name is reused, so each case truncates the previous file.
            std::ofstream out(name, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
        }
        TGraphFilter f = IEBuiltinFilterPresets[3];
        EXPECT_FALSE(LoadFilterFromFile(name, f)) << c.what;
        EXPECT_EQ(f, IEBuiltinFilterPresets[3]) << c.what;
    }
    // Longer files read their first 43 bytes.
    std::vector<uint8_t> longer = good;
    // Offset 3 is the low byte of Values[0][0], so it reads back as 7. The extra 44th byte is
    // ignored.
    longer[3] = 7;
    longer.push_back(99);
    {
        std::ofstream out(dir.file("l.flt"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(longer.data()), static_cast<std::streamsize>(longer.size()));
    }
    TGraphFilter f{};
    EXPECT_TRUE(LoadFilterFromFile(dir.file("l.flt"), f));
    EXPECT_EQ(f.Values[0][0], 7);
}

TEST(GraphFilterFile, UnopenableOrUncreatableFilesRaise) {
    testimg::TempDir dir;
    TGraphFilter f = IEBuiltinFilterPresets[1];
    // A missing file raises before the record is touched.
    EXPECT_THROW(LoadFilterFromFile(dir.file("missing.flt"), f), rtl::EFOpenError);
    EXPECT_EQ(f, IEBuiltinFilterPresets[1]);
    // A path in a missing folder raises the create error, and a folder path raises the general
    // stream error.
    EXPECT_THROW(SaveFilterToFile(dir.file("no/such/folder.flt"), f), rtl::EFCreateError);
    EXPECT_THROW(SaveFilterToFile(dir.path(), f), rtl::EStreamError); // a folder
}

TEST(GraphFilterText, GroupsRunTogetherWithoutSeparators) {
    struct Case { TGraphFilter f; const char* want; };
    // Each weight is written as weight/divisor, and the nine pieces run together. Preset 8 gives
    // 1/16, 2/16, 1/16, 2/16, 4/16 and so on, and Edges gives a centre of -8/1.
    const Case cases[] = {
        {IEBuiltinFilterPresets[8], "1/162/161/162/164/162/161/162/161/16"},
        {IEBuiltinFilterPresets[1], "1/91/91/91/91/91/91/91/91/9"},
        {IEBuiltinFilterPresets[2], "1/11/11/11/1-8/11/11/11/11/1"},
        {IEBuiltinFilterPresets[0], "0/00/00/00/01/00/00/00/00/0"},
        {Filter({-1, 0, 0, 0, 0, 0, 0, 0, 0}, -3), "-1/-30/-30/-30/-30/-30/-30/-30/-30/-3"},
    };
    for (const Case& c : cases) EXPECT_EQ(IEGraphFilterToString(c.f), c.want);
}

// ---------------------------------------------------------------- presets

TEST(GraphFilterPresets, NinePresetsInOrderWithTheirNames) {
    // Initialisation resets the list to the nine built-ins, so earlier tests cannot leave extra
    // entries behind.
    IEInitFilterPresets();
    const char* names[] = {"None", "Blur", "Edges", "Emboss", "High Pass 1", "High Pass 2", "High Pass 3",
                           "Low Pass 1", "Low Pass 2"};
    ASSERT_EQ(IEGetFiltersCount(), 9);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(IEGetFilterName(i), names[i]);
        EXPECT_EQ(FiltPresNames(i), names[i]);
        EXPECT_EQ(*IEGetFilter(i), IEBuiltinFilterPresets[i]);
    }
    // Spot values straight from the preset table.
    EXPECT_EQ(IEGetFilter(3)->Values[1][0], -1);
    EXPECT_EQ(IEGetFilter(6)->Values[1][1], 5);
    EXPECT_EQ(IEGetFilter(8)->Divisor, 16);
    // FiltPresNames answers an empty string for a bad index, whereas IEGetFilterName raises.
    for (int bad : {-1, 9, 1000}) EXPECT_EQ(FiltPresNames(bad), "") << bad;
}

TEST(GraphFilterPresets, AddingGrowsTheListAndNeverMovesEarlierRecords) {
    IEInitFilterPresets();
    PIEGraphFilter blur = IEGetFilter(1);
    PIEGraphFilter first = IEGetFilter(0);
    // Two thousand additions take indices 9 onward. The pointers fetched before them must stay
    // valid and unchanged.
    for (int i = 0; i < 2000; ++i) {
        const int idx = IEAddNewFilter(Filter({i, 0, 0, 0, 1, 0, 0, 0, 0}, 1), "mine " + std::to_string(i));
        ASSERT_EQ(idx, 9 + i);
        ASSERT_EQ(IEGetFiltersCount(), 10 + i);
    }
    EXPECT_EQ(blur, IEGetFilter(1));
    EXPECT_EQ(first, IEGetFilter(0));
    EXPECT_EQ(*blur, IEBuiltinFilterPresets[1]);
    EXPECT_EQ(IEGetFilterName(1500 + 9), "mine 1500");
    EXPECT_EQ(IEGetFilter(1500 + 9)->Values[0][0], 1500);
    // The pointer is the stored record: writing through it changes the preset.
    blur->Divisor = 3;
    EXPECT_EQ(IEGetFilter(1)->Divisor, 3);
    IEInitFilterPresets();
    EXPECT_EQ(IEGetFiltersCount(), 9);
    EXPECT_EQ(IEGetFilter(1)->Divisor, 9);
}

TEST(GraphFilterPresets, IndexOutsideTheListRaisesTheListIndexException) {
    IEInitFilterPresets();
    // Any index outside the list raises EListError. After IEFreeFilterPresets the list is empty,
    // so even index 0 raises.
    for (int bad : {-1, 9, 100000}) {
        EXPECT_THROW(IEGetFilter(bad), rtl::EListError) << bad;
        EXPECT_THROW(IEGetFilterName(bad), rtl::EListError) << bad;
    }
    IEFreeFilterPresets();
    EXPECT_EQ(IEGetFiltersCount(), 0);
    EXPECT_THROW(IEGetFilter(0), rtl::EListError);
    IEInitFilterPresets();
    EXPECT_EQ(IEGetFiltersCount(), 9);
}

// ---------------------------------------------------------------- the operation

TEST(GraphFilterOps, ApplyFilterRunsTheWorkerWithCaptionAndFinish) {
    auto img = testimg::Noise(12, 9, ie24RGB, 5);
    Dup want(*img);
    const TGraphFilter f = IEBuiltinFilterPresets[6];
    RefFilter(want, f, 0, 0, 12, 9);
    ViewFixture v(std::move(img));
    EventLog log;
    log.Hook(v.Proc());
    // The operation filters the whole image, matching the reference. It pushes one undo step
    // captioned "Filter", finishes once, ends progress at 100, and reports the processor as
    // sender.
    v.Proc().ApplyFilter(f);
    EXPECT_EQ("", testimg::CompareBitmaps(v.Bitmap(), want));
    EXPECT_EQ(v.Proc().UndoCount(), 1);
    EXPECT_EQ(v.Proc().UndoCaptions(0), "Filter");
    EXPECT_EQ(log.finished, 1);
    ASSERT_FALSE(log.progress.empty());
    EXPECT_EQ(log.progress.back(), 100);
    for (TObject* s : log.senders) EXPECT_EQ(s, &v.Proc());
}

TEST(GraphFilterOps, PresetOperationUsesTheStoredPresetAndGreyBecomesColour) {
    IEInitFilterPresets();
    auto img = testimg::Noise(8, 7, ie8g, 5);
    Dup want(*img);
    // The reference converts to ie24RGB before filtering, matching the conversion the operation
    // does to a grey image.
    want.ConvertTo(ie24RGB);
    RefFilter(want, IEBuiltinFilterPresets[5], 0, 0, 8, 7);
    ViewFixture v(std::move(img));
    v.Proc().ApplyFilterPreset(5);
    EXPECT_EQ(v.Bitmap().PixelFormat(), ie24RGB);
    EXPECT_EQ("", testimg::CompareBitmaps(v.Bitmap(), want));
}

TEST(GraphFilterOps, SelectionFiltersItsBoxAsAnImageOfItsOwn) {
    auto img = testimg::Noise(14, 10, ie24RGB, 8);
    Dup want(*img);
    // The box starts at 3,2 and is 6x5. It is filtered as a separate image, so its edges replicate
    // its own pixels instead of reading the neighbours outside. The selection's corners 3,2 and
    // 8,6 cover the same 6x5 box inclusively.
    TIEBitmap box(want, 3, 2, 6, 5);
    RefFilter(box, IEBuiltinFilterPresets[2], 0, 0, 6, 5);
    box.CopyRectTo(want, 0, 0, 3, 2, 6, 5);
    ViewFixture v(std::move(img));
    v.view.SelectRect(3, 2, 8, 6);
    v.Proc().ApplyFilter(IEBuiltinFilterPresets[2]);
    EXPECT_EQ("", testimg::CompareBitmaps(v.Bitmap(), want, false));
}

TEST(GraphFilterOps, BadPresetIndexRaisesBeforeAnyUndoStep) {
    IEInitFilterPresets();
    auto img = testimg::Noise(4, 4, ie24RGB, 1);
    Dup want(*img);
    ViewFixture v(std::move(img));
    EventLog log;
    log.Hook(v.Proc());
    // A bad preset index raises before any undo step, finish event or pixel change.
    EXPECT_THROW(v.Proc().ApplyFilterPreset(9), rtl::EListError);
    EXPECT_THROW(v.Proc().ApplyFilterPreset(-1), rtl::EListError);
    EXPECT_EQ(v.Proc().UndoCount(), 0);
    EXPECT_EQ(log.finished, 0);
    EXPECT_EQ("", testimg::CompareBitmaps(v.Bitmap(), want));
}
