// The effects window's files headless: Open (and the view's double-click), Reset, Save flattened,
// the hand-back, the close button, the batch file list and both batch commands.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "GlintorTestSupport.h"

using namespace glintortest;

namespace {

struct Files : WindowTest {
    // The window over a hand-in photo with a "Cool Random" effect laid (two layers).
    void CreateWithEffect() {
        HandIn(*testimg::PhotoLike(64, 48, 3));
        AddEffect(1, "Glow", *testimg::PhotoLike(32, 24, 11));
        Create();
        f->iemScreenDblClick(f);
        ASSERT_EQ(Layers(), 2);
    }
    std::unique_ptr<pictor::TIEBitmap> Read(const std::string& path) {
        auto b = std::make_unique<pictor::TIEBitmap>();
        pictor::TPictorIO(b.get()).LoadFromFile(path, true);
        return b;
    }
    // The view's layers as a comparable list: size, place and pixels of each.
    std::vector<std::string> State() {
        std::vector<std::string> out;
        for (int i = 0; i < Layers(); ++i) {
            const pictor::TIELayer* l = View().Layers(i);
            std::string pixels(reinterpret_cast<const char*>(l->Bitmap()->ScanLine(0)),
                               static_cast<size_t>(l->Bitmap()->RowLen()));
            out.push_back(std::to_string(l->PosX) + "," + std::to_string(l->Width()) + "x" +
                          std::to_string(l->Height()) + ":" + pixels);
        }
        return out;
    }
};

} // namespace

TEST_F(Files, OpenReadsAsideAndAFileThatCannotBeReadChangesNothing) {
    CreateWithEffect();
    // Cancel: nothing.
    vcl::DialogScript().File(vcl::TDialogKind::Open, "", false);
    f->btnBrowseFolderClick(f);
    EXPECT_EQ(Layers(), 2);

    // A damaged file: the loader's message; layers, name, lock and cursor as they were.
    WriteBytes(dir.file("broken.jpg"), "\xFF\xD8\xFF\xE0 not really");
    const auto before = State();
    const std::string name = f->ImageFileName;
    vcl::DialogScript().File(vcl::TDialogKind::Open, dir.file("broken.jpg"));
    f->btnBrowseFolderClick(f);
    EXPECT_EQ(vcl::DialogScript().Log().back().Kind, vcl::TDialogKind::Exception);
    EXPECT_EQ(State(), before);
    EXPECT_EQ(f->ImageFileName, name);
    EXPECT_EQ(View().LockUpdateCount(), 0);
    EXPECT_EQ(vcl::Screen->Cursor(), vcl::crDefault);

    // A good one replaces everything with one layer; the view's double-click asks the same.
    WritePNG(dir.file("next.png"), *testimg::PhotoLike(40, 30, 8));
    vcl::DialogScript().File(vcl::TDialogKind::Open, dir.file("next.png"));
    f->PictorView1DblClick(f);
    EXPECT_EQ(vcl::DialogScript().Pending(), 0);
    ASSERT_EQ(Layers(), 1);
    EXPECT_EQ(f->ImageFileName, dir.file("next.png"));
    EXPECT_EQ(testimg::CompareBitmaps(*View().IEBitmap(), *testimg::PhotoLike(40, 30, 8)), "");
    EXPECT_EQ(View().LockUpdateCount(), 0);
}

TEST_F(Files, ResetReloadsThePhotoOrRebuildsTheStartCanvas) {
    CreateWithEffect();
    f->SpeedButton5Click(f);
    ASSERT_EQ(Layers(), 1);
    EXPECT_EQ(testimg::CompareBitmaps(*View().IEBitmap(), *Read(ProgramFile("image.png"))), "");

    // The photo gone meanwhile: a message, the view as it was.
    f->iemScreenDblClick(f);
    std::filesystem::remove(ProgramFile("image.png"));
    const auto before = State();
    f->SpeedButton5Click(f);
    EXPECT_EQ(State(), before);
    EXPECT_EQ(View().LockUpdateCount(), 0);

    // Nothing opened or handed in: the transparent 1250 x 1250 canvas.
    f->ImageFileName.clear();
    f->SpeedButton5Click(f);
    ASSERT_EQ(Layers(), 1);
    pictor::TIEBitmap& canvas = *View().IEBitmap();
    EXPECT_EQ(canvas.Width(), 1250);
    EXPECT_EQ(canvas.Height(), 1250);
    ASSERT_TRUE(canvas.HasAlphaChannel());
    EXPECT_EQ(canvas.AlphaChannel()->Pixels_ie8(600, 600), 0);
}

TEST_F(Files, SaveWritesTheFlatteningAndEmptiesTheViewOnlyOnceWritten) {
    CreateWithEffect();
    const auto flat = View().Flatten(true);
    const auto before = State();
    // Cancelled: the view stays.
    vcl::DialogScript().File(vcl::TDialogKind::Save, "", false);
    f->btnSaveClick(f);
    EXPECT_EQ(State(), before);
    // A file that cannot be written: the message with the reason, the view stays.
    vcl::DialogScript().File(vcl::TDialogKind::Save, dir.file("no such folder/out.png"));
    f->btnSaveClick(f);
    EXPECT_EQ(LastMessage().rfind("Error while Saving Image.\r", 0), 0u) << LastMessage();
    EXPECT_GT(LastMessage().size(), std::string("Error while Saving Image.\r").size());
    EXPECT_EQ(State(), before);
    // Written: the flattening bit for bit, the view empty, the photo's name kept for Reset.
    vcl::DialogScript().File(vcl::TDialogKind::Save, dir.file("out.png"));
    std::vector<std::string> calls;
    View().CallLog = &calls;
    f->btnSaveClick(f);
    View().CallLog = nullptr;
    ExpectWrittenFlattening(*Read(dir.file("out.png")), *flat);
    EXPECT_TRUE(View().IsEmpty());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "Update"), calls.end()) << "the emptied view is shown at once";
    EXPECT_EQ(f->ImageFileName, ProgramFile("image.png"));
    // On an empty view Save asks for nothing.
    f->btnSaveClick(f);
    EXPECT_EQ(vcl::DialogScript().Log().back().Kind, vcl::TDialogKind::Save);
    EXPECT_EQ(vcl::DialogScript().Pending(), 0);
}

TEST_F(Files, TheOs2EntryOfTheSaveDialogWritesAnOs2Bitmap) {
    CreateWithEffect();
    const auto flat = View().Flatten(true);
    const std::vector<vcl::TFilterEntry> e = vcl::ParseFilter(f->SavePictorDialog1->Filter);
    int entry = 0;
    for (size_t i = 0; i < e.size(); ++i)
        if (e[i].Description == "OS/2 Bitmap (BMP)") entry = static_cast<int>(i) + 1;
    ASSERT_GT(entry, 0);
    const std::string path = dir.file("os2.bmp");
    vcl::DialogScript().File(vcl::TDialogKind::Save, path, true, entry);
    f->btnSaveClick(f);
    const std::string bytes = testimg::ReadFileText(path);
    ASSERT_GT(bytes.size(), 30u);
    EXPECT_EQ(bytes[14], 12) << "the core header is 12 bytes long";
    ExpectWrittenFlattening(*Read(path), *flat);
}

TEST_F(Files, TheHandBackWritesTempPngAndClosesOrSaysWhyNot) {
    CreateWithEffect();
    const auto flat = View().Flatten(true);
    // A folder in the way: a message, the window open, the view as it was.
    std::filesystem::create_directory(ProgramFile("Temp.png"));
    const auto before = State();
    f->SpeedButton2Click(f);
    EXPECT_FALSE(vcl::Application->Terminated());
    EXPECT_EQ(State(), before);
    EXPECT_FALSE(LastMessage().empty());
    std::filesystem::remove(ProgramFile("Temp.png"));
    // An old hand-back is replaced by the flattening, and the program ends.
    WriteBytes(ProgramFile("Temp.png"), "an old hand-back");
    f->SpeedButton2Click(f);
    ExpectWrittenFlattening(*Read(ProgramFile("Temp.png")), *flat);
    EXPECT_TRUE(vcl::Application->Terminated());
}

TEST_F(Files, AnEmptyViewHandsNothingBack) {
    CreateWithEffect();
    View().LayersClear();
    View().ClearAll();
    f->SpeedButton2Click(f);
    EXPECT_FALSE(std::filesystem::exists(ProgramFile("Temp.png")));
    EXPECT_FALSE(vcl::Application->Terminated());
    EXPECT_EQ(LastMessage(), "There is no image to hand back.");
}

TEST_F(Files, TheBareStartCanvasIsNothingToHandBackButAnEffectOnItIs) {
    // No photo handed in: the transparent start canvas alone is refused as an empty view is;
    // once an effect is laid over it there is a picture to hand back.
    AddEffect(1, "Glow", *testimg::PhotoLike(32, 24, 11));
    Create();
    ASSERT_EQ(Layers(), 1);
    ASSERT_FALSE(View().IsEmpty());
    f->SpeedButton2Click(f);
    EXPECT_FALSE(std::filesystem::exists(ProgramFile("Temp.png")));
    EXPECT_FALSE(vcl::Application->Terminated());
    EXPECT_EQ(LastMessage(), "There is no image to hand back.");

    f->iemScreenDblClick(f);
    ASSERT_EQ(Layers(), 2);
    const auto flat = View().Flatten(true);
    f->SpeedButton2Click(f);
    ExpectWrittenFlattening(*Read(ProgramFile("Temp.png")), *flat);
    EXPECT_TRUE(vcl::Application->Terminated());
}

TEST_F(Files, TheCloseButtonCancelsAndEnds) {
    CreateWithEffect();
    f->spSkinSpeedButton21Click(f);
    EXPECT_EQ(f->ModalResult(), vcl::mrCancel);
    EXPECT_TRUE(vcl::Application->Terminated());
    EXPECT_FALSE(std::filesystem::exists(ProgramFile("Temp.png")));
}

// ---- Batch ----

namespace {

struct Batch : Files {
    std::string source;
    void SetUp() override {
        Files::SetUp();
        source = dir.file("photos");
        std::filesystem::create_directories(source);
    }
    // What one batch photo becomes, done directly on a view of its own: the thumbnail laid over
    // the photo's rectangle with the treatment, everything merged, written as JPEG.
    std::string Expected(const std::string& photo, const std::string& thumbnail, bool asMask) {
        pictor::TPictorView v;
        v.Background = f->PictorView1->Background; // what shows under cleared parts
        v.IO().LoadFromFileJpeg(photo);
        const pictor::TIELayer base = *v.CurrentLayer();
        const int i = v.LayersAdd(ReadJPEG(thumbnail));
        pictor::TIELayer* l = v.Layers(i);
        l->PosX = base.PosX;
        l->PosY = base.PosY;
        l->SetWidth(base.Width());
        l->SetHeight(base.Height());
        if (asMask) {
            l->IsMask = true;
            l->Visible = false;
        } else {
            l->Operation = pictor::ielBlue;
        }
        v.LayersMergeAll(true);
        const std::string out = dir.file("expected.jpg");
        v.IO().SaveToFileJpeg(out);
        return testimg::ReadFileText(out);
    }
    void Photos(std::initializer_list<const char*> names) {
        uint32_t seed = 20;
        for (const char* n : names) WriteJPEG(source + "/" + n, *testimg::PhotoLike(48, 32, seed++));
    }
    std::vector<std::string> Messages() const {
        std::vector<std::string> out;
        for (const auto& e : vcl::DialogScript().Log())
            if (e.Kind == vcl::TDialogKind::Message) out.push_back(e.Text);
        return out;
    }
    std::string Output(const std::string& name) const { return testimg::ReadFileText(source + "/Correction/" + name); }
};

} // namespace

TEST_F(Batch, DoubleColourBlendsTheThumbnailWithBlueIntoCorrection) {
    AddEffect(11, "Duo A", *testimg::PhotoLike(30, 20, 40));
    AddEffect(11, "Duo B", *testimg::PhotoLike(30, 20, 41));
    Photos({"one.jpg", "Two.JPG", ".three.jpg"});
    WritePNG(source + "/four.png", *testimg::PhotoLike(8, 8, 1));
    std::filesystem::create_directory(source + "/folder.jpg");
    Create();
    // Layers present before the first photo are not flattened into it.
    f->iemScreenDblClick(f);
    f->imeColor->SetSelectedImage(1); // the first photo takes this one, later ones the first
    vcl::DialogScript().Directory(source);
    f->SpeedButton1Click(f);

    EXPECT_EQ(f->lstFiles->Items.Text(), ".three.jpg\none.jpg\nTwo.JPG\n");
    const std::string duoA = EffectFolder(11) + "/Duo A.jpg", duoB = EffectFolder(11) + "/Duo B.jpg";
    EXPECT_EQ(Output(".three.jpg"), Expected(source + "/.three.jpg", duoB, false));
    EXPECT_EQ(Output("one.jpg"), Expected(source + "/one.jpg", duoA, false));
    EXPECT_EQ(Output("Two.JPG"), Expected(source + "/Two.JPG", duoA, false));
    EXPECT_FALSE(std::filesystem::exists(source + "/Correction/four.png"));
    EXPECT_EQ(Messages(), std::vector<std::string>{"Process Completed"});
    EXPECT_EQ(f->cboBlendModes->ItemIndex(), 33);
    EXPECT_EQ(f->imeColor->SelectedImage(), 0);
    EXPECT_TRUE(View().IsEmpty());
}

TEST_F(Batch, EffectStyleLaysTheThumbnailAsAHiddenMask) {
    AddStyle("Frame", *HalfWhiteMask(30, 20));
    Photos({"a.jpg"});
    Create();
    vcl::DialogScript().Directory(source);
    f->SpeedButton3Click(f);
    EXPECT_EQ(Output("a.jpg"), Expected(source + "/a.jpg", EffectFolder(13) + "/Frame.jpg", true));
    EXPECT_EQ(Messages(), std::vector<std::string>{"Process Completed"});
}

TEST_F(Batch, BadFilesAndABlockedCorrectionGetTheirMessageAndTheRunGoesOn) {
    AddEffect(11, "Duo", *testimg::PhotoLike(30, 20, 40));
    Photos({"a.jpg", "c.jpg"});
    WriteBytes(source + "/b.jpg", "not a jpeg at all");
    Create();
    vcl::DialogScript().Directory(source);
    f->SpeedButton1Click(f);
    const std::vector<std::string> m = Messages();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].rfind("Error while Saving Image.\r", 0), 0u) << m[0];
    EXPECT_EQ(m[1], "Process Completed");
    EXPECT_FALSE(Output("a.jpg").empty());
    EXPECT_FALSE(Output("c.jpg").empty());
    EXPECT_EQ(vcl::Screen->Cursor(), vcl::crDefault);

    // "Correction" a file: each photo fails with its message, the run still ends.
    std::filesystem::remove_all(source + "/Correction");
    WriteBytes(source + "/Correction", "in the way");
    vcl::DialogScript().Clear();
    vcl::DialogScript().Directory(source);
    f->SpeedButton1Click(f);
    EXPECT_EQ(Messages().size(), 4u);
    EXPECT_EQ(Messages().back(), "Process Completed");
    EXPECT_EQ(testimg::ReadFileText(source + "/Correction"), "in the way");
}

TEST_F(Batch, CancelDoesNothingAndAFolderWithoutJpegsSaysSo) {
    AddEffect(11, "Duo", *testimg::PhotoLike(30, 20, 40));
    Create();
    f->iemScreenDblClick(f);
    const int layers = Layers();
    vcl::DialogScript().Directory(source, false);
    f->SpeedButton1Click(f);
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(Layers(), layers);

    Photos({"a.jpg"});
    vcl::DialogScript().Directory(source);
    f->SpeedButton1Click(f);
    // A second run over a folder without JPEG files, after a run that listed one.
    const std::string other = dir.file("empty");
    std::filesystem::create_directories(other);
    WritePNG(other + "/x.png", *testimg::PhotoLike(8, 8, 1));
    vcl::DialogScript().ClearLog();
    vcl::DialogScript().Directory(other);
    f->SpeedButton3Click(f);
    EXPECT_EQ(Messages(), std::vector<std::string>{"There are no Files in Source Folder to Process"});
    EXPECT_TRUE(std::filesystem::is_directory(other + "/Correction"));
}
