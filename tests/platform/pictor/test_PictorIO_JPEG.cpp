// JPEG: quality of the round trip, the same pixels as a plain libjpeg decode, CMYK files, the
// EXIF orientation applied on request, and hostile files (scans repeated without end, padding
// that pays for nothing, pictures larger than the process may hold) refused before decoding.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include <jpeglib.h>
#include <sys/resource.h>

#include "platform/pictor/IEPixelMemory.h"
#include "platform/pictor/IEView.h"
#include "platform/pictor/JpegTestSupport.h"
#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIO_Budget.h"
#include "platform/pictor/PictorIOTestSupport.h"
#include "support/ChildProcess.h"
#include "support/TestImages.h"

using namespace pictor;
using testimg::CompareBitmaps;

namespace {

// Plain libjpeg encoding of packed rows (components 1, 3 or 4) with an optional APP1 marker, at
// quality 95 unless given, in full colour resolution on request.
std::vector<uint8_t> Encode(int w, int h, int components, J_COLOR_SPACE space, const std::vector<uint8_t>& pixels,
                            const std::vector<uint8_t>& app1 = {}, bool adobeMarker = true, int quality = 95,
                            bool fullChroma = false) {
    iotest::TJpegMemoryEncoder e(w, h, components, space);
    jpeg_compress_struct& c = e.c;
    if (space == JCS_CMYK) c.write_Adobe_marker = adobeMarker ? TRUE : FALSE;
    jpeg_set_quality(&c, quality, TRUE);
    if (fullChroma)
        for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    e.Start();
    if (!app1.empty()) jpeg_write_marker(&c, JPEG_APP0 + 1, app1.data(), static_cast<unsigned>(app1.size()));
    return e.WriteRows([&](int y) { return pixels.data() + static_cast<size_t>(y) * w * components; });
}

std::vector<uint8_t> RGBRows(const TIEBitmap& b) {
    std::vector<uint8_t> out;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            const TRGB c = const_cast<TIEBitmap&>(b).Pixels_ie24RGB(x, y);
            out.insert(out.end(), {c.r, c.g, c.b});
        }
    return out;
}

} // namespace

TEST(PictorIOJPEG, SmoothGradientSurvivesQuality90) {
    auto src = testimg::Gradient(96, 64);
    auto bytes = io::WriteJPEG(*src, 90);
    auto back = io::ReadJPEG(bytes.data(), bytes.size(), false);
    ASSERT_EQ(back->PixelFormat(), ie24RGB);
    EXPECT_GT(iotest::PSNR(*back, *src), 30.0);

    auto grey = testimg::Gradient(96, 64, ie8g);
    bytes = io::WriteJPEG(*grey, 90);
    back = io::ReadJPEG(bytes.data(), bytes.size(), false);
    ASSERT_EQ(back->PixelFormat(), ie8g);
    EXPECT_GT(iotest::PSNR(*back, *grey), 30.0);

    // Other formats go out as ie24RGB.
    auto deep = testimg::Gradient(96, 64, ie48RGB);
    bytes = io::WriteJPEG(*deep, 90);
    back = io::ReadJPEG(bytes.data(), bytes.size(), false);
    ASSERT_EQ(back->PixelFormat(), ie24RGB);
    EXPECT_GT(iotest::PSNR(*back, *iotest::Converted(*deep, ie24RGB)), 30.0);
}

namespace {

// The picture as plain libjpeg decodes it: grey as ie8g, anything else as ie24RGB.
std::unique_ptr<TIEBitmap> PlainLibjpeg(const std::vector<uint8_t>& bytes) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&d, TRUE);
    const bool grey = d.jpeg_color_space == JCS_GRAYSCALE;
    d.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&d);
    auto reference = std::make_unique<TIEBitmap>(static_cast<int>(d.output_width), static_cast<int>(d.output_height),
                                                 grey ? ie8g : ie24RGB);
    std::vector<uint8_t> row(d.output_width * 3);
    while (d.output_scanline < d.output_height) {
        const int y = static_cast<int>(d.output_scanline);
        JSAMPROW p = grey ? reference->ScanLine(y) : row.data();
        jpeg_read_scanlines(&d, &p, 1);
        if (!grey)
            for (int x = 0; x < reference->Width(); ++x)
                reference->Pixels_ie24RGB(x, y) = CreateRGB(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return reference;
}

} // namespace

TEST(PictorIOJPEG, DecodesTheSamePixelsAsPlainLibjpeg) {
    auto src = testimg::PhotoLike(53, 37);
    const auto bytes = io::WriteJPEG(*src, 85);
    auto ours = io::ReadJPEG(bytes.data(), bytes.size(), false);
    EXPECT_EQ(CompareBitmaps(*ours, *PlainLibjpeg(bytes)), "");
}

// Progressive files of many scans, as encoders write them: libjpeg's own progression, and scripts
// that cut the coefficients into many bands refined over three bit planes, or into one band a
// coefficient, Huffman or arithmetic coded. Their scans walk the blocks more often than the free
// allowance, and their data pays for it: they open with plain libjpeg's pixels.
TEST(PictorIOJPEG, ProgressionsOfManyScansOpenWithLibjpegsPixels) {
    auto photo = testimg::PhotoLike(1024, 768);
    auto grey = iotest::Converted(*testimg::PhotoLike(2048, 2048), ie8g);
    struct Case {
        const char* name;
        const TIEBitmap* picture;
        iotest::TJpegScript script;
        bool arithmetic;
    };
    const Case cases[] = {
        {"libjpeg's own progression", photo.get(), iotest::TJpegScript::Simple, false},
        {"bands over three bit planes", photo.get(), iotest::TJpegScript::BandsOverThreeBitPlanes, false},
        {"bands over three bit planes, arithmetic", photo.get(), iotest::TJpegScript::BandsOverThreeBitPlanes, true},
        {"a band a coefficient", grey.get(), iotest::TJpegScript::BandACoefficient, false},
        {"a band a coefficient, arithmetic", grey.get(), iotest::TJpegScript::BandACoefficient, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = iotest::EncodeJpegWithScript(*c.picture, c.script, c.arithmetic);
        std::unique_ptr<TIEBitmap> ours;
        ASSERT_NO_THROW(ours = io::ReadJPEG(bytes.data(), bytes.size(), false));
        EXPECT_EQ(CompareBitmaps(*ours, *PlainLibjpeg(bytes)), "");
    }
}

// libjpeg's arithmetic coder writes a flat picture in next to no data, leaving the decoder to
// read zeros past it: a flat white 6000 x 4000 picture is 211 bytes, and opens white.
TEST(PictorIOJPEG, AFlatArithmeticPictureOfTwentyFourMegapixelsOpens) {
    iotest::TJpegMemoryEncoder e(6000, 4000, 3, JCS_RGB);
    e.c.arith_code = TRUE;
    e.Start();
    const std::vector<uint8_t> white(6000 * 3, 255);
    const std::vector<uint8_t> bytes = e.WriteRows([&](int) { return white.data(); });
    EXPECT_LT(bytes.size(), 400u);
    std::unique_ptr<TIEBitmap> b;
    ASSERT_NO_THROW(b = io::ReadJPEG(bytes.data(), bytes.size(), false));
    ASSERT_EQ(b->Width(), 6000);
    ASSERT_EQ(b->Height(), 4000);
    for (int y = 0; y < b->Height(); y += 37)
        for (int x = 0; x < b->Width(); x += 41) ASSERT_EQ(iotest::Argb(*b, x, y), 0xFFFFFFFFu) << x << ", " << y;
}

// The decoder writes every pixel, so the bitmap's block is not cleared first: a decode into a block
// the pool hands back dirty (a freed bitmap of the same size, filled with another value) gives the
// same bytes, row padding included, as one into fresh memory. Colour and grey, each an odd width.
TEST(PictorIOJPEG, ADecodeIntoADirtyReusedBlockKeepsNoneOfItsBytes) {
    struct Case { int w, h; TIEPixelFormat format; };
    for (const Case& c : {Case{1031, 1027, ie24RGB}, Case{2053, 1031, ie8g}}) {
        SCOPED_TRACE(c.w);
        auto src = testimg::PhotoLike(c.w, c.h);
        if (c.format == ie8g) src->ConvertTo(ie8g);
        const auto bytes = io::WriteJPEG(*src, 85);
        IEEmptyBlockPool();
        const auto fresh = io::ReadJPEG(bytes.data(), bytes.size(), false);
        ASSERT_EQ(fresh->PixelFormat(), c.format);
        const size_t total = static_cast<size_t>(fresh->RowLen()) * static_cast<size_t>(c.h);
        ASSERT_GE(total, IELargeBlockBytes); // a block the pool keeps
        {
            TIEBitmap dirty(c.w, c.h, c.format);
            std::memset(dirty.ScanLine(0), 0xA5, total);
        }
        const size_t pooled = IEPooledBlockCount();
        ASSERT_GE(pooled, 1u);
        const auto reused = io::ReadJPEG(bytes.data(), bytes.size(), false);
        EXPECT_EQ(IEPooledBlockCount(), pooled - 1); // the dirty block came back
        EXPECT_EQ(std::memcmp(reused->ScanLine(0), fresh->ScanLine(0), total), 0);
    }
    IEEmptyBlockPool();
}

TEST(PictorIOJPEG, CmykBecomesRGBThroughTheComplements) {
    // Our complements c 200, m 100, y 50, k 220 give r = k * c div 255 and so on.
    const uint8_t complement[4] = {200, 100, 50, 220};
    const TRGB expected = CreateRGB(220 * 200 / 255, 220 * 100 / 255, 220 * 50 / 255);
    for (bool adobe : {true, false}) {
        SCOPED_TRACE(adobe ? "Adobe (inverted)" : "plain ink");
        std::vector<uint8_t> pixels;
        for (int i = 0; i < 16 * 16; ++i)
            for (int c = 0; c < 4; ++c) pixels.push_back(adobe ? complement[c] : uint8_t(255 - complement[c]));
        const auto bytes = Encode(16, 16, 4, JCS_CMYK, pixels, {}, adobe);
        auto b = io::ReadJPEG(bytes.data(), bytes.size(), false);
        ASSERT_EQ(b->PixelFormat(), ie24RGB);
        const TRGB got = b->Pixels_ie24RGB(8, 8);
        EXPECT_NEAR(got.r, expected.r, 2);
        EXPECT_NEAR(got.g, expected.g, 2);
        EXPECT_NEAR(got.b, expected.b, 2);
    }
}

// A YCCK file is told from a CMYK one by its Adobe block's transform, which libjpeg reads itself:
// it converts back to the same inks, and so to the colour the CMYK file gives.
TEST(PictorIOJPEG, YcckBecomesTheColourOfItsInks) {
    const uint8_t complement[4] = {200, 100, 50, 220};
    std::vector<uint8_t> pixels;
    for (int i = 0; i < 16 * 16; ++i) pixels.insert(pixels.end(), complement, complement + 4);
    iotest::TJpegMemoryEncoder e(16, 16, 4, JCS_CMYK);
    jpeg_set_colorspace(&e.c, JCS_YCCK);
    jpeg_set_quality(&e.c, 95, TRUE);
    e.Start();
    const auto ycck = e.WriteRows([&](int y) { return pixels.data() + size_t(y) * 16 * 4; });
    const auto cmyk = Encode(16, 16, 4, JCS_CMYK, pixels);
    auto fromYcck = io::ReadJPEG(ycck.data(), ycck.size(), false);
    auto fromCmyk = io::ReadJPEG(cmyk.data(), cmyk.size(), false);
    const TRGB got = fromYcck->Pixels_ie24RGB(8, 8), want = fromCmyk->Pixels_ie24RGB(8, 8);
    EXPECT_NEAR(got.r, want.r, 3);
    EXPECT_NEAR(got.g, want.g, 3);
    EXPECT_NEAR(got.b, want.b, 3);
}

TEST(PictorIOJPEG, ExifOrientationTurnsTheImageUpright) {
    // Quadrants of the stored image: top-left red, top-right green, bottom-left blue, bottom-right white.
    const int w = 64, h = 32;
    enum { TL, TR, BL, BR };
    const TRGB colours[4] = {CreateRGB(255, 0, 0), CreateRGB(0, 255, 0), CreateRGB(0, 0, 255), CreateRGB(255, 255, 255)};
    TIEBitmap src(w, h, ie24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) src.Pixels_ie24RGB(x, y) = colours[(y >= h / 2) * 2 + (x >= w / 2)];
    // For each orientation, the stored quadrant shown at the top-left, top-right, bottom-left and
    // bottom-right: 2 mirrors, 3 turns half way, 4 flips, 5 transposes, 6 turns clockwise,
    // 7 transposes across the other diagonal, 8 turns anticlockwise.
    const int shown[9][4] = {
        {}, {TL, TR, BL, BR}, {TR, TL, BR, BL}, {BR, BL, TR, TL}, {BL, BR, TL, TR},
        {TL, BL, TR, BR}, {BL, TL, BR, TR}, {BR, TR, BL, TL}, {TR, BR, TL, BL},
    };
    testimg::TempDir dir;
    for (bool little : {false, true})
        for (int o = 1; o <= 8; ++o) {
            SCOPED_TRACE("orientation " + std::to_string(o) + (little ? " II" : " MM"));
            const std::string file = dir.file("o.jpg");
            iotest::WriteBytes(file, Encode(w, h, 3, JCS_RGB, RGBRows(src), iotest::ExifOrientation(o, little)));
            TPictorView view;
            view.IO().JPEG_EnableAdjustOrientation = true;
            view.IO().LoadFromFileJpeg(file);
            const TIEBitmap& b = *view.IEBitmap();
            const bool turned = o >= 5;
            ASSERT_EQ(b.Width(), turned ? h : w);
            ASSERT_EQ(b.Height(), turned ? w : h);
            const int cx[4] = {b.Width() / 4, 3 * b.Width() / 4, b.Width() / 4, 3 * b.Width() / 4};
            const int cy[4] = {b.Height() / 4, b.Height() / 4, 3 * b.Height() / 4, 3 * b.Height() / 4};
            for (int q = 0; q < 4; ++q) {
                const TRGB got = const_cast<TIEBitmap&>(b).Pixels_ie24RGB(cx[q], cy[q]);
                const TRGB want = colours[shown[o][q]];
                EXPECT_NEAR(got.r, want.r, 24) << q;
                EXPECT_NEAR(got.g, want.g, 24) << q;
                EXPECT_NEAR(got.b, want.b, 24) << q;
            }
            // Without the setting the stored orientation is kept.
            TPictorView plain;
            plain.IO().LoadFromFileJpeg(file);
            EXPECT_EQ(plain.IEBitmap()->Width(), w);
            EXPECT_EQ(plain.IEBitmap()->Height(), h);
        }
}

TEST(PictorIOJPEG, ReorientationMovesEveryPixel) {
    // Exact check on a grey image: the upright image of orientation 6 is the stored one turned
    // clockwise, pixel for pixel.
    auto grey = testimg::Noise(16, 8, ie8g, 9);
    std::vector<uint8_t> pixels;
    for (int y = 0; y < 8; ++y) pixels.insert(pixels.end(), grey->ScanLine(y), grey->ScanLine(y) + 16);
    const auto bytes = Encode(16, 8, 1, JCS_GRAYSCALE, pixels, iotest::ExifOrientation(6, false));
    auto stored = io::ReadJPEG(bytes.data(), bytes.size(), false);
    auto upright = io::ReadJPEG(bytes.data(), bytes.size(), true);
    ASSERT_EQ(upright->Width(), 8);
    ASSERT_EQ(upright->Height(), 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(upright->ScanLine(y)[x], stored->ScanLine(7 - x)[y]) << x << "," << y;
}

// libjpeg walks its list of kept markers from the head for each new one: an 8 x 8 file behind
// 100,000 empty APP1 markers (FF E1 00 02, 400 KB) had cost 11.5 s. The reader keeps none: such a
// file opens within a fraction of a second of CPU, as the same file without them, and an EXIF
// block before them or after them still turns it upright.
TEST(PictorIOJPEG, ManyApplicationMarkersOpenAtOnce) {
    auto grey = testimg::Noise(16, 8, ie8g, 5);
    std::vector<uint8_t> pixels;
    for (int y = 0; y < 8; ++y) pixels.insert(pixels.end(), grey->ScanLine(y), grey->ScanLine(y) + 16);
    const auto plain = Encode(16, 8, 1, JCS_GRAYSCALE, pixels, iotest::ExifOrientation(6, true));
    std::vector<uint8_t> empties;
    for (int i = 0; i < 100000; ++i) empties.insert(empties.end(), {0xFF, 0xE1, 0x00, 0x02});
    // The encoder writes SOI, JFIF's APP0 (18 bytes), then the EXIF block.
    ASSERT_EQ(plain[20], 0xFF);
    ASSERT_EQ(plain[21], 0xE1);
    const size_t exifEnd = 22 + (size_t(plain[22]) << 8 | plain[23]);
    for (const bool exifFirst : {false, true}) {
        SCOPED_TRACE(exifFirst ? "EXIF before the empty markers" : "EXIF after them");
        std::vector<uint8_t> file = plain;
        file.insert(file.begin() + ptrdiff_t(exifFirst ? exifEnd : 2), empties.begin(), empties.end());
        for (const bool upright : {false, true}) {
            const double start = io::detail::ThreadCpuSeconds();
            std::unique_ptr<TIEBitmap> b;
            ASSERT_NO_THROW(b = io::ReadJPEG(file.data(), file.size(), upright));
            EXPECT_LT(io::detail::ThreadCpuSeconds() - start, 0.5);
            ASSERT_EQ(b->Width(), upright ? 8 : 16);
            EXPECT_EQ(CompareBitmaps(*b, *io::ReadJPEG(plain.data(), plain.size(), upright)), "");
        }
    }
}

namespace {

// The components of the frame header (SOF0/SOF2): their count and the first one's sampling
// factors (horizontal in the high nibble).
std::pair<int, int> FrameSampling(const std::vector<uint8_t>& d) {
    size_t i = 2;
    while (i + 4 <= d.size() && d[i] == 0xFF) {
        const int marker = d[i + 1];
        const size_t length = size_t(d[i + 2]) << 8 | d[i + 3];
        if ((marker == 0xC0 || marker == 0xC2) && i + 12 <= d.size()) return {d[i + 9], d[i + 11]};
        i += 2 + length;
    }
    return {0, 0};
}

} // namespace

namespace {

// Our encoder's settings through libjpeg's own growing memory destination.
std::vector<uint8_t> PlainEncode(const TIEBitmap& src, int quality) {
    const bool grey = src.PixelFormat() == ie8g;
    const int components = grey ? 1 : 3;
    const size_t rowBytes = size_t(src.Width()) * components;
    std::vector<uint8_t> pixels;
    for (int y = 0; y < src.Height(); ++y) pixels.insert(pixels.end(), src.ScanLine(y), src.ScanLine(y) + rowBytes);
    return Encode(src.Width(), src.Height(), components, grey ? JCS_GRAYSCALE : JCS_EXT_BGR, pixels, {}, true, quality,
                  !grey && quality >= 90);
}

} // namespace

// The encoder writes into a block sized from the image, growing it when the data does not fit:
// the bytes are libjpeg's own either way. Noise at quality 100 outgrows the samples.
TEST(PictorIOJPEG, EncodesTheSameBytesAsPlainLibjpeg) {
    struct Case { TIEPixelFormat format; int w, h, quality; bool outgrows; } cases[] = {
        {ie24RGB, 97, 61, 90, false},  {ie24RGB, 640, 480, 60, false}, {ie8g, 333, 250, 95, false},
        {ie24RGB, 700, 500, 100, true}, {ie8g, 900, 700, 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(PixelFormatName(c.format)) + " quality " + std::to_string(c.quality));
        auto src = testimg::Noise(c.w, c.h, c.format, 9);
        const auto ours = io::WriteJPEG(*src, c.quality);
        EXPECT_TRUE(ours == PlainEncode(*src, c.quality));
        const size_t samples = size_t(c.w) * c.h * (c.format == ie8g ? 1 : 3) + 65536;
        EXPECT_EQ(ours.size() > samples, c.outgrows) << ours.size() << " bytes";
    }
}

TEST(PictorIOJPEG, FullChromaAtHighQualityAndGreyStaysOneChannel) {
    auto src = testimg::PhotoLike(32, 16);
    EXPECT_EQ(FrameSampling(io::WriteJPEG(*src, 90)), std::make_pair(3, 0x11));
    EXPECT_EQ(FrameSampling(io::WriteJPEG(*src, 100)), std::make_pair(3, 0x11));
    EXPECT_EQ(FrameSampling(io::WriteJPEG(*src, 89)), std::make_pair(3, 0x22));
    for (TIEPixelFormat f : {ie8g, ie16g, ie1g, ie32f}) {
        SCOPED_TRACE(PixelFormatName(f));
        auto grey = iotest::Converted(*src, f);
        const auto bytes = io::WriteJPEG(*grey, 95);
        EXPECT_EQ(FrameSampling(bytes).first, 1);
        auto back = io::ReadJPEG(bytes.data(), bytes.size(), false);
        ASSERT_EQ(back->PixelFormat(), ie8g);
        EXPECT_GT(iotest::PSNR(*back, *iotest::Converted(*grey, ie8g)), 35.0);
    }
}

// ---- hostile files ----

namespace {

using iotest::FlatGreyJpeg;
using iotest::TFlatGreyJpeg;

std::unique_ptr<TIEBitmap> Read(const std::vector<uint8_t>& bytes) { return io::ReadJPEG(bytes.data(), bytes.size(), false); }

// Every sample of a grey or colour picture is v.
bool AllSamplesAre(const TIEBitmap& b, uint8_t v) {
    const int samples = b.Width() * (b.PixelFormat() == ie8g ? 1 : 3);
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < samples; ++x)
            if (b.ScanLine(y)[x] != v) return false;
    return true;
}

// A hand-written flat picture, and the refusal it must get (nullptr: it opens flat).
struct TFlatCase {
    const char* name;
    TFlatGreyJpeg spec;
    const char* refusal;
};

// Opens flat, or is refused with its reason within a second of CPU in a child with 300 MB more
// address space than it had (under the sanitizer, which reserves address space, only the reason).
void ExpectOpensFlatOrIsRefused(const TFlatCase& c) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = FlatGreyJpeg(c.spec);
    if (!c.refusal) {
        std::unique_ptr<TIEBitmap> b;
        ASSERT_NO_THROW(b = Read(bytes));
        EXPECT_EQ(b->Width(), int(c.spec.width));
        EXPECT_TRUE(AllSamplesAre(*b, 128));
        return;
    }
    if (testchild::SanitizerReservesAddressSpace()) {
        EXPECT_NE(iotest::Failure(Read, bytes).find(c.refusal), std::string::npos) << iotest::Failure(Read, bytes);
        return;
    }
    const int code = testchild::RunWithMemoryCap(
        [&] {
            const rlimit cpu{1, 1};
            ::setrlimit(RLIMIT_CPU, &cpu);
            const std::string failure = iotest::Failure(Read, bytes);
            if (failure.find(c.refusal) == std::string::npos) std::fprintf(stderr, "%s: \"%s\"\n", c.name, failure.c_str());
            return failure.find(c.refusal) != std::string::npos ? 0 : 1;
        },
        uint64_t(300) << 20);
    EXPECT_EQ(code, 0);
}

} // namespace

// The hand-written flat pictures the hostile cases are made of are real JPEG: each coding opens
// as a flat grey picture, through libjpeg's whole decode.
TEST(PictorIOJPEG, HandWrittenFlatPicturesOpenFlat) {
    struct Case { const char* name; TFlatGreyJpeg spec; } cases[] = {
        {"baseline", {1000, 777, false, false, 0, 0}},
        {"progressive, DC only", {1001, 513, true, false, 0, 0}},
        {"progressive, 9 empty AC scans", {640, 480, true, false, 9, 0}},
        {"arithmetic progressive, 3 empty AC scans", {4096, 4096, true, true, 3, 0}},
        {"baseline after 100 KB of comments", {64, 64, false, false, 0, 100000}},
        {"progressive, a first AC scan and 13 refinements in order", {320, 200, true, false, 13, 0, true, 0, 0, true, 1, true}},
        {"baseline colour", {99, 65, false, false, 0, 0, false, 0, 0, true, 3}},
        {"progressive colour, a first AC scan and 2 refinements in order",
         {130, 70, true, false, 2, 0, true, 0, 0, true, 3, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = Read(FlatGreyJpeg(c.spec));
        ASSERT_EQ(b->PixelFormat(), c.spec.components == 1 ? ie8g : ie24RGB);
        ASSERT_EQ(b->Width(), int(c.spec.width));
        ASSERT_EQ(b->Height(), int(c.spec.height));
        EXPECT_TRUE(AllSamplesAre(*b, 128));
    }
}

// Every scan of a progressive file walks the blocks it covers, and repeating an empty scan costs a
// few bytes: 3000 of them over 8192 x 8192 took 17-43 s. The scans may visit the picture's blocks
// a few times over for free, further visits are paid by the entropy-coded data, and no file has
// more than 500 scans; beyond, the file is refused naming its scans, before anything of the
// picture's size is allocated (a child with 300 MB more address space and 1 s of CPU). Comment
// padding pays for nothing: 187 KB of it made a flat 20000 x 20000 arithmetic-coded file look
// paid for, and it opened at 1.2 GB.
TEST(PictorIOJPEG, ScansAndPaddingThatTheDataDoesNotPayForAreRefusedBeforeDecoding) {
    const TFlatCase cases[] = {
        {"8192 x 8192, 3000 empty AC scans (Huffman)", {8192, 8192, true, false, 3000, 0}, "too many JPEG scans for the data"},
        {"8192 x 8192, 3000 empty AC scans (arithmetic, 36 KB)", {8192, 8192, true, true, 3000, 0}, "too many JPEG scans for the data"},
        {"8 x 8, 600 empty AC scans, each paying with its byte", {8, 8, true, false, 600, 0}, "too many JPEG scans (more than 500)"},
        {"20000 x 20000 arithmetic, 187 KB of comments", {20000, 20000, true, true, 1, 187 * 1024}, "truncated JPEG data"},
        {"600 x 600, 99 empty AC scans", {600, 600, true, false, 99, 0}, nullptr},
        {"8 x 8, 450 empty AC scans, each paying with its byte", {8, 8, true, false, 450, 0}, nullptr},
    };
    for (const TFlatCase& c : cases) ExpectOpensFlatOrIsRefused(c);
}

// An AC refinement scan walks every coefficient position of every block it covers, even in a run
// of empty blocks that costs two bytes for 32767 of them: 300 such scans over a 4096 x 4096 colour
// picture, in 8 KB (3 KB arithmetic coded), took 6 s, where a 4.3 MB photo of that size takes 2.
// And bytes after a scan's last run, which libjpeg skips (or zeros, which an arithmetic decoder
// reads as no data), were counted as data: 151 KB of them (127 KB of zeros) with 100 refinement
// scans and no DC scan made a flat grey 16384 x 16384 picture, 26-30 s and 800 MB. Such scans may
// walk a block about as often as libjpeg's own progression for free, and further only as the
// data the decoder consumes pays. Those files are refused before decoding; refinements in order
// with padding large enough for the count of the scans' bytes to let them through are refused
// while they are read, and a picture whose consumed data does not pay for it before it is made.
// Each within a second of CPU, in a child with 300 MB more address space than it had.
TEST(PictorIOJPEG, RefinementScansAndPaddingPayOnlyWithWhatDecodes) {
    const TFlatCase cases[] = {
        {"4096 x 4096, 99 empty refinement scans (Huffman)", {4096, 4096, true, false, 99, 0, true}, "too many JPEG scans for the data"},
        {"4096 x 4096, 99 empty refinement scans (arithmetic)", {4096, 4096, true, true, 99, 0, true}, "too many JPEG scans for the data"},
        {"16384 x 16384, 100 empty refinement scans padded with 1.5 KB of 0x01", {16384, 16384, true, false, 100, 0, true, 1510, 0x01, false},
         "too many JPEG scans for the data"},
        {"16384 x 16384, 100 empty refinement scans padded with 1.3 KB of zeros (arithmetic)",
         {16384, 16384, true, true, 100, 0, true, 1270, 0x00, false}, "too many JPEG scans for the data"},
        {"2048 x 2048, a first scan and 10 refinements in order, padded with 8 KB of 0x01",
         {2048, 2048, true, false, 10, 0, true, 8192, 0x01, true, 1, true}, "too many JPEG scans for the data"},
        {"4096 x 4096, a first scan and 10 refinements in order, padded with 64 KB of zeros (arithmetic)",
         {4096, 4096, true, true, 10, 0, true, 65536, 0x00, true, 1, true}, "too many JPEG scans for the data"},
        {"4608 x 4096 without a DC scan, 2 empty AC scans padded with 1 KB", {4608, 4096, true, false, 2, 0, false, 1024, 0x01, false},
         "truncated JPEG data"},
    };
    for (const TFlatCase& c : cases) ExpectOpensFlatOrIsRefused(c);
}

// Encoders write a progression in order: each component's DC coefficients first, each band's first
// scan once, then its refinements a bit at a time down to bit 0. Scans that break it (a band's bit 0
// refined again and again with no first scan of the band, AC scans before any DC scan) get none of
// the free visits a block has, so their data must pay for every visit. Four such refinement scans
// over a grey 16384 x 16384 picture, each padded with 300 KB that the decoder skips, had read most
// of their scans on the free visits and were refused only after 3.9 s and 560 MB; with three
// scans padded with 400 KB the picture opened flat after 6 s and 770 MB. These and their cousins,
// more scans and more padding, arithmetic coding, colour, are refused before decoding, within a
// second of CPU in a child with 300 MB more address space than it had. The same count of
// refinements in order, after a first scan of the band, opens flat.
TEST(PictorIOJPEG, ScansThatBreakTheProgressionPayForEveryVisit) {
    const char* refused = "too many JPEG scans for the data";
    const TFlatCase cases[] = {
        {"16384 x 16384, 4 refinements of bit 0 padded with 300 KB of 0x01", {16384, 16384, true, false, 4, 0, true, 300 << 10, 0x01},
         refused},
        {"16384 x 16384, 3 refinements of bit 0 padded with 400 KB of 0x01", {16384, 16384, true, false, 3, 0, true, 400 << 10, 0x01},
         refused},
        {"16384 x 16384, 8 refinements of bit 0 padded with 800 KB of 0x01", {16384, 16384, true, false, 8, 0, true, 800 << 10, 0x01},
         refused},
        {"16384 x 16384 without a DC scan, 4 refinements padded with 300 KB of 0x01",
         {16384, 16384, true, false, 4, 0, true, 300 << 10, 0x01, false}, refused},
        {"16384 x 16384 arithmetic, 3 refinements of bit 0 padded with 500 KB of zeros",
         {16384, 16384, true, true, 3, 0, true, 500 << 10, 0x00}, refused},
        {"16384 x 16384 colour, 4 refinements of bit 0 a component padded with 300 KB of 0x01",
         {16384, 16384, true, false, 4, 0, true, 300 << 10, 0x01, true, 3}, refused},
        {"8192 x 8192 colour arithmetic, 4 refinements of bit 0 a component padded with 100 KB of zeros",
         {8192, 8192, true, true, 4, 0, true, 100 << 10, 0x00, true, 3}, refused},
        {"4096 x 4096, 2 refinements of bit 0", {4096, 4096, true, false, 2, 0, true}, refused},
        {"4096 x 4096, a first scan and 2 refinements in order", {4096, 4096, true, false, 2, 0, true, 0, 0, true, 1, true}, nullptr},
        {"4096 x 4096 arithmetic, a first scan and 2 refinements in order", {4096, 4096, true, true, 2, 0, true, 0, 0, true, 1, true},
         nullptr},
    };
    for (const TFlatCase& c : cases) ExpectOpensFlatOrIsRefused(c);
}

// A picture larger than the process may hold is refused before it is allocated, naming the memory
// it needs: under a 2 GB address-space limit (about 1 GB for a picture) a 40000 x 40000 grey
// picture, and a 20000 x 20000 progressive one, whose 400 MB bitmap would fit but whose
// coefficients (2 bytes a sample, kept for all its scans) would not. The same picture in one scan
// needs only rows beside its bitmap and passes the estimate: cut short, it is refused for its data
// (or, when this test process already holds much of the 2 GB, for the bitmap it cannot get). And
// 24-megapixel photos of either kind open.
TEST(PictorIOJPEG, APictureLargerThanTheProcessMayHoldIsRefusedNamingItsMemory) {
    if (rtl::ThreadSanitizerOn) GTEST_SKIP() << "the thread sanitizer cannot map its own state under the cap";
    if (testchild::SanitizerReservesAddressSpace()) GTEST_SKIP() << "the sanitizer reserves the address space";
    auto photo = testimg::Gradient(6000, 4000);
    enum TOutcome { Opens, RefusedForItsMemory, PassesTheEstimate };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        TOutcome outcome;
    };
    const Case cases[] = {
        {"progressive 40000 x 40000", FlatGreyJpeg({40000, 40000, true, false, 0, 0}), RefusedForItsMemory},
        {"progressive 20000 x 20000", FlatGreyJpeg({20000, 20000, true, false, 0, 0}), RefusedForItsMemory},
        {"baseline 20000 x 20000, cut short", iotest::JpegCutWithEndMarker(FlatGreyJpeg({20000, 20000, false, false, 0, 0}), 15),
         PassesTheEstimate},
        {"baseline colour 6000 x 4000", io::WriteJPEG(*photo, 90), Opens},
        {"progressive colour 6000 x 4000", iotest::EncodeJpeg(*photo, iotest::TJpegCoding::Progressive), Opens},
    };
    photo.reset();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int code = testchild::Run(
            [&] {
                const std::string failure = iotest::Failure(Read, c.bytes);
                const bool estimated = failure.find("needs") != std::string::npos &&
                                       failure.find("MB of memory") != std::string::npos;
                bool expected = failure.empty();
                if (c.outcome == RefusedForItsMemory) expected = estimated;
                if (c.outcome == PassesTheEstimate)
                    expected = failure == "truncated JPEG data" || failure.rfind("Not enough memory for a 20000 x 20000", 0) == 0;
                if (!expected) std::fprintf(stderr, "%s: \"%s\"\n", c.name, failure.c_str());
                return expected ? 0 : 1;
            },
            [] {
                // The blocks earlier tests left in the pool are address space this process holds.
                IEEmptyBlockPool();
                const rlimit space{2000000000, 2000000000};
                ::setrlimit(RLIMIT_AS, &space);
                const rlimit cpu{10, 10};
                ::setrlimit(RLIMIT_CPU, &cpu);
            });
        EXPECT_EQ(code, 0);
    }
}

// A decode of several scans keeps every block's coefficients in arrays of our own (from 2 MB up a
// fresh mapping in huge pages, below that the heap), which libjpeg reaches a few rows at a time:
// every layout of such a decode gives plain libjpeg's pixels, bit for bit. Odd sizes leave partial
// blocks and MCUs at the edges, each sampling gives the components arrays of other shapes (and the
// MCU rows other heights), restart markers, a small picture whose arrays come from the heap, and
// a sequential file of one scan a component, which is read through the same arrays.
TEST(PictorIOJPEG, EveryDecodeThatKeepsItsCoefficientsGivesLibjpegsPixels) {
    enum TKind { Progressive, ArithmeticProgressive, ScanAComponent, ArithmeticScanAComponent };
    struct Case {
        const char* name;
        int w, h;
        bool grey;
        int hSampling, vSampling; // of the first component; the others 1 x 1
        TKind kind;
        int restartRows;
    };
    const Case cases[] = {
        {"grey, odd size", 1031, 1029, true, 1, 1, Progressive, 0},
        {"grey, small and odd, arithmetic", 77, 45, true, 1, 1, ArithmeticProgressive, 0},
        {"colour 4:2:0, odd size", 1283, 1027, false, 2, 2, Progressive, 0},
        {"colour 4:2:2, arithmetic", 1027, 1031, false, 2, 1, ArithmeticProgressive, 0},
        {"colour 4:4:0", 1029, 1283, false, 1, 2, Progressive, 0},
        {"colour 4:4:4, a restart marker every 3 MCU rows", 1025, 1025, false, 1, 1, Progressive, 3},
        {"colour 4:2:0, small", 61, 35, false, 2, 2, Progressive, 0},
        {"colour 4:2:0 sequential, a scan a component", 1283, 1029, false, 2, 2, ScanAComponent, 0},
        {"colour 4:4:4 arithmetic sequential, a scan a component", 1031, 1029, false, 1, 1, ArithmeticScanAComponent, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto picture = testimg::PhotoLike(c.w, c.h);
        if (c.grey) picture = iotest::Converted(*picture, ie8g);
        iotest::TJpegMemoryEncoder e(c.w, c.h, c.grey ? 1 : 3, c.grey ? JCS_GRAYSCALE : JCS_EXT_BGR);
        jpeg_set_quality(&e.c, 90, TRUE);
        for (int i = 0; i < e.c.num_components; ++i) e.c.comp_info[i].h_samp_factor = e.c.comp_info[i].v_samp_factor = 1;
        e.c.comp_info[0].h_samp_factor = c.hSampling;
        e.c.comp_info[0].v_samp_factor = c.vSampling;
        e.c.arith_code = c.kind == ArithmeticProgressive || c.kind == ArithmeticScanAComponent;
        e.c.restart_in_rows = c.restartRows;
        std::vector<jpeg_scan_info> scans;
        if (c.kind == Progressive || c.kind == ArithmeticProgressive) {
            jpeg_simple_progression(&e.c);
        } else {
            for (int i = 0; i < e.c.num_components; ++i) {
                jpeg_scan_info s{};
                s.comps_in_scan = 1;
                s.component_index[0] = i;
                s.Se = 63;
                scans.push_back(s);
            }
            e.c.scan_info = scans.data();
            e.c.num_scans = static_cast<int>(scans.size());
        }
        e.Start();
        const auto bytes = e.WriteRows([&](int y) { return picture->ScanLine(y); });
        std::unique_ptr<TIEBitmap> ours;
        ASSERT_NO_THROW(ours = io::ReadJPEG(bytes.data(), bytes.size(), false));
        EXPECT_EQ(CompareBitmaps(*ours, *PlainLibjpeg(bytes)), "");
    }
}

// The coefficient arrays go with the decode however it ends: it opens, it is refused while its
// scans are read (libjpeg is left by a jump with the arrays made), it is cut short, or the memory
// for its coefficients cannot be had (a refusal that names memory). Each, loaded again and again,
// leaves the process with no mapping more than it had.
TEST(PictorIOJPEG, CoefficientMemoryGoesWithTheDecodeHoweverItEnds) {
    const auto grey = iotest::Converted(*testimg::PhotoLike(1024, 1024), ie8g);
    const auto progressive = iotest::EncodeJpeg(*grey, iotest::TJpegCoding::Progressive);
    constexpr size_t CoefficientBytes = size_t(1024 / 8) * (1024 / 8) * sizeof(JBLOCK); // the bitmap is half that
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* refusal; // nullptr: it opens
        bool noMemory;
    };
    const Case cases[] = {
        {"opens", progressive, nullptr, false},
        {"refused while its scans are read", FlatGreyJpeg({2048, 2048, true, false, 10, 0, true, 8192, 0x01, true, 1, true}),
         "too many JPEG scans for the data", false},
        {"cut short", iotest::JpegCutWithEndMarker(progressive, 60), "truncated JPEG data", false},
        {"no memory for the coefficients", progressive, "not enough memory for the JPEG coefficients", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto load = [&] {
            std::optional<rtl::TPixelBlockFailureScope> noMemory;
            if (c.noMemory) noMemory.emplace(CoefficientBytes);
            const std::string failure = iotest::Failure(Read, c.bytes);
            if (c.refusal) EXPECT_NE(failure.find(c.refusal), std::string::npos) << failure;
            else EXPECT_EQ(failure, "");
        };
        load(); // whatever the first load sets up once
        IEEmptyBlockPool();
        const int mappings = iotest::MappingCount();
        for (int round = 0; round < 3; ++round) load();
        IEEmptyBlockPool();
        // The sanitizers' allocator maps regions of its own as blocks of new sizes come.
        if (!testchild::SanitizerReservesAddressSpace()) {
            EXPECT_EQ(iotest::MappingCount(), mappings);
        }
    }
}
