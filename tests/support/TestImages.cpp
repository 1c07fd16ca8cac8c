/*
 * Builds small test pictures, compares bitmaps and masks, and manages scratch folders and files.
 * Every generator goes through Make, which fills a 24-bit RGB bitmap from a function of (x, y,
 * channel) and converts it only afterwards. Noise, PhotoLike, FillRandom and AddRandomAlpha draw
 * from an Rng seeded per call, so one seed gives the same bytes each run.
 */
#include "support/TestImages.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

using namespace pictor;

namespace testimg {

namespace {
// Pixels go row by row, x then channel, so Noise's shared generator draws in a fixed order.
template <typename F>
std::unique_ptr<TIEBitmap> Make(int w, int h, TIEPixelFormat f, F value) {
    auto bmp = std::make_unique<TIEBitmap>(w, h, ie24RGB);
    for (int y = 0; y < h; ++y) {
        TRGB* row = bmp->Row<TRGB>(y);
        for (int x = 0; x < w; ++x) {
            row[x].r = value(x, y, 0);
            row[x].g = value(x, y, 1);
            row[x].b = value(x, y, 2);
        }
    }
    if (f != ie24RGB) bmp->ConvertTo(f);
    return bmp;
}
} // namespace

std::unique_ptr<TIEBitmap> Gradient(int w, int h, TIEPixelFormat f) {
    return Make(w, h, f, [w, h](int x, int y, int c) -> uint8_t {
        // w = 1 or h = 1 gives 0 instead of dividing by zero; with w = 5, x = 2 gives 2 * 255 / 4
        // = 127.
        const int dx = w > 1 ? x * 255 / (w - 1) : 0;
        const int dy = h > 1 ? y * 255 / (h - 1) : 0;
        return static_cast<uint8_t>(c == 0 ? dx : c == 1 ? dy : (dx + dy) / 2);
    });
}

std::unique_ptr<TIEBitmap> Checkerboard(int w, int h, int cell, TIEPixelFormat f) {
    return Make(w, h, f, [cell](int x, int y, int c) -> uint8_t {
        // Cell parity picks the colour: on is 230, 220, 210 and off 20, 30, 40 for red, green,
        // blue; cell must be positive.
        const bool on = ((x / cell) + (y / cell)) & 1;
        return static_cast<uint8_t>(on ? 230 - c * 10 : 20 + c * 10);
    });
}

std::unique_ptr<TIEBitmap> Noise(int w, int h, TIEPixelFormat f, uint32_t seed) {
    Rng rng(seed);
    return Make(w, h, f, [&rng](int, int, int) -> uint8_t { return static_cast<uint8_t>(rng.Next() >> 24); });
}

std::unique_ptr<TIEBitmap> PhotoLike(int w, int h, uint32_t seed) {
    Rng rng(seed);
    return Make(w, h, ie24RGB, [&rng, w, h](int x, int y, int c) -> uint8_t {
        // For w = 48, red at x = 24 is 24 * 200 / 48 + 30 = 130, then noise of -10..10 gives
        // 120..140, clamped to 0..255.
        const int base = (c == 0 ? x * 200 / (w > 0 ? w : 1) : c == 1 ? y * 180 / (h > 0 ? h : 1)
                                                              : (x + y) * 150 / (w + h > 0 ? w + h : 1)) + 30;
        int v = base + static_cast<int>(rng.Next() % 21) - 10;
        return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    });
}

void FillRandom(TIEBitmap& bmp, uint32_t seed) {
    Rng rng(seed);
    // Bytes a row holds, rounded up: 10 pixels at 1 bit take (10 + 7) / 8 = 2.
    const int bytes = (bmp.Width() * TIEBitmap::BitCountOf(bmp.PixelFormat()) + 7) / 8;
    for (int y = 0; y < bmp.Height(); ++y) {
        uint8_t* row = bmp.ScanLine(y);
        // ie32f rows are written as one float a pixel, each a multiple of 0.001 in 0..1.
        if (bmp.PixelFormat() == ie32f) {
            float* fr = reinterpret_cast<float*>(row);
            for (int x = 0; x < bmp.Width(); ++x) fr[x] = static_cast<float>(rng.Next() % 1001) / 1000.0f;
        } else {
            for (int i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(rng.Next() >> 24);
            if (bmp.PixelFormat() == ie32RGB)
                for (int x = 0; x < bmp.Width(); ++x) row[x * 4 + 3] = 255;
        }
    }
    // The palette is drawn after the rows, so its colours depend on the bitmap's size and format
    // as well as the seed.
    if (bmp.PixelFormat() == ie8p)
        for (int i = 0; i < 256; ++i) {
            const uint32_t v = rng.Next();
            bmp.SetPalette(i, CreateRGB(v & 255, (v >> 8) & 255, (v >> 16) & 255));
        }
}

void AddRandomAlpha(TIEBitmap& bmp, uint32_t seed) {
    Rng rng(seed);
    TIEBitmap* a = bmp.AlphaChannel();
    for (int y = 0; y < a->Height(); ++y)
        for (int x = 0; x < a->Width(); ++x) a->ScanLine(y)[x] = static_cast<uint8_t>(rng.Next() >> 24);
    a->Full = false;
}

std::unique_ptr<TIEBitmap> Clone(const TIEBitmap& b) {
    auto c = std::make_unique<TIEBitmap>();
    c->Assign(b);
    return c;
}

std::string CompareMasks(const pictor::TIEMask& a, const pictor::TIEMask& b) {
    std::ostringstream out;
    if (a.Width() != b.Width() || a.Height() != b.Height()) {
        out << "size " << a.Width() << "x" << a.Height() << " vs " << b.Width() << "x" << b.Height();
        return out.str();
    }
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            if (a.GetPixel(x, y) != b.GetPixel(x, y)) {
                out << "(" << x << ", " << y << "): " << a.GetPixel(x, y) << " vs " << b.GetPixel(x, y);
                return out.str();
            }
    return "";
}

std::string CompareBitmaps(const TIEBitmap& a, const TIEBitmap& b, bool compareAlpha) {
    std::ostringstream out;
    if (a.Width() != b.Width() || a.Height() != b.Height()) {
        out << "size " << a.Width() << "x" << a.Height() << " vs " << b.Width() << "x" << b.Height();
        return out.str();
    }
    if (a.PixelFormat() != b.PixelFormat()) {
        out << "format " << PixelFormatName(a.PixelFormat()) << " vs " << PixelFormatName(b.PixelFormat());
        return out.str();
    }
    const int bits = TIEBitmap::BitCountOf(a.PixelFormat());
    const int fullBytes = a.Width() * bits / 8;
    const int restBits = a.Width() * bits % 8;
    for (int y = 0; y < a.Height(); ++y) {
        const uint8_t* ra = a.ScanLine(y);
        const uint8_t* rb = b.ScanLine(y);
        for (int i = 0; i < fullBytes; ++i)
            if (ra[i] != rb[i]) {
                out << "row " << y << " byte " << i << ": " << int(ra[i]) << " vs " << int(rb[i]);
                return out.str();
            }
        if (restBits) {
            // Only the used high bits of the last byte count: restBits = 3 gives 0xFF00 >> 3 =
            // 0x1FE0, kept as 0xE0.
            const uint8_t m = static_cast<uint8_t>(0xFF00u >> restBits);
            if ((ra[fullBytes] & m) != (rb[fullBytes] & m)) {
                out << "row " << y << " last bits differ";
                return out.str();
            }
        }
    }
    // Palettes matter only for ie8p, where pixel bytes are indices into them.
    if (a.PixelFormat() == ie8p && a.Palette() != b.Palette()) return "palette differs";
    if (compareAlpha) {
        if (a.HasAlphaChannel() != b.HasAlphaChannel()) return "alpha presence differs";
        if (a.HasAlphaChannel()) {
            // AlphaChannel is non-const, hence the casts; the alpha bitmaps are compared without
            // their own alpha.
            auto* aa = const_cast<TIEBitmap&>(a).AlphaChannel();
            auto* ab = const_cast<TIEBitmap&>(b).AlphaChannel();
            std::string d = CompareBitmaps(*aa, *ab, false);
            if (!d.empty()) return "alpha: " + d;
        }
    }
    return "";
}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "suite-test-XXXXXX").string();
    // mkdtemp creates the folder and writes its unique name over XXXXXX in place; without a folder
    // the program aborts.
    char* p = mkdtemp(tmpl.data());
    if (!p) std::abort();
    fPath = p;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(fPath, ec);
}

std::string ReadFileText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // A file that cannot be opened gives an empty stream, hence "".
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void WriteFileText(const std::string& path, const std::string& text) {
    // The temporary stream truncates the file and closes at the end of the statement.
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace testimg
