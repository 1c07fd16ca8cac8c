/*
 * Tests for TIniFile covering four things: reading a file that does not exist, looking up sections
 * and keys with case folded for A-Z only, writing in place while keeping comments and layout, and
 * refusing bad input or a failed write without changing the file. Each test works in its own
 * temporary folder. Tests that write compare the whole file text byte for byte, so the position of
 * each line is checked too.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/rtl/IniFiles.h"
#include "support/ChildProcess.h"
#include "support/TestImages.h"

using namespace rtl;

using testimg::ReadFileText;
using testimg::WriteFileText;

namespace {

// Puts "|" after each entry, so an empty list gives "" and one comparison checks both order and
// count.
std::string Lines(const TStringList& l) {
    std::string s;
    for (int i = 0; i < l.Count(); ++i) s += l.Strings(i) + "|";
    return s;
}

TEST(TIniFile, MissingFileReadsEmpty) {
    testimg::TempDir dir;
    TIniFile ini(dir.file("none.ini"));
    TStringList l;
    l.Add("stale");
    // The stale entry shows that ReadSectionValues clears the list even when there is no file to
    // read.
    ini.ReadSectionValues("S", l);
    EXPECT_EQ(l.Count(), 0);
    EXPECT_EQ(ini.ReadString("S", "k", "def"), "def");
    EXPECT_FALSE(ini.SectionExists("S"));
}

TEST(TIniFile, ReadsInFileOrderIgnoringCaseWithVerbatimValues) {
    testimg::TempDir dir;
    WriteFileText(dir.file("a.ini"),
              "; leading comment\r\n[Other]\r\nk=other\r\n[Sec]\r\n  b = two = parts \r\n# note\r\na=\r\nnovalue\r\n"
              "C=3\r\n[sec]\r\nlate=1\r\n");
    TIniFile ini(dir.file("a.ini"));
    TStringList l;
    ini.ReadSectionValues("SEC", l);
    // Keys are trimmed, values after the first '=' stay verbatim, and lines that are comments or
    // have no '=' ("novalue") are left out.
    EXPECT_EQ(Lines(l), "b= two = parts |a=|C=3|");  // the first section of the name
    EXPECT_EQ(ini.ReadString("sec", "c", "?"), "3");
    EXPECT_EQ(ini.ReadString("Sec", "B", "?"), " two = parts ");
    EXPECT_EQ(ini.ReadString("Sec", "a", "?"), "");
    EXPECT_EQ(ini.ReadString("Sec", "missing", "?"), "?");
    // Only A-Z fold.
    WriteFileText(dir.file("u.ini"), "[\xC3\x84]\nk=1\n");
    TIniFile u(dir.file("u.ini"));
    EXPECT_TRUE(u.SectionExists("\xC3\x84"));
    EXPECT_FALSE(u.SectionExists("\xC3\xA4"));
}

TEST(TIniFile, WritesUpdateInPlaceAppendAndKeepComments) {
    testimg::TempDir dir;
    const std::string path = dir.file("w.ini");
    WriteFileText(path, "; keep me\n[A]\nx=1\n; inner\ny=2\n\n[B]\nz=3\n");
    TIniFile ini(path);
    ini.WriteString("a", "X", "10");     // in place, the file's spelling of the key kept
    ini.WriteString("A", "new", "n");    // after the section's last entry, before the blank line
    ini.WriteString("C", "c", "c1");     // a new section at the end
    EXPECT_EQ(ReadFileText(path), "; keep me\n[A]\nx=10\n; inner\ny=2\nnew=n\n\n[B]\nz=3\n[C]\nc=c1\n");
    // "w" and "W" are one key, so the later value wins under the first spelling; a value may
    // itself contain '='.
    ini.WriteStrings("B", {{"z", "a=b"}, {"w", ""}, {"W", "last"}});
    TStringList l;
    ini.ReadSectionValues("B", l);
    EXPECT_EQ(Lines(l), "z=a=b|w=last|");
}

TEST(TIniFile, LineBreaksAndBadNamesRaiseAndWriteNothing) {
    testimg::TempDir dir;
    const std::string path = dir.file("i.ini");
    WriteFileText(path, "[S]\nk=v\n");
    TIniFile ini(path);
    // A value with a line break would add a new section such as [Admin] to the file, so it is
    // refused.
    EXPECT_THROW(ini.WriteString("S", "k", "v\n[Admin]\nroot=1"), EIniFileException);
    EXPECT_THROW(ini.WriteString("S", "k", "v\rx"), EIniFileException);
    EXPECT_THROW(ini.WriteString("S", "a=b", "v"), EIniFileException);
    EXPECT_THROW(ini.WriteString("S", "", "v"), EIniFileException);
    EXPECT_THROW(ini.WriteString("S", "k\n", "v"), EIniFileException);
    EXPECT_THROW(ini.WriteString("S]", "k", "v"), EIniFileException);
    // The batch is refused as a whole: "ok" is not written either, as the final file check shows.
    EXPECT_THROW(ini.WriteStrings("S", {{"ok", "1"}, {"bad", "\n"}}), EIniFileException);
    EXPECT_EQ(ReadFileText(path), "[S]\nk=v\n");
}

TEST(TIniFile, AFailedWriteKeepsTheOldFile) {
    testimg::TempDir dir;
    const std::string path = dir.file("r.ini");
    WriteFileText(path, "[S]\nk=v\n");
    // Neither the folder itself nor a path through a regular file can be written as an ini file.
    TIniFile folder(dir.path());
    EXPECT_THROW(folder.WriteString("S", "k", "v"), Exception);
    TIniFile throughAFile(path + "/x.ini");
    EXPECT_THROW(throughAFile.WriteString("S", "k", "v"), Exception);
    TIniFile ini(path);
    // The disk fills up during the write (a file-size cap, which binds the superuser too).
    EXPECT_EQ(testchild::RunWithFileSizeCap(
                  [&] {
                      // With a 4096-byte cap the 8192-byte value cannot fit, so the child returns
                      // 0 on EFCreateError and 1 if the write went through.
                      try {
                          ini.WriteString("S", "k", std::string(8192, 'n'));
                          return 1;
                      } catch (const EFCreateError&) {
                          return 0;
                      }
                  },
                  4096),
              0);
    // After the failed capped write the file keeps its old text, so no partial write was left in
    // it.
    EXPECT_EQ(ReadFileText(path), "[S]\nk=v\n");
    if (geteuid() != 0) { // the superuser writes into read-only folders
        // A read-only folder makes the write fail, and the mode is put back before the content is
        // checked.
        chmod(dir.path().c_str(), 0555);
        EXPECT_THROW(ini.WriteString("S", "k", "new"), EFCreateError);
        chmod(dir.path().c_str(), 0755);
        EXPECT_EQ(ReadFileText(path), "[S]\nk=v\n");
    }
}

} // namespace
