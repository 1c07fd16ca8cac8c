/*
 * Tests the binary preset format of TgmLevelsTool: file sizes and header bytes, round trips with
 * and without tables, header and data errors with their message texts, damaged input that must
 * leave the tool unchanged, and file names, messages and stream errors. Save and Load go through
 * an in-memory stream, so two saves compared as byte vectors show whether any field changed.
 * Customise moves every setting away from its default, so a round trip checks every field. PutI32
 * and PutF64 patch single little-endian fields inside saved bytes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/gr32/GR32.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"
#include "support/ChildProcess.h"
#include "support/TestImages.h"
#include "tonvale/levels/gmLevelsTool.h"

using namespace tonvale;
using gr32::TBitmap32;

namespace {

// These texts are compared exactly with OutputMsg after stream loads; loads from a file put the
// quoted file name after "the file" instead.
const std::string HeaderMsg = "Cannot open the file,\n\rbecause the file header data is not correct.";
const std::string VersionMsg = "Cannot open the file, \n\rbecause the file version is higher than this program supports.";
const std::string DataMsg = "Cannot open the file,\n\rbecause the file data is not correct.";

// Returns every byte written, from the start of a fresh stream.
std::vector<uint8_t> Save(const TgmLevelsTool& tool) {
    rtl::TMemoryStream s;
    tool.SaveToStream(&s);
    return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size());
}

bool Load(TgmLevelsTool& tool, const std::vector<uint8_t>& bytes) {
    rtl::TMemoryStream s;
    // An empty vector skips the write and leaves an empty stream. Rewinding to 0 makes
    // LoadFromStream read from the first byte.
    if (!bytes.empty()) s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    s.SetPosition(0);
    return tool.LoadFromStream(&s);
}

// A tool with every kind of setting away from its default.
void Customise(TgmLevelsTool& tool) {
    TgmLevels& l = *tool.Levels();
    // The values differ per channel so fields cannot be swapped unnoticed, e.g. channel 4: gamma
    // 4.25, input 7 to 246, output 28 to 219, slider 393; slider 0 is -7.
    for (int c = 0; c < 5; ++c) {
        l.SetGamma(c, 0.25 + c);
        l.SetLowInput(c, 3 + c);
        l.SetHighInput(c, 250 - c);
        l.SetLowOutput(c, 7 * c);
        l.SetHighOutput(c, 255 - 9 * c);
        tool.SetSliderPos(c, 100 * c - 7);
    }
    l.CalculateTransfers();
    // Channel 2 is not the default 0, so the saved channel field is checked.
    tool.SetChannel(2);
}

// Writes v low byte first; -5 becomes FB FF FF FF. The vector must already hold at + 4 bytes.
void PutI32(std::vector<uint8_t>& b, size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}
void PutF64(std::vector<uint8_t>& b, size_t at, double v) {
    uint64_t bits;
    // memcpy takes the double's bit pattern without breaking aliasing rules.
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(bits >> (8 * i));
}

TEST(LevelsPreset, SizesAndHeaderBytes) {
    TBitmap32 src(4, 4);
    TgmLevelsTool tool(src);
    // 1432 bytes with no tables; three 256-byte tables add 768, giving 2200.
    EXPECT_EQ(Save(tool).size(), 1432u);
    tool.Map(src, {csRed, csGreen, csBlue});
    const std::vector<uint8_t> bytes = Save(tool);
    ASSERT_EQ(bytes.size(), 2200u);
    // Four identifier bytes, then version 1 as a little-endian 32-bit number.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8), (std::vector<uint8_t>{0x56, 0x4C, 0x4D, 0x47, 1, 0, 0, 0}));
    // Fields in order and little-endian: identity tables, then the defaults.
    EXPECT_EQ(bytes[8 + 200], 200);
    // Offset 796 = 8 header + 768 tables + 20: gamma of channel 0, five doubles up to 836.
    EXPECT_EQ(bytes[8 + 768 + 20 + 0], 0x00);   // gamma 1.0 = 3F F0 00 ... little-endian
    EXPECT_EQ(bytes[8 + 768 + 20 + 7], 0x3F);
    EXPECT_EQ(bytes[8 + 768 + 20 + 6], 0xF0);
    // 856 = 836 + 20 bytes of low inputs: the first high input.
    EXPECT_EQ(bytes[88 + 768], 0xFF);             // high input of channel 0 = 255
    // A null stream is ignored when saving and refused when loading.
    tool.SaveToStream(nullptr);
    EXPECT_FALSE(tool.LoadFromStream(nullptr));
}

TEST(LevelsPreset, RoundTripsWithNoneAndThreeTables) {
    TBitmap32 src(4, 4);
    for (bool mapped : {false, true}) {
        TgmLevelsTool writer(src);
        Customise(writer);
        if (mapped) writer.LUTSetup(3);
        const std::vector<uint8_t> bytes = Save(writer);
        TgmLevelsTool reader(src);
        // The reader holds three tables, and this copy of the record shares their storage, so the
        // check below shows that the load overwrites those tables in place.
        if (mapped) reader.LUTSetup(3);
        const TgmToneLut shared = reader.LUT();
        ASSERT_TRUE(Load(reader, bytes)) << mapped;
        EXPECT_EQ(reader.DataErrorType(), ldetNone);
        EXPECT_EQ(Save(reader), bytes) << "every field read back";
        EXPECT_EQ(reader.Channel(), 2);
        // Channel 4 was given 0.25 + 4.
        EXPECT_EQ(reader.Levels()->GetGamma(4), 4.25);
        EXPECT_EQ(reader.GetSliderPos(0), -7);
        if (mapped) {
            EXPECT_EQ((*shared.LUTs)[1], writer.LUT().Table(1)) << "tables of the same count are written in place";
        }
    }
}

TEST(LevelsPreset, CrossCountFilesAndVersionZero) {
    TBitmap32 src(4, 4);
    TgmLevelsTool three(src), none(src);
    Customise(three);
    three.LUTSetup(3);
    // A three-table file into a tool holding none: it holds three afterwards.
    TgmLevelsTool reader(src);
    // The reader starts with no tables; equal saves show the tables and every setting arrived.
    ASSERT_TRUE(Load(reader, Save(three)));
    EXPECT_EQ(reader.LUT().TableCount(), 3);
    EXPECT_EQ(Save(reader), Save(three));
    // A table-less file into a tool holding three: it holds none.
    ASSERT_TRUE(Load(reader, Save(none)));
    EXPECT_EQ(reader.LUT().TableCount(), 0);
    EXPECT_EQ(Save(reader), Save(none));
    // Version 0 is read like version 1.
    std::vector<uint8_t> v0 = Save(three);
    // Byte 4 is the low byte of the version.
    v0[4] = 0;
    TgmLevelsTool old(src);
    EXPECT_TRUE(Load(old, v0));
    // Channel 3 got a low input of 3 + 3.
    EXPECT_EQ(old.Levels()->GetLowInput(3), 6);
}

TEST(LevelsPreset, HeaderErrorsWithTheirTexts) {
    TBitmap32 src(4, 4);
    TgmLevelsTool good(src);
    Customise(good);
    std::vector<uint8_t> badId = Save(good), v2 = Save(good), vMax = Save(good);
    badId[0] = 'X';
    v2[4] = 2;
    // As unsigned this is 4294967295, above 1; read as signed it would be -1 and pass.
    vMax[4] = vMax[5] = vMax[6] = vMax[7] = 0xFF; // compared unsigned
    const struct { const char* what; std::vector<uint8_t> bytes; TgmLevelsDataErrorType kind; std::string msg; } cases[] = {
        {"identifier", badId, ldetIDError, HeaderMsg},
        {"version 2", v2, ldetVersionError, VersionMsg},
        {"version FFFFFFFF", vMax, ldetVersionError, VersionMsg},
    };
    for (const auto& c : cases) {
        TgmLevelsTool tool(src);
        // Tables are held so that the comparison also shows they survived the refusal.
        tool.LUTSetup(3);
        const std::vector<uint8_t> before = Save(tool);
        EXPECT_FALSE(Load(tool, c.bytes)) << c.what;
        EXPECT_EQ(tool.DataErrorType(), c.kind) << c.what;
        EXPECT_EQ(tool.OutputMsg(), c.msg) << c.what;
        EXPECT_EQ(Save(tool), before) << c.what;
    }
    // A later good read keeps the message and sets the kind back.
    TgmLevelsTool tool(src);
    // The failed load leaves HeaderMsg, and the good load does not clear it; only DataErrorType
    // goes back to ldetNone.
    EXPECT_FALSE(Load(tool, badId));
    EXPECT_TRUE(Load(tool, Save(good)));
    EXPECT_EQ(tool.DataErrorType(), ldetNone);
    EXPECT_EQ(tool.OutputMsg(), HeaderMsg);
}

// Cut at every field edge and inside fields, one byte extra, empty, 7 bytes, gammas that are not
// finite, channels outside 0 to 4: refused, the tool exactly as it was.
TEST(LevelsPreset, DamagedFilesAreRefusedAndChangeNothing) {
    TBitmap32 src(4, 4);
    TgmLevelsTool writer(src);
    Customise(writer);
    const std::vector<uint8_t> plain = Save(writer);
    writer.LUTSetup(3);
    const std::vector<uint8_t> three = Save(writer);
    struct Case { std::string what; std::vector<uint8_t> bytes; TgmLevelsDataErrorType kind; };
    std::vector<Case> cases;
    // Keeps the first n bytes.
    auto cut = [](const std::vector<uint8_t>& b, size_t n) { return std::vector<uint8_t>(b.begin(), b.begin() + n); };
    // Field edges of the table-less file, then inside fields.
    for (size_t n : {8, 28, 68, 88, 108, 128, 148, 1428, 10, 30, 72, 100, 1000, 1430, 1431})
        cases.push_back({"plain cut at " + std::to_string(n), cut(plain, n), ldetDataError});
    // Field edges of the three-table file (none of them 1432 + 256 k bytes), then inside fields.
    for (size_t n : {264, 520, 776, 796, 836, 856, 876, 896, 916, 2196, 9, 300, 800, 1500, 2199})
        cases.push_back({"three cut at " + std::to_string(n), cut(three, n), ldetDataError});
    // Fewer than 8 bytes fail at the header, so they give an ID error and not a data error.
    for (size_t n : {0, 1, 4, 7}) cases.push_back({"header cut at " + std::to_string(n), cut(plain, n), ldetIDError});
    std::vector<uint8_t> extra = three;
    extra.push_back(0);
    cases.push_back({"one byte extra", extra, ldetDataError});
    const size_t gammaAt = 8 + 768 + 20;
    // The last four bytes of the three-table file hold the channel; in the table-less file they
    // sit at 1428.
    const size_t channelAt = 2196;
    for (int g = 0; g < 5; ++g)
        for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()}) {
            std::vector<uint8_t> b = three;
            // One case per channel's gamma and per non-finite value.
            PutF64(b, gammaAt + 8 * g, bad);
            cases.push_back({"gamma " + std::to_string(g) + " " + std::to_string(bad), b, ldetDataError});
        }
    for (int32_t ch : {-1, 5, INT32_MIN, INT32_MAX}) {
        std::vector<uint8_t> b = three;
        PutI32(b, channelAt, ch);
        cases.push_back({"channel " + std::to_string(ch), b, ldetDataError});
    }
    for (const Case& c : cases) {
        for (bool holdsTables : {false, true}) {
            // Each damaged file goes to a tool with and to one without tables, on channel 1, so
            // neither state may change.
            TgmLevelsTool tool(src);
            if (holdsTables) tool.LUTSetup(3);
            tool.SetChannel(1);
            const std::vector<uint8_t> before = Save(tool);
            EXPECT_FALSE(Load(tool, c.bytes)) << c.what;
            EXPECT_EQ(tool.DataErrorType(), c.kind) << c.what;
            // Stream loads carry no file name, so the message depends on the error kind only.
            EXPECT_EQ(tool.OutputMsg(), c.kind == ldetIDError ? HeaderMsg : DataMsg) << c.what;
            EXPECT_EQ(Save(tool), before) << c.what;
        }
    }
    // Legal edges: channel 0 and 4, any finite gamma, negative levels.
    for (int32_t ch : {0, 4}) {
        std::vector<uint8_t> b = three;
        PutI32(b, channelAt, ch);
        // -0.0 is finite and must be accepted.
        PutF64(b, gammaAt, -0.0);
        // 8 + 768 + 60 = 836: the low input of channel 0, allowed to be negative.
        PutI32(b, 8 + 768 + 60, -5);
        TgmLevelsTool tool(src);
        EXPECT_TRUE(Load(tool, b)) << ch;
        EXPECT_EQ(tool.Channel(), ch);
        EXPECT_EQ(tool.Levels()->GetLowInput(0), -5);
    }
}

TEST(LevelsPreset, FileNamesAndMessages) {
    testimg::TempDir dir;
    TBitmap32 src(4, 4);
    TgmLevelsTool tool(src);
    Customise(tool);
    const std::vector<uint8_t> bytes = Save(tool);
    const std::string expected(bytes.begin(), bytes.end());
    // The last extension is replaced by .glv or added when there is none; only lowercase .glv is
    // kept as it is.
    const struct { std::string given, written; } names[] = {
        {dir.file("a.txt"), dir.file("a.glv")},
        {dir.file("b"), dir.file("b.glv")},
        {dir.file("c.glv"), dir.file("c.glv")},
        {dir.file("d.GLV"), dir.file("d.glv")},      // the test is case-sensitive
        {dir.file("e.tar.gz"), dir.file("e.tar.glv")},
    };
    for (const auto& n : names) {
        tool.SaveToFile(n.given);
        EXPECT_EQ(testimg::ReadFileText(n.written), expected) << n.given;
        if (n.given != n.written) {
            // Only the renamed file is created, never the given name.
            EXPECT_NE(::access(n.given.c_str(), F_OK), 0) << n.given;
        }
    }
    // No folder part, or a missing folder: nothing written, nothing said.
    tool.SaveToFile("bare.glv");
    // A name with no folder part writes nothing, silently.
    EXPECT_NE(::access("bare.glv", F_OK), 0);
    tool.SaveToFile(dir.file("missing/x.glv"));
    // The missing folder is not created.
    EXPECT_NE(::access(dir.file("missing").c_str(), F_OK), 0);

    TgmLevelsTool reader(src);
    EXPECT_TRUE(reader.LoadFromFile(dir.file("a.glv")));
    EXPECT_EQ(Save(reader), bytes);
    // A missing file: False, message and settings untouched.
    std::vector<uint8_t> damaged = bytes;
    // A wrong first identifier byte gives the header error, and the message quotes the file name
    // without its folder.
    damaged[0] = 0;
    std::FILE* f = std::fopen(dir.file("bad id.glv").c_str(), "wb");
    std::fwrite(damaged.data(), 1, damaged.size(), f);
    std::fclose(f);
    EXPECT_FALSE(reader.LoadFromFile(dir.file("bad id.glv")));
    EXPECT_EQ(reader.DataErrorType(), ldetIDError);
    EXPECT_EQ(reader.OutputMsg(), "Cannot open the file \"bad id.glv\",\n\rbecause the file header data is not correct.");
    // A missing file returns false and keeps the previous message and settings.
    EXPECT_FALSE(reader.LoadFromFile(dir.file("nothing.glv")));
    EXPECT_EQ(reader.OutputMsg(), "Cannot open the file \"bad id.glv\",\n\rbecause the file header data is not correct.");
    EXPECT_EQ(Save(reader), bytes);

    damaged = bytes;
    // Version 9 is above the supported 1.
    damaged[4] = 9;
    f = std::fopen(dir.file("new.glv").c_str(), "wb");
    std::fwrite(damaged.data(), 1, damaged.size(), f);
    std::fclose(f);
    EXPECT_FALSE(reader.LoadFromFile(dir.file("new.glv")));
    EXPECT_EQ(reader.OutputMsg(), "Cannot open the file \"new.glv\",\n\rbecause the file version is higher than this program supports.");

    f = std::fopen(dir.file("short.glv").c_str(), "wb");
    // 100 bytes end inside a field, so this is a data error.
    std::fwrite(bytes.data(), 1, 100, f);
    std::fclose(f);
    EXPECT_FALSE(reader.LoadFromFile(dir.file("short.glv")));
    EXPECT_EQ(reader.DataErrorType(), ldetDataError);
    EXPECT_EQ(reader.OutputMsg(), "Cannot open the file \"short.glv\",\n\rbecause the file data is not correct.");
    EXPECT_EQ(Save(reader), bytes);

    // Something that exists but cannot be read raises the stream's error naming it.
    ASSERT_EQ(::mkdir(dir.file("folder.glv").c_str(), 0700), 0);
    // A folder exists but cannot be opened as a file, and the raised EFOpenError must name it.
    try {
        reader.LoadFromFile(dir.file("folder.glv"));
        ADD_FAILURE() << "a folder was read";
    } catch (const rtl::EFOpenError& e) {
        EXPECT_NE(e.Message().find("folder.glv"), std::string::npos) << e.Message();
    }
    // Saving over a folder of the target name propagates the stream's error.
    EXPECT_THROW(tool.SaveToFile(dir.file("folder.glv")), rtl::EStreamError);
    // A named pipe with no writer is refused at once, not waited on.
    ASSERT_EQ(::mkfifo(dir.file("pipe.glv").c_str(), 0600), 0);
    // Runs the load in a child with a limit of 10, so a load that waits on the pipe fails the test
    // instead of hanging it. The child returns 0 only when the raised error names the pipe, 1 when
    // the load returns, 2 when the message lacks the name.
    EXPECT_EQ(testchild::RunWithin(
                  [&] {
                      try {
                          reader.LoadFromFile(dir.file("pipe.glv"));
                          return 1;
                      } catch (const rtl::EFOpenError& e) {
                          return e.Message().find("pipe.glv") != std::string::npos ? 0 : 2;
                      }
                  },
                  10),
              0);
}

} // namespace
