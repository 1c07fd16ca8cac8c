// TIEMask: pixels, the exact bounding box, and the masked copy CopyIEBitmap.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/pictor/IEBitmap.h"
#include "platform/pictor/IEMask.h"
#include "platform/rtl/PixelMemory.h"
#include "support/TestImages.h"

using namespace pictor;
using testimg::CompareBitmaps;

namespace {

// A bounding box with inclusive corners, compared field by field so that EXPECT_EQ can set the box
// the mask keeps against one found by scanning.
struct Box {
    int x1, y1, x2, y2;
    bool operator==(const Box& o) const { return x1 == o.x1 && y1 == o.y1 && x2 == o.x2 && y2 == o.y2; }
};

// Lets a failing EXPECT_EQ on two boxes print both as (x1,y1)-(x2,y2) instead of as bytes.
std::ostream& operator<<(std::ostream& os, const Box& b) {
    return os << "(" << b.x1 << "," << b.y1 << ")-(" << b.x2 << "," << b.y2 << ")";
}

// The box by a plain scan; empty is reported as (0,0)-(-1,-1).
Box ScanBox(const TIEMask& m) {
    // The box starts inverted, with x1,y1 at the size and x2,y2 at -1, so the first set pixel
    // replaces all four corners. For example, a 10 x 6 mask with only (3,4) set gives (3,4)-(3,4).
    Box b{m.Width(), m.Height(), -1, -1};
    for (int y = 0; y < m.Height(); ++y)
        for (int x = 0; x < m.Width(); ++x)
            if (m.GetPixel(x, y)) {
                b.x1 = std::min(b.x1, x); b.x2 = std::max(b.x2, x);
                b.y1 = std::min(b.y1, y); b.y2 = std::max(b.y2, y);
            }
    // If no pixel was set, x2 is still -1. The result is put in the same empty form that BoxOf
    // reports, so two empty masks compare equal.
    if (b.x2 < 0) b = {0, 0, -1, -1};
    return b;
}

// Reads the box fields the mask keeps for itself. Those fields are only checked when the mask is
// not empty, so the empty case maps to the same (0,0)-(-1,-1) that ScanBox gives.
Box BoxOf(const TIEMask& m) {
    if (m.IsEmpty()) return {0, 0, -1, -1};
    return {m.fX1, m.fY1, m.fX2, m.fY2};
}

using testimg::Clone;

// The seed fixes the contents, so the expected bitmap and the bitmap under test start from the
// same bytes on every run.
std::unique_ptr<TIEBitmap> RandomBitmap(int w, int h, TIEPixelFormat f, uint32_t seed) {
    auto b = std::make_unique<TIEBitmap>(w, h, f);
    testimg::FillRandom(*b, seed);
    return b;
}

// Reads the 8-bit alpha value at (x,y) from the row of the bitmap's alpha channel.
uint8_t A(TIEBitmap& b, int x, int y) { return b.AlphaChannel()->ScanLine(y)[x]; }

// The masked copy of one pixel by the rule, written out per format.
unsigned Mix(unsigned s, unsigned d, unsigned m) { return (s * m + d * (255 - m) + 127) / 255; }

// Applies the blend rule to one pixel, one branch per kind of format. Mask 0 leaves the
// destination alone. 1-bit and palette pixels cannot be mixed, so they copy at 128 or more and
// stay at 127 or less. 16-bit words mix in their own range. Float mixes in float. Lab shifts its
// signed a and b before mixing. Every other format mixes each byte.
void MaskedPixelRef(const TIEBitmap& src, int sx, int sy, TIEBitmap& dst, int dx, int dy, int m) {
    if (m == 0) return;
    const TIEPixelFormat f = dst.PixelFormat();
    if (f == ie1g) {
        if (m >= 128) dst.SetPixels_ie1g(dx, dy, src.Pixels_ie1g(sx, sy));
        return;
    }
    if (f == ie8p) {
        if (m >= 128) dst.Pixels_ie8(dx, dy) = src.ScanLine(sy)[sx];
        return;
    }
    if (f == ie16g || f == ie48RGB) {
        // ie16g has one 16-bit word per pixel and ie48RGB has three, one per channel.
        const int n = f == ie16g ? 1 : 3;
        const uint16_t* s = src.Row<uint16_t>(sy) + sx * n;
        uint16_t* d = dst.Row<uint16_t>(dy) + dx * n;
        for (int c = 0; c < n; ++c) d[c] = static_cast<uint16_t>(Mix(s[c], d[c], m));
        return;
    }
    if (f == ie32f) {
        const float s = src.Row<float>(sy)[sx];
        float& d = dst.Row<float>(dy)[dx];
        // Full coverage copies the float exactly; the arithmetic form is used only for partial
        // values.
        d = m == 255 ? s : s * m / 255.0f + d * (255 - m) / 255.0f;
        return;
    }
    if (f == ieCIELab) {
        const TCIELab s = src.Row<TCIELab>(sy)[sx];
        TCIELab& d = dst.Row<TCIELab>(dy)[dx];
        d.l = static_cast<uint8_t>(Mix(s.l, d.l, m));
        // The signed a and b are moved into 0..255 by adding 128, mixed, then moved back. For
        // example, a = -100 on both sides gives Mix(28, 28, m) = (28*255 + 127) / 255 = 28 for any
        // m, and 28 - 128 = -100.
        d.a = static_cast<int8_t>(int(Mix(s.a + 128, d.a + 128, m)) - 128);
        d.b = static_cast<int8_t>(int(Mix(s.b + 128, d.b + 128, m)) - 128);
        return;
    }
    // Every remaining format counts as whole bytes: ie24RGB has 24 / 8 = 3 bytes per pixel, and
    // each byte is mixed on its own.
    const int n = TIEBitmap::BitCountOf(f) / 8;
    const uint8_t* s = src.ScanLine(sy) + sx * n;
    uint8_t* d = dst.ScanLine(dy) + dx * n;
    for (int c = 0; c < n; ++c) d[c] = static_cast<uint8_t>(Mix(s[c], d[c], m));
}

// A mask of random values (a third 0, a third 255, the rest partial) inside the box, nothing outside.
void RandomMask(TIEMask& mask, int x1, int y1, int x2, int y2, uint32_t seed) {
    // A fixed seed gives the same mask on every run, so a failure can be repeated.
    testimg::Rng rng(seed);
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x) {
            // k is 0, 1 or 2, giving the three classes (clear, full, partial) in about equal
            // numbers.
            const int k = rng.Int(0, 2);
            mask.SetPixel(x, y, k == 0 ? 0 : k == 1 ? 255 : rng.Int(1, 254));
        }
    // Make the box exactly x1..x2, y1..y2.
    mask.SetPixel(x1, y1, 255);
    // Together with the line above, these corners are set last, so random zeros at the box corners
    // cannot shrink the box.
    mask.SetPixel(x2, y2, 255);
}

// Each branch of MaskedPixelRef is reached: 1-bit, palette, 16-bit grey and 48-bit RGB, float,
// Lab, and the byte formats ie8g, ie24RGB, ieCMYK and ie32RGB.
const TIEPixelFormat kAllFormats[] = {ie1g, ie8p, ie8g, ie16g, ie24RGB, ie32f, ieCMYK, ie48RGB, ieCIELab, ie32RGB};

} // namespace

// ------------------------------------------------------------------------------------- pixels and box

TEST(TIEMask, PixelsOutsideReadZeroAndAreIgnored) {
    // Both mask depths are checked, 1 bit and 8 bits per pixel.
    for (int bits : {1, 8}) {
        TIEMask m(10, 6, bits);
        EXPECT_TRUE(m.IsEmpty());
        m.Fill(255);
        // The coordinates are just outside each edge, plus the extremes of int, where a bound
        // check that did arithmetic on the coordinate could overflow. Each must still read 0 and
        // count as outside.
        for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {-5, -5}, {10, 0}, {0, 6}, {-2147483647 - 1, 3}, {3, 2147483647}}) {
            EXPECT_EQ(m.GetPixel(x, y), 0) << x << "," << y;
            EXPECT_FALSE(m.IsPointInside(x, y));
        }
        m.Clear();
        // Writes outside the mask are dropped, so after these three the mask is still empty.
        m.SetPixel(-1, 2, 255);
        m.SetPixel(10, 2, 255);
        m.SetPixel(3, -4, 255);
        EXPECT_TRUE(m.IsEmpty());
        m.SetPixel(3, 4, 200);
        EXPECT_EQ(m.GetPixel(3, 4), bits == 1 ? 255 : 200); // a 1-bit mask reads 255 for set
        EXPECT_TRUE(m.IsPointInside(3, 4));
        EXPECT_EQ(BoxOf(m), (Box{3, 4, 3, 4}));
        m.SetPixel(4, 4, 300); // limited to 255
        EXPECT_EQ(m.GetPixel(4, 4), 255);
    }
    TIEMask none;
    EXPECT_EQ(none.GetPixel(0, 0), 0);
    // A depth of 4 bits throws EIEException; a negative width throws rtl::ERangeError.
    EXPECT_THROW(TIEMask(3, 3, 4), EIEException);
    EXPECT_THROW(TIEMask(-1, 3, 8), rtl::ERangeError);
}

TEST(TIEMask, BoxShrinksWhenAnEdgePixelIsCleared) {
    // A pixel to clear and the box expected after clearing it.
    struct Case { const char* name; int x, y; Box expected; };
    // Pixels: a plus shape with its arms at (2,5), (8,5), (5,1), (5,9) and the centre (5,5),
    // plus (3,2) inside.
    const Case cases[] = {
        {"left arm", 2, 5, {3, 1, 8, 9}},
        {"right arm", 8, 5, {2, 1, 5, 9}},
        {"top arm", 5, 1, {2, 2, 8, 9}},
        {"bottom arm", 5, 9, {2, 1, 8, 5}},
        {"inside", 5, 5, {2, 1, 8, 9}},
        {"unset pixel", 7, 7, {2, 1, 8, 9}},
    };
    for (int bits : {1, 8})
        for (const Case& c : cases) {
            // A fresh mask for each case, so each clear starts from the full plus shape and its
            // box (2,1)-(8,9).
            TIEMask m(12, 11, bits);
            for (auto [x, y] : {std::pair{2, 5}, {8, 5}, {5, 1}, {5, 9}, {5, 5}, {3, 2}}) m.SetPixel(x, y, 255);
            ASSERT_EQ(BoxOf(m), (Box{2, 1, 8, 9}));
            // Clearing an edge pixel must find the next pixel on that edge. For example, removing
            // the left arm (2,5) leaves (3,2) as the leftmost pixel, so x1 becomes 3. Removing the
            // top arm (5,1) makes (3,2) the top, so y1 becomes 2.
            m.SetPixel(c.x, c.y, 0);
            EXPECT_EQ(BoxOf(m), c.expected) << c.name << " bits " << bits;
        }
    // A corner pixel moves two edges; the last pixel empties the mask.
    TIEMask m(8, 8);
    m.SetPixel(1, 1, 9);
    m.SetPixel(6, 6, 9);
    // With (1,1) gone, both the left and the top edge jump to the only remaining pixel, (6,6).
    m.SetPixel(1, 1, 0);
    EXPECT_EQ(BoxOf(m), (Box{6, 6, 6, 6}));
    m.SetPixel(6, 6, 0);
    EXPECT_TRUE(m.IsEmpty());
}

TEST(TIEMask, BoxStaysExactUnderRandomEdits) {
    for (int bits : {1, 8}) {
        // Seeding with the depth gives each depth its own sequence, and the same one on every run.
        testimg::Rng rng(bits);
        TIEMask m(37, 23, bits);
        for (int step = 0; step < 4000; ++step) {
            // The ranges reach two past each edge of the 37 x 23 mask, so writes that must be
            // dropped are mixed in with the real ones.
            const int x = rng.Int(-2, 38), y = rng.Int(-2, 24);
            // Clear more often than set, so the box keeps shrinking back.
            const int v = rng.Int(0, 4) == 0 ? rng.Int(1, 255) : 0;
            m.SetPixel(x, y, v);
            // The corners of these rectangles are drawn on their own, so they can start outside
            // the mask or come in reversed order.
            if (step % 500 == 250) m.FillRect(rng.Int(-3, 20), rng.Int(-3, 12), rng.Int(10, 40), rng.Int(5, 30), 0);
            if (step % 700 == 350) m.FillRect(rng.Int(0, 30), rng.Int(0, 20), rng.Int(0, 36), rng.Int(0, 22), 77);
            // After each edit, the box the mask keeps must equal the box from a full scan.
            ASSERT_EQ(BoxOf(m), ScanBox(m)) << "step " << step << " bits " << bits;
        }
    }
}

TEST(TIEMask, FillNegativeSyncAndAssign) {
    for (int bits : {1, 8}) {
        TIEMask m(13, 5, bits); // 13 is not a multiple of 8: padding bits stay clear
        // Any non-zero fill sets every pixel, so the box is the whole 13 x 5 mask.
        m.Fill(1);
        EXPECT_EQ(BoxOf(m), (Box{0, 0, 12, 4}));
        m.FillRect(0, 0, 12, 4, 0);
        EXPECT_TRUE(m.IsEmpty());
        m.FillRect(4, 1, 6, 2, 255);
        // Negative turns the 4..6 x 1..2 block to 0 and every other pixel to 255. The mask corners
        // are now set, so the box becomes the whole mask.
        m.Negative();
        EXPECT_EQ(m.GetPixel(5, 1), 0);
        EXPECT_EQ(m.GetPixel(0, 0), 255);
        EXPECT_EQ(BoxOf(m), (Box{0, 0, 12, 4}));
        // A second Negative gives back the original block and its box.
        m.Negative();
        EXPECT_EQ(BoxOf(m), (Box{4, 1, 6, 2}));
        // Written through ScanLine, then synchronised.
        m.Clear();
        // In a 1-bit row, byte 1 holds x = 8..15. 0x40 is the second bit from the top, so counting
        // from the most significant bit it is x = 9. In an 8-bit row, byte 9 is x = 9 directly.
        m.ScanLine(3)[bits == 1 ? 1 : 9] = bits == 1 ? 0x40 : 3; // x = 9
        // Writing through ScanLine skips the box upkeep that SetPixel does, so SyncRect rebuilds
        // the box from the pixels.
        m.SyncRect();
        EXPECT_EQ(BoxOf(m), (Box{9, 3, 9, 3}));
        TIEMask copy;
        // Assign brings over the depth and the box along with the pixels.
        copy.Assign(m);
        EXPECT_EQ(BoxOf(copy), (Box{9, 3, 9, 3}));
        EXPECT_EQ(copy.BitsPerPixel(), bits);
        EXPECT_NE(copy.GetPixel(9, 3), 0);
    }
}

TEST(TIEMask, ALargeMaskStartsZeroEvenInAReusedBlock) {
    // A freed block goes back to the pool with its bits set; the next mask of its length gets it
    // and must be cleared whole (every byte, the padding of 1-bit rows too).
    rtl::EmptyPixelBlockPool(); // room in the pool for the block below
    for (int bits : {8, 1}) {
        // 3000 bytes per row at 8 bits and 24000 / 8 = 3000 bytes per row at 1 bit, so both depths
        // ask for blocks of the same length.
        const int w = bits == 8 ? 3000 : 24000, h = 1000;
        const uint8_t* first = nullptr;
        {
            TIEMask dirty(w, h, bits);
            dirty.Fill(255);
            // The address is kept so the test can show that the next mask is given this same
            // dirtied block.
            first = dirty.ScanLine(0);
        }
        TIEMask m(w, h, bits);
        // Only if the block really is reused does the all-zero check below test the clearing,
        // rather than a fresh block.
        EXPECT_EQ(m.ScanLine(0), first) << "the pooled block is handed out again";
        EXPECT_TRUE(m.IsEmpty());
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = m.ScanLine(y);
            // RowLen counts every byte of the row, so the padding past the last pixel of a 1-bit
            // row is checked too.
            for (int i = 0; i < m.RowLen(); ++i) ASSERT_EQ(row[i], 0) << bits << " bits, row " << y << ", byte " << i;
        }
    }
}

// ---------------------------------------------------------------------------------------- CopyIEBitmap

// Photo-sized masks take pooled pixel blocks: a new mask is all zero even on a block a dirtied
// mask just gave back; copies are independent; a move hands the pixels over and leaves an
// empty mask.
TEST(TIEMask, LargeMasksStartClearCopyApartAndMove) {
    for (int bpp : {8, 1}) {
        // 3001 is not a multiple of 8, so 1-bit rows end in padding bits.
        const int w = 3001, h = 1200; // more than 2 MB at 8 bits
        {
            TIEMask dirty(w, h, bpp);
            dirty.Fill(255);
        }
        TIEMask fresh(w, h, bpp);
        EXPECT_TRUE(fresh.IsEmpty());
        bool allZero = true;
        for (int y = 0; y < h && allZero; ++y)
            for (int x = 0; x < w && allZero; x += 7) allZero = fresh.GetPixel(x, y) == 0;
        EXPECT_TRUE(allZero) << bpp;
        fresh.SetPixel(5, 6, 200);
        // The copy constructor gives an independent copy: the changes to copy below must not show
        // in fresh.
        TIEMask copy(fresh);
        copy.SetPixel(5, 6, 0);
        copy.SetPixel(w - 1, h - 1, 255);
        EXPECT_EQ(fresh.GetPixel(5, 6), bpp == 1 ? 255 : 200);
        EXPECT_EQ(fresh.GetPixel(w - 1, h - 1), 0);
        // After the move, the source has width 0, counts as empty and reads 0 everywhere.
        TIEMask moved(std::move(fresh));
        EXPECT_EQ(moved.GetPixel(5, 6), bpp == 1 ? 255 : 200);
        EXPECT_EQ(moved.Width(), w);
        EXPECT_EQ(fresh.Width(), 0);
        EXPECT_TRUE(fresh.IsEmpty());
        EXPECT_EQ(fresh.GetPixel(5, 6), 0);
        // Move assignment carries the box fields over along with the pixels.
        copy = std::move(moved);
        EXPECT_EQ(copy.fX1, 5);
        EXPECT_EQ(copy.fY2, 6);
        TIEMask assigned;
        assigned = copy;
        EXPECT_EQ(assigned.GetPixel(5, 6), copy.GetPixel(5, 6));
    }
}

TEST(CopyIEBitmap, PartialValueFollowsTheRule) {
    // s = 200, d = 100, m = 128: (200*128 + 100*127 + 127) div 255 = 150.
    TIEMask m(3, 1);
    m.SetPixel(1, 0, 128);
    TIEBitmap s(3, 1, ie8g), d(3, 1, ie8g);
    s.Fill(200);
    d.Fill(100);
    // The three flags are: destination covering only the box, source covering only the box, and
    // alpha. All are off here.
    m.CopyIEBitmap(d, s, false, false, false);
    EXPECT_EQ(d.Pixels_ie8(0, 0), 100);
    EXPECT_EQ(d.Pixels_ie8(1, 0), (200 * 128 + 100 * 127 + 127) / 255);
    // 200*128 + 100*127 + 127 = 38427, and 38427 / 255 rounds down to 150.
    EXPECT_EQ(d.Pixels_ie8(1, 0), 150);
    // 16-bit words in their own range: (51400*128 + 25700*127 + 127) div 255 = 38600.
    TIEBitmap s16(3, 1, ie16g), d16(3, 1, ie16g);
    s16.Fill(51400);
    d16.Fill(25700);
    m.CopyIEBitmap(d16, s16, false, false, false);
    // 51400*128 + 25700*127 + 127 = 9843227, and 9843227 / 255 = 38600 with remainder 227.
    EXPECT_EQ(d16.Pixels_ie16g(1, 0), 38600);
    // ie1g and ie8p: 127 leaves, 128 copies.
    TIEMask t(2, 1);
    t.SetPixel(0, 0, 127);
    t.SetPixel(1, 0, 128);
    TIEBitmap s1(2, 1, ie1g), d1(2, 1, ie1g);
    s1.Fill(1);
    m.CopyIEBitmap(d1, s1, false, false, false);
    // At x = 0 the value 127 is below the threshold, so the destination bit stays as it was. At x
    // = 1 the value 128 copies the set source bit.
    t.CopyIEBitmap(d1, s1, false, false, false);
    EXPECT_FALSE(d1.Pixels_ie1g(0, 0));
    EXPECT_TRUE(d1.Pixels_ie1g(1, 0));
    TIEBitmap s8(2, 1, ie8p), d8(2, 1, ie8p);
    s8.Fill(9);
    d8.Fill(4);
    // The palette index is copied whole (9) or not at all (4), never mixed.
    t.CopyIEBitmap(d8, s8, false, false, false);
    EXPECT_EQ(d8.Pixels_ie8(0, 0), 4);
    EXPECT_EQ(d8.Pixels_ie8(1, 0), 9);
}

TEST(CopyIEBitmap, EveryFormatAgainstThePerPixelRule) {
    for (TIEPixelFormat f : kAllFormats)
        for (int bits : {8, 1}) {
            SCOPED_TRACE(testing::Message() << PixelFormatName(f) << " mask bits " << bits);
            TIEMask mask(19, 11, bits);
            // The box 3..16 x 2..9 leaves a margin of unmasked pixels on every side of the 19 x 11
            // bitmaps.
            RandomMask(mask, 3, 2, 16, 9, 17);
            auto src = RandomBitmap(19, 11, f, 1);
            auto dst = RandomBitmap(19, 11, f, 2);
            // The expected result starts as a copy of dst and has the rule applied at every pixel.
            // Pixels whose mask value is 0 must come out unchanged.
            auto expected = Clone(*dst);
            for (int y = 0; y < 11; ++y)
                for (int x = 0; x < 19; ++x) MaskedPixelRef(*src, x, y, *expected, x, y, mask.GetPixel(x, y));
            mask.CopyIEBitmap(*dst, *src, false, false, false);
            // CompareBitmaps returns an empty string when the two bitmaps match.
            EXPECT_EQ(CompareBitmaps(*dst, *expected), "");
        }
}

TEST(CopyIEBitmap, SourceOrDestCoveringOnlyTheBox) {
    // The box starts at odd columns so that 1-bit rows are read and written at odd offsets.
    for (TIEPixelFormat f : {ie24RGB, ie1g, ie16g})
        for (int bits : {8, 1})
            for (bool srcOnly : {false, true})
                for (bool dstOnly : {false, true}) {
                    SCOPED_TRACE(testing::Message() << PixelFormatName(f) << " bits " << bits << " srcOnly " << srcOnly
                                                    << " dstOnly " << dstOnly);
                    TIEMask mask(30, 12, bits);
                    // The box is 5..23 x 3..9, which is 19 x 7, the size bw x bh of the box-only
                    // bitmaps.
                    RandomMask(mask, 5, 3, 23, 9, 4);
                    const int bw = 19, bh = 7;
                    // A box-sized source is read at the offset (x - 5, y - 3), with the box corner
                    // as its origin.
                    auto src = srcOnly ? RandomBitmap(bw, bh, f, 8) : RandomBitmap(30, 12, f, 8);
                    auto dst = dstOnly ? RandomBitmap(bw, bh, f, 9) : RandomBitmap(30, 12, f, 9);
                    auto expected = Clone(*dst);
                    for (int y = 3; y <= 9; ++y)
                        for (int x = 5; x <= 23; ++x)
                            MaskedPixelRef(*src, srcOnly ? x - 5 : x, srcOnly ? y - 3 : y, *expected,
                                           dstOnly ? x - 5 : x, dstOnly ? y - 3 : y, mask.GetPixel(x, y));
                    mask.CopyIEBitmap(*dst, *src, dstOnly, srcOnly, false);
                    EXPECT_EQ(CompareBitmaps(*dst, *expected), "");
                }
}

TEST(CopyIEBitmap, SmallerBitmapsAreClipped) {
    TIEMask mask(20, 20);
    mask.FillRect(2, 2, 17, 17, 255);
    auto src = RandomBitmap(10, 20, ie8g, 1); // ends inside the box
    auto dst = RandomBitmap(20, 8, ie8g, 2);
    auto expected = Clone(*dst);
    // The source is 10 wide and the destination 8 high, so only 2..9 x 2..7, where both bitmaps
    // and the box overlap, is written.
    for (int y = 2; y < 8; ++y)
        for (int x = 2; x < 10; ++x) expected->Pixels_ie8(x, y) = src->Pixels_ie8(x, y);
    mask.CopyIEBitmap(*dst, *src, false, false, false);
    EXPECT_EQ(CompareBitmaps(*dst, *expected), "");
    // An empty mask copies nothing.
    TIEMask empty(20, 20);
    auto before = Clone(*dst);
    empty.CopyIEBitmap(*dst, *src, false, false, false);
    EXPECT_EQ(CompareBitmaps(*dst, *before), "");
}

TEST(CopyIEBitmap, OtherFormatIsConvertedPerPixel) {
    TIEMask mask(6, 4);
    mask.FillRect(1, 1, 4, 2, 255);
    // The partial value at (2,2) shows that the source is converted to the destination format
    // before it is mixed, not after.
    mask.SetPixel(2, 2, 128);
    auto src = RandomBitmap(6, 4, ie8g, 3);
    auto dst = RandomBitmap(6, 4, ie24RGB, 4);
    auto expected = Clone(*dst);
    // The reference converts the grey source to ie24RGB first and then applies the rule per pixel.
    auto srcRGB = Clone(*src);
    srcRGB->ConvertTo(ie24RGB);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) MaskedPixelRef(*srcRGB, x, y, *expected, x, y, mask.GetPixel(x, y));
    mask.CopyIEBitmap(*dst, *src, false, false, false);
    EXPECT_EQ(CompareBitmaps(*dst, *expected), "");
    // Fully masked, the grey level v at (1,1) becomes the RGB triple (v,v,v).
    EXPECT_EQ(dst->Pixels_ie24RGB(1, 1), CreateRGB(src->Pixels_ie8(1, 1), src->Pixels_ie8(1, 1), src->Pixels_ie8(1, 1)));
}

TEST(CopyIEBitmap, CIELabUniformAreaStaysUniform) {
    // Negative a and b blend without drifting toward zero.
    TIEBitmap s(2, 1, ieCIELab), d(2, 1, ieCIELab);
    for (int x = 0; x < 2; ++x) {
        s.Pixels_ieCIELab(x, 0) = TCIELab{50, -100, -3};
        d.Pixels_ieCIELab(x, 0) = TCIELab{50, -100, -3};
    }
    TIEMask mask(2, 1);
    // Both the mid value 128 and the near-zero value 1 must keep a = -100 and b = -3, because the
    // source and the destination are equal.
    mask.SetPixel(0, 0, 128);
    mask.SetPixel(1, 0, 1);
    mask.CopyIEBitmap(d, s, false, false, false);
    EXPECT_EQ(d.Pixels_ieCIELab(0, 0), (TCIELab{50, -100, -3}));
    EXPECT_EQ(d.Pixels_ieCIELab(1, 0), (TCIELab{50, -100, -3}));
}

TEST(CopyIEBitmap, AlphaChannelsTheSameWay) {
    TIEMask mask(8, 6);
    RandomMask(mask, 1, 1, 6, 4, 5);
    auto src = RandomBitmap(8, 6, ie24RGB, 1);
    testimg::AddRandomAlpha(*src, 2);
    auto dst = RandomBitmap(8, 6, ie24RGB, 3);

    // Without useAlphaChannel dest gains no alpha.
    auto noAlpha = Clone(*dst);
    // With the alpha flag off, the destination is not given an alpha channel.
    mask.CopyIEBitmap(*noAlpha, *src, false, false, false);
    EXPECT_FALSE(noAlpha->HasAlphaChannel());

    // With it dest's alpha is created opaque and blended like the pixels.
    mask.CopyIEBitmap(*dst, *src, false, false, true);
    ASSERT_TRUE(dst->HasAlphaChannel());
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            const int m = mask.GetPixel(x, y);
            // The destination's new alpha starts at 255, so masked pixels get Mix(source alpha,
            // 255, m) and unmasked pixels stay 255.
            const int expected = m == 0 ? 255 : static_cast<int>(Mix(A(*src, x, y), 255, m));
            ASSERT_EQ(A(*dst, x, y), expected) << x << "," << y;
        }
    EXPECT_FALSE(dst->AlphaChannel()->Full);

    // A source without alpha counts as opaque.
    TIEBitmap plain(8, 6, ie24RGB);
    auto withAlpha = RandomBitmap(8, 6, ie24RGB, 4);
    testimg::AddRandomAlpha(*withAlpha, 5);
    auto alphaBefore = Clone(*withAlpha->AlphaChannel());
    mask.CopyIEBitmap(*withAlpha, plain, false, false, true);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            const int m = mask.GetPixel(x, y);
            const int before = alphaBefore->Pixels_ie8(x, y);
            // The source has no alpha, so it is mixed as 255 into the alpha the destination
            // already had.
            ASSERT_EQ(A(*withAlpha, x, y), m == 0 ? before : static_cast<int>(Mix(255, before, m)));
        }

    // Opaque onto opaque keeps Full.
    TIEBitmap a(8, 6, ie24RGB), b(8, 6, ie24RGB);
    // AlphaChannel() is called here only for its effect on each bitmap; the returned channel is
    // not used.
    a.AlphaChannel();
    b.AlphaChannel();
    mask.CopyIEBitmap(b, a, false, false, true);
    EXPECT_TRUE(b.AlphaChannel()->Full);
}

TEST(CopyIEBitmap, TheFrameWriteBack) {
    // A 10 x 4 rectangular selection at (5, 7) on a 100 x 100 image: the processed copy of the box is
    // written back only inside it.
    auto image = RandomBitmap(100, 100, ie24RGB, 1);
    auto original = Clone(*image);
    TIEMask selection(100, 100, 1);
    // FillRect takes inclusive corners: 5..14 x 7..10 is the 10 x 4 selection.
    selection.FillRect(5, 7, 14, 10, 255);
    TIEBitmap copy(10, 4, ie24RGB);
    image->CopyRectTo(copy, 5, 7, 0, 0, 10, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 10; ++x) copy.Pixels_ie24RGB(x, y) = CreateRGB(1, 2, 3);
    // With the source-covers-box flag on, the 10 x 4 copy is read relative to the box corner
    // (5,7).
    selection.CopyIEBitmap(*image, copy, false, true, false);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            const bool in = x >= 5 && x < 15 && y >= 7 && y < 11;
            ASSERT_EQ(image->Pixels_ie24RGB(x, y), in ? CreateRGB(1, 2, 3) : original->Pixels_ie24RGB(x, y));
        }
}

TEST(CopyIEBitmap, OneBitmapReadAndWrittenAtAnotherOffset) {
    // dest and source the same bitmap, read at the box offset: as if from a copy.
    TIEMask mask(12, 8);
    mask.FillRect(3, 2, 9, 6, 255);
    auto bmp = RandomBitmap(12, 8, ie8g, 6);
    auto copy = Clone(*bmp);
    auto expected = Clone(*bmp);
    // The expected result reads from a separate clone, so its source never changes while it is
    // written.
    mask.CopyIEBitmap(*expected, *copy, false, true, false);
    // Source and destination are one bitmap. Reads land at (x-3, y-2) while writes land at (x,y),
    // so some pixels read later have already been written.
    mask.CopyIEBitmap(*bmp, *bmp, false, true, false);
    EXPECT_EQ(CompareBitmaps(*bmp, *expected), "");
}
