// TIFF: round trips of every pixel format, and layouts written here with libtiff that our writer
// never makes (white-is-zero, associated alpha, separate planes, tiles, 16-bit CMYK, YCbCr...).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include <sys/resource.h>
#include <tiffio.h>

#include "platform/pictor/IEView.h"
#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIOTestSupport.h"
#include "support/ChildProcess.h"
#include "support/TestImages.h"

using namespace pictor;
using testimg::CompareBitmaps;

namespace {

using iotest::MakeTiff;

void BasicTags(TIFF* tif, uint32_t w, uint32_t h, uint16_t spp, uint16_t bps, uint16_t photometric) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bps);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2u);
}

// Scanline data from a vector of rows.
std::function<void(TIFF*)> Rows(std::vector<std::vector<uint8_t>> rows) {
    return [rows](TIFF* tif) {
        for (size_t y = 0; y < rows.size(); ++y)
            TIFFWriteScanline(tif, const_cast<uint8_t*>(rows[y].data()), static_cast<uint32_t>(y), 0);
    };
}

std::unique_ptr<TIEBitmap> Read(const std::vector<uint8_t>& d) { return io::ReadTIFF(d.data(), d.size()); }

} // namespace

TEST(PictorIOTIFF, RoundTripOfEveryPixelFormat) {
    const iotest::TRoundTrip cases[] = {
        {ie1g, false, ie1g, false},         {ie1g, true, ie8g, true},
        {ie8g, false, ie8g, false},         {ie8g, true, ie8g, true},
        {ie16g, false, ie16g, false},       {ie16g, true, ie16g, true},
        {ie32f, false, ie32f, false},       {ie32f, true, ie32f, true},
        {ie8p, false, ie8p, false},         {ie8p, true, ie8p, true},
        {ie24RGB, false, ie24RGB, false},   {ie24RGB, true, ie24RGB, true},
        {ie48RGB, false, ie48RGB, false},   {ie48RGB, true, ie48RGB, true},
        {ieCMYK, false, ieCMYK, false},     {ieCMYK, true, ieCMYK, true},
        {ieCIELab, false, ieCIELab, false}, {ieCIELab, true, ieCIELab, true},
        {ie32RGB, false, ie24RGB, false},   {ie32RGB, true, ie24RGB, true},
    };
    for (const auto& c : cases)
        iotest::CheckRoundTrip(c, [](const TIEBitmap& b) { return io::WriteTIFF(b); }, Read, 37, 23);
}

TEST(PictorIOTIFF, CmykIsStoredAsInk) {
    TIEBitmap src(1, 1, ieCMYK);
    src.Pixels_ieCMYK(0, 0) = TCMYK{255, 200, 55, 0}; // no cyan ink, ..., full black ink
    const auto bytes = io::WriteTIFF(src);
    testimg::TempDir dir;
    iotest::WriteBytes(dir.file("c.tif"), bytes);
    TIFF* tif = TIFFOpen(dir.file("c.tif").c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint16_t photometric = 0;
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    EXPECT_EQ(photometric, PHOTOMETRIC_SEPARATED);
    std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tif)));
    TIFFReadScanline(tif, line.data(), 0, 0);
    TIFFClose(tif);
    EXPECT_EQ(line[0], 0);
    EXPECT_EQ(line[1], 55);
    EXPECT_EQ(line[2], 200);
    EXPECT_EQ(line[3], 255);
}

TEST(PictorIOTIFF, WhiteIsZeroGreyIsInverted) {
    auto grey = MakeTiff([](TIFF* t) { BasicTags(t, 3, 1, 1, 8, PHOTOMETRIC_MINISWHITE); }, Rows({{0, 100, 255}}));
    auto b = Read(grey);
    ASSERT_EQ(b->PixelFormat(), ie8g);
    EXPECT_EQ(b->ScanLine(0)[0], 255);
    EXPECT_EQ(b->ScanLine(0)[1], 155);
    EXPECT_EQ(b->ScanLine(0)[2], 0);

    auto bits = MakeTiff([](TIFF* t) { BasicTags(t, 4, 1, 1, 1, PHOTOMETRIC_MINISWHITE); }, Rows({{0xA0}}));
    b = Read(bits);
    ASSERT_EQ(b->PixelFormat(), ie1g);
    EXPECT_FALSE(b->Pixels_ie1g(0, 0)); // ink
    EXPECT_TRUE(b->Pixels_ie1g(1, 0));
    EXPECT_FALSE(b->Pixels_ie1g(2, 0));
    EXPECT_TRUE(b->Pixels_ie1g(3, 0));
}

TEST(PictorIOTIFF, FourBitGreyAndPalette) {
    auto grey = MakeTiff([](TIFF* t) { BasicTags(t, 4, 1, 1, 4, PHOTOMETRIC_MINISBLACK); }, Rows({{0x0F, 0x58}}));
    auto b = Read(grey);
    ASSERT_EQ(b->PixelFormat(), ie8g);
    const int expect[4] = {0, 255, 5 * 17, 8 * 17};
    for (int x = 0; x < 4; ++x) EXPECT_EQ(b->ScanLine(0)[x], expect[x]);

    // A colour map holding 8-bit values (some writers do) is taken as it is.
    auto pal = MakeTiff(
        [](TIFF* t) {
            BasicTags(t, 2, 1, 1, 2, PHOTOMETRIC_PALETTE);
            static uint16_t r[4] = {10, 20, 30, 40}, g[4] = {1, 2, 3, 4}, bl[4] = {100, 110, 120, 130};
            TIFFSetField(t, TIFFTAG_COLORMAP, r, g, bl);
        },
        Rows({{0x70}}));
    b = Read(pal);
    ASSERT_EQ(b->PixelFormat(), ie8p);
    EXPECT_EQ(b->ScanLine(0)[0], 1);
    EXPECT_EQ(b->ScanLine(0)[1], 3);
    EXPECT_EQ(b->GetPalette(3), CreateRGB(40, 4, 130));
}

TEST(PictorIOTIFF, AssociatedAlphaIsUnpremultiplied) {
    auto bytes = MakeTiff(
        [](TIFF* t) {
            BasicTags(t, 2, 1, 4, 8, PHOTOMETRIC_RGB);
            const uint16_t extra[1] = {EXTRASAMPLE_ASSOCALPHA};
            TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
        },
        Rows({{64, 32, 0, 128, 0, 0, 0, 0}}));
    auto b = Read(bytes);
    ASSERT_EQ(b->PixelFormat(), ie24RGB);
    // 64 * 255 / 128 = 127.5 -> 128 (nearest); 32 * 255 / 128 = 63.75 -> 64.
    EXPECT_EQ(b->Pixels_ie24RGB(0, 0), CreateRGB(128, 64, 0));
    EXPECT_EQ(b->Pixels_ie24RGB(1, 0), CreateRGB(0, 0, 0));
    ASSERT_TRUE(b->HasAlphaChannel());
    EXPECT_EQ(b->AlphaChannel()->ScanLine(0)[0], 128);
    EXPECT_EQ(b->AlphaChannel()->ScanLine(0)[1], 0);
}

TEST(PictorIOTIFF, SeparatePlanesAndTilesReadLikeContiguousStrips) {
    auto src = testimg::Noise(37, 21, ie24RGB, 5);
    const uint32_t w = 37, h = 21;
    auto planar = MakeTiff(
        [&](TIFF* t) {
            BasicTags(t, w, h, 3, 8, PHOTOMETRIC_RGB);
            TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4u);
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        },
        [&](TIFF* t) {
            std::vector<uint8_t> line(w);
            for (uint16_t s = 0; s < 3; ++s)
                for (uint32_t y = 0; y < h; ++y) {
                    for (uint32_t x = 0; x < w; ++x) {
                        const TRGB c = src->Pixels_ie24RGB(static_cast<int>(x), static_cast<int>(y));
                        line[x] = s == 0 ? c.r : s == 1 ? c.g : c.b;
                    }
                    TIFFWriteScanline(t, line.data(), y, s);
                }
        });
    EXPECT_EQ(CompareBitmaps(*Read(planar), *src), "");

    for (bool separate : {false, true}) {
        auto tiled = MakeTiff(
            [&](TIFF* t) {
                TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
                TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
                TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
                TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
                TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
                TIFFSetField(t, TIFFTAG_PLANARCONFIG, separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
                TIFFSetField(t, TIFFTAG_TILEWIDTH, 16u);
                TIFFSetField(t, TIFFTAG_TILELENGTH, 16u);
                TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
            },
            [&](TIFF* t) {
                std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(t)));
                for (uint16_t s = 0; s < (separate ? 3 : 1); ++s)
                    for (uint32_t ty = 0; ty < h; ty += 16)
                        for (uint32_t tx = 0; tx < w; tx += 16) {
                            std::fill(tile.begin(), tile.end(), 0);
                            for (uint32_t y = 0; y < 16; ++y)
                                for (uint32_t x = 0; x < 16; ++x) {
                                    if (tx + x >= w || ty + y >= h) continue;
                                    const TRGB c = src->Pixels_ie24RGB(static_cast<int>(tx + x), static_cast<int>(ty + y));
                                    const uint8_t v[3] = {c.r, c.g, c.b};
                                    if (separate) tile[y * 16 + x] = v[s];
                                    else std::copy(v, v + 3, tile.begin() + (y * 16 + x) * 3);
                                }
                            TIFFWriteTile(t, tile.data(), tx, ty, 0, s);
                        }
            });
        EXPECT_EQ(CompareBitmaps(*Read(tiled), *src), "") << (separate ? "separate" : "contiguous");
    }
}

TEST(PictorIOTIFF, SixteenBitCmykAndFloatGrey) {
    auto cmyk = MakeTiff([](TIFF* t) { BasicTags(t, 1, 1, 4, 16, PHOTOMETRIC_SEPARATED); },
                         Rows({{0x00, 0x00, 0xFF, 0xFF, 0x34, 0x12, 0x00, 0x80}})); // little-endian words
    auto b = Read(cmyk);
    ASSERT_EQ(b->PixelFormat(), ieCMYK);
    EXPECT_EQ(b->Pixels_ieCMYK(0, 0), (TCMYK{255, 0, 255 - 0x12, 255 - 0x80}));

    // Values outside 0..1 and NaN are brought into the format's range.
    const float values[4] = {0.25f, 1.5f, -2.0f, std::numeric_limits<float>::quiet_NaN()};
    std::vector<uint8_t> row(sizeof values);
    std::memcpy(row.data(), values, sizeof values);
    auto f = MakeTiff(
        [](TIFF* t) {
            BasicTags(t, 4, 1, 1, 32, PHOTOMETRIC_MINISBLACK);
            TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
        },
        Rows({row}));
    b = Read(f);
    ASSERT_EQ(b->PixelFormat(), ie32f);
    EXPECT_EQ(b->Pixels_ie32f(0, 0), 0.25f);
    EXPECT_EQ(b->Pixels_ie32f(1, 0), 1.0f);
    EXPECT_EQ(b->Pixels_ie32f(2, 0), 0.0f);
    EXPECT_EQ(b->Pixels_ie32f(3, 0), 0.0f);
}

TEST(PictorIOTIFF, OtherLayoutsGoThroughTheRGBAReader) {
    // Uncompressed YCbCr without subsampling: neutral grey stays grey.
    auto ycc = MakeTiff(
        [](TIFF* t) {
            BasicTags(t, 2, 2, 3, 8, PHOTOMETRIC_YCBCR);
            TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
        },
        Rows({{128, 128, 128, 200, 128, 128}, {50, 128, 128, 255, 128, 128}}));
    auto b = Read(ycc);
    ASSERT_EQ(b->PixelFormat(), ie24RGB);
    EXPECT_FALSE(b->HasAlphaChannel());
    const int expect[4] = {128, 200, 50, 255};
    for (int i = 0; i < 4; ++i) {
        const TRGB c = b->Pixels_ie24RGB(i % 2, i / 2);
        EXPECT_NEAR(c.r, expect[i], 1) << i;
        EXPECT_NEAR(c.g, expect[i], 1) << i;
        EXPECT_NEAR(c.b, expect[i], 1) << i;
    }
}

TEST(PictorIOTIFF, YCbCrWithInvalidCoefficientsIsRefusedAsSuch) {
    // The conversion divides by terms of the luma weights: a zero or negative weight makes no
    // colours. Such a page is refused for its coefficients, not as damaged data; other weights
    // (those of another standard) still open.
    auto ycc = [](float red, float green, float blue) {
        return MakeTiff(
            [=](TIFF* t) {
                BasicTags(t, 2, 2, 3, 8, PHOTOMETRIC_YCBCR);
                TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
                float luma[3] = {red, green, blue};
                TIFFSetField(t, TIFFTAG_YCBCRCOEFFICIENTS, luma);
            },
            Rows({{128, 128, 128, 200, 128, 128}, {50, 128, 128, 255, 128, 128}}));
    };
    auto other = Read(ycc(0.2126f, 0.7152f, 0.0722f));
    EXPECT_NEAR(other->Pixels_ie24RGB(1, 0).g, 200, 1);
    struct Case {
        const char* name;
        float red, green, blue;
    };
    const Case cases[] = {
        {"zero green", 0.299f, 0.0f, 0.114f},
        {"zero red", 0.0f, 0.587f, 0.114f},
        {"zero blue", 0.299f, 0.587f, 0.0f},
        {"negative blue", 0.299f, 0.587f, -0.114f},
        {"negative green", 0.299f, -0.587f, 0.114f},
        {"a weight of one", 1.0f, 0.587f, 0.114f},
    };
    for (const Case& c : cases) {
        const std::string reason = iotest::Failure(Read, ycc(c.red, c.green, c.blue));
        EXPECT_NE(reason.find("invalid TIFF YCbCr coefficients"), std::string::npos) << c.name << ": " << reason;
        EXPECT_EQ(reason.find("truncated"), std::string::npos) << c.name << ": " << reason;
    }
}

TEST(PictorIOTIFF, OnlyTheFirstPageIsRead) {
    testimg::TempDir dir;
    const std::string file = dir.file("pages.tif");
    TIFF* tif = TIFFOpen(file.c_str(), "w");
    for (uint8_t page = 0; page < 2; ++page) {
        BasicTags(tif, 2, 1, 1, 8, PHOTOMETRIC_MINISBLACK);
        uint8_t row[2] = {static_cast<uint8_t>(10 + page), static_cast<uint8_t>(20 + page)};
        TIFFWriteScanline(tif, row, 0, 0);
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    auto b = Read(iotest::ReadBytes(file));
    EXPECT_EQ(b->ScanLine(0)[0], 10);
    EXPECT_EQ(b->ScanLine(0)[1], 20);
}

TEST(PictorIOTIFF, DamagedStripsRaiseWithoutPrinting) {
    auto src = testimg::Noise(40, 30);
    auto bytes = io::WriteTIFF(*src);
    // Garbage in the compressed strips: the deflate decoder fails.
    for (size_t i = 16; i < 200 && i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37);
    testing::internal::CaptureStderr();
    EXPECT_THROW(Read(bytes), EIEException);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(PictorIOTIFF, FloatRgbAndFloatLab) {
    const float rgba[2][4] = {{0.5f, -0.2f, 1.5f, 0.25f}, {0.0f, 1.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f}};
    auto rgb = MakeTiff(
        [](TIFF* t) {
            BasicTags(t, 2, 1, 4, 32, PHOTOMETRIC_RGB);
            TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
            const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
            TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
        },
        [&](TIFF* t) { TIFFWriteScanline(t, const_cast<float*>(&rgba[0][0]), 0, 0); });
    auto b = Read(rgb);
    ASSERT_EQ(b->PixelFormat(), ie48RGB);
    const TRGB48* px = b->Row<TRGB48>(0);
    EXPECT_EQ(px[0].r, 32768); // 0.5 x 65535 = 32767.5, half to even
    EXPECT_EQ(px[0].g, 0);     // below 0
    EXPECT_EQ(px[0].b, 65535); // above 1
    EXPECT_EQ(px[1].g, 65535);
    EXPECT_EQ(px[1].b, 0); // NaN
    ASSERT_TRUE(b->HasAlphaChannel());
    EXPECT_EQ(b->AlphaChannel()->ScanLine(0)[0], 64); // 63.75
    EXPECT_EQ(b->AlphaChannel()->ScanLine(0)[1], 255);

    const float lab[3] = {50.0f, -20.4f, 100.6f};
    auto labBytes = MakeTiff(
        [](TIFF* t) {
            BasicTags(t, 1, 1, 3, 32, PHOTOMETRIC_CIELAB);
            TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
        },
        [&](TIFF* t) { TIFFWriteScanline(t, const_cast<float*>(lab), 0, 0); });
    auto l = Read(labBytes);
    ASSERT_EQ(l->PixelFormat(), ieCIELab);
    const TCIELab v = l->Row<TCIELab>(0)[0];
    EXPECT_EQ(v.l, 128); // 50 x 255 / 100 = 127.5
    EXPECT_EQ(v.a, -20);
    EXPECT_EQ(v.b, 101);
}

TEST(PictorIOTIFF, TheOrientationTagIsAppliedUnderTheOrientationSwitch) {
    // Native path: 8-bit grey stored upside down and mirrored (orientation 3).
    auto grey = MakeTiff(
        [](TIFF* t) {
            BasicTags(t, 3, 2, 1, 8, PHOTOMETRIC_MINISBLACK);
            TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_BOTRIGHT);
        },
        Rows({{1, 2, 3}, {4, 5, 6}}));
    auto stored = io::ReadTIFF(grey.data(), grey.size(), false);
    auto upright = io::ReadTIFF(grey.data(), grey.size(), true);
    EXPECT_EQ(std::vector<uint8_t>(stored->ScanLine(0), stored->ScanLine(0) + 3), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(std::vector<uint8_t>(upright->ScanLine(0), upright->ScanLine(0) + 3), (std::vector<uint8_t>{6, 5, 4}));
    EXPECT_EQ(std::vector<uint8_t>(upright->ScanLine(1), upright->ScanLine(1) + 3), (std::vector<uint8_t>{3, 2, 1}));

    // Through the file object, by its switch (off by default).
    testimg::TempDir dir;
    iotest::WriteBytes(dir.file("o.tif"), grey);
    TIEBitmap target;
    TPictorIO io(&target);
    io.LoadFromFile(dir.file("o.tif"));
    EXPECT_EQ(target.ScanLine(0)[0], 1);
    io.JPEG_EnableAdjustOrientation = true;
    io.LoadFromFile(dir.file("o.tif"));
    EXPECT_EQ(target.ScanLine(0)[0], 6);

    // The RGBA path (1 bit in separate planes) keeps the stored order too, and turns by the tag:
    // orientation 6, the stored image turned clockwise.
    auto bits = MakeTiff(
        [](TIFF* t) {
            BasicTags(t, 3, 2, 1, 1, PHOTOMETRIC_MINISBLACK);
            TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
            TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_RIGHTTOP);
        },
        Rows({{0xA0}, {0x60}})); // 1 0 1 / 0 1 1
    auto s = io::ReadTIFF(bits.data(), bits.size(), false);
    auto u = io::ReadTIFF(bits.data(), bits.size(), true);
    ASSERT_EQ(s->Width(), 3);
    ASSERT_EQ(u->Width(), 2);
    ASSERT_EQ(u->Height(), 3);
    const int stored01[2][3] = {{1, 0, 1}, {0, 1, 1}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(s->Pixels_ie24RGB(x, y).r, stored01[y][x] * 255) << x << "," << y;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(u->Pixels_ie24RGB(x, y).r, stored01[1 - x][y] * 255) << x << "," << y;
}

TEST(PictorIOTIFF, HostileSizesAreRefusedBeforeAllocating) {
    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        {"1-bit 46000 x 46000 through the RGBA reader", iotest::TiffOneBitPlanarOfSize(46000, 46000)},
        {"65536 x 65536 tiles over 1 x 1", iotest::TiffWithTileSize(65536, 65536)},
        {"float of 300 KB declaring 300000 rows", iotest::TiffFloatTallerThanItsStrips()},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        try {
            Read(bytes);
            ADD_FAILURE() << "no exception";
        } catch (const EIEException& e) {
            EXPECT_TRUE(e.Message().rfind("truncated TIFF data", 0) == 0 || e.Message().rfind("invalid TIFF tile size", 0) == 0)
                << e.Message();
        }
    }
    // A strip cut short on the RGBA path stops the load instead of leaving rows blank.
    try {
        Read(iotest::TiffOneBitPlanarTruncatedStrip());
        FAIL() << "no exception";
    } catch (const EIEException& e) {
        EXPECT_EQ(e.Message().rfind("truncated TIFF data", 0), 0u) << e.Message();
    }
}

namespace {

// Half precision by its definition: sign, 5 exponent bits (bias 15), 10 mantissa bits; exponent 0
// is subnormal, 31 infinity or NaN.
double PlainHalf(uint16_t h) {
    const int e = (h >> 10) & 31, m = h & 1023;
    const double sign = h & 0x8000 ? -1.0 : 1.0;
    if (e == 31) return m ? std::numeric_limits<double>::quiet_NaN() : sign * std::numeric_limits<double>::infinity();
    return sign * (e == 0 ? std::ldexp(m, -24) : std::ldexp(1024 + m, e - 25));
}

} // namespace

// Half and double precision samples read as single precision, kept within 0..1 as single ones.
TEST(PictorIOTIFF, HalfAndDoubleFloatSamples) {
    // Every half value, 256 x 256 grey, deflated with the floating-point predictor and without.
    std::vector<std::vector<uint8_t>> rows(256, std::vector<uint8_t>(512));
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            rows[y][2 * x] = static_cast<uint8_t>(x);
            rows[y][2 * x + 1] = static_cast<uint8_t>(y);
        }
    for (uint16_t predictor : {PREDICTOR_NONE, PREDICTOR_FLOATINGPOINT}) {
        SCOPED_TRACE(predictor);
        auto half = MakeTiff(
            [predictor](TIFF* t) {
                BasicTags(t, 256, 256, 1, 16, PHOTOMETRIC_MINISBLACK);
                TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
                TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
                TIFFSetField(t, TIFFTAG_PREDICTOR, predictor);
            },
            Rows(rows));
        auto b = Read(half);
        ASSERT_EQ(b->PixelFormat(), ie32f);
        int wrong = 0;
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                const double v = PlainHalf(static_cast<uint16_t>(y << 8 | x));
                const float expected = !(v > 0) ? 0.0f : v > 1 ? 1.0f : static_cast<float>(v);
                if (b->Pixels_ie32f(x, y) != expected && ++wrong < 5)
                    ADD_FAILURE() << "half " << (y << 8 | x) << ": " << b->Pixels_ie32f(x, y) << " for " << v;
            }
        EXPECT_EQ(wrong, 0);
    }

    // Double RGB with alpha, in tiles: rounded to single precision, then as float RGB is read.
    const double rgba[2][4] = {{0.1, 1e300, -1e300, 0.25}, {0.5, std::numeric_limits<double>::quiet_NaN(), 1.0 / 3.0, 1.0}};
    auto dbl = MakeTiff(
        [](TIFF* t) {
            BasicTags(t, 2, 1, 4, 64, PHOTOMETRIC_RGB);
            TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
            const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
            TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
        },
        [&](TIFF* t) { TIFFWriteScanline(t, const_cast<double*>(&rgba[0][0]), 0, 0); });
    auto b = Read(dbl);
    ASSERT_EQ(b->PixelFormat(), ie48RGB);
    const TRGB48* px = b->Row<TRGB48>(0);
    auto word = [](double v) { return static_cast<uint16_t>(std::nearbyint(double(static_cast<float>(v)) * 65535.0)); };
    EXPECT_EQ(px[0].r, word(0.1));
    EXPECT_EQ(px[0].g, 65535);
    EXPECT_EQ(px[0].b, 0);
    EXPECT_EQ(px[1].r, 32768);
    EXPECT_EQ(px[1].g, 0); // NaN
    EXPECT_EQ(px[1].b, word(1.0 / 3.0));
    ASSERT_TRUE(b->HasAlphaChannel());
    EXPECT_EQ(b->AlphaChannel()->ScanLine(0)[0], 64);

    // Double grey in 16 x 16 tiles over a 20 x 3 image.
    auto tiled = MakeTiff(
        [](TIFF* t) {
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 20u);
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, 3u);
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 64);
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
            TIFFSetField(t, TIFFTAG_TILEWIDTH, 16u);
            TIFFSetField(t, TIFFTAG_TILELENGTH, 16u);
        },
        [](TIFF* t) {
            for (uint32_t tx = 0; tx < 2; ++tx) {
                double tile[256] = {};
                for (int y = 0; y < 16; ++y)
                    for (int x = 0; x < 16; ++x) tile[y * 16 + x] = (tx * 16 + x + 20 * y) / 64.0;
                TIFFWriteTile(t, tile, tx * 16, 0, 0, 0);
            }
        });
    b = Read(tiled);
    ASSERT_EQ(b->PixelFormat(), ie32f);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 20; ++x) EXPECT_EQ(b->Pixels_ie32f(x, y), static_cast<float>((x + 20 * y) / 64.0)) << x << "," << y;
}

// ---- hostile files: what they may cost ----

namespace {

// The raw (still compressed) bytes of the one strip of an image that setTags describes, its rows
// all zero (or the same `row` pattern over again): a flat strip, compressed once, to be written
// again and again.
std::vector<uint8_t> FlatStrip(const std::function<void(TIFF*)>& setTags, const std::vector<uint8_t>& row = {}) {
    const auto bytes = MakeTiff(setTags, [&](TIFF* t) {
        std::vector<uint8_t> samples(static_cast<size_t>(TIFFStripSize(t)), 0);
        for (size_t i = 0; i < samples.size() && !row.empty(); ++i) samples[i] = row[i % row.size()];
        TIFFWriteEncodedStrip(t, 0, samples.data(), static_cast<tmsize_t>(samples.size()));
    });
    testimg::TempDir dir;
    iotest::WriteBytes(dir.file("strip.tif"), bytes);
    TIFF* tif = TIFFOpen(dir.file("strip.tif").c_str(), "r");
    std::vector<uint8_t> raw(static_cast<size_t>(TIFFGetStrileByteCount(tif, 0)));
    TIFFReadRawStrip(tif, 0, raw.data(), static_cast<tmsize_t>(raw.size()));
    TIFFClose(tif);
    return raw;
}

// Bytes that no decoder takes for its own.
std::vector<uint8_t> Junk(size_t n) {
    std::vector<uint8_t> junk(n);
    uint32_t state = 12345;
    for (uint8_t& b : junk) {
        state = state * 1103515245u + 12345u;
        b = static_cast<uint8_t>(state >> 23);
    }
    return junk;
}

// YCbCr 4:2:0, deflated, strips of 16 rows: every strip flat except the first, which is junk.
std::vector<uint8_t> YCbCrWithAJunkStrip(uint32_t side) {
    auto tags = [](uint32_t w, uint32_t h) {
        return [w, h](TIFF* t) {
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
            TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16u);
        };
    };
    const std::vector<uint8_t> flat = FlatStrip(tags(side, 16));
    const std::vector<uint8_t> junk = Junk(flat.size());
    return MakeTiff(tags(side, side), [&](TIFF* t) {
        for (uint32_t s = 0; s < side / 16; ++s) {
            const std::vector<uint8_t>& strip = s == 0 ? junk : flat;
            TIFFWriteRawStrip(t, s, const_cast<uint8_t*>(strip.data()), static_cast<tmsize_t>(strip.size()));
        }
    });
}

// One deflated 16-bit grey tile covering the whole side x side image, its bytes junk.
std::vector<uint8_t> OneJunkTile(uint32_t side, size_t bytes) {
    const std::vector<uint8_t> junk = Junk(bytes);
    return MakeTiff(
        [side](TIFF* t) {
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, side);
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, side);
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
            TIFFSetField(t, TIFFTAG_TILEWIDTH, side);
            TIFFSetField(t, TIFFTAG_TILELENGTH, side);
        },
        [&](TIFF* t) { TIFFWriteRawTile(t, 0, const_cast<uint8_t*>(junk.data()), static_cast<tmsize_t>(junk.size())); });
}

// A YCbCr image (read through libtiff's RGBA reader) of side x side in one deflated strip of a few
// bytes, the file padded with zeros that belong to no strip.
std::vector<uint8_t> YCbCrPaddedPastItsStrip(uint32_t side, size_t fileSize) {
    auto d = MakeTiff(
        [](TIFF* t) {
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 16u);
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, 16u);
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
            TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 0xFFFFFFFFu);
        },
        [](TIFF* t) {
            std::vector<uint8_t> zeros(static_cast<size_t>(TIFFStripSize(t)), 0);
            TIFFWriteEncodedStrip(t, 0, zeros.data(), static_cast<tmsize_t>(zeros.size()));
        });
    iotest::PatchTiffTag(d, 256, 0, side);
    iotest::PatchTiffTag(d, 257, 0, side);
    d.resize(fileSize, 0);
    return d;
}

// What reading a hostile file costs, in a child: whether it was refused with the reason expected
// (0), refused otherwise (1), opened (2) or took more than a second of CPU (3); and how far its
// resident memory rose while reading. The child's address space may grow by 8 GB (room for what these pictures
// would need, so that they are not refused for memory; a file that would take more is stopped
// there) and it has 20 s of CPU at most. Under the address sanitizer, which reserves
// more than any cap allows, only the reason is checked.
struct THostileCost {
    int code = -1;
    long peakMB = 0;
};

double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

THostileCost ReadHostile(const std::vector<uint8_t>& bytes, const std::string& reason) {
    const auto read = [&] {
        try {
            Read(bytes);
        } catch (const EIEException& e) {
            return e.Message().find(reason) != std::string::npos ? 0 : 1;
        }
        return 2;
    };
    THostileCost cost;
    if (testchild::SanitizerReservesAddressSpace()) {
        cost.code = read();
        return cost;
    }
    long grewKiB = 0;
    cost.code = testchild::RunMeasuringGrowth(
        [&] {
            const double before = CpuSeconds();
            const int code = read();
            return code == 0 && CpuSeconds() - before > 1.0 ? 3 : code;
        },
        [] {
            testchild::CapAddressSpaceGrowth(uint64_t(8) << 30);
            const rlimit cpu{20, 20};
            ::setrlimit(RLIMIT_CPU, &cpu);
        },
        &grewKiB);
    cost.peakMB = grewKiB / 1024;
    return cost;
}

} // namespace

// A page is decoded strip by strip (tile by tile) into the bitmap's own rows, and only the bytes
// the strips really hold pay for it: a damaged strip stops the load before the rest of the image
// is touched, and padding that belongs to no strip pays for nothing. Each under a second of CPU
// and 300 MB.
TEST(PictorIOTIFF, DamagedOrMissingStripsCostLittle) {
    if (rtl::ThreadSanitizerOn) GTEST_SKIP() << "the thread sanitizer cannot map its own state under the cap";
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"YCbCr 16384 x 16384 whose first strip is junk", YCbCrWithAJunkStrip(16384), "truncated TIFF data"},
        {"one 24000 x 24000 16-bit tile of junk", OneJunkTile(24000, 1200 * 1024), "truncated TIFF data"},
        {"YCbCr 17000 x 17000 in one tiny strip, padded to 300 KB", YCbCrPaddedPastItsStrip(17000, 300 * 1024),
         "truncated TIFF data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const THostileCost cost = ReadHostile(c.bytes, c.reason);
        EXPECT_EQ(cost.code, 0);
        EXPECT_LT(cost.peakMB, 300);
    }
    // The same layouts whole open: the strips and the tile as written.
    auto ycc = MakeTiff(
        [](TIFF* t) {
            BasicTags(t, 4, 4, 3, 8, PHOTOMETRIC_YCBCR);
            TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        },
        [](TIFF* t) {
            // Two strips of two rows; each 2 x 2 block is Y Y Y Y Cb Cr.
            const uint8_t strip0[12] = {10, 10, 10, 10, 128, 128, 200, 200, 200, 200, 128, 128};
            const uint8_t strip1[12] = {90, 90, 90, 90, 128, 128, 30, 30, 30, 30, 128, 128};
            TIFFWriteEncodedStrip(t, 0, const_cast<uint8_t*>(strip0), 12);
            TIFFWriteEncodedStrip(t, 1, const_cast<uint8_t*>(strip1), 12);
        });
    auto b = Read(ycc);
    const int grey[4][2] = {{10, 200}, {10, 200}, {90, 30}, {90, 30}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_NEAR(b->Pixels_ie24RGB(x, y).g, grey[y][x / 2], 1) << x << "," << y;
}

namespace {

// An image 1 pixel wide and tall enough for `tiles` tiles of tileSide x tileSide (far past the
// image's width), deflated with the given predictor, every tile pointing at the same bytes: one
// flat tile, compressed once.
std::vector<uint8_t> TilesSharingTheirBytes(uint32_t tiles, uint32_t tileSide, uint16_t spp, uint16_t bps,
                                            uint16_t sampleFormat, uint16_t predictor) {
    auto tags = [=](uint32_t w, uint32_t h) {
        return [=](TIFF* t) {
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bps);
            TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, sampleFormat);
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
            if (spp == 4) {
                const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
                TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
            }
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
            TIFFSetField(t, TIFFTAG_PREDICTOR, predictor);
            TIFFSetField(t, TIFFTAG_TILEWIDTH, tileSide);
            TIFFSetField(t, TIFFTAG_TILELENGTH, tileSide);
        };
    };
    // The flat tile's compressed bytes, from a one-tile image of the same layout.
    const auto one = MakeTiff(tags(tileSide, tileSide), [](TIFF* t) {
        std::vector<uint8_t> zeros(static_cast<size_t>(TIFFTileSize(t)), 0);
        TIFFWriteEncodedTile(t, 0, zeros.data(), static_cast<tmsize_t>(zeros.size()));
    });
    testimg::TempDir dir;
    iotest::WriteBytes(dir.file("tile.tif"), one);
    TIFF* tif = TIFFOpen(dir.file("tile.tif").c_str(), "r");
    std::vector<uint8_t> raw(static_cast<size_t>(TIFFGetStrileByteCount(tif, 0)));
    TIFFReadRawTile(tif, 0, raw.data(), static_cast<tmsize_t>(raw.size()));
    TIFFClose(tif);

    uint8_t placeholder = 0;
    auto d = MakeTiff(tags(1, tiles * tileSide), [&](TIFF* t) {
        TIFFWriteRawTile(t, 0, raw.data(), static_cast<tmsize_t>(raw.size()));
        for (uint32_t i = 1; i < tiles; ++i) TIFFWriteRawTile(t, i, &placeholder, 1);
    });
    // Every tile's offset and byte count made those of the first.
    iotest::WriteBytes(dir.file("tiles.tif"), d);
    tif = TIFFOpen(dir.file("tiles.tif").c_str(), "r");
    const auto firstOffset = static_cast<uint32_t>(TIFFGetStrileOffset(tif, 0));
    TIFFClose(tif);
    for (uint32_t i = 1; i < tiles; ++i) {
        iotest::PatchTiffTag(d, 324, i, firstOffset);
        iotest::PatchTiffTag(d, 325, i, static_cast<uint32_t>(raw.size()));
    }
    return d;
}

} // namespace

// The decoding work of a tiled page (every tile's whole area, however far past the image) is paid
// by the distinct bytes its tiles hold: tiles far wider than a 1-pixel image, all decoding the
// same bytes, are refused before any is decoded, under a second of CPU and 300 MB.
TEST(PictorIOTIFF, TilesSharingTheirBytesPayOnce) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"1 x 1048576, 1024 float tiles of 1024 x 1024, predictor 3",
         TilesSharingTheirBytes(1024, 1024, 1, 32, SAMPLEFORMAT_IEEEFP, PREDICTOR_FLOATINGPOINT)},
        {"1 x 4194304, 16384 16-bit RGBA tiles of 256 x 256, predictor 2",
         TilesSharingTheirBytes(16384, 256, 4, 16, SAMPLEFORMAT_UINT, PREDICTOR_HORIZONTAL)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(c.bytes.size(), size_t(300) << 10);
        const THostileCost cost = ReadHostile(c.bytes, "truncated TIFF data");
        EXPECT_EQ(cost.code, 0);
        EXPECT_LT(cost.peakMB, 300);
    }
    // A few tiles sharing their bytes within what those bytes pay for open, every tile decoded.
    auto few = TilesSharingTheirBytes(4, 16, 1, 32, SAMPLEFORMAT_IEEEFP, PREDICTOR_FLOATINGPOINT);
    auto b = Read(few);
    ASSERT_EQ(b->Height(), 64);
    for (int y = 0; y < 64; ++y) EXPECT_EQ(b->Pixels_ie32f(0, y), 0.0f);
}

namespace {

// The markers of a baseline grey JPEG of w x h up to its first scan's header, with `padding` bytes
// of comment segments before the scan: a strip that holds a JPEG header and no picture.
std::vector<uint8_t> JpegHeaderOnly(uint32_t w, uint32_t h, size_t padding) {
    std::vector<uint8_t> j = {0xFF, 0xD8};
    auto segment = [&](uint8_t marker, const std::vector<uint8_t>& body) {
        const size_t length = body.size() + 2;
        j.insert(j.end(), {0xFF, marker, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
        j.insert(j.end(), body.begin(), body.end());
    };
    std::vector<uint8_t> dqt(65, 1);
    dqt[0] = 0;
    segment(0xDB, dqt);
    segment(0xC0, {8, static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h), static_cast<uint8_t>(w >> 8),
                   static_cast<uint8_t>(w), 1, 1, 0x11, 0});
    // One code of one bit in each table: a zero DC difference, the end of a block.
    std::vector<uint8_t> dht;
    for (uint8_t tableClass : {0x00, 0x10}) {
        dht.push_back(tableClass);
        dht.push_back(1);
        dht.insert(dht.end(), 15, 0);
        dht.push_back(0);
    }
    segment(0xC4, dht);
    for (size_t done = 0; done < padding; done += 65000) segment(0xFE, std::vector<uint8_t>(65000, ' '));
    segment(0xDA, {1, 1, 0x00, 0, 63, 0});
    return j;
}

// A grey JPEG-compressed TIFF of w x h in one strip holding `strip`.
std::vector<uint8_t> JpegTiffWithStrip(uint32_t w, uint32_t h, const std::vector<uint8_t>& strip) {
    return MakeTiff(
        [&](TIFF* t) {
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
        },
        [&](TIFF* t) { TIFFWriteRawStrip(t, 0, const_cast<uint8_t*>(strip.data()), static_cast<tmsize_t>(strip.size())); });
}

// A grey or YCbCr JPEG-compressed TIFF of noise written by libtiff, in strips or tiles of 32.
std::vector<uint8_t> RealJpegTiff(uint32_t w, uint32_t h, bool colour, bool tiled) {
    const auto src = testimg::Noise(static_cast<int>(w), static_cast<int>(h), ie24RGB, 9);
    const int spp = colour ? 3 : 1;
    return MakeTiff(
        [&](TIFF* t) {
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, colour ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_MINISBLACK);
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
            if (colour) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            if (tiled) {
                TIFFSetField(t, TIFFTAG_TILEWIDTH, 32u);
                TIFFSetField(t, TIFFTAG_TILELENGTH, 32u);
            } else {
                TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 32u);
            }
        },
        [&](TIFF* t) {
            auto sample = [&](uint32_t x, uint32_t y, int c) {
                const TRGB px = src->Pixels_ie24RGB(static_cast<int>(std::min(x, w - 1)), static_cast<int>(std::min(y, h - 1)));
                return c == 0 ? px.r : c == 1 ? px.g : px.b;
            };
            if (!tiled) {
                std::vector<uint8_t> row(static_cast<size_t>(w) * spp);
                for (uint32_t y = 0; y < h; ++y) {
                    for (uint32_t x = 0; x < w; ++x)
                        for (int c = 0; c < spp; ++c) row[x * spp + c] = sample(x, y, c);
                    TIFFWriteScanline(t, row.data(), y, 0);
                }
                return;
            }
            std::vector<uint8_t> tile(32 * 32 * static_cast<size_t>(spp));
            for (uint32_t ty = 0; ty < h; ty += 32)
                for (uint32_t tx = 0; tx < w; tx += 32) {
                    for (uint32_t y = 0; y < 32; ++y)
                        for (uint32_t x = 0; x < 32; ++x)
                            for (int c = 0; c < spp; ++c) tile[(y * 32 + x) * spp + c] = sample(tx + x, ty + y, c);
                    TIFFWriteTile(t, tile.data(), tx, ty, 0, 0);
                }
        });
}

// The file with the byte count of its strip or tile `index` cut to `fraction` of what it was.
std::vector<uint8_t> CutStrip(std::vector<uint8_t> d, bool tiled, uint32_t index, double fraction) {
    testimg::TempDir dir;
    iotest::WriteBytes(dir.file("cut.tif"), d);
    TIFF* tif = TIFFOpen(dir.file("cut.tif").c_str(), "r");
    const auto count = static_cast<uint32_t>(TIFFGetStrileByteCount(tif, index));
    TIFFClose(tif);
    iotest::PatchTiffTag(d, tiled ? 325 : 279, index, static_cast<uint32_t>(count * fraction));
    return d;
}

} // namespace

// JPEG data pays for no more than JPEG can describe, and a JPEG strip or tile that runs out before
// its picture is whole is truncated, not filled with grey: a strip holding only a JPEG header (and
// comments) is refused before anything is decoded or within a second, under 300 MB.
TEST(PictorIOTIFF, JpegStripsPayForWhatJpegCanDescribe) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Case hostile[] = {
        {"46336 x 23000, a header and 300 KB of comments", JpegTiffWithStrip(46336, 23000, JpegHeaderOnly(46336, 23000, 300 * 1024))},
        {"4096 x 4096, a header and 200 KB of comments", JpegTiffWithStrip(4096, 4096, JpegHeaderOnly(4096, 4096, 200 * 1024))},
    };
    for (const Case& c : hostile) {
        SCOPED_TRACE(c.name);
        const THostileCost cost = ReadHostile(c.bytes, "truncated TIFF data");
        EXPECT_EQ(cost.code, 0);
        EXPECT_LT(cost.peakMB, 300);
    }
    // Real JPEG strips and tiles open; cut short in their first or last strip or tile, they are
    // refused as truncated.
    for (const bool colour : {false, true})
        for (const bool tiled : {false, true}) {
            SCOPED_TRACE(std::string(colour ? "YCbCr" : "grey") + (tiled ? " tiles" : " strips"));
            const auto whole = RealJpegTiff(100, 70, colour, tiled);
            auto b = Read(whole);
            ASSERT_EQ(b->Width(), 100);
            EXPECT_EQ(b->PixelFormat(), colour ? ie24RGB : ie8g);
            const uint32_t last = tiled ? 4 * 3 - 1 : 2;
            for (const uint32_t index : {0u, last})
                EXPECT_NE(iotest::Failure(Read, CutStrip(whole, tiled, index, 0.5)).find("truncated TIFF data"),
                          std::string::npos)
                    << index;
        }
}

namespace {

// A flat 1-bit image of side x side, palette or grey, deflated in strips of 256 rows (each strip
// compressed once and written again).
std::vector<uint8_t> FlatOneBit(uint32_t side, bool palette) {
    auto tags = [palette](uint32_t w, uint32_t h) {
        return [=](TIFF* t) {
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, palette ? PHOTOMETRIC_PALETTE : PHOTOMETRIC_MINISBLACK);
            if (palette) {
                static uint16_t r[2] = {0, 65535}, g[2] = {32768, 0}, b[2] = {65535, 0};
                TIFFSetField(t, TIFFTAG_COLORMAP, r, g, b);
            }
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 256u);
        };
    };
    const std::vector<uint8_t> flat = FlatStrip(tags(side, 256));
    return MakeTiff(tags(side, side), [&](TIFF* t) {
        for (uint32_t s = 0; s < (side + 255) / 256; ++s)
            TIFFWriteRawStrip(t, s, const_cast<uint8_t*>(flat.data()), static_cast<tmsize_t>(flat.size()));
    });
}

} // namespace

// The data pays for the picture as it is built, not for the samples it stores: a 1-bit palette
// image becomes a byte a pixel, so the flat data that pays for a 30000 x 30000 1-bit grey picture
// does not pay for the same picture in a palette (eight times larger once read), which is refused
// before it is made, under a second and 300 MB.
TEST(PictorIOTIFF, TheDataPaysForThePictureAsBuilt) {
    const auto palette = FlatOneBit(30000, true);
    EXPECT_LT(palette.size(), size_t(200) << 10);
    const THostileCost cost = ReadHostile(palette, "truncated TIFF data");
    EXPECT_EQ(cost.code, 0);
    EXPECT_LT(cost.peakMB, 300);

    auto grey = Read(FlatOneBit(30000, false));
    ASSERT_EQ(grey->PixelFormat(), ie1g);
    EXPECT_EQ(grey->Height(), 30000);
    EXPECT_FALSE(grey->Pixels_ie1g(29999, 29999));
    // A palette picture its data pays for opens, its colours from the colour map.
    auto small = Read(FlatOneBit(4000, true));
    ASSERT_EQ(small->PixelFormat(), ie8p);
    EXPECT_EQ(small->ScanLine(3999)[3999], 0);
    EXPECT_EQ(small->GetPalette(0), CreateRGB(0, 128, 255));
}

namespace {

// A flat image whose strips (of stripRows rows) are each compressed once and written again: the
// tags of the whole image come from tags(width, height).
std::vector<uint8_t> FlatInStrips(const std::function<std::function<void(TIFF*)>(uint32_t, uint32_t)>& tags, uint32_t w,
                                  uint32_t h, uint32_t stripRows, const std::vector<uint8_t>& row = {}) {
    const std::vector<uint8_t> flat = FlatStrip(tags(w, stripRows), row);
    return MakeTiff(tags(w, h), [&](TIFF* t) {
        for (uint32_t s = 0; s < (h + stripRows - 1) / stripRows; ++s)
            TIFFWriteRawStrip(t, s, const_cast<uint8_t*>(flat.data()), static_cast<tmsize_t>(flat.size()));
    });
}

// A 1-bit row of `width` pixels with `count` narrow stripes.
std::vector<uint8_t> Stripes(uint32_t width, uint32_t count) {
    std::vector<uint8_t> row((width + 7) / 8, 0);
    for (uint32_t i = 0; i < count; ++i) row[i * row.size() / count] = 0xF0;
    return row;
}

std::function<std::function<void(TIFF*)>(uint32_t, uint32_t)> Layout(uint16_t spp, uint16_t bps, uint16_t photometric,
                                                                     uint16_t compression, uint32_t rowsPerStrip,
                                                                     uint16_t sampleFormat = SAMPLEFORMAT_UINT) {
    return [=](uint32_t w, uint32_t h) {
        return [=](TIFF* t) {
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bps);
            TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, sampleFormat);
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
            if (photometric == PHOTOMETRIC_PALETTE) {
                static std::vector<uint16_t> map(256, 40000);
                TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
            }
            if (photometric == PHOTOMETRIC_YCBCR) TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
            TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        };
    };
}

} // namespace

// A picture larger than the process may hold is refused before anything of its size is made,
// naming the memory it needs, counted as it is built (a 1-bit palette page a byte a pixel, half
// floats four bytes a sample); pictures of a photograph's size open under the same limit. In a
// child limited to 2 GB of address space (about 1 GB for a picture).
TEST(PictorIOTIFF, APictureLargerThanTheProcessMayHoldIsRefusedNamingItsMemory) {
    if (rtl::ThreadSanitizerOn) GTEST_SKIP() << "the thread sanitizer cannot map its own state under the cap";
    if (testchild::SanitizerReservesAddressSpace()) GTEST_SKIP() << "the address-space limit needs a build without ASan";
    constexpr uint64_t addressSpace = 2000000000;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Case huge[] = {
        {"flat LZW grey 46340 x 27000",
         FlatInStrips(Layout(1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 64), 46340, 27000, 64)},
        // Sixteen stripes down the page: four bytes of G4 a row, enough to describe its samples.
        {"G4 1-bit palette 46340 x 46340",
         FlatInStrips(Layout(1, 1, PHOTOMETRIC_PALETTE, COMPRESSION_CCITTFAX4, 512), 46340, 46340, 512, Stripes(46340, 16))},
        // 512 MB of half samples, a 1 GB float bitmap once read.
        {"half-float grey 16000 x 16000",
         FlatInStrips(Layout(1, 16, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 256, SAMPLEFORMAT_IEEEFP), 16000, 16000, 256)},
    };
    for (const Case& c : huge) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(c.bytes.size(), size_t(3) << 20);
        long grewKiB = 0;
        EXPECT_EQ(iotest::ReadUnderAddressSpace(Read, c.bytes, addressSpace, 1, &grewKiB),
                  iotest::TCappedRead::RefusedForMemory);
        EXPECT_LT(grewKiB, 300 * 1024);
    }
    // 24 megapixels natively and through libtiff's RGBA reader, in strips and in one strip.
    const Case photos[] = {
        {"RGB 6000 x 4000", FlatInStrips(Layout(3, 8, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 16), 6000, 4000, 16)},
        {"YCbCr 6000 x 4000", FlatInStrips(Layout(3, 8, PHOTOMETRIC_YCBCR, COMPRESSION_ADOBE_DEFLATE, 16), 6000, 4000, 16)},
        {"YCbCr 6000 x 4000 in one strip",
         FlatInStrips(Layout(3, 8, PHOTOMETRIC_YCBCR, COMPRESSION_ADOBE_DEFLATE, 4000), 6000, 4000, 4000)},
        {"RGB 6000 x 4000 in one strip", FlatInStrips(Layout(3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW, 4000), 6000, 4000, 4000)},
    };
    for (const Case& c : photos) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(iotest::ReadUnderAddressSpace(
                      [](const std::vector<uint8_t>& bytes) {
                          const auto b = Read(bytes);
                          if (b->Width() != 6000 || b->Height() != 4000) throw EIEException("not the picture");
                      },
                      c.bytes, addressSpace, 60),
                  iotest::TCappedRead::Opened);
    }
}
