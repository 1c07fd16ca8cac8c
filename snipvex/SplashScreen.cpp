/*
 * Shows each program's splash and runs the shared start-up order. RunStartup sets the style and
 * the icon, puts a TSplashForm into the global SplashForm, then runs the plan's steps.
 * TSplashGuard frees that form whether the steps finish or throw. The splash picture and icon come
 * from byte arrays made at build time, picked by TSplashProgram, and SplashGeometry sizes each
 * program's form.
 */
#include "SplashScreen.h"

#include <cstring>
#include <memory>

#include "platform/pictor/IEBitmap.h"
#include "platform/pictor/PictorIO.h"
#include "platform/vcl/Themes.h"

namespace snipvex {

// This is set only while start-up shows the splash, and TSplashGuard sets it back to null before
// freeing the form.
TSplashForm* SplashForm = nullptr;

// Drawn at build time (generate_splash_art).
extern const unsigned char kSplashSnipvex[], kSplashTonvale[], kSplashGlintor[];
extern const unsigned long kSplashSnipvexSize, kSplashTonvaleSize, kSplashGlintorSize;

TSplashPicture SplashPicture(TSplashProgram program) {
    switch (program) {
    case TSplashProgram::Snipvex: return {kSplashSnipvex, kSplashSnipvexSize};
    case TSplashProgram::Tonvale: return {kSplashTonvale, kSplashTonvaleSize};
    case TSplashProgram::Glintor: return {kSplashGlintor, kSplashGlintorSize};
    }
    // A value outside the listed programs gives no data, and LoadPicture then leaves the image
    // empty.
    return {nullptr, 0};
}

extern const int kProgramIconSize;
extern const unsigned char kIconSnipvex[], kIconTonvale[], kIconGlintor[];
extern const unsigned long kIconSnipvexSize, kIconTonvaleSize, kIconGlintorSize;

rtl::TBitmap ProgramIcon(TSplashProgram program) {
    // Any program other than Snipvex and Glintor gets the Tonvale icon.
    const TSplashPicture bytes = program == TSplashProgram::Snipvex   ? TSplashPicture{kIconSnipvex, kIconSnipvexSize}
                                 : program == TSplashProgram::Glintor ? TSplashPicture{kIconGlintor, kIconGlintorSize}
                                                                      : TSplashPicture{kIconTonvale, kIconTonvaleSize};
    return BuildTimeIcon(bytes);
}

rtl::TBitmap BuildTimeIcon(TSplashPicture bgra) {
    const int side = kProgramIconSize;
    // The bytes must be exactly side × side × 4 BGRA bytes; anything else or no data gives an
    // empty bitmap. For example, a side of 32 needs exactly 4096 bytes.
    if (!bgra.Data || bgra.Size != static_cast<unsigned long>(side) * side * 4) return rtl::TBitmap();
    rtl::TBitmap icon(side, side, rtl::TPixelFormat::pf32bit);
    for (int y = 0; y < side; ++y)
        std::memcpy(icon.ScanLine(y), bgra.Data + static_cast<size_t>(y) * side * 4, static_cast<size_t>(side) * 4);
    return icon;
}

const TSplashGeometry& SplashGeometry(TSplashProgram program) {
    // Client area, picture control and picture of each program's own form.
    static const TSplashGeometry table[] = {
        {644, 324, false, 0, 0, 644, 329, 646, 330, true},  // Snipvex: the picture cut at right and bottom
        {645, 325, true, 0, 0, 645, 325, 646, 324, false},  // Tonvale
        {646, 333, true, 0, 0, 646, 333, 646, 336, true},   // Glintor
    };
    // The table is indexed by the enum's integer value, so its rows must stay in the enum's order.
    return table[static_cast<int>(program)];
}

TSplashForm::TSplashForm(rtl::TComponent* owner, TSplashProgram program) : vcl::TForm(owner), fProgram(program) {
    const TSplashGeometry& g = SplashGeometry(program);
    Name = "SplashForm";
    SetCaption("SplashForm");
    BorderStyle = vcl::bsNone;
    Position = vcl::poDesktopCenter;
    SetColor(static_cast<rtl::TColor>(4802889));
    SetClientWidth(g.ClientWidth);
    SetClientHeight(g.ClientHeight);
    Image1 = new vcl::TImage(this);
    Image1->Name = "Image1";
    Image1->SetParent(this);
    Image1->SetBounds(g.ImageLeft, g.ImageTop, g.ImageWidth, g.ImageHeight);
    // When the picture fills the client area, the align setting overrides the bounds given just
    // above.
    if (g.ImageFillsClient) Image1->SetAlign(vcl::alClient);
    const TSplashPicture pic = SplashPicture(program);
    LoadPicture(pic.Data, pic.Size);
    if (g.HasCreateHandler) OnCreate = [this](rtl::TObject* s) { FormCreate(s); };
}

void TSplashForm::FormCreate(rtl::TObject*) {}

// Null or empty data leaves the image blank, and a decoding failure is swallowed below, so
// construction never fails over the picture.
void TSplashForm::LoadPicture(const unsigned char* data, unsigned long size) {
    if (!data || size == 0) return;
    try {
        std::unique_ptr<pictor::TIEBitmap> jpeg = pictor::io::ReadJPEG(data, size, false);
        rtl::TBitmap bmp;
        jpeg->CopyToTBitmap(bmp);
        Image1->Picture()->SetGraphic(&bmp);
    } catch (const std::exception&) {
        // Artwork only: a splash without its picture still shows the start-up is under way.
    }
}

namespace {

// The splash goes on every way out of start-up; it never stays beside the main window.
struct TSplashGuard {
    ~TSplashGuard() { Free(); }
    // The global is cleared before the form is hidden and freed, so the destructor after an
    // explicit Free, or a second Free, does nothing.
    void Free() {
        if (!SplashForm) return;
        TSplashForm* f = SplashForm;
        SplashForm = nullptr;
        f->Hide();
        f->Free();
    }
};

} // namespace

// Each named step goes to plan.Trace when it is set. Any exception up to the splash being freed
// frees the splash, goes to HandleException and returns 1. Run stays outside the try, so the
// splash is always gone before the message loop starts.
int RunStartup(const TStartupPlan& plan) {
    vcl::TApplication& app = *vcl::Application;
    auto step = [&](const char* name) {
        if (plan.Trace) plan.Trace(name);
    };
    TSplashGuard splash;
    try {
        step("style");
        vcl::TStyleManager::TrySetStyle("Aqua Light Slate");
        app.SetIcon(ProgramIcon(plan.Splash));
        step("title");
        if (plan.Title) app.SetTitle(*plan.Title);
        step("splash");
        SplashForm = new TSplashForm(&app, plan.Splash);
        SplashForm->AfterConstruction();
        SplashForm->Show();
        SplashForm->Repaint();
        // A toolkit maps a window only when its drawing reaches the window system; the main
        // form's creation takes a while and runs no loop.
        if (app.Backend()) app.Backend()->Flush();
        step("main form");
        // The main form is created while the splash is showing. Any of the plan's hooks may be
        // empty and is then skipped.
        if (plan.CreateMainForm) plan.CreateMainForm();
        if (plan.AfterMainForm) {
            step("after main form");
            plan.AfterMainForm();
        }
        if (plan.ProcessPendingMessages) {
            step("messages");
            app.ProcessMessages();
        }
        step("splash freed");
        splash.Free();
    } catch (...) {
        splash.Free();
        app.HandleException(&app);
        return 1;
    }
    step("run");
    app.Run();
    return 0;
}

} // namespace snipvex
