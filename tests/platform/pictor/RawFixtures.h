// A minimal DNG written byte by byte (a little-endian TIFF with one strip of 16-bit Bayer
// samples, RGGB), for the camera RAW tests, seeds and benchmark: no RAW file comes from outside.
// Header only, without GoogleTest, so the benchmarks can use it too. LibRaw takes no sensor
// smaller than 22 pixels a side.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rawfixture {

// sample(x, y, colour): the 12-bit sensor value at x, y, whose filter is colour 0 red, 1 green,
// 2 blue. neutral: the camera's reading of a white object (AsShotNeutral), red, green, blue.
inline std::vector<uint8_t> MakeDng(int w, int h, int orientation, const double neutral[3],
                                    const std::function<int(int, int, int)>& sample) {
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
    const uint32_t stripBytes = uint32_t(w) * uint32_t(h) * 2;
    longs(254, {0});
    longs(256, {uint32_t(w)});
    longs(257, {uint32_t(h)});
    shorts(258, {16});
    shorts(259, {1});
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
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int colour = (y % 2 == 0) ? (x % 2 == 0 ? 0 : 1) : (x % 2 == 0 ? 1 : 2);
            le16(out, unsigned(sample(x, y, colour)));
        }
    return out;
}

} // namespace rawfixture
