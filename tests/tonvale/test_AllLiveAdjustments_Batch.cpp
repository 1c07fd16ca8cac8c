// "Batch Auto Correction" in temporary folders with tiny JPEGs made here: which files are taken,
// the per-file messages, the outputs against the window's own "Auto Correction" and JPEG save,
// and every way a source photo could be lost (links, hard links, "Correction" as the source).
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "TonvaleTestSupport.h"
#include "platform/pictor/PictorIO.h"

using namespace tonvale;
using namespace tonvaletest;
namespace fs = std::filesystem;

namespace {

std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct FileState {
    std::string bytes;
    int64_t mtime;
};
FileState StateOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return {Bytes(path), static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

struct Batch : WindowTest {
    std::string src;
    void SetUp() override {
        WindowTest::SetUp();
        src = dir.path() + "/photos";
        fs::create_directory(src);
        Create();
        // A photo open before: the start-up preview lock is released, as in use.
        OpenPhoto(*testimg::PhotoLike(12, 8, 99));
    }
    std::string Src(const std::string& name) const { return src + "/" + name; }
    std::string Out(const std::string& name) const { return src + "/Correction/" + name; }
    void Photo(const std::string& name, uint32_t seed) { WriteJPEG(Src(name), *testimg::PhotoLike(23, 17, seed)); }
    std::map<std::string, FileState> Sources() const {
        std::map<std::string, FileState> m;
        for (const auto& e : fs::directory_iterator(src))
            if (e.is_regular_file() && !e.is_symlink()) m[e.path().filename().string()] = StateOf(e.path().string());
        return m;
    }
    // Runs the command on the folder; the view's update lock, the cursor and the preview lock
    // come back to where they were.
    void Run(bool choose = true) {
        const int updates = f->PictorView1->LockUpdateCount();
        const int locks = Locks();
        vcl::DialogScript().ClearLog();
        vcl::DialogScript().Directory(src, choose);
        f->btnBatchAutoColorCorrection->Click();
        EXPECT_EQ(f->PictorView1->LockUpdateCount(), updates);
        EXPECT_EQ(Locks(), locks);
        EXPECT_EQ(f->Cursor(), vcl::crDefault);
        EXPECT_EQ(vcl::DialogScript().Pending(), 0);
    }
    std::vector<std::string> Messages() const {
        std::vector<std::string> m;
        for (const auto& e : vcl::DialogScript().Log())
            if (e.Kind != vcl::TDialogKind::SelectDirectory) m.push_back(e.Text);
        return m;
    }
    // What the window's own "Auto Correction" and JPEG save make of a source.
    std::string ByHand(const std::string& name) {
        f->PictorView1->IO().JPEG_EnableAdjustOrientation = true;
        {
            TPreviewLock lock(*f->IEProcEX1);
            f->PictorView1->IO().LoadFromFileJpeg(Src(name));
        }
        f->SpeedButton5Click(f);
        const std::string path = dir.path() + "/byhand.jpg";
        {
            TPreviewLock lock(*f->IEProcEX1);
            f->PictorView1->IO().SaveToFileJpeg(path);
        }
        f->PictorView1->ClearAll();
        return Bytes(path);
    }
};

TEST_F(Batch, TakesEveryJpgOnceReportsBadFilesAndKeepsSources) {
    EXPECT_EQ(f->btnBatchAutoColorCorrection->Caption(), "Batch Auto Correction");
    Photo("a.jpg", 1);
    Photo("B.JPG", 2);
    Photo(".hidden.Jpg", 3);
    Photo("c.jpeg", 4); // not the mask
    fs::create_directory(Src("x.jpg"));
    fs::create_directory(Src("sub"));
    WriteJPEG(Src("sub/deep.jpg"), *testimg::PhotoLike(9, 9, 5)); // no recursion
    WriteBytes(Src("damaged.jpg"), "\xFF\xD8\xFF\xE0 not really a JPEG");
    ASSERT_EQ(::mkfifo(Src("pipe.jpg").c_str(), 0600), 0);
    const auto before = Sources();
    Run();
    // Sorted ignoring case: ".hidden.Jpg", "a.jpg", "B.JPG", "damaged.jpg"; the pipe is not a
    // regular file and is not listed (it would block the reader).
    const auto messages = Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].rfind("Error while Saving Image.\r", 0), 0u) << messages[0];
    EXPECT_NE(messages[0].find("damaged.jpg"), std::string::npos) << messages[0];
    EXPECT_EQ(messages[0].find('\n'), std::string::npos); // CR only
    EXPECT_EQ(messages[1], "Process Completed");
    std::vector<std::string> outputs;
    for (const auto& e : fs::directory_iterator(src + "/Correction")) outputs.push_back(e.path().filename().string());
    std::sort(outputs.begin(), outputs.end());
    EXPECT_EQ(outputs, (std::vector<std::string>{".hidden.Jpg", "B.JPG", "a.jpg"}));
    EXPECT_EQ(Sources().size(), before.size());
    for (const auto& [name, state] : before) {
        const FileState now = StateOf(Src(name));
        EXPECT_EQ(now.bytes, state.bytes) << name;
        EXPECT_EQ(now.mtime, state.mtime) << name;
    }
    EXPECT_EQ(f->PictorView1->Proc().UndoCount(), 0);
    EXPECT_TRUE(f->PictorView1->IO().JPEG_EnableAdjustOrientation);
    // Each output is the window's "Auto Correction" plus its JPEG save of the same file.
    for (const std::string name : {"a.jpg", "B.JPG", ".hidden.Jpg"}) EXPECT_EQ(Bytes(Out(name)), ByHand(name)) << name;
}

TEST_F(Batch, EmptyFolderCancelAndASecondRunReplacingTheFirst) {
    Run(false); // cancelled: nothing at all
    EXPECT_TRUE(Messages().empty());
    EXPECT_FALSE(fs::exists(src + "/Correction"));
    Run();
    EXPECT_EQ(Messages(), std::vector<std::string>{"There are no Files in Source Folder to Process"});
    EXPECT_TRUE(fs::is_directory(src + "/Correction")); // made before the listing
    EXPECT_TRUE(fs::is_empty(src + "/Correction"));
    // An existing result is replaced; "Correction" itself is not entered.
    Photo("a.jpg", 6);
    WriteBytes(Out("a.jpg"), "old result");
    WriteJPEG(Out("inside.jpg"), *testimg::PhotoLike(9, 9, 7));
    Run();
    EXPECT_EQ(Messages(), std::vector<std::string>{"Process Completed"});
    EXPECT_EQ(Bytes(Out("a.jpg")), ByHand("a.jpg"));
    EXPECT_FALSE(fs::exists(src + "/Correction/Correction"));
}

TEST_F(Batch, LinksNeverLeadAWriteIntoASource) {
    Photo("a.jpg", 8);
    Photo("b.jpg", 9);
    const auto before = Sources();
    fs::create_directory(src + "/Correction");
    fs::create_symlink(Src("a.jpg"), Out("a.jpg")); // a link named like the photo
    fs::create_hard_link(Src("b.jpg"), Out("b.jpg"));
    Run();
    EXPECT_EQ(Messages(), std::vector<std::string>{"Process Completed"});
    for (const auto& [name, state] : before) EXPECT_EQ(StateOf(Src(name)).bytes, state.bytes) << name;
    EXPECT_FALSE(fs::is_symlink(Out("a.jpg")));
    EXPECT_EQ(Bytes(Out("a.jpg")), ByHand("a.jpg"));
    EXPECT_EQ(Bytes(Out("b.jpg")), ByHand("b.jpg"));
}

TEST_F(Batch, CorrectionAsTheSourceFolderOrAsAFileProcessesNothing) {
    Photo("a.jpg", 10);
    const auto before = Sources();
    fs::create_directory_symlink(src, src + "/Correction");
    Run();
    EXPECT_EQ(Messages(), std::vector<std::string>{"The Correction folder is the source folder. Nothing was processed."});
    EXPECT_EQ(StateOf(Src("a.jpg")).bytes, before.at("a.jpg").bytes);
    fs::remove(src + "/Correction");

    WriteBytes(src + "/Correction", "a file in the way");
    const int updates = f->PictorView1->LockUpdateCount();
    vcl::DialogScript().Directory(src);
    try {
        f->btnBatchAutoColorCorrectionClick(f);
        ADD_FAILURE() << "no error";
    } catch (const rtl::EInOutError& e) {
        EXPECT_NE(std::string(e.what()).find(src + "/Correction"), std::string::npos) << e.what();
    }
    EXPECT_EQ(f->PictorView1->LockUpdateCount(), updates);
    EXPECT_EQ(f->Cursor(), vcl::crDefault);
    EXPECT_EQ(Bytes(src + "/Correction"), "a file in the way");
}

} // namespace
