// Number to text in the class library's general format, independent of the C locale.
#include "SysUtils.h"

#include <charconv>
#include <cmath>

namespace rtl {

TFormatSettings FormatSettings;

std::string FloatToStr(double value) { return FloatToStr(value, FormatSettings); }

std::string FloatToStr(double value, const TFormatSettings& settings) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
    // 15 digits in the general form never need more than about 25 characters.
    const std::string raw(buf, res.ptr);
    std::string out;
    out.reserve(raw.size() + settings.DecimalSeparator.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '.') {
            out += settings.DecimalSeparator;
        } else if (c == 'e') {
            // "e+05" -> "E5", "e-07" -> "E-7": sign only when negative, no leading zeros.
            out += 'E';
            size_t j = i + 1;
            if (j < raw.size() && (raw[j] == '+' || raw[j] == '-')) {
                if (raw[j] == '-') out += '-';
                ++j;
            }
            while (j + 1 < raw.size() && raw[j] == '0') ++j;
            out.append(raw, j, std::string::npos);
            break;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace rtl
