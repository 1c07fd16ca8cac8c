// The cut-out program's real start-up, headless: the steps in order (no title, the about box
// after the main window, pending messages), then checks from the running loop's first idle
// pass, which closes the window and so ends the program.
#include <cstring>
#include <string>
#include <vector>

#include "SnipvexTestSupport.h"
#include "snipvex/About.h"
#include "snipvex/SnipvexArt.h"
#include "snipvex/SplashScreen.h"
#include "snipvex/SnipvexStartup.h"

using namespace snipvex;
using namespace snipvextest;

namespace {

struct Seen {
    std::vector<std::string> trace;
    int exitCode = -1;
    bool splashInLoop = true;
    bool viewVisible = false;
    bool aboutHidden = false;
    int mode = -1;
    std::string aboutCaption;
    int aboutWidth = 0, pictureWidth = 0, pictureHeight = 0;
    rtl::TBitmap aboutIcon, applicationIcon;
};

Seen RunProgram() {
    Seen s;
    auto plan = SnipvexStartupPlan();
    plan.Trace = [&](const std::string& step) { s.trace.push_back(step); };
    vcl::Application->OnIdle = [&](rtl::TObject*) {
        auto* f = dynamic_cast<TfrmAutoCutting*>(vcl::Application->MainForm());
        if (!f) return;
        s.splashInLoop = SplashForm != nullptr;
        s.viewVisible = f->PictorView1->Visible();
        s.mode = f->rgModes->ItemIndex();
        if (AboutBox) {
            s.aboutHidden = !AboutBox->Visible();
            s.aboutCaption = AboutBox->Caption();
            s.aboutWidth = AboutBox->ClientWidth();
            s.pictureWidth = AboutBox->imgMainImage->Width();
            s.pictureHeight = AboutBox->imgMainImage->Height();
            s.aboutIcon = AboutBox->Icon();
        }
        s.applicationIcon = vcl::Application->Icon();
        f->Close();
    };
    s.exitCode = RunStartup(plan);
    return s;
}

const std::vector<std::string> Steps{"style", "title", "splash", "main form", "after main form", "messages",
                                     "splash freed", "run"};

using Startup = WindowTest;

TEST_F(Startup, WithoutHandInNoTitleTheAboutBoxHiddenTheViewHidden) {
    const Seen s = RunProgram();
    EXPECT_EQ(s.trace, Steps);
    EXPECT_EQ(s.exitCode, 0);
    EXPECT_EQ(vcl::Application->Title(), "Snipvex_64"); // none set: the executable's name
    EXPECT_FALSE(s.splashInLoop);
    EXPECT_FALSE(s.viewVisible);
    EXPECT_EQ(s.mode, 1); // the first activation
    EXPECT_TRUE(s.aboutHidden);
    EXPECT_EQ(s.aboutCaption, "About");
    EXPECT_EQ(s.aboutWidth, 640);
    // The 646 x 367 picture in a 640-wide client: cut off at the right.
    EXPECT_EQ(s.pictureWidth, 646);
    EXPECT_EQ(s.pictureHeight, 367);
}

bool SameIcon(const rtl::TBitmap& a, const rtl::TBitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), static_cast<size_t>(a.Width()) * 4) != 0) return false;
    return true;
}

// The about box carries its own icon, not the program's: a 64 x 64 picture with alpha (clear
// corners) drawn at build time, while the application keeps the program's icon.
TEST_F(Startup, TheAboutBoxCarriesItsOwnIcon) {
    const Seen s = RunProgram();
    ASSERT_EQ(s.aboutIcon.Width(), 64);
    ASSERT_EQ(s.aboutIcon.Height(), 64);
    ASSERT_EQ(s.aboutIcon.PixelFormat(), rtl::TPixelFormat::pf32bit);
    EXPECT_EQ(s.aboutIcon.ScanLine(0)[3], 0);
    EXPECT_EQ(s.aboutIcon.ScanLine(32)[4 * 32 + 3], 255);
    EXPECT_TRUE(SameIcon(s.aboutIcon, AboutIcon()));
    EXPECT_TRUE(SameIcon(s.applicationIcon, ProgramIcon(TSplashProgram::Snipvex)));
    EXPECT_FALSE(SameIcon(s.aboutIcon, s.applicationIcon));
}

TEST_F(Startup, WithHandInTheViewShowsIt) {
    HandIn(*GreenPhoto(40, 30));
    const Seen s = RunProgram();
    EXPECT_EQ(s.trace, Steps);
    EXPECT_TRUE(s.viewVisible);
    EXPECT_EQ(s.mode, 1);
}

TEST_F(Startup, TheAboutBoxOpensModallyAndTheWindowReturnsToSelectionMode) {
    Create();
    vcl::Application->CreateForm(AboutBox);
    f->SetVisible(true);
    f->Activate();
    Mode(0);
    vcl::DialogScript().Modal([](vcl::TCustomForm& form) {
        EXPECT_EQ(&form, AboutBox);
        EXPECT_TRUE(form.Modal());
        return vcl::mrCancel; // the window's close button
    });
    f->HelpAboutItemClick(f);
    EXPECT_EQ(vcl::DialogScript().Pending(), 0);
    EXPECT_EQ(f->rgModes->ItemIndex(), 1);
    EXPECT_FALSE(AboutBox->OKButton->Visible());
    EXPECT_TRUE(AboutBox->OKButton->Default);
    EXPECT_GE(AboutBox->OKButton->Top(), AboutBox->ClientHeight());
}

} // namespace
