// The assertion must survive release builds: compile this file as one.
#ifndef NDEBUG
#define NDEBUG
#endif

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <set>

#include "platform/pictor/IETypes.h"
#include "platform/rtl/SysUtils.h"

using namespace rtl;

namespace {

// ---- MulDiv ----

struct MulDivCase {
    int32_t a, b, c, expected;
};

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
    for (const MulDivCase& t : cases)
        EXPECT_EQ(MulDiv(t.a, t.b, t.c), t.expected) << t.a << " * " << t.b << " / " << t.c;
}

// Plain reference: |a*b| / |c| rounded half up as an integer formula, then the sign.
int32_t ReferenceMulDiv(int32_t a, int32_t b, int32_t c) {
    const int64_t p = static_cast<int64_t>(a) * b;
    const int64_t n = p < 0 ? -p : p;
    const int64_t d = c < 0 ? -static_cast<int64_t>(c) : c;
    const int64_t q = (2 * n + d) / (2 * d);
    return static_cast<int32_t>(((p < 0) != (c < 0)) ? -q : q);
}

TEST(MulDiv, MatchesReferenceOnSmallGrid) {
    for (int a = -25; a <= 25; ++a)
        for (int b = -9; b <= 9; ++b)
            for (int c = -11; c <= 11; ++c) {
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
    const uint8_t d4[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    for (int i = 0; i < 8; ++i) g.D4[i] = d4[i];
    return g;
}

TEST(GUID, TextIsBracedUpperCaseInFieldOrder) {
    EXPECT_EQ(GUIDToString(SampleGUID()), "{01234567-89AB-CDEF-0123-456789ABCDEF}");
    EXPECT_EQ(GUIDToString(GUID_NULL), "{00000000-0000-0000-0000-000000000000}");
    TGUID leadingZeros;
    leadingZeros.D1 = 0xA;
    leadingZeros.D2 = 0xB;
    leadingZeros.D3 = 0xC;
    leadingZeros.D4[0] = 0xD;
    leadingZeros.D4[7] = 0xE;
    const std::string s = GUIDToString(leadingZeros);
    EXPECT_EQ(s, "{0000000A-000B-000C-0D00-00000000000E}");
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
        EXPECT_EQ(g.D3 >> 12, 4) << GUIDToString(g);
        EXPECT_EQ(g.D4[0] & 0xC0, 0x80) << GUIDToString(g);
        EXPECT_FALSE(IsNullGUID(g));
        seen.insert(GUIDToString(g));
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(GUID, GeneratorCanBeReplacedAndRestored) {
    int calls = 0;
    SetGUIDGenerator([&] {
        ++calls;
        return SampleGUID();
    });
    EXPECT_EQ(CreateGUID(), SampleGUID());
    EXPECT_EQ(CreateGUID(), SampleGUID());
    EXPECT_EQ(calls, 2);
    SetGUIDGenerator(nullptr);
    EXPECT_NE(CreateGUID(), SampleGUID());
    EXPECT_EQ(calls, 2);
}

// ---- Clock and processors ----

TEST(TickCount, SourceCanBePinnedAndRestored) {
    uint64_t now = (uint64_t{1} << 32) + 5;  // past the 32-bit wrap
    SetTickCountSource([&] { return now; });
    EXPECT_EQ(GetTickCount64(), now);
    EXPECT_EQ(GetTickCount(), 5u);
    now += 1000;
    EXPECT_EQ(GetTickCount(), 1005u);
    SetTickCountSource(nullptr);
    const uint64_t a = GetTickCount64();
    const uint64_t b = GetTickCount64();
    EXPECT_LE(a, b);
    EXPECT_NE(a, (uint64_t{1} << 32) + 1005);
}

TEST(CPUCount, AtLeastOne) { EXPECT_GE(CPUCount(), 1); }

// ---- Exceptions and assertions ----

TEST(Assert, TextCarriesMessageUnitAndLine) {
    int line = 0;
    try {
        line = __LINE__; RTL_ASSERT_MSG(1 + 1 == 3, "Parameter not present");
        FAIL() << "assertion did not fire";
    } catch (const EAssertionFailed& e) {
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
        AssertFailed("Parameter not present", "/src/QorvComps/ImageProcessing_Addon/QorvComps_Proc_Filter_Types.cpp", 123);
        FAIL();
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), "Parameter not present (QorvComps_Proc_Filter_Types.cpp, line 123)");
    }
}

TEST(Assert, PassingConditionIsEvaluatedOnceAndDoesNothing) {
    int evaluated = 0;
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
    for (int kind = 0; kind <= 6; ++kind) {
        try {
            raise(kind);
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "a");
        }
    }
    EXPECT_THROW(throw EFCreateError("x"), EStreamError);
    EXPECT_THROW(throw EWriteError("x"), EStreamError);
}

} // namespace
