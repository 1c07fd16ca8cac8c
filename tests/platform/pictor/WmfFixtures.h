// Windows Metafiles written record by record, for the reader's tests and the fuzz seeds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace wmffixture {

// A metafile assembled from records (function and 16-bit parameters, as the format stores them).
struct TWmfWriter {
    std::vector<uint8_t> records;
    unsigned objects = 0;
    size_t largest = 3; // words of the largest record

    void U16(std::vector<uint8_t>& out, int v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(unsigned(v) >> 8));
    }
    TWmfWriter& Rec(unsigned function, std::initializer_list<int> params) { return Words(function, params); }
    // Mapping: anisotropic, the window's origin and extent.
    TWmfWriter& Window(int x, int y, int w, int h) {
        Rec(0x0103, {8});
        Rec(0x020B, {y, x});
        return Rec(0x020C, {h, w});
    }
    // A solid brush and a pen (style 0 solid, 5 none) of a colour, selected.
    TWmfWriter& Brush(uint8_t r, uint8_t g, uint8_t b) {
        Rec(0x02FC, {0, r | g << 8, b, 0});
        return Rec(0x012D, {int(objects++)});
    }
    TWmfWriter& Pen(int style, int width, uint8_t r, uint8_t g, uint8_t b) {
        Rec(0x02FA, {style, width, 0, r | g << 8, b});
        return Rec(0x012D, {int(objects++)});
    }
    // Another writer's records after these (its objects numbered after these).
    TWmfWriter& Append(const TWmfWriter& o) {
        records.insert(records.end(), o.records.begin(), o.records.end());
        objects += o.objects;
        largest = std::max(largest, o.largest);
        return *this;
    }
    TWmfWriter& Rectangle(int l, int t, int r, int b) { return Rec(0x041B, {b, r, t, l}); }
    // A font of a height and face (up to 31 characters), selected; then a line of text at x, y.
    TWmfWriter& Font(int height, int weight, const std::string& face) {
        std::vector<int> p = {height, 0, 0, 0, weight, 0, 0, 0, 0};
        std::string name = face.substr(0, 31);
        name.resize(32, '\0');
        for (size_t i = 0; i < name.size(); i += 2) p.push_back(uint8_t(name[i]) | uint8_t(name[i + 1]) << 8);
        Words(0x02FB, p);
        return Rec(0x012D, {int(objects++)});
    }
    TWmfWriter& Text(int x, int y, const std::string& text) {
        std::vector<int> p = {int(text.size())};
        for (size_t i = 0; i < text.size(); i += 2)
            p.push_back(uint8_t(text[i]) | (i + 1 < text.size() ? uint8_t(text[i + 1]) << 8 : 0));
        p.insert(p.end(), {y, x});
        return Words(0x0521, p);
    }
    // A record of any number of parameters.
    TWmfWriter& Words(unsigned function, const std::vector<int>& params) {
        const size_t words = 3 + params.size();
        largest = std::max(largest, words);
        U16(records, int(words & 0xFFFF));
        U16(records, int(words >> 16));
        U16(records, int(function));
        for (int v : params) U16(records, v);
        return *this;
    }
    TWmfWriter& Polygon(std::initializer_list<std::pair<int, int>> points) {
        std::vector<int> p = {int(points.size())};
        for (auto [x, y] : points) p.insert(p.end(), {x, y});
        return Words(0x0324, p);
    }
    TWmfWriter& Line(int x0, int y0, int x1, int y1) {
        Rec(0x0214, {y0, x0});
        return Rec(0x0213, {y1, x1});
    }
    // The whole file: placeable header (when inch > 0), metafile header, records, end record.
    std::vector<uint8_t> Bytes(int left, int top, int right, int bottom, int inch, bool end = true) {
        std::vector<uint8_t> body = records;
        if (end) {
            U16(body, 3);
            U16(body, 0);
            U16(body, 0);
        }
        std::vector<uint8_t> out;
        if (inch > 0) {
            const int words[] = {0xCDD7, 0x9AC6, 0, left, top, right, bottom, inch, 0, 0};
            int sum = 0;
            for (int w : words) {
                U16(out, w);
                sum ^= w & 0xFFFF;
            }
            U16(out, sum);
        }
        const size_t total = (18 + body.size()) / 2;
        for (int v : {1, 9, 0x0300, int(total & 0xFFFF), int(total >> 16), int(objects), int(largest & 0xFFFF),
                      int(largest >> 16), 0})
            U16(out, v);
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }
};

// The test picture in a frame of 200 x 100 units, every coordinate times scale: a red rectangle
// drawn without outline, a blue triangle, a green line 3 units wide; nothing near the frame's
// edges, so a picture stretched to what its records cover shows at once.
inline TWmfWriter Picture(int scale, int dx = 0, int dy = 0) {
    TWmfWriter w;
    const auto s = [&](int v, int d) { return v * scale + d; };
    w.Brush(255, 0, 0).Pen(5, 0, 0, 0, 0).Rectangle(s(40, dx), s(20, dy), s(100, dx), s(60, dy));
    w.Brush(0, 0, 255).Polygon({{s(120, dx), s(10, dy)}, {s(180, dx), s(10, dy)}, {s(150, dx), s(70, dy)}});
    w.Pen(0, 3 * scale, 0, 160, 0).Line(s(20, dx), s(85, dy), s(180, dx), s(85, dy));
    return w;
}

} // namespace wmffixture
