/*
 * Exercises TQorvComps_DataParser, a list of text lines in which a tag is a NAME_TAG_START line,
 * its content lines and a NAME_TAG_END line, and a typed value is a type line (TYPEINT, TYPEBOOL,
 * or TYPEFLOAT plus a separator line) followed by the value line. Documents are built either with
 * the Add* writers or by placing raw lines through SetLines, then read back with the ParseTag
 * family in whole-list mode (constructor false) or sequential mode (true). The shared tables feed
 * WriteAllKinds and ExpectAllKinds, which check every element after each transport: text file,
 * stream and INI section. Later groups pin the number grammar, the cached current tag, the search
 * position, and what failed transports leave behind.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <locale.h>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "QorvComps/PaintEngine/DataParserTestSupport.h"
#include "QorvComps/PaintEngine/QorvComps_DataParser.h"
#include "platform/rtl/IniFiles.h"
#include "platform/rtl/SysUtils.h"
#include "support/ChildProcess.h"
#include "support/TestImages.h"

using namespace qorvcomps;
using testimg::TempDir;

using testimg::ReadFileText;
using testimg::WriteFileText;

namespace {

// Clears first, so each call replaces the document; this lets tests feed hand-made or malformed
// lines that the Add writers would never produce.
void SetLines(TQorvComps_DataParser& p, const std::vector<std::string>& lines) {
    p.Lines().Clear();
    for (const std::string& s : lines) p.Lines().Add(s);
}

// Restores the program's decimal separator at the end of a test.
struct SeparatorScope {
    // The default member initializer runs before the constructor body, so the full settings are
    // captured before the separator is changed and every field is restored, not only the
    // separator.
    rtl::TFormatSettings saved = rtl::FormatSettings;
    explicit SeparatorScope(const std::string& sep) { rtl::FormatSettings.DecimalSeparator = sep; }
    // Restoring in the destructor means a failing ASSERT that leaves the test early still hands
    // later tests the original separator.
    ~SeparatorScope() { rtl::FormatSettings = saved; }
};

// Exact comparison that also tells 0.0 from -0.0 and lets NaN match NaN; plain == would accept
// -0.0 for 0.0 and reject NaN against itself. Example: SameDouble(0.0, -0.0) is false because the
// sign bits differ.
bool SameDouble(double a, double b) {
    if (std::isnan(a)) return std::isnan(b);
    return a == b && std::signbit(a) == std::signbit(b);
}

// Signed zeros, values near overflow, the smallest subnormal, fifteen-digit values, both
// infinities and NaN, all compared exactly by SameDouble, so the written text must carry each
// value back without loss.
const double kFloats[] = {0.0, -0.0, 0.5, -2.25, 1e300, -1.5e308, 4.9406564584124654e-324, 1e-300,
                          123456789012345.0, 0.123456789012345, std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
// Both int32 limits are included, so the integer reader is checked at the edges of its range.
const int32_t kInts[] = {0, -1, 25, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()};
// Covers an empty value, an embedded '=', surrounding spaces, UTF-8 text and a value that contains
// the start-tag suffix, which must be read as content rather than as a tag.
const char* const kStrings[] = {"", "plain", "with = sign", "  padded  ", "ünïcödé", "x_TAG_START inside"};

// A document with one tag per element kind: S (strings), F (floats), B (booleans), I (integers).
void WriteAllKinds(TQorvComps_DataParser& p) { dataparsertest::WriteAllKinds(p, kStrings, kFloats, kInts); }

// Every element reads back; used after each transport, in both search modes.
void ExpectAllKinds(TQorvComps_DataParser& p) {
    // Each target is preset to a sentinel, so a read that reports success without assigning would
    // be caught by the following EXPECT.
    for (int i = 0; i < static_cast<int>(std::size(kStrings)); ++i) {
        std::string v = "untouched";
        ASSERT_TRUE(p.ParseTag_Element("S", i, v)) << i;
        EXPECT_EQ(v, kStrings[i]);
    }
    for (int i = 0; i < static_cast<int>(std::size(kFloats)); ++i) {
        double v = 7;
        ASSERT_TRUE(p.ParseTag_ElementF("F", i, v)) << i;
        EXPECT_TRUE(SameDouble(v, kFloats[i])) << i << ": " << v;
    }
    // b starts false, so reading element 0 as true proves it was assigned; element 1 is then
    // expected false.
    bool b = false;
    ASSERT_TRUE(p.ParseTag_ElementB("B", 0, b));
    EXPECT_TRUE(b);
    ASSERT_TRUE(p.ParseTag_ElementB("B", 1, b));
    EXPECT_FALSE(b);
    for (int i = 0; i < static_cast<int>(std::size(kInts)); ++i) {
        int32_t v = 7;
        ASSERT_TRUE(p.ParseTag_ElementI("I", i, v)) << i;
        EXPECT_EQ(v, kInts[i]);
    }
    // A tag with no content line exists, yet ParseTag fails and leaves the target as it was.
    std::string none = "untouched";
    EXPECT_TRUE(p.TagExists("Empty"));
    EXPECT_FALSE(p.ParseTag("Empty", none));
    EXPECT_EQ(none, "untouched");
}

// ---- Writing and the line forms ----

TEST(DataParser, WritesTheLineForms) {
    TQorvComps_DataParser p(false);
    p.AddOpenTag("Radius");
    p.AddValueI(25);
    p.AddCloseTag("Radius");
    p.AddValueB(true);
    p.AddValueF(0.5);
    p.AddTag("T", "x");
    // AddTag emits start, content and end; a float adds a separator line between its type line and
    // its number, here "." under the default settings, and a true boolean is written as "1".
    const std::vector<std::string> expected = {"Radius_TAG_START", "TYPEINT", "25", "Radius_TAG_END", "TYPEBOOL", "1",
                                               "TYPEFLOAT", ".", "0.5", "T_TAG_START", "x", "T_TAG_END"};
    ASSERT_EQ(p.Lines().Count(), static_cast<int>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(p.Lines().Strings(static_cast<int>(i)), expected[i]);
    // The not-found constant is pinned so callers comparing against -1234 keep working.
    EXPECT_EQ(G_CONST_QORVCOMPS_PARSER_DATANOTFOUND, -1234);
    EXPECT_TRUE(p.IsValid());
}

TEST(DataParser, SeparatorFollowsTheProgramSettings) {
    // The writer takes its separator from the program settings at write time, so the scope must be
    // in place before AddValueF.
    SeparatorScope comma(",");
    EXPECT_EQ(DataParser_GetDecimalSeparator(), ",");
    TQorvComps_DataParser p(false);
    p.AddValueF(-1.5e-7);
    EXPECT_EQ(p.Lines().Strings(1), ",");
    // -1.5e-7 is written in exponent form with an upper-case E and the comma from the settings.
    EXPECT_EQ(p.Lines().Strings(2), "-1,5E-7");
    // The scope restores the setting afterwards; an empty setting must fall back to ".", since an
    // empty separator line makes the float unreadable.
    rtl::FormatSettings.DecimalSeparator = "";
    EXPECT_EQ(DataParser_GetDecimalSeparator(), ".");  // never an empty separator line
}

// ---- Round trips ----

TEST(DataParser, RoundTripsThroughTextFileStreamAndIni) {
    TempDir dir;
    // Both search modes run the same three transports from one writer w.
    for (bool sequential : {false, true}) {
        TQorvComps_DataParser w(sequential);
        WriteAllKinds(w);

        ASSERT_TRUE(w.WriteTags_ToTextFile(dir.file("p.txt")));
        const std::string bytes = ReadFileText(dir.file("p.txt"));
        // Thirteen bytes are "S_TAG_START" (eleven) plus CR LF, so the prefix check covers both
        // the line ending and the absence of a byte-order mark.
        EXPECT_EQ(bytes.substr(0, 13), "S_TAG_START\r\n");  // CR LF, no byte-order mark
        TQorvComps_DataParser f(sequential);
        ASSERT_TRUE(f.ReadTags_FromTextFile(dir.file("p.txt")));
        ExpectAllKinds(f);

        // Four lead bytes before the document, then rewinding to position 4, check that writing
        // appends at the stream's position and reading starts from it.
        rtl::TMemoryStream ms;
        const char lead[] = "lead";
        ms.WriteBuffer(lead, 4);
        ASSERT_TRUE(w.WriteTags_ToStream(ms));
        ms.SetPosition(4);  // from the stream's position
        TQorvComps_DataParser s(sequential);
        ASSERT_TRUE(s.ReadTags_FromStream(ms));
        ExpectAllKinds(s);

        rtl::TIniFile ini(dir.file("p.ini"));
        ASSERT_TRUE(w.WriteTags_ToIniFile(ini, "Params"));
        TQorvComps_DataParser i(sequential);
        ASSERT_TRUE(i.ReadTags_FromIniFile(ini, "Params"));
        // Equal counts show the INI section keeps every line, including the empty string from
        // kStrings.
        ASSERT_EQ(i.Lines().Count(), w.Lines().Count());
        ExpectAllKinds(i);
    }
}

// Each document is read with the opposite separator in effect: the float's own separator line, not
// the current setting, decides how its number is read.
TEST(DataParser, CommaAndPointDocumentsReadUnderTheOtherSetting) {
    std::vector<std::string> written[2];
    for (int k = 0; k < 2; ++k) {
        SeparatorScope sep(k == 0 ? "," : ".");
        TQorvComps_DataParser w(false);
        w.AddOpenTag("F");
        w.AddValueF(0.5);
        w.AddValueF(-1234.5678);
        w.AddCloseTag("F");
        for (int i = 0; i < w.Lines().Count(); ++i) written[k].push_back(w.Lines().Strings(i));
    }
    // Index 3 is the first number line: start, TYPEFLOAT, separator, number.
    EXPECT_EQ(written[0][3], "0,5");
    EXPECT_EQ(written[1][3], "0.5");
    for (int k = 0; k < 2; ++k) {
        SeparatorScope other(k == 0 ? "." : ",");
        TQorvComps_DataParser r(false);
        SetLines(r, written[k]);
        double v = 0;
        // The lower-case "f" finds tag "F"; ParseTagF reads the first float group, and element 1
        // is the second group holding -1234.5678.
        ASSERT_TRUE(r.ParseTagF("f", v));
        EXPECT_EQ(v, 0.5);
        ASSERT_TRUE(r.ParseTag_ElementF("F", 1, v));
        EXPECT_EQ(v, -1234.5678);
    }
}

// Switches this thread's C numeric locale to one with a decimal comma; output and parsing must not
// change, since only the program settings govern separators.
TEST(DataParser, NothingChangesUnderACommaCLocale) {
    locale_t comma = nullptr;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "it_IT.UTF-8"}) {
        comma = newlocale(LC_NUMERIC_MASK, name, nullptr);
        if (comma) break;
    }
    if (!comma) GTEST_SKIP() << "no locale with a decimal comma installed";
    const locale_t old = uselocale(comma);
    TQorvComps_DataParser p(false);
    WriteAllKinds(p);
    // Three lines after the float tag's start is the number line for 0.0, which must read "0" with
    // no locale comma.
    EXPECT_EQ(p.Lines().Strings(p.Lines().IndexOf("F_TAG_START") + 3), "0");
    ExpectAllKinds(p);
    // The thread's previous locale is put back before freeing, because a locale still in use by
    // the thread must not be freed.
    uselocale(old);
    freelocale(comma);
}

// ---- Reading rules ----

TEST(DataParser, TagNamesIgnoreCaseAndAnEmptyTagFails) {
    TQorvComps_DataParser p(false);
    p.AddTag("A", "x");
    std::string v;
    ASSERT_TRUE(p.ParseTag("a", v));
    EXPECT_EQ(v, "x");
    v = "kept";
    // The tag has one content line, so element 1 fails and the target keeps "kept".
    EXPECT_FALSE(p.ParseTag_Element("A", 1, v));  // one content line only
    EXPECT_EQ(v, "kept");
    // Only A-Z fold: a non-ASCII letter in another case is another tag.
    p.AddTag("\xC3\x84", "y");
    EXPECT_FALSE(p.ParseTag("\xC3\xA4", v));
}

// Each case lists the lines and whether the float, boolean and integer readers should succeed:
// type lines match case-sensitively, words like "true" are refused, and a typed tag missing its
// value line fails.
TEST(DataParser, TypedTagsNeedTheirLinesAndExactTypeLines) {
    struct Case {
        std::vector<std::string> lines;
        bool f, b, i;
    };
    const Case cases[] = {
        {{"T_TAG_START", "TYPEFLOAT", ".", "1.5", "T_TAG_END"}, true, false, false},
        {{"T_TAG_START", "TYPEFLOAT", ".", "T_TAG_END"}, false, false, false},      // fewer than three lines
        {{"T_TAG_START", "typefloat", ".", "1.5", "T_TAG_END"}, false, false, false},
        {{"T_TAG_START", "TYPEBOOL", "1", "T_TAG_END"}, false, true, false},
        {{"T_TAG_START", "TYPEBOOL", "true", "T_TAG_END"}, false, false, false},   // words are not read
        {{"T_TAG_START", "TYPEINT", "42", "T_TAG_END"}, false, false, true},
        {{"T_TAG_START", "typeint", "42", "T_TAG_END"}, false, false, false},
        {{"T_TAG_START", "TYPEINT", "T_TAG_END"}, false, false, false},
    };
    for (const Case& c : cases) {
        TQorvComps_DataParser p(false);
        SetLines(p, c.lines);
        double f = -1;
        bool b = false;
        int32_t i = -1;
        EXPECT_EQ(p.ParseTagF("T", f), c.f) << c.lines[1];
        EXPECT_EQ(p.ParseTagB("T", b), c.b) << c.lines[1];
        EXPECT_EQ(p.ParseTagI("T", i), c.i) << c.lines[1];
        // A failed float or integer read must leave the target at its sentinel.
        if (!c.f) {
            EXPECT_EQ(f, -1);
        }
        if (!c.i) {
            EXPECT_EQ(i, -1);
        }
        std::string raw;
        // Every case with more than three lines has a content line, and ParseTag returns it raw,
        // which for a typed tag is the type line.
        if (c.lines.size() > 3) {
            ASSERT_TRUE(p.ParseTag("T", raw));
            EXPECT_EQ(raw, c.lines[1]);  // a typed tag's first line is its type line
        }
    }
}

TEST(DataParser, NumbersMustUseTheirSeparatorExactly) {
    struct Case {
        const char* sep;
        const char* number;
        bool ok;
        double value;
    };
    // Only the first character of the separator line counts; a UTF-8 sequence counts as one
    // character and a lone lead byte as one byte. NAN and INF are accepted only in upper case;
    // plus signs, hex, trailing text and out-of-range values fail. With "5" as separator "155"
    // holds two points, and by the same rule "-1-5" fails while "1-5" reads as 1.5.
    const Case cases[] = {
        {",", "0,5", true, 0.5},
        {",", " -2,5E3 ", true, -2500},
        {",", "0.5", false, 0},             // a point where a comma was written
        {".", "1,5", false, 0},
        {",x", "0,5", true, 0.5},           // only the first character counts
        {"\xD9\xAB", "1\xD9\xAB" "25", true, 1.25},  // a two-byte separator
        {"\xD9", "1\xD9" "25", true, 1.25},  // a broken lead byte stands alone
        {".", "NAN", true, std::numeric_limits<double>::quiet_NaN()},
        {".", "-INF", true, -std::numeric_limits<double>::infinity()},
        {".", "nan", false, 0},
        {".", "inf", false, 0},
        {".", "infinity", false, 0},
        {".", "1E400", false, 0},
        {".", "", false, 0},
        {".", "1.5x", false, 0},
        {".", "+1.5", false, 0},
        {".", "0x10", false, 0},
        {"5", "155", false, 0},             // a digit separator turns the digits into points
        {"-", "1-5", true, 1.5},
        {"-", "-1-5", false, 0},
    };
    for (const Case& c : cases) {
        TQorvComps_DataParser p(false);
        SetLines(p, {"T_TAG_START", "TYPEFLOAT", c.sep, c.number, "T_TAG_END"});
        double v = 9;
        if (c.ok) {
            ASSERT_TRUE(p.ParseTagF("T", v)) << c.number;
            EXPECT_TRUE(SameDouble(v, c.value)) << c.number;
        } else {
            // A malformed number raises rtl::EConvertError out of ParseTagF instead of returning
            // false.
            EXPECT_THROW(p.ParseTagF("T", v), rtl::EConvertError) << c.number;
            EXPECT_EQ(v, 9);
            // After the throw no current tag is cached.
            EXPECT_EQ(p.CurrentTag().Name, "");  // nothing recorded
        }
    }
}

TEST(DataParser, IntegersArePlainDecimalInRange) {
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    };
    // Plain decimal only: an optional leading minus, surrounding spaces allowed, the full int32
    // range; "2147483648" is one past the maximum and fails, as do a plus sign, a lone minus, a
    // fraction, hex and trailing letters.
    const Case cases[] = {{"0", true, 0},       {"-0", true, 0},         {" 17 ", true, 17},
                          {"2147483647", true, 2147483647}, {"-2147483648", true, INT32_MIN},
                          {"2147483648", false, 0}, {"+5", false, 0}, {"", false, 0}, {"-", false, 0},
                          {"1.0", false, 0}, {"0x1F", false, 0}, {"12a", false, 0}};
    for (const Case& c : cases) {
        TQorvComps_DataParser p(false);
        SetLines(p, {"T_TAG_START", "TYPEINT", c.text, "T_TAG_END"});
        int32_t v = 9;
        if (c.ok) {
            ASSERT_TRUE(p.ParseTagI("T", v)) << c.text;
            EXPECT_EQ(v, c.value);
        } else {
            // As with floats, a bad integer throws and leaves the target untouched.
            EXPECT_THROW(p.ParseTagI("T", v), rtl::EConvertError) << c.text;
            EXPECT_EQ(v, 9);
        }
    }
}

TEST(DataParser, SequentialSearchMovesOnAndWrapsToTheStart) {
    TQorvComps_DataParser p(true);
    p.AddTag("A", "a");
    p.AddTag("B", "b");
    std::string v;
    ASSERT_TRUE(p.ParseTag("A", v));
    // Lines are A start 0, "a" 1, A end 2, so the position rests on A's end line; after B it rests
    // on B's end line, 5.
    EXPECT_EQ(p.CurrentIdx(), 2);
    ASSERT_TRUE(p.ParseTag("B", v));
    EXPECT_EQ(v, "b");
    EXPECT_EQ(p.CurrentIdx(), 5);
    // No A lies after position 5, so the search starts again from the first line.
    ASSERT_TRUE(p.ParseTag("A", v));  // found by the pass from the first line
    EXPECT_EQ(v, "a");

    // A repeated tag: the second start is found after the first's end, its end line is not.
    TQorvComps_DataParser r(true);
    r.AddTag("R", "1");
    r.AddTag("R", "2");
    ASSERT_TRUE(r.ParseTag("R", v));
    EXPECT_EQ(v, "1");
    EXPECT_FALSE(r.ParseTag("R", v));
    TQorvComps_DataParser whole(false);
    whole.AddTag("R", "1");
    whole.AddTag("R", "2");
    ASSERT_TRUE(whole.ParseTag("R", v));
    ASSERT_TRUE(whole.ParseTag("R", v));
    EXPECT_EQ(v, "1");
}

TEST(DataParser, NextStringAndNextTagLines) {
    TQorvComps_DataParser p(true);
    p.AddTag("A", "a");
    p.AddValue("tail");
    std::string v;
    // Before any read the first line qualifies, so the peek helpers report A's start, A's end and
    // the line after the position, "a".
    EXPECT_EQ(p.GetNextTagStart(), "A_TAG_START");
    EXPECT_EQ(p.GetNextTagEnd(), "A_TAG_END");
    EXPECT_EQ(p.GetNextString(), "a");
    ASSERT_TRUE(p.ParseTag("A", v));
    EXPECT_EQ(p.GetNextString(), "tail");
    // After the read the position is A's end line (2): no start line follows, but the end search
    // includes the position line itself.
    EXPECT_EQ(p.GetNextTagStart(), "");
    EXPECT_EQ(p.GetNextTagEnd(), "A_TAG_END");  // at or after the position
    p.AddValue("x_tag_start");                   // the substring test is case-sensitive
    EXPECT_EQ(p.GetNextTagStart(), "");
    TQorvComps_DataParser last(true);
    last.AddTag("Z", "z");
    ASSERT_TRUE(last.ParseTag("Z", v));
    // With the position on the last line there is no next line, so an empty string is returned.
    EXPECT_EQ(last.GetNextString(), "");  // on the last line
}

TEST(DataParser, ElementsAreCachedByExactNameAndSearchedIgnoringCase) {
    TQorvComps_DataParser p(false);
    p.AddOpenTag("Val");
    for (int i = 0; i < 4; ++i) p.AddValueI(i * 10);
    p.AddCloseTag("Val");
    int32_t v = -1;
    ASSERT_TRUE(p.ParseTag_ElementI("val", 3, v));
    EXPECT_EQ(v, 30);
    EXPECT_EQ(p.CurrentTag().Name, "val");
    EXPECT_EQ(p.CurrentTag().StartIdx, 0);
    EXPECT_EQ(p.CurrentTag().EndIdx, 9);
    // Indexes 4 and -1 lie outside the four elements and fail.
    EXPECT_FALSE(p.ParseTag_ElementI("val", 4, v));
    EXPECT_FALSE(p.ParseTag_ElementI("val", -1, v));
    // The cache keeps the name exactly as asked, so "VAL" does not match "val" and triggers a
    // fresh search that replaces it.
    ASSERT_TRUE(p.ParseTag_ElementI("VAL", 1, v));  // another exact name: searched again
    EXPECT_EQ(v, 10);
    EXPECT_EQ(p.CurrentTag().Name, "VAL");
}

// ---- Faults mended ----

TEST(DataParserMends, AnEmptySeparatorLineFailsTheRead) {
    TQorvComps_DataParser p(false);
    SetLines(p, {"T_TAG_START", "TYPEFLOAT", "", "1.5", "T_TAG_END"});
    double v = 9;
    // An empty separator line makes the read return false, without throwing, and leaves v
    // unchanged.
    EXPECT_FALSE(p.ParseTagF("T", v));
    EXPECT_EQ(v, 9);
}

TEST(DataParserMends, AnElementMustEndBeforeTheEndLine) {
    TQorvComps_DataParser p(false);
    // Element 1 starts inside the tag but its number would be the end line.
    SetLines(p, {"T_TAG_START", "TYPEFLOAT", ".", "1.5", "TYPEFLOAT", ".", "T_TAG_END", "2.5"});
    double v = 9;
    ASSERT_TRUE(p.ParseTag_ElementF("T", 0, v));
    EXPECT_EQ(v, 1.5);
    v = 9;
    EXPECT_FALSE(p.ParseTag_ElementF("T", 1, v));
    EXPECT_EQ(v, 9);
    // Integer element whose value line would be the end line.
    SetLines(p, {"I_TAG_START", "TYPEINT", "1", "TYPEINT", "I_TAG_END", "5"});
    int32_t i = 9;
    EXPECT_FALSE(p.ParseTag_ElementI("I", 1, i));
    EXPECT_EQ(i, 9);
    // Huge and negative indexes: no overflow, no read before the tag.
    std::string s = "kept";
    SetLines(p, {"S_TAG_START", "a", "S_TAG_END"});
    // The extreme indexes must not overflow the offset arithmetic into a valid line or reach
    // before the tag's start.
    EXPECT_FALSE(p.ParseTag_Element("S", std::numeric_limits<int32_t>::max(), s));
    EXPECT_FALSE(p.ParseTag_Element("S", -1, s));
    double d = 9;
    SetLines(p, {"F_TAG_START", "TYPEFLOAT", ".", "1", "F_TAG_END"});
    EXPECT_FALSE(p.ParseTag_ElementF("F", std::numeric_limits<int32_t>::max(), d));
    EXPECT_FALSE(p.ParseTag_ElementF("F", std::numeric_limits<int32_t>::min(), d));
    EXPECT_EQ(s, "kept");
    EXPECT_EQ(d, 9);
}

TEST(DataParserMends, ReadingANewDocumentDropsTheCachedTag) {
    TempDir dir;
    TQorvComps_DataParser big(true);
    big.AddValue("pad");
    big.AddValue("pad");
    big.AddOpenTag("T");
    big.AddValue("old0");
    big.AddValue("old1");
    big.AddCloseTag("T");
    TQorvComps_DataParser small(false);
    small.AddTag("T", "new");
    ASSERT_TRUE(small.WriteTags_ToTextFile(dir.file("small.txt")));

    std::string v;
    ASSERT_TRUE(big.ParseTag_Element("T", 1, v));
    EXPECT_EQ(v, "old1");
    ASSERT_TRUE(big.ReadTags_FromTextFile(dir.file("small.txt")));
    // Loading a new document clears the cached tag, so the next read cannot use the old line
    // indexes.
    EXPECT_EQ(big.CurrentTag().Name, "");
    // The position (5) lies past the new list: the scan is clamped and wraps.
    ASSERT_TRUE(big.ParseTag_Element("T", 0, v));
    EXPECT_EQ(v, "new");
    EXPECT_FALSE(big.ParseTag_Element("T", 1, v));
}

// In whole-list mode the end line at 0 is found before the start, and the typed read would index
// past the list; it must return false instead of raising.
TEST(DataParserMends, ReadsPastTheListFailInsteadOfRaising) {
    TQorvComps_DataParser p(false);
    // The end line comes first in whole-list mode, so the typed element is read against it.
    SetLines(p, {"T_TAG_END", "T_TAG_START", "TYPEFLOAT"});
    double d = 9;
    EXPECT_NO_THROW(EXPECT_FALSE(p.ParseTagF("T", d)));
    // TYPEINT is the last line, with no value line and no end line after it.
    SetLines(p, {"T_TAG_START", "TYPEINT"});
    int32_t i = 9;
    EXPECT_NO_THROW(EXPECT_FALSE(p.ParseTagI("T", i)));
    EXPECT_EQ(d, 9);
    EXPECT_EQ(i, 9);
}

// ---- Transport failures ----

TEST(DataParserTransport, FailuresLeaveTheListAndTheOldFile) {
    TempDir dir;
    TQorvComps_DataParser p(false);
    p.AddTag("A", "x");
    // A missing file, a folder and a stream already at its end all fail, and the three existing
    // lines stay in place.
    EXPECT_FALSE(p.ReadTags_FromTextFile(dir.file("missing.txt")));
    EXPECT_FALSE(p.ReadTags_FromTextFile(dir.path()));  // a folder
    rtl::TMemoryStream atEnd;
    atEnd.WriteBuffer("abc", 3);
    EXPECT_FALSE(p.ReadTags_FromStream(atEnd));
    ASSERT_EQ(p.Lines().Count(), 3);
    EXPECT_EQ(p.Lines().Strings(1), "x");

    EXPECT_FALSE(p.WriteTags_ToTextFile(dir.path()));  // a folder as target
    EXPECT_FALSE(p.WriteTags_ToTextFile(dir.file("no/such/folder.txt")));

    const std::string old = dir.file("old.txt");
    WriteFileText(old, "old content\n");
    // With the folder made read-only the write fails and the old file keeps its content; skipped
    // for the superuser, who could write anyway.
    if (geteuid() != 0) {  // the superuser writes into read-only folders
        chmod(dir.path().c_str(), 0555);
        EXPECT_FALSE(p.WriteTags_ToTextFile(old));
        chmod(dir.path().c_str(), 0755);
        EXPECT_EQ(ReadFileText(old), "old content\n");
    }
}

TEST(DataParserTransport, IniLinesWithLineBreaksAreRefusedWhole) {
    TempDir dir;
    rtl::TIniFile ini(dir.file("p.ini"));
    TQorvComps_DataParser p(false);
    p.AddValue("one");
    // Written as is, the CR LF would split this line and forge an extra data_9 key.
    p.AddValue("two\r\ndata_9=injected");
    EXPECT_FALSE(p.WriteTags_ToIniFile(ini, "S"));
    // The check runs over all lines before any key is written, so not even the section is created.
    EXPECT_FALSE(ini.SectionExists("S"));  // nothing written, not even the first line
}

// Keys are data_ plus the line index; an empty value and a value containing '=' both come back
// intact.
TEST(DataParserTransport, IniKeysAreDataIndexAndShorterWritesLeaveHigherKeys) {
    TempDir dir;
    rtl::TIniFile ini(dir.file("p.ini"));
    TQorvComps_DataParser p(false);
    p.AddValue("a");
    p.AddValue("");
    p.AddValue("c=d");
    ASSERT_TRUE(p.WriteTags_ToIniFile(ini, "S"));
    EXPECT_EQ(ini.ReadString("S", "data_0", "?"), "a");
    EXPECT_EQ(ini.ReadString("S", "data_1", "?"), "");
    EXPECT_EQ(ini.ReadString("S", "data_2", "?"), "c=d");
    TQorvComps_DataParser r(false);
    ASSERT_TRUE(r.ReadTags_FromIniFile(ini, "S"));
    ASSERT_EQ(r.Lines().Count(), 3);
    EXPECT_EQ(r.Lines().Strings(1), "");
    EXPECT_EQ(r.Lines().Strings(2), "c=d");  // only up to the first "=" is stripped

    TQorvComps_DataParser shorter(false);
    shorter.AddValue("z");
    // Writing a shorter list overwrites data_0 only, and the read then picks up the stale data_1
    // and data_2, giving three lines again.
    ASSERT_TRUE(shorter.WriteTags_ToIniFile(ini, "S"));
    ASSERT_TRUE(r.ReadTags_FromIniFile(ini, "S"));
    ASSERT_EQ(r.Lines().Count(), 3);
    EXPECT_EQ(r.Lines().Strings(0), "z");
    EXPECT_EQ(r.Lines().Strings(2), "c=d");
}

TEST(DataParserTransport, StringValuesWithLineBreaksDoNotRoundTripThroughFiles) {
    TempDir dir;
    TQorvComps_DataParser p(false);
    p.AddTag("A", "one\ntwo");
    ASSERT_TRUE(p.WriteTags_ToTextFile(dir.file("a.txt")));
    TQorvComps_DataParser r(false);
    ASSERT_TRUE(r.ReadTags_FromTextFile(dir.file("a.txt")));
    // The embedded newline splits on reading, giving start, "one", "two", end, so the tag's
    // content reads back as "one".
    EXPECT_EQ(r.Lines().Count(), 4);
    std::string v;
    ASSERT_TRUE(r.ParseTag("A", v));
    EXPECT_EQ(v, "one");
}

// A document whose first line begins with U+FEFF keeps it through any number of saves and loads
// (the reader drops one byte-order mark, so the writer puts one before such a line).
TEST(DataParserTransport, AFirstLineStartingWithTheByteOrderCharacterSurvivesEveryRoundTrip) {
    TempDir dir;
    const std::string mark = "\xEF\xBB\xBF";
    TQorvComps_DataParser p(false);
    p.Lines().Add(mark + "S_TAG_START");
    p.AddTag("A", "v");
    const std::string lines = p.Lines().Text();
    // Each round writes p to a file, reads it, passes it through a stream and swaps the result
    // into p, so every round starts from what the previous one read back.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(p.WriteTags_ToTextFile(dir.file("p.txt")));
        TQorvComps_DataParser r(false);
        ASSERT_TRUE(r.ReadTags_FromTextFile(dir.file("p.txt")));
        EXPECT_EQ(r.Lines().Text(), lines) << "round " << round;
        rtl::TMemoryStream ms;
        ASSERT_TRUE(r.WriteTags_ToStream(ms));
        ms.SetPosition(0);
        TQorvComps_DataParser s(false);
        ASSERT_TRUE(s.ReadTags_FromStream(ms));
        EXPECT_EQ(s.Lines().Text(), lines) << "round " << round;
        std::string v;
        EXPECT_TRUE(s.ParseTag("A", v));
        EXPECT_EQ(v, "v");
        p.Lines().Swap(s.Lines());
    }
}

TEST(DataParserTransport, ANamedPipeFailsTheReadAtOnce) {
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("p.txt").c_str(), 0600), 0);
    TQorvComps_DataParser p(false);
    p.AddTag("A", "v");
    // A named pipe with no writer could block an open; RunWithin runs the read under a limit and
    // expects failure, not a hang.
    EXPECT_EQ(testchild::RunWithin([&] { return p.ReadTags_FromTextFile(dir.file("p.txt")) ? 1 : 0; }, 10), 0);
    // The failed read leaves the three lines in place.
    EXPECT_EQ(p.Lines().Count(), 3);
}

TEST(DataParserTransport, BinaryAndHugeDocumentsAreSafe) {
    TempDir dir;
    std::string bin;
    for (int i = 0; i < 4096; ++i) bin += static_cast<char>((i * 131) & 0xFF);
    // Arbitrary bytes are followed by a start line holding a NUL, a TYPEINT line and a
    // 100000-digit number, so the reader must load binary content and the parsers must simply fail
    // on it.
    bin += std::string("T_TAG_START\0x\r\nTYPEINT\n", 24) + std::string(100000, '9') + "\nT_TAG_END";
    WriteFileText(dir.file("bin"), bin);
    TQorvComps_DataParser p(false);
    ASSERT_TRUE(p.ReadTags_FromTextFile(dir.file("bin")));
    int32_t v = 9;
    // The start line does not equal "T_TAG_START", so neither the typed nor the plain read finds
    // the tag.
    EXPECT_FALSE(p.ParseTagI("T", v));  // the start line holds a NUL: another name
    std::string s;
    EXPECT_FALSE(p.ParseTag("T", s));
}

} // namespace
