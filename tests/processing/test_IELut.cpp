// The per-channel table pass over ie24RGB rows, against the plain pixel loop: every length of a
// row around the 64-byte blocks of the wide form, from several start pixels, leaving the bytes
// outside the span alone; with the processor's byte permutes allowed and turned off.
#include "processing/IELut.h"

#include "processing/IESimd.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/TestImages.h"

using namespace pictor;

class IEMapRow24Paths : public testing::TestWithParam<bool> {
protected:
    void SetUp() override { IEBytePermuteAllowed() = GetParam(); }
    void TearDown() override { IEBytePermuteAllowed() = true; }
};

INSTANTIATE_TEST_SUITE_P(BytePermutes, IEMapRow24Paths, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Allowed" : "Off"; });

TEST_P(IEMapRow24Paths, EqualsThePlainPixelLoopAndTouchesOnlyTheSpan) {
    testimg::Rng rng(7);
    TIELut24 lut;
    for (auto& table : lut.t)
        for (auto& e : table) e = static_cast<uint8_t>(rng.Int(0, 255));
    for (int x1 : {0, 1, 2, 5})
        for (int len = 0; len <= 90; ++len) {
            const int x2 = x1 + len, width = x2 + 3;
            std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
            for (auto& b : row) b = static_cast<uint8_t>(rng.Int(0, 255));
            std::vector<uint8_t> want = row;
            for (int x = x1; x < x2; ++x)
                for (int c = 0; c < 3; ++c) {
                    uint8_t& b = want[static_cast<size_t>(x) * 3 + static_cast<size_t>(c)];
                    b = lut.t[c][b];
                }
            IEMapRow24(row.data(), x1, x2, lut);
            ASSERT_EQ(row, want) << "from " << x1 << ", " << len << " pixels";
        }
    // A long row, and an empty span given backwards.
    std::vector<uint8_t> row(3 * 4001);
    for (auto& b : row) b = static_cast<uint8_t>(rng.Int(0, 255));
    std::vector<uint8_t> want = row;
    for (size_t i = 3; i < row.size(); ++i) want[i] = lut.t[i % 3][want[i]];
    IEMapRow24(row.data(), 1, 4001, lut);
    EXPECT_EQ(row, want);
    IEMapRow24(row.data(), 9, 4, lut);
    EXPECT_EQ(row, want);
}
