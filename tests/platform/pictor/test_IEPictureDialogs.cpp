// The picture dialogs: filters built from the pack's read and write rows (every offered
// extension really loads or saves), answers scripted through DialogScript, the flags kept.
#include <gtest/gtest.h>

#include <set>

#include "platform/pictor/IEPictureDialogs.h"
#include "platform/pictor/PictorIO.h"
#include "support/TestImages.h"

using namespace pictor;

namespace {

std::string ExtOf(const std::string& mask) { return mask.substr(mask.find_last_of('.') + 1); }

struct PictureDialogsTest : ::testing::Test {
    void SetUp() override {
        vcl::DialogScript().Clear();
        vcl::SetDialogBackend(nullptr);
    }
    void TearDown() override { vcl::DialogScript().Clear(); }
};

TEST_F(PictureDialogsTest, OpenFilterOffersEveryReadableFormatFirstTogether) {
    TOpenPictorDialog dlg;
    const std::vector<vcl::TFilterEntry> e = vcl::ParseFilter(dlg.Filter);
    int readRows = 0;
    std::vector<std::string> allMasks;
    for (const TIEFileFormatInfo& f : IEFileFormats())
        if (f.ReadSupport) ++readRows;
    ASSERT_EQ(static_cast<int>(e.size()), 2 + readRows);
    EXPECT_EQ(e[0].Description.rfind("File grafici comuni (", 0), 0u);
    EXPECT_EQ(e[1].Description, "Tutti (*.*)");
    EXPECT_EQ(e[1].Masks, (std::vector<std::string>{"*.*"}));
    // The first entry joins the masks of all the others, in their order.
    for (size_t i = 2; i < e.size(); ++i) allMasks.insert(allMasks.end(), e[i].Masks.begin(), e[i].Masks.end());
    EXPECT_EQ(e[0].Masks, allMasks);
    EXPECT_EQ(e[2].Description, "JPEG Bitmap (*.jpg;*.jpeg;*.jpe;*.jif;*.jfif)");
    // Each entry's masks name the extensions of its own format, and the lookup agrees.
    size_t row = 2;
    for (const TIEFileFormatInfo& f : IEFileFormats()) {
        if (!f.ReadSupport) continue;
        for (const std::string& m : e[row].Masks) {
            EXPECT_EQ(m.rfind("*.", 0), 0u) << m;
            EXPECT_EQ(IEExtToFileFormat("x." + ExtOf(m)), f.FileType) << m;
            std::string upper = ExtOf(m);
            for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            EXPECT_EQ(IEExtToFileFormat("X." + upper), f.FileType) << upper;
        }
        EXPECT_EQ(e[row].Description.rfind(f.FullName, 0), 0u);
        ++row;
    }
    EXPECT_TRUE(dlg.Options & vcl::ofFileMustExist);
}

TEST_F(PictureDialogsTest, ExtensionLookupIgnoresCaseAndKnowsOnlyReadRows) {
    struct Case {
        const char* name;
        TIOFileType type;
    };
    const Case cases[] = {{"a.JPG", ioJPEG}, {"a.Jpeg", ioJPEG}, {"dir.png/b.TIFF", ioTIFF}, {"a.pgm", ioPXM},
                          {"a.PSD", ioPSD},  {"a.gif", ioUnknown}, {"a.", ioUnknown},     {"dir.png/noext", ioUnknown},
                          {"a.jpg.txt", ioUnknown}};
    for (const Case& c : cases) EXPECT_EQ(IEExtToFileFormat(c.name), c.type) << c.name;
}

TEST_F(PictureDialogsTest, EveryOfferedSaveFormatWritesAFileThatLoadsBack) {
    TSavePictorDialog dlg;
    const std::vector<vcl::TFilterEntry> e = vcl::ParseFilter(dlg.Filter);
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e[0].Description, "JPEG Bitmap (JPG)");
    EXPECT_EQ(e[0].Masks, (std::vector<std::string>{"*.jpg"}));
    testimg::TempDir dir;
    std::set<std::string> seen;
    for (const vcl::TFilterEntry& entry : e) {
        ASSERT_EQ(entry.Masks.size(), 1u) << entry.Description;
        const std::string ext = ExtOf(entry.Masks[0]);
        EXPECT_TRUE(seen.insert(ext).second) << "offered twice: " << ext;
        // "Name (EXT)" with the extension in capitals.
        std::string upper = ext;
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_NE(entry.Description.find("(" + upper + ")"), std::string::npos) << entry.Description;
        auto img = testimg::Gradient(9, 7);
        const std::string path = dir.file("out." + ext);
        TPictorIO out(img.get());
        ASSERT_NO_THROW(out.SaveToFile(path)) << ext;
        TIEBitmap back;
        TPictorIO in(&back);
        ASSERT_NO_THROW(in.LoadFromFile(path)) << ext;
        EXPECT_EQ(back.Width(), 9) << ext;
        EXPECT_EQ(back.Height(), 7) << ext;
    }
    EXPECT_TRUE(seen.count("png"));
    EXPECT_TRUE(dlg.Options & vcl::ofOverwritePrompt);
}

TEST_F(PictureDialogsTest, ScriptedAnswersAndTheLog) {
    TOpenPictorDialog open;
    vcl::DialogScript().File(vcl::TDialogKind::Open, "/photos/a.png");
    ASSERT_TRUE(open.Execute());
    EXPECT_EQ(open.FileName, "/photos/a.png");
    ASSERT_EQ(vcl::DialogScript().Log().size(), 1u);
    EXPECT_EQ(vcl::DialogScript().Log()[0].Kind, vcl::TDialogKind::Open);
    EXPECT_EQ(vcl::DialogScript().Log()[0].Text, open.Filter);

    // A name without extension takes the chosen entry's.
    TSavePictorDialog save;
    const std::vector<vcl::TFilterEntry> e = vcl::ParseFilter(save.Filter);
    int pngEntry = 0;
    for (size_t i = 0; i < e.size(); ++i)
        if (e[i].Masks[0] == "*.png") pngEntry = static_cast<int>(i) + 1;
    ASSERT_GT(pngEntry, 0);
    vcl::DialogScript().File(vcl::TDialogKind::Save, "/out/result", true, pngEntry);
    ASSERT_TRUE(save.Execute());
    EXPECT_EQ(save.FileName, "/out/result.png");
    EXPECT_EQ(save.FilterIndex, pngEntry);
    // Cancel leaves the name.
    vcl::DialogScript().File(vcl::TDialogKind::Save, "/elsewhere/x.jpg", false);
    EXPECT_FALSE(save.Execute());
    EXPECT_EQ(save.FileName, "/out/result.png");
    // Unscripted and headless: raises instead of waiting.
    EXPECT_THROW(open.Execute(), vcl::EHeadlessDialog);
}

TEST_F(PictureDialogsTest, FlagsAreKept) {
    TSavePictorDialog save;
    EXPECT_TRUE(save.ShowPreview);
    EXPECT_FALSE(save.AdvancedOptions);
    save.ShowPreview = false;
    save.AdvancedOptions = true;
    EXPECT_FALSE(save.ShowPreview);
    EXPECT_TRUE(save.AdvancedOptions);
    rtl::TComponent owner;
    auto* open = new TOpenPictorDialog(&owner);
    EXPECT_EQ(open->Owner(), &owner);
    EXPECT_EQ(owner.ComponentCount(), 1);
}

} // namespace
