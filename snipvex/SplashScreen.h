// The splash window the three programs show while their main window is created, and the
// start-up order they share.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"

namespace snipvex {

// Which program's splash: each carries its own form size and picture.
enum class TSplashProgram { Snipvex, Tonvale, Glintor };

struct TSplashGeometry {
    int ClientWidth, ClientHeight;
    // The picture control: fills the client area, or stands at its own bounds.
    bool ImageFillsClient;
    int ImageLeft, ImageTop, ImageWidth, ImageHeight;
    int PictureWidth, PictureHeight; // the JPEG picture
    bool HasCreateHandler;           // an (empty) FormCreate
};
const TSplashGeometry& SplashGeometry(TSplashProgram program);

// The program's splash picture as JPEG bytes (drawn at build time); size 0 when none.
struct TSplashPicture {
    const unsigned char* Data;
    unsigned long Size;
};
TSplashPicture SplashPicture(TSplashProgram program);
// The program's icon (drawn at build time): a square pf32bit bitmap with alpha. Start-up makes it
// the application's icon, shown by every window of the program.
rtl::TBitmap ProgramIcon(TSplashProgram program);
// An icon drawn at build time from its straight BGRA bytes: a square pf32bit bitmap, empty when the
// bytes do not fill the generator's icon square.
rtl::TBitmap BuildTimeIcon(TSplashPicture bgra);

// No border, caption "SplashForm", dark grey, centred on the desktop; Image1 shows the JPEG
// uncut from the top-left corner, cut off at the control's edges. A picture that cannot be
// decoded leaves the window plain.
class TSplashForm : public vcl::TForm {
public:
    TSplashForm(rtl::TComponent* owner, TSplashProgram program);
    std::string ClassName() const override { return "TSplashForm"; }
    vcl::TImage* Image1 = nullptr;
    void FormCreate(rtl::TObject* sender);
    TSplashProgram Program() const { return fProgram; }
    // As from the program's resources; bytes that do not decode leave the picture empty.
    void LoadPicture(const unsigned char* data, unsigned long size);

private:
    TSplashProgram fProgram;
};

extern TSplashForm* SplashForm;

// What differs between the programs' start-up.
struct TStartupPlan {
    TSplashProgram Splash = TSplashProgram::Tonvale;
    std::optional<std::string> Title;       // none: the application's title stays unset
    bool ProcessPendingMessages = true;     // step 5
    // Step 4: creates the main form (Application->CreateForm), which runs its FormCreate.
    std::function<void()> CreateMainForm;
    // After step 4 (Snipvex's about box), or empty.
    std::function<void()> AfterMainForm;
    // Each step's name as it begins ("style", "title", "splash", "main form", "after main form",
    // "messages", "splash freed", "run"): for tests.
    std::function<void(const std::string&)> Trace;
};

// The seven start-up steps: style "Aqua Light Slate" and the program's icon, title, splash
// shown and painted (and flushed to the window system), main form, pending messages, splash hidden and freed, the
// message loop until the main form closes. An exception that escapes a step goes to the
// application's exception handler (its message is shown) and start-up ends. Returns the exit
// code: 0 after the loop, 1 when start-up failed.
int RunStartup(const TStartupPlan& plan);

} // namespace snipvex
