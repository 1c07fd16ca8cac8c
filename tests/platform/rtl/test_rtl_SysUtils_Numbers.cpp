/*
 * Tests FloatToStr's general form: up to 15 significant digits, exponent form for large or very
 * small magnitudes, and NAN and INF spellings. It also checks that the separator comes from the
 * given TFormatSettings or from the global FormatSettings, and that the C numeric locale never
 * changes the text. One table of value and text pairs feeds both the plain run and the
 * comma-locale run.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <locale.h>

#include "platform/rtl/SysUtils.h"

using namespace rtl;

namespace {

struct FloatCase {
    double value;
    const char* text;
};

const FloatCase kPointCases[] = {
    {0.0, "0"},
    {-0.0, "-0"},
    {1.0, "1"},
    {-1.0, "-1"},
    {0.5, "0.5"},
    {-2.25, "-2.25"},
    {100.0, "100"},
    {123456789012345.0, "123456789012345"},
    {1234567890123456.0, "1.23456789012346E15"},  // past 15 digits: exponent form, rounded
    {1e15, "1E15"},
    {1.5e20, "1.5E20"},
    {0.0001, "0.0001"},
    {0.00001, "1E-5"},
    {-1.25e-7, "-1.25E-7"},
    {1e-300, "1E-300"},
    {1.7976931348623157e308, "1.79769313486232E308"},
    {4.9406564584124654e-324, "4.94065645841247E-324"},
    {0.1 + 0.2, "0.3"},                            // 15 digits hide the binary tail
    {3.14159265358979, "3.14159265358979"},
    {std::numeric_limits<double>::quiet_NaN(), "NAN"},
    {std::numeric_limits<double>::infinity(), "INF"},
    {-std::numeric_limits<double>::infinity(), "-INF"},
};

TEST(FloatToStr, GeneralFormWithFifteenDigits) {
    for (const FloatCase& c : kPointCases) EXPECT_EQ(FloatToStr(c.value, TFormatSettings{}), c.text) << c.text;
}

TEST(FloatToStr, UsesTheSettingsSeparatorAndTheGlobalSettingsByDefault) {
    TFormatSettings comma;
    comma.DecimalSeparator = ",";
    EXPECT_EQ(FloatToStr(-2.25, comma), "-2,25");
    EXPECT_EQ(FloatToStr(1.5e20, comma), "1,5E20");
    EXPECT_EQ(FloatToStr(2.0, comma), "2");
    TFormatSettings arabic;
    // The expected text checks that a separator longer than one byte is copied whole between "0"
    // and "5", not cut to its first byte.
    arabic.DecimalSeparator = "\xD9\xAB";  // a two-byte separator stays whole
    EXPECT_EQ(FloatToStr(0.5, arabic), "0\xD9\xAB" "5");

    EXPECT_EQ(FormatSettings.DecimalSeparator, ".");
    const TFormatSettings saved = FormatSettings;
    FormatSettings.DecimalSeparator = ',';
    EXPECT_EQ(FloatToStr(0.75), "0,75");
    // The global is restored from the copy so later tests see the point separator again, as the
    // next check shows.
    FormatSettings = saved;
    EXPECT_EQ(FloatToStr(0.75), "0.75");
}

TEST(FloatToStr, SameTextUnderACommaCLocale) {
    locale_t comma = nullptr;
    // Several locale names are tried because which are installed varies; the first one newlocale
    // accepts is used, and the test is skipped if none is.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "it_IT.UTF-8", "de_DE"}) {
        comma = newlocale(LC_NUMERIC_MASK, name, nullptr);
        if (comma) break;
    }
    if (!comma) GTEST_SKIP() << "no locale with a decimal comma installed";
    // uselocale changes only this thread's locale; the old one is put back and the comma locale
    // freed after the loop.
    const locale_t old = uselocale(comma);
    for (const FloatCase& c : kPointCases) EXPECT_EQ(FloatToStr(c.value, TFormatSettings{}), c.text) << c.text;
    uselocale(old);
    freelocale(comma);
}

TEST(EInvalidCast, IsAnException) {
    EXPECT_THROW(throw EInvalidCast("Invalid class typecast"), Exception);
}

} // namespace
