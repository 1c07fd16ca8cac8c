// The effects window end to end, headless: a program folder with a small library of its own and
// a photo handed in as "image.png"; an effect and a mask laid by double-clicks; the result handed
// back as "Temp.png" or saved, each compared bit for bit with the flattening done directly and
// pixel by pixel with the blend formula; Reset; the right-button hand-off; a batch.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "GlintorTestSupport.h"
#include "platform/automation/OpenScript.h"
#include "processing/BlendFormulas.h"
#include "support/ChildProcess.h"
#include "support/ShownMessages.h"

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

namespace {

// A photo's row: smooth ramps under a camera's noise of up to 15 a channel.
void NoisyPhotoRow(int w, int y, uint8_t* bgr) {
    for (int x = 0; x < w; ++x) {
        uint32_t n = uint32_t(x) * 2654435761u + uint32_t(y) * 2246822519u;
        n ^= n >> 16;
        n *= 2246822519u;
        n ^= n >> 13;
        bgr[3 * x] = static_cast<uint8_t>(40 + x * 100 / w + (n & 15));
        bgr[3 * x + 1] = static_cast<uint8_t>(60 + y % 97 + ((n >> 4) & 15));
        bgr[3 * x + 2] = static_cast<uint8_t>(90 + ((n >> 8) & 15));
    }
}

struct EdgeOfMemory : WindowTest {
    std::string Note() const { return ProgramFile("note.txt"); }
    int Fail(int code, const std::string& what) {
        testimg::WriteFileText(Note(), what + " (last message: \"" + LastMessage() + "\")");
        return code;
    }
    std::string Shown() const { return testdialogs::ShownMessagesText(); }
    // In a child under a 2 GB address space: the window made, the photo opened (found and written
    // first when `search`), three effects, the opacity, a style, Reset, an effect and a style again,
    // then `finish` (the save or the hand-back). 0 when all went through without a message.
    int Run(bool search, const std::function<int()>& finish) {
        return testchild::Run(
            [&] {
                Create();
                f->PictorView1->SetAlign(vcl::alNone);
                f->PictorView1->SetBounds(0, 0, 1000, 700);
                f->PictorView1->SetClientSize(1000, 700);
                if (search) {
                    const int h = testimg::TallestAdmitted(ProgramFile("try.png"), kWidth, [&](const std::string& p) {
                        return !f->LoadPhoto(p) &&
                               LastMessage().find("MB of memory; this computer can give it") != std::string::npos;
                    });
                    if (h < 1000) return Fail(10, "only " + std::to_string(h) + " rows are admitted");
                    testimg::WriteBMP(ProgramFile("photo.bmp"), kWidth, h,
                                      [&](int y, uint8_t* row) { NoisyPhotoRow(kWidth, y, row); });
                    testimg::WriteFileText(ProgramFile("height.txt"), std::to_string(h));
                }
                vcl::DialogScript().Clear();
                vcl::DialogScript().File(vcl::TDialogKind::Open, ProgramFile("photo.bmp"));
                f->btnBrowseFolder->Click();
                if (View().Layers(0)->Bitmap()->Width() != kWidth) return Fail(11, "the photo did not open");
                for (int v : {0, 1, 2}) f->EffectView(v)->OnDblClick(f);
                f->tbTransparency->SetPosition(60);
                f->EffectView(glintor::kEffectViewCount - 1)->OnDblClick(f);
                if (!Shown().empty() || Layers() != 3) return Fail(12, "the effects: " + Shown());
                f->SpeedButton5->Click();
                if (!Shown().empty() || Layers() != 1) return Fail(13, "Reset: " + Shown());
                f->EffectView(1)->OnDblClick(f);
                f->EffectView(glintor::kEffectViewCount - 1)->OnDblClick(f);
                if (!Shown().empty() || Layers() != 3) return Fail(14, "the effects again: " + Shown());
                return finish();
            },
            [] {
                const rlimit cap{2000000000, 2000000000};
                ::setrlimit(RLIMIT_AS, &cap);
            });
    }
    std::string Why() const {
        std::ifstream note(Note());
        return std::string((std::istreambuf_iterator<char>(note)), std::istreambuf_iterator<char>());
    }
    static constexpr int kWidth = 6000;
};

} // namespace

// Under a 2 GB address space the window opens the tallest 6000-pixel-wide photo its open check
// takes (a row more is refused), and the user's run of work on it, then a save, and in a fresh
// start the same run then the hand-back, go through with no message; both files hold the same
// flattening of the photo under the effect and the style.
TEST_F(EdgeOfMemory, TheLargestPhotoTheOpenCheckTakesUnderTwoGigabytesTakesTheWholeRunOfWork) {
    if (testchild::SanitizerReservesAddressSpace()) GTEST_SKIP() << "the sanitizer reserves more than any cap";
    for (int v : {0, 1, 2}) AddEffect(v, "Over" + std::to_string(v), *testimg::PhotoLike(1500, 1000, 30 + v));
    AddStyle("Half", *HalfWhiteMask(1500, 1000));
    const int saved = Run(true, [&] {
        vcl::DialogScript().File(vcl::TDialogKind::Save, ProgramFile("out.png"));
        f->btnSave->Click();
        if (!Shown().empty() || !View().IsEmpty()) return Fail(15, "the save: " + Shown());
        return 0;
    });
    ASSERT_EQ(saved, 0) << Why();
    const int handedBack = Run(false, [&] {
        f->SpeedButton2->Click();
        if (!Shown().empty() || !vcl::Application->Terminated()) return Fail(16, "the hand-back: " + Shown());
        return 0;
    });
    ASSERT_EQ(handedBack, 0) << Why();
    int h = 0;
    std::ifstream(ProgramFile("height.txt")) >> h;
    RecordProperty("photo", std::to_string(kWidth) + " x " + std::to_string(h));
    const auto out = testimg::ReadImage(ProgramFile("out.png"));
    const auto back = testimg::ReadImage(ProgramFile("Temp.png"));
    ASSERT_EQ(out->Width(), kWidth);
    ASSERT_EQ(out->Height(), h);
    EXPECT_EQ(testimg::CompareBitmaps(*back, *out), "");
    // Right of the style's white half the photo shows through unchanged.
    std::vector<uint8_t> row(static_cast<size_t>(kWidth) * 3);
    NoisyPhotoRow(kWidth, h / 2, row.data());
    const pictor::TRGB got = out->Pixels_ie24RGB(kWidth - 10, h / 2);
    const size_t x = static_cast<size_t>(kWidth - 10) * 3;
    EXPECT_EQ(got.b, row[x]);
    EXPECT_EQ(got.g, row[x + 1]);
    EXPECT_EQ(got.r, row[x + 2]);
}

