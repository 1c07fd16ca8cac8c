// The assertion must survive release builds: compile this file as one.
#ifndef NDEBUG
#define NDEBUG
#endif

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdio>
#include <functional>
#include <limits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/pictor/IETypes.h"
#include "platform/rtl/SysUtils.h"
#include "support/TestImages.h"

using namespace rtl;

namespace {

// ---- MulDiv ----

struct MulDivCase {
    // One case: MulDiv(a, b, c) must give expected; -1 stands for a failed call (zero divisor or a
    // quotient outside 32 bits).
    int32_t a, b, c, expected;
};

// The product is formed in 64 bits before dividing, so 10 * 3 / 4 is 30 / 4 = 7.5, rounded to 8. A
// quotient that does not fit in 32 bits fails: INT32_MIN * -1 / 1 is 2^31 and gives -1, while 2^30
// * -4 / 2 is exactly -2^31 and fits.
TEST(MulDiv, RoundsHalvesAwayFromZeroAndReportsFailuresAsMinusOne) {
    const MulDivCase cases[] = {
        {10, 3, 4, 8},      // 7.5 up
        {-10, 3, 4, -8},    // -7.5 away from zero, not toward +inf
        {10, -3, 4, -8},
        {10, 3, -4, -8},
        {-10, -3, 4, 8},
        {-10, 3, -4, 8},
        {5, 1, 2, 3},       // 2.5: away from zero, where halves-to-even would give 2
        {-5, 1, 2, -3},
        {-1, 1, 2, -1},     // -0.5
        {1, 1, 3, 0},
        {7, 1, 3, 2},       // 2.33
        {8, 1, 3, 3},       // 2.67
        {-7, 1, 3, -2},
        {-8, 1, 3, -3},
        {0, 12345, 7, 0},
        {1, 1, 0, -1},      // zero divisor
        {0, 0, 0, -1},
        {INT32_MAX, 2, 2, INT32_MAX},             // needs the 64-bit product
        {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
        {INT32_MIN, 1, 1, INT32_MIN},             // the lowest value still fits
        {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN},
        {INT32_MIN, -1, 1, -1},                   // 2^31 is beyond 32 bits
        {INT32_MAX, INT32_MAX, 1, -1},
        {1 << 30, 4, 2, -1},                      // exactly 2^31
        {1 << 30, -4, 2, INT32_MIN},
        {200, 230, 1000, 46},
        {131, 230, 1000, 30},                     // 30.13
        {150, 3, 100, 5},                         // 4.5
    };
    // The operands are streamed with each failure so the failing row can be found in the table.
    for (const MulDivCase& t : cases)
        EXPECT_EQ(MulDiv(t.a, t.b, t.c), t.expected) << t.a << " * " << t.b << " / " << t.c;
}

// Plain reference: |a*b| / |c| rounded half up as an integer formula, then the sign.
int32_t ReferenceMulDiv(int32_t a, int32_t b, int32_t c) {
    // Worked case a = -10, b = 3, c = 4: p = -30, n = 30, d = 4, q = (60 + 4) / 8 = 8, and the
    // signs differ, so the result is -8. Adding d to 2n before dividing by 2d rounds the magnitude
    // half up, which becomes halves away from zero once the sign is put back.
    const int64_t p = static_cast<int64_t>(a) * b;
    const int64_t n = p < 0 ? -p : p;
    const int64_t d = c < 0 ? -static_cast<int64_t>(c) : c;
    const int64_t q = (2 * n + d) / (2 * d);
    // There is no overflow check here; the grid below keeps every quotient within 32 bits.
    return static_cast<int32_t>(((p < 0) != (c < 0)) ? -q : q);
}

// Every sign combination of small operands gives 51 x 19 x 22 = 21318 checks; ASSERT stops at the
// first mismatch instead of flooding the log.
TEST(MulDiv, MatchesReferenceOnSmallGrid) {
    for (int a = -25; a <= 25; ++a)
        for (int b = -9; b <= 9; ++b)
            for (int c = -11; c <= 11; ++c) {
                // A zero divisor would make the reference divide by zero; MulDiv's -1 for that
                // case is covered by the table above.
                if (c == 0) continue;
                ASSERT_EQ(MulDiv(a, b, c), ReferenceMulDiv(a, b, c)) << a << " * " << b << " / " << c;
            }
}

// ---- GUIDs ----

TGUID SampleGUID() {
    TGUID g;
    g.D1 = 0x01234567;
    g.D2 = 0x89AB;
    g.D3 = 0xCDEF;
    // The digits run 0 to F across D1 to D3 and again across D4, so a swapped or misplaced field
    // changes the text.
    const uint8_t d4[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    for (int i = 0; i < 8; ++i) g.D4[i] = d4[i];
    return g;
}

TEST(GUID, TextIsBracedUpperCaseInFieldOrder) {
    // D1 gives 8 hex digits and D2 and D3 give 4 each, while D4 is split after its first two
    // bytes, giving groups of 8-4-4-4-12.
    EXPECT_EQ(GUIDToString(SampleGUID()), "{01234567-89AB-CDEF-0123-456789ABCDEF}");
    EXPECT_EQ(GUIDToString(GUID_NULL), "{00000000-0000-0000-0000-000000000000}");
    // Only five fields are set; the expected text relies on a default TGUID having every other
    // byte zero.
    TGUID leadingZeros;
    leadingZeros.D1 = 0xA;
    leadingZeros.D2 = 0xB;
    leadingZeros.D3 = 0xC;
    leadingZeros.D4[0] = 0xD;
    leadingZeros.D4[7] = 0xE;
    const std::string s = GUIDToString(leadingZeros);
    EXPECT_EQ(s, "{0000000A-000B-000C-0D00-00000000000E}");
    // The length is 38 = 32 hex digits + 4 dashes + 2 braces; leading zeros are kept, so the width
    // never varies.
    EXPECT_EQ(s.size(), 38u);
}

TEST(GUID, TextRoundTripsAndParsesEitherCase) {
    const TGUID g = SampleGUID();
    EXPECT_EQ(StringToGUID(GUIDToString(g)), g);
    EXPECT_EQ(StringToGUID("{01234567-89ab-cdef-0123-456789abcdef}"), g);
    EXPECT_EQ(StringToGUID("{01234567-89aB-CdEf-0123-456789AbCdEf}"), g);
    EXPECT_TRUE(IsNullGUID(StringToGUID("{00000000-0000-0000-0000-000000000000}")));
    for (int i = 0; i < 20; ++i) {
        const TGUID r = CreateGUID();
        EXPECT_EQ(StringToGUID(GUIDToString(r)), r);
    }
}

TEST(GUID, BadShapesRaiseConvertError) {
    // Each text must raise EConvertError. The shape is exactly an opening brace, 8-4-4-4-12 hex
    // digits with dashes at fixed places, and a closing brace with nothing after it; signs and
    // spaces are refused even where a numeric parser would skip or accept them.
    const char* bad[] = {
        "",
        "01234567-89AB-CDEF-0123-456789ABCDEF",     // no braces
        "{01234567-89AB-CDEF-0123-456789ABCDEF",    // no closing brace
        "(01234567-89AB-CDEF-0123-456789ABCDEF)",   // wrong brackets
        "{01234567-89AB-CDEF-0123-456789ABCDE}",    // one digit short
        "{01234567-89AB-CDEF-0123-456789ABCDEF0}",  // one digit long
        "{01234567-89AB-CDEF-0123-456789ABCDEF} ",  // trailing space
        "{0123456-789AB-CDEF-0123-456789ABCDEF}",   // dash moved
        "{01234567-89AB-CDEF-01234-56789ABCDEF}",   // dash moved in the last group
        "{01234567_89AB-CDEF-0123-456789ABCDEF}",   // wrong separator
        "{0123456G-89AB-CDEF-0123-456789ABCDEF}",   // not hex
        "{+1234567-89AB-CDEF-0123-456789ABCDEF}",   // a sign is not a digit
        "{ 1234567-89AB-CDEF-0123-456789ABCDEF}",   // neither is a space
        "{01234567-89AB-CDEF-0123-456789ABCDE\xC3}",
    };
    for (const char* s : bad) {
        EXPECT_THROW(StringToGUID(s), EConvertError) << s;
    }
    try {
        // The message must quote the rejected text, so the bad input can be found from the error
        // alone.
        StringToGUID("{nonsense}");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_NE(e.Message().find("{nonsense}"), std::string::npos) << e.Message();
    }
}

TEST(GUID, NullAndEquality) {
    EXPECT_TRUE(IsNullGUID(GUID_NULL));
    EXPECT_TRUE(IsNullGUID(TGUID{}));
    TGUID g;
    g.D4[7] = 1;  // the last byte alone makes it non-null and unequal
    EXPECT_FALSE(IsNullGUID(g));
    EXPECT_NE(g, GUID_NULL);
    EXPECT_FALSE(IsEqualGUID(g, GUID_NULL));
    EXPECT_TRUE(IsEqualGUID(SampleGUID(), SampleGUID()));
    TGUID h = SampleGUID();
    h.D2 ^= 1;
    EXPECT_NE(h, SampleGUID());
}

TEST(GUID, CreateGivesDistinctVersion4Values) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const TGUID g = CreateGUID();
        // The top four bits of D3 hold the version, 4 for random values, and the top two bits of
        // D4[0] hold the variant, binary 10.
        EXPECT_EQ(g.D3 >> 12, 4) << GUIDToString(g);
        EXPECT_EQ(g.D4[0] & 0xC0, 0x80) << GUIDToString(g);
        EXPECT_FALSE(IsNullGUID(g));
        seen.insert(GUIDToString(g));
    }
    // All 200 texts must be distinct; with random bits a repeat is not expected.
    EXPECT_EQ(seen.size(), 200u);
}

TEST(GUID, GeneratorCanBeReplacedAndRestored) {
    int calls = 0;
    // The generator is process-wide state; the replacement must be undone with nullptr, as below,
    // or later CreateGUID calls would keep returning the sample.
    SetGUIDGenerator([&] {
        ++calls;
        return SampleGUID();
    });
    EXPECT_EQ(CreateGUID(), SampleGUID());
    EXPECT_EQ(CreateGUID(), SampleGUID());
    EXPECT_EQ(calls, 2);
    SetGUIDGenerator(nullptr);
    // Back on the built-in generator, the sample value is not produced and the lambda is no longer
    // called.
    EXPECT_NE(CreateGUID(), SampleGUID());
    EXPECT_EQ(calls, 2);
}

// ---- Clock and processors ----

TEST(TickCount, SourceCanBePinnedAndRestored) {
    // Here now = 2^32 + 5 = 4294967301: GetTickCount64 returns it whole, and GetTickCount returns
    // only its low 32 bits, 5.
    uint64_t now = (uint64_t{1} << 32) + 5;  // past the 32-bit wrap
    SetTickCountSource([&] { return now; });
    EXPECT_EQ(GetTickCount64(), now);
    EXPECT_EQ(GetTickCount(), 5u);
    now += 1000;
    EXPECT_EQ(GetTickCount(), 1005u);
    // Passing nullptr restores the system clock, which must not go backwards between two reads and
    // no longer returns the pinned value.
    SetTickCountSource(nullptr);
    const uint64_t a = GetTickCount64();
    const uint64_t b = GetTickCount64();
    EXPECT_LE(a, b);
    EXPECT_NE(a, (uint64_t{1} << 32) + 1005);
}

TEST(CPUCount, AtLeastOne) { EXPECT_GE(CPUCount(), 1); }

// ---- Range checks ----

TEST(CheckedAt, ReadsAndWritesInsideAndRaisesOutside) {
    int fixed[4] = {10, 11, 12, 13};
    std::array<uint8_t, 3> arr{1, 2, 3};
    std::vector<double> vec{0.5, 1.5};
    const std::vector<double>& cvec = vec;
    // CheckedAt returns a reference, so it can be written through as well as read.
    CheckedAt(fixed, 3) = 99;
    EXPECT_EQ(fixed[3], 99);
    CheckedAt(arr, uint8_t{0}) = 7;
    EXPECT_EQ(arr[0], 7);
    EXPECT_EQ(CheckedAt(cvec, int64_t{1}), 1.5);
    // Outside, in every index type and just past each end.
    EXPECT_THROW(CheckedAt(fixed, 4), ERangeError);
    // A negative index is refused, not turned into a large unsigned one. INT64_MIN is refused too,
    // as is uint8_t 255 on a 3-element array, and an empty container refuses even index 0.
    EXPECT_THROW(CheckedAt(fixed, -1), ERangeError);
    EXPECT_THROW(CheckedAt(arr, 3u), ERangeError);
    EXPECT_THROW(CheckedAt(arr, uint8_t{255}), ERangeError);
    EXPECT_THROW(CheckedAt(cvec, int64_t{2}), ERangeError);
    EXPECT_THROW(CheckedAt(cvec, INT64_MIN), ERangeError);
    EXPECT_THROW(CheckedAt(std::vector<int>{}, 0), ERangeError);
    try {
        CheckedAt(fixed, 4);
    } catch (const ERangeError& e) {
        // The message carries no index or bounds, only this fixed text.
        EXPECT_EQ(e.Message(), "Range check error");
    }
    EXPECT_EQ(fixed[0], 10); // a refused write changes nothing
}

TEST(CheckedRound, HalvesToEvenAndRaisesBeyond32Bits) {
    // Unlike MulDiv, ties go to the even neighbour in both directions: 2.5 gives 2 and -2.5 gives
    // -2.
    const struct { double v; int32_t expected; } cases[] = {
        {0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, 0}, {-1.5, -2}, {-2.5, -2}, {2.4999999, 2},
        {2147483647.0, INT32_MAX}, {2147483647.4, INT32_MAX}, {-2147483648.0, INT32_MIN},
        {-2147483648.5, INT32_MIN}, // half to even stays inside
    };
    // -2147483648.5 ties between INT32_MIN and the value one below it; the even one is INT32_MIN,
    // so it stays in range.
    for (const auto& c : cases) EXPECT_EQ(CheckedRound(c.v), c.expected) << c.v;
    // 2147483647.5 ties to the even 2147483648, one past INT32_MAX, so it raises; infinities and
    // NaN raise as well.
    const double outside[] = {2147483647.5, 2147483648.0, -2147483649.0, -2147483649.5, 1e300,
                              std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN()};
    for (double v : outside) EXPECT_THROW(CheckedRound(v), ERangeError) << v;
}

// ---- Format ----

TEST(Format, SpecifiersTable) {
    // Each text is made where the case is written, so no argument list outlives its expression.
    const struct { const char* fmt; std::string text; const char* expected; } cases[] = {
        {"%f", Format("%f", {0.1}), "0.10"},
        {"%f", Format("%f", {0.1f}), "0.10"},           // the stored single 0.100000001...
        {"%f", Format("%f", {9.99f}), "9.99"},          // 9.98999977...
        {"%f", Format("%f", {0.125}), "0.13"},          // exact half: away from zero
        {"%f", Format("%f", {0.375}), "0.38"},
        {"%f", Format("%f", {-0.125}), "-0.13"},
        {"%f", Format("%f", {1.005}), "1.00"},          // 1.00499999999999989...: no half
        {"%f", Format("%f", {0.285}), "0.28"},          // 0.28499999999999998...
        {"%f", Format("%f", {9.995}), "9.99"},          // 9.99499999999999922...
        {"%f", Format("%f", {99.999}), "100.00"},       // carry through the point
        {"%f", Format("%f", {-0.001}), "0.00"},         // rounds to zero: no sign
        {"%f", Format("%f", {-0.0}), "0.00"},
        {"%f", Format("%f", {12345678.9}), "12345678.90"},
        {"%.0f", Format("%.0f", {2.5}), "3"},
        {"%.0f", Format("%.0f", {0.5}), "1"},
        {"%.3f", Format("%.3f", {1.0005}), "1.000"},      // 1.000499999999999944...
        {"%.1f", Format("%.1f", {0.25}), "0.3"},
        {"%7.2f", Format("%7.2f", {3.14159}), "   3.14"},
        {"%-7.1fX", Format("%-7.1fX", {3.14159}), "3.1    X"},
        {"%f", Format("%f", {1e20}), "100000000000000000000.00"},
        {"%d", Format("%d", {42}), "42"},
        {"%d", Format("%d", {-7}), "-7"},
        {"%5d|%-5d|", Format("%5d|%-5d|", {12, 34}), "   12|34   |"},
        {"%.4d", Format("%.4d", {-12}), "-0012"},
        {"%d", Format("%d", {int64_t{-9223372036854775807} - 1}), "-9223372036854775808"},
        {"%u", Format("%u", {-1}), "4294967295"},
        {"%x", Format("%x", {255}), "FF"},
        {"%x", Format("%x", {-1}), "FFFFFFFF"},
        {"%s and %s", Format("%s and %s", {"a", std::string("bc")}), "a and bc"},
        {"%.2s", Format("%.2s", {"abcdef"}), "ab"},
        {"100%% %s", Format("100%% %s", {"x"}), "100% x"},
        {"%D %S", Format("%D %S", {5, "y"}), "5 y"},
        {"no specifiers", Format("no specifiers", {}), "no specifiers"},
        {"%d", Format("%d", {1, 2}), "1"},              // arguments left over are ignored
    };
    // From the table: %f without a precision gives two decimals. Rounding follows the exact binary
    // value, so an exact half such as 0.125 goes away from zero, while 1.005, stored just below
    // the half, goes down. A negative value that rounds to zero loses its sign. %x prints upper
    // case, %u shows -1 as its 32-bit pattern, and %D and %S act like %d and %s.
    for (const auto& c : cases) EXPECT_EQ(c.text, c.expected) << c.fmt;
}

TEST(Format, FloatsUseTheProgramsDecimalSeparator) {
    // FormatSettings is global, and Format reads its separator on each call. It is saved here and
    // put back before the checks, so the later Format call and other tests see the saved value.
    const std::string saved = FormatSettings.DecimalSeparator;
    FormatSettings.DecimalSeparator = ",";
    // Only the float's point is replaced; the %d output has none.
    const std::string comma = Format("%f and %d", {9.99f, 5});
    FormatSettings.DecimalSeparator = "\xD9\xAB"; // a two-byte separator stays whole
    const std::string arabic = Format("%.1f", {-2.25});
    FormatSettings.DecimalSeparator = saved;
    EXPECT_EQ(comma, "9,99 and 5");
    EXPECT_EQ(arabic, "-2\xD9\xAB" "3");
    EXPECT_EQ(Format("%.0f", {2.5}), "3"); // no point, nothing to replace
}

TEST(Format, NonFiniteValues) {
    // Non-finite values print as upper-case words, with a sign for negative infinity.
    EXPECT_EQ(Format("%f", {std::numeric_limits<double>::quiet_NaN()}), "NAN");
    EXPECT_EQ(Format("%f", {-std::numeric_limits<double>::infinity()}), "-INF");
}

TEST(Format, BadSpecifierOrArgumentRaisesWithTheFormat) {
    // Every case must raise EConvertError with the format quoted in its message. The cases are a
    // float for %d, an integer for %f or %s, text for %d, too few arguments, an unknown or
    // unfinished specifier, and an oversized width.
    const struct { const char* fmt; std::function<std::string()> run; } cases[] = {
        {"%d", [] { return Format("%d", {1.5}); }},
        {"%f", [] { return Format("%f", {1}); }},
        {"%s", [] { return Format("%s", {1}); }},
        {"%d", [] { return Format("%d", {"1"}); }},
        {"%d %d", [] { return Format("%d %d", {1}); }},
        {"%d", [] { return Format("%d", {}); }},
        {"%q", [] { return Format("%q", {1}); }},
        {"%", [] { return Format("%", {1}); }},
        {"%5", [] { return Format("%5", {1}); }},
        {"%99999d", [] { return Format("%99999d", {1}); }},
    };
    for (const auto& c : cases) {
        try {
            c.run();
            // ADD_FAILURE is used instead of FAIL, so the remaining cases still run.
            ADD_FAILURE() << c.fmt << " did not raise";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), std::string("Format '") + c.fmt + "' invalid or incompatible with argument");
        }
    }
}

// ---- File names ----

TEST(FileNames, ExtractFileNameAndChangeFileExt) {
    // ChangeFileExt replaces from the last dot of the name part only, appends the extension when
    // the name has none, and leaves folders untouched. ExtractFileName returns what follows the
    // last delimiter, which is empty for a trailing one.
    const struct { const char* path; const char* name; const char* glv; } cases[] = {
        {"/a/b.txt", "b.txt", "/a/b.glv"},
        {"/a/b", "b", "/a/b.glv"},
        {"/a.d/b", "b", "/a.d/b.glv"},            // a dot in the folder is not an extension
        {"/a/b.tar.gz", "b.tar.gz", "/a/b.tar.glv"},
        {"/a/b.", "b.", "/a/b.glv"},
        {"/a/b.GLV", "b.GLV", "/a/b.glv"},
        {"/a/.glv", ".glv", "/a/.glv"},
        {"/a/", "", "/a/.glv"},
        {"b.txt", "b.txt", "b.glv"},
        {"", "", ".glv"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExtractFileName(c.path), c.name) << c.path;
        EXPECT_EQ(ChangeFileExt(c.path, ".glv"), c.glv) << c.path;
    }
    // An empty extension removes the old one together with its dot.
    EXPECT_EQ(ChangeFileExt("/a/b.txt", ""), "/a/b");
}

TEST(FileNames, FileExistsIsFalseForFoldersAndMissingNames) {
    testimg::TempDir dir;
    const std::string file = dir.file("x.glv");
    FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    ASSERT_EQ(::mkdir(dir.file("folder.glv").c_str(), 0700), 0);
    // These are links to a file, to a folder and to a missing target. FileExists judges what a
    // link points to, so only the first counts as a file.
    ASSERT_EQ(::symlink(file.c_str(), dir.file("link").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("folder.glv").c_str(), dir.file("folderlink").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("missing").c_str(), dir.file("broken").c_str()), 0);
    EXPECT_TRUE(FileExists(file));
    EXPECT_TRUE(FileExists(dir.file("link")));
    EXPECT_FALSE(FileExists(dir.file("folder.glv")));
    EXPECT_FALSE(FileExists(dir.file("folderlink")));
    EXPECT_FALSE(FileExists(dir.file("broken")));
    EXPECT_FALSE(FileExists(dir.file("missing")));
    EXPECT_FALSE(FileExists(""));
}

// ---- Exceptions and assertions ----

TEST(Assert, TextCarriesMessageUnitAndLine) {
    int line = 0;
    try {
        // __LINE__ sits on the assertion's own line, so both record the same line number.
        line = __LINE__; RTL_ASSERT_MSG(1 + 1 == 3, "Parameter not present");
        FAIL() << "assertion did not fire";
    } catch (const EAssertionFailed& e) {
        // The unit is the source file's name without its folders; without a message, the text
        // falls back to 'Assertion failure', as below.
        EXPECT_EQ(e.Message(), "Parameter not present (test_rtl_SysUtils.cpp, line " + std::to_string(line) + ")");
    }
    try {
        line = __LINE__; RTL_ASSERT(false);
        FAIL() << "assertion did not fire";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), "Assertion failure (test_rtl_SysUtils.cpp, line " + std::to_string(line) + ")");
    }
}

TEST(Assert, UnitIsTheFileNameWithoutFolders) {
    try {
        // AssertFailed is called directly with a full path to show that only the last component is
        // kept.
        AssertFailed("Parameter not present", "/src/QorvComps/ImageProcessing_Addon/QorvComps_Proc_Filter_Types.cpp", 123);
        FAIL();
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), "Parameter not present (QorvComps_Proc_Filter_Types.cpp, line 123)");
    }
}

TEST(Assert, PassingConditionIsEvaluatedOnceAndDoesNothing) {
    int evaluated = 0;
    // Even with NDEBUG defined at the top, the condition is evaluated; the count of 1 below shows
    // it ran exactly once.
    EXPECT_NO_THROW(RTL_ASSERT(++evaluated == 1));
    EXPECT_EQ(evaluated, 1);
}

TEST(Exceptions, AllAreCaughtAsTheBaseWithTheirText) {
    const auto raise = [](int kind) {
        switch (kind) {
        case 0: throw EConvertError("a");
        case 1: throw ERangeError("a");
        case 2: throw EListError("a");
        case 3: throw EAssertionFailed("a");
        case 4: throw EFOpenError("a");
        case 5: throw EReadError("a");
        default: throw pictor::EIEException("a");
        }
    };
    // Kinds 0 to 6 reach every case of the switch, the last being the default's pictor exception;
    // each must be caught through Exception with its text intact.
    for (int kind = 0; kind <= 6; ++kind) {
        try {
            raise(kind);
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "a");
        }
    }
    // The create and write errors also derive from EStreamError, so stream code can catch them
    // together.
    EXPECT_THROW(throw EFCreateError("x"), EStreamError);
    EXPECT_THROW(throw EWriteError("x"), EStreamError);
}

// ---- Numbers as text, file names, folder listings ----

TEST(StrToIntDef, ReadsWholeDecimalNumbersElseTheDefault) {
    struct Case {
        const char* text;
        int expected;
    };
    // Surrounding blanks and one sign are accepted. Anything else in the text, hex, a fraction, or
    // a value outside int (2147483648 is INT_MAX + 1) gives the default instead of raising.
    const Case cases[] = {
        {"128", 128},   {" -42\t", -42}, {"+7", 7},         {"0", 0},          {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},        {"", -1},          {"  ", -1},        {"abc", -1},
        {"12a", -1},    {"1 2", -1},     {"-", -1},         {"+", -1},         {"2147483648", -1},
        {"- 5", -1},    {"0x10", -1},    {"3.5", -1},       {"99999999999999999999", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(StrToIntDef(c.text, -1), c.expected) << '"' << c.text << '"';
}

TEST(ExtractFileDir, FolderWithoutTrailingDelimiter) {
    // There is no trailing delimiter except for the root, which stays "/". Repeated delimiters
    // before the name are dropped too, and a bare name gives the empty folder.
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b/c.png", "/a/b"}, {"/c.png", "/"},    {"c.png", ""}, {"/a/b/", "/a/b"},
        {"a/b", "a"},           {"/a//b.png", "/a"}, {"", ""},      {"/", "/"},
    };
    for (const auto& [path, dir] : cases) EXPECT_EQ(ExtractFileDir(path), dir) << path;
}

TEST(MatchesMask, NamesMatchCaseInsensitivelyIgnoringTheFolder) {
    struct Case {
        const char* name;
        const char* mask;
        bool match;
    };
    // Only the name after the last delimiter is tested, so '/dir.jpg/file' fails. A '?' stands for
    // exactly one character, and a '*' may span dots.
    const Case cases[] = {{"/a/b/Photo.JPG", "*.jpg", true}, {"photo.jpeg", "*.jpg", false},
                          {"x.acv", "*.ACV", true},          {"/dir.jpg/file", "*.jpg", false},
                          {"img01.png", "img??.png", true},  {"img1.png", "img??.png", false},
                          {"anything", "*", true},           {"a.b.jpg", "*.*.jpg", true}};
    for (const Case& c : cases) EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " " << c.mask;
}

TEST(ListFolder, RegularFilesByMaskSortedIgnoringCase) {
    namespace fs = std::filesystem;
    testimg::TempDir dir;
    // The files include names that differ only in case, a hidden name, a wrong extension, and one
    // where .jpg is not the extension.
    for (const char* n : {"b.jpg", "A.JPG", "a.jpg", "c.Jpg", ".hidden.jpg", "d.png", "e.jpg.txt"})
        std::ofstream(dir.file(n)) << "x";
    // These add a folder, a link to a file, a broken link and a FIFO, all named *.jpg; of these,
    // only the link to a file is ever listed as a file.
    fs::create_directory(dir.file("folder.jpg"));
    fs::create_symlink(dir.file("b.jpg"), dir.file("link.jpg"));
    fs::create_symlink(dir.file("gone.jpg"), dir.file("broken.jpg"));
    ASSERT_EQ(::mkfifo(dir.file("pipe.jpg").c_str(), 0600), 0);
    // Folders are marked with a trailing slash so the expected lists can tell them apart.
    auto names = [](const std::vector<TFolderEntry>& v) {
        std::vector<std::string> out;
        for (const TFolderEntry& e : v) out.push_back(e.Name + (e.Folder ? "/" : ""));
        return out;
    };
    using V = std::vector<std::string>;
    struct Case {
        TFolderListOptions options;
        V expected;
    };
    // The options read as the mask list, then whether hidden names are included, then whether
    // folders are included. An empty mask list takes every name. Sorting is by bytes, so
    // '.hidden.jpg' comes first and 'A.JPG' precedes 'a.jpg'.
    const Case cases[] = {
        // Upper case before lower case among names equal but for case (byte order).
        {{{"*.jpg"}, true, false}, V{".hidden.jpg", "A.JPG", "a.jpg", "b.jpg", "c.Jpg", "link.jpg"}},
        {{{"*.jpg"}, false, false}, V{"A.JPG", "a.jpg", "b.jpg", "c.Jpg", "link.jpg"}},
        {{{"*.png", "*.txt"}, false, false}, V{"d.png", "e.jpg.txt"}},
        {{{}, false, true}, V{"A.JPG", "a.jpg", "b.jpg", "c.Jpg", "d.png", "e.jpg.txt", "folder.jpg/", "link.jpg"}},
        {{{"*.gif"}, true, false}, V{}},
    };
    for (const Case& c : cases) EXPECT_EQ(names(ListFolder(dir.path(), c.options)), c.expected);
    // A trailing delimiter lists the same; a missing folder, a file and the empty name list nothing.
    EXPECT_EQ(names(ListFolder(dir.path() + "/", cases[1].options)), cases[1].expected);
    EXPECT_TRUE(ListFolder(dir.file("nothing-here")).empty());
    EXPECT_TRUE(ListFolder(dir.file("b.jpg")).empty());
    EXPECT_TRUE(ListFolder("").empty());
}

} // namespace
