// Pixels end to end: a photo chosen among three, three bars moved and applied, against the
// running filters' operations in chain order on a bare processing object; then the hand-back of
// two layers against the flattening with alpha.
#include <filesystem>

#include "TonvaleTestSupport.h"
#include "processing/PictorProc.h"

using namespace tonvale;
using namespace tonvaletest;
using pictor::TIEBitmap;

namespace {

using Pixels = WindowTest;

TEST_F(Pixels, ApplyEqualsTheChainsOperationsAndHandBackEqualsTheFlattening) {
    Create();
    const std::string folder = dir.path() + "/photos";
    std::filesystem::create_directory(folder);
    WriteJPEG(folder + "/a.jpg", *testimg::PhotoLike(21, 13, 1));
    WriteJPEG(folder + "/b.jpg", *testimg::PhotoLike(57, 41, 2)); // odd sizes
    WriteJPEG(folder + "/c.jpg", *testimg::PhotoLike(33, 17, 3));
    vcl::DialogScript().Directory(folder);
    f->btnBrowseFolderClick(f);
    ASSERT_EQ(f->iemPhotos->ImageCount(), 3);
    f->iemPhotos->SetSelectedImage(1);
    f->iemPhotosDblClick(f);
    Render();
    auto decoded = ReadFile(folder + "/b.jpg");
    ASSERT_EQ(testimg::CompareBitmaps(*f->PictorView1->IEBitmap(), *decoded, false), "");

    f->TrackBar_Brightness->SetPosition(150);
    f->TrackBar_Red->SetPosition(-25);
    f->TrackBar_Satu->SetPosition(40);
    Render();
    // The preview of a single layer without alpha is drawn over the view, never into the layer.
    EXPECT_EQ(testimg::CompareBitmaps(*f->PictorView1->IEBitmap(), *decoded, false), "");

    f->btnApply1Click(f);
    Render();
    // The running filters in chain order: gamma (5), brightness/contrast/saturation (8), RGB
    // intensity (9) and the automatic sharpening (11, intensity 0 and rate 0).
    TIEBitmap expected;
    expected.Assign(*decoded);
    pictor::TPictorProc bare;
    bare.SetAttachedIEBitmap(&expected);
    bare.GammaCorrect(1.5, pictor::iecAllChannels);
    bare.AdjustBrightnessContrastSaturation(0, 0, 40);
    bare.IntensityRGBAll(-25, 0, 0);
    bare.AutoSharp(0, 0.0);
    EXPECT_EQ(testimg::CompareBitmaps(*f->PictorView1->IEBitmap(), expected, false), "");

    // Saved from the layer: the same pixels in the file.
    vcl::DialogScript().File(vcl::TDialogKind::Save, ProgramFile("applied.png"));
    auto layer = testimg::Clone(*f->PictorView1->IEBitmap());
    // Save empties the view: open the applied result again for the hand-back part.
    f->btnSaveClick(f);
    EXPECT_EQ(testimg::CompareBitmaps(*ReadFile(ProgramFile("applied.png")), expected, false), "");
    EXPECT_TRUE(f->PictorView1->IsEmpty());

    // Two layers with opacity and a blend: the hand-back is the flattening with alpha.
    OpenPhoto(*layer, "again.png");
    f->cmdDuplicateLayeryClick(f);
    f->PictorView1->Layers(1)->Opacity = 0.6;
    f->PictorView1->Layers(1)->Operation = pictor::ielScreen;
    f->TrackBar_Green->SetPosition(30); // a live setting not applied: not in the file
    Render();
    std::unique_ptr<TIEBitmap> flat;
    {
        TPreviewLock lock(*f->IEProcEX1);
        flat = f->PictorView1->Flatten(true);
    }
    f->btnSaveToVemoraClick(f);
    EXPECT_TRUE(vcl::Application->Terminated());
    // Opaque throughout: the file may leave out an alpha channel that says nothing.
    auto handedBack = ReadFile(ProgramFile("Temp.png"));
    EXPECT_EQ(testimg::CompareBitmaps(*handedBack, *flat, false), "");
    if (handedBack->HasAlphaChannel()) {
        EXPECT_EQ(testimg::CompareBitmaps(*handedBack, *flat), "");
    }
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 3); // applied.png, again.png, Temp.png: no temporary left behind
}

} // namespace
