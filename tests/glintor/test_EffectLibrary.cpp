// The effect library's table (each category's operation follows the category, not the folder's
// name), folder paths, and the overlay beside a thumbnail.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "glintor/EffectLibrary.h"

using namespace glintor;
using namespace pictor;

// Each row checks one entry of kEffectViews in table order, so row i is also tab i and
// double-click handler i in the form tests. Both the operation and its number are compared, so a
// change of the enumeration's numbering fails here even if the names still match.
TEST(EffectLibrary, TheThirteenCategoriesAndTheStyleColumn) {
    const struct {
        const char* name;
        const char* caption;
        const char* folder;
        TIERenderOperation op;
        // The operation's number, which is also the line of cboBlendModes that names it: Cool
        // Random's Screen is 11, so laying that effect sets ItemIndex 11.
        int value;
    } expected[kEffectCategoryCount] = {
        {"iemMultiple", "Light Photo Eff", "Effect/Multiple", ielMul, 4},
        {"iemScreen", "Cool Random", "Effect/Screen", ielScreen, 11},
        {"iemHardLight", "Painting  Effect", "Effect/HardLight", ielHardLight, 15},
        {"iemSoftLight", "Soft Light  ", "Effect/SoftLight", ielSoftLight, 16},
        {"imeXFedar", "Canvas Effect", "Effect/XFedar", ielXFader, 17},
        {"imeBurnColour", "Wood Effect", "Effect/BurnColour", ielHardLight, 15},
        {"imeInverseColourBurn", "Multy Color Tone", "Effect/InverseColourBurn", ielXFader, 17},
        {"imeRed", "Red", "Effect/Red", ielRed, 31},
        {"imeGreen", "Green", "Effect/Green", ielGreen, 32},
        {"imeBlue", "Blue", "Effect/Blue", ielBlue, 33},
        {"imeHue", "ColorTone", "Effect/Hue", ielHue, 34},
        {"imeColor", "Double Color", "Effect/Color", ielHue, 34},
        {"imeColorize", "Colorize", "Effect/Colorize", ielColor, 36},
    };
    // Operations repeat (Painting Effect and Wood Effect are both 15, ColorTone and Double Color
    // both 34), but folders must not. Thirteen distinct category folders plus the style folder
    // make the 14 counted below, and a duplicated folder lowers the count.
    std::set<std::string> folders;
    for (int i = 0; i < kEffectCategoryCount; ++i) {
        const TEffectView& v = kEffectViews[i];
        SCOPED_TRACE(v.Name);
        EXPECT_STREQ(v.Name, expected[i].name);
        EXPECT_STREQ(v.Caption, expected[i].caption);
        EXPECT_STREQ(v.Folder, expected[i].folder);
        EXPECT_FALSE(v.IsMask);
        EXPECT_EQ(v.Operation, expected[i].op);
        EXPECT_EQ(static_cast<int>(v.Operation), expected[i].value);
        folders.insert(v.Folder);
    }
    // The style column is kept apart from kEffectViews and is the only view with IsMask set, so
    // its folder is added to the set separately.
    EXPECT_STREQ(kEffectStyleView.Name, "iemEffectStyle");
    EXPECT_TRUE(kEffectStyleView.IsMask);
    EXPECT_STREQ(kEffectStyleView.Folder, "Effect/EffectStyle");
    // 17 blanks, the words, 32 blanks.
    EXPECT_EQ(std::string(kEffectStyleView.Caption), std::string(17, ' ') + "Effect Style" + std::string(32, ' '));
    folders.insert(kEffectStyleView.Folder);
    EXPECT_EQ(folders.size(), 14u);
}

// EffectFolderPath adds exactly one separator whether or not the root ends in a slash.
// OverlayFileName swaps only a final ".jpg", matched in any letter case, for ".efc". Any other
// ending, a bare ".jpg" with no stem, or an empty path gives an empty name.
TEST(EffectLibrary, FolderPathsAndOverlayNames) {
    EXPECT_EQ(EffectFolderPath("/opt/g", kEffectViews[1]), "/opt/g/Effect/Screen");
    EXPECT_EQ(EffectFolderPath("/opt/g/", kEffectViews[1]), "/opt/g/Effect/Screen");
    const struct {
        const char* thumbnail;
        const char* overlay;
    } cases[] = {
        {"/e/Screen/Sun.jpg", "/e/Screen/Sun.efc"},
        {"/e/Screen/Sky.JPG", "/e/Screen/Sky.efc"},
        {"/e/Screen/Mixed.JpG", "/e/Screen/Mixed.efc"},
        // Only the final ".jpg": an earlier one in a folder or name stays.
        {"/e/old.jpg.d/a.jpg.jpg", "/e/old.jpg.d/a.jpg.efc"},
        {"/e/x.jpg/Sun.jpg", "/e/x.jpg/Sun.efc"},
        // No final ".jpg": no overlay.
        {"/e/Screen/Sun.jpeg", ""},
        {"/e/Screen/Sun.png", ""},
        {"/e/x.jpg/Sun", ""},
        {"/e/Screen/.jpg", ""},
        {"", ""},
    };
    // The thumbnail is streamed after each check, so a failing case names its input.
    for (const auto& c : cases) EXPECT_EQ(OverlayFileName(c.thumbnail), c.overlay) << c.thumbnail;
}
