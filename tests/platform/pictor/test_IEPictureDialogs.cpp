// The picture dialogs: filters built from the pack's read and write rows (every offered
// extension really loads or saves), answers scripted through DialogScript, the flags kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "platform/pictor/IEPictureDialogs.h"
#include "platform/pictor/IEView.h"
#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIOTestSupport.h"
#include "support/FakePictureDialogs.h"
#include "support/TestImageFiles.h"
#include "support/TestImages.h"

using namespace pictor;

namespace {

// Tests the pictor open and save dialogs: how their filter strings come from the format table's
// read and write rows, how scripted answers or a fake picture backend drive Execute, how the save
// dialog picks a format from the typed name and the chosen entry, and how option rows are clamped,
// kept per dialog and applied to a TPictorIO writer. The fixture clears the dialog script and
// unsets the backend before each test and clears the script after, so queued answers cannot carry
// over. Tests parse Filter with vcl::ParseFilter and turn zero-based vector positions into
// one-based FilterIndex values. ExtOf keeps the text after the last dot, or the whole mask when
// there is none. The later tests cover preview scaling over a chessboard, the starting folder and
// the handoff to the backend.
std::string ExtOf(const std::string& mask) { return mask.substr(mask.find_last_of('.') + 1); }

struct PictureDialogsTest : ::testing::Test {
    void SetUp() override {
        vcl::DialogScript().Clear();
        // With no backend, an unscripted Execute has nowhere to show, which is the headless case
        // ScriptedAnswersAndTheLog expects to throw.
        vcl::SetDialogBackend(nullptr);
    }
    void TearDown() override { vcl::DialogScript().Clear(); }
};

TEST_F(PictureDialogsTest, OpenFilterOffersEveryReadableFormatFirstTogether) {
    TOpenPictorDialog dlg;
    const std::vector<vcl::TFilterEntry> e = vcl::ParseFilter(dlg.Filter);
    int readRows = 0;
    std::vector<std::string> allMasks;
    for (const TIEFileFormatInfo& f : IEFileFormats())
        if (f.ReadSupport) ++readRows;
    // Two leading entries, the combined one and "all files", come before one entry per readable
    // format row; with 20 read rows the parse would give 22 entries.
    ASSERT_EQ(static_cast<int>(e.size()), 2 + readRows);
    // rfind with start position 0 matches only at the very start, so comparing its result with 0
    // is a starts-with test.
    EXPECT_EQ(e[0].Description.rfind("File grafici comuni (", 0), 0u);
    EXPECT_EQ(e[1].Description, "Tutti (*.*)");
    EXPECT_EQ(e[1].Masks, (std::vector<std::string>{"*.*"}));
    // The first entry joins the masks of all the others, in their order.
    for (size_t i = 2; i < e.size(); ++i) allMasks.insert(allMasks.end(), e[i].Masks.begin(), e[i].Masks.end());
    EXPECT_EQ(e[0].Masks, allMasks);
    // The JPEG row is the first readable row, so its entry sits right after the two leading ones
    // and lists all five of its masks.
    EXPECT_EQ(e[2].Description, "JPEG Bitmap (*.jpg;*.jpeg;*.jpe;*.jif;*.jfif)");
    // Large documents open from the PSD entry.
    bool psd = false;
    for (const vcl::TFilterEntry& entry : e) psd |= entry.Description == "Photoshop PSD (*.psd;*.psb)";
    EXPECT_TRUE(psd);
    // Each entry's masks name the extensions of its own format, and the lookup agrees.
    size_t row = 2;
    for (const TIEFileFormatInfo& f : IEFileFormats()) {
        if (!f.ReadSupport) continue;
        for (const std::string& m : e[row].Masks) {
            EXPECT_EQ(m.rfind("*.", 0), 0u) << m;
            // Prefixing "x." makes a file name with the mask's extension, so every offered mask
            // must map back to this row's type, in lower and in upper case.
            EXPECT_EQ(IEExtToFileFormat("x." + ExtOf(m)), f.FileType) << m;
            std::string upper = ExtOf(m);
            for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            EXPECT_EQ(IEExtToFileFormat("X." + upper), f.FileType) << upper;
        }
        EXPECT_EQ(e[row].Description.rfind(f.FullName, 0), 0u);
        ++row;
    }
    // The open dialog only accepts existing files.
    EXPECT_TRUE(dlg.Options & vcl::ofFileMustExist);
}

TEST_F(PictureDialogsTest, ExtensionLookupIgnoresCaseAndKnowsOnlyReadRows) {
    struct Case {
        const char* name;
        TIOFileType type;
    };
    // Only the extension after the file name's last dot counts: "b.TIFF" under a folder named like
    // a PNG is TIFF, "a.jpg.txt" is judged by txt, and a trailing dot or a dot only in the folder
    // gives ioUnknown.
    const Case cases[] = {{"a.JPG", ioJPEG}, {"a.Jpeg", ioJPEG}, {"dir.png/b.TIFF", ioTIFF}, {"a.pgm", ioPXM},
                          {"a.PSD", ioPSD},  {"a.psb", ioPSD},     {"a.PSB", ioPSD},
                          {"a.xyz", ioUnknown}, {"a.", ioUnknown},   {"dir.png/noext", ioUnknown},
                          {"a.jpg.txt", ioUnknown}};
    for (const Case& c : cases) EXPECT_EQ(IEExtToFileFormat(c.name), c.type) << c.name;
}

TEST_F(PictureDialogsTest, EveryOfferedSaveFormatWritesAFileThatLoadsBack) {
    TSavePictorDialog dlg;
    const std::vector<vcl::TFilterEntry> e = vcl::ParseFilter(dlg.Filter);
    ASSERT_FALSE(e.empty());
    // Unlike the open filter, the save filter starts straight with JPEG, with no combined or
    // all-files entry, and each entry has exactly one mask.
    EXPECT_EQ(e[0].Description, "JPEG Bitmap (JPG)");
    EXPECT_EQ(e[0].Masks, (std::vector<std::string>{"*.jpg"}));
    testimg::TempDir dir;
    std::set<std::string> seen;
    for (const vcl::TFilterEntry& entry : e) {
        ASSERT_EQ(entry.Masks.size(), 1u) << entry.Description;
        const std::string ext = ExtOf(entry.Masks[0]);
        // Two entries write .bmp files (Windows and OS/2 bitmaps); every other name is offered once.
        EXPECT_TRUE(seen.insert(ext).second || ext == "bmp") << "offered twice: " << ext;
        // "Name (EXT)" with the extension in capitals.
        std::string upper = ext;
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_NE(entry.Description.find("(" + upper + ")"), std::string::npos) << entry.Description;
        // Each offered extension is written from a 9x7 gradient and read back, proving that a
        // writer and a reader exist for it and that the size survives.
        auto img = testimg::Gradient(9, 7);
        const std::string path = dir.file("out." + ext);
        TPictorIO out(img.get());
        ASSERT_NO_THROW(out.SaveToFile(path)) << ext;
        TIEBitmap back;
        TPictorIO in(&back);
        ASSERT_NO_THROW(in.LoadFromFile(path)) << ext;
        EXPECT_EQ(back.Width(), 9) << ext;
        EXPECT_EQ(back.Height(), 7) << ext;
    }
    EXPECT_TRUE(seen.count("png"));
    EXPECT_TRUE(dlg.Options & vcl::ofOverwritePrompt);
}

TEST_F(PictureDialogsTest, ScriptedAnswersAndTheLog) {
    TOpenPictorDialog open;
    // File queues one answer for the next Open dialog; Execute consumes it and logs the dialog
    // kind with the dialog's filter text.
    vcl::DialogScript().File(vcl::TDialogKind::Open, "/photos/a.png");
    ASSERT_TRUE(open.Execute());
    EXPECT_EQ(open.FileName, "/photos/a.png");
    ASSERT_EQ(vcl::DialogScript().Log().size(), 1u);
    EXPECT_EQ(vcl::DialogScript().Log()[0].Kind, vcl::TDialogKind::Open);
    EXPECT_EQ(vcl::DialogScript().Log()[0].Text, open.Filter);

    // A name without extension takes the chosen entry's.
    TSavePictorDialog save;
    const std::vector<vcl::TFilterEntry> e = vcl::ParseFilter(save.Filter);
    // pngEntry stays 0 if no entry matches; the +1 turns the vector position into the one-based
    // index the script and FilterIndex use.
    int pngEntry = 0;
    for (size_t i = 0; i < e.size(); ++i)
        if (e[i].Masks[0] == "*.png") pngEntry = static_cast<int>(i) + 1;
    ASSERT_GT(pngEntry, 0);
    // The flag marks the answer as accepted and the last argument picks the entry; "/out/result"
    // has no extension, so Execute appends ".png" from that entry.
    vcl::DialogScript().File(vcl::TDialogKind::Save, "/out/result", true, pngEntry);
    ASSERT_TRUE(save.Execute());
    EXPECT_EQ(save.FileName, "/out/result.png");
    EXPECT_EQ(save.FilterIndex, pngEntry);
    // Cancel leaves the name.
    vcl::DialogScript().File(vcl::TDialogKind::Save, "/elsewhere/x.jpg", false);
    // The false flag is a cancel: Execute returns false and FileName keeps its previous value.
    EXPECT_FALSE(save.Execute());
    EXPECT_EQ(save.FileName, "/out/result.png");
    // Unscripted and headless: raises instead of waiting.
    EXPECT_THROW(open.Execute(), vcl::EHeadlessDialog);
}

TEST_F(PictureDialogsTest, TheChosenEntryPicksTheFormatOnlyForItsOwnExtension) {
    TSavePictorDialog save;
    const std::vector<vcl::TFilterEntry> e = vcl::ParseFilter(save.Filter);
    // Returns the one-based index of the entry with this exact description, or 0 when there is
    // none, which the asserts below reject.
    auto entry = [&](const std::string& description) {
        for (size_t i = 0; i < e.size(); ++i)
            if (e[i].Description == description) return static_cast<int>(i) + 1;
        return 0;
    };
    const int os2 = entry("OS/2 Bitmap (BMP)"), windows = entry("Windows Bitmap (BMP)"), tga = entry("Targa Bitmap (TGA)");
    ASSERT_GT(os2, 0);
    ASSERT_GT(windows, 0);
    ASSERT_GT(tga, 0);
    struct Case {
        int entry;
        const char* name;
        int type;
    };
    // The chosen entry decides the format only when the typed extension matches its mask, ignoring
    // case: both bmp entries tell OS/2 from Windows, but OS/2 with a.png or Targa with a.bmp give
    // 0.
    const Case cases[] = {
        {os2, "/out/a.bmp", ioBMPOS2}, {os2, "/out/A.BMP", ioBMPOS2}, {windows, "/out/a.bmp", ioBMP},
        {os2, "/out/a.png", 0},        {tga, "/out/a.tga", ioTGA},    {tga, "/out/a.bmp", 0},
    };
    for (const Case& c : cases) {
        vcl::DialogScript().File(vcl::TDialogKind::Save, c.name, true, c.entry);
        ASSERT_TRUE(save.Execute());
        EXPECT_EQ(save.SaveFileType(), c.type) << c.name << " entry " << c.entry;
    }
    // A filter of other entries maps nothing.
    save.Filter = "Photoshop File|*.psd|OS/2|*.bmp";
    vcl::DialogScript().File(vcl::TDialogKind::Save, "/out/a.bmp", true, 2);
    ASSERT_TRUE(save.Execute());
    EXPECT_EQ(save.SaveFileType(), 0);
}

TEST_F(PictureDialogsTest, FlagsAreKept) {
    TSavePictorDialog save;
    EXPECT_TRUE(save.ShowPreview);
    EXPECT_FALSE(save.AdvancedOptions);
    save.ShowPreview = false;
    save.AdvancedOptions = true;
    EXPECT_FALSE(save.ShowPreview);
    EXPECT_TRUE(save.AdvancedOptions);
    rtl::TComponent owner;
    // The dialog registers with its owner on construction, as the component count of one shows.
    auto* open = new TOpenPictorDialog(&owner);
    EXPECT_EQ(open->Owner(), &owner);
    EXPECT_EQ(owner.ComponentCount(), 1);
}

// ---- Format options, preview, starting folder ----

const TIEFormatOption& OptionOf(const std::string& key) {
    // Returns the first row with this key; several rows can share a key, one per format, and the
    // test below checks that such rows agree.
    for (const TIEFormatOption& o : IEFormatOptions())
        if (o.Key == key) return o;
    // A missing key records a test failure but still returns a row, so the caller always gets a
    // valid reference.
    ADD_FAILURE() << "no option " << key;
    return IEFormatOptions().front();
}

TEST_F(PictureDialogsTest, TheOptionRowsStartAtThePacksDefaultsAndBelongToWritableFormats) {
    // A writer on a null bitmap serves only as the source of field defaults; nothing is loaded or
    // saved with it.
    const TPictorIO fresh(static_cast<TIEBitmap*>(nullptr));
    EXPECT_EQ(OptionOf("JPEG_Quality").Default(), fresh.JPEG_Quality);
    EXPECT_EQ(OptionOf("JPEG_Quality").Default(), 90);
    EXPECT_EQ(OptionOf("PNG_Compression").Default(), 3);
    EXPECT_EQ(OptionOf("TIFF_Compression").Default(), ioTIFF_DEFLATE);
    EXPECT_EQ(OptionOf("TGA_Compressed").Default(), fresh.TGA_Compressed);
    EXPECT_EQ(OptionOf("TGA_Compressed").Default(), 1);
    // Switches show 0/1, the JPEG 2000 rate (a fraction of the uncompressed size) in per cent.
    EXPECT_EQ(OptionOf("GIF_Dithering").Default(), fresh.GIF_Dithering ? 1 : 0);
    EXPECT_EQ(OptionOf("GIF_Dithering").Default(), 1);
    EXPECT_EQ(OptionOf("J2000_Lossless").Default(), fresh.J2000_Lossless ? 1 : 0);
    EXPECT_EQ(OptionOf("J2000_Lossless").Default(), 0);
    EXPECT_EQ(OptionOf("J2000_Rate").Default(), 100);
    {
        // The defaults written back leave every field as a fresh writer has it.
        TPictorIO io(static_cast<TIEBitmap*>(nullptr));
        // Each field is moved off its default first, so equality after ApplyOptions proves that a
        // new dialog writes its defaults back instead of leaving the fields alone.
        io.JPEG_Quality = 1;
        io.GIF_Dithering = false;
        io.J2000_Lossless = true;
        io.J2000_Rate = 0.25;
        TSavePictorDialog().ApplyOptions(io);
        EXPECT_EQ(io.JPEG_Quality, fresh.JPEG_Quality);
        EXPECT_EQ(io.GIF_Dithering, fresh.GIF_Dithering);
        EXPECT_EQ(io.J2000_Lossless, fresh.J2000_Lossless);
        EXPECT_EQ(io.J2000_Rate, fresh.J2000_Rate);
    }
    std::map<std::string, const TIEFormatOption*> byKey;
    for (const TIEFormatOption& o : IEFormatOptions()) {
        // Rows under one key are one field: the same caption, range and choices.
        auto [first, isNew] = byKey.emplace(o.Key, &o);
        if (!isNew) {
            EXPECT_EQ(first->second->Field, o.Field) << o.Key;
            EXPECT_STREQ(first->second->Caption, o.Caption) << o.Key;
            EXPECT_EQ(first->second->Min, o.Min) << o.Key;
            EXPECT_EQ(first->second->Max, o.Max) << o.Key;
            EXPECT_EQ(first->second->Choices.size(), o.Choices.size()) << o.Key;
            // Rows sharing a key must belong to different file types, as J2000_Lossless does for
            // JP2 and J2K.
            EXPECT_NE(first->second->FileType, o.FileType) << o.Key;
        }
        EXPECT_LE(o.Min, o.Default()) << o.Key;
        EXPECT_GE(o.Max, o.Default()) << o.Key;
        if (!o.Choices.empty()) {
            // A row with choices has one per value in its range; Min 0 and Max 3 would need 4
            // choices.
            EXPECT_EQ(static_cast<int>(o.Choices.size()), o.Max - o.Min + 1) << o.Key;
        }
        bool written = false;
        // Each option row must target a format that the pack can write.
        for (const TIEFileFormatInfo& f : IEFileFormats()) written |= f.FileType == o.FileType && f.WriteSupport;
        EXPECT_TRUE(written) << o.Key;
    }
    // The formats with no settings offer none; titles name the format.
    EXPECT_TRUE(IEFormatOptionsOf(ioBMP).empty());
    ASSERT_EQ(IEFormatOptionsOf(ioJPEG).size(), 1u);
    EXPECT_EQ(IEFormatOptionsTitle(ioJPEG), "JPG Options");
    EXPECT_EQ(IEFormatOptionsTitle(ioTIFF), "TIF Options");
    EXPECT_EQ(IEFormatOptionsTitle(ioTGA), "TGA Options");
    EXPECT_EQ(IEFormatOptionsTitle(ioGIF), "GIF Options");
    EXPECT_EQ(IEFormatOptionsTitle(ioJ2K), "J2K Options");
    for (TIOFileType t : {ioJP2, ioJ2K}) {
        const auto rows = IEFormatOptionsOf(t);
        // JP2 and J2K each list the lossless switch first and the rate second.
        ASSERT_EQ(rows.size(), 2u) << t;
        EXPECT_STREQ(rows[0]->Key, "J2000_Lossless");
        EXPECT_STREQ(rows[1]->Key, "J2000_Rate");
    }
    // The other writers of our own formats have no settings.
    for (TIOFileType t : {ioPCX, ioDCX, ioWBMP, ioBMPOS2, ioPXM}) EXPECT_TRUE(IEFormatOptionsOf(t).empty()) << t;
}

TEST_F(PictureDialogsTest, TheTargaSwitchPicksRunLengthOrPlainRows) {
    // Cells of 20 pixels: runs for the encoder to find.
    auto img = testimg::Checkerboard(120, 80, 20);
    // 120*80*3 = 28800 bytes of 24-bit pixels; the size check compares the file against half of
    // that, 14400.
    const uintmax_t raw = uintmax_t(120) * 80 * 3;
    testimg::TempDir dir;
    const TIEFormatOption& rle = OptionOf("TGA_Compressed");
    struct Case {
        int value; // -1: the dialog's default
        uint8_t imageType; // the header's third byte: 2 plain true colour, 10 run-length encoded
        bool smallerThanRaw;
    };
    // -1 leaves the option unset so the dialog default applies and gives the same result as 1; the
    // file names come out as out0, out1 and out2.
    const Case cases[] = {{-1, 10, true}, {0, 2, false}, {1, 10, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        TSavePictorDialog save;
        if (c.value >= 0) save.SetOptionValue(rle, c.value);
        const std::string path = dir.file("out" + std::to_string(c.value + 1) + ".tga");
        TPictorIO io(img.get());
        save.ApplyOptions(io);
        ASSERT_NO_THROW(io.SaveToFile(path));
        const std::string bytes = testimg::ReadFileText(path);
        ASSERT_GT(bytes.size(), 18u);
        // Byte 2 of the 18-byte header holds the image type.
        EXPECT_EQ(static_cast<uint8_t>(bytes[2]), c.imageType);
        EXPECT_EQ(bytes.size() < raw / 2, c.smallerThanRaw) << bytes.size();
        const auto back = testimg::ReadImage(path);
        ASSERT_TRUE(back);
        // An empty string from CompareBitmaps means the pictures are equal, so run-length and
        // plain rows both read back exactly.
        EXPECT_EQ(testimg::CompareBitmaps(*back, *img, false), "");
    }
}

TEST_F(PictureDialogsTest, ChosenValuesAreClampedAndReachTheWriter) {
    TSavePictorDialog save;
    const TIEFormatOption& quality = OptionOf("JPEG_Quality");
    const TIEFormatOption& level = OptionOf("PNG_Compression");
    const TIEFormatOption& tiff = OptionOf("TIFF_Compression");
    EXPECT_EQ(save.OptionValue(quality), 90);
    save.SetOptionValue(quality, 0);
    // Values outside a row's range are clamped: quality 0 becomes 1 and 500 becomes 100.
    EXPECT_EQ(save.OptionValue(quality), 1);
    save.SetOptionValue(quality, 500);
    EXPECT_EQ(save.OptionValue(quality), 100);
    save.SetOptionValue(quality, 25);
    save.SetOptionValue(level, 9);
    save.SetOptionValue(tiff, ioTIFF_UNCOMPRESSED);
    const TIEFormatOption& rate = OptionOf("J2000_Rate");
    // The rate is clamped the same way, to 1..100 per cent.
    save.SetOptionValue(rate, 0);
    EXPECT_EQ(save.OptionValue(rate), 1);
    save.SetOptionValue(rate, 250);
    EXPECT_EQ(save.OptionValue(rate), 100);
    save.SetOptionValue(rate, 12);
    save.SetOptionValue(OptionOf("GIF_Dithering"), 0);
    // The switch clamps any value above 1, here 7, to 1.
    save.SetOptionValue(OptionOf("J2000_Lossless"), 7);
    EXPECT_EQ(save.OptionValue(OptionOf("J2000_Lossless")), 1);
    // The J2K rows share the JP2 rows' values.
    EXPECT_EQ(save.OptionValue(*IEFormatOptionsOf(ioJ2K)[1]), 12);
    auto img = testimg::PhotoLike(64, 48);
    TPictorIO io(img.get());
    save.ApplyOptions(io);
    EXPECT_EQ(io.JPEG_Quality, 25);
    EXPECT_EQ(io.PNG_Compression, 9);
    EXPECT_EQ(io.TIFF_Compression, ioTIFF_UNCOMPRESSED);
    EXPECT_FALSE(io.GIF_Dithering);
    EXPECT_TRUE(io.J2000_Lossless);
    // The per-cent rate reaches the writer as a fraction: 12 becomes 0.12.
    EXPECT_EQ(io.J2000_Rate, 0.12);
    // Another dialog keeps its own values.
    EXPECT_EQ(TSavePictorDialog().OptionValue(quality), 90);
}

TEST_F(PictureDialogsTest, EachSettingChangesTheFileAndThePicturesStillReadBack) {
    // A smooth picture: every compression scheme shrinks it, none loses a lossless pixel.
    auto img = testimg::Gradient(120, 80);
    // 28800 raw bytes; smallerThanRaw means the file stays under 14400.
    const size_t raw = size_t(120) * 80 * 3;
    testimg::TempDir dir;
    struct Case {
        const char* ext;
        const char* key;
        int value;
        bool lossless;
        bool smallerThanRaw;
        const char* alsoKey = nullptr; // a second setting, when the case needs one
        int alsoValue = 0;
    };
    // PNG level 0 and TIFF uncompressed or packbits stay above half the raw size; the other
    // schemes go below it.
    const Case cases[] = {
        {"png", "PNG_Compression", 0, true, false},       {"png", "PNG_Compression", 9, true, true},
        {"tif", "TIFF_Compression", ioTIFF_UNCOMPRESSED, true, false},
        {"tif", "TIFF_Compression", ioTIFF_LZW, true, true},
        {"tif", "TIFF_Compression", ioTIFF_PACKBITS, true, false},
        {"tif", "TIFF_Compression", ioTIFF_DEFLATE, true, true},
        {"jpg", "JPEG_Quality", 10, false, true},         {"jpg", "JPEG_Quality", 100, false, true},
        // 100 % of the uncompressed size is lossless; the switch makes any rate lossless.
        {"jp2", "J2000_Rate", 100, true, true},           {"jp2", "J2000_Rate", 20, false, true},
        {"j2k", "J2000_Rate", 4, false, true},            {"j2k", "J2000_Rate", 4, true, true, "J2000_Lossless", 1},
        {"gif", "GIF_Dithering", 0, false, true},         {"gif", "GIF_Dithering", 1, false, true},
    };
    std::map<std::string, uintmax_t> sizes;
    std::map<std::string, std::unique_ptr<TIEBitmap>> pictures;
    int n = 0;
    for (const Case& c : cases) {
        // what names the case as key=value and keys the maps; the second J2K rate-4 case gets
        // ",J2000_Lossless=1" appended, so the plain "J2000_Rate=4" entry is the lossy one.
        std::string what = std::string(c.key) + "=" + std::to_string(c.value);
        TSavePictorDialog save;
        save.SetOptionValue(OptionOf(c.key), c.value);
        if (c.alsoKey) {
            save.SetOptionValue(OptionOf(c.alsoKey), c.alsoValue);
            what += std::string(",") + c.alsoKey + "=" + std::to_string(c.alsoValue);
        }
        // n gives each case its own file, so no case overwrites another's output.
        const std::string path = dir.file("out" + std::to_string(++n) + "." + c.ext);
        TPictorIO io(img.get());
        save.ApplyOptions(io);
        ASSERT_NO_THROW(io.SaveToFile(path)) << what;
        const uintmax_t size = std::filesystem::file_size(path);
        sizes[what] = size;
        // Packbits finds no runs in a gradient; level 0 stores.
        EXPECT_EQ(size < raw / 2, c.smallerThanRaw) << what << ": " << size;
        auto back = testimg::ReadImage(path);
        ASSERT_TRUE(back) << what;
        if (c.lossless) {
            EXPECT_EQ(testimg::CompareBitmaps(*back, *img, false), "") << what;
        } else if (std::string(c.ext) != "gif") {
            // Lossy, yet near the picture. (The 256-colour GIFs are compared below.)
            EXPECT_NE(testimg::CompareBitmaps(*back, *img, false), "") << what;
            // A lossy case must differ from the source yet keep a PSNR above 30 dB.
            EXPECT_GT(iotest::PSNR(*back, *img), 30.0) << what;
        }
        pictures[what] = std::move(back);
    }
    // Each setting must move the size the expected way, not only produce a readable file.
    EXPECT_LT(sizes["JPEG_Quality=10"], sizes["JPEG_Quality=100"]);
    EXPECT_LT(sizes["PNG_Compression=9"], sizes["PNG_Compression=0"]);
    EXPECT_LT(sizes["TIFF_Compression=" + std::to_string(ioTIFF_DEFLATE)],
              sizes["TIFF_Compression=" + std::to_string(ioTIFF_UNCOMPRESSED)]);
    // A lower rate, a smaller code stream, within the share of the raw size asked for.
    EXPECT_LT(sizes["J2000_Rate=4"], sizes["J2000_Rate=20"]);
    EXPECT_LT(sizes["J2000_Rate=20"], sizes["J2000_Rate=100"]);
    // 28800*4/100 = 1152, so the rate-4 stream may take at most 1352 bytes, the 200 leaving room
    // for headers.
    EXPECT_LE(sizes["J2000_Rate=4"], raw * 4 / 100 + 200);
    // Dithering picks other palette indices for the same picture, and keeps the gradient's mean
    // where nearest colours band.
    const TIEBitmap& plain = *pictures["GIF_Dithering=0"];
    const TIEBitmap& dithered = *pictures["GIF_Dithering=1"];
    EXPECT_NE(testimg::CompareBitmaps(plain, dithered, false), "");
    EXPECT_GT(iotest::PSNR(plain, *img), 25.0);
    EXPECT_GT(iotest::PSNR(dithered, *img), 25.0);
}

TEST_F(PictureDialogsTest, TheChosenFormatComesFromTheTypedNameElseTheFilterEntry) {
    TSavePictorDialog save;
    const std::vector<vcl::TFilterEntry> e = vcl::ParseFilter(save.Filter);
    int png = 0, tif = 0;
    for (size_t i = 0; i < e.size(); ++i) {
        if (e[i].Masks[0] == "*.png") png = static_cast<int>(i) + 1;
        if (e[i].Masks[0] == "*.tif") tif = static_cast<int>(i) + 1;
    }
    ASSERT_GT(png, 0);
    ASSERT_GT(tif, 0);
    struct Case {
        const char* typed;
        int filterIndex;
        TIOFileType expected;
    };
    // A known typed extension wins over the entry (photo.JPG with the PNG entry gives JPEG); a
    // missing or unknown one falls back to the entry; index 0 means the first entry, JPEG, and an
    // index past the list gives ioUnknown.
    const Case cases[] = {{"photo.JPG", png, ioJPEG}, {"photo", png, ioPNG},     {"photo", tif, ioTIFF},
                          {"", tif, ioTIFF},          {"a.b/photo", png, ioPNG}, {"photo.xyz", tif, ioTIFF},
                          {"photo", 0, ioJPEG}, // the dialog's own entry: the first
                          {"photo", 999, ioUnknown}};
    for (const Case& c : cases) EXPECT_EQ(save.ChosenFileType(c.typed, c.filterIndex), c.expected) << c.typed;
    save.FilterIndex = png;
    // With one argument, ChosenFileType uses the dialog's own FilterIndex.
    EXPECT_EQ(save.ChosenFileType("photo"), ioPNG);
}

TEST_F(PictureDialogsTest, ThePreviewFitsTheBoxAndShowsTransparencyOnTheChessboard) {
    // Left half clear, right half one opaque colour (so the sampling does not matter).
    const TRGB colour{10, 200, 30};
    auto img = testimg::Gradient(400, 100);
    TIEBitmap& alpha = *img->AlphaChannel();
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 400; ++x) {
            // Alpha 0 makes the left half fully clear and 255 the right half fully opaque, filled
            // with one colour.
            alpha.Pixels_ie8(x, y) = x < 200 ? 0 : 255;
            if (x >= 200) img->Pixels_ie24RGB(x, y) = colour;
        }
    rtl::TBitmap out;
    // 400x100 fits a 200x200 box at half scale, keeping its shape: 200x50, with preview columns
    // below 100 taken from the clear half.
    IEPreviewPicture(*img, 200, 200, out);
    ASSERT_EQ(out.Width(), 200);
    ASSERT_EQ(out.Height(), 50);
    const auto at = [&](int x, int y) {
        // Each preview row is read as three bytes per pixel.
        const uint8_t* p = out.ScanLine(y) + 3 * x;
        return TRGB{p[0], p[1], p[2]};
    };
    // Clear: the chessboard, both of its colours; opaque: the picture's own pixel.
    for (int y : {0, 20, 49})
        for (int x : {0, 17, 99}) EXPECT_EQ(at(x, y), IEChessboardAt(x, y)) << x << "," << y;
    EXPECT_NE(IEChessboardAt(0, 0), IEChessboardAt(16, 0));
    // Preview columns from 101 on come from source columns 200 and up, the opaque colour, so no
    // chessboard shows through.
    for (int x : {101, 150, 199}) EXPECT_EQ(at(x, 10), colour) << x;

    // Small pictures are not enlarged; an empty one gives an empty preview.
    auto small = testimg::Gradient(30, 20);
    IEPreviewPicture(*small, 200, 200, out);
    EXPECT_EQ(out.Width(), 30);
    EXPECT_EQ(out.Height(), 20);
    // An empty picture gives a preview of width 0.
    IEPreviewPicture(TIEBitmap(), 200, 200, out);
    EXPECT_EQ(out.Width(), 0);
}

TEST_F(PictureDialogsTest, AFilePreviewReadsPicturesAndRefusesTheRest) {
    testimg::TempDir dir;
    auto img = testimg::Gradient(300, 150);
    testimg::WritePNG(dir.file("a.png"), *img);
    testimg::WriteFileText(dir.file("notes.png"), "not a picture");
    rtl::TBitmap out;
    // 300x150 scaled to fit 100x100 keeps its shape: 100x50.
    ASSERT_TRUE(IEPreviewFile(dir.file("a.png"), 100, 100, out));
    EXPECT_EQ(out.Width(), 100);
    EXPECT_EQ(out.Height(), 50);
    // A .png holding text fails to load, so the call returns false and leaves an empty preview.
    EXPECT_FALSE(IEPreviewFile(dir.file("notes.png"), 100, 100, out));
    EXPECT_EQ(out.Width(), 0);
    EXPECT_FALSE(IEPreviewFile(dir.file("missing.png"), 100, 100, out));
}

TEST_F(PictureDialogsTest, TheDialogStartsInThePhotosFolderWhenThereIsOne) {
    testimg::TempDir dir;
    std::filesystem::create_directory(dir.file("photos"));
    TOpenPictorDialog open;
    open.InitialDir = "/kept";
    struct Case {
        std::string photo;
        std::string expected;
    };
    // An empty name, a folder that does not exist and a bare name all keep InitialDir; only an
    // existing folder replaces it.
    const Case cases[] = {{"", "/kept"},
                          {dir.file("gone/a.png"), "/kept"},
                          {"a.png", "/kept"}, // no folder to go by
                          {dir.file("photos/a.png"), dir.file("photos")}};
    for (const Case& c : cases) {
        // Reset on each pass, since an earlier case may have changed InitialDir.
        open.InitialDir = "/kept";
        open.StartInFolderOf(c.photo);
        EXPECT_EQ(open.InitialDir, c.expected) << c.photo;
    }
}

TEST_F(PictureDialogsTest, UnscriptedDialogsGoToThePictureBackendWithTheirImage) {
    testimg::TFakePictureDialogs fake;
    TSavePictorDialog save;
    auto img = testimg::Gradient(30, 20);
    save.PreviewImage = img.get();
    save.InitialDir = "/photos";
    // answer is the name the backend returns; act runs on the dialog as the user would and picks
    // entry 2.
    fake.answer = "/out/x";
    fake.act = [](TOpenPictorDialog& d) { d.FilterIndex = 2; };
    ASSERT_TRUE(save.Execute());
    // shown counts the times the backend was called; it also received the starting folder and the
    // preview image.
    EXPECT_EQ(fake.shown, 1);
    EXPECT_EQ(fake.initialDir, "/photos");
    EXPECT_EQ(fake.previewWidth, 30);
    // The chosen entry's extension is added as the class library's dialog adds it.
    const std::vector<vcl::TFilterEntry> e = vcl::ParseFilter(save.Filter);
    // FilterIndex 2 is e[1], so that entry's mask supplies the extension added to "/out/x".
    EXPECT_EQ(save.FileName, "/out/x." + ExtOf(e[1].Masks[0]));
    // A script still answers first; cancel is false.
    vcl::DialogScript().File(vcl::TDialogKind::Save, "/scripted.png");
    ASSERT_TRUE(save.Execute());
    EXPECT_EQ(save.FileName, "/scripted.png");
    // The scripted answer is used first, so the backend's count stays at 1.
    EXPECT_EQ(fake.shown, 1);
    // An empty answer is a cancel: Execute returns false, yet the backend was shown a second time.
    fake.answer.clear();
    EXPECT_FALSE(save.Execute());
    EXPECT_EQ(fake.shown, 2);
}

} // namespace
