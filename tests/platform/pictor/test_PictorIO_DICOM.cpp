// DICOM: files written by GDCM's own writer (8- and 16-bit grey with and without a window,
// signed, MONOCHROME1, RGB, multi-frame, RLE- and JPEG 2000-compressed) read with the grey levels
// the window rules give; damaged files and hostile JPEG 2000 frames refused; transfer syntaxes
// the reader cannot decode refused by their names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>

#include "support/ChildProcess.h"
#include "platform/pictor/DicomFixtures.h"
#include "platform/pictor/Jpeg2000Fixtures.h"
#include "platform/pictor/JpegTestSupport.h"
#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIOTestSupport.h"
#include "support/TestImages.h"

using namespace pictor;

namespace {

using dicomfixture::TDicom;
using dicomfixture::GdcmFile;
using dicomfixture::TEncapsulation;

std::unique_ptr<TIEBitmap> Read(const std::vector<uint8_t>& b) { return io::ReadDICOM(b.data(), b.size()); }

// A JPEG 2000 code stream padded to the even length a fragment must have.
std::vector<uint8_t> EvenStream(std::vector<uint8_t> s) {
    if (s.size() % 2) s.push_back(0);
    return s;
}

// The stream cut into `parts` fragments of even length.
std::vector<std::vector<uint8_t>> Split(const std::vector<uint8_t>& s, size_t parts) {
    std::vector<std::vector<uint8_t>> out;
    const size_t step = ((s.size() + parts - 1) / parts + 1) & ~size_t(1);
    for (size_t at = 0; at < s.size(); at += step)
        out.emplace_back(s.begin() + ptrdiff_t(at), s.begin() + ptrdiff_t(std::min(s.size(), at + step)));
    return out;
}

size_t ItemBytes(const std::vector<std::vector<uint8_t>>& fragments) {
    size_t n = 0;
    for (const auto& f : fragments) n += 8 + f.size();
    return n;
}

bool Holds(const std::vector<uint8_t>& bytes, const std::string& text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// The linear window: below c - 0.5 - (w-1)/2 black, above c - 0.5 + (w-1)/2 white, else a line,
// whose real value the output level truncates (the standard leaves the rounding open; DCMTK
// truncates).
int Windowed(double v, double c, double w) {
    if (v <= c - 0.5 - (w - 1) / 2) return 0;
    if (v > c - 0.5 + (w - 1) / 2) return 255;
    return static_cast<int>(((v - (c - 0.5)) / (w - 1) + 0.5) * 255);
}

// Stored values of `frames` 8-bit frames of n pixels, a different pattern in each frame.
std::vector<uint8_t> Plane8(int n, int frames) {
    std::vector<uint8_t> p;
    for (int f = 0; f < frames; ++f)
        for (int i = 0; i < n; ++i) p.push_back(static_cast<uint8_t>((i * 37 + f * 101) % 256));
    return p;
}

// Stored values of one 16-bit frame of n pixels (little-endian), spread over offset .. offset + range - 1.
std::vector<uint8_t> Plane16(int n, int range, int offset) {
    std::vector<uint8_t> p;
    for (int i = 0; i < n; ++i) {
        const int v = (i * 997) % range + offset;
        p.push_back(static_cast<uint8_t>(v & 0xFF));
        p.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    }
    return p;
}

} // namespace

TEST(PictorIODICOM, GdcmFilesReadWithTheirWindows) {
    const int w = 20, h = 8;
    struct Case {
        const char* name;
        TDicom file;
        std::function<int(int)> expect; // from the stored value of a pixel
    };
    auto plane8 = [&](int frames) { return Plane8(w * h, frames); };
    auto plane16 = [&](int range, int offset) { return Plane16(w * h, range, offset); };
    std::vector<Case> cases;
    cases.push_back({"8-bit, no window: as stored", {w, h, 1, gdcm::PixelFormat::UINT8, 8, 1,
                     gdcm::PhotometricInterpretation::MONOCHROME2, "", false, plane8(1)}, [](int v) { return v; }});
    cases.push_back({"12 of 16 bits, no window: the stored range", {w, h, 1, gdcm::PixelFormat::UINT16, 12, 1,
                     gdcm::PhotometricInterpretation::MONOCHROME2, "", false, plane16(4096, 0)},
                     [](int v) { return Windowed(v, 2048, 4096); }});
    cases.push_back({"16 bits with the file's window", {w, h, 1, gdcm::PixelFormat::UINT16, 16, 1,
                     gdcm::PhotometricInterpretation::MONOCHROME2, "1000\\40|400\\80", false, plane16(3000, 0)},
                     [](int v) { return Windowed(v, 1000, 400); }});
    cases.push_back({"signed 16 bits, no window", {w, h, 1, gdcm::PixelFormat::INT16, 16, 1,
                     gdcm::PhotometricInterpretation::MONOCHROME2, "", false, plane16(60000, 0)},
                     [](int v) { return Windowed(static_cast<int16_t>(v), 0, 65536); }});
    cases.push_back({"MONOCHROME1 is inverted", {w, h, 1, gdcm::PixelFormat::UINT8, 8, 1,
                     gdcm::PhotometricInterpretation::MONOCHROME1, "", false, plane8(1)}, [](int v) { return 255 - v; }});
    cases.push_back({"multi-frame: the first frame", {w, h, 3, gdcm::PixelFormat::UINT8, 8, 1,
                     gdcm::PhotometricInterpretation::MONOCHROME2, "", false, plane8(3)}, [](int v) { return v; }});
    cases.push_back({"RLE compressed 16 bits with a window", {w, h, 1, gdcm::PixelFormat::UINT16, 16, 1,
                     gdcm::PhotometricInterpretation::MONOCHROME2, "500|1000", true, plane16(3000, 0)},
                     [](int v) { return Windowed(v, 500, 1000); }});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = GdcmFile(c.file);
        EXPECT_EQ(IEFindFormatFromContent(bytes.data(), bytes.size()), ioDICOM);
        auto b = Read(bytes);
        ASSERT_EQ(b->Width(), w);
        ASSERT_EQ(b->Height(), h);
        ASSERT_EQ(b->PixelFormat(), ie8g);
        const bool wide = c.file.scalar != gdcm::PixelFormat::UINT8;
        for (int i = 0; i < w * h; ++i) {
            const int stored = wide ? c.file.pixels[size_t(2 * i)] | c.file.pixels[size_t(2 * i + 1)] << 8 : c.file.pixels[size_t(i)];
            ASSERT_EQ(b->ScanLine(i / w)[i % w], c.expect(stored)) << "pixel " << i << " stored " << stored;
        }
    }
}

TEST(PictorIODICOM, RgbInterleavedReadsExactly) {
    TDicom d{12, 6, 1, gdcm::PixelFormat::UINT8, 8, 3, gdcm::PhotometricInterpretation::RGB, "", false, {}};
    for (int i = 0; i < 12 * 6 * 3; ++i) d.pixels.push_back(static_cast<uint8_t>(i * 53 % 256));
    for (bool rle : {false, true}) {
        d.rle = rle;
        auto b = Read(GdcmFile(d));
        ASSERT_EQ(b->PixelFormat(), ie24RGB);
        for (int i = 0; i < 12 * 6; ++i) {
            const TRGB p = b->Pixels_ie24RGB(i % 12, i / 12);
            ASSERT_EQ(p.r, d.pixels[size_t(3 * i)]) << rle;
            ASSERT_EQ(p.g, d.pixels[size_t(3 * i + 1)]) << rle;
            ASSERT_EQ(p.b, d.pixels[size_t(3 * i + 2)]) << rle;
        }
    }
}

TEST(PictorIODICOM, DamagedFilesAreRefused) {
    TDicom d{40, 30, 1, gdcm::PixelFormat::UINT16, 16, 1, gdcm::PhotometricInterpretation::MONOCHROME2, "", false, {}};
    d.pixels.assign(40 * 30 * 2, 7);
    const auto good = GdcmFile(d);
    ASSERT_NO_THROW(Read(good));
    std::vector<uint8_t> noPreamble(200, 0);
    const std::vector<std::vector<uint8_t>> bad = {
        std::vector<uint8_t>(good.begin(), good.end() - 1000),
        std::vector<uint8_t>(good.begin(), good.begin() + 140),
        noPreamble,
    };
    // Refused quietly: DCMTK's logger would print its errors to the terminal.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (size_t i = 0; i < bad.size(); ++i) EXPECT_THROW(Read(bad[i]), EIEException) << i;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The RLE decoder is handed only a first frame whose header is sound: a segment offset past the
// fragment once sent it reading far beyond the data (found by fuzzing: the second segment of a
// 16-bit frame moved 128 MB on).
TEST(PictorIODICOM, AnRleFrameWhoseSegmentsLieOutsideItIsRefused) {
    const int w = 12, h = 7;
    TDicom d{w, h, 2, gdcm::PixelFormat::UINT16, 16, 1, gdcm::PhotometricInterpretation::MONOCHROME2, "", true, {}};
    for (int i = 0; i < 2 * w * h; ++i) {
        d.pixels.push_back(uint8_t(i * 7));
        d.pixels.push_back(uint8_t(i % 5));
    }
    const auto good = GdcmFile(d);
    ASSERT_FALSE(good.empty());
    auto back = Read(good);
    ASSERT_EQ(back->Width(), w);
    // The first fragment: the pixel data's second item (the first is the offset table).
    const uint8_t itemTag[4] = {0xFE, 0xFF, 0x00, 0xE0};
    const uint8_t pixelTag[4] = {0xE0, 0x7F, 0x10, 0x00};
    auto at = std::search(good.begin(), good.end(), pixelTag, pixelTag + 4);
    at = std::search(at, good.end(), itemTag, itemTag + 4);
    ASSERT_NE(at, good.end());
    at = std::search(at + 8 + ptrdiff_t(at[4] | at[5] << 8), good.end(), itemTag, itemTag + 4);
    ASSERT_NE(at, good.end());
    const size_t fragment = size_t(at - good.begin()) + 8;
    const uint32_t length = at[4] | at[5] << 8 | at[6] << 16 | uint32_t(at[7]) << 24;
    const auto u32 = [&](size_t pos) {
        return uint32_t(good[pos]) | uint32_t(good[pos + 1]) << 8 | uint32_t(good[pos + 2]) << 16 | uint32_t(good[pos + 3]) << 24;
    };
    ASSERT_EQ(u32(fragment), 2u); // two segments: the high and low bytes
    ASSERT_EQ(u32(fragment + 4), 64u);
    struct Case {
        const char* name;
        size_t field; // header word: 0 the segment count, 1.. the offsets
        uint32_t value;
    };
    const Case cases[] = {
        {"the second segment 128 MB on", 2, u32(fragment + 8) + 0x08000000u},
        {"the second segment at the fragment's end", 2, length},
        {"the second segment before the first", 2, 64},
        {"the first segment inside the header", 1, 60},
        {"no segments", 0, 0},
        {"sixteen segments", 0, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bad = good;
        for (int i = 0; i < 4; ++i) bad[fragment + 4 * c.field + size_t(i)] = uint8_t(c.value >> (8 * i));
        const std::string reason = iotest::Failure(Read, bad);
        EXPECT_NE(reason.find("damaged DICOM RLE data"), std::string::npos) << reason;
    }
}

TEST(PictorIODICOM, AnElementLongerThanTheFileIsRefusedBeforeItsRoomIsMade) {
    // DCMTK makes room for a value as its length field says: a file of a kilobyte whose pixel
    // data claims 1.4 GB must be refused without that allocation (the child's address space may
    // grow by 96 MB only).
    TDicom d{16, 8, 1, gdcm::PixelFormat::UINT8, 8, 1, gdcm::PhotometricInterpretation::MONOCHROME2, "", false, {}};
    d.pixels.assign(16 * 8, 9);
    auto bytes = GdcmFile(d);
    ASSERT_NO_THROW(Read(bytes));
    // Pixel data, explicit VR: tag 7FE0,0010, "OB" or "OW", two reserved bytes, a 32-bit length.
    const uint8_t tag[4] = {0xE0, 0x7F, 0x10, 0x00};
    const auto at = std::search(bytes.begin(), bytes.end(), tag, tag + 4);
    ASSERT_NE(at, bytes.end());
    const size_t length = size_t(at - bytes.begin()) + 8;
    const uint8_t claim[4] = {0x00, 0x00, 0x00, 0x55};
    std::copy(claim, claim + 4, bytes.begin() + ptrdiff_t(length));
    EXPECT_THROW(Read(bytes), EIEException);
    if (testchild::SanitizerReservesAddressSpace()) GTEST_SKIP() << "the address-space cap needs a build without ASan";
    const int code = testchild::RunWithMemoryCap(
        [&] {
            try {
                Read(bytes);
            } catch (const EIEException& e) {
                // Refused for what the file is, not for the room its claim could not get.
                return e.Message().find("emory") == std::string::npos ? 0 : 2;
            }
            return 1;
        },
        uint64_t(96) << 20);
    EXPECT_EQ(code, 0);
}

TEST(PictorIODICOM, Jpeg2000PixelDataReadsAsTheUncompressedFile) {
    // Written by GDCM's own JPEG 2000 codec, reversibly, under both JPEG 2000 transfer syntaxes:
    // the same pixels as the same file uncompressed, through the same window and colour rules.
    const int w = 23, h = 11;
    auto plane8 = [&](int frames) { return Plane8(w * h, frames); };
    auto plane16 = [&](int range, int offset) { return Plane16(w * h, range, offset); };
    using PI = gdcm::PhotometricInterpretation;
    struct Case {
        const char* name;
        TDicom file;
        unsigned fragmentMax;
    };
    std::vector<Case> cases = {
        {"8-bit grey", {w, h, 1, gdcm::PixelFormat::UINT8, 8, 1, PI::MONOCHROME2, "", false, plane8(1)}, 0},
        {"12 of 16 bits", {w, h, 1, gdcm::PixelFormat::UINT16, 12, 1, PI::MONOCHROME2, "", false, plane16(4096, 0)}, 0},
        {"16 bits with a window", {w, h, 1, gdcm::PixelFormat::UINT16, 16, 1, PI::MONOCHROME2, "1000|400", false,
                                   plane16(60000, 0)}, 0},
        {"signed 16 bits", {w, h, 1, gdcm::PixelFormat::INT16, 16, 1, PI::MONOCHROME2, "", false, plane16(60000, 0)}, 0},
        {"MONOCHROME1", {w, h, 1, gdcm::PixelFormat::UINT8, 8, 1, PI::MONOCHROME1, "", false, plane8(1)}, 0},
        {"multi-frame: the first frame", {w, h, 3, gdcm::PixelFormat::UINT8, 8, 1, PI::MONOCHROME2, "", false, plane8(3)}, 0},
    };
    TDicom rgb{w, h, 1, gdcm::PixelFormat::UINT8, 8, 3, PI::RGB, "", false, {}};
    for (int i = 0; i < w * h * 3; ++i) rgb.pixels.push_back(static_cast<uint8_t>(i * 53 % 256));
    cases.push_back({"RGB", rgb, 0});
    cases.push_back({"12 of 16 bits, the frame in fragments of 64 bytes", cases[1].file, 64});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto plain = GdcmFile(c.file);
        ASSERT_FALSE(plain.empty());
        auto expected = Read(plain);
        for (const int syntax : {90, 91}) {
            SCOPED_TRACE(syntax);
            TEncapsulation e;
            e.jpeg2000 = syntax;
            e.fragmentMax = c.fragmentMax;
            const auto bytes = GdcmFile(c.file, e);
            ASSERT_FALSE(bytes.empty());
            ASSERT_TRUE(Holds(bytes, "1.2.840.10008.1.2.4." + std::to_string(syntax)));
            EXPECT_EQ(IEFindFormatFromContent(bytes.data(), bytes.size()), ioDICOM);
            auto back = Read(bytes);
            EXPECT_EQ(testimg::CompareBitmaps(*back, *expected), "");
        }
    }
    // Lossy: the same image within the loss.
    TDicom lossy{64, 48, 1, gdcm::PixelFormat::UINT8, 8, 1, PI::MONOCHROME2, "", false, {}};
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) lossy.pixels.push_back(static_cast<uint8_t>(x * 3 + y * 2));
    auto expected = Read(GdcmFile(lossy));
    TEncapsulation e;
    e.jpeg2000 = 91;
    e.lossy = true;
    const auto bytes = GdcmFile(lossy, e);
    ASSERT_FALSE(bytes.empty());
    auto back = Read(bytes);
    ASSERT_EQ(back->Width(), 64);
    EXPECT_GT(iotest::PSNR(*back, *expected), 30.0);
}

TEST(PictorIODICOM, TheFirstJpeg2000FrameIsFoundAmongItsFragments) {
    // Two frames coded by the pack's own JPEG 2000 writer, encapsulated in the layouts the
    // standard allows: the first frame is joined from its fragments wherever the second starts.
    const int w = 24, h = 16;
    auto first = testimg::Noise(w, h, ie8g, 5), second = testimg::Noise(w, h, ie8g, 6);
    const auto s1 = EvenStream(io::WriteJPEG2000(*first, true, true, 1.0));
    const auto s2 = EvenStream(io::WriteJPEG2000(*second, true, true, 1.0));
    TDicom plain{w, h, 2, gdcm::PixelFormat::UINT8, 8, 1, gdcm::PhotometricInterpretation::MONOCHROME2, "", false, {}};
    for (const TIEBitmap* b : {first.get(), second.get()})
        for (int y = 0; y < h; ++y) plain.pixels.insert(plain.pixels.end(), b->ScanLine(y), b->ScanLine(y) + w);
    auto expected = Read(GdcmFile(plain));
    ASSERT_EQ(testimg::CompareBitmaps(*expected, *first), "");
    const auto split1 = Split(s1, 3), split2 = Split(s2, 2);
    ASSERT_EQ(split1.size(), 3u);
    auto joined = [](std::vector<std::vector<uint8_t>> a, const std::vector<std::vector<uint8_t>>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* name;
        int frames;
        std::vector<uint32_t> table;
        std::vector<std::vector<uint8_t>> fragments;
    };
    const Case cases[] = {
        {"offset table, each frame in several fragments", 2, {0, uint32_t(ItemBytes(split1))}, joined(split1, split2)},
        {"no offset table, each frame in several fragments", 2, {}, joined(split1, split2)},
        {"offset table, a fragment a frame", 2, {0, uint32_t(8 + s1.size())}, {s1, s2}},
        {"no offset table, a fragment a frame", 2, {}, {s1, s2}},
        {"one frame in four fragments", 1, {}, Split(s1, 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TDicom d = plain;
        d.frames = c.frames;
        d.pixels.clear();
        TEncapsulation e;
        e.offsetTable = c.table;
        e.fragments = c.fragments;
        const auto bytes = GdcmFile(d, e);
        ASSERT_FALSE(bytes.empty());
        auto back = Read(bytes);
        EXPECT_EQ(testimg::CompareBitmaps(*back, *expected), "");
    }
    // 16-bit samples from the pack's writer read as the same file uncompressed.
    auto wide = testimg::Noise(w, h, ie16g, 7);
    TDicom plain16{w, h, 1, gdcm::PixelFormat::UINT16, 16, 1, gdcm::PhotometricInterpretation::MONOCHROME2, "", false, {}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            plain16.pixels.push_back(uint8_t(wide->Row<uint16_t>(y)[x]));
            plain16.pixels.push_back(uint8_t(wide->Row<uint16_t>(y)[x] >> 8));
        }
    TDicom coded16 = plain16;
    coded16.pixels.clear();
    TEncapsulation e16;
    e16.fragments = {EvenStream(io::WriteJPEG2000(*wide, true, true, 1.0))};
    EXPECT_EQ(testimg::CompareBitmaps(*Read(GdcmFile(coded16, e16)), *Read(GdcmFile(plain16))), "");
}

TEST(PictorIODICOM, ColourTransformedJpeg2000FramesReadAsRgb) {
    // YBR_RCT and YBR_ICT name the code stream's own colour transform, which the decoder undoes:
    // the frame is RGB, exactly (reversible) or within the loss (irreversible).
    const int w = 40, h = 24;
    auto image = testimg::Noise(w, h, ie24RGB, 9);
    TDicom rgb{w, h, 1, gdcm::PixelFormat::UINT8, 8, 3, gdcm::PhotometricInterpretation::RGB, "", false, {}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const TRGB p = image->Pixels_ie24RGB(x, y);
            rgb.pixels.insert(rgb.pixels.end(), {p.r, p.g, p.b});
        }
    auto expected = Read(GdcmFile(rgb));
    ASSERT_EQ(testimg::CompareBitmaps(*expected, *image), "");
    TDicom coded = rgb;
    coded.pixels.clear();
    TEncapsulation e;
    coded.pi = gdcm::PhotometricInterpretation::YBR_RCT;
    e.fragments = {EvenStream(io::WriteJPEG2000(*image, true, true, 1.0))};
    EXPECT_EQ(testimg::CompareBitmaps(*Read(GdcmFile(coded, e)), *expected), "");
    coded.pi = gdcm::PhotometricInterpretation::YBR_ICT;
    e.syntax = gdcm::TransferSyntax::JPEG2000;
    const auto stream = EvenStream(io::WriteJPEG2000(*image, true, false, 0.5));
    e.fragments = {stream};
    const auto lossy = GdcmFile(coded, e);
    ASSERT_TRUE(Holds(lossy, "YBR_ICT"));
    auto back = Read(lossy);
    EXPECT_EQ(testimg::CompareBitmaps(*back, *io::ReadJPEG2000(stream.data(), stream.size())), "");
    EXPECT_GT(iotest::PSNR(*back, *expected), 20.0);
}

TEST(PictorIODICOM, ATransferSyntaxThatCannotBeDecodedNamesItself) {
    const int w = 24, h = 16;
    auto image = testimg::Noise(w, h, ie8g, 5);
    TDicom d{w, h, 1, gdcm::PixelFormat::UINT8, 8, 1, gdcm::PhotometricInterpretation::MONOCHROME2, "", false, {}};
    TEncapsulation e;
    e.fragments = {EvenStream(io::WriteJPEG2000(*image, true, true, 1.0))};
    struct Case {
        gdcm::TransferSyntax::TSType syntax;
        const char* uid;
    };
    const Case cases[] = {
        {gdcm::TransferSyntax::JPEG2000Part2Lossless, "1.2.840.10008.1.2.4.92"},
        {gdcm::TransferSyntax::MPEG2MainProfile, "1.2.840.10008.1.2.4.100"},
    };
    testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        e.syntax = c.syntax;
        const auto bytes = GdcmFile(d, e);
        ASSERT_TRUE(Holds(bytes, c.uid)) << c.uid;
        const std::string reason = iotest::Failure(Read, bytes);
        // Its UID and, in parentheses, the name DCMTK knows it by.
        EXPECT_NE(reason.find(std::string("DICOM: the transfer syntax ") + c.uid + " ("), std::string::npos) << reason;
        EXPECT_NE(reason.find(") is not supported"), std::string::npos) << reason;
    }
    // A UID no library here knows (the same length as the Part 2 one it replaces).
    e.syntax = gdcm::TransferSyntax::JPEG2000Part2Lossless;
    auto bytes = GdcmFile(d, e);
    const std::string known = "1.2.840.10008.1.2.4.92", unknown = "1.2.840.10008.1.2.4.99";
    auto at = std::search(bytes.begin(), bytes.end(), known.begin(), known.end());
    ASSERT_NE(at, bytes.end());
    std::copy(unknown.begin(), unknown.end(), at);
    EXPECT_EQ(iotest::Failure(Read, bytes), "DICOM: the transfer syntax 1.2.840.10008.1.2.4.99 is not supported");
    // An unknown UID over plain samples (not encapsulated) still reads them.
    TDicom plain{16, 8, 1, gdcm::PixelFormat::UINT8, 8, 1, gdcm::PhotometricInterpretation::MONOCHROME2, "", false, {}};
    for (int i = 0; i < 16 * 8; ++i) plain.pixels.push_back(uint8_t(i * 3));
    auto native = GdcmFile(plain);
    const std::string explicitLE = "1.2.840.10008.1.2.1", privateUid = "1.2.840.10008.1.2.9";
    at = std::search(native.begin(), native.end(), explicitLE.begin(), explicitLE.end());
    ASSERT_NE(at, native.end());
    std::copy(privateUid.begin(), privateUid.end(), at);
    auto read = Read(native);
    EXPECT_EQ(read->ScanLine(7)[15], uint8_t(127 * 3));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(PictorIODICOM, HostileJpeg2000FramesAreRefusedUnderTheJpeg2000Bounds) {
    // The frame is held to the bounds of a JPEG 2000 file: a flood of code-blocks, and a canvas
    // beyond the always-open allowance whose code stream pays with comment padding only (either
    // would pass the DICOM reader's own bound on the file's bytes). Refused within a second and
    // 100 MB; the large canvas gets the address space its picture would need, so that the memory
    // check passes and the JPEG 2000 bound is what refuses it (decoding it took half a minute).
    using namespace j2kfixture;
    struct Case {
        const char* name;
        int w, h;
        std::vector<uint8_t> stream;
        const char* reason;
        uint64_t room;
    };
    auto flood = CodeStream(1200, 1200, 1200, 1, Cod(5, 6, 1), 5);
    const auto padding = Comment(2000);
    flood.insert(flood.begin() + 2 + 2 + 41, padding.begin(), padding.end());
    const Case cases[] = {
        {"1 x 1 code-blocks", 1200, 1200, EvenStream(flood), "code-blocks", uint64_t(100) << 20},
        {"16384 x 8200 paid by comments", 16384, 8200,
         EvenStream(PaddedStream(16384, 8200, 140 << 10, TPadding::MainHeader, false)), "JPEG 2000 image size",
         uint64_t(1500) << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TDicom d{c.w, c.h, 1, gdcm::PixelFormat::UINT8, 8, 1, gdcm::PhotometricInterpretation::MONOCHROME2, "", false, {}};
        TEncapsulation e;
        e.fragments = {c.stream};
        const auto bytes = GdcmFile(d, e);
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(RefusedWithinCaps([&] { Read(bytes); }, c.reason, c.room, 1), 0);
    }
}


namespace {

// A file of `frames` copies of one frame's fragment (as DCMTK's and GDCM's compressors write a
// multi-frame file: a fragment a frame, no offset table). GDCM writes the file around a
// placeholder fragment (it is slow with large ones), which the copies then replace.
std::vector<uint8_t> RepeatedFrame(const TDicom& oneFrame, gdcm::TransferSyntax::TSType syntax,
                                   const std::vector<uint8_t>& fragment, int frames) {
    TDicom d = oneFrame;
    d.frames = frames;
    d.pixels.clear();
    d.rle = false;
    TEncapsulation e;
    e.syntax = syntax;
    e.fragments = {{0, 0}};
    const auto file = GdcmFile(d, e);
    // The placeholder's item and the sequence's end close the file.
    const uint8_t placeholder[18] = {0xFE, 0xFF, 0x00, 0xE0, 2, 0, 0, 0, 0, 0, 0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0};
    if (file.size() < 18 || !std::equal(placeholder, placeholder + 18, file.end() - 18)) return {};
    std::vector<uint8_t> item = {0xFE, 0xFF, 0x00, 0xE0};
    for (int i = 0; i < 4; ++i) item.push_back(uint8_t(fragment.size() >> (8 * i)));
    item.insert(item.end(), fragment.begin(), fragment.end());
    std::vector<uint8_t> out(file.begin(), file.end() - 18);
    out.reserve(out.size() + item.size() * size_t(frames) + 8);
    for (int f = 0; f < frames; ++f) out.insert(out.end(), item.begin(), item.end());
    out.insert(out.end(), placeholder + 10, placeholder + 18);
    return out;
}

// Runs read in a child with cpuSeconds of CPU time and 1 GB more address space at most (no cap on
// the address space under the address sanitizer): 0 when it returns a bitmap that check accepts,
// 2 when it refuses, 3 for another picture, -1 when a limit stopped it. growthKiB receives how far
// the child's resident memory rose.
int OpensWithin(const std::function<std::unique_ptr<TIEBitmap>()>& read, const std::function<bool(const TIEBitmap&)>& check,
                unsigned cpuSeconds, long* growthKiB) {
    return testchild::RunMeasuringGrowth(
        [&] {
            std::unique_ptr<TIEBitmap> b;
            try {
                b = read();
            } catch (const EIEException& e) {
                std::fprintf(stderr, "%s\n", e.Message().c_str());
                return 2;
            }
            return b && check(*b) ? 0 : 3;
        },
        [=] {
            // The sanitizers' instrumentation multiplies the decoder's CPU time (the thread
            // sanitizer's about tenfold); a decode of every frame would still cost a hundred times more.
            const rlim_t seconds = cpuSeconds * (rtl::ThreadSanitizerOn ? 10 : rtl::AddressSanitizerOn ? 3 : 1);
            const rlimit cpu{seconds, seconds + 1};
            ::setrlimit(RLIMIT_CPU, &cpu);
            if (!testchild::SanitizerReservesAddressSpace()) testchild::CapAddressSpaceGrowth(uint64_t(1) << 30);
        },
        growthKiB);
}

bool AllZero(const TIEBitmap& b) {
    const int bytes = b.PixelFormat() == ie24RGB ? 3 * b.Width() : b.Width();
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < bytes; ++x)
            if (b.ScanLine(y)[x] != 0) return false;
    return true;
}

} // namespace

// A compressed multi-frame file costs its first frame only: 300 frames of 1024 x 1024 zeros in a
// few kilobytes each (JPEG-LS from DCMTK's encoder, as its dcmcjpls writes them, JPEG and RLE
// from GDCM's) open within a second of CPU and 100 MB; decompressing every frame to show the
// first took 300 MB and seconds.
TEST(PictorIODICOM, OnlyTheFirstFrameOfACompressedFileIsDecompressed) {
    const int side = 1024;
    const TDicom zeros{side, side, 1, gdcm::PixelFormat::UINT8, 8, 1, gdcm::PhotometricInterpretation::MONOCHROME2, "",
                       false, std::vector<uint8_t>(size_t(side) * side, 0)};
    struct Case {
        const char* name;
        gdcm::TransferSyntax::TSType syntax;
        int frames;
    };
    const Case cases[] = {
        {"JPEG-LS", gdcm::TransferSyntax::JPEGLSLossless, 300},
        {"JPEG baseline", gdcm::TransferSyntax::JPEGBaselineProcess1, 300},
        {"lossless JPEG", gdcm::TransferSyntax::JPEGLosslessProcess14_1, 150}, // a bit a pixel: 128 KB a frame
        {"RLE", gdcm::TransferSyntax::RLELossless, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> one;
        if (c.syntax == gdcm::TransferSyntax::JPEGLSLossless) {
            one = dicomfixture::DcmtkJpegLs(GdcmFile(zeros), false);
        } else {
            TDicom d = zeros;
            TEncapsulation e;
            d.rle = c.syntax == gdcm::TransferSyntax::RLELossless;
            if (!d.rle) e.codec = c.syntax;
            one = GdcmFile(d, e);
        }
        const auto fragments = dicomfixture::Fragments(one);
        ASSERT_EQ(fragments.size(), 1u);
        const auto bytes = RepeatedFrame(zeros, c.syntax, fragments[0], c.frames);
        ASSERT_FALSE(bytes.empty());
        long grew = 0;
        EXPECT_EQ(OpensWithin([&] { return Read(bytes); },
                              [&](const TIEBitmap& b) { return b.Width() == side && b.Height() == side && AllZero(b); }, 1,
                              &grew),
                  0);
        EXPECT_LT(grew, 100 << 10);
    }
}

// The first frame of a multi-frame file from each compressor shows as it did when every frame was
// decompressed: a lossless frame as the same file uncompressed, a lossy one as a file of that frame
// alone compressed alike.
TEST(PictorIODICOM, TheFirstFrameOfEveryCompressedSyntaxShowsAsBefore) {
    const int w = 33, h = 18, frames = 3;
    using PI = gdcm::PhotometricInterpretation;
    TDicom grey{w, h, frames, gdcm::PixelFormat::UINT8, 8, 1, PI::MONOCHROME2, "", false, Plane8(w * h, frames)};
    TDicom deep{w, h, frames, gdcm::PixelFormat::UINT16, 12, 1, PI::MONOCHROME2, "", false, {}};
    for (int f = 0; f < frames; ++f) {
        const auto plane = Plane16(w * h, 4096, 0);
        for (size_t i = 0; i < plane.size(); i += 2) {
            const int v = (plane[i] | plane[i + 1] << 8) ^ (f * 0x555);
            deep.pixels.push_back(uint8_t(v));
            deep.pixels.push_back(uint8_t((v >> 8) & 0x0F));
        }
    }
    TDicom rgb{w, h, frames, gdcm::PixelFormat::UINT8, 8, 3, PI::RGB, "", false, {}};
    for (int i = 0; i < w * h * frames; ++i)
        rgb.pixels.insert(rgb.pixels.end(), {uint8_t(i * 7 + i / (w * h) * 90), uint8_t(i * 3), uint8_t(255 - i * 5)});
    enum TCoder { gdcmCodec, gdcmRle, dcmtkJpegLs, dcmtkNearLossless };
    struct Case {
        const char* name;
        const TDicom* file;
        TCoder coder;
        gdcm::TransferSyntax::TSType syntax;
    };
    const Case cases[] = {
        {"8-bit grey, lossless JPEG", &grey, gdcmCodec, gdcm::TransferSyntax::JPEGLosslessProcess14_1},
        {"12-bit grey, lossless JPEG", &deep, gdcmCodec, gdcm::TransferSyntax::JPEGLosslessProcess14},
        {"RGB, lossless JPEG", &rgb, gdcmCodec, gdcm::TransferSyntax::JPEGLosslessProcess14_1},
        {"8-bit grey, JPEG baseline", &grey, gdcmCodec, gdcm::TransferSyntax::JPEGBaselineProcess1},
        {"RGB, JPEG baseline", &rgb, gdcmCodec, gdcm::TransferSyntax::JPEGBaselineProcess1},
        {"8-bit grey, RLE", &grey, gdcmRle, gdcm::TransferSyntax::RLELossless},
        {"12-bit grey, RLE", &deep, gdcmRle, gdcm::TransferSyntax::RLELossless},
        {"RGB, RLE", &rgb, gdcmRle, gdcm::TransferSyntax::RLELossless},
        {"8-bit grey, JPEG-LS", &grey, dcmtkJpegLs, gdcm::TransferSyntax::JPEGLSLossless},
        {"12-bit grey, JPEG-LS", &deep, dcmtkJpegLs, gdcm::TransferSyntax::JPEGLSLossless},
        {"RGB, JPEG-LS", &rgb, dcmtkJpegLs, gdcm::TransferSyntax::JPEGLSLossless},
        {"12-bit grey, near-lossless JPEG-LS", &deep, dcmtkNearLossless, gdcm::TransferSyntax::JPEGLSNearLossless},
        {"RGB, near-lossless JPEG-LS", &rgb, dcmtkNearLossless, gdcm::TransferSyntax::JPEGLSNearLossless},
    };
    const auto compressed = [](TDicom d, TCoder coder, gdcm::TransferSyntax::TSType syntax) {
        if (coder == dcmtkJpegLs || coder == dcmtkNearLossless) return dicomfixture::DcmtkJpegLs(GdcmFile(d), coder == dcmtkNearLossless);
        TEncapsulation e;
        d.rle = coder == gdcmRle;
        if (!d.rle) e.codec = syntax;
        return GdcmFile(d, e);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = compressed(*c.file, c.coder, c.syntax);
        ASSERT_FALSE(bytes.empty());
        ASSERT_TRUE(Holds(bytes, gdcm::TransferSyntax::GetTSString(c.syntax)));
        ASSERT_EQ(dicomfixture::Fragments(bytes).size(), size_t(frames));
        auto back = Read(bytes);
        if (!gdcm::TransferSyntax(c.syntax).IsLossy()) {
            EXPECT_EQ(testimg::CompareBitmaps(*back, *Read(GdcmFile(*c.file))), "");
            continue;
        }
        TDicom first = *c.file;
        first.frames = 1;
        first.pixels.resize(first.pixels.size() / frames);
        EXPECT_EQ(testimg::CompareBitmaps(*back, *Read(compressed(first, c.coder, c.syntax))), "");
    }
}

// A picture the process cannot hold is refused before its frame is read, naming the memory, at
// once and without touching it; a 24-megapixel photo opens under the same 2 GB of address space
// (refused, it shows the estimate counts more than is allocated). Both are flat RLE frames,
// valid and small.
TEST(PictorIODICOM, APictureLargerThanTheProcessMayHoldIsRefusedBeforeItIsRead) {
    if (rtl::ThreadSanitizerOn) GTEST_SKIP() << "the thread sanitizer cannot map its own state under the cap";
    if (testchild::SanitizerReservesAddressSpace()) GTEST_SKIP() << "the sanitizer reserves the address space";
    using PI = gdcm::PhotometricInterpretation;
    const TDicom huge{24000, 24000, 1, gdcm::PixelFormat::UINT8, 8, 1, PI::MONOCHROME2, "", false, {}};
    const auto hugeFile = RepeatedFrame(huge, gdcm::TransferSyntax::RLELossless,
                                        dicomfixture::FlatRleFrame(huge.w, huge.h, {0}), 1);
    ASSERT_FALSE(hugeFile.empty());
    long grew = 0;
    const auto refused = iotest::ReadUnderAddressSpace(Read, hugeFile, 2000000000, 1, &grew);
    EXPECT_EQ(refused, iotest::TCappedRead::RefusedForMemory) << iotest::CappedReadName(refused);
    EXPECT_LT(grew, 100 << 10);

    const TDicom photo{6000, 4000, 1, gdcm::PixelFormat::UINT8, 8, 3, PI::RGB, "", false, {}};
    const auto photoFile = RepeatedFrame(photo, gdcm::TransferSyntax::RLELossless,
                                         dicomfixture::FlatRleFrame(photo.w, photo.h, {200, 120, 40}), 1);
    ASSERT_FALSE(photoFile.empty());
    const auto opened = iotest::ReadUnderAddressSpace(Read, photoFile, 2000000000, 30);
    EXPECT_EQ(opened, iotest::TCappedRead::Opened) << iotest::CappedReadName(opened);
}

// A compressed frame is paid for by its own fragments, not by the rest of the file: a JPEG
// fragment of 240 bytes declaring a flat 16384 x 16384 frame beside a private element of 300 KB
// of zeros had opened after 12.5 s and 803 MB; it is refused at once, as it is without the
// padding, and so is the same at 2048 x 2048. In a file of two frames, the second frame's
// fragment does not pay for the first, whether the offset table or one fragment a frame tells
// where the first ends.
TEST(PictorIODICOM, ACompressedFrameIsPaidForByItsOwnFragments) {
    using PI = gdcm::PhotometricInterpretation;
    const auto fragmentOf = [](unsigned side) {
        iotest::TFlatGreyJpeg spec;
        spec.width = spec.height = side;
        spec.progressive = false;
        auto jpeg = iotest::FlatGreyJpeg(spec);
        jpeg.resize(240);
        return jpeg;
    };
    struct Case {
        const char* name;
        int side, frames;
        std::vector<std::vector<uint8_t>> fragments;
        std::vector<uint32_t> offsetTable;
        uint32_t privateZeros;
        const char* refusal;
    };
    const std::vector<uint8_t> zeros(300000, 0);
    const char* ownData = "larger than its frame's data (240 bytes) can fill";
    const Case cases[] = {
        {"16384, padded", 16384, 1, {fragmentOf(16384)}, {}, 300000, ownData},
        {"16384", 16384, 1, {fragmentOf(16384)}, {}, 0, "larger than its data can fill"},
        {"2048, padded", 2048, 1, {fragmentOf(2048)}, {}, 300000, ownData},
        {"2048, two frames, a fragment each", 2048, 2, {fragmentOf(2048), zeros}, {}, 0, ownData},
        {"2048, two frames, offset table", 2048, 2, {fragmentOf(2048), zeros}, {0, 248}, 0, ownData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TDicom d{c.side, c.side, c.frames, gdcm::PixelFormat::UINT8, 8, 1, PI::MONOCHROME2, "", false, {}};
        TEncapsulation e;
        e.syntax = gdcm::TransferSyntax::JPEGBaselineProcess1;
        e.fragments = c.fragments;
        e.offsetTable = c.offsetTable;
        e.privateZeros = c.privateZeros;
        const auto bytes = GdcmFile(d, e);
        ASSERT_FALSE(bytes.empty());
        long grew = 0;
        EXPECT_EQ(OpensWithin([&] { return Read(bytes); }, [](const TIEBitmap&) { return true; }, 2, &grew), 2);
        EXPECT_LT(grew, 300 << 10);
        const std::string reason = iotest::Failure(Read, bytes);
        EXPECT_NE(reason.find(c.refusal), std::string::npos) << reason;
    }
}

// DCMTK's cost of inserting the elements it reads grows with the square of their count when they
// come in descending tag order: 50,000 empty private elements before a 64 x 64 frame (400 KB) had
// cost 8.6-9.2 s of the helper's CPU and opened. Before the picture's size is known the helper
// may use its starting limit: the file is refused as taking too long (or opens) within 3 s of the
// helper's CPU, its start-up included. Without them the same file opens.
TEST(PictorIODICOM, ElementsInDescendingTagOrderAreBoundedByTheHelpersStartingLimit) {
    using PI = gdcm::PhotometricInterpretation;
    const TDicom d{64, 64, 1, gdcm::PixelFormat::UINT8, 8, 1, PI::MONOCHROME2, "", false, Plane8(64 * 64, 1)};
    const std::vector<uint8_t> plain = GdcmFile(d);
    ASSERT_FALSE(plain.empty());
    const std::vector<uint8_t> pixelTag = {0xE0, 0x7F, 0x10, 0x00};
    const auto at = std::search(plain.begin() + 132, plain.end(), pixelTag.begin(), pixelTag.end());
    ASSERT_NE(at, plain.end());
    // (0029,FFFF), (0029,FFFE), ... as empty LO elements, explicit VR little-endian.
    std::vector<uint8_t> descending;
    for (unsigned i = 0; i < 50000; ++i) {
        const unsigned element = 0xFFFF - i;
        descending.insert(descending.end(), {0x29, 0x00, uint8_t(element), uint8_t(element >> 8), 'L', 'O', 0, 0});
    }
    std::vector<uint8_t> file(plain.begin(), at);
    file.insert(file.end(), descending.begin(), descending.end());
    file.insert(file.end(), at, plain.end());

    testimg::TempDir dir;
    iotest::ExpectWithinTheHelpersStartingLimit(dir, "dcm", plain, file, "DICOM");
}
