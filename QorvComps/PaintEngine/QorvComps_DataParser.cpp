/*
 * Keeps a document of text lines where each value sits between a line of its tag name plus
 * "_TAG_START" and one plus "_TAG_END", and moves it to and from text files, streams and INI
 * sections. Writers append lines; typed values put a marker line first, and floats add the
 * separator they were written with. Readers find start and end lines by whole-line match ignoring
 * case, read values at fixed offsets after the start, and record the tag as current so element
 * reads can index into it. In sequential mode each accepted tag moves the search cursor to its end
 * line; later searches begin there and wrap to the top.
 */
#include "QorvComps_DataParser.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "platform/rtl/SysUtils.h"

namespace qorvcomps {

namespace {

// Appended to a tag name to form its opening and closing lines; "Size" gives "Size_TAG_START".
const char* const kTagStart = "_TAG_START";
const char* const kTagEnd = "_TAG_END";
// Marker lines written before each typed value; readers compare them exactly, case included.
const char* const kTypeFloat = "TYPEFLOAT";
const char* const kTypeBool = "TYPEBOOL";
const char* const kTypeInt = "TYPEINT";
// Every tag search reports a miss as this sentinel, so callers compare against it and not against
// a sign.
constexpr int32_t kNotFound = G_CONST_QORVCOMPS_PARSER_DATANOTFOUND;

// The first UTF-8 code point of s; a byte that does not start a whole code point stands alone.
std::string FirstCodePoint(const std::string& s) {
    // s must not be empty because s[0] is read unchecked; both callers here test for emptiness
    // first.
    const auto lead = static_cast<unsigned char>(s[0]);
    // The lead byte's high bits give the sequence length: below 0x80 one byte, 110xxxxx two,
    // 1110xxxx three, 11110xxx four; a continuation or invalid lead counts as one.
    size_t n = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 1;
    // A sequence cut short by the end of s, or followed by a byte not of form 10xxxxxx, yields the
    // lead byte alone; a lead needing three bytes in a two-byte string returns one byte.
    if (n > s.size()) return s.substr(0, 1);
    for (size_t i = 1; i < n; ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return s.substr(0, 1);
    return s.substr(0, n);
}

// Raised for any text TextToFloat rejects; the message quotes the untrimmed input.
[[noreturn]] void NotAFloat(const std::string& text) {
    throw rtl::EConvertError("'" + text + "' is not a valid floating point value");
}

// The number as the writer wrote it with separator sep: sep stands for the decimal point and
// no other point may appear; blanks around are ignored; the whole text must be the number.
double TextToFloat(const std::string& text, const std::string& sep) {
    const std::string t = rtl::TrimBlanks(text);
    // Only surrounding blanks are trimmed, so the special words must match exactly in upper case;
    // "nan" or "Inf" fail the character check below.
    if (t == "NAN") return std::numeric_limits<double>::quiet_NaN();
    if (t == "INF") return std::numeric_limits<double>::infinity();
    if (t == "-INF") return -std::numeric_limits<double>::infinity();
    std::string norm;
    norm.reserve(t.size());
    for (size_t i = 0; i < t.size();) {
        // Each occurrence of sep becomes '.', so with sep "," the text "1,5" parses as 1.5, while
        // "1.5" fails because a literal '.' is not an accepted character unless sep is ".". sep
        // must be non-empty or i would never advance.
        if (t.compare(i, sep.size(), sep) == 0) {
            norm += '.';
            i += sep.size();
            continue;
        }
        const char c = t[i];
        // from_chars would also take "inf", "nan" and friends: only digits, exponent and signs.
        if (!((c >= '0' && c <= '9') || c == 'e' || c == 'E' || c == '-' || c == '+')) NotAFloat(text);
        norm += c;
        ++i;
    }
    double v = 0;
    const char* end = norm.data() + norm.size();
    // General format takes fixed and exponent forms such as "2e-3"; an out-of-range value comes
    // back as an error, and the text must be consumed to its end.
    const auto res = std::from_chars(norm.data(), end, v, std::chars_format::general);
    // An empty or all-blank text leaves norm empty and is rejected.
    if (norm.empty() || res.ec != std::errc() || res.ptr != end) NotAFloat(text);
    return v;
}

int32_t TextToInt(const std::string& text) {
    const std::string t = rtl::TrimBlanks(text);
    // One leading '-' is allowed; '+' and inner blanks are not.
    size_t i = (!t.empty() && t[0] == '-') ? 1 : 0;
    // A lone "-" or empty text leaves digits false and falls to the exception.
    bool digits = i < t.size();
    for (size_t k = i; k < t.size(); ++k)
        if (t[k] < '0' || t[k] > '9') digits = false;
    int32_t v = 0;
    const char* end = t.data() + t.size();
    if (digits) {
        // Values outside the int32 range, such as "2147483648", come back as an error and are
        // rejected.
        const auto res = std::from_chars(t.data(), end, v, 10);
        if (res.ec == std::errc() && res.ptr == end) return v;
    }
    throw rtl::EConvertError("'" + text + "' is not a valid integer value");
}

} // namespace

std::string DataParser_GetDecimalSeparator() {
    const std::string& sep = rtl::FormatSettings.DecimalSeparator;
    // Only the first code point of the settings' separator is used, the same part ReadElementF
    // takes from a separator line.
    return sep.empty() ? std::string(".") : FirstCodePoint(sep);
}

TQorvComps_DataParser::TQorvComps_DataParser(bool bSequentialFindTag) : fbSequentialFindTag(bSequentialFindTag) {
    // Lines are joined with CR LF on saving, whatever the platform default.
    fSl.LineBreak = "\r\n";
}

// ---- Writing ----

void TQorvComps_DataParser::AddOpenTag(const std::string& TagName) { fSl.Add(GetTagNameStart(TagName)); }
void TQorvComps_DataParser::AddCloseTag(const std::string& TagName) { fSl.Add(GetTagNameEnd(TagName)); }
void TQorvComps_DataParser::AddValue(const std::string& Value) { fSl.Add(Value); }

void TQorvComps_DataParser::AddValueF(double Value) {
    rtl::TFormatSettings settings;
    settings.DecimalSeparator = DataParser_GetDecimalSeparator();
    // A float takes three lines: marker, separator, and the number formatted with that same
    // separator. Because readers take the separator from the second line, a document written under
    // one locale reads back under another.
    fSl.Add(kTypeFloat);
    fSl.Add(settings.DecimalSeparator);
    fSl.Add(rtl::FloatToStr(Value, settings));
}

void TQorvComps_DataParser::AddValueB(bool Value) {
    fSl.Add(kTypeBool);
    // "1" and "0" are the only texts ReadElementB accepts.
    fSl.Add(Value ? "1" : "0");
}

void TQorvComps_DataParser::AddValueI(int32_t Value) {
    fSl.Add(kTypeInt);
    // Decimal text with '-' for negatives, the form TextToInt accepts back.
    fSl.Add(std::to_string(Value));
}

void TQorvComps_DataParser::AddTag(const std::string& TagName, const std::string& Value) {
    // Three lines with an untyped value; ParseTag reads it back as the line after the start.
    AddOpenTag(TagName);
    AddValue(Value);
    AddCloseTag(TagName);
}

// ---- Moving the document ----

void TQorvComps_DataParser::TakeNewList(rtl::TStringList& list) {
    // The caller's list receives the old document. fCurrentIdx is not reset; FindTag_Generic
    // clamps it to the new length.
    fSl.Swap(list);
    // The cached tag's line numbers belonged to the old document.
    fCurrentTag = TQorvComps_DataParserTag{};
}

bool TQorvComps_DataParser::ReadTags_FromTextFile(const std::string& theFilename) {
    try {
        // Loading into a temporary means a failed load leaves the current document untouched; any
        // exception becomes false.
        rtl::TStringList list;
        list.LoadFromFile(theFilename);
        TakeNewList(list);
        return true;
    } catch (...) {
        return false;
    }
}

bool TQorvComps_DataParser::ReadTags_FromStream(rtl::TStream& thestream) {
    try {
        const int64_t pos = thestream.Position();
        // Reading starts at the stream's current position; a position at or past the end returns
        // false without touching the document.
        if (pos < 0 || pos >= thestream.Size()) return false;
        rtl::TStringList list;
        list.LoadFromStream(thestream);
        TakeNewList(list);
        return true;
    } catch (...) {
        return false;
    }
}

bool TQorvComps_DataParser::ReadTags_FromIniFile(rtl::TIniFile& theIniFile, const std::string& theSection) {
    try {
        rtl::TStringList list;
        theIniFile.ReadSectionValues(theSection, list);
        // Section values arrive as key=value lines; the keys are stripped before the lines replace
        // the document.
        purifyImportList(list);
        TakeNewList(list);
        return true;
    } catch (...) {
        return false;
    }
}

bool TQorvComps_DataParser::WriteTags_ToTextFile(const std::string& theFilename) {
    try {
        fSl.SaveToFile(theFilename);
        return true;
    } catch (...) {
        return false;
    }
}

bool TQorvComps_DataParser::WriteTags_ToStream(rtl::TStream& thestream) {
    try {
        fSl.SaveToStream(thestream);
        return true;
    } catch (...) {
        return false;
    }
}

bool TQorvComps_DataParser::WriteTags_ToIniFile(rtl::TIniFile& theIniFile, const std::string& theSection) {
    try {
        std::vector<std::pair<std::string, std::string>> values;
        values.reserve(static_cast<size_t>(fSl.Count()));
        // All pairs are collected first, so a line with CR or LF returns false before anything
        // reaches the INI file; keys are data_0, data_1 and on in line order.
        for (int i = 0; i < fSl.Count(); ++i) {
            const std::string& line = fSl.Strings(i);
            if (line.find_first_of("\r\n") != std::string::npos) return false;
            values.emplace_back("data_" + std::to_string(i), line);
        }
        theIniFile.WriteStrings(theSection, values);
        return true;
    } catch (...) {
        return false;
    }
}

void TQorvComps_DataParser::purifyImportList(rtl::TStringList& list) {
    for (int i = 0; i < list.Count(); ++i) {
        std::string& line = list[i];
        const size_t eq = line.find('=');
        // Everything through the first '=' is removed, so "data_3=a=b" becomes "a=b"; lines
        // without '=' stay whole.
        if (eq != std::string::npos) line.erase(0, eq + 1);
    }
}

// ---- Searching ----

std::string TQorvComps_DataParser::GetTagNameStart(const std::string& Tagname) const { return Tagname + kTagStart; }
std::string TQorvComps_DataParser::GetTagNameEnd(const std::string& Tagname) const { return Tagname + kTagEnd; }

int32_t TQorvComps_DataParser::FindTag_Start(const std::string& Tagname) const {
    return FindTag_Generic(GetTagNameStart(Tagname));
}

int32_t TQorvComps_DataParser::FindTag_End(const std::string& Tagname) const {
    return FindTag_Generic(GetTagNameEnd(Tagname));
}

int32_t TQorvComps_DataParser::Gofind(const std::string& text, int64_t first, int64_t last) const {
    // Bounds are clamped to the list; an empty list (last -1) or first past last yields the
    // sentinel.
    first = std::max<int64_t>(first, 0);
    last = std::min<int64_t>(last, fSl.Count() - 1);
    for (int64_t i = first; i <= last; ++i)
        if (rtl::SameText(fSl.Strings(static_cast<int>(i)), text)) return static_cast<int32_t>(i);
    return kNotFound;
}

int32_t TQorvComps_DataParser::FindTag_Generic(const std::string& line) const {
    const int64_t last = fSl.Count() - 1;
    if (!fbSequentialFindTag) return Gofind(line, 0, last);
    const int64_t from = std::clamp<int64_t>(fCurrentIdx, 0, std::max<int64_t>(last, 0));
    const int32_t found = Gofind(line, from, last);
    if (found != kNotFound || from == 0) return found;
    return Gofind(line, 0, from);
}

bool TQorvComps_DataParser::FindTagPair(const std::string& TagName, int32_t minContent, int32_t& s,
                                        int32_t& e) const {
    // s is set even when the pair fails; e is set only once the start is found.
    s = FindTag_Start(TagName);
    if (s == kNotFound) return false;
    e = FindTag_End(TagName);
    return e != kNotFound && static_cast<int64_t>(e) - s > minContent;
}

void TQorvComps_DataParser::TakeTag(const std::string& TagName, int32_t s, int32_t e) {
    // fCurrentIdx changes only here, so without sequential mode it stays 0; in sequential mode the
    // next search starts at this tag's end line.
    fCurrentTag = TQorvComps_DataParserTag{s, e, TagName};
    if (fbSequentialFindTag) fCurrentIdx = e;
}

bool TQorvComps_DataParser::TagExists(const std::string& TagName) {
    // Records no tag and moves no cursor; start and end need not be in order.
    return FindTag_Start(TagName) != kNotFound && FindTag_End(TagName) != kNotFound;
}

bool TQorvComps_DataParser::ParseTag(const std::string& TagName, std::string& Value) {
    int32_t s = 0, e = 0;
    if (!FindTagPair(TagName, 1, s, e)) return false;
    // Value is the first line after the start; on failure Value and the current tag stay
    // unchanged.
    Value = fSl.Strings(s + 1);
    TakeTag(TagName, s, e);
    return true;
}

bool TQorvComps_DataParser::ParseTagF(const std::string& TagName, double& Value) {
    int32_t s = 0, e = 0;
    // ReadElementF may raise EConvertError for a malformed number; then, as on a false return, no
    // tag is recorded.
    if (!FindTagPair(TagName, 3, s, e) || !ReadElementF(int64_t{s} + 1, 0, Value)) return false;
    TakeTag(TagName, s, e);
    return true;
}

bool TQorvComps_DataParser::ParseTagB(const std::string& TagName, bool& Value) {
    int32_t s = 0, e = 0;
    // A value line other than "1" or "0" fails without raising.
    if (!FindTagPair(TagName, 2, s, e) || !ReadElementB(int64_t{s} + 1, 0, Value)) return false;
    TakeTag(TagName, s, e);
    return true;
}

bool TQorvComps_DataParser::ParseTagI(const std::string& TagName, int32_t& Value) {
    int32_t s = 0, e = 0;
    // A non-integer value line raises EConvertError from TextToInt.
    if (!FindTagPair(TagName, 2, s, e) || !ReadElementI(int64_t{s} + 1, 0, Value)) return false;
    TakeTag(TagName, s, e);
    return true;
}

// ---- Elements ----

const std::string* TQorvComps_DataParser::Line(int64_t idx) const {
    // Any out-of-range index, including sums callers form, yields null instead of reading past the
    // list.
    if (idx < 0 || idx >= fSl.Count()) return nullptr;
    return &fSl.Strings(static_cast<int>(idx));
}

bool TQorvComps_DataParser::ReadElement(int64_t firstIdx, int64_t DataIdx, std::string& value) const {
    const std::string* line = Line(firstIdx + DataIdx);
    if (!line) return false;
    value = *line;
    return true;
}

bool TQorvComps_DataParser::ReadElementF(int64_t firstIdx, int64_t DataIdx, double& value) const {
    // Each float element spans three lines, so element DataIdx starts 3 * DataIdx lines after
    // firstIdx.
    const int64_t idx = firstIdx + 3 * DataIdx;
    const std::string* type = Line(idx);
    const std::string* sep = Line(idx + 1);
    const std::string* number = Line(idx + 2);
    // An empty separator line is rejected since TextToFloat needs a non-empty separator.
    if (!type || *type != kTypeFloat || !sep || sep->empty() || !number) return false;
    value = TextToFloat(*number, FirstCodePoint(*sep));
    return true;
}

bool TQorvComps_DataParser::ReadElementB(int64_t firstIdx, int64_t DataIdx, bool& value) const {
    const int64_t idx = firstIdx + 2 * DataIdx;
    const std::string* type = Line(idx);
    const std::string* text = Line(idx + 1);
    if (!type || *type != kTypeBool || !text) return false;
    if (*text == "1") value = true;
    else if (*text == "0") value = false;
    else return false;
    return true;
}

bool TQorvComps_DataParser::ReadElementI(int64_t firstIdx, int64_t DataIdx, int32_t& value) const {
    const int64_t idx = firstIdx + 2 * DataIdx;
    const std::string* type = Line(idx);
    const std::string* text = Line(idx + 1);
    if (!type || *type != kTypeInt || !text) return false;
    value = TextToInt(*text);
    return true;
}

int64_t TQorvComps_DataParser::ElementLine(int32_t DataIdx, int32_t linesPerElement) const {
    if (DataIdx < 0) return -1;
    // The start line is skipped. Example: StartIdx 10, EndIdx 17, three lines each: element 1
    // spans 14..16 and is accepted; element 2 would end at 19 and gives -1.
    const int64_t first = int64_t{fCurrentTag.StartIdx} + 1 + int64_t{linesPerElement} * DataIdx;
    const int64_t lastLine = first + linesPerElement - 1;
    return lastLine < fCurrentTag.EndIdx ? first : -1;
}

bool TQorvComps_DataParser::ParseTag_Element(const std::string& TagName, int32_t DataIdx, std::string& Value) {
    std::string first;
    // The cached tag is reused only on an exact, case-sensitive name match while the search
    // ignores case; otherwise the tag is found and read as a plain value first, which records it.
    if (TagName != fCurrentTag.Name && !ParseTag(TagName, first)) return false;
    const int64_t idx = ElementLine(DataIdx, 1);
    return idx >= 0 && ReadElement(idx, 0, Value);
}

bool TQorvComps_DataParser::ParseTag_ElementF(const std::string& TagName, int32_t DataIdx, double& Value) {
    double first = 0;
    // Reaching a new tag requires its element 0 to parse as a float, so a bad first element fails
    // requests for any later element too.
    if (TagName != fCurrentTag.Name && !ParseTagF(TagName, first)) return false;
    const int64_t idx = ElementLine(DataIdx, 3);
    return idx >= 0 && ReadElementF(idx, 0, Value);
}

bool TQorvComps_DataParser::ParseTag_ElementB(const std::string& TagName, int32_t DataIdx, bool& Value) {
    bool first = false;
    if (TagName != fCurrentTag.Name && !ParseTagB(TagName, first)) return false;
    const int64_t idx = ElementLine(DataIdx, 2);
    return idx >= 0 && ReadElementB(idx, 0, Value);
}

bool TQorvComps_DataParser::ParseTag_ElementI(const std::string& TagName, int32_t DataIdx, int32_t& Value) {
    int32_t first = 0;
    if (TagName != fCurrentTag.Name && !ParseTagI(TagName, first)) return false;
    const int64_t idx = ElementLine(DataIdx, 2);
    return idx >= 0 && ReadElementI(idx, 0, Value);
}

// ---- Sequential helpers ----

std::string TQorvComps_DataParser::GetNextString() {
    // The line after the cursor, or empty when out of range; the cursor does not move.
    const std::string* line = Line(int64_t{fCurrentIdx} + 1);
    return line ? *line : std::string();
}

std::string TQorvComps_DataParser::GetNextTagStart() {
    // Returns the whole first line at or after the cursor containing the marker anywhere,
    // case-sensitive; empty when none. The cursor does not move.
    for (int64_t i = std::max<int32_t>(fCurrentIdx, 0); i < fSl.Count(); ++i)
        if (fSl.Strings(static_cast<int>(i)).find(kTagStart) != std::string::npos) return fSl.Strings(static_cast<int>(i));
    return std::string();
}

std::string TQorvComps_DataParser::GetNextTagEnd() {
    // In sequential mode the cursor sits on the last tag's end line, so this returns that same
    // line first.
    for (int64_t i = std::max<int32_t>(fCurrentIdx, 0); i < fSl.Count(); ++i)
        if (fSl.Strings(static_cast<int>(i)).find(kTagEnd) != std::string::npos) return fSl.Strings(static_cast<int>(i));
    return std::string();
}

} // namespace qorvcomps
