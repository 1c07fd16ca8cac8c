// The ".acv" codec: the bytes this program writes, files of the same layout written elsewhere,
// and every kind of damage, each refused with nothing changed or loaded as valid curves.
#include <gtest/gtest.h>

#include <vector>

#include "support/TestImages.h"
#include "tonvale/AcvFormat.h"

using namespace tonvale;

namespace {

using Bytes = std::vector<uint8_t>;

// Writes each (input, output) pair at index Count and then advances Count, so the points keep the
// order given. Nothing checks order or size, so callers pass ascending inputs and few enough
// points to fit the arrays.
TAcvCurve Curve(std::initializer_list<std::pair<int, int>> points) {
    TAcvCurve c;
    for (auto [in, out] : points) {
        c.Input[static_cast<size_t>(c.Count)] = in;
        c.Output[static_cast<size_t>(c.Count)] = out;
        ++c.Count;
    }
    return c;
}

// Every curve becomes the straight line from (0,0) to (255,255); WritesTheDocumentedBytes shows
// that this encodes to 54 bytes.
TAcvCurves Identity() {
    TAcvCurves cs;
    for (auto& c : cs) c = Curve({{0, 0}, {255, 255}});
    return cs;
}

// A file of the layout built by hand: version word, count word, then the given curves, each as
// a count word and (output, input) pairs, then whatever trailing bytes.
Bytes HandFile(uint16_t version, uint16_t count, const std::vector<TAcvCurve>& curves, const Bytes& tail = {}) {
    Bytes b;
    // Writes a word big-endian, high byte first: 255 becomes 0x00 0xFF and 0x0104 becomes 0x01
    // 0x04.
    auto word = [&](int v) {
        b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
        b.push_back(static_cast<uint8_t>(v & 0xFF));
    };
    word(version);
    word(count);
    // The count parameter is written on its own and never checked against curves.size(), so a file
    // can claim more or fewer curves than it holds, as the "six curves" and 0xFFFF cases need.
    for (const TAcvCurve& c : curves) {
        word(c.Count);
        for (size_t j = 0; j < static_cast<size_t>(c.Count); ++j) {
            // Each point goes out as output before input, the reverse of the Input/Output field
            // order.
            word(c.Output[j]);
            word(c.Input[j]);
        }
    }
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

TAcvCurve RandomCurve(testimg::Rng& rng, int n) {
    // n distinct inputs in increasing order.
    std::vector<bool> used(256, false);
    int placed = 0;
    // Rejection sampling keeps drawing until n different inputs are marked, so n must not exceed
    // 256 or the loop never ends; callers use 2 to 32.
    while (placed < n) {
        const int x = rng.Int(0, 255);
        if (!used[static_cast<size_t>(x)]) {
            used[static_cast<size_t>(x)] = true;
            ++placed;
        }
    }
    TAcvCurve c;
    // Scanning 0..255 and taking the marked values gives strictly increasing inputs; only the
    // outputs are random.
    for (int x = 0; x < 256; ++x)
        if (used[static_cast<size_t>(x)]) {
            c.Input[static_cast<size_t>(c.Count)] = x;
            c.Output[static_cast<size_t>(c.Count)] = rng.Int(0, 255);
            ++c.Count;
        }
    return c;
}

// A sentinel that no decode may leave half-written.
TAcvCurves Sentinel() {
    TAcvCurves cs;
    // Each curve's first output is 2 + k, so the curves differ from one another and from anything
    // the tests decode; comparing with a fresh Sentinel() then shows the target was left
    // untouched.
    for (int k = 0; k < AcvCurveCount; ++k) cs[static_cast<size_t>(k)] = Curve({{1, 2 + k}, {3, 4}, {5, 6}});
    return cs;
}

// Decodes from a heap block of exactly the file's size, so a read past it is caught by the
// sanitizers.
TAcvStatus Decode(const Bytes& file, TAcvCurves& out) {
    std::vector<uint8_t> exact(file.begin(), file.end());
    exact.shrink_to_fit();
    // An empty file is passed as a null pointer with size zero, so the zero-length refusal is
    // checked without handing over a pointer to no storage.
    return AcvDecode(exact.empty() ? nullptr : exact.data(), exact.size(), out);
}

} // namespace

TEST(AcvFormat, WritesTheDocumentedBytes) {
    const Bytes identity = AcvEncode(Identity());
    // The header is version 4 and count 5, followed by five identity curves of 10 bytes each:
    // count 2, then (out 0, in 0) and (out 255, in 255); 4 + 5 × 10 = 54.
    Bytes expected = {0x00, 0x04, 0x00, 0x05};
    for (int k = 0; k < 5; ++k)
        expected.insert(expected.end(), {0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0xFF});
    EXPECT_EQ(identity, expected);
    EXPECT_EQ(identity.size(), 54u);

    TAcvCurves cs = Identity();
    cs[0] = Curve({{0, 0}, {128, 180}, {255, 255}});
    const Bytes withMaster = AcvEncode(cs);
    const Bytes master(withMaster.begin() + 4, withMaster.begin() + 4 + 14);
    // The master curve's bytes are count 3, then (0,0), then output 0xB4 = 180 before input 0x80 =
    // 128, then (255,255).
    EXPECT_EQ(master, (Bytes{0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0xB4, 0x00, 0x80, 0x00, 0xFF, 0x00, 0xFF}));
    // The 22 is the 4-byte header, four 2-byte count words and the fixed 10-byte fifth curve; with
    // 3+2+2+2 points that gives 22 + 36 = 58.
    EXPECT_EQ(withMaster.size(), 22u + 4u * (3 + 2 + 2 + 2));
}

TEST(AcvFormat, RoundTripsRandomCurves) {
    testimg::Rng rng(2024);
    for (int trial = 0; trial < 200; ++trial) {
        TAcvCurves cs;
        for (auto& c : cs) c = RandomCurve(rng, rng.Int(2, 32));
        const Bytes file = AcvEncode(cs);
        int points = 0;
        for (const auto& c : cs) points += c.Count;
        ASSERT_EQ(file.size(), static_cast<size_t>(22 + 4 * points));
        // Starting from the sentinel means the equality check proves that every curve was
        // overwritten, not just left equal by chance.
        TAcvCurves back = Sentinel();
        ASSERT_EQ(Decode(file, back), TAcvStatus::Ok);
        EXPECT_EQ(back, cs);
    }
}

TEST(AcvFormat, ReadsFilesOfTheLayoutThatThisProgramDidNotWrite) {
    testimg::Rng rng(77);
    TAcvCurves four;
    for (auto& c : four) c = RandomCurve(rng, 16);
    const std::vector<TAcvCurve> asList(four.begin(), four.end());
    std::vector<TAcvCurve> six = asList;
    six.push_back(RandomCurve(rng, 5));
    six.push_back(RandomCurve(rng, 7));
    struct Case {
        const char* what;
        Bytes file;
    } cases[] = {
        {"four 16-point curves, longer than 256 bytes, nothing after", HandFile(4, 4, asList)},
        {"six curves", HandFile(4, 6, six)},
        {"trailing bytes of any kind", HandFile(4, 5, asList, Bytes(300, 0xEE))},
        {"a count word that says nothing true", HandFile(4, 0xFFFF, asList)},
        {"the version's high byte set", HandFile(0x0104, 4, asList)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TAcvCurves back = Sentinel();
        ASSERT_EQ(Decode(c.file, back), TAcvStatus::Ok);
        EXPECT_EQ(back, four);
    }
    EXPECT_GT(HandFile(4, 4, asList).size(), 256u);
    // A header plus four curves of 32 points is 4 + 4 × (2 + 32 × 4) = 524 bytes. Four 16-point
    // curves take 4 + 4 × 66 = 268 bytes, which is above 256 and within this limit.
    EXPECT_LE(HandFile(4, 4, asList).size(), AcvMaxReadBytes);
    EXPECT_EQ(AcvMaxReadBytes, 524u);
}

TEST(AcvFormat, EveryTruncationIsRefusedUntilTheFourthCurveIsWhole) {
    testimg::Rng rng(5);
    TAcvCurves cs;
    for (auto& c : cs) c = RandomCurve(rng, rng.Int(2, 9));
    const Bytes file = AcvEncode(cs);
    const size_t fourCurvesEnd = file.size() - 10; // the fifth curve is the last ten bytes
    for (size_t len = 0; len <= file.size(); ++len) {
        SCOPED_TRACE(len);
        TAcvCurves back = Sentinel();
        const TAcvStatus s = Decode(Bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(len)), back);
        // Any cut before the fourth curve's last byte must be refused with the sentinel intact.
        // The fifth curve's 10 bytes can be missing entirely without refusal.
        if (len < fourCurvesEnd) {
            EXPECT_EQ(s, TAcvStatus::Invalid);
            EXPECT_EQ(back, Sentinel());
        } else { // cut inside (or after) the fifth curve: loads
            EXPECT_EQ(s, TAcvStatus::Ok);
            EXPECT_EQ(back, cs);
        }
    }
}

TEST(AcvFormat, RefusesBadCountsOrderAndHighBytes) {
    const TAcvCurves base = Identity();
    const Bytes good = AcvEncode(base);
    auto withWord = [&](size_t offset, int value) {
        Bytes b = good;
        // Replaces the big-endian word at offset in a copy of the good file, leaving every other
        // byte as encoded.
        b[offset] = static_cast<uint8_t>(value >> 8);
        b[offset + 1] = static_cast<uint8_t>(value & 0xFF);
        return b;
    };
    // Offsets in the identity file: curve k's count word at 4 + 10k; its points follow.
    struct Case {
        const char* what;
        Bytes file;
        TAcvStatus expected;
    };
    std::vector<Case> cases = {
        {"empty", {}, TAcvStatus::Invalid},
        {"three bytes", {0x00, 0x04, 0x00}, TAcvStatus::Invalid},
        {"version only", {0x00, 0x04}, TAcvStatus::Invalid},
        {"version 3", withWord(0, 3), TAcvStatus::WrongVersion},
        {"version 5", withWord(0, 5), TAcvStatus::WrongVersion},
        {"version 0x0400 (low byte 0)", withWord(0, 0x0400), TAcvStatus::WrongVersion},
        {"header only", Bytes(good.begin(), good.begin() + 4), TAcvStatus::Invalid},
        {"output high byte", withWord(6, 0x0100), TAcvStatus::Invalid},
        {"input high byte", withWord(8, 0x0100), TAcvStatus::Invalid},
        {"last curve's value high byte", withWord(4 + 30 + 6, 0x01FF), TAcvStatus::Invalid},
        {"equal inputs", withWord(12, 0), TAcvStatus::Invalid},
    };
    {
        // Curve 1 has its count at 14, its first input at 18 and its second input at 22; setting
        // them to 200 and then 100 makes the inputs fall.
        Bytes falling = withWord(18, 200); // curve 1: inputs 200, then 100
        falling[22] = 0;
        falling[23] = 100;
        cases.push_back({"falling inputs", falling, TAcvStatus::Invalid});
    }
    // 0 and 1 are below the two points a curve needs, and 33 and above exceed 32. Each value is
    // tried on each of the four required curves in turn.
    for (int count : {0, 1, 33, 255, 0x0102, 65535})
        for (int k = 0; k < AcvCurveCount; ++k)
            cases.push_back({"bad count", withWord(4 + 10 * static_cast<size_t>(k), count), TAcvStatus::Invalid});
    // Counts of 3..32 the file does not hold (the points run into the next curve and beyond).
    for (int count : {3, 16, 32})
        cases.push_back({"count beyond the file", withWord(4 + 30, count), TAcvStatus::Invalid});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TAcvCurves back = Sentinel();
        EXPECT_EQ(Decode(c.file, back), c.expected);
        if (c.expected != TAcvStatus::Ok) {
            EXPECT_EQ(back, Sentinel());
        }
    }
}

TEST(AcvFormat, MutatedFilesAreRefusedWholeOrLoadValidCurves) {
    testimg::Rng rng(99);
    int loaded = 0, refused = 0;
    for (int trial = 0; trial < 4000; ++trial) {
        TAcvCurves cs;
        for (auto& c : cs) c = RandomCurve(rng, rng.Int(2, 32));
        Bytes file = AcvEncode(cs);
        const int edits = rng.Int(1, 4);
        for (int e = 0; e < edits; ++e) {
            switch (rng.Int(0, 4)) {
                // The five mutations are a bit flip, a byte overwrite, a truncation, a one-byte
                // insert and a one-byte erase, applied one to four times per file.
                case 0: file[static_cast<size_t>(rng.Int(0, static_cast<int>(file.size()) - 1))] ^=
                            static_cast<uint8_t>(1u << rng.Int(0, 7));
                    break;
                case 1: file[static_cast<size_t>(rng.Int(0, static_cast<int>(file.size()) - 1))] =
                            static_cast<uint8_t>(rng.Int(0, 255));
                    break;
                case 2: file.resize(static_cast<size_t>(rng.Int(0, static_cast<int>(file.size())))); break;
                case 3: file.insert(file.begin() + rng.Int(0, static_cast<int>(file.size())),
                                    static_cast<uint8_t>(rng.Int(0, 255)));
                    break;
                default:
                    if (!file.empty()) file.erase(file.begin() + rng.Int(0, static_cast<int>(file.size()) - 1));
            }
            // Stops once the file is empty, because the next edit would draw an index from
            // rng.Int(0, -1).
            if (file.empty()) break;
        }
        TAcvCurves back = Sentinel();
        const TAcvStatus s = Decode(file, back);
        if (s == TAcvStatus::Ok) {
            ++loaded;
            for (const TAcvCurve& c : back) ASSERT_TRUE(AcvCurveValid(c));
            // What loaded is what the file's words after the header say.
            const Bytes again = AcvEncode(back);
            // This counts the bytes after the header up to the end of the four decoded curves,
            // leaving out the 10-byte fifth curve that the encoder appends. Equal bytes there show
            // that the loaded curves are exactly the file's own words.
            const size_t curvesLen = again.size() - 4 - 10;
            ASSERT_GE(file.size(), 4 + curvesLen);
            ASSERT_EQ(Bytes(again.begin() + 4, again.begin() + 4 + static_cast<ptrdiff_t>(curvesLen)),
                      Bytes(file.begin() + 4, file.begin() + 4 + static_cast<ptrdiff_t>(curvesLen)));
            // The version's low byte must have stayed 4; its high byte may have changed, since
            // that byte is not checked.
            ASSERT_EQ(file[1], 4);
        } else {
            ++refused;
            ASSERT_EQ(back, Sentinel());
        }
    }
    // Both outcomes must occur more than 100 times, so the fuzz exercises both the accepting and
    // the refusing paths of the decoder.
    EXPECT_GT(loaded, 100);
    EXPECT_GT(refused, 100);
}
