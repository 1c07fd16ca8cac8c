#include <gtest/gtest.h>

#include <iterator>

#include "platform/pictor/IEGlobals.h"
#include "processing/PictorProc.h"

using namespace pictor;

namespace {

TEST(IEGlobals, Defaults) {
    EXPECT_EQ(RedToGrayCoef.load(), 21);
    EXPECT_EQ(GreenToGrayCoef.load(), 71);
    EXPECT_EQ(BlueToGrayCoef.load(), 8);
    EXPECT_FALSE(UseCMYKProfile.load());
    EXPECT_EQ(UndoMemoryBudget.load(), int64_t{2147483648});
}

TEST(IEGlobals, GrayCoefGuardRestoresTheWeights) {
    {
        TGrayCoefGuard guard;
        RedToGrayCoef = 30;
        GreenToGrayCoef = 59;
        BlueToGrayCoef = 11;
    }
    EXPECT_EQ(RedToGrayCoef.load(), 21);
    EXPECT_EQ(GreenToGrayCoef.load(), 71);
    EXPECT_EQ(BlueToGrayCoef.load(), 8);
}

TEST(iemsg, EveryUndoCaptionOfTheOperationTableHasText) {
    int withCaption = 0;
    for (const TIEOperationInfo& info : IEOperations) {
        if (info.msgNumber < 0) continue;
        ++withCaption;
        EXPECT_FALSE(iemsg(info.msgNumber).empty()) << info.name << " " << info.msgNumber;
    }
    EXPECT_GT(withCaption, 50);
}

TEST(iemsg, ExactTexts) {
    const struct {
        int number;
        const char* text;
    } cases[] = {
        {7, "Contrast"},
        {24, "Threshold"},
        {60, "Transparent color"},
        {102, "Gamma correction"},
        {169, "Convert to Gray"},
        {432, "Auto-Enhance"},
        {483, "Adjust Brightness/Contrast/Saturation"},
        {485, "Adjust Luminance/Saturation"},
        {503, "Reorder Color Channels"},
        {526, "Remove Chroma-Key"},
        {535, "Unsharpen"},
        {541, "Adjust RGB"},
    };
    for (const auto& c : cases) EXPECT_EQ(iemsg(c.number), c.text) << c.number;
    // The same number always gives the same caption, whichever operation asks.
    EXPECT_EQ(iemsg(IEOpInfo(opThreshold).msgNumber), iemsg(IEOpInfo(opThreshold2).msgNumber));
    EXPECT_EQ(iemsg(IEOpInfo(opRemoveChromaKey1).msgNumber), "Remove Chroma-Key");
}

TEST(iemsg, UnknownNumbersAreEmpty) {
    for (int n : {-1, 0, 1, 6, 8, 525, 542, 100000, INT32_MIN, INT32_MAX}) EXPECT_EQ(iemsg(n), "") << n;
}

} // namespace
