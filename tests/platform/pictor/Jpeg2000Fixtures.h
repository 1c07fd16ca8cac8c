// JPEG 2000 code streams written marker by marker, for the readers' tests of hostile files (the
// JPEG 2000 reader's and the DICOM reader's): tiny streams that declare huge canvases or floods
// of code-blocks, optionally padded with bytes that carry no sample; and a child run under the
// caps such a file must be refused within.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace j2kfixture {

inline void Put16(std::vector<uint8_t>& b, unsigned v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
inline void Put32(std::vector<uint8_t>& b, uint32_t v) {
    Put16(b, v >> 16);
    Put16(b, v & 0xFFFF);
}

// A COD marker segment: `layers` quality layers in layer order, reversible, code-blocks of
// 2^cb x 2^cb, and precincts of 2^precinct at every level but the lowest when precinct is given.
inline std::vector<uint8_t> Cod(int levels, int cb, int precinct = 0, unsigned layers = 1) {
    std::vector<uint8_t> m;
    Put16(m, 0xFF52);
    Put16(m, 12 + (precinct ? levels + 1 : 0));
    m.push_back(precinct ? 1 : 0);
    m.push_back(0);
    Put16(m, layers);
    m.push_back(0);
    m.push_back(uint8_t(levels));
    m.push_back(uint8_t(cb - 2));
    m.push_back(uint8_t(cb - 2));
    m.push_back(0);
    m.push_back(1);
    if (precinct)
        for (int r = 0; r <= levels; ++r) m.push_back(uint8_t(r == 0 ? 0xFF : precinct * 0x11));
    return m;
}

// A code stream of w x h grey samples in tiles of tile x tile, coded by mainCod, holding one
// tile-part for each of the first `parts` tiles, its data `data` (by default one empty packet);
// tileCod goes into their headers.
inline std::vector<uint8_t> CodeStream(uint32_t w, uint32_t h, uint32_t tile, int comps, const std::vector<uint8_t>& mainCod,
                                int levels, int parts = 1, const std::vector<uint8_t>& tileCod = {},
                                const std::vector<uint8_t>& data = {0}) {
    std::vector<uint8_t> b;
    Put16(b, 0xFF4F);
    Put16(b, 0xFF51);
    Put16(b, 38 + 3 * comps);
    Put16(b, 0);
    for (uint32_t v : {w, h, 0u, 0u, tile, tile, 0u, 0u}) Put32(b, v);
    Put16(b, comps);
    for (int c = 0; c < comps; ++c) b.insert(b.end(), {7, 1, 1});
    b.insert(b.end(), mainCod.begin(), mainCod.end());
    Put16(b, 0xFF5C); // QCD: no quantisation, one exponent a band
    Put16(b, 3 + 3 * levels + 1);
    b.push_back(0x40);
    for (int i = 0; i < 3 * levels + 1; ++i) b.push_back(8 << 3);
    for (int t = 0; t < parts; ++t) {
        Put16(b, 0xFF90);
        Put16(b, 10);
        Put16(b, t);
        Put32(b, 12 + uint32_t(tileCod.size()) + 2 + uint32_t(data.size()));
        b.push_back(0);
        b.push_back(1);
        b.insert(b.end(), tileCod.begin(), tileCod.end());
        Put16(b, 0xFF93);
        b.insert(b.end(), data.begin(), data.end());
    }
    Put16(b, 0xFFD9);
    return b;
}

// The code stream in a JP2 file: signature, file type, header (image size and components from
// the stream's SIZ marker, grey, then headerBoxes) and the code stream box.
inline std::vector<uint8_t> Jp2(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& headerBoxes = {}) {
    std::vector<uint8_t> b = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A,
                              0, 0, 0, 20, 'f', 't', 'y', 'p', 'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '};
    Put32(b, uint32_t(8 + 22 + 15 + headerBoxes.size()));
    b.insert(b.end(), {'j', 'p', '2', 'h', 0, 0, 0, 22, 'i', 'h', 'd', 'r'});
    b.insert(b.end(), stream.begin() + 12, stream.begin() + 16); // height
    b.insert(b.end(), stream.begin() + 8, stream.begin() + 12);  // width
    b.insert(b.end(), stream.begin() + 40, stream.begin() + 42); // components
    b.insert(b.end(), {7, 7, 0, 0});
    b.insert(b.end(), {0, 0, 0, 15, 'c', 'o', 'l', 'r', 1, 0, 0, 0, 0, 0, 17});
    b.insert(b.end(), headerBoxes.begin(), headerBoxes.end());
    Put32(b, uint32_t(stream.size() + 8));
    b.insert(b.end(), {'j', 'p', '2', 'c'});
    b.insert(b.end(), stream.begin(), stream.end());
    return b;
}

// A JP2 palette applied to the first component: its columns (each of `bits` bits, every entry
// given as one 8-bit value a column) and a component mapping that makes each column a component.
inline std::vector<uint8_t> Palette(const std::vector<std::vector<uint8_t>>& columns, unsigned bits = 8) {
    const size_t entries = columns.empty() ? 0 : columns[0].size();
    std::vector<uint8_t> pclr;
    Put32(pclr, uint32_t(8 + 3 + columns.size() + entries * columns.size() * ((bits + 7) / 8)));
    pclr.insert(pclr.end(), {'p', 'c', 'l', 'r'});
    Put16(pclr, unsigned(entries));
    pclr.push_back(uint8_t(columns.size()));
    for (size_t c = 0; c < columns.size(); ++c) pclr.push_back(uint8_t(bits - 1));
    for (size_t e = 0; e < entries; ++e)
        for (const auto& column : columns) {
            pclr.insert(pclr.end(), (bits + 7) / 8 - 1, 0);
            pclr.push_back(column[e]);
        }
    Put32(pclr, uint32_t(8 + 4 * columns.size()));
    pclr.insert(pclr.end(), {'c', 'm', 'a', 'p'});
    for (size_t c = 0; c < columns.size(); ++c) {
        Put16(pclr, 0);
        pclr.push_back(1);
        pclr.push_back(uint8_t(c));
    }
    return pclr;
}

// A COM marker segment carrying n bytes of padding (at most 65531).
inline std::vector<uint8_t> Comment(size_t n) {
    std::vector<uint8_t> m;
    Put16(m, 0xFF64);
    Put16(m, unsigned(4 + n));
    Put16(m, 1);
    m.insert(m.end(), n, uint8_t('.'));
    return m;
}

// Where a padded stream carries its padding (zero bytes as the tile's data are the only padding
// that pays for samples).
enum class TPadding { MainHeader, TilePartHeader, AfterTheEnd, TileData };

// A code stream of w x h 8-bit grey samples in one tile whose one tile-part holds no data (its
// length exact, or 0: up to the end of the stream), with `padding` bytes that describe nothing:
// comment markers in the main or the tile-part header, or bytes after the end marker; or whose
// tile-part holds `padding` zero bytes of data.
inline std::vector<uint8_t> PaddedStream(uint32_t w, uint32_t h, size_t padding, TPadding where, bool lastPartLength0) {
    std::vector<uint8_t> comments;
    const bool inMarkers = where == TPadding::MainHeader || where == TPadding::TilePartHeader;
    for (size_t left = padding; inMarkers && left > 0;) {
        const size_t n = left < 60000 ? left : 60000;
        const auto c = Comment(n);
        comments.insert(comments.end(), c.begin(), c.end());
        left -= n;
    }
    std::vector<uint8_t> b;
    Put16(b, 0xFF4F);
    Put16(b, 0xFF51);
    Put16(b, 41);
    Put16(b, 0);
    for (uint32_t v : {w, h, 0u, 0u, w, h, 0u, 0u}) Put32(b, v);
    Put16(b, 1);
    b.insert(b.end(), {7, 1, 1});
    const auto cod = Cod(5, 6);
    b.insert(b.end(), cod.begin(), cod.end());
    Put16(b, 0xFF5C);
    Put16(b, 3 + 3 * 5 + 1);
    b.push_back(0x40);
    for (int i = 0; i < 3 * 5 + 1; ++i) b.push_back(8 << 3);
    if (where == TPadding::MainHeader) b.insert(b.end(), comments.begin(), comments.end());
    const size_t partHeader = 12 + (where == TPadding::TilePartHeader ? comments.size() : 0);
    const size_t data = where == TPadding::TileData ? padding : 0;
    Put16(b, 0xFF90);
    Put16(b, 10);
    Put16(b, 0);
    Put32(b, lastPartLength0 ? 0 : uint32_t(partHeader + 2 + data));
    b.push_back(0);
    b.push_back(1);
    if (where == TPadding::TilePartHeader) b.insert(b.end(), comments.begin(), comments.end());
    Put16(b, 0xFF93);
    b.insert(b.end(), data, 0);
    Put16(b, 0xFFD9);
    if (where == TPadding::AfterTheEnd) b.insert(b.end(), padding, 0);
    return b;
}

// The exit code of read() run in a child set up by limits: 0 when read throws an exception whose
// message holds every one of reasons, 2 for another message, 1 when the file opens, -1 when a limit
// stopped it. peakKiB, when given, receives the child's largest resident size.
inline int RefusedInChild(const std::function<void()>& read, const std::vector<std::string>& reasons,
                          const std::function<void()>& limits, long* peakKiB = nullptr) {
    return testchild::Run(
        [&] {
            try {
                read();
            } catch (const std::exception& e) {
                for (const std::string& reason : reasons)
                    if (std::string(e.what()).find(reason) == std::string::npos) return 2;
                return 0;
            }
            return 1;
        },
        limits, peakKiB);
}

inline void LimitCpu(unsigned seconds) {
    const rlimit cpu{seconds, seconds + 1};
    ::setrlimit(RLIMIT_CPU, &cpu);
}

// Runs read in a child that may grow its address space by at most extraBytes (not under the
// address sanitizer, which reserves far more) and spend at most cpuSeconds: the child's exit code
// is 0 when read throws an exception whose message holds `reason`, 2 for another message, 1 when
// the file opens, -1 when a limit stopped it.
inline int RefusedWithinCaps(const std::function<void()>& read, const std::string& reason, uint64_t extraBytes,
                             unsigned cpuSeconds) {
    return RefusedInChild(read, {reason}, [=] {
        LimitCpu(cpuSeconds);
        if (!testchild::SanitizerReservesAddressSpace()) testchild::CapAddressSpaceGrowth(extraBytes);
    });
}

// Runs read in a child whose whole address space is limited to limitBytes (the readers then give a
// picture about half of it) and whose CPU time to cpuSeconds; exit codes as RefusedInChild. Needs a
// build without the address sanitizer.
inline int RefusedUnderAddressSpace(const std::function<void()>& read, const std::vector<std::string>& reasons,
                                    uint64_t limitBytes, unsigned cpuSeconds, long* peakKiB = nullptr) {
    return RefusedInChild(
        read, reasons,
        [=] {
            LimitCpu(cpuSeconds);
            const rlimit space{limitBytes, limitBytes};
            ::setrlimit(RLIMIT_AS, &space);
        },
        peakKiB);
}

} // namespace j2kfixture
