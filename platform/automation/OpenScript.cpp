#include "platform/automation/OpenScript.h"

#include <cstdio>
#include <cstring>

namespace automation {

const char* const kOpenScriptPiece1 =
    "var id109 = charIDToTypeID( \"Opn \" );var desc28 = new ActionDescriptor();var id110 = "
    "charIDToTypeID( \"null\" );desc28.putPath( id110, new File( \"";
// Pieces 2 and 3 together form the tail that ParseOpenScript requires at the end of the script.
const char* const kOpenScriptPiece2 = "\" ) );executeAction( id109, desc28, ";
const char* const kOpenScriptPiece3 = "DialogModes.NO );";

namespace {

// All three bytes must lie inside s; a separator cut short at the end does not count as one.
bool IsLineSeparator(const std::string& s, size_t i) {
    // U+2028 and U+2029 in UTF-8: E2 80 A8 / E2 80 A9.
    return i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
           (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9);
}

// cp never exceeds 0xFFFF here, because escapes carry four hex digits and surrogates are refused
// first, so three bytes always suffice.
void AppendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::string EscapeJavaScriptString(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        char buf[8];
        if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            std::snprintf(buf, sizeof buf, "\\u%04X", c);
            out += buf;
        } else if (IsLineSeparator(text, i)) {
            // Raw U+2028 and U+2029 end a line in older JavaScript, so they cannot stand inside a
            // string literal.
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string BuildOpenScript(const std::string& path) {
    return kOpenScriptPiece1 + EscapeJavaScriptString(path) + kOpenScriptPiece2 + kOpenScriptPiece3;
}

bool ParseOpenScript(const std::string& script, std::string& path) {
    const size_t head = std::strlen(kOpenScriptPiece1);
    if (script.compare(0, head, kOpenScriptPiece1) != 0) return false;
    std::string decoded;
    size_t i = head;
    for (;;) {
        if (i >= script.size()) return false; // the literal never closes
        const unsigned char c = static_cast<unsigned char>(script[i]);
        if (c == '"') break;
        // Raw control bytes and line separators are never emitted by the builder, so either one
        // means the literal is malformed.
        if (c < 0x20 || IsLineSeparator(script, i)) return false;
        if (c != '\\') {
            decoded += static_cast<char>(c);
            ++i;
            continue;
        }
        if (i + 1 >= script.size()) return false;
        const char e = script[i + 1];
        if (e == '\\' || e == '"') {
            decoded += e;
            i += 2;
        } else if (e == 'u') {
            if (i + 6 > script.size()) return false;
            unsigned cp = 0;
            for (size_t k = i + 2; k < i + 6; ++k) {
                const int h = HexValue(script[k]);
                if (h < 0) return false;
                cp = cp * 16 + static_cast<unsigned>(h);
            }
            if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return false; // NUL; half of a pair
            AppendUtf8(decoded, cp);
            i += 6;
        } else {
            return false;
        }
    }
    // The tail must run exactly to the end of the script: nothing may follow it.
    if (script.compare(i, std::string::npos, std::string(kOpenScriptPiece2) + kOpenScriptPiece3) != 0) return false;
    path = decoded;
    return true;
}

} // namespace automation
