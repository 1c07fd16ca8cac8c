// The atomic replace of a file's contents: the new bytes whole, or the old file untouched.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/rtl/SysUtils.h"

using namespace rtl;

namespace {

struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/rtl_files_XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

std::string ReadAll(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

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
    const std::string file = dir.path + "/a.txt";
    EXPECT_EQ(ReplaceFileContents(file, "first", 5), 0);
    EXPECT_EQ(ReadAll(file), "first");
    EXPECT_EQ(ReplaceFileContents(file, "xy", 2), 0);
    EXPECT_EQ(ReadAll(file), "xy");
    EXPECT_EQ(ReplaceFileContents(file, nullptr, 0), 0);
    EXPECT_EQ(ReadAll(file), "");
    EXPECT_EQ(CountEntries(dir.path), 1) << "no temporary may stay beside the file";
}

TEST(ReplaceFileContents, FailuresLeaveOldFileAndNoTemporary) {
    TempDir dir;
    const std::string folder = dir.path + "/sub";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    EXPECT_EQ(ReplaceFileContents(folder, "x", 1), EISDIR);
    EXPECT_EQ(ReplaceFileContents(dir.path + "/missing/a.txt", "x", 1), ENOENT);
    EXPECT_EQ(CountEntries(dir.path), 1);

    try {
        WriteFileAtomic(folder, "x", 1);
        FAIL() << "a folder in the way must raise";
    } catch (const EFCreateError& e) {
        EXPECT_NE(std::string(e.what()).find("\"" + folder + "\""), std::string::npos) << e.what();
    }
}
