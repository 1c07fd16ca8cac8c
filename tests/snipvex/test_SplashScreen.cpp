// The splash window of the three programs (sizes, picture, a picture that does not decode) and
// the start-up order with each program's differences, on a stand-in main form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/pictor/IEBitmap.h"
#include "platform/pictor/PictorIO.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Themes.h"
#include "snipvex/SplashScreen.h"

using namespace snipvex;

namespace {

// Each test starts with an empty dialog script; teardown drops the idle handler, whose lambda
// refers to locals of Start, and frees every component the application owns, so no form, handler
// or scripted answer carries into the next test.
struct SplashTest : ::testing::Test {
    void SetUp() override { vcl::DialogScript().Clear(); }
    void TearDown() override {
        vcl::Application->OnIdle = nullptr;
        vcl::Application->DestroyComponents();
        vcl::DialogScript().Clear();
    }
};

// Each row gives the client size, Image1's size, the decoded picture's size and whether OnCreate
// is set. For Snipvex, Image1 is 644 x 329 in a 644 x 324 client and the picture is 646 x 330, so
// the picture is larger than both and only its top-left part shows.
TEST_F(SplashTest, EachProgramsFormAndPicture) {
    struct Case {
        TSplashProgram program;
        int clientW, clientH, imageW, imageH, pictureW, pictureH;
        bool createHandler;
    };
    const Case cases[] = {
        {TSplashProgram::Snipvex, 644, 324, 644, 329, 646, 330, true},
        {TSplashProgram::Tonvale, 645, 325, 645, 325, 646, 324, false},
        {TSplashProgram::Glintor, 646, 333, 646, 333, 646, 336, true},
    };
    for (const Case& c : cases) {
        auto* f = new TSplashForm(vcl::Application, c.program);
        // The checks read the form only after AfterConstruction has run on it.
        f->AfterConstruction();
        EXPECT_EQ(f->ClientWidth(), c.clientW);
        EXPECT_EQ(f->ClientHeight(), c.clientH);
        EXPECT_EQ(f->Caption(), "SplashForm");
        EXPECT_EQ(f->BorderStyle, vcl::bsNone);
        EXPECT_EQ(f->Position, vcl::poDesktopCenter);
        EXPECT_EQ(f->Color(), static_cast<rtl::TColor>(4802889));
        EXPECT_EQ(f->Image1->Left(), 0);
        EXPECT_EQ(f->Image1->Top(), 0);
        EXPECT_EQ(f->Image1->Width(), c.imageW);
        EXPECT_EQ(f->Image1->Height(), c.imageH);
        EXPECT_FALSE(f->Image1->Stretch); // the part that does not fit is cut off
        // The embedded JPEG decodes at the stated size and is what the picture shows.
        EXPECT_EQ(f->Image1->Picture()->Width(), c.pictureW);
        EXPECT_EQ(f->Image1->Picture()->Height(), c.pictureH);
        // The expected bitmap is decoded separately from the same embedded bytes, so the check
        // does not depend on how the form loaded its picture.
        const TSplashPicture pic = SplashPicture(c.program);
        auto jpeg = pictor::io::ReadJPEG(pic.Data, pic.Size, false);
        rtl::TBitmap expected;
        jpeg->CopyToTBitmap(expected);
        const rtl::TBitmap* shown = f->Image1->Picture()->Bitmap();
        ASSERT_NE(shown, nullptr);
        // Three rows are compared at 3 bytes per pixel. For Tonvale these are rows 0, 162 and 323,
        // each 646 * 3 = 1938 bytes.
        for (int y : {0, c.pictureH / 2, c.pictureH - 1})
            EXPECT_EQ(0, std::memcmp(shown->ScanLine(y), expected.ScanLine(y), 3 * size_t(c.pictureW))) << y;
        // Per the table, only the Snipvex and Glintor splash forms carry an OnCreate handler.
        EXPECT_EQ(f->OnCreate.Assigned(), c.createHandler);
        f->Free();
    }
}

// The picture the constructor loaded is cleared first, so a null Graphic afterwards can only mean
// that the failed loads set none.
TEST_F(SplashTest, APictureThatDoesNotDecodeLeavesThePlainWindow) {
    auto* f = new TSplashForm(vcl::Application, TSplashProgram::Tonvale);
    f->Image1->Picture()->Clear();
    const TSplashPicture pic = SplashPicture(TSplashProgram::Tonvale);
    // This needs the embedded JPEG to be at least 200 bytes long.
    std::vector<unsigned char> truncated(pic.Data, pic.Data + 200);
    f->LoadPicture(truncated.data(), truncated.size());
    EXPECT_EQ(f->Image1->Picture()->Graphic(), nullptr);
    const unsigned char junk[] = "not a jpeg at all";
    // sizeof also counts the array's terminating zero, so 18 bytes are passed.
    f->LoadPicture(junk, sizeof junk);
    EXPECT_EQ(f->Image1->Picture()->Graphic(), nullptr);
    f->Free();
}

// A stand-in main form that records whether the splash was still there when it was created and
// closes itself from the first idle pass of the loop.
struct TStandIn : vcl::TForm {
    explicit TStandIn(rtl::TComponent* owner) : vcl::TForm(owner) {}
};

// The defaults are the opposite of what a good run leaves (splashInLoop true, exitCode -1), so a
// hook that never runs shows up as a failed check.
struct StartupRun {
    std::vector<std::string> trace;
    bool splashDuringCreate = false, splashVisibleDuringCreate = false, splashInLoop = true;
    int exitCode = -1;
};

// With throwing set, CreateMainForm records the splash state and then throws rtl::Exception, which
// drives RunStartup's failure path.
StartupRun Start(TStartupPlan plan, bool throwing = false) {
    StartupRun r;
    plan.Trace = [&](const std::string& s) { r.trace.push_back(s); };
    // The form is created through the application's CreateForm, which makes it MainForm. The idle
    // handler then closes it, which ends the loop and lets RunStartup return.
    plan.CreateMainForm = [&, throwing] {
        r.splashDuringCreate = SplashForm != nullptr;
        // The null test comes first, so Visible is read only while the splash form exists.
        r.splashVisibleDuringCreate = SplashForm && SplashForm->Visible();
        if (throwing) throw rtl::Exception("Main form failed");
        TStandIn* f = nullptr;
        vcl::Application->CreateForm(f);
    };
    // The first idle pass finds the splash already freed in every good run, since "splash freed"
    // comes before "run" in each trace.
    vcl::Application->OnIdle = [&](rtl::TObject*) {
        r.splashInLoop = SplashForm != nullptr;
        if (vcl::Application->MainForm()) vcl::Application->MainForm()->Close();
    };
    r.exitCode = RunStartup(plan);
    return r;
}

// Tonvale sets a title and processes messages. Snipvex adds an AfterMainForm step and leaves the
// title alone. Glintor switches pending messages off, so its trace has no "messages" step. Every
// trace still has a "title" step.
TEST_F(SplashTest, StartUpOrderOfTheThreePrograms) {
    using V = std::vector<std::string>;
    {
        TStartupPlan plan;
        plan.Splash = TSplashProgram::Tonvale;
        plan.Title = "Tonvale";
        const StartupRun r = Start(plan);
        EXPECT_EQ(r.trace, (V{"style", "title", "splash", "main form", "messages", "splash freed", "run"}));
        EXPECT_EQ(vcl::Application->Title(), "Tonvale");
        EXPECT_TRUE(r.splashVisibleDuringCreate);
        EXPECT_FALSE(r.splashInLoop);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(vcl::TStyleManager::ActiveStyleName(), "Aqua Light Slate");
        // Components are destroyed between blocks so that each Start begins with no main form;
        // TearDown takes care of the last block.
        vcl::Application->DestroyComponents();
    }
    {
        TStartupPlan plan;
        plan.Splash = TSplashProgram::Snipvex;
        bool aboutBoxAfterMain = false;
        // The hook runs once the main form exists, and the trace puts "after main form" between
        // "main form" and "messages".
        plan.AfterMainForm = [&] { aboutBoxAfterMain = vcl::Application->MainForm() != nullptr; };
        // The title is taken before the run because this plan sets none, so it must come out
        // unchanged.
        const std::string titleBefore = vcl::Application->Title();
        const StartupRun r = Start(plan);
        EXPECT_EQ(r.trace,
                  (V{"style", "title", "splash", "main form", "after main form", "messages", "splash freed", "run"}));
        EXPECT_TRUE(aboutBoxAfterMain);
        EXPECT_EQ(vcl::Application->Title(), titleBefore); // Snipvex sets none
        EXPECT_EQ(r.exitCode, 0);
        vcl::Application->DestroyComponents();
    }
    {
        TStartupPlan plan;
        plan.Splash = TSplashProgram::Glintor;
        plan.Title = "Vemora++Glintor";
        plan.ProcessPendingMessages = false;
        const StartupRun r = Start(plan);
        EXPECT_EQ(r.trace, (V{"style", "title", "splash", "main form", "splash freed", "run"}));
        EXPECT_EQ(vcl::Application->Title(), "Vemora++Glintor");
        EXPECT_FALSE(r.splashInLoop);
        EXPECT_EQ(r.exitCode, 0);
    }
}

// Start-up gives the application its program's icon: a 64 x 64 picture with alpha, a rounded
// square (clear corners, opaque middle) with a white sign on the program's colour; the three differ.
TEST_F(SplashTest, EachProgramStartsWithItsOwnIcon) {
    std::vector<rtl::TBitmap> icons;
    for (TSplashProgram program : {TSplashProgram::Snipvex, TSplashProgram::Tonvale, TSplashProgram::Glintor}) {
        // The icon is reset to an empty bitmap before each run, so the 64 x 64 checks can pass
        // only if this start-up set it.
        vcl::Application->SetIcon(rtl::TBitmap());
        TStartupPlan plan;
        plan.Splash = program;
        ASSERT_EQ(Start(plan).exitCode, 0);
        const rtl::TBitmap& icon = vcl::Application->Icon();
        const int which = static_cast<int>(program);
        ASSERT_EQ(icon.Width(), 64) << which;
        ASSERT_EQ(icon.Height(), 64) << which;
        ASSERT_EQ(icon.PixelFormat(), rtl::TPixelFormat::pf32bit) << which;
        // Pixels are 4 bytes each, with alpha at offset 3.
        const auto alpha = [&](int x, int y) { return icon.ScanLine(y)[4 * x + 3]; };
        for (int x : {0, 63})
            for (int y : {0, 63}) EXPECT_EQ(alpha(x, y), 0) << which << " corner " << x << "," << y;
        int opaque = 0, white = 0, coloured = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const uint8_t* p = icon.ScanLine(y) + 4 * x;
                // Only fully opaque pixels are counted; the antialiased edge is skipped.
                if (p[3] != 255) continue;
                ++opaque;
                if (p[0] == 255 && p[1] == 255 && p[2] == 255) ++white;
                else if (std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 40) ++coloured;
            }
        // Of 4096 pixels, more than 3072 must be opaque, more than 163 pure white, and more than
        // 1024 must have a channel spread above 40.
        EXPECT_GT(opaque, 64 * 64 * 3 / 4) << which;
        EXPECT_GT(white, 64 * 64 / 25) << which; // the sign
        EXPECT_GT(coloured, 64 * 64 / 4) << which; // the program's colour around it
        const rtl::TBitmap fromArt = ProgramIcon(program);
        // The application's icon must match ProgramIcon's byte for byte, row by row.
        for (int y = 0; y < 64; ++y) ASSERT_EQ(0, std::memcmp(fromArt.ScanLine(y), icon.ScanLine(y), 64 * 4)) << which;
        icons.push_back(icon);
        vcl::Application->DestroyComponents();
    }
    // Each of the three pairs is compared, and the inner loop stops at the first differing row.
    for (size_t a = 0; a < icons.size(); ++a)
        for (size_t b = a + 1; b < icons.size(); ++b) {
            bool differ = false;
            for (int y = 0; y < 64 && !differ; ++y) differ = std::memcmp(icons[a].ScanLine(y), icons[b].ScanLine(y), 64 * 4) != 0;
            EXPECT_TRUE(differ) << a << " " << b;
        }
}

// The plan leaves Splash at its default. The exit code is 1 and the trace ends at "main form", yet
// the splash is freed, the message is logged as an Exception dialog and no MainForm is left.
TEST_F(SplashTest, AMainFormThatThrowsShowsTheMessageAndExitsWithOne) {
    TStartupPlan plan;
    plan.Title = "Tonvale";
    const StartupRun r = Start(plan, true);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.splashDuringCreate);
    EXPECT_EQ(SplashForm, nullptr); // gone all the same
    EXPECT_EQ(r.trace, (std::vector<std::string>{"style", "title", "splash", "main form"}));
    ASSERT_FALSE(vcl::DialogScript().Log().empty());
    EXPECT_EQ(vcl::DialogScript().Log().back().Kind, vcl::TDialogKind::Exception);
    EXPECT_EQ(vcl::DialogScript().Log().back().Text, "Main form failed");
    EXPECT_EQ(vcl::Application->MainForm(), nullptr);
}

} // namespace
