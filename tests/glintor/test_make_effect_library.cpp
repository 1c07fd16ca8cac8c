// The effect library generator: fourteen folders, a thumbnail and a decodable 1200 x 800 overlay
// for every effect, grey masks for the Effect Style column, and the same bytes on every run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "glintor/EffectLibrary.h"
#include "platform/pictor/PictorIO.h"
#include "support/TestImages.h"

using namespace glintor;
namespace fs = std::filesystem;

namespace {

// Every file below root by its relative path, with its bytes.
std::map<std::string, std::string> Files(const std::string& root) {
    std::map<std::string, std::string> out;
    // Keys are paths relative to root, so the output of two runs in different folders can be
    // compared map to map.
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = testimg::ReadFileText(e.path().string());
    return out;
}

std::unique_ptr<pictor::TIEBitmap> Decode(const std::string& bytes) {
    // Both thumbnails and .efc overlays go through the JPEG reader, so an overlay must be JPEG
    // data under its own extension.
    return pictor::io::ReadJPEG(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), false);
}

} // namespace

TEST(MakeEffectLibrary, WritesEveryFolderWithCompletePairsTheSameOnEveryRun) {
    testimg::TempDir a, b;
    // The generator is run twice, into two separate temporary folders, through the shell with each
    // path in single quotes.
    ASSERT_EQ(std::system((std::string("'") + MAKE_EFFECT_LIBRARY + "' '" + a.path() + "'").c_str()), 0);
    ASSERT_EQ(std::system((std::string("'") + MAKE_EFFECT_LIBRARY + "' '" + b.path() + "'").c_str()), 0);
    const auto files = Files(a.path());
    // Map equality compares both the relative names and every byte, so any run-to-run difference
    // in naming or content fails here.
    EXPECT_TRUE(files == Files(b.path())) << "byte-identical output";

    for (const TEffectView& view : kEffectViews) {
        SCOPED_TRACE(view.Folder);
        const std::string folder = EffectFolderPath(a.path(), view);
        ASSERT_TRUE(fs::is_directory(folder));
        int thumbnails = 0, overlays = 0;
        for (const auto& e : fs::directory_iterator(folder)) {
            const std::string name = e.path().string();
            const std::string bytes = testimg::ReadFileText(name);
            if (e.path().extension() == ".jpg") {
                ++thumbnails;
                auto thumb = Decode(bytes);
                ASSERT_TRUE(thumb);
                // Mask folders hold only grey thumbnails: each must decode as 8-bit grey, and the
                // overlay check is skipped for them.
                if (view.IsMask) {
                    EXPECT_EQ(thumb->PixelFormat(), pictor::ie8g) << name;
                    continue;
                }
                // Every non-mask thumbnail must have its overlay at the name OverlayFileName
                // derives from it.
                EXPECT_TRUE(fs::is_regular_file(OverlayFileName(name))) << name << " has no overlay";
            } else {
                // Anything that is not a .jpg must be an .efc overlay, and any other extension
                // stops the test for this folder.
                ASSERT_EQ(e.path().extension(), ".efc") << name;
                ++overlays;
                auto overlay = Decode(bytes);
                ASSERT_TRUE(overlay);
                EXPECT_EQ(overlay->Width(), 1200);
                EXPECT_EQ(overlay->Height(), 800);
            }
        }
        // A mask folder holds four thumbnails and no overlays, and every other folder holds three
        // thumbnail-overlay pairs.
        EXPECT_EQ(thumbnails, view.IsMask ? 4 : 3);
        EXPECT_EQ(overlays, view.IsMask ? 0 : 3);
    }
    // The total is 13 × 6 + 4 = 82 files, meaning thirteen folders of three pairs and one mask
    // folder of four thumbnails.
    EXPECT_EQ(files.size(), 13u * 6 + 4);
    // Without a folder to write into, the generator fails.
    EXPECT_NE(std::system((std::string("'") + MAKE_EFFECT_LIBRARY + "' 2>/dev/null").c_str()), 0);
}
