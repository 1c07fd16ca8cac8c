// The atomic replace of a file's contents: the new bytes whole, or the old file untouched; through
// links, keeping the mode, on a full disk, and the savers built on it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <vector>
#include <functional>

#include "platform/rtl/Classes.h"
#include "platform/rtl/Graphics.h"
#include "platform/rtl/SysUtils.h"
#include "processing/GraphFilter.h"
#include "support/ChildProcess.h"
#include "support/TestImages.h"

using namespace rtl;
using testimg::ReadFileText;
using testimg::TempDir;
using testimg::WriteFileText;

namespace {

int CountEntries(const std::string& dir) {
    int n = 0;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
        ::closedir(d);
    }
    return n;
}

} // namespace

TEST(ReplaceFileContents, WritesNewFileAndReplacesOldOneWhole) {
    TempDir dir;
    const std::string file = dir.path() + "/a.txt";
    EXPECT_EQ(ReplaceFileContents(file, "first", 5), 0);
    EXPECT_EQ(ReadFileText(file), "first");
    EXPECT_EQ(ReplaceFileContents(file, "xy", 2), 0);
    EXPECT_EQ(ReadFileText(file), "xy");
    EXPECT_EQ(ReplaceFileContents(file, nullptr, 0), 0);
    EXPECT_EQ(ReadFileText(file), "");
    EXPECT_EQ(CountEntries(dir.path()), 1) << "no temporary may stay beside the file";
}

TEST(ReplaceFileContents, FailuresLeaveOldFileAndNoTemporary) {
    TempDir dir;
    const std::string folder = dir.path() + "/sub";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    EXPECT_EQ(ReplaceFileContents(folder, "x", 1), EISDIR);
    EXPECT_EQ(ReplaceFileContents(dir.path() + "/missing/a.txt", "x", 1), ENOENT);
    EXPECT_EQ(CountEntries(dir.path()), 1);

    try {
        WriteFileAtomic(folder, "x", 1);
        FAIL() << "a folder in the way must raise";
    } catch (const EFCreateError& e) {
        EXPECT_NE(std::string(e.what()).find("\"" + folder + "\""), std::string::npos) << e.what();
    }
}

TEST(FileTests, RegularFilesFoldersAndCreation) {
    TempDir dir;
    const std::string file = dir.path() + "/f.acv";
    ASSERT_EQ(ReplaceFileContents(file, "x", 1), 0);
    const std::string fifo = dir.path() + "/pipe.acv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = dir.path() + "/link.acv";
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    const std::string broken = dir.path() + "/broken.acv";
    ASSERT_EQ(::symlink((dir.path() + "/nowhere").c_str(), broken.c_str()), 0);
    struct Case {
        std::string path;
        bool regular, folder;
    } cases[] = {{file, true, false}, {link, true, false}, {fifo, false, false}, {broken, false, false},
                 {dir.path(), false, true}, {dir.path() + "/missing", false, false}, {"", false, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(IsRegularFile(c.path), c.regular) << c.path;
        EXPECT_EQ(DirectoryExists(c.path), c.folder) << c.path;
    }

    const std::string deep = dir.path() + "/a/b/c/";
    EXPECT_TRUE(ForceDirectories(deep));
    EXPECT_TRUE(DirectoryExists(dir.path() + "/a/b/c"));
    EXPECT_TRUE(ForceDirectories(deep)); // already there
    EXPECT_TRUE(IsWritableFolder(deep));
    EXPECT_FALSE(ForceDirectories(file + "/sub")); // a file in the way
    EXPECT_FALSE(IsWritableFolder(file));
    if (::geteuid() != 0) { // the superuser writes anywhere
        ASSERT_EQ(::chmod((dir.path() + "/a").c_str(), 0555), 0);
        EXPECT_FALSE(IsWritableFolder(dir.path() + "/a"));
        EXPECT_FALSE(ForceDirectories(dir.path() + "/a/new"));
        ::chmod((dir.path() + "/a").c_str(), 0755);
    }
}

TEST(FileTests, UserDataFolderFollowsXdgDataHome) {
    const char* oldXdg = std::getenv("XDG_DATA_HOME");
    const std::string savedXdg = oldXdg ? oldXdg : "";
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    ::setenv("HOME", "/home/someone", 1);
    ::setenv("XDG_DATA_HOME", "/data/x/", 1);
    EXPECT_EQ(UserDataFolder("Tonvale"), "/data/x/Tonvale");
    ::setenv("XDG_DATA_HOME", "relative/path", 1); // invalid: ignored
    EXPECT_EQ(UserDataFolder("Tonvale"), "/home/someone/.local/share/Tonvale");
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(UserDataFolder("Tonvale"), "/home/someone/.local/share/Tonvale");
    if (oldXdg) ::setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
    if (oldHome) ::setenv("HOME", savedHome.c_str(), 1);
    else ::unsetenv("HOME");
}

TEST(FileTests, NamesFoundIgnoringCase) {
    TempDir dir;
    for (const char* n : {"Warm.ACV", "warm.acv", "Cold.acv"}) ASSERT_EQ(ReplaceFileContents(dir.path() + "/" + n, "", 0), 0);
    std::string found;
    EXPECT_TRUE(FindNameNoCase(dir.path(), "warm.acv", found));
    EXPECT_EQ(found, "warm.acv"); // the exact name first
    EXPECT_TRUE(FindNameNoCase(dir.path(), "WARM.acv", found));
    EXPECT_EQ(found, "Warm.ACV"); // else the first in byte order
    EXPECT_TRUE(FindNameNoCase(dir.path(), "cold.ACV", found));
    EXPECT_EQ(found, "Cold.acv");
    EXPECT_FALSE(FindNameNoCase(dir.path(), "hot.acv", found));
    EXPECT_FALSE(FindNameNoCase(dir.path() + "/missing", "cold.acv", found));
}

TEST(FileTests, InsideAFolderOnCanonicalPaths) {
    TempDir dir;
    const std::string curves = dir.path() + "/Curves";
    ASSERT_TRUE(ForceDirectories(curves + "/sub"));
    ASSERT_EQ(ReplaceFileContents(dir.path() + "/outside.acv", "", 0), 0);
    ASSERT_EQ(::symlink((dir.path() + "/outside.acv").c_str(), (curves + "/escape.acv").c_str()), 0);
    ASSERT_EQ(::symlink(dir.path().c_str(), (curves + "/up").c_str()), 0);
    struct Case {
        std::string path;
        bool inside;
    } cases[] = {
        {curves + "/new.acv", true},          // not there yet: resolved through its folder
        {curves + "/sub/x.acv", true},
        {curves + "/./new.acv", true},
        {curves + "/../new.acv", false},
        {curves + "/sub/../../x.acv", false},
        {curves + "/escape.acv", false},      // a link leading out
        {curves + "/up/x.acv", false},
        {curves, false},                      // the folder itself is not inside
        {curves + "/..", false},
        {curves + "/missing/x.acv", false},   // the parent must exist
        {dir.path() + "/CurvesX/a.acv", false}, // a name that merely starts the same
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsPathInsideFolder(c.path, curves), c.inside) << c.path;
    EXPECT_TRUE(IsPathInsideFolder(curves + "/new.acv", curves + "/"));
    EXPECT_FALSE(IsPathInsideFolder(curves + "/new.acv", dir.path() + "/missing"));
}

// A device, a pipe or a socket under the name (or behind a link) is refused, not renamed over:
// it keeps its kind and no temporary stays. The device is made in the test folder, never /dev.
TEST(ReplaceFileContents, SomethingThatIsNotARegularFileIsRefusedAndKept) {
    TempDir dir;
    struct Node {
        const char* name;
        mode_t kind;
    };
    std::vector<Node> nodes;
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0644), 0);
    nodes.push_back({"pipe", S_IFIFO});
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sockPath = dir.file("sock");
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, sockPath.c_str(), sockPath.size() + 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    nodes.push_back({"sock", S_IFSOCK});
    // A character device like /dev/null: only where the test may make one (root with mknod).
    if (::mknod(dir.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) nodes.push_back({"null", S_IFCHR});
    ASSERT_EQ(::symlink("pipe", dir.file("to-pipe").c_str()), 0);
    nodes.push_back({"to-pipe", S_IFIFO});
    const int entries = CountEntries(dir.path());
    for (const Node& n : nodes) {
        SCOPED_TRACE(n.name);
        const std::string path = dir.file(n.name);
        EXPECT_EQ(ReplaceFileContents(path, "x", 1), EINVAL);
        try {
            WriteFileAtomic(path, "x", 1);
            ADD_FAILURE() << "must raise";
        } catch (const EFCreateError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + path + "\". It is not a regular file");
        }
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, n.kind);
        EXPECT_EQ(CountEntries(dir.path()), entries);
    }
    ::close(sock);
}

// ---- links, modes, a full disk and the savers built on the replace ----

namespace {

bool IsLink(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

unsigned ModeOf(const std::string& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// Runs body in a child whose files may grow to at most 4 KiB (as if the disk were full past that);
// its exit code, -1 when it did not exit.
int WithFullDiskAt4K(const std::function<int()>& body) { return testchild::RunWithFileSizeCap(body, 4096); }

} // namespace

TEST(ReplaceFileContents, ThroughALinkTheTargetIsReplacedAndTheLinkStays) {
    TempDir dir;
    const std::string real = dir.path() + "/real.txt";
    WriteFileText(real, "old");
    ASSERT_EQ(::symlink("real.txt", (dir.path() + "/link.txt").c_str()), 0);  // relative
    ASSERT_EQ(::symlink((dir.path() + "/link.txt").c_str(), (dir.path() + "/chain.txt").c_str()), 0);
    EXPECT_EQ(ReplaceFileContents(dir.path() + "/chain.txt", "new", 3), 0);
    EXPECT_TRUE(IsLink(dir.path() + "/link.txt"));
    EXPECT_TRUE(IsLink(dir.path() + "/chain.txt"));
    EXPECT_EQ(ReadFileText(real), "new");
    // A link to a file not yet there creates it.
    ASSERT_EQ(::symlink("later.txt", (dir.path() + "/dangling.txt").c_str()), 0);
    EXPECT_EQ(ReplaceFileContents(dir.path() + "/dangling.txt", "made", 4), 0);
    EXPECT_TRUE(IsLink(dir.path() + "/dangling.txt"));
    EXPECT_EQ(ReadFileText(dir.path() + "/later.txt"), "made");
    EXPECT_EQ(CountEntries(dir.path()), 5);
    // A loop of links is refused.
    ASSERT_EQ(::symlink("b", (dir.path() + "/a").c_str()), 0);
    ASSERT_EQ(::symlink("a", (dir.path() + "/b").c_str()), 0);
    EXPECT_EQ(ReplaceFileContents(dir.path() + "/a", "x", 1), ELOOP);
    EXPECT_TRUE(IsLink(dir.path() + "/a"));
}

TEST(ReplaceFileContents, TheReplacedFileKeepsItsModeButAHardLinkKeepsTheOldContent) {
    TempDir dir;
    const std::string secret = dir.path() + "/secret.txt";
    WriteFileText(secret, "old");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    EXPECT_EQ(ReplaceFileContents(secret, "new", 3), 0);
    EXPECT_EQ(ModeOf(secret), 0600u);
    ASSERT_EQ(::chmod(secret.c_str(), 0751), 0);
    EXPECT_EQ(ReplaceFileContents(secret, "again", 5), 0);
    EXPECT_EQ(ModeOf(secret), 0751u);
    // The rename gives the name a new file: a second hard link still sees the old content.
    const std::string other = dir.path() + "/other.txt";
    ASSERT_EQ(::link(secret.c_str(), other.c_str()), 0);
    EXPECT_EQ(ReplaceFileContents(secret, "newest", 6), 0);
    EXPECT_EQ(ReadFileText(secret), "newest");
    EXPECT_EQ(ReadFileText(other), "again");
}

TEST(ReplaceFileContents, AFullDiskLeavesTheOldFileWholeAndNoTemporary) {
    TempDir dir;
    const std::string file = dir.path() + "/doc.bin";
    WriteFileText(file, "old content");
    const std::string big(64 * 1024, 'x');
    EXPECT_EQ(WithFullDiskAt4K([&] { return ReplaceFileContents(file, big.data(), big.size()) == EFBIG ? 0 : 1; }), 0);
    EXPECT_EQ(ReadFileText(file), "old content");
    EXPECT_EQ(CountEntries(dir.path()), 1);
}

// Every saver of the class library and of the filter files goes through the replace: on a full
// disk the error names the file and the old file stays whole.
TEST(ReplaceFileContents, EverySaverKeepsTheOldFileOnAFullDisk) {
    const std::string big(64 * 1024, 'x');
    const std::pair<const char*, std::function<void(const std::string&)>> savers[] = {
        {"TMemoryStream", [&](const std::string& f) {
             TMemoryStream ms;
             ms.WriteBuffer(big.data(), static_cast<int64_t>(big.size()));
             ms.SaveToFile(f);
         }},
        {"TGraphic", [](const std::string& f) { TBitmap(200, 200).SaveToFile(f); }},
        {"filter file", [](const std::string& f) {
             // The filter file is 43 bytes: written through a link to a 0600 file instead.
             pictor::TGraphFilter filter{};
             filter.Divisor = 1;
             pictor::SaveFilterToFile(f, filter);
         }},
    };
    for (const auto& [name, save] : savers) {
        SCOPED_TRACE(name);
        TempDir dir;
        const std::string file = dir.path() + "/saved.dat";
        WriteFileText(file, "old content");
        ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
        ASSERT_EQ(::symlink("saved.dat", (dir.path() + "/link.dat").c_str()), 0);
        if (std::string(name) == "filter file") {
            save(dir.path() + "/link.dat");
            EXPECT_TRUE(IsLink(dir.path() + "/link.dat"));
            EXPECT_EQ(ReadFileText(file).size(), 43u);
            EXPECT_EQ(ModeOf(file), 0600u);
            EXPECT_THROW(save(dir.path()), EFCreateError); // a folder
            continue;
        }
        const int code = WithFullDiskAt4K([&] {
            try {
                save(dir.path() + "/link.dat");
            } catch (const EFCreateError& e) {
                return std::string(e.what()).find("\"" + dir.path() + "/link.dat\"") != std::string::npos ? 0 : 2;
            }
            return 1;
        });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(ReadFileText(file), "old content");
        EXPECT_TRUE(IsLink(dir.path() + "/link.dat"));
        EXPECT_EQ(CountEntries(dir.path()), 2);
    }
}
