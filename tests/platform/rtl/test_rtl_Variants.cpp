/*
 * Pins down how Variant converts between its kinds: which constructor picks which kind, how
 * integer, double, Boolean and text reads round, fail or format, how Fixed values scaled by 10000
 * behave, and how the loose NumericEquals differs from the kind-strict SameValue. Most tests are
 * table-driven. Each row goes through the same read, and a failure prints the value's text form.
 * The last test reads two shared const variants from eight threads to show that reads leave the
 * object unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Variants.h"

using rtl::TVarKind;
using rtl::Variant;

namespace {

// A number must never become a variant by accident, and a text literal must stay a text.
static_assert(!std::is_convertible_v<int, Variant>);
// Because a const char* cannot convert implicitly either, table rows such as {Variant("42"), 42}
// must spell out the constructor.
static_assert(!std::is_convertible_v<const char*, Variant>);

// Each overload maps to one kind. int and int32_t both give Integer, float widens to Double, and
// Fixed(10000) gives Fixed4, which is 1.0 at a scale of 10000.
TEST(Variant, ConstructorsKeepTheirKind) {
    EXPECT_EQ(Variant().Kind(), TVarKind::Empty);
    EXPECT_EQ(Variant(true).Kind(), TVarKind::Boolean);
    EXPECT_EQ(Variant(int32_t(3)).Kind(), TVarKind::Integer);
    EXPECT_EQ(Variant(3).Kind(), TVarKind::Integer);
    EXPECT_EQ(Variant(3.0).Kind(), TVarKind::Double);
    EXPECT_EQ(Variant(3.0f).Kind(), TVarKind::Double);
    EXPECT_EQ(Variant(std::string("x")).Kind(), TVarKind::Text);
    EXPECT_EQ(Variant(Variant::Fixed(10000)).Kind(), TVarKind::Fixed4);
    // The literal is a text, not the Boolean True a pointer would convert to.
    const Variant lit("False");
    EXPECT_EQ(lit.Kind(), TVarKind::Text);
    EXPECT_FALSE(lit.AsBoolean());
    // A null pointer does not fail; it gives an empty text.
    EXPECT_EQ(Variant(static_cast<const char*>(nullptr)).AsString(), "");
}

// One table row: a variant and the int32 that AsInteger must return for it.
struct IntCase {
    Variant v;
    int32_t expected;
};

// Non-integer kinds round half to even, so 2.5 gives 2 and 3.5 gives 4. The same rule holds for
// Fixed (25000 is 2.5, giving 2) and for numeric text. Fixed(15001) is 1.5001, just above the
// half, so it rounds up to 2, while 14999 rounds down to 1. Boolean true reads as -1.
TEST(Variant, IntegerReadsRoundHalvesToEven) {
    const IntCase cases[] = {
        {Variant(), 0},
        {Variant(true), -1},
        {Variant(false), 0},
        {Variant(-7), -7},
        {Variant(2.5), 2},
        {Variant(3.5), 4},
        {Variant(-2.5), -2},
        {Variant(-3.5), -4},
        {Variant(0.5), 0},
        {Variant(1.5), 2},
        {Variant(2.4999999), 2},
        {Variant(2147483647.4), 2147483647},
        {Variant(-2147483648.5), std::numeric_limits<int32_t>::min()}, // the even neighbour is in range
        {Variant::Fixed(25000), 2},
        {Variant::Fixed(35000), 4},
        {Variant::Fixed(-25000), -2},
        {Variant::Fixed(-35000), -4},
        {Variant::Fixed(15001), 2},
        {Variant::Fixed(14999), 1},
        {Variant::Fixed(-5000), 0},
        {Variant("42"), 42},
        {Variant(" 7 "), 7},
        {Variant("+5"), 5},
        {Variant("-12"), -12},
        {Variant("2.5"), 2},
        {Variant("3.5"), 4},
        {Variant("1e3"), 1000},
        {Variant(".5"), 0},
    };
    // The message shows the row's text form, since the table has no row index.
    for (const auto& c : cases) EXPECT_EQ(c.v.AsInteger(), c.expected) << c.v.AsString();
}

// A rounded value outside int32 raises ERangeError rather than wrapping. 2147483647.5 rounds half
// to even to 2147483648, one past the maximum, whereas -2147483648.5 rounds to an even neighbour
// that is still in range. Non-finite doubles, a Fixed of 2^31 units and text beyond int32 or
// double range fail the same way.
TEST(Variant, IntegerReadsOutsideInt32RaiseRangeErrors) {
    const Variant cases[] = {
        Variant(2147483647.5), // rounds to 2^31
        Variant(-2147483649.5),
        Variant(1e300),
        Variant(std::numeric_limits<double>::infinity()),
        Variant(std::numeric_limits<double>::quiet_NaN()),
        Variant::Fixed(int64_t(2147483648) * 10000),
        Variant("3000000000"),
        Variant("1e400"),
    };
    for (const auto& v : cases) EXPECT_THROW(v.AsInteger(), rtl::ERangeError) << v.AsString();
}

// Text must be a whole decimal number with optional sign, fraction, exponent and surrounding
// blanks. Hex, inf, nan, a double sign, an inner blank, empty text and even "True" raise
// EConvertError from both numeric reads.
TEST(Variant, TextThatIsNoNumberRaisesConvertErrors) {
    const char* texts[] = {"", "abc", "1.2.3x", "0x10", "inf", "nan", "--1", "1 2", "True"};
    for (const char* t : texts) {
        EXPECT_THROW(Variant(t).AsInteger(), rtl::EConvertError) << t;
        EXPECT_THROW(Variant(t).AsDouble(), rtl::EConvertError) << t;
    }
}

// Boolean true reads as -1 here too, matching the integer read. Text above double range raises
// ERangeError instead of giving infinity.
TEST(Variant, DoubleReads) {
    EXPECT_EQ(Variant().AsDouble(), 0.0);
    EXPECT_EQ(Variant(true).AsDouble(), -1.0);
    EXPECT_EQ(Variant(-9).AsDouble(), -9.0);
    EXPECT_EQ(Variant(0.1).AsDouble(), 0.1);
    // Fixed point divided by 10000, which is correctly rounded to the literal.
    EXPECT_EQ(Variant::Fixed(12345).AsDouble(), 1.2345);
    EXPECT_EQ(Variant::Fixed(10000).AsDouble(), 1.0);
    EXPECT_EQ(Variant("0.1").AsDouble(), 0.1);
    EXPECT_EQ(Variant("-2e-3").AsDouble(), -0.002);
    EXPECT_THROW(Variant("1e400").AsDouble(), rtl::ERangeError);
}

// Numbers and Fixed read as a non-zero test, so even 0.001 and Fixed(1) are true. Text accepts
// True or False in any case, and otherwise any numeric text by its value, so "0.0" is false. Other
// words such as "yes" raise EConvertError.
TEST(Variant, BooleanReads) {
    EXPECT_FALSE(Variant().AsBoolean());
    EXPECT_TRUE(Variant(-3).AsBoolean());
    EXPECT_FALSE(Variant(0).AsBoolean());
    EXPECT_TRUE(Variant(0.001).AsBoolean());
    EXPECT_FALSE(Variant(0.0).AsBoolean());
    EXPECT_TRUE(Variant::Fixed(1).AsBoolean());
    EXPECT_FALSE(Variant::Fixed(0).AsBoolean());
    EXPECT_TRUE(Variant("True").AsBoolean());
    EXPECT_TRUE(Variant("true").AsBoolean());
    EXPECT_FALSE(Variant("FALSE").AsBoolean());
    EXPECT_FALSE(Variant("0").AsBoolean());
    EXPECT_TRUE(Variant("2").AsBoolean());
    EXPECT_FALSE(Variant("0.0").AsBoolean());
    EXPECT_THROW(Variant("yes").AsBoolean(), rtl::EConvertError);
}

// Doubles print without trailing zeros. Fixed prints its units with four decimals and then trims
// trailing zeros, so 1020 is 0.1020, shown as 0.102. The int64 minimum is the one Fixed value
// whose magnitude has no positive int64.
TEST(Variant, TextForms) {
    EXPECT_EQ(Variant().AsString(), "");
    EXPECT_EQ(Variant(true).AsString(), "True");
    EXPECT_EQ(Variant(false).AsString(), "False");
    EXPECT_EQ(Variant(-7).AsString(), "-7");
    EXPECT_EQ(Variant(1.0).AsString(), "1");
    EXPECT_EQ(Variant(0.1).AsString(), "0.1");
    EXPECT_EQ(Variant(2.5).AsString(), "2.5");
    // Shortest text that reads back to the same double.
    const double third = 1.0 / 3.0;
    EXPECT_EQ(Variant(Variant(third).AsString()).AsDouble(), third);
    EXPECT_EQ(Variant::Fixed(10000).AsString(), "1");
    EXPECT_EQ(Variant::Fixed(15000).AsString(), "1.5");
    EXPECT_EQ(Variant::Fixed(-1).AsString(), "-0.0001");
    EXPECT_EQ(Variant::Fixed(-25000).AsString(), "-2.5");
    EXPECT_EQ(Variant::Fixed(1020).AsString(), "0.102");
    EXPECT_EQ(Variant::Fixed(std::numeric_limits<int64_t>::min()).AsString(), "-922337203685477.5808");
    EXPECT_EQ(Variant("as is").AsString(), "as is");
}

// FixedFromDouble scales by 10000 and rounds half to even, so 0.00025 is 2.5 units and becomes 2.
// Values too large to store, and NaN, raise ERangeError. FixedScaled of a non-Fixed variant gives
// 0 rather than converting.
TEST(Variant, FixedFromDouble) {
    EXPECT_EQ(Variant::FixedFromDouble(1.0).FixedScaled(), 10000);
    EXPECT_EQ(Variant::FixedFromDouble(-2.5).FixedScaled(), -25000);
    EXPECT_EQ(Variant::FixedFromDouble(0.00025).FixedScaled(), 2); // 2.5 units, half to even
    EXPECT_EQ(Variant::FixedFromDouble(1.0).Kind(), TVarKind::Fixed4);
    EXPECT_THROW(Variant::FixedFromDouble(1e300), rtl::ERangeError);
    EXPECT_THROW(Variant::FixedFromDouble(std::nan("")), rtl::ERangeError);
    EXPECT_EQ(Variant(1.5).FixedScaled(), 0); // not a fixed-point value
}

// One comparison row: two variants and the expected results of the loose and the strict
// comparison.
struct CompareCase {
    Variant a, b;
    bool numericEqual, same;
};

// NumericEquals compares numeric text and Booleans (true as -1) by value across kinds. Two texts
// compare exactly, case included, and text that is no number equals no number. Empty equals only
// empty, neither 0 nor empty text. NaN equals nothing, itself included. SameValue also requires
// the same kind.
TEST(Variant, NumericEqualsIsLooseSameValueIsKindStrict) {
    const CompareCase cases[] = {
        {Variant(0), Variant(0.0), true, false},
        {Variant(1), Variant(1.0), true, false},
        {Variant(1), Variant(1), true, true},
        {Variant(1), Variant(2), false, false},
        {Variant::Fixed(10000), Variant(1), true, false},
        {Variant::Fixed(10000), Variant(1.0), true, false},
        {Variant::Fixed(10000), Variant::Fixed(10000), true, true},
        {Variant::Fixed(10001), Variant(1), false, false},
        {Variant(true), Variant(-1), true, false},
        {Variant(true), Variant(true), true, true},
        {Variant(false), Variant(0.0), true, false},
        {Variant("5"), Variant(5), true, false},
        {Variant(2.5), Variant("2.5"), true, false},
        {Variant("x"), Variant(0), false, false},
        {Variant("a"), Variant("a"), true, true},
        {Variant("a"), Variant("A"), false, false},
        {Variant(), Variant(), true, true},
        {Variant(), Variant(0), false, false},
        {Variant(), Variant(""), false, false},
        {Variant(std::nan("")), Variant(std::nan("")), false, false},
    };
    // Every row is checked both ways round, so NumericEquals must be symmetric.
    for (const auto& c : cases) {
        EXPECT_EQ(c.a.NumericEquals(c.b), c.numericEqual) << c.a.AsString() << " / " << c.b.AsString();
        EXPECT_EQ(c.b.NumericEquals(c.a), c.numericEqual) << c.b.AsString() << " / " << c.a.AsString();
        EXPECT_EQ(c.a.SameValue(c.b), c.same) << c.a.AsString() << " / " << c.b.AsString();
    }
}

// Strip workers read one parameter's variants at the same time: reads must not write.
TEST(Variant, ConcurrentReadsAgree) {
    // Both values need converting on each read. The text 1234.5 rounds half to even to 1234. Fixed
    // -123455000 is -12345.5, which rounds to -12346 and formats back as -12345.5.
    const Variant text("1234.5");
    const Variant fixed = Variant::Fixed(-123455000);
    std::vector<std::thread> threads;
    // Each thread writes only its own counter, so the tally needs no lock.
    std::vector<int> bad(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 2000; ++k) {
                if (text.AsInteger() != 1234 || text.AsString() != "1234.5") ++bad[static_cast<size_t>(t)];
                if (fixed.AsInteger() != -12346 || fixed.AsString() != "-12345.5") ++bad[static_cast<size_t>(t)];
            }
        });
    // Join before checking so every worker's count is final.
    for (auto& th : threads) th.join();
    for (int b : bad) EXPECT_EQ(b, 0);
}

} // namespace
