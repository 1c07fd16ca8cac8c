// The program's real start-up, headless: the steps in order (no pending messages processed),
// then checks from the running loop's first idle pass, which closes the window and so ends the
// program; the idle paint worker goes with the window.
#include <string>
#include <vector>

#include "GlintorTestSupport.h"
#include "glintor/GlintorStartup.h"

using namespace glintor;
using namespace glintortest;

namespace {

// Each field is filled by the idle handler while the main window is still open. The defaults are
// values no passing run produces (exit code -1, splash and engine reported running, -1
// thumbnails), so a handler that never runs fails the checks instead of passing on defaults.
struct Seen {
    std::vector<std::string> trace;
    int exitCode = -1;
    bool splashInLoop = true;
    int layers = 0, width = 0;
    std::string imageFileName;
    std::vector<std::string> list;
    std::string activeTab;
    bool engineRunning = true;
    int screenThumbs = -1;
};

struct Startup : WindowTest {
    Seen RunProgram() {
        Seen s;
        auto plan = GlintorStartupPlan();
        // The plan reports each start-up step by name, and the steps are collected in order for
        // comparison with Steps.
        plan.Trace = [&](const std::string& step) { s.trace.push_back(step); };
        // The idle handler runs on every idle pass but returns at once until the main form exists
        // as a TfrmGlintor. It then reads the window's state and closes the window, which ends the
        // loop, so the readings come from the first idle pass only.
        vcl::Application->OnIdle = [&](rtl::TObject*) {
            auto* g = dynamic_cast<TfrmGlintor*>(vcl::Application->MainForm());
            if (!g) return;
            f = g;
            s.splashInLoop = snipvex::SplashForm != nullptr;
            s.layers = g->PictorView1->LayersCount();
            s.width = g->PictorView1->Layers(0)->BitmapWidth();
            s.imageFileName = g->ImageFileName;
            s.list = ListLines();
            s.activeTab = g->PageControl1->ActivePage()->Caption();
            s.engineRunning = g->PE_MANAGER->IsRunning();
            s.screenThumbs = g->iemScreen->ImageCount();
            // Close comes after every reading because the header says closing ends the program and
            // takes the idle paint worker with it.
            g->Close();
        };
        // RunStartup returns only after the loop has ended, so s is complete when it is returned.
        s.exitCode = snipvex::RunStartup(plan);
        return s;
    }
};

// The start-up order expected by every test: style, title and splash first, the splash freed
// before the loop runs.
const std::vector<std::string> Steps{"style", "title", "splash", "main form", "splash freed", "run"};

// With no image handed in, the program starts on a transparent canvas of one layer, 1250 pixels
// wide, and with no file name. The effect added beforehand shows as one thumbnail on the screen
// list.
TEST_F(Startup, WithoutHandInTheTransparentCanvas) {
    AddEffect(1, "glow", *testimg::PhotoLike(24, 16, 2));
    const Seen s = RunProgram();
    EXPECT_EQ(s.trace, Steps);
    EXPECT_EQ(s.exitCode, 0);
    EXPECT_EQ(vcl::Application->Title(), "Vemora++Glintor");
    EXPECT_FALSE(s.splashInLoop);
    EXPECT_EQ(s.layers, 1);
    EXPECT_EQ(s.width, 1250);
    EXPECT_EQ(s.imageFileName, "");
    EXPECT_EQ(s.list, (std::vector<std::string>{"Layer0"})); // the first activation
    EXPECT_EQ(s.activeTab, "Painting  Effect");
    EXPECT_FALSE(s.engineRunning);
    EXPECT_EQ(s.screenThumbs, 1);
}

TEST_F(Startup, WithAHandInThePhoto) {
    // A 48 x 32 photo at the program's image.png replaces the default canvas, so the width read
    // back is the photo's 48.
    HandIn(*testimg::PhotoLike(48, 32, 5));
    const Seen s = RunProgram();
    EXPECT_EQ(s.trace, Steps);
    EXPECT_EQ(s.layers, 1);
    EXPECT_EQ(s.width, 48);
    EXPECT_EQ(s.imageFileName, ProgramFile("image.png"));
}

TEST_F(Startup, AnUnreadableHandInIsReportedAndStartUpGoesOn) {
    // Bytes that are no picture must not stop start-up. The default 1250-wide canvas stays, no
    // file name is kept, and exit code 0 still holds.
    WriteBytes(ProgramFile("image.png"), "not a picture");
    const Seen s = RunProgram();
    EXPECT_EQ(s.trace, Steps);
    EXPECT_EQ(s.exitCode, 0);
    EXPECT_EQ(s.width, 1250);
    EXPECT_EQ(s.imageFileName, "");
    // The dialog log is asserted non-empty first, because front() on an empty log has no element
    // to read.
    ASSERT_FALSE(vcl::DialogScript().Log().empty());
    EXPECT_NE(vcl::DialogScript().Log().front().Text.find("image.png"), std::string::npos);
}

} // namespace
