// Draws the three programs' splash pictures and the cut-out program's about picture and writes them
// as JPEG bytes into a C++ source (the splash library embeds them), with the three program icons
// and the about box's icon as plain BGRA pixels: generate_splash_art <output.cpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/pictor/IEBitmap.h"
#include "platform/pictor/PictorIO.h"

namespace {

struct TTint {
    double R, G, B;
};
// Each program's colour, shared by its splash picture and its icon.
constexpr TTint SnipvexTint{0.35, 0.85, 0.55}, TonvaleTint{0.95, 0.65, 0.30}, GlintorTint{0.55, 0.45, 0.95};
// The cut-out program's about box: its picture and its own window icon.
constexpr TTint AboutTint{0.30, 0.70, 0.80};

struct TArt {
    const char* Symbol;
    int Width, Height;
    TTint Tint;
};

// A dark diagonal wash in the program's colour with soft rings of light: artwork, no text.
std::vector<uint8_t> Draw(const TArt& a) {
    pictor::TIEBitmap bmp(a.Width, a.Height, pictor::ie24RGB);
    const double cx = a.Width * 0.72, cy = a.Height * 0.42;
    for (int y = 0; y < a.Height; ++y)
        for (int x = 0; x < a.Width; ++x) {
            const double t = (x + y) / double(a.Width + a.Height);
            const double d = std::hypot(x - cx, y - cy);
            const double ring = 0.5 + 0.5 * std::cos(d / 9.0);
            const double glow = std::exp(-d / 140.0);
            const double band = y > a.Height * 0.78 ? 0.35 : 0.0;
            auto ch = [&](double c) {
                const double v = 38 + 70 * t + c * (120 * glow * (0.6 + 0.4 * ring)) + 60 * band;
                return static_cast<uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, v))));
            };
            bmp.Pixels_ie24RGB(x, y) = pictor::TRGB{ch(a.Tint.B), ch(a.Tint.G), ch(a.Tint.R)};
        }
    return pictor::io::WriteJPEG(bmp, 90);
}

// The program icon: a rounded square in the program's colour, lit from the top left, with a white
// sign of what the program does (a cut through a disc, three level bars, a four-pointed glint), or
// for the cut-out program's about box the "i" of an information window.
// Anti-aliased by 4 x 4 samples per pixel; transparent outside the square. Straight (not
// premultiplied) BGRA, rows top down.
enum class TSign { Cut, Levels, Glint, Info };
constexpr int IconSize = 64;

std::vector<uint8_t> DrawIcon(TTint tint, TSign sign) {
    const auto inSquare = [](double x, double y) { // x, y in 0..1
        const double q = 0.16, m = 0.03;
        const double dx = std::max({m + q - x, x - (1 - m - q), 0.0}), dy = std::max({m + q - y, y - (1 - m - q), 0.0});
        return dx * dx + dy * dy <= q * q;
    };
    const auto segment = [](double px, double py, double ax, double ay, double bx, double by) {
        const double vx = bx - ax, vy = by - ay;
        const double t = std::clamp(((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy), 0.0, 1.0);
        return std::hypot(px - (ax + t * vx), py - (ay + t * vy));
    };
    const auto inSign = [&](double x, double y) {
        switch (sign) {
        case TSign::Cut: {
            const double d = std::hypot(x - 0.5, y - 0.5);
            const bool disc = d < 0.27 && segment(x, y, 0.2, 0.8, 0.8, 0.2) > 0.045;
            return disc || (segment(x, y, 0.22, 0.78, 0.78, 0.22) < 0.018);
        }
        case TSign::Levels:
            return (x > 0.24 && x < 0.34 && y > 0.5 && y < 0.8) || (x > 0.45 && x < 0.55 && y > 0.3 && y < 0.8) ||
                   (x > 0.66 && x < 0.76 && y > 0.2 && y < 0.8);
        case TSign::Glint: {
            const double dx = std::fabs(x - 0.5), dy = std::fabs(y - 0.5);
            return std::sqrt(dx) + std::sqrt(dy) < 0.6 || std::hypot(dx, dy) < 0.08;
        }
        case TSign::Info:
            return std::hypot(x - 0.5, y - 0.3) < 0.075 || (x > 0.44 && x < 0.56 && y > 0.43 && y < 0.78);
        }
        return false;
    };
    std::vector<uint8_t> px(size_t(IconSize) * IconSize * 4);
    constexpr int S = 4;
    for (int y = 0; y < IconSize; ++y)
        for (int x = 0; x < IconSize; ++x) {
            double cover = 0, white = 0, shade = 0;
            for (int sy = 0; sy < S; ++sy)
                for (int sx = 0; sx < S; ++sx) {
                    const double u = (x + (sx + 0.5) / S) / IconSize, v = (y + (sy + 0.5) / S) / IconSize;
                    if (!inSquare(u, v)) continue;
                    cover += 1;
                    if (inSign(u, v)) white += 1;
                    shade += 1.15 - 0.5 * (u + v) / 2;
                }
            uint8_t* p = &px[(size_t(y) * IconSize + x) * 4];
            if (cover == 0) continue;
            const double w = white / cover, light = shade / cover;
            auto ch = [&](double c) {
                const double v = (1 - w) * (40 + 200 * c * light) + w * 255;
                return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
            };
            p[0] = ch(tint.B);
            p[1] = ch(tint.G);
            p[2] = ch(tint.R);
            p[3] = static_cast<uint8_t>(std::lround(255 * cover / (S * S)));
        }
    return px;
}

std::string ByteArray(const std::string& symbol, const std::vector<uint8_t>& bytes) {
    std::string out = "extern const unsigned char " + symbol + "[];\n";
    out += "extern const unsigned long " + symbol + "Size;\n";
    out += "const unsigned char " + symbol + "[] = {";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i % 24 == 0) out += "\n";
        out += std::to_string(bytes[i]) + ",";
    }
    out += "\n};\nconst unsigned long " + symbol + "Size = " + std::to_string(bytes.size()) + ";\n";
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: generate_splash_art <output.cpp>\n");
        return 2;
    }
    const TArt arts[] = {
        {"kSplashSnipvex", 646, 330, SnipvexTint},
        {"kSplashTonvale", 646, 324, TonvaleTint},
        {"kSplashGlintor", 646, 336, GlintorTint},
        {"kAboutSnipvex", 646, 367, AboutTint}, // the cut-out program's about box
    };
    std::string out = "// Generated by generate_splash_art: the splash and about pictures as JPEG bytes, the program icons\n"
                      "// as BGRA pixels.\n#include <cstddef>\nnamespace snipvex {\n";
    for (const TArt& a : arts) out += ByteArray(a.Symbol, Draw(a));
    out += "extern const int kProgramIconSize;\nconst int kProgramIconSize = " + std::to_string(IconSize) + ";\n";
    out += ByteArray("kIconSnipvex", DrawIcon(SnipvexTint, TSign::Cut));
    out += ByteArray("kIconTonvale", DrawIcon(TonvaleTint, TSign::Levels));
    out += ByteArray("kIconGlintor", DrawIcon(GlintorTint, TSign::Glint));
    out += ByteArray("kIconAboutSnipvex", DrawIcon(AboutTint, TSign::Info));
    out += "} // namespace snipvex\n";
    std::ofstream f(argv[1], std::ios::binary);
    f << out;
    return f ? 0 : 1;
}
