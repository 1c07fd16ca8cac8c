// PNG: round trips of every pixel format, and files in the layouts our writer never makes
// (2/4-bit grey, tRNS, grey + alpha, 16-bit alpha, interlacing), encoded here with libpng.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdlib>

#include <png.h>
#include <zlib.h>

#include "platform/pictor/IEParallel.h"
#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIOTestSupport.h"
#include "platform/rtl/PixelMemory.h"
#include "support/ChildProcess.h"
#include "support/TestImages.h"

using namespace pictor;
using testimg::CompareBitmaps;

namespace {

struct TPngSpec {
    int width = 0, height = 0, depth = 8, colorType = PNG_COLOR_TYPE_GRAY;
    bool interlace = false;
    std::vector<std::vector<uint8_t>> rows; // in PNG layout
    std::vector<png_color> palette;
    std::vector<uint8_t> transAlpha; // palette tRNS
    bool transColor = false;
    png_color_16 trans{};
};

void Append(png_structp png, png_bytep data, size_t n) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
void NoFlush(png_structp) {}

// Plain libpng encoding; the test's objects live in the caller (libpng longjmps on errors).
bool EncodeInto(const TPngSpec& s, std::vector<png_bytep>& rows, std::vector<uint8_t>& out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, Append, NoFlush);
    png_set_IHDR(png, info, s.width, s.height, s.depth, s.colorType,
                 s.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), static_cast<int>(s.palette.size()));
    if (!s.transAlpha.empty())
        png_set_tRNS(png, info, s.transAlpha.data(), static_cast<int>(s.transAlpha.size()), nullptr);
    if (s.transColor) png_set_tRNS(png, info, nullptr, 0, &s.trans);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

std::vector<uint8_t> Encode(const TPngSpec& s) {
    std::vector<png_bytep> rows;
    for (const auto& r : s.rows) rows.push_back(const_cast<uint8_t*>(r.data()));
    std::vector<uint8_t> out;
    EXPECT_TRUE(EncodeInto(s, rows, out));
    return out;
}

} // namespace

TEST(PictorIOPNG, RoundTripOfEveryPixelFormat) {
    const iotest::TRoundTrip cases[] = {
        {ie1g, false, ie1g, false},       {ie1g, true, ie8g, true},
        {ie8g, false, ie8g, false},       {ie8g, true, ie8g, true},
        {ie16g, false, ie16g, false},     {ie16g, true, ie16g, true},
        {ie8p, false, ie8p, false},       {ie8p, true, ie24RGB, true}, // alpha differs within an index
        {ie24RGB, false, ie24RGB, false}, {ie24RGB, true, ie24RGB, true},
        {ie48RGB, false, ie48RGB, false}, {ie48RGB, true, ie48RGB, true},
        {ie32f, false, ie16g, false},     {ieCMYK, false, ie24RGB, false},
        {ieCIELab, true, ie24RGB, true},  {ie32RGB, false, ie24RGB, false},
    };
    for (const auto& c : cases)
        iotest::CheckRoundTrip(c, [](const TIEBitmap& b) { return io::WritePNG(b); },
                               [](const std::vector<uint8_t>& d) { return io::ReadPNG(d.data(), d.size()); });
}

namespace {

uint32_t BE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The chunks of a file in order, each CRC checked; the IDAT data joined.
struct TPngChunks {
    std::vector<std::string> types;
    std::vector<uint8_t> idat;
    int idatCount = 0;
};

TPngChunks Chunks(const std::vector<uint8_t>& file) {
    TPngChunks c;
    size_t pos = 8;
    while (pos + 12 <= file.size()) {
        const uint32_t len = BE32(&file[pos]);
        const std::string type(reinterpret_cast<const char*>(&file[pos + 4]), 4);
        EXPECT_LE(pos + 12 + len, file.size());
        if (pos + 12 + len > file.size()) break;
        EXPECT_EQ(crc32(0, &file[pos + 4], len + 4), BE32(&file[pos + 8 + len])) << type << " at " << pos;
        c.types.push_back(type);
        if (type == "IDAT") {
            c.idat.insert(c.idat.end(), &file[pos + 8], &file[pos + 8 + len]);
            ++c.idatCount;
        }
        pos += 12 + len;
    }
    EXPECT_EQ(pos, file.size());
    return c;
}

int PaethRef(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// The filtered rows (type byte first) the writer must make from the inflated data: each row is
// unfiltered, then filtered again by all five filters, the one with the least sum of byte sizes
// (as signed values) kept, the first of equal sums.
std::vector<uint8_t> RefilterRef(const std::vector<uint8_t>& filtered, size_t rowBytes, int h, size_t bpp) {
    std::vector<uint8_t> out, prev(rowBytes, 0), row(rowBytes);
    for (int y = 0; y < h; ++y) {
        const uint8_t* f = &filtered[size_t(y) * (rowBytes + 1)];
        for (size_t i = 0; i < rowBytes; ++i) {
            const int a = i >= bpp ? row[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
            const int pred = f[0] == 0 ? 0 : f[0] == 1 ? a : f[0] == 2 ? b : f[0] == 3 ? (a + b) / 2 : PaethRef(a, b, c);
            row[i] = static_cast<uint8_t>(f[i + 1] + pred);
        }
        std::vector<uint8_t> best;
        uint64_t bestCost = 0;
        for (int t = 0; t < 5; ++t) {
            std::vector<uint8_t> cand{static_cast<uint8_t>(t)};
            uint64_t cost = 0;
            for (size_t i = 0; i < rowBytes; ++i) {
                const int a = i >= bpp ? row[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
                const int pred = t == 0 ? 0 : t == 1 ? a : t == 2 ? b : t == 3 ? (a + b) / 2 : PaethRef(a, b, c);
                const uint8_t v = static_cast<uint8_t>(row[i] - pred);
                cand.push_back(v);
                cost += v < 128 ? v : 256 - v;
            }
            if (t == 0 || cost < bestCost) {
                best = cand;
                bestCost = cost;
            }
        }
        out.insert(out.end(), best.begin(), best.end());
        prev = row;
    }
    return out;
}

} // namespace

// Images of a few megabytes are deflated in pieces on several threads: libpng reads them back
// exactly, zlib inflates the joined stream to its end with a good checksum, and the file is the
// same byte for byte on one thread.
TEST(PictorIOPNG, LargeImagesWrittenInPiecesReadBackExactly) {
    struct Case { TIEPixelFormat format; bool alpha; int w, h; int channels, depth; } cases[] = {
        {ie24RGB, false, 1400, 1100, 3, 8}, {ie24RGB, true, 1200, 1000, 4, 8}, {ie48RGB, false, 700, 900, 3, 16},
        {ie8g, false, 2100, 1500, 1, 8},    {ie8p, false, 2100, 1100, 1, 8},   {ie1g, false, 9000, 2000, 1, 1},
        {ie16g, true, 800, 1000, 2, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(PixelFormatName(c.format)) + (c.alpha ? " with alpha" : ""));
        TIEBitmap src(c.w, c.h, c.format);
        if (c.format == ie24RGB) src.Assign(*testimg::PhotoLike(c.w, c.h, 3));
        else testimg::FillRandom(src, 5);
        // Smooth stretches as well as noise, so every filter wins somewhere.
        if (c.format == ie8g || c.format == ie8p)
            for (int y = 0; y < c.h / 2; ++y)
                for (int x = 0; x < c.w; ++x) src.ScanLine(y)[x] = static_cast<uint8_t>((x + y) / 9);
        for (int i = 0; i < 256; ++i) src.SetPalette(i, CreateRGB(i, 255 - i, (i * 5) & 255));
        if (c.alpha) testimg::AddRandomAlpha(src, 6);
        std::vector<uint8_t> bytes;
        {
            TIEThreadCount threads(8);
            bytes = io::WritePNG(src);
        }
        auto back = io::ReadPNG(bytes.data(), bytes.size());
        ASSERT_EQ(CompareBitmaps(*back, src), "");

        const TPngChunks chunks = Chunks(bytes);
        EXPECT_GT(chunks.idatCount, 1);
        EXPECT_EQ(chunks.types.back(), "IEND");
        const size_t rowBytes = (size_t(c.w) * c.channels * c.depth + 7) / 8;
        std::vector<uint8_t> raw((rowBytes + 1) * c.h + 1);
        z_stream zs{};
        ASSERT_EQ(inflateInit(&zs), Z_OK);
        zs.next_in = const_cast<Bytef*>(chunks.idat.data());
        zs.avail_in = static_cast<uInt>(chunks.idat.size());
        zs.next_out = raw.data();
        zs.avail_out = static_cast<uInt>(raw.size());
        EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END); // the Adler-32 at the end is checked here
        EXPECT_EQ(zs.total_out, (rowBytes + 1) * c.h);
        EXPECT_EQ(zs.avail_in, 0u);
        inflateEnd(&zs);
        raw.resize((rowBytes + 1) * c.h);
        if (c.format == ie8p || c.depth < 8) {
            for (int y = 0; y < c.h; ++y) ASSERT_EQ(raw[size_t(y) * (rowBytes + 1)], 0) << "row " << y;
        } else {
            const size_t bpp = size_t(c.channels) * c.depth / 8;
            EXPECT_TRUE(raw == RefilterRef(raw, rowBytes, c.h, bpp));
        }

        TIEThreadCount one(1);
        EXPECT_TRUE(io::WritePNG(src) == bytes);
    }
}

TEST(PictorIOPNG, PaletteAlphaByIndexGoesOutAsTRNS) {
    TIEBitmap src(9, 5, ie8p);
    testimg::FillRandom(src, 4);
    TIEBitmap* a = src.AlphaChannel();
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 9; ++x) a->ScanLine(y)[x] = static_cast<uint8_t>(src.ScanLine(y)[x] * 7);
    const auto bytes = io::WritePNG(src);
    EXPECT_EQ(bytes[25], PNG_COLOR_TYPE_PALETTE);
    auto back = io::ReadPNG(bytes.data(), bytes.size());
    EXPECT_EQ(CompareBitmaps(*back, src), "");
}

TEST(PictorIOPNG, AlphaIsWrittenOnlyWhenSomethingIsTransparent) {
    auto src = testimg::Noise(6, 4);
    src->AlphaChannel(); // fully opaque
    auto bytes = io::WritePNG(*src);
    EXPECT_EQ(bytes[25], PNG_COLOR_TYPE_RGB);
    EXPECT_FALSE(io::ReadPNG(bytes.data(), bytes.size())->HasAlphaChannel());
    src->AlphaChannel()->ScanLine(2)[3] = 254;
    bytes = io::WritePNG(*src);
    EXPECT_EQ(bytes[25], PNG_COLOR_TYPE_RGB_ALPHA);
    auto back = io::ReadPNG(bytes.data(), bytes.size());
    ASSERT_TRUE(back->HasAlphaChannel());
    EXPECT_EQ(back->AlphaChannel()->ScanLine(2)[3], 254);
    EXPECT_FALSE(back->AlphaChannel()->Full);
}

TEST(PictorIOPNG, LowDepthGreyIsScaledToEightBits) {
    for (int depth : {2, 4}) {
        const int levels = 1 << depth;
        TPngSpec s;
        s.width = levels;
        s.height = 1;
        s.depth = depth;
        std::vector<uint8_t> row((levels * depth + 7) / 8);
        for (int x = 0; x < levels; ++x) row[x * depth / 8] |= static_cast<uint8_t>(x << (8 - depth - (x * depth) % 8));
        s.rows = {row};
        const auto bytes = Encode(s);
        auto b = io::ReadPNG(bytes.data(), bytes.size());
        ASSERT_EQ(b->PixelFormat(), ie8g);
        for (int x = 0; x < levels; ++x) EXPECT_EQ(b->ScanLine(0)[x], x * 255 / (levels - 1)) << depth << " " << x;
    }
}

TEST(PictorIOPNG, OneBitGreyAndSixteenBitGrey) {
    TPngSpec s;
    s.width = 10;
    s.height = 2;
    s.depth = 1;
    s.rows = {{0xA5, 0x80}, {0x00, 0x40}};
    auto bytes = Encode(s);
    auto b = io::ReadPNG(bytes.data(), bytes.size());
    ASSERT_EQ(b->PixelFormat(), ie1g);
    const bool row0[10] = {1, 0, 1, 0, 0, 1, 0, 1, 1, 0};
    for (int x = 0; x < 10; ++x) EXPECT_EQ(b->Pixels_ie1g(x, 0), row0[x]) << x; // 1 = white = set
    EXPECT_TRUE(b->Pixels_ie1g(9, 1));

    TPngSpec g;
    g.width = 2;
    g.height = 1;
    g.depth = 16;
    g.rows = {{0x12, 0x34, 0xFF, 0xFE}};
    bytes = Encode(g);
    b = io::ReadPNG(bytes.data(), bytes.size());
    ASSERT_EQ(b->PixelFormat(), ie16g);
    EXPECT_EQ(b->Pixels_ie16g(0, 0), 0x1234);
    EXPECT_EQ(b->Pixels_ie16g(1, 0), 0xFFFE);
}

TEST(PictorIOPNG, TransparencyChunksBecomeAlpha) {
    // Palette of three with two tRNS entries; the third index is opaque.
    TPngSpec p;
    p.width = 3;
    p.height = 1;
    p.depth = 4;
    p.colorType = PNG_COLOR_TYPE_PALETTE;
    p.palette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
    p.transAlpha = {0, 128};
    p.rows = {{0x01, 0x20}};
    auto bytes = Encode(p);
    auto b = io::ReadPNG(bytes.data(), bytes.size());
    ASSERT_EQ(b->PixelFormat(), ie8p);
    EXPECT_EQ(b->ScanLine(0)[0], 0);
    EXPECT_EQ(b->ScanLine(0)[1], 1);
    EXPECT_EQ(b->ScanLine(0)[2], 2);
    EXPECT_EQ(b->GetPalette(2), CreateRGB(70, 80, 90));
    ASSERT_TRUE(b->HasAlphaChannel());
    EXPECT_EQ(b->AlphaChannel()->ScanLine(0)[0], 0);
    EXPECT_EQ(b->AlphaChannel()->ScanLine(0)[1], 128);
    EXPECT_EQ(b->AlphaChannel()->ScanLine(0)[2], 255);

    // A grey key colour.
    TPngSpec g;
    g.width = 3;
    g.height = 1;
    g.rows = {{7, 8, 7}};
    g.transColor = true;
    g.trans.gray = 7;
    bytes = Encode(g);
    b = io::ReadPNG(bytes.data(), bytes.size());
    ASSERT_TRUE(b->HasAlphaChannel());
    EXPECT_EQ(b->AlphaChannel()->ScanLine(0)[0], 0);
    EXPECT_EQ(b->AlphaChannel()->ScanLine(0)[1], 255);
    EXPECT_EQ(b->AlphaChannel()->ScanLine(0)[2], 0);

    // An RGB key colour.
    TPngSpec c;
    c.width = 2;
    c.height = 1;
    c.colorType = PNG_COLOR_TYPE_RGB;
    c.rows = {{1, 2, 3, 1, 2, 4}};
    c.transColor = true;
    c.trans.red = 1;
    c.trans.green = 2;
    c.trans.blue = 3;
    bytes = Encode(c);
    b = io::ReadPNG(bytes.data(), bytes.size());
    ASSERT_EQ(b->PixelFormat(), ie24RGB);
    EXPECT_EQ(b->Pixels_ie24RGB(0, 0), CreateRGB(1, 2, 3));
    EXPECT_EQ(b->AlphaChannel()->ScanLine(0)[0], 0);
    EXPECT_EQ(b->AlphaChannel()->ScanLine(0)[1], 255);
}

TEST(PictorIOPNG, GreyAlphaAndSixteenBitAlpha) {
    TPngSpec ga;
    ga.width = 2;
    ga.height = 1;
    ga.colorType = PNG_COLOR_TYPE_GRAY_ALPHA;
    ga.rows = {{100, 10, 200, 255}};
    auto bytes = Encode(ga);
    auto b = io::ReadPNG(bytes.data(), bytes.size());
    ASSERT_EQ(b->PixelFormat(), ie8g);
    EXPECT_EQ(b->ScanLine(0)[0], 100);
    EXPECT_EQ(b->ScanLine(0)[1], 200);
    EXPECT_EQ(b->AlphaChannel()->ScanLine(0)[0], 10);
    EXPECT_EQ(b->AlphaChannel()->ScanLine(0)[1], 255);

    TPngSpec rgba;
    rgba.width = 1;
    rgba.height = 1;
    rgba.depth = 16;
    rgba.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    rgba.rows = {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x12, 0xFF}};
    bytes = Encode(rgba);
    b = io::ReadPNG(bytes.data(), bytes.size());
    ASSERT_EQ(b->PixelFormat(), ie48RGB);
    EXPECT_EQ(b->Pixels_ie48RGB(0, 0).r, 0x0102);
    EXPECT_EQ(b->Pixels_ie48RGB(0, 0).g, 0x0304);
    EXPECT_EQ(b->Pixels_ie48RGB(0, 0).b, 0x0506);
    EXPECT_EQ(b->AlphaChannel()->ScanLine(0)[0], 0x12); // the high byte

    // An alpha channel that is opaque everywhere adds nothing.
    TPngSpec opaque = ga;
    opaque.rows = {{100, 255, 200, 255}};
    bytes = Encode(opaque);
    EXPECT_FALSE(io::ReadPNG(bytes.data(), bytes.size())->HasAlphaChannel());
}

TEST(PictorIOPNG, InterlacedReadsLikePlain) {
    auto src = testimg::Noise(11, 9, ie24RGB, 8);
    TPngSpec s;
    s.width = 11;
    s.height = 9;
    s.colorType = PNG_COLOR_TYPE_RGB;
    s.interlace = true;
    for (int y = 0; y < 9; ++y) {
        std::vector<uint8_t> row;
        for (int x = 0; x < 11; ++x) {
            const TRGB c = src->Pixels_ie24RGB(x, y);
            row.insert(row.end(), {c.r, c.g, c.b});
        }
        s.rows.push_back(row);
    }
    const auto bytes = Encode(s);
    EXPECT_EQ(CompareBitmaps(*io::ReadPNG(bytes.data(), bytes.size()), *src), "");
}

TEST(PictorIOPNG, CorruptDataRaises) {
    auto src = testimg::Noise(20, 20);
    auto bytes = io::WritePNG(*src);
    // A flipped byte inside the image data breaks its checksum.
    bytes[bytes.size() / 2] ^= 0x40;
    EXPECT_THROW(io::ReadPNG(bytes.data(), bytes.size()), EIEException);
    TIEBitmap empty;
    EXPECT_THROW(io::WritePNG(empty), EIEException);
}

TEST(PictorIOPNG, FloatGreyGoesOutAsSixteenBitGrey) {
    TIEBitmap src(3, 1, ie32f);
    float* row = src.Row<float>(0);
    row[0] = 0.5f;
    row[1] = -1.0f;
    row[2] = 2.0f;
    const auto bytes = io::WritePNG(src);
    EXPECT_EQ(bytes[24], 16); // bit depth
    EXPECT_EQ(bytes[25], PNG_COLOR_TYPE_GRAY);
    auto back = io::ReadPNG(bytes.data(), bytes.size());
    ASSERT_EQ(back->PixelFormat(), ie16g);
    EXPECT_EQ(back->Row<uint16_t>(0)[0], 32768); // 32767.5 to even
    EXPECT_EQ(back->Row<uint16_t>(0)[1], 0);
    EXPECT_EQ(back->Row<uint16_t>(0)[2], 65535);
}

TEST(PictorIOPNG, AChunkLargerThanTheFileIsRefusedBeforeLibpngAllocatesIt) {
    auto png = io::WritePNG(*testimg::Noise(4, 4));
    // After the signature and the header chunk: a text chunk claiming 1.5 GB.
    const std::vector<uint8_t> chunk = {0x60, 0, 0, 0, 't', 'E', 'X', 't', 'k', 'e', 'y', 0, 'v', 'a', 'l'};
    png.insert(png.begin() + 33, chunk.begin(), chunk.end());
    try {
        io::ReadPNG(png.data(), png.size());
        ADD_FAILURE() << "no exception";
    } catch (const EIEException& e) {
        EXPECT_EQ(e.Message(), "truncated PNG data");
    }
    // The refusal comes before libpng takes (and fills) memory for the chunk: the reading
    // process never holds more than a small part of what was claimed. The child's peak counts the
    // pages it shares with this process, so the pixel blocks earlier tests left in the pool go
    // back to the system first.
    rtl::EmptyPixelBlockPool();
    long peakKiB = 0;
    const int code = testchild::Run(
        [&] {
            try {
                io::ReadPNG(png.data(), png.size());
            } catch (const EIEException&) {
                return 0;
            }
            return 2;
        },
        [] {}, &peakKiB);
    EXPECT_EQ(code, 0);
    EXPECT_LT(peakKiB, 512 * 1024);
}
