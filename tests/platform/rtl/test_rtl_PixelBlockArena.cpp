// Large pixel blocks served from a range of memory the process holds (what the decoding helper
// faulted in ahead): carved first-fit, given back and merged with their neighbours, known zero
// until handed out once, and taken by the pixel allocator before the pool and the system while it
// is the source; a block the range cannot hold comes from the usual path and never touches it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/rtl/PixelBlockArena.h"
#include "platform/rtl/PixelMemory.h"

namespace {

constexpr size_t KiB = 1024, MiB = 1024 * 1024;

// A zeroed, page-aligned range of bytes (not huge-page aligned: blocks are placed by the range's
// own offsets).
struct TRange {
    explicit TRange(size_t n) : size(n), bytes(static_cast<uint8_t*>(std::aligned_alloc(4096, n))) {
        std::memset(bytes.get(), 0, n);
    }
    size_t size;
    struct TFree {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, TFree> bytes;
};

// Takes or gives back a block of an arena of 32 KiB; at: the offset the take should land on (-1:
// refused), or the offset of the block to give back.
struct TStep {
    bool take;
    size_t bytes;
    long at;
    bool zero; // takes only: whether the block is known zero
};

} // namespace

TEST(PixelBlockArena, BlocksAreCarvedFirstFitAndMergedWhenGivenBack) {
    const struct {
        const char* name;
        std::vector<TStep> steps;
    } cases[] = {
        {"fills in order, then refuses", {{true, 8 * KiB, 0, true}, {true, 8 * KiB, 8 * KiB, true}, {true, 16 * KiB, 16 * KiB, true},
                                          {true, 4 * KiB, -1, false}}},
        {"a hole is reused, dirty", {{true, 8 * KiB, 0, true}, {true, 8 * KiB, 8 * KiB, true}, {false, 8 * KiB, 0, false},
                                     {true, 4 * KiB, 0, false}, {true, 4 * KiB, 4 * KiB, false}, {true, 4 * KiB, 16 * KiB, true}}},
        {"neighbours merge on both sides", {{true, 8 * KiB, 0, true}, {true, 8 * KiB, 8 * KiB, true}, {true, 8 * KiB, 16 * KiB, true},
                                            {true, 8 * KiB, 24 * KiB, true}, {false, 8 * KiB, 0, false}, {false, 8 * KiB, 16 * KiB, false},
                                            {true, 24 * KiB, -1, false}, {false, 8 * KiB, 8 * KiB, false}, {true, 24 * KiB, 0, false}}},
        {"odd sizes take whole pages", {{true, 100, 0, true}, {true, 5000, 4 * KiB, true}, {true, 1, 12 * KiB, true}}},
        {"the tail past a used part is still zero", {{true, 8 * KiB, 0, true}, {false, 8 * KiB, 0, false}, {true, 16 * KiB, 0, false},
                                                     {true, 16 * KiB, 16 * KiB, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TRange range(32 * KiB);
        rtl::TPixelBlockArena arena(range.bytes.get(), range.size);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const TStep& s = c.steps[i];
            SCOPED_TRACE(i);
            if (!s.take) {
                arena.Give(range.bytes.get() + s.at, s.bytes);
                continue;
            }
            bool zero = !s.zero;
            uint8_t* p = arena.Take(s.bytes, zero);
            if (s.at < 0) {
                EXPECT_EQ(p, nullptr);
                continue;
            }
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p - range.bytes.get(), s.at);
            EXPECT_EQ(zero, s.zero);
            // Dirtied, so that a block said to be zero is one that was never handed out.
            std::memset(p, 0x5A, s.bytes);
        }
    }
}

TEST(PixelBlockArena, SaysWhereABlockLiesAndHowMuchWasWanted) {
    TRange range(64 * KiB);
    rtl::TPixelBlockArena arena(range.bytes.get(), range.size);
    uint8_t* const base = range.bytes.get();
    EXPECT_EQ(arena.OffsetOf(base, 64 * KiB), 0);
    EXPECT_EQ(arena.OffsetOf(base + 12 * KiB, 52 * KiB), long(12 * KiB));
    EXPECT_EQ(arena.OffsetOf(base + 12 * KiB, 52 * KiB + 1), -1); // runs past its end
    EXPECT_EQ(arena.OffsetOf(base + 64 * KiB, 1), -1);
    EXPECT_EQ(arena.OffsetOf(base - 4096, 8 * KiB), -1);
    EXPECT_EQ(arena.MostWanted(), 0u);
    bool zero = false;
    uint8_t* a = arena.Take(40 * KiB, zero);
    ASSERT_NE(a, nullptr);
    // Refused, but counted: a range of 40 + 32 KiB would have held both.
    EXPECT_EQ(arena.Take(32 * KiB, zero), nullptr);
    EXPECT_EQ(arena.MostWanted(), 72 * KiB);
    arena.Give(a, 40 * KiB);
    uint8_t* b = arena.Take(16 * KiB, zero);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(arena.MostWanted(), 72 * KiB); // the most, not the latest
}

// While an arena is the pixel allocator's source, large blocks come from it, zeroed when asked
// though they held another's pixels, and go back to it; one it cannot hold comes from elsewhere.
TEST(PixelBlockArena, ThePixelAllocatorTakesLargeBlocksFromItsSourceFirst) {
    TRange range(8 * MiB);
    rtl::TPixelBlockArena arena(range.bytes.get(), range.size);
    const auto inside = [&](const uint8_t* p, size_t n) { return arena.OffsetOf(p, n) >= 0; };
    rtl::EmptyPixelBlockPool();
    rtl::SetPixelBlockSource(&arena);
    struct TReset {
        ~TReset() { rtl::SetPixelBlockSource(nullptr); }
    } reset;
    uint8_t* first = nullptr;
    {
        rtl::TPixelBlock b = rtl::TakePixelBlock(3 * MiB, rtl::TPixelBlockFill::Overwrite);
        ASSERT_TRUE(b);
        EXPECT_TRUE(inside(b.get(), 3 * MiB));
        first = b.get();
        std::memset(b.get(), 0x77, 3 * MiB);
    }
    {
        rtl::TPixelBlock b = rtl::TakePixelBlock(3 * MiB, rtl::TPixelBlockFill::Zeroed);
        ASSERT_TRUE(b);
        EXPECT_EQ(b.get(), first); // given back, and found again
        for (size_t i = 0; i < 3 * MiB; ++i) ASSERT_EQ(b.get()[i], 0) << i;
        rtl::TPixelBlock unpooled = rtl::TakeUnpooledPixelBlock(2 * MiB);
        ASSERT_TRUE(unpooled);
        EXPECT_TRUE(inside(unpooled.get(), 2 * MiB));
        // 4 MB do not fit beside the 6 MB held (whole huge pages; 8 MB with the address
        // sanitizer's tails): the system's.
        rtl::TPixelBlock large = rtl::TakePixelBlock(4 * MiB, rtl::TPixelBlockFill::Zeroed);
        ASSERT_TRUE(large);
        EXPECT_FALSE(inside(large.get(), 1));
        EXPECT_EQ(large.get()[4 * MiB - 1], 0);
        // Small blocks never come from it.
        rtl::TPixelBlock small = rtl::TakePixelBlock(64 * KiB, rtl::TPixelBlockFill::Zeroed);
        ASSERT_TRUE(small);
        EXPECT_FALSE(inside(small.get(), 1));
    }
    // All given back: the whole range serves one block again, and only the system's block went to
    // the pool. The system's block counted among those wanted only while it was held.
    const uint64_t most = arena.MostWanted();
    rtl::TPixelBlock whole = rtl::TakePixelBlock(7 * MiB, rtl::TPixelBlockFill::Overwrite);
    ASSERT_TRUE(whole);
    EXPECT_EQ(arena.MostWanted(), most);
    EXPECT_EQ(whole.get(), range.bytes.get());
    whole.reset();
    EXPECT_EQ(rtl::PooledPixelBlockCount(), 1u);
    rtl::EmptyPixelBlockPool();
}
