// TColor32 (0xAARRGGBB) against TColor (0x00BBGGRR) and b, g, r rows: every conversion on a
// table of colours whose three channels differ, so a swapped channel cannot pass.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "platform/gr32/GR32.h"
#include "platform/pictor/IETypes.h"

using namespace gr32;

namespace {

struct ColourCase {
    uint8_t r, g, b;
    TColor win;     // 0x00BBGGRR written out by hand
    TColor32 c32;   // 0xAARRGGBB written out by hand, opaque
};

const ColourCase kColours[] = {
    {0x00, 0x00, 0x00, 0x000000, 0xFF000000u},
    {0xFF, 0xFF, 0xFF, 0xFFFFFF, 0xFFFFFFFFu},
    {0xFF, 0x00, 0x00, 0x0000FF, 0xFFFF0000u},
    {0x00, 0xFF, 0x00, 0x00FF00, 0xFF00FF00u},
    {0x00, 0x00, 0xFF, 0xFF0000, 0xFF0000FFu},
    {0x12, 0x34, 0x56, 0x563412, 0xFF123456u},
    {0x27, 0x27, 0x27, 2565927, 0xFF272727u}, // the viewers' dark grey background
    {0xBF, 0x80, 0x01, 0x0180BF, 0xFFBF8001u},
};

} // namespace

TEST(TColor32Conversions, EachRoutineAgreesWithTheTable) {
    for (const ColourCase& k : kColours) {
        SCOPED_TRACE(testing::Message() << std::hex << k.c32);
        EXPECT_EQ(Color32(k.r, k.g, k.b), k.c32);
        EXPECT_EQ(Color32(k.win), k.c32);
        EXPECT_EQ(WinColor(k.c32), k.win);
        EXPECT_EQ(RedComponent(k.c32), k.r);
        EXPECT_EQ(GreenComponent(k.c32), k.g);
        EXPECT_EQ(BlueComponent(k.c32), k.b);
        EXPECT_EQ(AlphaComponent(k.c32), 0xFF);

        const uint8_t row[3] = {k.b, k.g, k.r};
        EXPECT_EQ(Color32FromBGR(row), k.c32);
        uint8_t out[3] = {1, 2, 3};
        Color32ToBGR(SetAlpha(k.c32, 0x40), out);
        EXPECT_EQ(0, std::memcmp(out, row, 3));
    }
}

TEST(TColor32Conversions, AlphaIsKeptInTheTopByteAndDroppedOnTheWayToTColor) {
    EXPECT_EQ(Color32(0x12, 0x34, 0x56, 0x78), 0x78123456u);
    EXPECT_EQ(Color32FromBGR(std::array<uint8_t, 3>{0x56, 0x34, 0x12}.data(), 0x9A), 0x9A123456u);
    EXPECT_EQ(WinColor(0x00123456u), 0x563412);
    EXPECT_EQ(WinColor(0x80123456u), 0x563412);
    EXPECT_EQ(SetAlpha(0xFF123456u, 0), 0x00123456u);
    EXPECT_EQ(Gray32(0x7F, 0x10), 0x107F7F7Fu);
}

TEST(TColor32Conversions, SystemColoursResolveBeforeConversion) {
    const TColor face = rtl::ColorToRGB(rtl::clBtnFace);
    ASSERT_EQ(face & 0xFF000000, 0) << "a system colour must resolve to a plain one";
    EXPECT_EQ(Color32(rtl::clBtnFace), Color32(face));
    EXPECT_EQ(AlphaComponent(Color32(rtl::clWindow)), 0xFF);
}

TEST(TColor32Conversions, MemoryOrderOfAPixelIsBlueGreenRedAlpha) {
    // Rows of TColor32 are read as class-library 32-bit rows and as the pack's TRGB bytes.
    const TColor32 c = Color32(0x11, 0x22, 0x33, 0x44);
    uint8_t bytes[4];
    std::memcpy(bytes, &c, 4);
    EXPECT_EQ(bytes[0], 0x33);
    EXPECT_EQ(bytes[1], 0x22);
    EXPECT_EQ(bytes[2], 0x11);
    EXPECT_EQ(bytes[3], 0x44);
    pictor::TRGB px{};
    px.r = 0x11;
    px.g = 0x22;
    px.b = 0x33;
    EXPECT_EQ(Color32FromBGR(reinterpret_cast<const uint8_t*>(&px)), 0xFF112233u);
}
