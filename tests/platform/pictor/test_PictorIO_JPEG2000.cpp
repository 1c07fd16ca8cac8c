// JPEG 2000: files made by OpenJPEG's own encoder in layouts our writer never produces (12-bit,
// signed, sYCC, tiled, grey + alpha) read with the right pixels; our writer's lossless round
// trips are exact and its lossy ones within a PSNR; hostile files are refused.
#include <gtest/gtest.h>

#include <openjpeg.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "platform/pictor/Jpeg2000Fixtures.h"
#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIOTestSupport.h"
#include "platform/rtl/PixelMemory.h"
#include "support/TestImages.h"

using namespace pictor;

namespace {

void Quiet(const char*, void*) {}

// One component's samples (row-major, w x h) and how they are stored.
struct TComponent {
    std::vector<int> samples;
    unsigned prec = 8;
    bool sgnd = false;
    bool alpha = false;
};

// Encodes through OpenJPEG's file stream, as its own tools do; tune sets what else the test needs
// (layers, precincts, progression) over the parameters set here.
std::vector<uint8_t> OpenJpegFile(const std::string& path, int w, int h, const std::vector<TComponent>& comps,
                                  OPJ_COLOR_SPACE space, bool codeStream, int tile = 0, int codeBlock = 0,
                                  const std::function<void(opj_cparameters_t&)>& tune = {}) {
    std::vector<opj_image_cmptparm_t> cp(comps.size());
    for (size_t c = 0; c < comps.size(); ++c) {
        std::memset(&cp[c], 0, sizeof cp[c]);
        cp[c].dx = cp[c].dy = 1;
        cp[c].w = static_cast<OPJ_UINT32>(w);
        cp[c].h = static_cast<OPJ_UINT32>(h);
        cp[c].prec = comps[c].prec;
        cp[c].sgnd = comps[c].sgnd;
    }
    opj_image_t* image = opj_image_create(static_cast<OPJ_UINT32>(comps.size()), cp.data(), space);
    image->x1 = static_cast<OPJ_UINT32>(w);
    image->y1 = static_cast<OPJ_UINT32>(h);
    for (size_t c = 0; c < comps.size(); ++c) {
        image->comps[c].alpha = comps[c].alpha;
        std::copy(comps[c].samples.begin(), comps[c].samples.end(), image->comps[c].data);
    }
    opj_cparameters_t p;
    opj_set_default_encoder_parameters(&p);
    p.tcp_numlayers = 1;
    p.tcp_rates[0] = 0;
    p.cp_disto_alloc = 1;
    p.numresolution = 3;
    if (tile) {
        p.tile_size_on = OPJ_TRUE;
        p.cp_tdx = p.cp_tdy = tile;
    }
    if (codeBlock) p.cblockw_init = p.cblockh_init = codeBlock;
    if (tune) tune(p);
    opj_codec_t* codec = opj_create_compress(codeStream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2);
    opj_set_error_handler(codec, Quiet, nullptr);
    opj_set_warning_handler(codec, Quiet, nullptr);
    opj_set_info_handler(codec, Quiet, nullptr);
    EXPECT_TRUE(opj_setup_encoder(codec, &p, image));
    opj_stream_t* stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_FALSE);
    EXPECT_TRUE(opj_start_compress(codec, image, stream));
    EXPECT_TRUE(opj_encode(codec, stream));
    EXPECT_TRUE(opj_end_compress(codec, stream));
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    return iotest::ReadBytes(path);
}

TComponent Pattern(int w, int h, unsigned prec, bool sgnd, int seed) {
    TComponent c;
    c.prec = prec;
    c.sgnd = sgnd;
    const int range = 1 << prec, low = sgnd ? -(range / 2) : 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) c.samples.push_back(low + (x * 131 + y * 71 + seed * 977 + (x * y) % 13) % range);
    return c;
}

std::unique_ptr<TIEBitmap> Read(const std::vector<uint8_t>& b) { return io::ReadJPEG2000(b.data(), b.size()); }

// The samples of every component as OpenJPEG's own decoder gives them (empty when it fails).
std::vector<std::vector<int>> OpenJpegSamples(const std::string& path, bool codeStream) {
    opj_codec_t* codec = opj_create_decompress(codeStream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2);
    opj_set_error_handler(codec, Quiet, nullptr);
    opj_set_warning_handler(codec, Quiet, nullptr);
    opj_set_info_handler(codec, Quiet, nullptr);
    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    opj_setup_decoder(codec, &params);
    opj_stream_t* stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_TRUE);
    opj_image_t* image = nullptr;
    std::vector<std::vector<int>> samples;
    if (opj_read_header(stream, codec, &image) && opj_decode(codec, stream, image) && opj_end_decompress(codec, stream))
        for (unsigned c = 0; c < image->numcomps; ++c)
            samples.emplace_back(image->comps[c].data, image->comps[c].data + size_t(image->comps[c].w) * image->comps[c].h);
    if (image) opj_image_destroy(image);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    return samples;
}

// A photo-like component: smooth shading under noise, so that quality layers and code-blocks of
// every size have something to carry at every rate.
TComponent Photo(int w, int h, int seed) {
    TComponent c;
    uint32_t state = uint32_t(seed) * 2654435761u + 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            state = state * 1664525u + 1013904223u;
            const double shade = 128 + 80 * std::sin(x / (9.0 + seed)) * std::cos(y / 7.0);
            c.samples.push_back(std::clamp(int(shade) + int(state >> 28) - 8, 0, 255));
        }
    return c;
}

// Expects the 8-bit grey or RGB bitmap b to hold the samples OpenJPEG decodes from path.
void ExpectOpenJpegSamples(const TIEBitmap& b, const std::string& path, bool codeStream) {
    const auto samples = OpenJpegSamples(path, codeStream);
    ASSERT_FALSE(samples.empty());
    const int w = b.Width(), h = b.Height();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            if (b.PixelFormat() == ie8g) {
                ASSERT_EQ(const_cast<TIEBitmap&>(b).ScanLine(y)[x], samples[0][i]) << x << "," << y;
            } else {
                ASSERT_EQ(b.PixelFormat(), ie24RGB);
                const TRGB p = const_cast<TIEBitmap&>(b).Pixels_ie24RGB(x, y);
                ASSERT_EQ(p.r, samples[0][i]) << x << "," << y;
                ASSERT_EQ(p.g, samples[1][i]) << x << "," << y;
                ASSERT_EQ(p.b, samples[2][i]) << x << "," << y;
            }
        }
}


using namespace j2kfixture;

} // namespace

TEST(PictorIOJPEG2000, OpenJpegFilesReadWithTheirSamples) {
    testimg::TempDir dir;
    const int w = 37, h = 23;
    struct Case {
        const char* name;
        std::vector<TComponent> comps;
        OPJ_COLOR_SPACE space;
        bool codeStream;
        int tile;
        TIEPixelFormat format;
    };
    TComponent alpha = Pattern(w, h, 8, false, 9);
    alpha.alpha = true;
    const Case cases[] = {
        {"RGB 8-bit JP2", {Pattern(w, h, 8, false, 1), Pattern(w, h, 8, false, 2), Pattern(w, h, 8, false, 3)},
         OPJ_CLRSPC_SRGB, false, 0, ie24RGB},
        {"RGB 8-bit code stream, 16 x 16 tiles",
         {Pattern(w, h, 8, false, 4), Pattern(w, h, 8, false, 5), Pattern(w, h, 8, false, 6)}, OPJ_CLRSPC_SRGB, true, 16,
         ie24RGB},
        {"grey 12-bit", {Pattern(w, h, 12, false, 7)}, OPJ_CLRSPC_GRAY, false, 0, ie16g},
        {"grey 8-bit signed", {Pattern(w, h, 8, true, 8)}, OPJ_CLRSPC_GRAY, true, 0, ie8g},
        {"grey 4-bit", {Pattern(w, h, 4, false, 10)}, OPJ_CLRSPC_GRAY, false, 0, ie8g},
        {"grey + alpha", {Pattern(w, h, 8, false, 11), alpha}, OPJ_CLRSPC_GRAY, false, 0, ie8g},
        {"RGB 16-bit + alpha",
         {Pattern(w, h, 16, false, 12), Pattern(w, h, 16, false, 13), Pattern(w, h, 16, false, 14), alpha},
         OPJ_CLRSPC_SRGB, false, 0, ie48RGB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = OpenJpegFile(dir.file("f"), w, h, c.comps, c.space, c.codeStream, c.tile);
        EXPECT_EQ(IEFindFormatFromContent(bytes.data(), bytes.size()), c.codeStream ? ioJ2K : ioJP2);
        auto b = Read(bytes);
        ASSERT_EQ(b->Width(), w);
        ASSERT_EQ(b->Height(), h);
        ASSERT_EQ(b->PixelFormat(), c.format);
        const bool wide = c.format == ie16g || c.format == ie48RGB;
        // A stored sample scaled to the bitmap's range, rounded half to even.
        auto expect = [&](const TComponent& comp, size_t i, bool toWide) {
            const int v = comp.samples[i] + (comp.sgnd ? 1 << (comp.prec - 1) : 0);
            const double full = toWide ? 65535.0 : 255.0, max = double((1 << comp.prec) - 1);
            return static_cast<int>(std::nearbyint(v * full / max));
        };
        const size_t colours = c.format == ie24RGB || c.format == ie48RGB ? 3 : 1;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t i = size_t(y) * w + x;
                for (size_t k = 0; k < colours; ++k) {
                    int got;
                    if (c.format == ie8g) got = b->ScanLine(y)[x];
                    else if (c.format == ie16g) got = b->Row<uint16_t>(y)[x];
                    else if (c.format == ie24RGB) got = k == 0 ? b->Row<TRGB>(y)[x].r : k == 1 ? b->Row<TRGB>(y)[x].g : b->Row<TRGB>(y)[x].b;
                    else got = k == 0 ? b->Row<TRGB48>(y)[x].r : k == 1 ? b->Row<TRGB48>(y)[x].g : b->Row<TRGB48>(y)[x].b;
                    ASSERT_EQ(got, expect(c.comps[k], i, wide)) << x << "," << y << " component " << k;
                }
                if (c.comps.back().alpha) {
                    ASSERT_TRUE(b->HasAlphaChannel());
                    ASSERT_EQ(b->AlphaChannel()->ScanLine(y)[x], c.comps.back().samples[i]);
                }
            }
        EXPECT_EQ(b->HasAlphaChannel(), c.comps.back().alpha);
    }
}

TEST(PictorIOJPEG2000, SyccBecomesRgb) {
    testimg::TempDir dir;
    const int w = 16, h = 8;
    std::vector<TComponent> comps(3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            comps[0].samples.push_back(60 + x * 8);
            comps[1].samples.push_back(128 + (y - 4) * 10);
            comps[2].samples.push_back(128 - (x - 8) * 5);
        }
    auto b = Read(OpenJpegFile(dir.file("s.jp2"), w, h, comps, OPJ_CLRSPC_SYCC, false));
    ASSERT_EQ(b->PixelFormat(), ie24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double Y = comps[0].samples[size_t(y * w + x)], cb = comps[1].samples[size_t(y * w + x)] - 128.0,
                         cr = comps[2].samples[size_t(y * w + x)] - 128.0;
            const TRGB p = b->Pixels_ie24RGB(x, y);
            EXPECT_NEAR(p.r, std::clamp(Y + 1.402 * cr, 0.0, 255.0), 1.0);
            EXPECT_NEAR(p.g, std::clamp(Y - 0.344136 * cb - 0.714136 * cr, 0.0, 255.0), 1.0);
            EXPECT_NEAR(p.b, std::clamp(Y + 1.772 * cb, 0.0, 255.0), 1.0);
        }
}

TEST(PictorIOJPEG2000, LosslessRoundTripsAreExact) {
    const iotest::TRoundTrip cases[] = {
        {ie8g, false, ie8g, false},       {ie16g, false, ie16g, false},     {ie24RGB, false, ie24RGB, false},
        {ie48RGB, false, ie48RGB, false}, {ie24RGB, true, ie24RGB, true},   {ie8g, true, ie8g, true},
        {ie8p, false, ie24RGB, false},    {ie32RGB, false, ie24RGB, false}, {ie1g, false, ie8g, false},
    };
    for (bool codeStream : {false, true})
        for (const auto& c : cases)
            iotest::CheckRoundTrip(
                c, [&](const TIEBitmap& b) { return io::WriteJPEG2000(b, codeStream, true, 0.1); },
                [](const std::vector<uint8_t>& d) { return io::ReadJPEG2000(d.data(), d.size()); });
    // Rate 1 alone is lossless too; 1 x 1 and 1 x N images have no room for wavelet levels.
    for (auto [w, h] : {std::pair{1, 1}, std::pair{1, 9}, std::pair{9, 1}, std::pair{300, 2}}) {
        auto src = testimg::Noise(w, h, ie24RGB, 5);
        EXPECT_EQ(testimg::CompareBitmaps(*Read(io::WriteJPEG2000(*src, false, false, 1.0)), *src), "") << w << "x" << h;
    }
}

TEST(PictorIOJPEG2000, LossyFollowsTheRate) {
    auto photo = testimg::PhotoLike(200, 150);
    const auto high = io::WriteJPEG2000(*photo, false, false, 0.2);
    const auto low = io::WriteJPEG2000(*photo, true, false, 0.02);
    const size_t raw = size_t(200) * 150 * 3;
    EXPECT_LE(high.size(), raw * 22 / 100);
    EXPECT_LE(low.size(), raw * 3 / 100);
    EXPECT_LT(low.size(), high.size());
    const double psnrHigh = iotest::PSNR(*Read(high), *photo), psnrLow = iotest::PSNR(*Read(low), *photo);
    EXPECT_GT(psnrHigh, 30.0);
    EXPECT_GT(psnrLow, 20.0);
    EXPECT_GT(psnrHigh, psnrLow);
    EXPECT_THROW(io::WriteJPEG2000(*photo, false, false, 0.0), EIEException);
}

TEST(PictorIOJPEG2000, FlatLargeImagesStillOpen) {
    // A flat image compresses to almost nothing (this one to a few hundred bytes); the size
    // bound must not refuse it.
    TIEBitmap flat(2000, 1500, ie24RGB);
    flat.Fill(0xFFFFFF);
    const auto bytes = io::WriteJPEG2000(flat, false, true, 1.0);
    auto back = Read(bytes);
    EXPECT_EQ(testimg::CompareBitmaps(*back, flat), "");
}

TEST(PictorIOJPEG2000, HostileAndBrokenFilesAreRefused) {
    auto src = testimg::Noise(40, 30, ie24RGB, 3);
    const auto j2k = io::WriteJPEG2000(*src, true, true, 1.0);
    const auto jp2 = io::WriteJPEG2000(*src, false, true, 1.0);
    ASSERT_EQ(iotest::Failure(Read, j2k), "");
    ASSERT_EQ(iotest::Failure(Read, jp2), "");
    // The SIZ marker follows SOC: Xsiz, Ysiz at bytes 8..15, the tile size XTsiz, YTsiz at
    // 24..31 of the code stream. 40000 x 40000 in one tile, from a file of a few kilobytes.
    auto huge = j2k;
    for (size_t at : {8u, 12u, 24u, 28u}) {
        huge[at] = 0;
        huge[at + 1] = 0;
        huge[at + 2] = 0x9C;
        huge[at + 3] = 0x40;
    }
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    // A cut stream is refused by the decoder (its message after "JPEG 2000: ").
    const Case cases[] = {
        {"code stream cut", std::vector<uint8_t>(j2k.begin(), j2k.begin() + static_cast<ptrdiff_t>(j2k.size() / 2)),
         "JPEG 2000: "},
        {"JP2 cut", std::vector<uint8_t>(jp2.begin(), jp2.begin() + static_cast<ptrdiff_t>(jp2.size() / 2)),
         "JPEG 2000: "},
        {"JP2 header only", std::vector<uint8_t>(jp2.begin(), jp2.begin() + 12), "JPEG 2000: no code stream"},
        {"size far beyond the data", huge, "larger than its data can fill"},
        {"not JPEG 2000", iotest::Bytes("\xFF\x4F\xFF\x52 nothing"), "not a JPEG 2000 file"},
    };
    for (const Case& c : cases) {
        const std::string reason = iotest::Failure(Read, c.bytes);
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.name << ": " << reason;
    }
}

TEST(PictorIOJPEG2000, CodeBlockFloodsAreRefusedBeforeDecoding) {
    // The decoder sets up every code-block of a tile whether or not the file holds data for it: a
    // hundred bytes declaring millions of tiny blocks once took OpenJPEG many seconds and
    // gigabytes. Each case stays within the sample bound, so only the code-block count refuses it.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Case floods[] = {
        {"4 x 4 blocks over 2000 x 2000 x 4", CodeStream(2000, 2000, 2000, 4, Cod(5, 2), 5)},
        {"1 x 1 blocks through 2 x 2 precincts", CodeStream(1200, 1200, 1200, 1, Cod(5, 6, 1), 5)},
        // Fewer than the 4 x 4 blocks that decode free, but each costs several times as much.
        {"1 x 1 blocks through 2 x 2 precincts, 600 x 600", CodeStream(600, 600, 600, 1, Cod(5, 6, 1), 5)},
        {"4 x 4 blocks in the tile's own header", CodeStream(2000, 2000, 2000, 4, Cod(5, 6), 5, 1, Cod(5, 2))},
        {"4 x 4 blocks over many tiles", CodeStream(2048, 2048, 256, 4, Cod(5, 2), 5, 64)},
    };
    for (const Case& c : floods) {
        EXPECT_LT(c.bytes.size(), 1200u) << c.name;
        const std::string reason = iotest::Failure(Read, c.bytes);
        EXPECT_NE(reason.find("code-blocks"), std::string::npos) << c.name << ": " << reason;
        const std::string inJp2 = iotest::Failure(Read, Jp2(c.bytes));
        EXPECT_NE(inJp2.find("code-blocks"), std::string::npos) << c.name << " in JP2: " << inJp2;
    }
    // The usual 64 x 64 blocks over the same canvas pass the bound and decode, as a flat image (its
    // samples all zero, moved up by half their range).
    const auto plain = Read(CodeStream(2000, 2000, 2000, 4, Cod(5, 6), 5));
    ASSERT_EQ(plain->Width(), 2000);
    ASSERT_EQ(plain->Height(), 2000);
    ASSERT_EQ(plain->PixelFormat(), ie24RGB);
    for (int y = 0; y < 2000; y += 333)
        for (int x = 0; x < 2000; x += 333) ASSERT_EQ(iotest::Argb(*plain, x, y), 0x80808080u) << x << "," << y;
    // Small blocks over real data still open, and a bigger file pays for more of them.
    testimg::TempDir dir;
    const int w = 300, h = 200;
    const auto smallBlocks = OpenJpegFile(dir.file("cb4.j2k"), w, h, {Pattern(w, h, 8, false, 1)}, OPJ_CLRSPC_GRAY, true,
                                          0, 4);
    auto back = Read(smallBlocks);
    ASSERT_EQ(back->Width(), w);
    for (int y = 0; y < h; y += 37)
        for (int x = 0; x < w; x += 29) ASSERT_EQ(back->ScanLine(y)[x], (x * 131 + y * 71 + 977 + (x * y) % 13) % 256);
}

TEST(PictorIOJPEG2000, SettingsReachTheWriterThroughFiles) {
    testimg::TempDir dir;
    auto photo = testimg::PhotoLike(120, 90);
    TPictorIO io(photo.get());
    EXPECT_FALSE(io.J2000_Lossless);
    EXPECT_EQ(io.J2000_Rate, 1.0);
    io.SaveToFile(dir.file("lossless.jp2"));
    io.J2000_Rate = 0.05;
    io.SaveToFile(dir.file("lossy.j2k"));
    io.J2000_Lossless = true;
    io.SaveToFile(dir.file("switch.jp2"));
    TIEBitmap back;
    TPictorIO(&back).LoadFromFile(dir.file("lossless.jp2"));
    EXPECT_EQ(testimg::CompareBitmaps(back, *photo), "");
    TPictorIO(&back).LoadFromFile(dir.file("switch.jp2"));
    EXPECT_EQ(testimg::CompareBitmaps(back, *photo), "");
    const auto lossy = iotest::ReadBytes(dir.file("lossy.j2k"));
    EXPECT_EQ(IEFindFormatFromContent(lossy.data(), lossy.size()), ioJ2K);
    EXPECT_LT(lossy.size(), iotest::ReadBytes(dir.file("lossless.jp2")).size() / 4);
    TPictorIO(&back).LoadFromFile(dir.file("lossy.j2k"));
    EXPECT_GT(iotest::PSNR(back, *photo), 25.0);
}

TEST(PictorIOJPEG2000, PaddingPaysForNoSamples) {
    if (rtl::ThreadSanitizerOn) GTEST_SKIP() << "the thread sanitizer cannot map its own state under the cap";
    // A canvas beyond the always-open allowance must be paid for by tile data. Comment markers
    // and bytes after the code stream describe nothing: a few kilobytes of them once opened
    // 16384 x 16384 at 1.3 GB and half a minute, 32760 x 32760 at 5 GB. Each is refused before
    // decoding, within a second and 100 MB.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"16384 x 16384, 16 KB of comments in the main header",
         PaddedStream(16384, 16384, 16 << 10, TPadding::MainHeader, false)},
        {"32760 x 32760, 98 KB of comments in the main header",
         PaddedStream(32760, 32760, 98 << 10, TPadding::MainHeader, false)},
        {"16384 x 16384, comments in the tile-part header",
         PaddedStream(16384, 16384, 20 << 10, TPadding::TilePartHeader, false)},
        {"16384 x 16384, bytes after the end",
         PaddedStream(16384, 16384, 20 << 10, TPadding::AfterTheEnd, false)},
        {"16384 x 16384, bytes after the end of a last tile-part of length 0",
         PaddedStream(16384, 16384, 20 << 10, TPadding::AfterTheEnd, true)},
        {"16384 x 16384 in JP2, comments in the main header",
         Jp2(PaddedStream(16384, 16384, 20 << 10, TPadding::MainHeader, true))},
    };
    for (const Case& c : cases) {
        // Each would pass a bound on the whole file's bytes.
        ASSERT_GT(uint64_t(c.bytes.size()) * 16384, uint64_t(16384) * 16384) << c.name;
        const int code = RefusedWithinCaps([&] { Read(c.bytes); }, "larger than its data can fill", uint64_t(100) << 20, 1);
        EXPECT_EQ(code, 0) << c.name;
    }
    // The same canvas whose tile data pays for it passes the bound: under 2 GB of address space it
    // is refused only for the memory its picture needs (1.3 GB), which is checked after the bound.
    if (testchild::SanitizerReservesAddressSpace()) GTEST_SKIP() << "the address-space limit needs a build without ASan";
    const auto paid = PaddedStream(16384, 16384, 16400, TPadding::TileData, true);
    EXPECT_EQ(RefusedUnderAddressSpace([&] { Read(paid); }, {"(16384 x 16384) needs", "MB of memory"}, 2000000000, 1), 0);
}

TEST(PictorIOJPEG2000, ARealLargeFlatImageStillOpens) {
    // A flat 8192 x 8192 grey image compresses to a few hundred bytes, hardly any of them tile
    // data; it lies inside the always-open allowance and opens with its pixels.
    TIEBitmap flat(8192, 8192, ie8g);
    flat.Fill(0x5A);
    const auto bytes = io::WriteJPEG2000(flat, true, true, 1.0);
    EXPECT_LT(bytes.size(), 1000u);
    auto back = Read(bytes);
    ASSERT_EQ(back->Width(), 8192);
    ASSERT_EQ(back->Height(), 8192);
    ASSERT_EQ(back->PixelFormat(), ie8g);
    for (int y = 0; y < 8192; y += 61)
        for (int x = 0; x < 8192; x += 59) ASSERT_EQ(back->ScanLine(y)[x], 0x5A) << x << "," << y;
    ASSERT_EQ(back->ScanLine(8191)[8191], 0x5A);
}

TEST(PictorIOJPEG2000, MoreTilesThanTheStreamCanHoldAreRefusedBeforeTheHeaderIsRead) {
    // Reading the main header sets up every declared tile: these 79 bytes (found by fuzzing),
    // 393229 x 7 in 30 249 tiles of 13 x 7, took seconds and 230 MB before any bound was checked.
    const std::vector<uint8_t> tiles = {
         0xFF, 0x4F, 0xFF, 0x51, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x06, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x07,
         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x07,
         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x07, 0x01, 0x01, 0x07, 0x01, 0x01,
         0xFF, 0x52, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x04, 0x04, 0x00, 0x00, 0xFF, 0x5C,
         0x00, 0x11, 0x42, 0x5F, 0x52, 0x50, 0x05, 0x50, 0x05, 0x50, 0x64, 0x00, 0x25, 0x00, 0x01,
    };
    // Every component of a tile costs more: 2048 tiles of four components in a few hundred bytes
    // are refused as well (they opened, as a flat image).
    const auto componentTiles = CodeStream(4096, 2048, 64, 4, Cod(5, 6), 5);
    ASSERT_LT(componentTiles.size(), 200u);
    const std::pair<const std::vector<uint8_t>*, const char*> cases[] = {
        {&tiles, "30249 tiles of 2 components) larger than its data can fill"},
        {&componentTiles, "2048 tiles of 4 components) larger than its data can fill"},
    };
    for (const auto& [bytes, reason] : cases) {
        const std::string refusal = iotest::Failure(Read, *bytes);
        EXPECT_NE(refusal.find(reason), std::string::npos) << refusal;
        EXPECT_NE(iotest::Failure(Read, Jp2(*bytes)).find(reason), std::string::npos) << reason;
        EXPECT_EQ(RefusedWithinCaps([&] { Read(*bytes); }, reason, uint64_t(100) << 20, 1), 0) << reason;
    }
    // Small tiles of a whole file still open: every tile holds a tile-part, with a packet for each
    // of its components.
    testimg::TempDir dir;
    const int w = 700, h = 400;
    const auto tiled = OpenJpegFile(dir.file("t.j2k"), w, h, {Pattern(w, h, 8, false, 2)}, OPJ_CLRSPC_GRAY, true, 8);
    auto back = Read(tiled);
    ASSERT_EQ(back->Width(), w);
    for (int y = 0; y < h; y += 37)
        for (int x = 0; x < w; x += 29) ASSERT_EQ(back->ScanLine(y)[x], (x * 131 + y * 71 + 2 * 977 + (x * y) % 13) % 256);
    // 1125 tiles of four components: beyond the tiles always open.
    const int cw = 360, ch = 200;
    std::vector<TComponent> rgba = {Pattern(cw, ch, 8, false, 3), Pattern(cw, ch, 8, false, 4),
                                    Pattern(cw, ch, 8, false, 5), Pattern(cw, ch, 8, false, 6)};
    rgba[3].alpha = true;
    auto colour = Read(OpenJpegFile(dir.file("rgba.jp2"), cw, ch, rgba, OPJ_CLRSPC_SRGB, false, 8));
    ASSERT_EQ(colour->Width(), cw);
    ASSERT_TRUE(colour->HasAlphaChannel());
    for (int y = 0; y < ch; y += 37)
        for (int x = 0; x < cw; x += 29) {
            const size_t i = size_t(y) * cw + size_t(x);
            const uint32_t expected = uint32_t(rgba[3].samples[i]) << 24 | uint32_t(rgba[0].samples[i]) << 16 |
                                      uint32_t(rgba[1].samples[i]) << 8 | uint32_t(rgba[2].samples[i]);
            ASSERT_EQ(iotest::Argb(*colour, x, y), expected) << x << "," << y;
        }
}

TEST(PictorIOJPEG2000, ComponentsAreCountedBeforeTheHeaderIsRead) {
    // Reading the main header sets up about a kilobyte for every component of every tile, and the
    // reader looked at the count only afterwards: 3 KB declaring 4096 tiles of 1000 components cost
    // 4.3 GB and up to 44 s, 16 384 components (49 KB) over 12 GB. A JP2 palette makes components
    // too, each a buffer of four bytes a pixel. Each is refused by its count, bare and in JP2,
    // within a second and 300 MB.
    const auto thousand = CodeStream(4096, 4096, 64, 1000, Cod(5, 6), 5);
    const auto sixteenThousand = CodeStream(4096, 4096, 64, 16384, Cod(5, 6), 5);
    ASSERT_LT(thousand.size(), 3200u);
    ASSERT_LT(sixteenThousand.size(), 50000u);
    const auto oneTile = CodeStream(4096, 4096, 4096, 1, Cod(5, 6), 5);
    const std::vector<std::vector<uint8_t>> columns(40, std::vector<uint8_t>{0, 255});
    // The decoder also takes a palette from the file's top level, or from a second header box.
    auto beforeCodeStream = [&](std::vector<uint8_t> boxes) {
        auto file = Jp2(oneTile);
        file.insert(file.end() - static_cast<ptrdiff_t>(oneTile.size() + 8), boxes.begin(), boxes.end());
        return file;
    };
    std::vector<uint8_t> secondHeader;
    const auto palette = Palette(columns);
    Put32(secondHeader, uint32_t(8 + palette.size()));
    secondHeader.insert(secondHeader.end(), {'j', 'p', '2', 'h'});
    secondHeader.insert(secondHeader.end(), palette.begin(), palette.end());
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"4096 tiles of 1000 components", thousand, "unsupported JPEG 2000 layout (1000 components)"},
        {"the same in JP2", Jp2(thousand), "unsupported JPEG 2000 layout (1000 components)"},
        {"16384 components", sixteenThousand, "unsupported JPEG 2000 layout (16384 components)"},
        {"the same in JP2", Jp2(sixteenThousand), "unsupported JPEG 2000 layout (16384 components)"},
        {"a palette of 40 columns over 4096 x 4096", Jp2(oneTile, palette), "unsupported JPEG 2000 layout (40 components)"},
        {"the palette outside the header box", beforeCodeStream(palette), "unsupported JPEG 2000 layout (40 components)"},
        {"the palette in a second header box", beforeCodeStream(secondHeader),
         "unsupported JPEG 2000 layout (40 components)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RefusedWithinCaps([&] { Read(c.bytes); }, c.reason, uint64_t(300) << 20, 1), 0) << c.name;
}

TEST(PictorIOJPEG2000, APaletteBecomesItsColours) {
    // A grey code stream of indices under a JP2 palette of three columns reads as RGB, each pixel
    // the colour of its entry; a palette of more bits than the pack holds is refused.
    testimg::TempDir dir;
    const int w = 19, h = 7;
    TComponent indices;
    for (int i = 0; i < w * h; ++i) indices.samples.push_back(i % 4);
    const auto stream = OpenJpegFile(dir.file("i.j2k"), w, h, {indices}, OPJ_CLRSPC_GRAY, true);
    const std::vector<std::vector<uint8_t>> columns = {{10, 200, 0, 255}, {20, 100, 0, 255}, {30, 50, 0, 255}};
    auto b = Read(Jp2(stream, Palette(columns)));
    ASSERT_EQ(b->PixelFormat(), ie24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t entry = size_t(y * w + x) % 4;
            const uint32_t expected = 0xFF000000u | uint32_t(columns[0][entry]) << 16 | uint32_t(columns[1][entry]) << 8 |
                                      columns[2][entry];
            ASSERT_EQ(iotest::Argb(*b, x, y), expected) << x << "," << y;
        }
    const std::string reason = iotest::Failure(Read, Jp2(stream, Palette(columns, 40)));
    EXPECT_NE(reason.find("unsupported JPEG 2000 precision (40 bits)"), std::string::npos) << reason;
}

TEST(PictorIOJPEG2000, APictureBeyondTheMemoryIsRefusedBeforeDecoding) {
    if (rtl::ThreadSanitizerOn) GTEST_SKIP() << "the thread sanitizer cannot map its own state under the cap";
    // 98 KB of zero tile data pay for 32760 x 32760 under the data bound, but the picture takes
    // 1 GB as a bitmap and the decoder four bytes a sample beside it: 5.4 GB and over a minute. In
    // a process allowed 2 GB of address space (about 1 GB for a picture) it is refused for its
    // memory before decoding, within a second and 300 MB; a 24-megapixel photo (flat, so that it
    // is quick to make) opens under the same limit.
    if (testchild::SanitizerReservesAddressSpace()) GTEST_SKIP() << "the address-space limit needs a build without ASan";
    const uint64_t limit = 2000000000;
    const auto huge = PaddedStream(32760, 32760, 98 << 10, TPadding::TileData, false);
    // A child's peak counts the pages it shares with this process: what it adds is measured over
    // a child that does nothing.
    rtl::EmptyPixelBlockPool();
    long idleKiB = 0;
    ASSERT_EQ(testchild::Run([] { return 0; }, [] {}, &idleKiB), 0);
    for (const auto& bytes : {huge, Jp2(huge)}) {
        long peakKiB = 0;
        EXPECT_EQ(RefusedUnderAddressSpace([&] { Read(bytes); }, {"(32760 x 32760) needs", "MB of memory"}, limit, 1,
                                           &peakKiB),
                  0);
        EXPECT_LT(peakKiB - idleKiB, 300 * 1024);
    }
    const auto photo = CodeStream(6000, 4000, 6000, 3, Cod(5, 6), 5);
    const int code = RefusedUnderAddressSpace(
        [&] {
            const auto b = Read(photo);
            if (b->Width() != 6000 || b->Height() != 4000 || b->PixelFormat() != ie24RGB ||
                iotest::Argb(*b, 5999, 3999) != 0xFF808080u)
                throw std::runtime_error("not the picture");
        },
        {}, limit, 60);
    EXPECT_EQ(code, 1);
}

TEST(PictorIOJPEG2000, QualityLayersArePaidForByTheirPackets) {
    // The decoder walks every packet of every quality layer and keeps a flag for each: 103 bytes
    // declaring 65 535 layers over a 1024 x 1024 tile in 32 x 32 precincts (1365 of them), with
    // one zero byte of data, took 19 s and 800 MB to open flat; in 16 x 16 precincts 46 s and
    // 1.8 GB. A packet costs at least a byte. And a packet that is not empty visits every code-block
    // of its precinct: a byte saying "present, nothing included" for each of six precincts of
    // 4 x 4 blocks, a thousand layers over, took 20 s in 6 KB. Each is refused, bare and in JP2,
    // within 2 s and 300 MB.
    const auto layers32 = CodeStream(1024, 1024, 1024, 1, Cod(5, 6, 5, 65535), 5);
    ASSERT_EQ(layers32.size(), 103u);
    const auto layers16 = CodeStream(1024, 1024, 1024, 1, Cod(5, 6, 4, 65535), 5);
    const auto present = CodeStream(1024, 1024, 1024, 1, Cod(5, 2, 0, 1000), 5, 1, {}, std::vector<uint8_t>(6000, 0x80));
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"65535 layers in 32 x 32 precincts", layers32, "(89455275 packets in its quality layers) larger than its data can fill"},
        {"the same in JP2", Jp2(layers32), "packets in its quality layers) larger than its data can fill"},
        {"65535 layers in 16 x 16 precincts", layers16, "packets in its quality layers) larger than its data can fill"},
        {"1000 layers of packets present with nothing included", present,
         "code-blocks over its quality layers) larger than its data can fill"},
        {"the same in JP2", Jp2(present), "code-blocks over its quality layers) larger than its data can fill"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RefusedWithinCaps([&] { Read(c.bytes); }, c.reason, uint64_t(300) << 20, 2), 0) << c.name;
    // The same 65 535 layers with a byte of data for each of their packets (an empty packet each)
    // are paid for, and open flat.
    const auto paid = CodeStream(1024, 1024, 1024, 1, Cod(5, 6, 0, 65535), 5, 1, {}, std::vector<uint8_t>(6 * 65535, 0));
    const auto flat = Read(paid);
    ASSERT_EQ(flat->Width(), 1024);
    for (int y = 0; y < 1024; y += 97)
        for (int x = 0; x < 1024; x += 89) ASSERT_EQ(flat->ScanLine(y)[x], 0x80) << x << "," << y;
}

TEST(PictorIOJPEG2000, LayeredFilesOfEveryProgressionOpenAsOpenJpegDecodesThem) {
    // OpenJPEG's encoder with many quality layers, small code-blocks and precincts, tiles, packet
    // markers and each progression order: the bounds on packets and code-blocks admit them all, and
    // the pixels are the library's own.
    testimg::TempDir dir;
    const int w = 160, h = 120;
    auto layered = [](int n) {
        return [n](opj_cparameters_t& p) {
            p.irreversible = 1;
            p.tcp_numlayers = n;
            for (int i = 0; i < n; ++i) p.tcp_rates[i] = float(2 + 200.0 * (n - 1 - i) / n);
        };
    };
    auto precincts = [](int size, int resolutions) {
        return [=](opj_cparameters_t& p) {
            p.csty |= 0x01;
            p.res_spec = resolutions;
            for (int r = 0; r < resolutions; ++r) p.prcw_init[r] = p.prch_init[r] = size;
        };
    };
    struct Case {
        const char* name;
        int tile, codeBlock;
        std::function<void(opj_cparameters_t&)> tune;
        bool colour = false;
    };
    const Case cases[] = {
        {"20 layers in 4 x 4 blocks", 0, 4, layered(20)},
        {"50 layers in 4 x 4 blocks, 8 x 8 precincts, RLCP", 0, 4,
         [&](opj_cparameters_t& p) {
             layered(50)(p);
             precincts(8, 3)(p);
             p.prog_order = OPJ_RLCP;
         }},
        {"10 layers in 16 x 16 precincts, RPCL", 0, 8,
         [&](opj_cparameters_t& p) {
             layered(10)(p);
             precincts(16, 3)(p);
             p.prog_order = OPJ_RPCL;
         }},
        {"8 layers in 64 x 64 tiles, 32 x 32 precincts, PCRL, SOP and EPH", 64, 4,
         [&](opj_cparameters_t& p) {
             layered(8)(p);
             precincts(32, 3)(p);
             p.prog_order = OPJ_PCRL;
             p.csty |= 0x02 | 0x04;
         }},
        {"12 colour layers, CPRL, six resolutions", 0, 16,
         [&](opj_cparameters_t& p) {
             layered(12)(p);
             p.numresolution = 6;
             p.prog_order = OPJ_CPRL;
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TComponent> comps = {Photo(w, h, 1)};
        if (c.colour) comps = {Photo(w, h, 1), Photo(w, h, 2), Photo(w, h, 3)};
        const std::string path = dir.file("layers.j2k");
        const auto bytes = OpenJpegFile(path, w, h, comps, c.colour ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY, true, c.tile,
                                        c.codeBlock, c.tune);
        std::unique_ptr<TIEBitmap> b;
        ASSERT_EQ(iotest::Failure([&](const std::vector<uint8_t>& d) { return b = Read(d), nullptr; }, bytes), "");
        ASSERT_EQ(b->Width(), w);
        ExpectOpenJpegSamples(*b, path, true);
    }
}

TEST(PictorIOJPEG2000, SmallCodeBlocksLeftEmptyByTheRateStillOpen) {
    // A photo in 4 x 4 blocks at a low rate leaves most blocks without a coded pass, costing only
    // their share of the packet headers: a 2000 x 1500 one (575 610 blocks in 447 KB) was refused
    // as needing 16 bytes a block. Here 300 x 200 RGBA in 4 x 4 tiles, 360 000 blocks at 1:20.
    testimg::TempDir dir;
    const int w = 300, h = 200;
    std::vector<TComponent> rgba = {Photo(w, h, 1), Photo(w, h, 2), Photo(w, h, 3), Photo(w, h, 4)};
    rgba[3].alpha = true;
    const std::string path = dir.file("small-blocks.jp2");
    const auto bytes = OpenJpegFile(path, w, h, rgba, OPJ_CLRSPC_SRGB, false, 4, 4, [](opj_cparameters_t& p) {
        p.numresolution = 2;
        p.irreversible = 1;
        p.tcp_rates[0] = 20;
    });
    // Beyond the blocks always decoded, fewer than 16 bytes each.
    ASSERT_LT(bytes.size(), (360000u - (1u << 18)) * 16);
    const auto b = Read(bytes);
    ASSERT_EQ(b->Width(), w);
    ASSERT_TRUE(b->HasAlphaChannel());
    const auto samples = OpenJpegSamples(path, false);
    ASSERT_EQ(samples.size(), 4u);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + size_t(x);
            const uint32_t expected = uint32_t(samples[3][i]) << 24 | uint32_t(samples[0][i]) << 16 |
                                      uint32_t(samples[1][i]) << 8 | uint32_t(samples[2][i]);
            ASSERT_EQ(iotest::Argb(*b, x, y), expected) << x << "," << y;
        }
}

TEST(PictorIOJPEG2000, AFlatPictureInSmallCodeBlocksOpens) {
    // A flat picture leaves every block of its high bands empty, so a packet of them is a single
    // byte however many blocks it covers: OpenJPEG's encoder writes a flat 2000 x 1500 RGB picture
    // in 4 x 4 blocks and 6 resolutions (575 610 blocks) in 5 KB at any rate, which had been refused
    // as more code-blocks than its data can fill. Encoding that takes its encoder half a minute;
    // the same coding written here, its 18 packets all empty, holds the same blocks in 18 bytes.
    testimg::TempDir dir;
    const int w = 2000, h = 1500;
    const std::string path = dir.file("flat.j2k");
    const auto bytes = CodeStream(w, h, w, 3, Cod(5, 2), 5, 1, {}, std::vector<uint8_t>(18, 0));
    iotest::WriteBytes(path, bytes);
    std::unique_ptr<TIEBitmap> b;
    ASSERT_EQ(iotest::Failure([&](const std::vector<uint8_t>& d) { return b = Read(d), nullptr; }, bytes), "");
    ExpectOpenJpegSamples(*b, path, true);
    TIEBitmap grey(w, h, ie24RGB);
    grey.Fill(0x808080);
    EXPECT_EQ(testimg::CompareBitmaps(*b, grey), "");
}

TEST(PictorIOJPEG2000, AFlatPictureUnderOneGigabyteOpensOrIsRefusedNamingMemory) {
    if (rtl::ThreadSanitizerOn) GTEST_SKIP() << "the thread sanitizer cannot map its own state under the cap";
    // A flat 7000 x 7000 grey stream of a hundred bytes needs some 250 MB to decode, inside the
    // 476 MB a 1 GB address space gives a picture, but every decoding thread reserves a malloc arena
    // of 64 MB and a stack besides: with eight of them OpenJPEG failed with "Size of tile data
    // exceeds system limits". Fewer threads decode it under 1 GB in a fresh process; this test's
    // child is a copy of a test program that already holds much of that space (the arenas of the
    // threads earlier tests decoded with among it), so there it may instead be refused, and then
    // only naming memory, as it always is under 400 MB, whether the estimate or the decoder finds
    // the room short.
    if (testchild::SanitizerReservesAddressSpace()) GTEST_SKIP() << "the address-space limit needs a build without ASan";
    const auto flat = CodeStream(7000, 7000, 7000, 1, Cod(5, 6), 5);
    ASSERT_LT(flat.size(), 200u);
    auto read = [&] {
        const auto b = Read(flat);
        if (b->Width() != 7000 || b->Height() != 7000 || b->PixelFormat() != ie8g || b->ScanLine(6999)[6999] != 0x80)
            throw std::runtime_error("not the picture");
    };
    // 1: it opened; 0: refused with a message naming memory.
    const int underOneGigabyte = RefusedUnderAddressSpace(read, {"JPEG 2000: ", "memory"}, 1000000000, 20);
    EXPECT_TRUE(underOneGigabyte == 0 || underOneGigabyte == 1) << underOneGigabyte;
    EXPECT_EQ(RefusedUnderAddressSpace(read, {"JPEG 2000: ", "memory"}, 400000000, 20), 0);
}
