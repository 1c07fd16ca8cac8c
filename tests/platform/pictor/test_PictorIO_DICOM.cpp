// DICOM: files written by GDCM's own writer (8- and 16-bit grey with and without a window,
// signed, MONOCHROME1, RGB, multi-frame, RLE-compressed) read with the grey levels the window
// rules give; damaged files refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>

#include "support/ChildProcess.h"
#include "platform/pictor/DicomFixtures.h"
#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIOTestSupport.h"
#include "support/TestImages.h"

using namespace pictor;

namespace {

using dicomfixture::TDicom;
using dicomfixture::GdcmFile;

std::unique_ptr<TIEBitmap> Read(const std::vector<uint8_t>& b) { return io::ReadDICOM(b.data(), b.size()); }

// The linear window: below c - 0.5 - (w-1)/2 black, above c - 0.5 + (w-1)/2 white, else a line,
// whose real value the output level truncates (the standard leaves the rounding open; DCMTK
// truncates).
int Windowed(double v, double c, double w) {
    if (v <= c - 0.5 - (w - 1) / 2) return 0;
    if (v > c - 0.5 + (w - 1) / 2) return 255;
    return static_cast<int>(((v - (c - 0.5)) / (w - 1) + 0.5) * 255);
}

} // namespace

TEST(PictorIODICOM, GdcmFilesReadWithTheirWindows) {
    const int w = 20, h = 8;
    struct Case {
        const char* name;
        TDicom file;
        std::function<int(int)> expect; // from the stored value of a pixel
    };
    auto plane8 = [&](int frames) {
        std::vector<uint8_t> p;
        for (int f = 0; f < frames; ++f)
            for (int i = 0; i < w * h; ++i) p.push_back(static_cast<uint8_t>((i * 37 + f * 101) % 256));
        return p;
    };
    auto plane16 = [&](int range, int offset) {
        std::vector<uint8_t> p;
        for (int i = 0; i < w * h; ++i) {
            const int v = (i * 997) % range + offset;
            p.push_back(static_cast<uint8_t>(v & 0xFF));
            p.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
        }
        return p;
    };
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
