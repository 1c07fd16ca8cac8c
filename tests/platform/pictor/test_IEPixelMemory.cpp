// Pixel memory: large blocks are aligned to the huge page, zeroed where asked even when reused
// from the pool, and the pool stays within its bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/pictor/IEBitmap.h"
#include "platform/pictor/IEPixelMemory.h"
#include "support/ChildProcess.h"
#include "support/TestImages.h"

using namespace pictor;

namespace {

bool AllZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

constexpr size_t kLarge = IELargeBlockBytes + 12345; // rounds up to two huge pages

} // namespace

TEST(IEPixelMemory, SmallAndLargeBlocksComeZeroedAndLargeOnesAligned) {
    IEEmptyBlockPool();
    for (size_t bytes : {size_t(1), size_t(4096), IELargeBlockBytes - 1, IELargeBlockBytes, kLarge}) {
        SCOPED_TRACE(bytes);
        TIEPixelBlock b = IETakeBlock(bytes, TIEBlockFill::Zeroed);
        ASSERT_TRUE(b);
        EXPECT_TRUE(AllZero(b.get(), bytes));
        if (bytes >= IELargeBlockBytes && b.get_deleter().mapped) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(b.get()) % IELargeBlockBytes, 0u);
            // Whole huge pages, at most one more than the bytes need (under the address
            // sanitizer a block ending on a page boundary takes one more for its poisoned tail).
            const size_t mapped = b.get_deleter().mapped;
            EXPECT_EQ(mapped % IELargeBlockBytes, 0u);
            EXPECT_GE(mapped, bytes);
            EXPECT_LE(mapped, (bytes + IELargeBlockBytes) / IELargeBlockBytes * IELargeBlockBytes);
        }
        if (bytes < IELargeBlockBytes) {
            EXPECT_EQ(b.get_deleter().mapped, 0u);
        }
        b.get()[bytes - 1] = 7; // the whole length is usable
    }
    EXPECT_FALSE(IETakeBlock(0, TIEBlockFill::Zeroed));
}

TEST(IEPixelMemory, AReusedBlockIsClearedOnlyWhenZerosAreAsked) {
    IEEmptyBlockPool();
    TIEPixelBlock a = IETakeBlock(kLarge, TIEBlockFill::Zeroed);
    ASSERT_TRUE(a);
    if (!a.get_deleter().mapped) GTEST_SKIP() << "no huge-page mappings here: plain heap blocks";
    uint8_t* const p = a.get();
    std::fill(p, p + kLarge, uint8_t(0xA5));
    a.reset();
    EXPECT_EQ(IEPooledBlockCount(), 1u);

    // Same rounded length: the pooled block comes back, cleared.
    TIEPixelBlock b = IETakeBlock(kLarge - 999, TIEBlockFill::Zeroed);
    EXPECT_EQ(b.get(), p);
    EXPECT_EQ(IEPooledBlockCount(), 0u);
    EXPECT_TRUE(AllZero(b.get(), kLarge - 999));
    std::fill(p, p + kLarge - 999, uint8_t(0x5A));
    b.reset();

    // Asked for no zeros: handed out as it is.
    TIEPixelBlock c = IETakeBlock(kLarge, TIEBlockFill::Overwrite);
    EXPECT_EQ(c.get(), p);
    EXPECT_EQ(c.get()[kLarge / 2], 0x5A);
    c.reset();

    // Another length does not take it.
    TIEPixelBlock d = IETakeBlock(4 * IELargeBlockBytes, TIEBlockFill::Zeroed);
    EXPECT_NE(d.get(), p);
    EXPECT_TRUE(AllZero(d.get(), 4 * IELargeBlockBytes));
    IEEmptyBlockPool();
    EXPECT_EQ(IEPooledBlockCount(), 0u);
    EXPECT_EQ(IEPooledBytes(), 0u);
}

// An unpooled block (a decoder's coefficients) comes zeroed, in huge pages from 2 MB up, even
// while a pooled block of its length waits (dirty) in the pool, and goes back to the system, not
// to the pool, where it would hold memory the next bitmap does not want.
TEST(IEPixelMemory, AnUnpooledBlockComesZeroedAndLeavesThePoolAsItWas) {
    IEEmptyBlockPool();
    TIEPixelBlock dirty = IETakeBlock(kLarge, TIEBlockFill::Overwrite);
    ASSERT_TRUE(dirty);
    std::fill(dirty.get(), dirty.get() + kLarge, uint8_t(0xA5));
    const bool mapped = dirty.get_deleter().mapped != 0;
    dirty.reset();
    const size_t pooled = IEPooledBlockCount();
    for (size_t bytes : {size_t(4096), kLarge}) {
        SCOPED_TRACE(bytes);
        TIEPixelBlock b = IETakeUnpooledBlock(bytes);
        ASSERT_TRUE(b);
        EXPECT_TRUE(AllZero(b.get(), bytes));
        EXPECT_EQ(IEPooledBlockCount(), pooled);
        if (bytes >= IELargeBlockBytes && mapped) {
            EXPECT_NE(b.get_deleter().mapped, 0u);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(b.get()) % IELargeBlockBytes, 0u);
        }
        b.get()[bytes - 1] = 7;
        b.reset();
        EXPECT_EQ(IEPooledBlockCount(), pooled);
    }
    EXPECT_FALSE(IETakeUnpooledBlock(0));
    IEEmptyBlockPool();
}

TEST(IEPixelMemory, ThePoolStaysWithinItsBoundOfBytes) {
    IEEmptyBlockPool();
    {
        std::vector<TIEPixelBlock> blocks;
        for (size_t i = 0; i < 12; ++i) blocks.push_back(IETakeBlock(kLarge, TIEBlockFill::Overwrite));
        for (size_t i = 1; i <= 12; ++i) blocks.push_back(IETakeBlock(i * 5 * IELargeBlockBytes, TIEBlockFill::Overwrite));
        for (size_t i = 0; i < 3; ++i) blocks.push_back(IETakeBlock(IEPoolMaxBytes / 3, TIEBlockFill::Overwrite));
    }
    EXPECT_GT(IEPooledBlockCount(), 0u);
    EXPECT_LE(IEPooledBytes(), IEPoolMaxBytes);
    { TIEPixelBlock big = IETakeBlock(IEPoolMaxBytes, TIEBlockFill::Overwrite); } // alone above the byte bound
    EXPECT_LE(IEPooledBytes(), IEPoolMaxBytes);
    IEEmptyBlockPool();
}

namespace {

// A block of `pages` huge pages (less the sanitizer's tail, so that it maps exactly that many).
TIEPixelBlock TakePages(size_t pages) { return IETakeBlock(pages * IELargeBlockBytes - 4096, TIEBlockFill::Overwrite); }

} // namespace

// The working set of one step on a 24 MP image, as a chroma-key tick takes it: three 70 MB
// blocks, two of 24 MB and one of 14 MB, all in use at once, then all freed. Every one of them
// serves the next step again (a pool of a few blocks kept only some, and the step faulted the
// others in afresh).
TEST(IEPixelMemory, TheWholeWorkingSetOfALargeImageComesBackFromThePool) {
    IEEmptyBlockPool();
    const size_t pages[] = {35, 35, 35, 12, 12, 7};
    std::vector<TIEPixelBlock> first;
    for (size_t n : pages) first.push_back(TakePages(n));
    if (!first[0].get_deleter().mapped) GTEST_SKIP() << "no huge-page mappings here: plain heap blocks";
    std::vector<const uint8_t*> addresses;
    for (const auto& b : first) addresses.push_back(b.get());
    first.clear();
    EXPECT_EQ(IEPooledBlockCount(), std::size(pages));

    std::vector<TIEPixelBlock> second;
    for (size_t n : pages) second.push_back(TakePages(n));
    EXPECT_EQ(IEPooledBlockCount(), 0u);
    for (const auto& b : second)
        EXPECT_NE(std::find(addresses.begin(), addresses.end(), b.get()), addresses.end()) << "a fresh mapping";
    second.clear();
    IEEmptyBlockPool();
}

// When a freed block would pass the bound, the blocks freed longest ago leave first and the new
// one is kept; a block above the bound on its own goes straight back to the system.
TEST(IEPixelMemory, WhenFullThePoolLetsTheOldestBlocksGo) {
    IEEmptyBlockPool();
    const size_t boundPages = IEPoolMaxBytes / IELargeBlockBytes;
    TIEPixelBlock a = TakePages(boundPages / 2), b = TakePages(boundPages / 4), c = TakePages(boundPages / 4 + 1);
    if (!a.get_deleter().mapped) GTEST_SKIP() << "no huge-page mappings here: plain heap blocks";
    const size_t lenB = b.get_deleter().mapped, lenC = c.get_deleter().mapped;
    ASSERT_GT(a.get_deleter().mapped + lenB + lenC, IEPoolMaxBytes);
    const uint8_t* pb = b.get();
    const uint8_t* pc = c.get();
    a.reset();
    b.reset();
    EXPECT_EQ(IEPooledBlockCount(), 2u);
    c.reset(); // a, the oldest, makes room
    EXPECT_EQ(IEPooledBlockCount(), 2u);
    EXPECT_EQ(IEPooledBytes(), lenB + lenC);
    TIEPixelBlock b2 = TakePages(boundPages / 4), c2 = TakePages(boundPages / 4 + 1);
    EXPECT_EQ(b2.get(), pb);
    EXPECT_EQ(c2.get(), pc);
    EXPECT_EQ(IEPooledBlockCount(), 0u);

    // Many small blocks give way to one large block freed after them, oldest first.
    std::vector<TIEPixelBlock> small;
    for (size_t i = 0; i < boundPages / 4; ++i) small.push_back(TakePages(4));
    const uint8_t* newestSmall = small.back().get();
    small.clear(); // all of them: the whole bound
    EXPECT_EQ(IEPooledBytes(), boundPages / 4 * 4 * IELargeBlockBytes);
    b2.reset(); // a quarter of the bound
    EXPECT_EQ(IEPooledBytes(), IEPoolMaxBytes);
    EXPECT_EQ(IEPooledBlockCount(), boundPages / 4 - boundPages / 16 + 1);
    TIEPixelBlock again = TakePages(4);
    EXPECT_EQ(again.get(), newestSmall) << "the newest small block stayed";

    const size_t before = IEPooledBytes();
    { TIEPixelBlock huge = TakePages(boundPages + 1); }
    EXPECT_EQ(IEPooledBytes(), before);
    IEEmptyBlockPool();
}

// Bitmaps on reused blocks: zero-filled by Allocate, a copy equal to its source, padding zero.
TEST(IEPixelMemory, BitmapsOnReusedBlocksNeverShowOldPixels) {
    IEEmptyBlockPool();
    struct Case { int w, h; TIEPixelFormat f; };
    const Case cases[] = {{1001, 2099, ie8g}, {2099, 1001, ie8g}, {701, 1001, ie24RGB}, {1, 2100000, ie8g}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        {
            TIEBitmap dirty(c.w, c.h, c.f);
            dirty.Fill(c.f == ie8g ? 200 : 0xC0C0C0);
        } // to the pool
        TIEBitmap fresh(c.w, c.h, c.f);
        for (int y = 0; y < c.h; ++y) ASSERT_TRUE(AllZero(fresh.ScanLine(y), static_cast<size_t>(fresh.RowLen()))) << y;

        TIEBitmap source(c.w, c.h, c.f);
        testimg::FillRandom(source, 3);
        { TIEBitmap dirty(c.w, c.h, c.f); dirty.Fill(c.f == ie8g ? 200 : 0xC0C0C0); }
        TIEBitmap copy;
        copy.Assign(source);
        const int pixelBytes = c.w * TIEBitmap::BitCountOf(c.f) / 8;
        for (int y = 0; y < c.h; ++y) {
            ASSERT_EQ(std::memcmp(copy.ScanLine(y), source.ScanLine(y), static_cast<size_t>(pixelBytes)), 0) << y;
            ASSERT_TRUE(AllZero(copy.ScanLine(y) + pixelBytes, static_cast<size_t>(copy.RowLen() - pixelBytes))) << y;
        }
        // A new alpha channel is opaque everywhere, padding zero.
        TIEBitmap* alpha = source.AlphaChannel();
        for (int y = 0; y < c.h; ++y) {
            for (int x = 0; x < c.w; ++x) ASSERT_EQ(alpha->ScanLine(y)[x], 255);
            ASSERT_TRUE(AllZero(alpha->ScanLine(y) + c.w, static_cast<size_t>(alpha->RowLen() - c.w)));
        }
    }
    IEEmptyBlockPool();
}

TEST(IEPixelMemory, ABitmapOfTheSameLengthKeepsItsBlockAndShowsNoOldBytes) {
    // Same length, other shapes and formats: the block stays; a new image is zero everywhere,
    // an overwritten one zero in its row padding, a copy equal to its source.
    struct Case { int w, h; TIEPixelFormat f; int w2, h2; TIEPixelFormat f2; };
    const Case cases[] = {
        {1001, 2099, ie8g, 1001, 2099, ie8g},   // large, pooled path
        {701, 1001, ie24RGB, 701, 1001, ie24RGB},
        {7, 5, ie24RGB, 7, 5, ie24RGB},         // small, heap
        {1001, 2099, ie8g, 2099, 1001, ie8g},   // another length: a new block
        {4, 12, ie24RGB, 5, 18, ie8g},          // 144 bytes both, padding where there was none
        {4, 12, ie24RGB, 9, 4, ie32RGB},        // 144 bytes both, another format
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " -> " + std::to_string(c.w2) + "x" +
                     std::to_string(c.h2));
        TIEBitmap dirty(c.w, c.h, c.f);
        const size_t length = static_cast<size_t>(dirty.RowLen()) * static_cast<size_t>(c.h);
        TIEBitmap probe(c.w2, c.h2, c.f2);
        const bool sameLength = static_cast<size_t>(probe.RowLen()) * static_cast<size_t>(c.h2) == length;
        const uint8_t* block = dirty.ScanLine(0);
        std::memset(dirty.ScanLine(0), 0xC7, length);
        dirty.Allocate(c.w2, c.h2, c.f2);
        EXPECT_EQ(dirty.ScanLine(0) == block, sameLength);
        for (int y = 0; y < c.h2; ++y) ASSERT_TRUE(AllZero(dirty.ScanLine(y), static_cast<size_t>(dirty.RowLen()))) << y;

        TIEBitmap source(c.w2, c.h2, c.f2);
        testimg::FillRandom(source, 5);
        // Dirty all of the block it has now (of another length than before when the shapes differ).
        std::memset(dirty.ScanLine(0), 0xC7, static_cast<size_t>(dirty.RowLen()) * static_cast<size_t>(c.h2));
        block = dirty.ScanLine(0);
        dirty.Assign(source); // of its own shape now
        EXPECT_EQ(dirty.ScanLine(0), block);
        const int pixelBytes = (c.w2 * TIEBitmap::BitCountOf(c.f2) + 7) / 8;
        for (int y = 0; y < c.h2; ++y) {
            ASSERT_EQ(std::memcmp(dirty.ScanLine(y), source.ScanLine(y), static_cast<size_t>(pixelBytes)), 0) << y;
            ASSERT_TRUE(AllZero(dirty.ScanLine(y) + pixelBytes, static_cast<size_t>(dirty.RowLen() - pixelBytes))) << y;
        }
    }
}

namespace {

constexpr bool AddressSanitizerRuns() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// The byte just past a bitmap's pixel block, whichever way its rows lie in memory.
uint8_t* PastTheEnd(TIEBitmap& b) {
    return std::max(b.ScanLine(0), b.ScanLine(b.Height() - 1)) + b.RowLen();
}

} // namespace

// Large blocks lie outside the heap, in mappings of the pool; under the address sanitizer they
// are still checked like heap blocks: a byte written past a 1000 x 700 bitmap, or into a block
// after its bitmap let it go, is reported.
// Out of address space, the blocks resting in the pool go back to the system before a request
// is refused: a block of a length no pooled block has still finds the room they held.
TEST(IEPixelMemory, OutOfAddressSpaceThePoolGivesItsBlocksBackForARequestOfAnotherLength) {
    if (testchild::SanitizerReservesAddressSpace()) GTEST_SKIP() << "a sanitizer reserves the address space";
    constexpr size_t Small = 8 << 20, Large = 48 << 20;
    const int code = testchild::RunWithMemoryCap([] {
        IEEmptyBlockPool();
        {
            std::vector<TIEPixelBlock> blocks;
            for (int i = 0; i < 10; ++i) {
                blocks.push_back(IETakeBlock(Small, TIEBlockFill::Overwrite));
                if (!blocks.back()) return 10;
            }
        }
        if (IEPooledBytes() < 10 * Small) return 11;
        TIEPixelBlock large = IETakeBlock(Large, TIEBlockFill::Zeroed);
        if (!large || !AllZero(large.get(), Large)) return 12;
        return IEPooledBlockCount() == 0 ? 0 : 13;
    }, uint64_t(110) << 20);
    EXPECT_EQ(code, 0);
}

TEST(IEPixelMemoryDeathTest, AWritePastALargeBitmapOrIntoAReleasedBlockIsReported) {
    if (!AddressSanitizerRuns()) GTEST_SKIP() << "only the address sanitizer sees these writes";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    IEEmptyBlockPool();
    {
        TIEBitmap probe(1000, 700, ie24RGB);
        ASSERT_GE(static_cast<size_t>(probe.RowLen()) * 700, IELargeBlockBytes) << "a block from the mapped pool";
    }
    EXPECT_DEATH(
        {
            TIEBitmap b(1000, 700, ie24RGB);
            volatile uint8_t* past = PastTheEnd(b);
            *past = 1;
        },
        "AddressSanitizer");
    EXPECT_DEATH(
        {
            uint8_t* stale = nullptr;
            {
                TIEBitmap b(1000, 700, ie24RGB);
                stale = b.ScanLine(350);
            }
            volatile uint8_t* p = stale;
            *p = 1;
        },
        "AddressSanitizer");
    // Within the block, every byte is the bitmap's own.
    TIEBitmap b(1000, 700, ie24RGB);
    PastTheEnd(b)[-1] = 1;
    IEEmptyBlockPool();
}
