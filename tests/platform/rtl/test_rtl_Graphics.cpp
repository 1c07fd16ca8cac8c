#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "support/ChildProcess.h"

#include "platform/rtl/Graphics.h"
#include "platform/rtl/SysUtils.h"

using namespace rtl;

namespace {

TEST(ColorToRGB, SystemColoursBecomeLightThemeValues) {
    const struct {
        TColor in, out;
    } cases[] = {
        {clBtnFace, 0xF0F0F0},
        {clWindow, 0xFFFFFF},
        {clWindowText, 0x000000},
        {clBtnText, 0x000000},
        {clHighlightText, 0xFFFFFF},
        {clMenu, 0xF0F0F0},
        {static_cast<TColor>(0x8000000Fu), 0xF0F0F0},  // the older numbering of the same colour
        {static_cast<TColor>(0x80000005u), 0xFFFFFF},
        {static_cast<TColor>(0xFF0000FFu), 0x000000},  // no such system colour
        {clRed, clRed},                                // plain colours pass unchanged
        {0x123456, 0x123456},
        {clBlack, clBlack},
        {clWhite, clWhite},
        {clNone, clNone},
    };
    for (const auto& c : cases) EXPECT_EQ(ColorToRGB(c.in), c.out) << std::hex << c.in;
    // Every system colour resolves to a plain colour.
    for (uint32_t i = 0; i < 0x100; ++i) {
        const TColor rgb = ColorToRGB(static_cast<TColor>(0xFF000000u | i));
        EXPECT_GE(rgb, 0);
        EXPECT_LE(rgb, 0xFFFFFF);
    }
}

TEST(ColorChannels, RedIsTheLowestByte) {
    EXPECT_EQ(RGBColor(0x12, 0x34, 0x56), 0x563412);
    EXPECT_EQ(GetRValue(0x563412), 0x12);
    EXPECT_EQ(GetGValue(0x563412), 0x34);
    EXPECT_EQ(GetBValue(0x563412), 0x56);
    EXPECT_EQ(GetRValue(clRed), 255);
    EXPECT_EQ(GetBValue(clBlue), 255);
    EXPECT_EQ(RGBColor(255, 255, 255), clWhite);
}

// The contract TIEBitmap relies on when it wraps a TBitmap: top-down contiguous rows, 4-byte aligned.
TEST(TBitmap, RowsAreContiguousAndFourByteAligned) {
    for (TPixelFormat pf : {TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
        const int bpp = pf == TPixelFormat::pf24bit ? 3 : 4;
        for (int w = 1; w <= 9; ++w) {
            TBitmap b(w, 3, pf);
            EXPECT_EQ(b.Width(), w);
            EXPECT_EQ(b.Height(), 3);
            EXPECT_EQ(b.PixelFormat(), pf);
            EXPECT_EQ(b.RowBytes() % 4, 0) << w;
            EXPECT_GE(b.RowBytes(), w * bpp) << w;
            EXPECT_LT(b.RowBytes(), w * bpp + 4) << w;
            for (int r = 0; r < 3; ++r) EXPECT_EQ(b.ScanLine(r), b.ScanLine(0) + r * b.RowBytes());
        }
    }
}

TEST(TBitmap, BadRowsSizesAndFormatsAreRefused) {
    TBitmap b(4, 2);
    EXPECT_THROW(b.ScanLine(-1), ERangeError);
    EXPECT_THROW(b.ScanLine(2), ERangeError);
    EXPECT_THROW(b.SetSize(-1, 2), ERangeError);
    EXPECT_THROW(b.SetPixelFormat(TPixelFormat::pf8bit), EConvertError);
    EXPECT_THROW(TBitmap(2, 2, TPixelFormat::pf1bit), EConvertError);
    EXPECT_EQ(b.Width(), 4);  // a refused change keeps the bitmap
    EXPECT_EQ(b.PixelFormat(), TPixelFormat::pf24bit);
    TBitmap empty;
    EXPECT_EQ(empty.Width(), 0);
    EXPECT_THROW(empty.ScanLine(0), ERangeError);
}

void Paint(TBitmap& b) {
    const int bpp = b.PixelFormat() == TPixelFormat::pf24bit ? 3 : 4;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            for (int c = 0; c < bpp; ++c) b.ScanLine(y)[x * bpp + c] = static_cast<uint8_t>(y * 50 + x * 10 + c);
}

TEST(TBitmap, ResizeKeepsTheSharedAreaAndZeroesTheRest) {
    TBitmap b(3, 3);
    Paint(b);
    b.SetSize(5, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x)
            for (int c = 0; c < 3; ++c) {
                const uint8_t expected = x < 3 ? static_cast<uint8_t>(y * 50 + x * 10 + c) : 0;
                EXPECT_EQ(b.ScanLine(y)[x * 3 + c], expected) << x << "," << y << "," << c;
            }
}

TEST(TBitmap, ResizeFromOrToASideOfZeroCopiesNothing) {
    // A side of 0 holds no pixel rows to copy from or into (under the sanitizers a copy from the
    // empty block's null row is flagged); each case then checks the new block is all zero.
    struct Step {
        int w0, h0, w1, h1;
        TPixelFormat pf1;
    };
    const Step steps[] = {
        {0, 5, 4, 3, TPixelFormat::pf24bit}, // from width 0, rows kept in height
        {6, 0, 4, 3, TPixelFormat::pf24bit}, // from height 0
        {0, 5, 7, 6, TPixelFormat::pf32bit}, // and the format changes too
        {4, 3, 0, 3, TPixelFormat::pf24bit}, // to width 0
        {4, 3, 0, 3, TPixelFormat::pf32bit},
        {4, 3, 4, 0, TPixelFormat::pf24bit}, // to height 0
    };
    for (const Step& s : steps) {
        TBitmap b(s.w0, s.h0, TPixelFormat::pf24bit);
        if (s.w0 > 0 && s.h0 > 0) Paint(b);
        b.SetPixelFormat(s.pf1);
        b.SetSize(s.w1, s.h1);
        ASSERT_EQ(b.Width(), s.w1);
        ASSERT_EQ(b.Height(), s.h1);
        // Nothing came from a picture without pixels: all zero.
        if (s.w0 == 0 || s.h0 == 0) {
            for (int y = 0; y < b.Height(); ++y)
                for (int i = 0; i < b.RowBytes(); ++i)
                    ASSERT_EQ(b.ScanLine(y)[i], 0) << s.w0 << "x" << s.h0 << " row " << y << " byte " << i;
        }
        b.SetSize(3, 2); // and back to a picture with pixels
        EXPECT_EQ(b.Width(), 3);
        EXPECT_EQ(b.ScanLine(1)[0], s.w1 > 0 && s.h1 > 1 && s.w0 > 0 && s.h0 > 1 ? 50 : 0);
    }
}

// Large bitmaps take their rows from the pixel-block pool: a block freed by one bitmap serves
// the next of the same length, which still starts all zero; copies (padding included) and
// assignments are independent of their source.
TEST(TBitmap, LargeBitmapsReuseFreedBlocksAndStillStartZeroed) {
    EmptyPixelBlockPool();
    const int w = 1001, h = 700; // rows of 3004 bytes: over 2 MB in all
    const uint8_t* first = nullptr;
    {
        TBitmap a(w, h);
        ASSERT_GE(size_t(a.RowBytes()) * h, LargePixelBlockBytes);
        first = a.ScanLine(0);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % LargePixelBlockBytes, 0u);
        for (int y = 0; y < h; ++y) std::memset(a.ScanLine(y), 0x5A, size_t(a.RowBytes()));
    }
    EXPECT_EQ(PooledPixelBlockCount(), 1u);
    TBitmap b(w, h);
    EXPECT_EQ(b.ScanLine(0), first); // the freed block again
    EXPECT_EQ(PooledPixelBlockCount(), 0u);
    for (int y = 0; y < h; y += 7)
        for (int i = 0; i < b.RowBytes(); ++i) ASSERT_EQ(b.ScanLine(y)[i], 0) << y << " " << i;

    b.ScanLine(3)[b.RowBytes() - 1] = 0x77; // padding travels with the copy
    b.ScanLine(h - 1)[0] = 0x11;
    TBitmap c(b);
    EXPECT_NE(c.ScanLine(0), b.ScanLine(0));
    EXPECT_EQ(c.ScanLine(3)[c.RowBytes() - 1], 0x77);
    EXPECT_EQ(c.ScanLine(h - 1)[0], 0x11);
    TBitmap d(2, 2, TPixelFormat::pf32bit);
    d.Assign(&b);
    EXPECT_EQ(d.Width(), w);
    EXPECT_EQ(d.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(d.ScanLine(h - 1)[0], 0x11);
    b.ScanLine(h - 1)[0] = 0x22;
    EXPECT_EQ(c.ScanLine(h - 1)[0], 0x11);
    EXPECT_EQ(d.ScanLine(h - 1)[0], 0x11);
    TBitmap empty;
    TBitmap emptyCopy(empty);
    EXPECT_EQ(emptyCopy.Width(), 0);
    d.Assign(&empty);
    EXPECT_EQ(d.Height(), 0);
}

// A size for overwriting takes a block without copying or clearing the pixels: a reused block
// keeps its old bytes, but each row's padding is zero (it is saved with the rows); the same size
// keeps the block and its pixels.
TEST(TBitmap, SizeForOverwriteKeepsNoPixelsButClearsThePadding) {
    EmptyPixelBlockPool();
    const int w = 1001, h = 700; // rows of 3003 bytes and one byte of padding, over 2 MB in all
    const uint8_t* first = nullptr;
    {
        TBitmap a(w, h);
        first = a.ScanLine(0);
        for (int y = 0; y < h; ++y) std::memset(a.ScanLine(y), 0x5A, size_t(a.RowBytes()));
    }
    TBitmap b(3, 2);
    Paint(b);
    b.SetSizeForOverwrite(w, h);
    ASSERT_EQ(b.Width(), w);
    ASSERT_EQ(b.Height(), h);
    ASSERT_EQ(b.ScanLine(0), first); // the dirty block again, not cleared
    EXPECT_EQ(b.ScanLine(0)[0], 0x5A);
    for (int y = 0; y < h; ++y) ASSERT_EQ(b.ScanLine(y)[b.RowBytes() - 1], 0) << "padding of row " << y;
    b.ScanLine(5)[7] = 0x33;
    b.SetSizeForOverwrite(w, h);
    EXPECT_EQ(b.ScanLine(0), first);
    EXPECT_EQ(b.ScanLine(5)[7], 0x33);
    b.SetSizeForOverwrite(0, 4);
    EXPECT_EQ(b.Width(), 0);
    b.SetSizeForOverwrite(2, 1);
    EXPECT_EQ(b.RowBytes(), 8);
    EXPECT_EQ(b.ScanLine(0)[6], 0);
    EXPECT_EQ(b.ScanLine(0)[7], 0);
}

TEST(TBitmap, FormatChangeKeepsColours) {
    TBitmap b(3, 2, TPixelFormat::pf24bit);
    Paint(b);
    b.SetPixelFormat(TPixelFormat::pf32bit);
    EXPECT_EQ(b.RowBytes(), 12);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            for (int c = 0; c < 3; ++c) EXPECT_EQ(b.ScanLine(y)[x * 4 + c], y * 50 + x * 10 + c);
            EXPECT_EQ(b.ScanLine(y)[x * 4 + 3], 255);  // a picture without transparency stays opaque
        }
    Paint(b);
    b.SetPixelFormat(TPixelFormat::pf24bit);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < 3; ++c) EXPECT_EQ(b.ScanLine(y)[x * 3 + c], y * 50 + x * 10 + c);
}

TEST(TBitmap, ModifiedIsLeftToTheCaller) {
    TBitmap b(2, 2);
    EXPECT_FALSE(b.Modified);
    b.SetSize(3, 3);
    b.SetPixelFormat(TPixelFormat::pf32bit);
    EXPECT_FALSE(b.Modified);
    b.Modified = true;
    b.SetSize(1, 1);
    EXPECT_TRUE(b.Modified);
}

} // namespace

TEST(TBitmap, AHeaderWithoutItsRowsIsRefusedBeforeAllocating) {
    // A 54-byte header declaring 20000 x 20000 24-bit pixels, and no pixels.
    uint8_t head[54] = {'B', 'M'};
    auto put = [&](int at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) head[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, 20000, 4);
    put(22, 20000, 4);
    put(26, 1, 2);
    put(28, 24, 2);
    rtl::TMemoryStream ms;
    ms.WriteBuffer(head, 54);
    rtl::TBitmap b(2, 3);
    ms.SetPosition(0);
    EXPECT_THROW(b.LoadFromStream(ms), rtl::EInvalidGraphic);
    EXPECT_EQ(b.Width(), 2);
    EXPECT_EQ(b.Height(), 3);
    if (testchild::SanitizerReservesAddressSpace()) return;
    // 1.2 GB would be asked for before the rows were missed; 64 MB to spare is plenty for a refusal.
    const int code = testchild::RunWithMemoryCap(
        [&] {
            rtl::TBitmap t;
            ms.SetPosition(0);
            try {
                t.LoadFromStream(ms);
            } catch (const rtl::EInvalidGraphic&) {
                return 0;
            }
            return 2;
        },
        uint64_t(64) << 20);
    EXPECT_EQ(code, 0);
}
