// Seeded mutation test of the tagged parameter text: every reader on thousands of damaged
// documents gives only the outcomes the format allows.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "QorvComps/PaintEngine/QorvComps_DataParser.h"
#include "platform/rtl/IniFiles.h"
#include "platform/rtl/SysUtils.h"
#include "support/TestImages.h"

using namespace qorvcomps;

namespace {

using Doc = std::vector<std::string>;

// Writes a well-formed document through the parser's own Add calls. It makes string, float, bool
// and integer blocks tagged S, F, B and I, each holding the same n values, plus a single Tablet
// tag. The lines are then copied out, so the mutations never touch a parser.
Doc BaseDocument(std::mt19937& rng) {
    TQorvComps_DataParser p(false);
    std::uniform_real_distribution<double> real(-1e6, 1e6);
    std::uniform_int_distribution<int32_t> whole(INT32_MIN, INT32_MAX);
    // n runs from 1 to 4, so a base block holds at most four values.
    const int n = 1 + static_cast<int>(rng() % 4);
    p.AddOpenTag("S");
    for (int i = 0; i < n; ++i) p.AddValue("s" + std::to_string(i));
    p.AddCloseTag("S");
    p.AddOpenTag("F");
    // Only the first float is scaled by 2 to a power from -1000 to 999. That takes it far outside
    // the -1e6 to 1e6 range of the others, up to about 5e306, which a double still holds.
    for (int i = 0; i < n; ++i) p.AddValueF(i == 0 ? std::ldexp(real(rng), static_cast<int>(rng() % 2000) - 1000) : real(rng));
    p.AddCloseTag("F");
    p.AddOpenTag("B");
    for (int i = 0; i < n; ++i) p.AddValueB(rng() & 1);
    p.AddCloseTag("B");
    p.AddOpenTag("I");
    for (int i = 0; i < n; ++i) p.AddValueI(whole(rng));
    p.AddCloseTag("I");
    p.AddTag("Tablet", "x");
    Doc d;
    for (int i = 0; i < p.Lines().Count(); ++i) d.push_back(p.Lines().Strings(i));
    return d;
}

// Fragments aimed at the readers: decimal separators, signs, exponents, special float spellings,
// numbers too large or too small to hold, type and tag keywords, a carriage return and raw high
// bytes.
std::string RandomPiece(std::mt19937& rng) {
    static const char* const pieces[] = {"",  ",",  ".",  "5",  "-",  "E",  "\xD9\xAB", "\xC3", "\0", "TYPEINT",
                                         "TYPEFLOAT", "TYPEBOOL", "NAN", "-INF", "1E99999", "1e-99999", "9999999999",
                                         "0x1", " ", "F_TAG_END", "S_TAG_START", "\r", "="};
    const char* p = pieces[rng() % std::size(pieces)];
    // The empty entry and the NUL entry both measure zero length through char_traits. For either
    // one, a coin flip returns a one-byte NUL string instead of an empty one.
    return std::string(p, p[0] == '\0' && rng() % 2 ? 1 : std::char_traits<char>::length(p));
}

// Applies one to four random edits. i and j are drawn before the switch from the current size, so
// every case that indexes stays inside the document.
void Mutate(Doc& d, std::mt19937& rng) {
    const int steps = 1 + static_cast<int>(rng() % 4);
    for (int s = 0; s < steps; ++s) {
        // Refills an emptied document with one fragment, since the modulo by d.size() below would
        // otherwise divide by zero.
        if (d.empty()) d.push_back(RandomPiece(rng));
        const size_t i = rng() % d.size(), j = rng() % d.size();
        switch (rng() % 9) {
        case 0: d.erase(d.begin() + static_cast<std::ptrdiff_t>(i)); break;                   // drop
        case 1: d.insert(d.begin() + static_cast<std::ptrdiff_t>(i), d[j]); break;             // duplicate
        case 2: std::swap(d[i], d[j]); break;                                                  // swap
        // Keeps a prefix of the line, anywhere from empty to whole.
        case 3: d[i].resize(rng() % (d[i].size() + 1)); break;                                  // truncate
        case 4: {                                                                             // type lines
            static const char* const types[] = {"TYPEFLOAT", "TYPEINT", "TYPEBOOL", "typeint"};
            // Each line starting with TYPE has an even chance of being rewritten, the lower-case
            // spelling included, so a type marker can disagree with the value it precedes.
            for (std::string& line : d)
                if (line.rfind("TYPE", 0) == 0 && rng() % 2) line = types[rng() % 4];
            break;
        }
        case 5: d[i] = RandomPiece(rng); break;                                                 // garble
        // Inserts a fragment at any position in the line, its end included.
        case 6: d[i].insert(rng() % (d[i].size() + 1), RandomPiece(rng)); break;
        case 7: {                                                                             // repeat a block
            const size_t a = std::min(i, j), b = std::max(i, j);
            // The block runs from a to b inclusive, so it always holds at least one line, and it
            // is put back at any position from 0 to the end.
            Doc block(d.begin() + static_cast<std::ptrdiff_t>(a), d.begin() + static_cast<std::ptrdiff_t>(b) + 1);
            d.insert(d.begin() + static_cast<std::ptrdiff_t>(rng() % (d.size() + 1)), block.begin(), block.end());
            break;
        }
        // Case 8 cuts the document to a length anywhere from 0 to its full size.
        default: d.resize(rng() % (d.size() + 1)); break;                                       // cut short
        }
    }
}

// The transport checks expect the INI write to refuse a document exactly when this finds a CR or
// LF in some line.
bool HasBreak(const Doc& d) {
    for (const std::string& s : d)
        if (s.find_first_of("\r\n") != std::string::npos) return true;
    return false;
}

// One typed read: true, false leaving the value, or EConvertError leaving the value.
template <typename T, typename F>
void CheckTyped(F read, const T sentinel, bool mayRaise) {
    // v starts at the sentinel, so the value can be checked unchanged after false or
    // EConvertError. A true return may leave any value. Readers called with mayRaise false (the
    // bool ones here) must not throw EConvertError at all.
    T v = sentinel;
    try {
        if (!read(v)) {
            EXPECT_EQ(v, sentinel);
        }
    } catch (const rtl::EConvertError&) {
        EXPECT_TRUE(mayRaise);
        EXPECT_EQ(v, sentinel);
    }
}

// Runs every reader over each name on whatever state the parser is in. The names include
// lower-case look-alikes, a missing name and the empty one. TagExists and the GetNext calls have
// no result checked; they only have to return.
void ReadEverything(TQorvComps_DataParser& p, const Doc& d) {
    static const char* const names[] = {"S", "F", "B", "I", "Tablet", "s", "f", "Missing", ""};
    for (const char* name : names) {
        std::string s = "\x01sentinel";
        // A found string must equal some whole line of the document, so no reader may splice text
        // or invent it.
        if (p.ParseTag(name, s)) {
            bool inDoc = false;
            for (const std::string& line : d) inDoc = inDoc || line == s;
            EXPECT_TRUE(inDoc);
        } else {
            EXPECT_EQ(s, "\x01sentinel");
        }
        p.TagExists(name);
        CheckTyped<double>([&](double& v) { return p.ParseTagF(name, v); }, 12345.0, true);
        CheckTyped<bool>([&](bool& v) { return p.ParseTagB(name, v); }, true, false);
        CheckTyped<int32_t>([&](int32_t& v) { return p.ParseTagI(name, v); }, 12345, true);
        // Element indices from -3 to 20 cover negatives and positions well past the 1 to 4 values
        // of a base block.
        for (int32_t k = -3; k <= 20; ++k) {
            std::string e = "\x01sentinel";
            if (!p.ParseTag_Element(name, k, e)) {
                EXPECT_EQ(e, "\x01sentinel");
            }
            CheckTyped<double>([&](double& v) { return p.ParseTag_ElementF(name, k, v); }, 12345.0, true);
            CheckTyped<bool>([&](bool& v) { return p.ParseTag_ElementB(name, k, v); }, true, false);
            CheckTyped<int32_t>([&](int32_t& v) { return p.ParseTag_ElementI(name, k, v); }, 12345, true);
        }
        p.GetNextString();
        p.GetNextTagStart();
        p.GetNextTagEnd();
    }
}

TEST(DataParserFuzz, MutatedDocumentsGiveOnlyAllowedOutcomes) {
    testimg::TempDir dir;
    rtl::TIniFile ini(dir.file("fuzz.ini"));
    // A fixed seed gives the same 3000 documents on every run, so any failure repeats.
    std::mt19937 rng(20261214);
    constexpr int kDocuments = 3000;
    for (int n = 0; n < kDocuments; ++n) {
        Doc d = BaseDocument(rng);
        Mutate(d, rng);
        // Each document is read by parsers built with both constructor flags.
        for (bool sequential : {false, true}) {
            TQorvComps_DataParser p(sequential);
            for (const std::string& s : d) p.Lines().Add(s);
            ReadEverything(p, d);
            ReadEverything(p, d);  // again from wherever the first pass left the position
        }
        // Transports are checked on every tenth document, 300 in all.
        if (n % 10 != 0) continue;
        // Transports: what is written comes back line for line, or is refused whole.
        TQorvComps_DataParser w(false);
        for (const std::string& s : d) w.Lines().Add(s);
        // One section per document keeps earlier documents in the same INI file out of this read.
        const std::string section = "doc" + std::to_string(n);
        const bool breaks = HasBreak(d);
        // The write must succeed exactly when no line holds a line break.
        ASSERT_EQ(w.WriteTags_ToIniFile(ini, section), !breaks);
        TQorvComps_DataParser r(true);
        // Reading succeeds even after a refused write, and then yields no lines.
        ASSERT_TRUE(r.ReadTags_FromIniFile(ini, section));
        if (!breaks) {
            ASSERT_EQ(r.Lines().Count(), static_cast<int>(d.size()));
            for (size_t i = 0; i < d.size(); ++i) ASSERT_EQ(r.Lines().Strings(static_cast<int>(i)), d[i]);
            ReadEverything(r, d);
        } else {
            EXPECT_EQ(r.Lines().Count(), 0);
        }
        // The text-file write is expected to succeed whatever the lines hold. Only documents
        // without breaks are compared line for line.
        ASSERT_TRUE(w.WriteTags_ToTextFile(dir.file("fuzz.txt")));
        TQorvComps_DataParser t(false);
        ASSERT_TRUE(t.ReadTags_FromTextFile(dir.file("fuzz.txt")));
        if (!breaks) {
            ASSERT_EQ(t.Lines().Count(), static_cast<int>(d.size()));
            for (size_t i = 0; i < d.size(); ++i) ASSERT_EQ(t.Lines().Strings(static_cast<int>(i)), d[i]);
        }
    }
}

} // namespace
