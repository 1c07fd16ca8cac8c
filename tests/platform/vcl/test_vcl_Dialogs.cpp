// Dialogs answered by the script, unscripted questions that raise, filters, default
// extensions, the folder picker and the style manager's error box.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Themes.h"
#include "support/TestImages.h"

using namespace vcl;

namespace {

// Clearing the script before and after each test keeps queued answers and log entries from leaking
// between tests; Last returns the newest log entry and needs a non-empty log.
struct DialogTest : ::testing::Test {
    void SetUp() override { DialogScript().Clear(); }
    void TearDown() override { DialogScript().Clear(); }
    const TDialogLogEntry& Last() { return DialogScript().Log().back(); }
};

} // namespace

using Messages = DialogTest;

TEST_F(Messages, PlainMessagesNeedNoAnswerAndAreLogged) {
    // The application title becomes ShowMessage's caption, as Log()[0] checks; MessageDlg takes
    // its caption from the message type (Information) and MessageBox from its own argument.
    Application->SetTitle("Tonvale");
    ShowMessage("Process Completed");
    EXPECT_EQ(MessageDlg("pictor not assigned", mtInformation, mbOK), mrOk);
    EXPECT_EQ(MessageBox("Error while Saving Image.", "Glintor", MB_OK | MB_ICONERROR), IDOK);
    ASSERT_EQ(DialogScript().Log().size(), 3u);
    EXPECT_EQ(DialogScript().Log()[0].Kind, TDialogKind::Message);
    EXPECT_EQ(DialogScript().Log()[0].Caption, "Tonvale");
    EXPECT_EQ(DialogScript().Log()[0].Text, "Process Completed");
    EXPECT_EQ(DialogScript().Log()[1].Caption, "Information");
    EXPECT_EQ(DialogScript().Log()[2].Caption, "Glintor");
    // None of the three needed a queued answer, and none is left over.
    EXPECT_EQ(DialogScript().Pending(), 0);
}

TEST_F(Messages, QuestionsTakeTheNextAnswerOrRaise) {
    // With no queued answer, a question raises EHeadlessDialog.
    EXPECT_THROW(MessageDlg("Overwrite?", mtConfirmation, mbYesNo), EHeadlessDialog);
    // Answers are consumed in order, and each names the dialog kind it is meant for.
    DialogScript().Button(TDialogKind::MessageDlg, mrNo);
    DialogScript().Button(TDialogKind::MessageBox, IDYES);
    EXPECT_EQ(MessageDlg("Overwrite?", mtConfirmation, mbYesNo), mrNo);
    EXPECT_EQ(MessageBox("Continue?", "Batch", MB_YESNO), IDYES);
    EXPECT_EQ(Last().Caption, "Batch");
    // An answer of another kind means the script and the code disagree.
    DialogScript().Button(TDialogKind::Input, mrOk);
    EXPECT_THROW(MessageDlg("Overwrite?", mtConfirmation, mbYesNo), EHeadlessDialog);
}

using Inputs = DialogTest;

TEST_F(Inputs, InputBoxCancelReturnsTheDefault) {
    // Three answers taken in order: accepted text, a cancelled entry whose text is ignored so the
    // default "User" comes back, and an accepted empty string, which is returned as it is rather
    // than replaced by the default.
    DialogScript().Input("Portrait");
    DialogScript().Input("ignored", false);
    DialogScript().Input("");
    EXPECT_EQ(InputBox("Give the curve a name", "Please type a name ", "User"), "Portrait");
    EXPECT_EQ(InputBox("Give the curve a name", "Please type a name ", "User"), "User");
    EXPECT_EQ(InputBox("Give the curve a name", "Please type a name ", "User"), "");
    EXPECT_EQ(Last().Kind, TDialogKind::Input);
    EXPECT_EQ(Last().Caption, "Give the curve a name");
    EXPECT_EQ(Last().Text, "Please type a name ");
    std::string v = "keep";
    // InputQuery with nothing queued raises and leaves its in-out value untouched.
    EXPECT_THROW(InputQuery("c", "p", v), EHeadlessDialog);
    EXPECT_EQ(v, "keep");
}

TEST_F(Inputs, SelectDirectoryReturnsThePathWithoutTrailingDelimiter) {
    std::string dir = "/photos/start";
    DialogScript().Directory("/photos/2024/");
    // The chosen path's trailing slash is stripped, and the log's Text records the starting folder
    // passed in, not the answer.
    EXPECT_TRUE(SelectDirectory("Select Folder", "Desktop", dir));
    EXPECT_EQ(dir, "/photos/2024");
    EXPECT_EQ(Last().Text, "/photos/start");
    DialogScript().Directory("/elsewhere", false);
    // A cancelled pick returns false and leaves dir at its previous value.
    EXPECT_FALSE(SelectDirectory("Select Folder", "Desktop", dir));
    EXPECT_EQ(dir, "/photos/2024");
    DialogScript().Directory("/");
    EXPECT_TRUE(SelectDirectory("Select Folder", "Desktop", dir));
    // The root path "/" comes back whole.
    EXPECT_EQ(dir, "/");
    // All three answers are used up, so a fourth call raises.
    EXPECT_THROW(SelectDirectory("Select Folder", "Desktop", dir), EHeadlessDialog);
}

// HOME and XDG_CONFIG_HOME pointed at a scratch home for the test's length.
class ScratchHome {
public:
    // Saves HOME and XDG_CONFIG_HOME, points HOME at a fresh temporary directory and unsets
    // XDG_CONFIG_HOME, so the lookups under test see only the scratch home and its .config folder.
    ScratchHome() : fOldHome(Get("HOME")), fOldConfig(Get("XDG_CONFIG_HOME")) {
        ::setenv("HOME", fDir.path().c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
    }
    // Restores both variables, unsetting any that was unset before; std::optional keeps "unset"
    // apart from "set to an empty string".
    ~ScratchHome() {
        Put("HOME", fOldHome);
        Put("XDG_CONFIG_HOME", fOldConfig);
    }
    const std::string& path() const { return fDir.path(); }
    // Writes body as .config/user-dirs.dirs under the scratch home, replacing any earlier content;
    // the folders it names are not created.
    void UserDirs(const std::string& body) {
        std::filesystem::create_directories(path() + "/.config");
        std::ofstream(path() + "/.config/user-dirs.dirs") << body;
    }

private:
    static std::optional<std::string> Get(const char* n) {
        const char* v = std::getenv(n);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
    static void Put(const char* n, const std::optional<std::string>& v) {
        if (v) ::setenv(n, v->c_str(), 1);
        else ::unsetenv(n);
    }
    // Declared first, so it is built before the saved values and before the constructor body
    // points HOME at its path.
    testimg::TempDir fDir;
    std::optional<std::string> fOldHome, fOldConfig;
};

TEST_F(Inputs, DesktopIsTheUserDirsFolderThenDesktopThenHome) {
    ScratchHome home;
    // Order of choice checked below: a user-dirs entry naming an existing folder, then ~/Desktop
    // if it exists, then home itself.
    EXPECT_EQ(DesktopFolder(), home.path()); // nothing there: home
    std::filesystem::create_directory(home.path() + "/Desktop");
    EXPECT_EQ(DesktopFolder(), home.path() + "/Desktop");
    std::filesystem::create_directory(home.path() + "/Schreibtisch");
    // $HOME in the desktop entry is expanded and its trailing slash dropped; the documents entry
    // plays no part.
    home.UserDirs("# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n"
                  "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch/\"\n");
    EXPECT_EQ(DesktopFolder(), home.path() + "/Schreibtisch");
    // An absolute path is taken as it stands.
    std::filesystem::create_directory(home.path() + "/abs");
    home.UserDirs("XDG_DESKTOP_DIR=\"" + home.path() + "/abs\"\n");
    EXPECT_EQ(DesktopFolder(), home.path() + "/abs");
    // A named folder that does not exist, or a relative one, falls back to ~/Desktop.
    home.UserDirs("XDG_DESKTOP_DIR=\"$HOME/Gone\"\n");
    EXPECT_EQ(DesktopFolder(), home.path() + "/Desktop");
    home.UserDirs("XDG_DESKTOP_DIR=\"Schreibtisch\"\n");
    EXPECT_EQ(DesktopFolder(), home.path() + "/Desktop");
}

using Files = DialogTest;

TEST_F(Files, FiltersTranslateToTheToolkitAndBack) {
    // Pairs of description and masks separated by "|"; one entry may hold several masks joined by
    // ";".
    const std::string filter = "Photoshop File|*.psd|PNG File|*.png|JPEG Bitmap (JPG;JPEG)|*.jpg;*.jpeg|All|*";
    const std::vector<std::string> qt = FilterToQt(filter);
    ASSERT_EQ(qt.size(), 4u);
    EXPECT_EQ(qt[0], "Photoshop File (*.psd)");
    // The Qt form is the description followed by its masks in brackets, separated by spaces.
    EXPECT_EQ(qt[2], "JPEG Bitmap (JPG;JPEG) (*.jpg *.jpeg)");
    EXPECT_EQ(qt[3], "All (*)");
    // Mapping back gives a 1-based entry index; an unrecognised string gives 1.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(FilterIndexFromQt(filter, qt[static_cast<size_t>(i)]), i + 1);
    EXPECT_EQ(FilterIndexFromQt(filter, "nonsense"), 1);
    // A dialog showing descriptions only gives the description back.
    EXPECT_EQ(FilterIndexFromQt(filter, "PNG File"), 2);
    EXPECT_EQ(FilterIndexFromQt(filter, "JPEG Bitmap (JPG;JPEG)"), 3);
    const std::vector<TFilterEntry> e = ParseFilter(filter);
    EXPECT_EQ(e[2].Masks, (std::vector<std::string>{"*.jpg", "*.jpeg"}));
    // An empty filter parses to no entries.
    EXPECT_TRUE(ParseFilter("").empty());
}

TEST_F(Files, SaveAddsTheChosenEntrysExtensionOrTheDefault) {
    TSaveDialog d;
    d.Title = "Save file";
    d.Filter = "Photoshop File|*.psd|PNG File|*.png|Any|*.*";
    d.DefaultExt = ".psd";
    d.FilterIndex = 0; // the first entry
    struct Case {
        const char* typed;
        int chosenIndex;
        const char* result;
        int filterIndexAfter;
    };
    // Traced: a bare name with entry 2 (PNG) gets .png; a name that already has an extension, of
    // any case or kind, is left alone; entry 3 (*.*) falls back to DefaultExt .psd; the dot in
    // /out.dir belongs to a folder, so .psd is still added; a chosen index of 0 reports 1.
    const Case cases[] = {
        {"/out/cut", 0, "/out/cut.psd", 1},       {"/out/cut", 2, "/out/cut.png", 2},
        {"/out/cut.PNG", 1, "/out/cut.PNG", 1},   {"/out/cut.psd", 2, "/out/cut.psd", 2},
        {"/out/cut", 3, "/out/cut.psd", 3},       {"/out.dir/cut", 1, "/out.dir/cut.psd", 1},
    };
    for (const Case& c : cases) {
        d.FilterIndex = 0;
        DialogScript().File(TDialogKind::Save, c.typed, true, c.chosenIndex);
        ASSERT_TRUE(d.Execute());
        EXPECT_EQ(d.FileName, c.result) << c.typed;
        EXPECT_EQ(d.EffectiveFilterIndex(), c.filterIndexAfter) << c.typed;
        // Files holds just the saved name.
        EXPECT_EQ(d.Files, std::vector<std::string>{c.result});
    }
    EXPECT_EQ(Last().Kind, TDialogKind::Save);
    EXPECT_EQ(Last().Caption, "Save file");
    EXPECT_EQ(Last().Text, d.Filter);
    // A cancelled save returns false and leaves FileName as it was.
    DialogScript().File(TDialogKind::Save, "", false);
    d.FileName = "kept";
    EXPECT_FALSE(d.Execute());
    EXPECT_EQ(d.FileName, "kept");
}

TEST_F(Files, UnscriptedFileDialogsRaiseAndKindsMustAgree) {
    TOpenDialog o;
    EXPECT_THROW(o.Execute(), EHeadlessDialog);
    // A Save answer does not match an open dialog, so this call raises too.
    DialogScript().File(TDialogKind::Save, "/x.png");
    EXPECT_THROW(o.Execute(), EHeadlessDialog);
    // Clear drops whatever the failed call left in the script before the matching Open answer is
    // queued.
    DialogScript().Clear();
    DialogScript().File(TDialogKind::Open, "/in/photo.jpg");
    EXPECT_TRUE(o.Execute());
    EXPECT_EQ(o.FileName, "/in/photo.jpg"); // an open dialog adds nothing
    // With no Title set, the logged caption is Open.
    EXPECT_EQ(Last().Caption, "Open");
}

TEST_F(Files, FilterIndexZeroAndOneMeanTheFirstEntry) {
    TOpenDialog o;
    o.Filter = "A|*.a|B|*.b";
    // Values at or below 1 mean the first entry; values past the last entry are held at the last,
    // 2 here.
    for (int i : {-1, 0, 1}) {
        o.FilterIndex = i;
        EXPECT_EQ(o.EffectiveFilterIndex(), 1) << i;
    }
    o.FilterIndex = 2;
    EXPECT_EQ(o.EffectiveFilterIndex(), 2);
    o.FilterIndex = 9;
    EXPECT_EQ(o.EffectiveFilterIndex(), 2);
}

using Styles = DialogTest;

TEST_F(Styles, UnknownStyleShowsAnErrorAndStartUpGoesOn) {
    std::vector<std::string> applied;
    // The applier records each style name it is asked to apply.
    TStyleManager::SetStyleApplier([&](const std::string& n) { applied.push_back(n); });
    EXPECT_TRUE(TStyleManager::TrySetStyle("Aqua Light Slate"));
    EXPECT_EQ(TStyleManager::ActiveStyleName(), "Aqua Light Slate");
    EXPECT_TRUE(DialogScript().Log().empty());
    // An unknown name returns false, keeps the active style and logs one MessageDlg titled Error
    // that names the style, with no scripted answer needed.
    EXPECT_FALSE(TStyleManager::TrySetStyle("Carbon"));
    EXPECT_EQ(TStyleManager::ActiveStyleName(), "Aqua Light Slate");
    ASSERT_EQ(DialogScript().Log().size(), 1u);
    EXPECT_EQ(Last().Kind, TDialogKind::MessageDlg);
    EXPECT_EQ(Last().Caption, "Error");
    EXPECT_NE(Last().Text.find("Carbon"), std::string::npos);
    // "Windows" is recorded before "Aqua Light Slate" though the test never asks for it, and
    // "Carbon" never reaches the applier.
    EXPECT_EQ(applied, (std::vector<std::string>{"Windows", "Aqua Light Slate"}));
    TStyleManager::SetStyleApplier(nullptr);
    // The applier is removed and Windows set again so later tests start from that style.
    TStyleManager::TrySetStyle("Windows");
}
