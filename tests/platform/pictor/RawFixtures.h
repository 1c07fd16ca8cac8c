// A minimal DNG written byte by byte (a little-endian TIFF with one strip of 16-bit Bayer
// samples, RGGB, stored plain or as lossless JPEG), for the camera RAW tests, seeds and
// benchmark: no RAW file comes from outside.
// Header only, without GoogleTest, so the benchmarks can use it too. LibRaw takes no sensor
// smaller than 22 pixels a side.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace rawfixture {

// Lossless JPEG (one component of 16-bit samples, each predicted from its left neighbour, the
// first of a row from the one above) of a w x h plane. The Huffman table gives a difference of 0
// one bit, as a flat plane needs, and the other sizes five or six.
inline std::vector<uint8_t> LosslessJpeg(int w, int h, const std::vector<uint16_t>& plane) {
    std::vector<uint8_t> out;
    auto u8 = [&](unsigned v) { out.push_back(uint8_t(v)); };
    auto u16 = [&](unsigned v) { u8(v >> 8); u8(v); };
    u16(0xFFD8);
    u16(0xFFC3); // frame: 16 bits, h rows, w columns, one component
    u16(11);
    u8(16);
    u16(unsigned(h));
    u16(unsigned(w));
    u8(1);
    u8(1);
    u8(0x11);
    u8(0);
    // Code lengths: size 0 one bit, sizes 1..15 five bits, size 16 six bits.
    unsigned codes[17], lengths[17];
    codes[0] = 0;
    lengths[0] = 1;
    for (unsigned size = 1; size <= 15; ++size) codes[size] = 0x10 + (size - 1), lengths[size] = 5;
    codes[16] = 0x3E;
    lengths[16] = 6;
    u16(0xFFC4);
    u16(2 + 1 + 16 + 17);
    u8(0x00);
    for (unsigned length = 1; length <= 16; ++length) u8(length == 1 ? 1 : length == 5 ? 15 : length == 6 ? 1 : 0);
    for (unsigned size = 0; size <= 16; ++size) u8(size);
    u16(0xFFDA); // scan: one component, predictor 1
    u16(8);
    u8(1);
    u8(1);
    u8(0x00);
    u8(1);
    u8(0);
    u8(0);
    uint32_t bits = 0;
    int count = 0;
    auto put = [&](uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            bits = bits << 1 | ((value >> i) & 1);
            if (++count == 8) {
                u8(bits);
                if ((bits & 0xFF) == 0xFF) u8(0); // a stuffed byte after a data 0xFF
                bits = 0;
                count = 0;
            }
        }
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int predicted = x > 0 ? plane[size_t(y) * w + x - 1] : y > 0 ? plane[size_t(y - 1) * w] : 0x8000;
            int diff = (int(plane[size_t(y) * w + x]) - predicted) & 0xFFFF;
            if (diff >= 0x8000) diff -= 0x10000; // modulo 2^16, -32768 .. 32767, and 32768 as size 16
            unsigned size = 0;
            for (unsigned magnitude = unsigned(diff < 0 ? -diff : diff); magnitude; magnitude >>= 1) ++size;
            put(codes[size], int(lengths[size]));
            if (size > 0 && size < 16) put(uint32_t(diff < 0 ? diff - 1 : diff) & ((1u << size) - 1), int(size));
        }
    if (count) put(0xFF, 8 - count); // the last byte padded with ones
    u16(0xFFD9);
    return out;
}

struct TDngOptions {
    // The horizontal and vertical scale that gives the pixels their shape (DefaultScale).
    std::pair<double, double> defaultScale{1, 1};
    bool losslessJpeg = false;
};

// sample(x, y, colour): the 12-bit sensor value at x, y, whose filter is colour 0 red, 1 green,
// 2 blue. neutral: the camera's reading of a white object (AsShotNeutral), red, green, blue.
inline std::vector<uint8_t> MakeDng(int w, int h, int orientation, const double neutral[3],
                                    const std::function<int(int, int, int)>& sample, const TDngOptions& options = {}) {
    struct TEntry {
        uint16_t tag, type;
        uint32_t count;
        std::vector<uint8_t> data; // the value bytes, in place when at most 4
    };
    auto le16 = [](std::vector<uint8_t>& v, unsigned x) { v.push_back(uint8_t(x)); v.push_back(uint8_t(x >> 8)); };
    auto le32 = [](std::vector<uint8_t>& v, uint32_t x) {
        for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
    };
    std::vector<TEntry> e;
    auto shorts = [&](uint16_t tag, std::vector<unsigned> vals) {
        TEntry t{tag, 3, uint32_t(vals.size()), {}};
        for (unsigned v : vals) le16(t.data, v);
        e.push_back(t);
    };
    auto longs = [&](uint16_t tag, std::vector<uint32_t> vals) {
        TEntry t{tag, 4, uint32_t(vals.size()), {}};
        for (uint32_t v : vals) le32(t.data, v);
        e.push_back(t);
    };
    auto bytes = [&](uint16_t tag, std::vector<uint8_t> vals) { e.push_back({tag, 1, uint32_t(vals.size()), vals}); };
    auto ascii = [&](uint16_t tag, const std::string& s) {
        TEntry t{tag, 2, uint32_t(s.size() + 1), std::vector<uint8_t>(s.begin(), s.end())};
        t.data.push_back(0);
        e.push_back(t);
    };
    auto rationals = [&](uint16_t tag, uint16_t type, std::vector<double> vals) {
        TEntry t{tag, type, uint32_t(vals.size()), {}};
        for (double v : vals) {
            le32(t.data, static_cast<uint32_t>(static_cast<int32_t>(v * 10000.0 + (v < 0 ? -0.5 : 0.5))));
            le32(t.data, 10000);
        }
        e.push_back(t);
    };
    std::vector<uint16_t> plane(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int colour = (y % 2 == 0) ? (x % 2 == 0 ? 0 : 1) : (x % 2 == 0 ? 1 : 2);
            plane[size_t(y) * w + x] = uint16_t(sample(x, y, colour));
        }
    std::vector<uint8_t> strip;
    if (options.losslessJpeg) {
        strip = LosslessJpeg(w, h, plane);
    } else {
        for (uint16_t v : plane) le16(strip, v);
    }
    const uint32_t stripBytes = uint32_t(strip.size());
    longs(254, {0});
    longs(256, {uint32_t(w)});
    longs(257, {uint32_t(h)});
    shorts(258, {16});
    shorts(259, {options.losslessJpeg ? 7u : 1u});
    shorts(262, {32803});
    ascii(271, "Pictor");
    ascii(272, "Test Sensor");
    longs(273, {0}); // patched below
    shorts(274, {unsigned(orientation)});
    shorts(277, {1});
    longs(278, {uint32_t(h)});
    longs(279, {stripBytes});
    shorts(284, {1});
    shorts(33421, {2, 2});
    bytes(33422, {0, 1, 1, 2});
    bytes(50706, {1, 4, 0, 0});
    bytes(50707, {1, 1, 0, 0});
    ascii(50708, "Pictor Test Sensor");
    longs(50717, {4095});
    if (options.defaultScale != std::pair<double, double>(1, 1))
        rationals(50718, 5, {options.defaultScale.first, options.defaultScale.second});
    rationals(50721, 10, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    rationals(50728, 5, {neutral[0], neutral[1], neutral[2]});
    shorts(50778, {21});

    std::vector<uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const uint32_t ifdSize = 2 + 12 * uint32_t(e.size()) + 4;
    uint32_t extra = 8 + ifdSize; // values longer than 4 bytes follow the directory
    std::vector<uint8_t> values;
    std::vector<uint8_t> ifd;
    le16(ifd, unsigned(e.size()));
    size_t stripOffsetPos = 0;
    for (const TEntry& t : e) {
        le16(ifd, t.tag);
        le16(ifd, t.type);
        le32(ifd, t.count);
        if (t.tag == 273) stripOffsetPos = ifd.size();
        if (t.data.size() <= 4) {
            std::vector<uint8_t> v = t.data;
            v.resize(4, 0);
            ifd.insert(ifd.end(), v.begin(), v.end());
        } else {
            le32(ifd, extra + uint32_t(values.size()));
            values.insert(values.end(), t.data.begin(), t.data.end());
            if (values.size() % 2) values.push_back(0);
        }
    }
    le32(ifd, 0);
    const uint32_t stripOffset = extra + uint32_t(values.size());
    for (int i = 0; i < 4; ++i) ifd[stripOffsetPos + size_t(i)] = uint8_t(stripOffset >> (8 * i));
    out.insert(out.end(), ifd.begin(), ifd.end());
    out.insert(out.end(), values.begin(), values.end());
    out.insert(out.end(), strip.begin(), strip.end());
    return out;
}

} // namespace rawfixture
