// Curves presets: the folder and its list, the bytes written, loading files written elsewhere or
// damaged, the name rules, the case-insensitive replace and the text form.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/pictor/IEView.h"
#include "platform/rtl/SysUtils.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "support/TestImages.h"
#include "tonvale/AcvFormat.h"
#include "tonvale/uCurvesCorrection.h"

using namespace tonvale;
using vcl::DialogScript;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // Reads the whole file as raw bytes; a missing file gives an empty vector.
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
// ASSERT inside a void helper stops only this helper on failure; the calling test goes on.
void WriteFile(const std::string& path, const Bytes& b) { ASSERT_EQ(rtl::ReplaceFileContents(path, b.data(), b.size()), 0); }

std::vector<std::string> Items(const vcl::TComboBox& c) {
    std::vector<std::string> v;
    for (int i = 0; i < c.Items.Count(); ++i) v.push_back(c.Items[i]);
    return v;
}

int Entries(const std::string& dir) {
    int n = 0;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) n += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
        ::closedir(d);
    }
    return n;
}

// Fixture with a program folder at temp/bin, so presets go to temp/bin/Curves/. XDG_DATA_HOME is
// pointed at temp/data for the fallback folder. TearDown restores it, or unsets it if it was not
// set before.
struct PresetsTest : ::testing::Test {
    testimg::TempDir dir;
    std::string exeDir, curves, savedExe, savedXdg;
    bool hadXdg = false;
    pictor::TPictorView view;

    void SetUp() override {
        DialogScript().Clear();
        exeDir = dir.path() + "/bin";
        ASSERT_TRUE(rtl::ForceDirectories(exeDir));
        curves = exeDir + "/Curves/";
        savedExe = vcl::Application->ExeName();
        vcl::Application->SetExeName(exeDir + "/Tonvale_64");
        if (const char* x = std::getenv("XDG_DATA_HOME")) {
            hadXdg = true;
            savedXdg = x;
        }
        ::setenv("XDG_DATA_HOME", (dir.path() + "/data").c_str(), 1);
        view.SetClientSize(400, 300);
        view.IEBitmap()->Assign(*testimg::PhotoLike(64, 48));
    }
    void TearDown() override {
        vcl::Application->SetExeName(savedExe);
        if (hadXdg) ::setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
        vcl::Application->DestroyComponents();
        DialogScript().Clear();
    }
    TFormCurvesCorrection* NewDialog() {
        auto* d = vcl::CreateForm<TFormCurvesCorrection>(nullptr, &view);
        d->LoadImage(*view.IEBitmap());
        return d;
    }
    void Save(TFormCurvesCorrection& d, const std::string& name, bool ok = true) {
        // Queues the answer for the next input box, the name and whether it is confirmed; btnAdd
        // then shows that box and saves.
        DialogScript().Input(name, ok);
        d.btnAdd->Click();
    }
    bool MessageShown(const std::string& text) const {
        for (const auto& e : DialogScript().Log())
            if (e.Text == text) return true;
        return false;
    }
};

// Copies the dialog's 1-based point arrays into the 0-based preset form, so curves can be compared
// with what the preset code reads or writes.
TAcvCurves CurvesOf(const TFormCurvesCorrection& d) {
    TAcvCurves a;
    for (int k = 0; k < 4; ++k) {
        a[static_cast<size_t>(k)].Count = d.Curves.nPts[k];
        for (int j = 0; j < d.Curves.nPts[k]; ++j) {
            a[static_cast<size_t>(k)].Input[static_cast<size_t>(j)] = d.Curves.ptX[k][j + 1];
            a[static_cast<size_t>(k)].Output[static_cast<size_t>(j)] = d.Curves.ptY[k][j + 1];
        }
    }
    return a;
}

} // namespace

TEST_F(PresetsTest, AMissingFolderIsCreatedBesideTheProgramWithAnEmptyList) {
    auto* d = NewDialog();
    // The folder is chosen and created when the dialog is made, before any preset is saved.
    EXPECT_EQ(d->CurvesPath, curves);
    EXPECT_TRUE(rtl::DirectoryExists(curves));
    EXPECT_EQ(d->cbPreset->Items.Count(), 0);
    EXPECT_EQ(d->cbPreset->DropDownCount, 20);
    EXPECT_TRUE(d->cbPreset->Sorted());
}

TEST_F(PresetsTest, FallsBackToTheUsersDataFolder) {
    // "Curves" cannot be a folder beside the program (a file is in the way).
    WriteFile(exeDir + "/Curves", {1});
    // A file named Curves beside the program blocks the folder, so ChooseCurvesPath takes the
    // users' data folder under XDG_DATA_HOME and creates it.
    EXPECT_EQ(ChooseCurvesPath(exeDir), dir.path() + "/data/Tonvale/Curves/");
    EXPECT_TRUE(rtl::DirectoryExists(dir.path() + "/data/Tonvale/Curves"));
    auto* d = NewDialog();
    EXPECT_EQ(d->CurvesPath, dir.path() + "/data/Tonvale/Curves/");
    ::unlink((exeDir + "/Curves").c_str());
    // The superuser can write into a 0555 folder, so this part would not show the fallback when
    // run as root.
    if (::geteuid() != 0) { // a read-only program folder (the superuser would write anyway)
        const std::string ro = dir.path() + "/ro";
        ASSERT_TRUE(rtl::ForceDirectories(ro));
        ::chmod(ro.c_str(), 0555);
        EXPECT_EQ(ChooseCurvesPath(ro), dir.path() + "/data/Tonvale/Curves/");
        ::chmod(ro.c_str(), 0755);
        ASSERT_TRUE(rtl::ForceDirectories(ro + "/Curves"));
        ::chmod((ro + "/Curves").c_str(), 0555); // there, but not writable
        EXPECT_EQ(ChooseCurvesPath(ro), dir.path() + "/data/Tonvale/Curves/");
        ::chmod((ro + "/Curves").c_str(), 0755);
    }
    // With the blocking file gone, the folder beside the program is preferred again.
    EXPECT_EQ(ChooseCurvesPath(exeDir), curves); // writable again: beside the program
}

TEST_F(PresetsTest, SavingTheIdentityWritesTheDocumentedBytesAndSelectsTheEntry) {
    auto* d = NewDialog();
    Save(*d, "Neutral");
    Bytes expected = {0x00, 0x04, 0x00, 0x05};
    // Four header bytes, then five curves that each read count 2, point (0, 0) and point (255,
    // 255), as big-endian 16-bit numbers.
    for (int k = 0; k < 5; ++k) expected.insert(expected.end(), {0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0xFF});
    EXPECT_EQ(ReadFile(curves + "Neutral.acv"), expected);
    EXPECT_EQ(Items(*d->cbPreset), std::vector<std::string>{"Neutral"});
    // The saved name is selected in the list at once.
    EXPECT_EQ(d->cbPreset->ItemIndex(), 0);
    const auto* entry = &DialogScript().Log().front();
    EXPECT_EQ(entry->Caption, "Give the curve a name");
    EXPECT_EQ(entry->Text, "Please type a name ");

    ASSERT_TRUE(d->SetCurve("0,0,128,180,255,255|0,0,255,255|0,0,255,255|0,0,255,255"));
    Save(*d, "Bright");
    const Bytes bright = ReadFile(curves + "Bright.acv");
    // The first curve's bytes: count 3, then output before input for each point, so (128, 180) is
    // written as 0x00B4 then 0x0080.
    EXPECT_EQ(Bytes(bright.begin() + 4, bright.begin() + 18),
              (Bytes{0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0xB4, 0x00, 0x80, 0x00, 0xFF, 0x00, 0xFF}));
    EXPECT_EQ(Items(*d->cbPreset), (std::vector<std::string>{"Bright", "Neutral"}));
    // The list is sorted, so Bright comes first and is the selected item.
    EXPECT_EQ(d->cbPreset->ItemIndex(), 0);
}

TEST_F(PresetsTest, ASavedPresetReadsBackWithTheSameTables) {
    auto* d = NewDialog();
    ASSERT_TRUE(d->SetCurve("0,10,60,90,128,100,255,240|0,0,40,80,255,255|5,0,250,255|0,0,64,32,192,224,200,180"));
    const TAcvCurves points = CurvesOf(*d);
    const TCurveLUTs tables = d->Curves.CurveLUT;
    Save(*d, "Mixed");
    d->ResetAll1->Click();
    // Switching to blue before the load shows that loading keeps the shown channel.
    d->rbBlue->UserClick();
    d->cbPreset->UserSelect(0);
    EXPECT_EQ(CurvesOf(*d), points);
    EXPECT_EQ(d->Curves.CurveLUT, tables);
    EXPECT_EQ(d->Curves.CurChannel, 3); // the channel shown before the load
    // Blue ends at input 200 with output 180: inputs above map to 180, shown or not.
    for (int v = 201; v < 256; ++v) EXPECT_EQ(d->Curves.CurveLUT[3][static_cast<size_t>(v)], 180);
}

TEST_F(PresetsTest, ListsRegularFilesSortedWithoutExtensions) {
    // A folder and a pipe with the preset extension must both be left out of the list.
    ASSERT_TRUE(rtl::ForceDirectories(curves + "dir.acv"));
    ASSERT_EQ(::mkfifo((curves + "pipe.acv").c_str(), 0600), 0);
    const Bytes identity = AcvEncode([] {
        TAcvCurves c;
        for (auto& k : c) {
            k.Count = 2;
            k.Input[1] = k.Output[1] = 255;
        }
        return c;
    }());
    for (const char* n : {"beta.acv", "Alpha.acv", "alpha.txt", ".hidden.acv", "gamma.v1.acv"})
        WriteFile(curves + n, identity);
    auto* d = NewDialog();
    // Regular files not starting with a dot are listed with their last extension removed:
    // alpha.txt shows as "alpha", gamma.v1.acv as "gamma.v1". The folder, the pipe and the hidden
    // file are absent.
    EXPECT_EQ(Items(*d->cbPreset), (std::vector<std::string>{"Alpha", "alpha", "beta", "gamma.v1"}));
    // "alpha" opens "alpha.acv", found whatever its case: Alpha.acv.
    DialogScript().ClearLog();
    d->cbPreset->UserSelect(1);
    // An empty log means the load succeeded without any message.
    EXPECT_TRUE(DialogScript().Log().empty());
    // The pipe is not listed; reached by name it is refused at once, nothing changes.
    d->cbPreset->Items.Add("pipe");
    d->SetCurve("0,0,100,50,255,255|0,0,255,255|0,0,255,255|0,0,255,255");
    const TAcvCurves before = CurvesOf(*d);
    // Loading by list index throws EFOpenError for a pipe, a folder or a missing file. The
    // exception reaches the caller before any curve is touched.
    EXPECT_THROW(d->LoadCurvesPreset(d->cbPreset->Items.IndexOf("pipe")), rtl::EFOpenError);
    d->cbPreset->Items.Add("dir");
    EXPECT_THROW(d->LoadCurvesPreset(d->cbPreset->Items.IndexOf("dir")), rtl::EFOpenError);
    d->cbPreset->Items.Add("missing");
    EXPECT_THROW(d->LoadCurvesPreset(d->cbPreset->Items.IndexOf("missing")), rtl::EFOpenError);
    EXPECT_EQ(CurvesOf(*d), before);
}

TEST_F(PresetsTest, DamagedFilesShowOneMessageAndChangeNothing) {
    ASSERT_TRUE(rtl::ForceDirectories(curves));
    TAcvCurves good;
    for (auto& k : good) {
        k.Count = 3;
        k.Input = {0, 100, 255};
        k.Output = {0, 30, 255};
    }
    const Bytes file = AcvEncode(good);
    Bytes v3 = file;
    // The version byte becomes 3, which the reader refuses with its own message.
    v3[1] = 3;
    Bytes equal = file;
    // Byte 13 is the low byte of the second point's input. Setting it to 0 makes that input equal
    // the first point's.
    equal[8 + 4 + 1] = 0; // the second point's input equals the first's
    Bytes highByte = file;
    // Byte 6 is the high byte of the first point's output, which becomes 256, beyond a byte.
    highByte[6] = 1;
    Bytes longer = file;
    longer.resize(700, 0xAB); // trailing bytes beyond what is read
    struct Case {
        const char* name;
        Bytes bytes;
        const char* message; // null: loads
    } cases[] = {
        {"version3", v3, "This file version is not supported. Sorry!"},
        {"equal", equal, "This file is not a valid curves file."},
        {"high", highByte, "This file is not a valid curves file."},
        {"short", Bytes(file.begin(), file.begin() + 20), "This file is not a valid curves file."},
        {"empty", {}, "This file is not a valid curves file."},
        {"long", longer, nullptr},
    };
    // All files are written before the dialog exists, so every name is in its list.
    for (const Case& c : cases) WriteFile(curves + c.name + ".acv", c.bytes);
    auto* d = NewDialog();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        d->ResetAll1->Click();
        // Cleared by hand so that a successful load can be seen setting it, and a refused one
        // leaving it unset.
        d->CurvesChangedSinceApply = false;
        DialogScript().ClearLog();
        d->cbPreset->UserSelect(d->cbPreset->Items.IndexOf(c.name));
        if (c.message) {
            ASSERT_EQ(DialogScript().Log().size(), 1u);
            EXPECT_EQ(DialogScript().Log()[0].Text, c.message);
            // A refused file leaves the identity curves from the reset, not half-loaded points.
            for (int k = 0; k < 4; ++k) EXPECT_EQ(d->Curves.nPts[k], 2);
            EXPECT_FALSE(d->CurvesChangedSinceApply);
        } else {
            EXPECT_TRUE(DialogScript().Log().empty());
            EXPECT_EQ(CurvesOf(*d), good);
            EXPECT_TRUE(d->CurvesChangedSinceApply);
        }
    }
}

TEST_F(PresetsTest, NamesThatCannotBecomeAPresetAreRefused) {
    auto* d = NewDialog();
    // Refused: path separators, a drive colon, the dot names, control characters, NUL, and leading
    // or trailing blanks or dots.
    const std::string refused[] = {"a/b", "..", ".", "a\\b", "c:d", std::string("a\0b", 3), "tab\there", "x\x7f",
                                   " lead", "trail ", ".dot", "dot.", "../../escape"};
    for (const std::string& name : refused) {
        SCOPED_TRACE(name);
        DialogScript().ClearLog();
        Save(*d, name);
        EXPECT_TRUE(MessageShown("This name cannot be used for a preset."));
        EXPECT_FALSE(IsValidPresetName(name));
    }
    // Nothing was written in the presets folder.
    EXPECT_EQ(Entries(curves), 0);
    // Nothing beside it either: the temporary folder holds only the program folder.
    EXPECT_EQ(Entries(dir.path()), 1); // nothing written beside the folder either
    EXPECT_EQ(d->cbPreset->Items.Count(), 0);
    for (const char* ok : {"My curve", "a.b", "x", "Ünïcode"}) EXPECT_TRUE(IsValidPresetName(ok)) << ok;

    // Cancel writes nothing (the default "User" is not saved); an empty name does nothing.
    DialogScript().ClearLog();
    // A cancelled box and an empty name both return without a file or a message.
    Save(*d, "Whatever", false);
    Save(*d, "");
    EXPECT_EQ(Entries(curves), 0);
    EXPECT_TRUE(DialogScript().Log().size() == 2); // the two input boxes, no message
}

TEST_F(PresetsTest, SavingUnderAnExistingNameInAnotherCaseReplacesThatFile) {
    auto* d = NewDialog();
    Save(*d, "Warm");
    ASSERT_TRUE(d->SetCurve("0,0,128,160,255,255|0,20,255,255|0,0,255,255|0,0,255,235"));
    const TAcvCurves warmer = CurvesOf(*d);
    Save(*d, "WARM");
    // "WARM" matches Warm.acv regardless of case, so that file is rewritten in place rather than a
    // second one created.
    EXPECT_EQ(Entries(curves), 1);
    TAcvCurves read;
    // The file keeps its first spelling, Warm.acv, and now holds the warmer curves.
    const Bytes bytes = ReadFile(curves + "Warm.acv");
    ASSERT_EQ(AcvDecode(bytes.data(), bytes.size(), read), TAcvStatus::Ok);
    EXPECT_EQ(read, warmer);
    EXPECT_EQ(Items(*d->cbPreset), std::vector<std::string>{"Warm"});
    EXPECT_EQ(d->cbPreset->ItemIndex(), 0);
    // Selecting the saved entry did not reload it; the file on disk may change meanwhile.
    d->ResetAll1->Click();
    EXPECT_EQ(d->Curves.nPts[0], 2);
}

TEST_F(PresetsTest, WriterFailuresReachTheHandlerAndLeaveNothing) {
    auto* d = NewDialog();
    // A folder with the preset's file name makes the write fail.
    ASSERT_TRUE(rtl::ForceDirectories(curves + "Blocked.acv")); // a folder in the way
    // EFCreateError leaves the click handler and reaches the caller, with no message shown and no
    // list entry added.
    EXPECT_THROW(Save(*d, "Blocked"), rtl::EFCreateError);
    EXPECT_THROW(Save(*d, std::string(300, 'n')), rtl::EFCreateError); // too long a name
    // The only entry is the blocking folder; the over-long name left nothing behind.
    EXPECT_EQ(Entries(curves), 1);
    EXPECT_EQ(d->cbPreset->Items.Count(), 0);
}

TEST_F(PresetsTest, TheTextFormOfACurveSet) {
    auto* d = NewDialog();
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"0,0,255,255|0,0,255,255|0,0,255,255", false},                        // three curves
        {"0,0,255,255|0,0,255,255|0,0,255,255|0,0,255,255|junk", true},         // a fifth is ignored
        {"  0,0,255,255|0,0,255,255|0,0,255,255|0,0,255,255\r\n", true},       // blanks at the ends
        {"0,0,10,10,10,20,255,255|0,0,255,255|0,0,255,255|0,0,255,255", false}, // equal inputs
        {"0,0,300,255|0,0,255,255|0,0,255,255|0,0,255,255", false},             // beyond 0..255
        {"0,0|0,0,255,255|0,0,255,255|0,0,255,255", false},                     // one point
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        d->ResetAll1->Click();
        d->CurvesChangedSinceApply = false;
        EXPECT_EQ(d->SetCurve(c.text), c.ok);
        // The changed flag is set only when the text is accepted.
        EXPECT_EQ(d->CurvesChangedSinceApply, c.ok);
        if (!c.ok) {
            for (int k = 0; k < 4; ++k) EXPECT_EQ(d->Curves.nPts[k], 2);
        }
    }
    // An odd item is dropped; a non-numeric item counts as 0; a curve's own blanks are ignored.
    ASSERT_TRUE(d->SetCurve("x,5,128,200,255,255,77| 0,0,255,255 |0,0,255,255|0,0,255,255"));
    EXPECT_EQ(d->Curves.nPts[0], 3);
    EXPECT_EQ(d->Curves.ptX[0][1], 0);
    EXPECT_EQ(d->Curves.ptY[0][1], 5);
    EXPECT_EQ(d->Curves.ptY[0][2], 200);
    EXPECT_EQ(d->Curves.CurveLUT[0][0], 5);
}
