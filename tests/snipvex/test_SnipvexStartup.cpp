// The cut-out program's real start-up, headless: the steps in order (no title, the about box
// after the main window, pending messages), then checks from the running loop's first idle
// pass, which closes the window and so ends the program.
#include <string>
#include <vector>

#include "SnipvexTestSupport.h"
#include "snipvex/About.h"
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
        }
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
