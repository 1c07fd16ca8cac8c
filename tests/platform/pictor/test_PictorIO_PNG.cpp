// PNG: round trips of every pixel format, and files in the layouts our writer never makes
// (2/4-bit grey, tRNS, grey + alpha, 16-bit alpha, interlacing), encoded here with libpng; the
// reader against a plain transcription of itself on every kind of file, sound and damaged.
#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <png.h>
#include <zlib.h>

#include "platform/pictor/IEParallel.h"
#include "platform/pictor/IEPixelMemory.h"
#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIO_Budget.h"
#include "platform/pictor/PictorIO_Internal.h"
#include "platform/pictor/PictorIOTestSupport.h"
#include "platform/rtl/PixelMemory.h"
#include "platform/rtl/Sanitizer.h"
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
    // The address sanitizer's shadow and quarantine count in the child's peak: not the reader's.
    if (!rtl::AddressSanitizerOn) {
        EXPECT_LT(peakKiB, 512 * 1024);
    }
}

// ---- decoding into the bitmap's own rows, against a plain transcription ----

namespace {

// The reader as first written, kept as the reference: libpng's rows in the file's own layout
// (libpng handles only the interlacing) into one zero-filled buffer of the whole image, then
// converted pixel by pixel into a new bitmap. The reader that decodes straight into the bitmap's
// rows must give the same bitmap, or the same refusal, for every file.
namespace plain {

using io::detail::Fail;

struct TSource {
    const uint8_t* data;
    size_t size, pos;
};
struct TState {
    char message[256];
};

void Error(png_structp png, png_const_charp msg) {
    auto* st = static_cast<TState*>(png_get_error_ptr(png));
    std::snprintf(st->message, sizeof st->message, "%s", msg);
    png_longjmp(png, 1);
}
void Warning(png_structp, png_const_charp) {}
void Read(png_structp png, png_bytep out, size_t n) {
    auto* src = static_cast<TSource*>(png_get_io_ptr(png));
    if (n > src->size - src->pos) png_error(png, "truncated PNG data");
    std::memcpy(out, src->data + src->pos, n);
    src->pos += n;
}

struct THeader {
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    size_t rowBytes = 0;
    png_color palette[256]{};
    int paletteCount = 0;
    uint8_t transAlpha[256]{};
    int transCount = 0;
    bool hasTransColor = false;
    png_color_16 transColor{};
};

struct TReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    TState state{};
    TSource source{};
    ~TReader() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

bool ReadHeader(TReader& r, THeader& hd) {
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r.state, Error, Warning);
    if (!r.png) return false;
    if (setjmp(png_jmpbuf(r.png))) return false;
    r.info = png_create_info_struct(r.png);
    png_set_read_fn(r.png, &r.source, Read);
    png_set_user_limits(r.png, 0x7fffffffu, 0x7fffffffu);
    png_set_chunk_malloc_max(r.png, static_cast<png_alloc_size_t>(r.source.size) + 65536);
    png_set_chunk_cache_max(r.png, 1000);
    png_read_info(r.png, r.info);
    png_get_IHDR(r.png, r.info, &hd.width, &hd.height, &hd.bitDepth, &hd.colorType, &hd.interlace, nullptr,
                 nullptr);
    if (hd.colorType == PNG_COLOR_TYPE_PALETTE) {
        png_colorp pal = nullptr;
        int n = 0;
        if (png_get_PLTE(r.png, r.info, &pal, &n) & PNG_INFO_PLTE) {
            hd.paletteCount = n > 256 ? 256 : n;
            std::memcpy(hd.palette, pal, sizeof(png_color) * static_cast<size_t>(hd.paletteCount));
        }
    }
    if (png_get_valid(r.png, r.info, PNG_INFO_tRNS)) {
        png_bytep alpha = nullptr;
        int n = 0;
        png_color_16p color = nullptr;
        png_get_tRNS(r.png, r.info, &alpha, &n, &color);
        if (hd.colorType == PNG_COLOR_TYPE_PALETTE && alpha) {
            hd.transCount = n > 256 ? 256 : n;
            std::memcpy(hd.transAlpha, alpha, static_cast<size_t>(hd.transCount));
        } else if (color) {
            hd.hasTransColor = true;
            hd.transColor = *color;
        }
    }
    png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);
    hd.rowBytes = png_get_rowbytes(r.png, r.info);
    return true;
}

bool ReadImage(TReader& r, png_bytepp rows) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_read_image(r.png, rows);
    png_read_end(r.png, nullptr);
    return true;
}

[[noreturn]] void FailWith(const TState& st) { Fail(st.message[0] ? std::string(st.message) : "invalid PNG data"); }

unsigned Sample(const uint8_t* row, int x, int depth) {
    switch (depth) {
        case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1u;
        case 2: return (row[x >> 2] >> (6 - 2 * (x & 3))) & 3u;
        case 4: return (row[x >> 1] >> (4 - 4 * (x & 1))) & 15u;
        case 8: return row[x];
        default: return unsigned(row[2 * x] << 8 | row[2 * x + 1]);
    }
}
uint16_t BE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

std::unique_ptr<TIEBitmap> ReadPNG(const uint8_t* data, size_t size) {
    if (size < 8 || png_sig_cmp(data, 0, 8) != 0) Fail("not a PNG file");
    for (size_t pos = 8; pos + 8 <= size;) {
        const uint64_t length = uint32_t(data[pos]) << 24 | uint32_t(data[pos + 1]) << 16 | uint32_t(data[pos + 2]) << 8 | data[pos + 3];
        if (length > size - pos - 8 || size - pos - 8 - length < 4) Fail("truncated PNG data");
        if (std::memcmp(data + pos + 4, "IEND", 4) == 0) break;
        pos += 12 + static_cast<size_t>(length);
    }
    TReader r;
    r.source = {data, size, 0};
    THeader hd;
    if (!ReadHeader(r, hd)) FailWith(r.state);
    const int w = static_cast<int>(hd.width), h = static_cast<int>(hd.height);
    io::detail::CheckImageSize(hd.width, hd.height, "PNG");
    const uint64_t rawBytes = static_cast<uint64_t>(hd.rowBytes + 1) * hd.height;
    if (rawBytes / io::detail::MaxDeflateRatio > size) Fail("truncated PNG data");

    std::vector<uint8_t> raw(hd.rowBytes * hd.height);
    std::vector<png_bytep> rows(hd.height);
    for (png_uint_32 y = 0; y < hd.height; ++y) rows[y] = raw.data() + static_cast<size_t>(y) * hd.rowBytes;
    if (!ReadImage(r, rows.data())) FailWith(r.state);

    const int depth = hd.bitDepth;
    const bool deep = depth == 16;
    std::unique_ptr<TIEBitmap> bmp, alpha;
    auto makeAlpha = [&] { alpha = std::make_unique<TIEBitmap>(w, h, ie8g); };
    switch (hd.colorType) {
        case PNG_COLOR_TYPE_GRAY: {
            const unsigned maxv = (1u << depth) - 1u;
            if (hd.hasTransColor) makeAlpha();
            const unsigned key = hd.transColor.gray & maxv;
            if (depth == 1) {
                bmp = std::make_unique<TIEBitmap>(w, h, ie1g);
                for (int y = 0; y < h; ++y) std::memcpy(bmp->ScanLine(y), rows[y], (static_cast<size_t>(w) + 7) / 8);
            } else {
                bmp = std::make_unique<TIEBitmap>(w, h, deep ? ie16g : ie8g);
            }
            for (int y = 0; y < h; ++y) {
                const uint8_t* src = rows[y];
                uint8_t* a = alpha ? alpha->ScanLine(y) : nullptr;
                if (deep) {
                    for (int x = 0; x < w; ++x) bmp->Row<uint16_t>(y)[x] = BE16(src + 2 * x);
                } else if (depth > 1) {
                    for (int x = 0; x < w; ++x)
                        bmp->ScanLine(y)[x] = static_cast<uint8_t>(Sample(src, x, depth) * 255u / maxv);
                }
                if (a)
                    for (int x = 0; x < w; ++x) a[x] = Sample(src, x, depth) == key ? 0 : 255;
            }
            break;
        }
        case PNG_COLOR_TYPE_GRAY_ALPHA: {
            bmp = std::make_unique<TIEBitmap>(w, h, deep ? ie16g : ie8g);
            makeAlpha();
            for (int y = 0; y < h; ++y) {
                const uint8_t* src = rows[y];
                uint8_t* a = alpha->ScanLine(y);
                for (int x = 0; x < w; ++x) {
                    if (deep) {
                        bmp->Row<uint16_t>(y)[x] = BE16(src + 4 * x);
                        a[x] = src[4 * x + 2];
                    } else {
                        bmp->ScanLine(y)[x] = src[2 * x];
                        a[x] = src[2 * x + 1];
                    }
                }
            }
            break;
        }
        case PNG_COLOR_TYPE_PALETTE: {
            bmp = std::make_unique<TIEBitmap>(w, h, ie8p);
            for (int i = 0; i < hd.paletteCount; ++i)
                bmp->SetPalette(i, CreateRGB(hd.palette[i].red, hd.palette[i].green, hd.palette[i].blue));
            uint8_t indexAlpha[256];
            std::memset(indexAlpha, 255, sizeof indexAlpha);
            std::memcpy(indexAlpha, hd.transAlpha, static_cast<size_t>(hd.transCount));
            if (hd.transCount > 0) makeAlpha();
            for (int y = 0; y < h; ++y) {
                uint8_t* dst = bmp->ScanLine(y);
                for (int x = 0; x < w; ++x) dst[x] = static_cast<uint8_t>(Sample(rows[y], x, depth));
                if (alpha)
                    for (int x = 0; x < w; ++x) alpha->ScanLine(y)[x] = indexAlpha[dst[x]];
            }
            break;
        }
        case PNG_COLOR_TYPE_RGB:
        case PNG_COLOR_TYPE_RGB_ALPHA: {
            const bool hasAlpha = hd.colorType == PNG_COLOR_TYPE_RGB_ALPHA;
            const int channels = hasAlpha ? 4 : 3;
            bmp = std::make_unique<TIEBitmap>(w, h, deep ? ie48RGB : ie24RGB);
            if (hasAlpha || hd.hasTransColor) makeAlpha();
            const png_color_16& k = hd.transColor;
            for (int y = 0; y < h; ++y) {
                const uint8_t* src = rows[y];
                uint8_t* a = alpha ? alpha->ScanLine(y) : nullptr;
                for (int x = 0; x < w; ++x) {
                    if (deep) {
                        const uint8_t* p = src + static_cast<size_t>(x) * channels * 2;
                        TRGB48& d = bmp->Row<TRGB48>(y)[x];
                        d.r = BE16(p);
                        d.g = BE16(p + 2);
                        d.b = BE16(p + 4);
                        if (hasAlpha) a[x] = static_cast<uint8_t>(BE16(p + 6) >> 8);
                        else if (a) a[x] = d.r == k.red && d.g == k.green && d.b == k.blue ? 0 : 255;
                    } else {
                        const uint8_t* p = src + static_cast<size_t>(x) * channels;
                        TRGB& d = bmp->Row<TRGB>(y)[x];
                        d.r = p[0];
                        d.g = p[1];
                        d.b = p[2];
                        if (hasAlpha) a[x] = p[3];
                        else if (a) a[x] = p[0] == k.red && p[1] == k.green && p[2] == k.blue ? 0 : 255;
                    }
                }
            }
            break;
        }
        default: Fail("unsupported PNG colour type");
    }
    io::detail::AttachAlphaIfTransparent(*bmp, std::move(alpha));
    return bmp;
}

} // namespace plain

// A decode's result: the bitmap, or the reason it was refused.
struct TOutcome {
    std::unique_ptr<TIEBitmap> bitmap;
    std::string refusal;
};

template <typename F>
TOutcome Outcome(F&& read) {
    TOutcome o;
    try {
        o.bitmap = read();
    } catch (const EIEException& e) {
        o.refusal = e.Message();
    }
    return o;
}

TOutcome ReadOurs(const std::vector<uint8_t>& f) { return Outcome([&] { return io::ReadPNG(f.data(), f.size()); }); }
TOutcome ReadPlain(const std::vector<uint8_t>& f) { return Outcome([&] { return plain::ReadPNG(f.data(), f.size()); }); }

// Every byte of every row (padding and the bits past a 1-bit row's last pixel included), the
// palette, the alpha plane and its Full flag.
std::string SameBytes(const TIEBitmap& a, const TIEBitmap& b) {
    if (std::string d = CompareBitmaps(a, b); !d.empty()) return d;
    if (a.RowLen() != b.RowLen()) return "row length";
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), static_cast<size_t>(a.RowLen())) != 0)
            return "row " + std::to_string(y) + " differs in its padding";
    if (a.Palette() != b.Palette()) return "palette";
    if (a.HasAlphaChannel()) {
        auto* aa = const_cast<TIEBitmap&>(a).AlphaChannel();
        auto* ab = const_cast<TIEBitmap&>(b).AlphaChannel();
        if (aa->Full != ab->Full) return "alpha Full flag";
        return SameBytes(*aa, *ab).empty() ? "" : "alpha: " + SameBytes(*aa, *ab);
    }
    return "";
}

// Both readers on one file: the same bitmap byte for byte, or the same refusal.
std::string SameOutcome(const std::vector<uint8_t>& file) {
    const TOutcome ours = ReadOurs(file), ref = ReadPlain(file);
    if (ours.refusal != ref.refusal) return "refusal \"" + ours.refusal + "\" vs \"" + ref.refusal + "\"";
    if (!ours.bitmap) return "";
    return SameBytes(*ours.bitmap, *ref.bitmap);
}

// The PNG kinds: colour type and bit depth.
struct TPngKind {
    int colorType, depth;
};
constexpr TPngKind PngKinds[] = {
    {PNG_COLOR_TYPE_GRAY, 1},       {PNG_COLOR_TYPE_GRAY, 2},       {PNG_COLOR_TYPE_GRAY, 4},
    {PNG_COLOR_TYPE_GRAY, 8},       {PNG_COLOR_TYPE_GRAY, 16},      {PNG_COLOR_TYPE_GRAY_ALPHA, 8},
    {PNG_COLOR_TYPE_GRAY_ALPHA, 16}, {PNG_COLOR_TYPE_PALETTE, 1},   {PNG_COLOR_TYPE_PALETTE, 2},
    {PNG_COLOR_TYPE_PALETTE, 4},    {PNG_COLOR_TYPE_PALETTE, 8},    {PNG_COLOR_TYPE_RGB, 8},
    {PNG_COLOR_TYPE_RGB, 16},       {PNG_COLOR_TYPE_RGB_ALPHA, 8},  {PNG_COLOR_TYPE_RGB_ALPHA, 16},
};

int ChannelsOf(int colorType) {
    switch (colorType) {
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        case PNG_COLOR_TYPE_RGB: return 3;
        case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
        default: return 1;
    }
}

// Transparency of a file: none, the tRNS chunk (a key colour, or alpha for some palette entries),
// or alpha samples that are all opaque (the alpha plane is then dropped).
enum class TTrans { None, Chunk, OpaqueAlpha };

// A file of the kind with noise in its samples; a quarter of the pixels take the key colour when
// there is one, and alpha is 0, 255 or anything in between.
TPngSpec NoisySpec(TPngKind k, int w, int h, bool interlace, TTrans trans, uint32_t seed) {
    testimg::Rng rng(seed);
    TPngSpec s;
    s.width = w;
    s.height = h;
    s.depth = k.depth;
    s.colorType = k.colorType;
    s.interlace = interlace;
    const int channels = ChannelsOf(k.colorType);
    const bool alphaChannel = channels == 2 || channels == 4;
    const unsigned maxv = (1u << k.depth) - 1u;
    int paletteCount = 0;
    if (k.colorType == PNG_COLOR_TYPE_PALETTE) {
        // Fewer entries than the depth allows, where it allows more than one.
        paletteCount = k.depth == 1 ? 2 : int(maxv) - 1;
        for (int i = 0; i < paletteCount; ++i)
            s.palette.push_back(png_color{uint8_t(rng.Next()), uint8_t(rng.Next()), uint8_t(rng.Next())});
        if (trans == TTrans::Chunk)
            for (int i = 0; i < std::max(1, paletteCount / 2); ++i) s.transAlpha.push_back(uint8_t(i * 97));
    }
    std::vector<unsigned> key(3);
    for (unsigned& v : key) v = rng.Next() & maxv;
    if (trans == TTrans::Chunk && !alphaChannel && k.colorType != PNG_COLOR_TYPE_PALETTE) {
        s.transColor = true;
        s.trans.gray = static_cast<png_uint_16>(key[0]);
        s.trans.red = static_cast<png_uint_16>(key[0]);
        s.trans.green = static_cast<png_uint_16>(key[1]);
        s.trans.blue = static_cast<png_uint_16>(key[2]);
    }
    const size_t rowBytes = (size_t(w) * channels * k.depth + 7) / 8;
    for (int y = 0; y < h; ++y) {
        std::vector<uint8_t> row(rowBytes, 0);
        size_t bit = 0;
        auto put = [&](unsigned v) {
            if (k.depth == 16) {
                row[bit / 8] = uint8_t(v >> 8);
                row[bit / 8 + 1] = uint8_t(v);
            } else {
                row[bit / 8] |= uint8_t(v << (8 - k.depth - bit % 8));
            }
            bit += size_t(k.depth);
        };
        for (int x = 0; x < w; ++x) {
            const bool keyed = rng.Next() % 4 == 0;
            const int colours = alphaChannel ? channels - 1 : channels;
            for (int c = 0; c < colours; ++c) {
                if (k.colorType == PNG_COLOR_TYPE_PALETTE) put(rng.Next() % unsigned(paletteCount));
                else put(keyed ? key[size_t(c)] : rng.Next() & maxv);
            }
            if (alphaChannel) {
                const unsigned r = rng.Next();
                put(trans == TTrans::OpaqueAlpha || r % 3 == 0 ? maxv : r % 3 == 1 ? 0 : (r >> 8) & maxv);
            }
        }
        s.rows.push_back(std::move(row));
    }
    return s;
}

// A chunk put right after the header chunk, with its CRC, count times over.
std::vector<uint8_t> WithChunk(std::vector<uint8_t> file, const char* type, const std::vector<uint8_t>& data,
                               int count = 1) {
    std::vector<uint8_t> c;
    for (int i = 3; i >= 0; --i) c.push_back(uint8_t(data.size() >> (8 * i)));
    c.insert(c.end(), type, type + 4);
    c.insert(c.end(), data.begin(), data.end());
    const uint32_t crc = static_cast<uint32_t>(crc32(0, c.data() + 4, static_cast<uInt>(data.size() + 4)));
    for (int i = 3; i >= 0; --i) c.push_back(uint8_t(crc >> (8 * i)));
    std::vector<uint8_t> chunks;
    for (int i = 0; i < count; ++i) chunks.insert(chunks.end(), c.begin(), c.end());
    file.insert(file.begin() + 33, chunks.begin(), chunks.end());
    return file;
}

// The position and length of the first IDAT chunk's data.
std::pair<size_t, size_t> FirstIdat(const std::vector<uint8_t>& file) {
    for (size_t pos = 8; pos + 12 <= file.size();) {
        const uint32_t len = BE32(&file[pos]);
        if (std::memcmp(&file[pos + 4], "IDAT", 4) == 0) return {pos + 8, len};
        pos += 12 + len;
    }
    return {0, 0};
}

void FixCrc(std::vector<uint8_t>& file, size_t dataPos, size_t len) {
    const uint32_t crc = static_cast<uint32_t>(crc32(0, &file[dataPos - 4], static_cast<uInt>(len + 4)));
    for (int i = 0; i < 4; ++i) file[dataPos + len + size_t(i)] = uint8_t(crc >> (24 - 8 * i));
}

// Damage inside the image data that only decoding finds: bytes of the deflate stream changed
// (with the chunk's CRC made good, so libpng inflates them), the stream cut short (the chunk made
// shorter with a good CRC), and the file cut inside and after the data.
std::vector<std::pair<std::string, std::vector<uint8_t>>> Damaged(const std::vector<uint8_t>& file) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
    const auto [at, len] = FirstIdat(file);
    if (len < 4) return out;
    for (size_t part : {size_t(3), size_t(2)}) {
        auto f = file;
        const size_t i = at + len * (part - 1) / part;
        f[i] ^= 0x55;
        FixCrc(f, at, len);
        out.push_back({"data byte changed at " + std::to_string(i), f});
    }
    {
        auto f = file;
        f[at + len - 1] ^= 0x01; // the Adler-32 of the stream
        FixCrc(f, at, len);
        out.push_back({"checksum of the stream changed", f});
    }
    for (size_t keep : {len / 2, size_t(2)}) {
        std::vector<uint8_t> f(file.begin(), file.begin() + ptrdiff_t(at + keep));
        for (int i = 3; i >= 0; --i) f[at - 8 + size_t(3 - i)] = uint8_t(keep >> (8 * i));
        f.resize(f.size() + 4);
        FixCrc(f, at, keep);
        f.insert(f.end(), file.begin() + ptrdiff_t(at + len + 4), file.end());
        out.push_back({"stream cut to " + std::to_string(keep) + " bytes", f});
    }
    out.push_back({"file cut inside the data", std::vector<uint8_t>(file.begin(), file.begin() + ptrdiff_t(at + len / 2))});
    out.push_back({"file cut before the end chunk", std::vector<uint8_t>(file.begin(), file.end() - 12)});
    return out;
}

} // namespace

// Every kind of PNG (grey of 1 to 16 bits, grey with alpha, palettes of 1 to 8 bits, colour with and
// without alpha in 8 and 16 bits), plain and interlaced, with and without transparency, in sizes
// down to one pixel: decoded into the bitmap's own rows, each gives the bytes the plain reader
// gives; gamma and colour-profile chunks change nothing, as before.
TEST(PictorIOPNG, EveryKindDecodesAsThePlainReader) {
    const std::pair<int, int> sizes[] = {{1, 1}, {1, 9}, {9, 1}, {13, 7}, {37, 29}};
    int opened = 0, withAlpha = 0;
    uint32_t seed = 1;
    for (const TPngKind& k : PngKinds)
        for (const auto& [w, h] : sizes)
            for (bool interlace : {false, true})
                for (TTrans trans : {TTrans::None, TTrans::Chunk, TTrans::OpaqueAlpha}) {
                    const bool alphaChannel = ChannelsOf(k.colorType) % 2 == 0;
                    if (trans == TTrans::OpaqueAlpha && !alphaChannel) continue;
                    if (trans == TTrans::Chunk && alphaChannel) continue;
                    const TPngSpec spec = NoisySpec(k, w, h, interlace, trans, seed++);
                    SCOPED_TRACE("colour type " + std::to_string(k.colorType) + ", " + std::to_string(k.depth) +
                                 " bits, " + std::to_string(w) + " x " + std::to_string(h) +
                                 (interlace ? ", interlaced" : "") + ", transparency " +
                                 std::to_string(int(trans)));
                    const std::vector<uint8_t> file = Encode(spec);
                    const TOutcome ours = ReadOurs(file);
                    ASSERT_EQ(ours.refusal, "");
                    ++opened;
                    withAlpha += ours.bitmap->HasAlphaChannel();
                    EXPECT_EQ(SameOutcome(file), "");
                }
    EXPECT_EQ(opened, 15 * 5 * 2 * 2);
    EXPECT_GT(withAlpha, 80);

    // Gamma, chromaticities, an sRGB intent and a colour profile (here a damaged one, which
    // libpng passes over) are not applied.
    TPngSpec rgb = NoisySpec({PNG_COLOR_TYPE_RGB, 8}, 13, 7, false, TTrans::None, 99);
    std::vector<uint8_t> file = Encode(rgb);
    file = WithChunk(file, "gAMA", {0, 0, 0xB1, 0x8F});
    file = WithChunk(file, "sRGB", {0});
    std::vector<uint8_t> profile(200, 7), deflated(400);
    uLongf n = deflated.size();
    ASSERT_EQ(compress(deflated.data(), &n, profile.data(), profile.size()), Z_OK);
    std::vector<uint8_t> iccp = {'p', 0, 0};
    iccp.insert(iccp.end(), deflated.begin(), deflated.begin() + ptrdiff_t(n));
    file = WithChunk(file, "iCCP", iccp);
    const TOutcome withChunks = ReadOurs(file), without = ReadOurs(Encode(rgb));
    ASSERT_EQ(withChunks.refusal, "");
    EXPECT_EQ(SameBytes(*withChunks.bitmap, *without.bitmap), "");
    EXPECT_EQ(SameOutcome(file), "");
}

// libpng inflated every text chunk (and the profile) before the picture's size was known, each up
// to the file's size: 999 zTXt chunks of zeros in 1.5 MB had cost 10 s for a 1 x 1 picture. The
// reader uses none of them: they are passed over uninflated, and the picture opens within a
// fraction of a second of CPU, as it does without them.
TEST(PictorIOPNG, CompressedChunksTheReaderDoesNotUseAreNotInflated) {
    const std::vector<uint8_t> zeros(1500000, 0);
    std::vector<uint8_t> deflated(compressBound(uLong(zeros.size())));
    uLongf n = deflated.size();
    ASSERT_EQ(compress2(deflated.data(), &n, zeros.data(), zeros.size(), 9), Z_OK);
    deflated.resize(n);
    const auto behind = [&](std::vector<uint8_t> head) {
        head.insert(head.end(), deflated.begin(), deflated.end());
        return head;
    };
    struct Case {
        const char* type;
        std::vector<uint8_t> data;
    };
    const Case cases[] = {
        {"zTXt", behind({'k', 0, 0})},             // keyword, compression method
        {"iTXt", behind({'k', 0, 1, 0, 0, 0})},    // keyword, compressed, method, no language or translation
        {"iCCP", behind({'p', 0, 0})},             // profile name, compression method
    };
    auto dot = testimg::PhotoLike(1, 1, 3);
    const std::vector<uint8_t> plain = io::WritePNG(*dot);
    const auto alone = io::ReadPNG(plain.data(), plain.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const std::vector<uint8_t> file = WithChunk(plain, c.type, c.data, 999);
        ASSERT_GT(file.size(), 999 * deflated.size());
        const double start = io::detail::ThreadCpuSeconds();
        std::unique_ptr<TIEBitmap> b;
        ASSERT_NO_THROW(b = io::ReadPNG(file.data(), file.size()));
        EXPECT_LT(io::detail::ThreadCpuSeconds() - start, 0.25);
        EXPECT_EQ(testimg::CompareBitmaps(*b, *alone), "");
    }
}

// Damage that decoding meets part way through the rows (a bad deflate stream, a short one, a cut
// file) is refused with the plain reader's message, for every kind, plain and interlaced: no
// half-written bitmap comes back.
TEST(PictorIOPNG, DamageInsideTheImageIsRefusedAsBefore) {
    int refused = 0, cases = 0;
    uint32_t seed = 500;
    for (const TPngKind& k : PngKinds)
        for (bool interlace : {false, true}) {
            const TPngSpec spec = NoisySpec(k, 37, 29, interlace, TTrans::Chunk, seed++);
            for (const auto& [name, file] : Damaged(Encode(spec))) {
                SCOPED_TRACE("colour type " + std::to_string(k.colorType) + ", " + std::to_string(k.depth) +
                             " bits" + (interlace ? ", interlaced, " : ", ") + name);
                ++cases;
                const TOutcome ours = ReadOurs(file);
                refused += !ours.refusal.empty();
                EXPECT_EQ(SameOutcome(file), "");
            }
        }
    EXPECT_EQ(cases, 15 * 2 * 7);
    EXPECT_EQ(refused, cases);
}

// The rows come uncleared from the pixel pool: blocks left full of another image's bytes are
// taken again, and every pixel is still the file's, for the layouts read straight into the
// bitmap, through a row buffer, and through the whole-image buffer of an interlaced image.
TEST(PictorIOPNG, PooledRowsAreWrittenEverywhere) {
    struct Case {
        TPngKind kind;
        int w, h;
        bool interlace;
        TTrans trans;
    } cases[] = {
        {{PNG_COLOR_TYPE_RGB, 8}, 1000, 800, false, TTrans::Chunk},
        {{PNG_COLOR_TYPE_RGB, 8}, 1001, 799, true, TTrans::None},
        {{PNG_COLOR_TYPE_RGB_ALPHA, 8}, 1000, 800, false, TTrans::None},
        {{PNG_COLOR_TYPE_RGB_ALPHA, 8}, 1001, 799, true, TTrans::None},
        {{PNG_COLOR_TYPE_RGB_ALPHA, 16}, 701, 600, true, TTrans::None},
        {{PNG_COLOR_TYPE_RGB, 16}, 701, 600, false, TTrans::Chunk},
        {{PNG_COLOR_TYPE_GRAY, 2}, 2101, 1000, true, TTrans::Chunk},
        {{PNG_COLOR_TYPE_GRAY, 16}, 1101, 1000, false, TTrans::Chunk},
        {{PNG_COLOR_TYPE_GRAY_ALPHA, 16}, 1101, 1000, true, TTrans::None},
        {{PNG_COLOR_TYPE_PALETTE, 4}, 2101, 1000, true, TTrans::Chunk},
    };
    uint32_t seed = 900;
    for (const Case& c : cases) {
        SCOPED_TRACE("colour type " + std::to_string(c.kind.colorType) + ", " + std::to_string(c.kind.depth) +
                     " bits" + (c.interlace ? ", interlaced" : ""));
        const std::vector<uint8_t> file = Encode(NoisySpec(c.kind, c.w, c.h, c.interlace, c.trans, seed++));
        const TOutcome ref = ReadPlain(file);
        ASSERT_EQ(ref.refusal, "");
        // Blocks of every length the read may ask for (bitmap, alpha plane, whole-image buffer),
        // filled with a pattern no file here makes everywhere, handed back to the pool.
        const size_t rowBytes = (size_t(c.w) * ChannelsOf(c.kind.colorType) * c.kind.depth + 7) / 8;
        const size_t lengths[] = {size_t(ref.bitmap->RowLen()) * size_t(c.h),
                                  size_t(TIEBitmap::RowBytesOf(c.w, ie8g)) * size_t(c.h), rowBytes * size_t(c.h)};
        rtl::EmptyPixelBlockPool();
        {
            std::vector<TIEPixelBlock> dirty;
            for (size_t n : lengths) {
                dirty.push_back(IETakeBlock(n, TIEBlockFill::Overwrite));
                std::memset(dirty.back().get(), 0xA7, n);
            }
        }
        ASSERT_GE(rtl::PooledPixelBlockCount(), 1u);
        const TOutcome ours = ReadOurs(file);
        ASSERT_EQ(ours.refusal, "");
        EXPECT_EQ(SameBytes(*ours.bitmap, *ref.bitmap), "");
    }
}

// A photo of 24 megapixels as our writer stores it: the same bytes as the plain reader.
TEST(PictorIOPNG, LargePhotoDecodesAsThePlainReader) {
    auto photo = testimg::PhotoLike(6000, 4000);
    const std::vector<uint8_t> file = io::WritePNG(*photo);
    const TOutcome ours = ReadOurs(file);
    ASSERT_EQ(ours.refusal, "");
    EXPECT_EQ(CompareBitmaps(*ours.bitmap, *photo), "");
    EXPECT_EQ(SameOutcome(file), "");
}

// Decoding holds one image: the rows go straight into the bitmap, with no second buffer of the
// whole image beside it (the read's peak, above a child that reads nothing, stays well under two
// images).
TEST(PictorIOPNG, DecodingHoldsOneImage) {
    const int w = 4000, h = 3000;
    const std::vector<uint8_t> file = io::WritePNG(*testimg::PhotoLike(w, h));
    const long imageKiB = long(TIEBitmap::RowBytesOf(w, ie24RGB)) * h / 1024;
    rtl::EmptyPixelBlockPool();
    long idleKiB = 0, readKiB = 0;
    ASSERT_EQ(testchild::Run([] { return 0; }, [] {}, &idleKiB), 0);
    const int code = testchild::Run(
        [&] {
            auto bmp = io::ReadPNG(file.data(), file.size());
            return bmp->Width() == w ? 0 : 2;
        },
        [] {}, &readKiB);
    ASSERT_EQ(code, 0);
    EXPECT_LT(readKiB - idleKiB, imageKiB * 3 / 2) << "image " << imageKiB << " KiB";
}

namespace {

void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& body) {
    const uint32_t n = static_cast<uint32_t>(body.size());
    out.insert(out.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    std::vector<uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), body.begin(), body.end());
    out.insert(out.end(), typed.begin(), typed.end());
    const uint32_t crc = static_cast<uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size())));
    out.insert(out.end(), {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
}

// A PNG of w x h samples all zero (filter none), written chunk by chunk and compressed row by row
// so that no buffer of the whole image is made: colour type and depth as given, Adam7 when
// interlaced, and a palette of two entries, the first transparent, for colour type 3.
std::vector<uint8_t> ZeroPng(uint32_t w, uint32_t h, int depth, int colorType, bool interlaced) {
    std::vector<uint8_t> out = {137, 80, 78, 71, 13, 10, 26, 10};
    PutChunk(out, "IHDR", {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w), uint8_t(h >> 24),
                           uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h), uint8_t(depth), uint8_t(colorType), 0, 0,
                           uint8_t(interlaced ? 1 : 0)});
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        PutChunk(out, "PLTE", {0, 0, 0, 255, 255, 255});
        PutChunk(out, "tRNS", {0});
    }
    const int channels = colorType == PNG_COLOR_TYPE_RGB ? 3 : colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                         : colorType == PNG_COLOR_TYPE_GRAY_ALPHA                                 ? 2
                                                                                                  : 1;
    auto rowBytes = [&](uint64_t width) { return (width * uint64_t(channels) * uint64_t(depth) + 7) / 8; };
    // Every row as (width, count); Adam7's passes take every 8th, 4th or 2nd column and row.
    std::vector<std::pair<uint64_t, uint64_t>> rows;
    if (!interlaced) {
        rows.push_back({w, h});
    } else {
        const int x0[7] = {0, 4, 0, 2, 0, 1, 0}, y0[7] = {0, 0, 4, 0, 2, 0, 1};
        const int dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
        for (int p = 0; p < 7; ++p) {
            const uint64_t pw = w > uint32_t(x0[p]) ? (w - x0[p] + dx[p] - 1) / dx[p] : 0;
            const uint64_t ph = h > uint32_t(y0[p]) ? (h - y0[p] + dy[p] - 1) / dy[p] : 0;
            if (pw > 0 && ph > 0) rows.push_back({pw, ph});
        }
    }
    z_stream zs{};
    EXPECT_EQ(deflateInit(&zs, 9), Z_OK);
    std::vector<uint8_t> idat, chunk(1 << 20);
    auto pump = [&](int flush) {
        do {
            zs.next_out = chunk.data();
            zs.avail_out = static_cast<uInt>(chunk.size());
            deflate(&zs, flush);
            idat.insert(idat.end(), chunk.data(), chunk.data() + (chunk.size() - zs.avail_out));
        } while (zs.avail_out == 0);
    };
    for (const auto& [width, count] : rows) {
        std::vector<uint8_t> row(1 + rowBytes(width), 0);
        for (uint64_t i = 0; i < count; ++i) {
            zs.next_in = row.data();
            zs.avail_in = static_cast<uInt>(row.size());
            pump(Z_NO_FLUSH);
        }
    }
    pump(Z_FINISH);
    deflateEnd(&zs);
    PutChunk(out, "IDAT", idat);
    PutChunk(out, "IEND", {});
    return out;
}

std::unique_ptr<TIEBitmap> ReadBytes(const std::vector<uint8_t>& b) { return io::ReadPNG(b.data(), b.size()); }

} // namespace

// A picture larger than the process may hold is refused before it is allocated, naming the memory
// it needs (a 1-bit palette image with a transparent entry is built as indices and alpha, 2 GB for
// 32768 x 32768 from 130 KB), in a second and 300 MB, under 2 GB of address space; 24-megapixel
// pictures open under the same limit, the interlaced one with alpha through its whole-image buffer.
TEST(PictorIOPNG, PictureMemoryIsCheckedBeforeAllocating) {
    if (rtl::ThreadSanitizerOn) GTEST_SKIP() << "the thread sanitizer cannot map its own state under the cap";
    if (testchild::SanitizerReservesAddressSpace()) GTEST_SKIP() << "the address sanitizer reserves more than the cap";
    constexpr uint64_t addressSpace = 2000000000;
    const std::vector<uint8_t> huge = ZeroPng(32768, 32768, 1, PNG_COLOR_TYPE_PALETTE, false);
    EXPECT_LT(huge.size(), 200u * 1024);
    long growthKiB = 0;
    const iotest::TCappedRead refused = iotest::ReadUnderAddressSpace(ReadBytes, huge, addressSpace, 1, &growthKiB);
    EXPECT_EQ(refused, iotest::TCappedRead::RefusedForMemory) << iotest::CappedReadName(refused);
    EXPECT_LT(growthKiB, 300 * 1024);

    const std::pair<const char*, std::vector<uint8_t>> photos[] = {
        {"RGB", ZeroPng(6000, 4000, 8, PNG_COLOR_TYPE_RGB, false)},
        {"RGBA, interlaced", ZeroPng(6000, 4000, 8, PNG_COLOR_TYPE_RGB_ALPHA, true)},
        {"16-bit RGB", ZeroPng(6000, 4000, 16, PNG_COLOR_TYPE_RGB, false)},
    };
    for (const auto& [name, bytes] : photos) {
        const iotest::TCappedRead opened = iotest::ReadUnderAddressSpace(ReadBytes, bytes, addressSpace, 20);
        EXPECT_EQ(opened, iotest::TCappedRead::Opened) << name << ": " << iotest::CappedReadName(opened);
    }
}
