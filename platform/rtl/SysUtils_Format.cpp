// Range checks and the class library's Format.
#include "SysUtils.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace rtl {

void RaiseRangeError() { throw ERangeError("Range check error"); }

int32_t CheckedRound(double v) {
    const double r = std::nearbyint(v); // NaN and infinities fail both tests below
    if (!(r >= -2147483648.0 && r <= 2147483647.0)) RaiseRangeError();
    return static_cast<int32_t>(r);
}

namespace {

[[noreturn]] void BadFormat(const std::string& fmt) {
    throw EConvertError("Format '" + fmt + "' invalid or incompatible with argument");
}

// |v| with `decimals` digits after the point, an exact half rounded away from zero. to_chars
// prints the exact binary value correctly rounded (and never in the C locale's style); with 40
// digits to spare a printed 5 followed by zeros is a true half and a printed digit below 5 is
// never a half in disguise (a double lies further than 10^-(2p+17) from any decimal of p + 1
// places that it does not equal).
std::string FixedMagnitude(double v, int decimals) {
    const int extra = 40;
    char buf[400]; // 309 integer digits, the point and at most 58 decimals
    const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::fixed, decimals + extra);
    std::string s(buf, res.ptr);
    const size_t point = s.find('.');
    const bool up = s[point + 1 + static_cast<size_t>(decimals)] >= '5';
    s.resize(decimals == 0 ? point : point + 1 + static_cast<size_t>(decimals));
    if (up) {
        int i = static_cast<int>(s.size()) - 1;
        for (; i >= 0; --i) {
            if (s[i] == '.') continue;
            if (s[i] == '9') { s[i] = '0'; continue; }
            ++s[i];
            break;
        }
        if (i < 0) s.insert(s.begin(), '1');
    }
    return s;
}

} // namespace

std::string Format(const std::string& fmt, std::initializer_list<TFormatArg> args) {
    std::string out;
    auto next = args.begin();
    size_t i = 0;
    while (i < fmt.size()) {
        const char c = fmt[i++];
        if (c != '%') { out += c; continue; }
        if (i < fmt.size() && fmt[i] == '%') { out += '%'; ++i; continue; }
        bool left = false;
        if (i < fmt.size() && fmt[i] == '-') { left = true; ++i; }
        auto number = [&](int& value) {
            bool any = false;
            value = 0;
            while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
                value = value * 10 + (fmt[i++] - '0');
                if (value > 9999) BadFormat(fmt);
                any = true;
            }
            return any;
        };
        int width = 0, precision = -1;
        number(width);
        if (i < fmt.size() && fmt[i] == '.') {
            ++i;
            if (!number(precision)) precision = 0;
        }
        if (i >= fmt.size() || next == args.end()) BadFormat(fmt);
        const char type = static_cast<char>(fmt[i++] | 0x20); // types are case-insensitive
        const TFormatArg& arg = *next++;
        std::string text;
        switch (type) {
        case 'd': case 'u': case 'x': {
            if (arg.Kind() != TFormatArg::TKind::Integer) BadFormat(fmt);
            int64_t v = arg.Integer();
            // u and x show a negative 32-bit value as its unsigned 32-bit pattern.
            if (type != 'd' && v < 0 && v >= INT32_MIN) v = static_cast<uint32_t>(v);
            const bool negative = type == 'd' && v < 0;
            const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
            char buf[32];
            std::snprintf(buf, sizeof buf, type == 'x' ? "%llX" : "%llu",
                          static_cast<unsigned long long>(magnitude));
            text = buf;
            if (precision > static_cast<int>(text.size())) text.insert(0, precision - text.size(), '0');
            if (negative) text.insert(0, 1, '-');
            break;
        }
        case 'f': {
            if (arg.Kind() != TFormatArg::TKind::Float) BadFormat(fmt);
            const double v = arg.Float();
            if (std::isnan(v)) { text = "NAN"; break; }
            if (std::isinf(v)) { text = v < 0 ? "-INF" : "INF"; break; }
            text = FixedMagnitude(v, precision < 0 ? 2 : (precision > 18 ? 18 : precision));
            // "-0.00" is written without its sign, as a value that rounds to zero shows.
            if (std::signbit(v) && text.find_first_not_of("0.") != std::string::npos) text.insert(0, 1, '-');
            if (const size_t point = text.find('.'); point != std::string::npos)
                text.replace(point, 1, FormatSettings.DecimalSeparator);
            break;
        }
        case 's':
            if (arg.Kind() != TFormatArg::TKind::Text) BadFormat(fmt);
            text = arg.Text();
            if (precision >= 0 && static_cast<size_t>(precision) < text.size()) text.resize(precision);
            break;
        default:
            BadFormat(fmt);
        }
        if (static_cast<int>(text.size()) < width) {
            const std::string pad(width - text.size(), ' ');
            text = left ? text + pad : pad + text;
        }
        out += text;
    }
    return out;
}

} // namespace rtl
