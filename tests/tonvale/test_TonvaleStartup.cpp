// The program's real start-up, headless: the steps in order, then checks from the running
// loop's first idle pass, which closes the window and so ends the program.
#include <string>
#include <vector>

#include "TonvaleTestSupport.h"
#include "tonvale/TonvaleStartup.h"

using namespace tonvale;
using namespace tonvaletest;

namespace {

// Several fields start at values the tests reject (exit code -1, splash still in the loop,
// thumbnails and locks at -1, zoom and filters at 0), so a run whose idle handler never reads the
// window fails instead of passing on defaults.
struct Seen {
    std::vector<std::string> trace;
    int exitCode = -1;
    bool splashInLoop = true;
    bool empty = true;
    bool handBackVisible = false;
    bool batchInFront = false, layersInFront = false;
    int layerThumbs = -1;
    int locks = -1;
    double zoom = 0;
    int filters = 0;
};

Seen RunProgram() {
    Seen s;
    auto plan = TonvaleStartupPlan();
    plan.Trace = [&](const std::string& step) { s.trace.push_back(step); };
    // Idle passes before the main form exists find no TPellumin and return early. The first pass
    // that finds it copies the window's state into s, then closes the form, which ends the loop so
    // RunStartup returns.
    vcl::Application->OnIdle = [&](rtl::TObject*) {
        auto* f = dynamic_cast<TPellumin*>(vcl::Application->MainForm());
        if (!f) return;
        s.splashInLoop = snipvex::SplashForm != nullptr;
        s.empty = f->PictorView1->IsEmpty();
        s.handBackVisible = f->btnSaveToVemora->Visible();
        s.batchInFront = f->pgcSkinPageControl1->ActivePage() == f->tsSkinTabSheet99;
        s.layersInFront = f->pgcSkinPageControlGalleries->ActivePage() == f->tsSkinTabSheetLayers;
        s.layerThumbs = f->iemLayers->ImageCount();
        // The preview handler's lock count, read while the loop runs: 1 while no photo is shown
        // and 0 once one is.
        s.locks = f->IEProcEX1->PreviewHandler()->LockCount();
        s.zoom = f->PictorView1->Zoom();
        s.filters = f->ACurrentFilterList->Count();
        f->Close();
    };
    // Blocks for the whole run; the trace hook above has collected the step names in the order
    // they ran.
    s.exitCode = snipvex::RunStartup(plan);
    return s;
}

// Every case expects this full order, including a corrupt hand-in, which must not cut start-up
// short.
const std::vector<std::string> Steps{"style", "title", "splash", "main form", "messages", "splash freed", "run"};

using Startup = WindowTest;

TEST_F(Startup, WithoutHandIn) {
    const Seen s = RunProgram();
    EXPECT_EQ(s.trace, Steps);
    EXPECT_EQ(s.exitCode, 0);
    EXPECT_EQ(vcl::Application->Title(), "Tonvale");
    EXPECT_FALSE(s.splashInLoop);
    EXPECT_TRUE(s.empty);
    EXPECT_FALSE(s.handBackVisible);
    EXPECT_TRUE(s.batchInFront && s.layersInFront);
    EXPECT_EQ(s.layerThumbs, 0);
    EXPECT_EQ(s.locks, 1); // held until a photo is shown
    EXPECT_EQ(s.filters, 14);
}

// An image.png in the program's folder is the hand-in: the view opens it, shows the hand-back
// button and releases the preview lock.
TEST_F(Startup, WithAHandInPNGWithAlpha) {
    auto photo = AlphaPhoto(); // 48 x 32: enlarged to fit the view
    WritePNG(ProgramFile("image.png"), *photo);
    const Seen s = RunProgram();
    EXPECT_EQ(s.trace, Steps);
    EXPECT_EQ(s.exitCode, 0);
    EXPECT_FALSE(s.empty);
    EXPECT_TRUE(s.handBackVisible);
    EXPECT_TRUE(s.batchInFront && s.layersInFront);
    EXPECT_EQ(s.layerThumbs, 1);
    EXPECT_EQ(s.locks, 0);
    EXPECT_GT(s.zoom, 100.0);
}

// A hand-in that fails to decode still shows the hand-back button, but the view stays empty and
// the lock stays held.
TEST_F(Startup, WithACorruptHandIn) {
    WriteBytes(ProgramFile("image.png"), "not a picture");
    const Seen s = RunProgram();
    EXPECT_EQ(s.trace, Steps); // start-up goes on
    EXPECT_EQ(s.exitCode, 0);
    EXPECT_TRUE(s.empty);
    EXPECT_TRUE(s.handBackVisible);
    EXPECT_EQ(s.locks, 1);
    // The failure reaches the user through a dialog whose first logged text names the file.
    ASSERT_FALSE(vcl::DialogScript().Log().empty());
    EXPECT_NE(vcl::DialogScript().Log().front().Text.find("image.png"), std::string::npos);
}

} // namespace
