// The effects window end to end, headless: a program folder with a small library of its own and
// a photo handed in as "image.png"; an effect and a mask laid by double-clicks; the result handed
// back as "Temp.png" or saved, each compared bit for bit with the flattening done directly and
// pixel by pixel with the blend formula; Reset; the right-button hand-off; a batch.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "GlintorTestSupport.h"
#include "platform/automation/OpenScript.h"
#include "processing/BlendFormulas.h"

using namespace glintortest;

namespace {

constexpr int W = 96, H = 64;
const pictor::TRGB kOverlay{40, 160, 90}; // b, g, r

struct EndToEnd : WindowTest {
    void SetUp() override {
        WindowTest::SetUp();
        // A uniform "Cool Random" overlay (Screen), a mask white on its left half.
        AddEffect(1, "Flat", *Uniform(48, 32, kOverlay));
        AddStyle("Half", *HalfWhiteMask(40, 30));
        AddEffect(11, "Duo", *testimg::PhotoLike(30, 20, 44));
        // A photo-like JPEG under the hand-in's PNG name: read by its content.
        WriteJPEG(ProgramFile("image.png"), *testimg::PhotoLike(W, H, 5));
        RegisterRecordingEditor();
    }
    std::unique_ptr<pictor::TIEBitmap> Read(const std::string& path) {
        auto b = std::make_unique<pictor::TIEBitmap>();
        pictor::TPictorIO(b.get()).LoadFromFile(path, true);
        return b;
    }
    // What the window should produce, done directly on a view of its own from the same files.
    std::unique_ptr<pictor::TIEBitmap> DirectFlattening() {
        pictor::TPictorView v;
        v.CurrentLayer()->SetBitmap(Read(ProgramFile("image.png")));
        for (const auto& [file, mask] :
             {std::pair{EffectFolder(1) + "/Flat.efc", false}, std::pair{EffectFolder(13) + "/Half.jpg", true}}) {
            pictor::TIELayer* l = v.Layers(v.LayersAdd(ReadJPEG(file)));
            l->SetWidth(W);
            l->SetHeight(H);
            if (mask) {
                l->IsMask = true;
                l->Visible = false;
            } else {
                l->Operation = pictor::ielScreen;
            }
        }
        return v.Flatten(true);
    }
    void LayEffectAndMask() {
        Create();
        ASSERT_EQ(f->ImageFileName, ProgramFile("image.png"));
        f->iemScreenDblClick(f);
        f->iemEffectStyleDblClick(f);
        ASSERT_EQ(Layers(), 3);
    }
    // Away from the mask's edge: the Screen blend of photo and overlay where the mask is white,
    // the photo where it is black.
    void ExpectBlendThroughTheMask(pictor::TIEBitmap& result) {
        const auto photo = Read(ProgramFile("image.png"));
        const auto overlay = ReadJPEG(EffectFolder(1) + "/Flat.efc");
        const pictor::TRGB o = overlay->Pixels_ie24RGB(0, 0);
        ASSERT_EQ(result.Width(), W);
        ASSERT_EQ(result.Height(), H);
        for (int y = 0; y < H; y += 3)
            for (int x : {0, 5, 17, 22, 74, 80, 90, 95}) {
                pictor::TRGB want = photo->Pixels_ie24RGB(x, y);
                if (x < W / 2) pictor::IEBlend(o, want, pictor::ielScreen, y);
                const pictor::TRGB got = result.Pixels_ie24RGB(x, y);
                ASSERT_TRUE(got.r == want.r && got.g == want.g && got.b == want.b)
                    << x << "," << y << ": " << int(got.r) << " " << int(got.g) << " " << int(got.b) << " vs "
                    << int(want.r) << " " << int(want.g) << " " << int(want.b);
            }
    }
};

} // namespace

TEST_F(EndToEnd, AnEffectWithAMaskIsHandedBackAsItsFlattening) {
    LayEffectAndMask();
    f->SpeedButton2Click(f);
    EXPECT_TRUE(vcl::Application->Terminated());
    const auto back = Read(ProgramFile("Temp.png"));
    ExpectWrittenFlattening(*back, *DirectFlattening());
    ExpectBlendThroughTheMask(*back);
}

TEST_F(EndToEnd, SavedAsPngItIsTheSameAndResetBringsThePhotoBack) {
    LayEffectAndMask();
    vcl::DialogScript().File(vcl::TDialogKind::Save, dir.file("result.png"));
    f->btnSaveClick(f);
    const auto saved = Read(dir.file("result.png"));
    ExpectWrittenFlattening(*saved, *DirectFlattening());
    ExpectBlendThroughTheMask(*saved);
    EXPECT_TRUE(View().IsEmpty());
    f->SpeedButton5Click(f);
    ASSERT_EQ(Layers(), 1);
    EXPECT_EQ(testimg::CompareBitmaps(*View().IEBitmap(), *Read(ProgramFile("image.png"))), "");
    EXPECT_FALSE(vcl::Application->Terminated());
}

TEST_F(EndToEnd, TheRightButtonHandsTheThumbnailOnAndABatchWritesCorrection) {
    Create();
    f->iemScreenMouseUp(f, vcl::mbRight, 0, 5, 5);
    ASSERT_EQ(editor.scripts.size(), 1u);
    std::string path;
    ASSERT_TRUE(automation::ParseOpenScript(editor.scripts[0], path));
    EXPECT_EQ(path, EffectFolder(1) + "/Flat.jpg");

    const std::string photos = dir.file("photos");
    std::filesystem::create_directories(photos);
    WriteJPEG(photos + "/a.jpg", *testimg::PhotoLike(W, H, 8));
    WriteJPEG(photos + "/b.jpg", *testimg::PhotoLike(W, H, 9));
    vcl::DialogScript().Directory(photos);
    f->SpeedButton1Click(f);
    EXPECT_EQ(LastMessage(), "Process Completed");
    for (const char* n : {"a.jpg", "b.jpg"}) {
        const auto out = Read(photos + "/Correction/" + n);
        EXPECT_EQ(out->Width(), W) << n;
        EXPECT_EQ(out->Height(), H) << n;
    }
}
