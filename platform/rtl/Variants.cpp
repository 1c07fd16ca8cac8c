/*
 * Converts the variant's stored value when it is read. Each As* reader switches on Kind(), the
 * index into fValue, so the order of the alternatives must follow TVarKind. Text goes through
 * ParseNumber, which classes it as an integer, a real, out of range or no number; numbers then
 * pass through the rounding and int32 range helpers, and failures throw EConvertError or
 * ERangeError with messages built from KindName. Fixed-point values stay int64 counts of 1/10000
 * and are rounded and printed in integers. NumericEquals compares across kinds, SameValue only
 * within one.
 */
#include "Variants.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "SysUtils.h"

namespace rtl {

namespace {

// Fixed-point values count units of 1/10000: scaled 12345 is 1.2345.
constexpr int64_t kFixedScale = 10000;

enum class NumberText { None, Integer, Real, OutOfRange };

// Only the member matching kind holds a value: i for Integer, d for Real; None and OutOfRange
// carry neither.
struct ParsedNumber {
    NumberText kind = NumberText::None;
    int64_t i = 0;
    double d = 0.0;
};

// Only spaces and tabs count as blanks.
std::string Trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

// Decimal numbers only: optional sign, digits with an optional point, optional exponent.
// "inf", "nan" and hexadecimal forms are no numbers here.
ParsedNumber ParseNumber(const std::string& text) {
    ParsedNumber out;
    std::string s = Trimmed(text);
    // from_chars takes no leading '+', so one is dropped here; a '-' stays for it to read.
    if (!s.empty() && s[0] == '+') s.erase(0, 1);
    const size_t body = (!s.empty() && s[0] == '-') ? 1 : 0;
    if (body >= s.size()) return out;
    const bool startsWell = (s[body] >= '0' && s[body] <= '9') ||
                            (s[body] == '.' && body + 1 < s.size() && s[body + 1] >= '0' && s[body + 1] <= '9');
    // The number must open with a digit, or a point followed by a digit, so "-", "." and "e5" are
    // no numbers.
    if (!startsWell) return out;
    // No letter but e or E gets through, which keeps "inf", "nan" and "0x1F" away from from_chars.
    for (size_t k = body; k < s.size(); ++k) {
        const char c = s[k];
        if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) return out;
    }
    const char* first = s.data();
    const char* last = s.data() + s.size();
    int64_t i = 0;
    // Integer first: "123" ends here, while "1.5", "1e5" and "5." stop at the point or e and fall
    // through to the double parse, as do integers beyond int64, which then read as Real.
    auto ri = std::from_chars(first, last, i);
    if (ri.ec == std::errc() && ri.ptr == last) {
        out.kind = NumberText::Integer;
        out.i = i;
        return out;
    }
    double d = 0.0;
    auto rd = std::from_chars(first, last, d);
    // Text the double parse leaves partly unread, such as "1.2.3" or "1e", is no number.
    if (rd.ptr != last) return out;
    // A double too large, such as "1e999", is kept apart so readers raise ERangeError rather than
    // EConvertError.
    if (rd.ec == std::errc::result_out_of_range) {
        out.kind = NumberText::OutOfRange;
        return out;
    }
    if (rd.ec != std::errc()) return out;
    out.kind = NumberText::Real;
    out.d = d;
    return out;
}

// b must be lower-case; only A-Z in a are folded and lengths must match, so "TRUE" equals "true"
// but "true " does not.
bool EqualsNoCase(const std::string& a, const char* b) {
    size_t n = 0;
    for (; b[n]; ++n) {
        if (n >= a.size()) return false;
        char c = a[n];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[n]) return false;
    }
    return n == a.size();
}

[[noreturn]] void ConvertFailed(TVarKind from, const char* to) {
    throw EConvertError(std::string("Could not convert variant of type (") + Variant::KindName(from) +
                        ") into type (" + to + ")");
}

[[noreturn]] void Overflow(TVarKind from, const char* to) {
    throw ERangeError(std::string("Overflow while converting variant of type (") + Variant::KindName(from) +
                      ") into type (" + to + ")");
}

// Nearest int32, halves to even; non-finite values and values outside int32 overflow.
int32_t RoundToInt32(double d, TVarKind from) {
    // nearbyint uses the current rounding mode, halves to even in the default one: 2.5 gives 2,
    // 3.5 gives 4, -2.5 gives -2.
    if (!std::isfinite(d)) Overflow(from, "Integer");
    const double r = std::nearbyint(d);
    // Range is tested after rounding: 2147483647.4 gives 2147483647, but 2147483647.5 rounds to
    // 2147483648 and overflows.
    if (r < static_cast<double>(std::numeric_limits<int32_t>::min()) ||
        r > static_cast<double>(std::numeric_limits<int32_t>::max()))
        Overflow(from, "Integer");
    return static_cast<int32_t>(r);
}

int32_t CheckedInt32(int64_t v, TVarKind from) {
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        Overflow(from, "Integer");
    return static_cast<int32_t>(v);
}

// scaled / 10000 to the nearest integer, halves to even, in integers (no double rounding).
int64_t FixedToNearest(int64_t scaled) {
    // Division truncates toward zero and the remainder takes the dividend's sign, hence the
    // mirrored test for negatives: 25000 gives 2, 35000 gives 4, 15001 gives 2, and -35000 gives q
    // -3, r -5000, then -4.
    int64_t q = scaled / kFixedScale;
    const int64_t r = scaled % kFixedScale;
    const int64_t half = kFixedScale / 2;
    if (r > half || (r == half && (q & 1))) ++q;
    else if (r < -half || (r == -half && (q & 1))) --q;
    return q;
}

std::string FixedToText(int64_t scaled) {
    // Negating as unsigned keeps the most negative int64 representable.
    const uint64_t mag = scaled < 0 ? uint64_t(0) - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
    std::string s = scaled < 0 ? "-" : "";
    s += std::to_string(mag / kFixedScale);
    uint64_t frac = mag % kFixedScale;
    if (frac != 0) {
        // The remainder is written as exactly four digits with leading zeros, then trailing zeros
        // are cut: -12500 gives "-1.25", 1 gives "0.0001", 30000 gives "3".
        char digits[5] = {'0', '0', '0', '0', 0};
        for (int k = 3; k >= 0; --k) {
            digits[k] = static_cast<char>('0' + frac % 10);
            frac /= 10;
        }
        int len = 4;
        while (digits[len - 1] == '0') --len;
        s += '.';
        s.append(digits, static_cast<size_t>(len));
    }
    return s;
}

std::string DoubleToText(double d) {
    char buf[64];
    // Without a format, to_chars writes the shortest text that reads back as the same double, with
    // '.' whatever the locale; it may choose exponent form such as "1e+20".
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

bool IsNumericKind(TVarKind k) {
    return k == TVarKind::Boolean || k == TVarKind::Integer || k == TVarKind::Fixed4 || k == TVarKind::Double;
}

} // namespace

Variant Variant::Fixed(int64_t scaled) {
    Variant v;
    v.fValue = FixedValue{scaled};
    return v;
}

Variant Variant::FixedFromDouble(double value) {
    // The product is rounded to a double before nearbyint: 1.23456 gives about 12345.6 and then
    // 12346.
    const double x = std::nearbyint(value * static_cast<double>(kFixedScale));
    // 2^63 is exactly representable; anything at or beyond it (or NaN) does not fit.
    if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0)) Overflow(TVarKind::Double, "Currency");
    return Fixed(static_cast<int64_t>(x));
}

int64_t Variant::FixedScaled() const {
    if (const auto* f = std::get_if<FixedValue>(&fValue)) return f->scaled;
    return 0;
}

const char* Variant::KindName(TVarKind k) {
    switch (k) {
        case TVarKind::Empty: return "Empty";
        case TVarKind::Boolean: return "Boolean";
        case TVarKind::Integer: return "Integer";
        case TVarKind::Fixed4: return "Currency";
        case TVarKind::Double: return "Double";
        case TVarKind::Text: return "String";
    }
    return "Unknown";
}

bool Variant::AsBoolean() const {
    switch (Kind()) {
        case TVarKind::Empty: return false;
        case TVarKind::Boolean: return std::get<bool>(fValue);
        case TVarKind::Integer: return std::get<int32_t>(fValue) != 0;
        case TVarKind::Fixed4: return std::get<FixedValue>(fValue).scaled != 0;
        case TVarKind::Double: return std::get<double>(fValue) != 0.0;
        case TVarKind::Text: {
            // Trimmed before the word test, so " true " counts; ParseNumber trims again.
            const std::string t = Trimmed(std::get<std::string>(fValue));
            if (EqualsNoCase(t, "true")) return true;
            if (EqualsNoCase(t, "false")) return false;
            const ParsedNumber n = ParseNumber(t);
            switch (n.kind) {
                case NumberText::Integer: return n.i != 0;
                case NumberText::Real: return n.d != 0.0;
                // A number too large for a double is still not zero, so it reads as True.
                case NumberText::OutOfRange: return true;
                case NumberText::None: break;
            }
            ConvertFailed(TVarKind::Text, "Boolean");
        }
    }
    return false;
}

int32_t Variant::AsInteger() const {
    switch (Kind()) {
        case TVarKind::Empty: return 0;
        case TVarKind::Boolean: return std::get<bool>(fValue) ? -1 : 0;
        case TVarKind::Integer: return std::get<int32_t>(fValue);
        // Halves go to even in integers before the range check: scaled 25000 gives 2, -35000 gives
        // -4.
        case TVarKind::Fixed4: return CheckedInt32(FixedToNearest(std::get<FixedValue>(fValue).scaled), TVarKind::Fixed4);
        case TVarKind::Double: return RoundToInt32(std::get<double>(fValue), TVarKind::Double);
        case TVarKind::Text: {
            const ParsedNumber n = ParseNumber(std::get<std::string>(fValue));
            switch (n.kind) {
                // Text integers arrive as int64, so "3000000000" parses and then fails the int32
                // check with ERangeError, not EConvertError.
                case NumberText::Integer: return CheckedInt32(n.i, TVarKind::Text);
                case NumberText::Real: return RoundToInt32(n.d, TVarKind::Text);
                case NumberText::OutOfRange: Overflow(TVarKind::Text, "Integer");
                case NumberText::None: break;
            }
            ConvertFailed(TVarKind::Text, "Integer");
        }
    }
    return 0;
}

double Variant::AsDouble() const {
    switch (Kind()) {
        case TVarKind::Empty: return 0.0;
        case TVarKind::Boolean: return std::get<bool>(fValue) ? -1.0 : 0.0;
        case TVarKind::Integer: return static_cast<double>(std::get<int32_t>(fValue));
        case TVarKind::Fixed4:
            // Divided as doubles, so scaled 1000 comes back as the double nearest 0.1.
            return static_cast<double>(std::get<FixedValue>(fValue).scaled) / static_cast<double>(kFixedScale);
        case TVarKind::Double: return std::get<double>(fValue);
        case TVarKind::Text: {
            const ParsedNumber n = ParseNumber(std::get<std::string>(fValue));
            switch (n.kind) {
                case NumberText::Integer: return static_cast<double>(n.i);
                case NumberText::Real: return n.d;
                case NumberText::OutOfRange: Overflow(TVarKind::Text, "Double");
                case NumberText::None: break;
            }
            ConvertFailed(TVarKind::Text, "Double");
        }
    }
    return 0.0;
}

std::string Variant::AsString() const {
    switch (Kind()) {
        case TVarKind::Empty: return std::string();
        case TVarKind::Boolean: return std::get<bool>(fValue) ? "True" : "False";
        case TVarKind::Integer: return std::to_string(std::get<int32_t>(fValue));
        case TVarKind::Fixed4: return FixedToText(std::get<FixedValue>(fValue).scaled);
        case TVarKind::Double: return DoubleToText(std::get<double>(fValue));
        case TVarKind::Text: return std::get<std::string>(fValue);
    }
    return std::string();
}

bool Variant::NumericEquals(const Variant& other) const {
    const TVarKind a = Kind(), b = other.Kind();
    // Empty equals only Empty, whatever the other side holds.
    if (a == TVarKind::Empty || b == TVarKind::Empty) return a == b;
    // Two texts compare byte for byte, case included, so "1" and "1.0" differ.
    if (a == TVarKind::Text && b == TVarKind::Text)
        return std::get<std::string>(fValue) == std::get<std::string>(other.fValue);
    if (a == TVarKind::Text || b == TVarKind::Text) {
        const Variant& text = a == TVarKind::Text ? *this : other;
        const Variant& number = a == TVarKind::Text ? other : *this;
        // Text that is no number, or too large, equals no number and raises nothing; a number text
        // compares as a double, so "-1" equals True.
        const ParsedNumber n = ParseNumber(std::get<std::string>(text.fValue));
        if (n.kind == NumberText::Integer) return static_cast<double>(n.i) == number.AsDouble();
        if (n.kind == NumberText::Real) return n.d == number.AsDouble();
        return false;
    }
    if (!IsNumericKind(a) || !IsNumericKind(b)) return false;
    if (a != TVarKind::Double && b != TVarKind::Double) {
        // Booleans, integers and fixed point compare exactly in units of 1/10000.
        auto units = [](const Variant& v) -> int64_t {
            if (v.Kind() == TVarKind::Fixed4) return v.FixedScaled();
            return static_cast<int64_t>(v.AsInteger()) * kFixedScale;
        };
        return units(*this) == units(other);
    }
    // Once a double is involved both sides compare as doubles, so NaN equals nothing.
    return AsDouble() == other.AsDouble();
}

bool Variant::SameValue(const Variant& other) const {
    // std::variant equality needs the same alternative and then compares with ==, so a double NaN
    // differs from itself while 0.0 and -0.0 are the same.
    return fValue == other.fValue;
}

} // namespace rtl
