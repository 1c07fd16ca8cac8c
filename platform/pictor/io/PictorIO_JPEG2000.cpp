// JPEG 2000 through OpenJPEG, as a JP2 file (boxes around the code stream) or a bare J2K code
// stream. Grey, grey + alpha, RGB and RGB + alpha of any precision up to 16 bits are read (more
// than 8 bits into the pack's 16-bit formats); sYCC is turned into RGB. Writing keeps 16-bit
// formats at 16 bits, everything else at 8, with alpha as its own component. The DICOM reader
// decodes its JPEG 2000 frames through DecodeJPEG2000, under the same bounds.
//
// OpenJPEG reports errors through callbacks and return codes: the callbacks keep the library's
// last message (nothing is printed), every call is checked, and a failure raises EIEException.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <openjpeg.h>

#include "platform/pictor/IEGlobals.h"
#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIO_Internal.h"

namespace pictor::io {

namespace {

using detail::BitmapBytes;
using detail::Fail;

// The wavelet describes a flat area in a few bits (a flat 2000 x 1500 photo written losslessly
// takes under 600 bytes), so the bytes of a file do not bound its size. What bounds the cost is
// the decoder's own buffer, four bytes a sample: images up to FreeSamples samples (512 MB of
// it) always open; larger ones only when their tile data could carry that many samples at a
// generous ratio, so a small file cannot claim a huge canvas. Only the tile-parts' data pays:
// comment markers, other boxes and bytes after the code stream describe no sample.
constexpr uint64_t FreeSamples = uint64_t(128) << 20;
constexpr uint64_t MaxSamplesPerByte = 16384;

struct TMessages {
    std::string error;
};

void OnError(const char* msg, void* client) {
    auto* m = static_cast<TMessages*>(client);
    if (m->error.empty() && msg) {
        m->error = msg;
        while (!m->error.empty() && (m->error.back() == '\n' || m->error.back() == ' ')) m->error.pop_back();
    }
}
void OnQuiet(const char*, void*) {}

bool OutOfMemory(const std::string& message) {
    std::string m = message;
    std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (const char* sign : {"memory", "system limits", "allocat"})
        if (m.find(sign) != std::string::npos) return true;
    return false;
}

struct TMemory {
    std::vector<uint8_t>* out = nullptr; // writing
    const uint8_t* data = nullptr;       // reading
    size_t size = 0;
    size_t pos = 0;
};

OPJ_SIZE_T ReadMem(void* buf, OPJ_SIZE_T n, void* user) {
    auto* m = static_cast<TMemory*>(user);
    if (m->pos >= m->size) return static_cast<OPJ_SIZE_T>(-1);
    const size_t k = std::min<size_t>(n, m->size - m->pos);
    std::memcpy(buf, m->data + m->pos, k);
    m->pos += k;
    return k;
}

OPJ_SIZE_T WriteMem(void* buf, OPJ_SIZE_T n, void* user) {
    auto* m = static_cast<TMemory*>(user);
    if (m->pos + n > m->out->size()) m->out->resize(m->pos + n);
    std::memcpy(m->out->data() + m->pos, buf, n);
    m->pos += n;
    return n;
}

OPJ_OFF_T SkipMem(OPJ_OFF_T n, void* user) {
    auto* m = static_cast<TMemory*>(user);
    const size_t limit = m->out ? SIZE_MAX / 2 : m->size;
    if (n < 0 && static_cast<size_t>(-n) > m->pos) return -1;
    if (n > 0 && static_cast<size_t>(n) > limit - m->pos) {
        if (m->out) return -1;
        m->pos = m->size;
        return n;
    }
    m->pos = static_cast<size_t>(static_cast<OPJ_OFF_T>(m->pos) + n);
    if (m->out && m->pos > m->out->size()) m->out->resize(m->pos);
    return n;
}

OPJ_BOOL SeekMem(OPJ_OFF_T n, void* user) {
    auto* m = static_cast<TMemory*>(user);
    if (n < 0) return OPJ_FALSE;
    if (!m->out && static_cast<size_t>(n) > m->size) return OPJ_FALSE;
    m->pos = static_cast<size_t>(n);
    if (m->out && m->pos > m->out->size()) m->out->resize(m->pos);
    return OPJ_TRUE;
}

// Owns the codec, the stream and the image of one call.
struct TOpj {
    opj_codec_t* codec = nullptr;
    opj_stream_t* stream = nullptr;
    opj_image_t* image = nullptr;
    TMessages messages;
    TMemory memory;
    TOpj() = default;
    TOpj(const TOpj&) = delete;
    TOpj& operator=(const TOpj&) = delete;
    ~TOpj() {
        if (image) opj_image_destroy(image);
        if (stream) opj_stream_destroy(stream);
        if (codec) opj_destroy_codec(codec);
    }
    void Silence() {
        opj_set_error_handler(codec, OnError, &messages);
        opj_set_warning_handler(codec, OnQuiet, nullptr);
        opj_set_info_handler(codec, OnQuiet, nullptr);
    }
    // The library's message, save that an allocation it could not make always reads as memory
    // (its own words for it name sizes and system limits).
    [[noreturn]] void Raise(const char* what) const {
        if (OutOfMemory(messages.error)) Fail("JPEG 2000: the decoder ran out of memory on this file");
        Fail(std::string("JPEG 2000: ") + (messages.error.empty() ? what : messages.error));
    }
};

// The decoder's cost per code-block (its state and the block's pass through the entropy decoder,
// whether or not the block holds data) is a few microseconds and some 400 bytes, and a code
// stream of a hundred bytes can declare code-blocks of 4 x 4 or even 1 x 1 samples over a large
// image, millions of them. Up to FreeCodeBlocks always decode; beyond that, each further block
// must be paid for by a bit of the stream, up to MaxCodeBlocks. A block with coded passes costs
// its bytes and a few bits of packet header, but one left empty costs only its share of its
// precinct's inclusion tag tree, a bit or less, and a photo in 4 x 4 blocks at a low rate leaves
// most blocks empty (2000 x 1500 at 1:20: 575 610 blocks in 447 KB). A flat picture leaves every
// block empty and pays for none: OpenJPEG's encoder writes a flat 2000 x 1500 RGB picture in
// 4 x 4 blocks in 5 KB, lossless or at any rate, and its blocks cost the decoder some 215 MB and
// 1.8 s beyond the same picture in 64 x 64 blocks. FreeCodeBlocks is that picture's with a little
// room, what a stream that pays for nothing may cost: 262 MB at 400 bytes a block. Blocks that
// small precincts cut below the smallest code-block, 4 x 4, cost several times as much each (a
// precinct and a packet for every few; 256 K of them took 3.5 s on eight threads): of those,
// FreeTinyCodeBlocks are free. A photo in the usual 64 x 64 blocks has some 18 000 of them for
// 24 MP.
constexpr uint64_t FreeCodeBlocks = uint64_t(640) << 10;
constexpr uint64_t FreeTinyCodeBlocks = uint64_t(1) << 16;
constexpr uint64_t CodeBlocksPerByte = 8;
// Beyond this many code-blocks, their jobs on the decoder's threads cost more than they save where
// the blocks hold nothing (see DecodeJPEG2000).
constexpr uint64_t ManyCodeBlocks = uint64_t(1) << 16;
constexpr uint64_t MaxCodeBlocks = uint64_t(1) << 21;

// The decoder walks every packet of every quality layer, some 100 ns each, and keeps a flag for
// each (TileWorkingBytes): 103 bytes declaring 65 535 layers over 1365 precincts took 19 s and
// 800 MB. A packet's header is padded to whole bytes and holds at least the bit telling whether
// the packet is empty, so a packet costs at least a byte of the stream, in the tile's data or in
// the PPM or PPT marker that carries the headers: up to FreePackets always decode (a truncated
// stream may have lost the bytes of a few), and each further one must be paid by its byte.
constexpr uint64_t FreePackets = uint64_t(1) << 18;

// A packet that is not empty visits every code-block of its precinct, some 20 ns each, whether or
// not the block has anything in that layer: a byte of packet header can say "present, nothing
// included" for a precinct of thousands of blocks, layer after layer (a thousand such layers over
// 1024 x 1024 in 4 x 4 blocks, 6 KB, took 20 s). The code-blocks times their tile's layers are
// free up to FreeCodeBlockVisits (a third of a second), and beyond that paid by
// CodeBlockVisitsPerByte for each byte of data. OpenJPEG's encoder, in 4 x 4 blocks, up to 23
// layers, precincts, tiles and every progression, wrote at most 61 a byte (four layers of a photo
// at 1:1000 to 1:200), most files under 2; a stream of such empty layers has 11 000.
constexpr uint64_t FreeCodeBlockVisits = uint64_t(1) << 24;
constexpr uint64_t CodeBlockVisitsPerByte = 256;

// How one component of a tile is coded (COD and COC markers): decomposition levels, code-block
// size exponents and precinct size exponents per resolution.
struct TCoding {
    unsigned layers = 1; // a tile's, from its COD marker
    int levels = 5;
    int cbw = 6, cbh = 6;
    uint8_t ppx[33], ppy[33];
    TCoding() {
        std::fill(std::begin(ppx), std::end(ppx), uint8_t(15));
        std::fill(std::begin(ppy), std::end(ppy), uint8_t(15));
    }
};

uint64_t CeilShift(uint64_t v, int shift) { return shift >= 64 ? (v ? 1 : 0) : (v + (uint64_t(1) << shift) - 1) >> shift; }

// Calls visit(r, rx0, rx1, ry0, ry1) for each resolution r of one component of a tile spanning
// [x0, x1) x [y0, y1) of the component's own grid that holds samples, with its span on its own grid.
template <typename F>
void ForEachResolution(const TCoding& c, uint64_t x0, uint64_t x1, uint64_t y0, uint64_t y1, F&& visit) {
    for (int r = 0; r <= c.levels; ++r) {
        const int shift = c.levels - r;
        const uint64_t rx0 = CeilShift(x0, shift), rx1 = CeilShift(x1, shift);
        const uint64_t ry0 = CeilShift(y0, shift), ry1 = CeilShift(y1, shift);
        if (rx1 > rx0 && ry1 > ry0) visit(r, rx0, rx1, ry0, ry1);
    }
}

// An upper estimate of the code-blocks and precincts the decoder sets up for one component of a
// tile spanning [x0, x1) x [y0, y1) of the component's own grid: all of them, and those that
// precincts cut below 4 x 4 samples with theirs.
struct TCodeBlocks {
    uint64_t total = 0, tiny = 0;
};
TCodeBlocks CodeBlocks(const TCoding& c, uint64_t x0, uint64_t x1, uint64_t y0, uint64_t y1) {
    TCodeBlocks blocks;
    ForEachResolution(c, x0, x1, y0, y1, [&](int r, uint64_t rx0, uint64_t rx1, uint64_t ry0, uint64_t ry1) {
        const uint64_t precincts =
            (CeilShift(rx1, c.ppx[r]) - (rx0 >> c.ppx[r]) + 1) * (CeilShift(ry1, c.ppy[r]) - (ry0 >> c.ppy[r]) + 1);
        // Code-blocks never reach past their precinct, which the high bands see halved.
        const int bw = std::min<int>(c.cbw, r == 0 ? c.ppx[r] : c.ppx[r] - 1);
        const int bh = std::min<int>(c.cbh, r == 0 ? c.ppy[r] : c.ppy[r] - 1);
        const uint64_t w = r == 0 ? rx1 - rx0 : (rx1 - rx0 + 1) / 2 + 1, h = r == 0 ? ry1 - ry0 : (ry1 - ry0 + 1) / 2 + 1;
        const uint64_t n = precincts + (r == 0 ? 1 : 3) * (CeilShift(w, bw) + 1) * (CeilShift(h, bh) + 1);
        blocks.total += n;
        if (bw < 2 || bh < 2) blocks.tiny += n;
    });
    return blocks;
}

// The precincts of one component of a tile: in all (each one a packet in every quality layer,
// exactly: an encoder writes every one of them), and in the resolution with the most of them.
struct TPrecincts {
    uint64_t total = 0, most = 0;
};
TPrecincts Precincts(const TCoding& c, uint64_t x0, uint64_t x1, uint64_t y0, uint64_t y1) {
    TPrecincts p;
    ForEachResolution(c, x0, x1, y0, y1, [&](int r, uint64_t rx0, uint64_t rx1, uint64_t ry0, uint64_t ry1) {
        const uint64_t n = (CeilShift(rx1, c.ppx[r]) - (rx0 >> c.ppx[r])) * (CeilShift(ry1, c.ppy[r]) - (ry0 >> c.ppy[r]));
        p.total += n;
        p.most = std::max(p.most, n);
    });
    return p;
}

// Calls visit(type, payload, payloadSize) for each box laid end to end in data, until it returns
// false. A box of length 0 runs to the end; a length past the end is cut there.
template <typename F>
void ForEachBox(const uint8_t* data, size_t size, F&& visit) {
    size_t pos = 0;
    while (size - pos >= 8) {
        uint64_t length = uint64_t(data[pos]) << 24 | uint64_t(data[pos + 1]) << 16 | uint64_t(data[pos + 2]) << 8 | data[pos + 3];
        size_t header = 8;
        if (length == 1) {
            if (size - pos < 16) break;
            length = 0;
            for (int i = 0; i < 8; ++i) length = length << 8 | data[pos + 8 + size_t(i)];
            header = 16;
        } else if (length == 0) {
            length = size - pos;
        }
        if (length < header || length > size - pos) length = size - pos;
        if (!visit(data + pos + 4, data + pos + header, size_t(length) - header)) return;
        pos += size_t(length);
    }
}

// The bare code stream inside a JP2 file (its "jp2c" box), or the data itself.
std::pair<const uint8_t*, size_t> CodeStream(const uint8_t* data, size_t size, bool jp2) {
    if (!jp2) return {data, size};
    std::pair<const uint8_t*, size_t> found{nullptr, 0};
    ForEachBox(data, size, [&](const uint8_t* type, const uint8_t* payload, size_t n) {
        if (std::memcmp(type, "jp2c", 4) != 0) return true;
        found = {payload, n};
        return false;
    });
    return found;
}

// A JP2 palette: the decoder replaces the code stream's components by the palette's columns that
// the component mapping names (each a new buffer of four bytes a sample), of up to `precision` bits.
struct TPalette {
    unsigned outputs = 0; // 0: no palette applied
    unsigned precision = 0;
};

// The decoder takes a palette and a component mapping from the file's top level as well as from a
// header box, the last of several: every one found counts, the largest mapping for the components.
void CollectPalette(const uint8_t* data, size_t size, bool& hasPalette, unsigned& mapped, unsigned& precision) {
    ForEachBox(data, size, [&](const uint8_t* type, const uint8_t* body, size_t length) {
        if (std::memcmp(type, "jp2h", 4) == 0) {
            CollectPalette(body, length, hasPalette, mapped, precision);
        } else if (std::memcmp(type, "pclr", 4) == 0 && length >= 3) {
            hasPalette = true;
            const unsigned columns = body[2];
            for (unsigned c = 0; c < columns && 3 + c < length; ++c)
                precision = std::max(precision, unsigned(body[3 + c] & 0x7F) + 1);
        } else if (std::memcmp(type, "cmap", 4) == 0) {
            mapped = std::max(mapped, unsigned(length / 4));
        }
        return true;
    });
}

TPalette Jp2Palette(const uint8_t* data, size_t size) {
    bool hasPalette = false;
    unsigned mapped = 0, precision = 0;
    CollectPalette(data, size, hasPalette, mapped, precision);
    return hasPalette && mapped ? TPalette{mapped, precision} : TPalette{};
}

// The SIZ marker, which follows SOC at the start of every code stream: the canvas, the tiling and
// the components (their precision and sampling, when the stream holds them).
struct TSiz {
    unsigned lsiz = 0;
    uint64_t xsiz = 0, ysiz = 0, xo = 0, yo = 0, xt = 0, yt = 0, xto = 0, yto = 0;
    unsigned comps = 0;
    struct TComponent {
        unsigned precision = 8, dx = 1, dy = 1;
    };
    std::vector<TComponent> components;
    // The tiles declared; 0 when the tiling is invalid (the decoder refuses it).
    uint64_t Tiles() const {
        if (xt == 0 || yt == 0 || xsiz <= xto || ysiz <= yto) return 0;
        return ((xsiz - xto + xt - 1) / xt) * ((ysiz - yto + yt - 1) / yt);
    }
};

std::optional<TSiz> ReadSiz(const uint8_t* data, size_t size) {
    if (!data || size < 42 || data[0] != 0xFF || data[1] != 0x4F || data[2] != 0xFF || data[3] != 0x51) return std::nullopt;
    auto u16 = [&](size_t at) { return unsigned(data[at] << 8 | data[at + 1]); };
    auto u32 = [&](size_t at) { return uint64_t(u16(at)) << 16 | u16(at + 2); };
    TSiz s;
    s.lsiz = u16(4);
    s.xsiz = u32(8);
    s.ysiz = u32(12);
    s.xo = u32(16);
    s.yo = u32(20);
    s.xt = u32(24);
    s.yt = u32(28);
    s.xto = u32(32);
    s.yto = u32(36);
    s.comps = u16(40);
    if (42 + size_t(s.comps) * 3 <= size)
        for (unsigned c = 0; c < s.comps; ++c) {
            const uint8_t* p = data + 42 + 3 * size_t(c);
            s.components.push_back({unsigned(p[0] & 0x7F) + 1, std::max(1u, unsigned(p[1])), std::max(1u, unsigned(p[2]))});
        }
    return s;
}

// What the code stream's tiles ask of the decoder and what pays for it: the code-blocks of the
// tiles present, and the bytes of tile data (from each tile-part's SOD to its end).
struct TTileCost {
    uint64_t codeBlocks = 0;
    uint64_t tinyCodeBlocks = 0;    // of them, those smaller than 4 x 4 (see CodeBlocks)
    uint64_t dataBytes = 0;
    uint64_t packets = 0;           // in every quality layer
    uint64_t codeBlockVisits = 0;   // code-blocks times their tile's quality layers
    uint64_t tileWorkingBytes = 0;  // the most one tile's decoding sets up: see TileWorkingBytes
};

// What the decoder sets up for one tile while it decodes it: a state for each code-block (some 400
// bytes, as measured over a flat picture in 4 x 4 blocks), and a flag of two bytes for every
// packet the progression could name: quality layers (and one) times the resolutions, the
// components and the precincts of the resolution with the most of them.
constexpr uint64_t CodeBlockStateBytes = 400;
uint64_t TileWorkingBytes(uint64_t codeBlocks, uint64_t layers, uint64_t resolutions, uint64_t components,
                          uint64_t mostPrecincts) {
    return codeBlocks * CodeBlockStateBytes + 2 * (layers + 1) * resolutions * components * mostPrecincts;
}

// Walks the main header and every tile-part header (hopping from one tile-part to the next by
// its length) and adds up the code-blocks and packets of the tiles present, each coded as its own
// header or the main header says, and the bytes of each tile-part's data: from its SOD to the end
// its length (Psot) gives, or for the last one (Psot 0) to the end of the code stream (EOC), with
// the packet headers that PPM and PPT markers carry apart from it. A stream cut short or garbled
// ends the walk; OpenJPEG judges the rest.
TTileCost CountTileCost(const uint8_t* data, size_t size) {
    auto u16 = [&](size_t at) { return at + 2 <= size ? unsigned(data[at] << 8 | data[at + 1]) : 0u; };
    auto u32 = [&](size_t at) { return at + 4 <= size ? uint64_t(u16(at)) << 16 | u16(at + 2) : uint64_t(0); };
    const std::optional<TSiz> siz = ReadSiz(data, size);
    if (!siz) return {};
    const unsigned lsiz = siz->lsiz, comps = siz->comps;
    const uint64_t xsiz = siz->xsiz, ysiz = siz->ysiz, xo = siz->xo, yo = siz->yo, xt = siz->xt, yt = siz->yt,
                   xto = siz->xto, yto = siz->yto;
    if (lsiz < 38 + 3 * comps || 4 + size_t(lsiz) > size || comps == 0 || xt == 0 || yt == 0 || xsiz <= xo ||
        ysiz <= yo || xto > xo || yto > yo)
        return {};
    // Beyond the largest picture the decoder's header check refuses it; the sums below stay far
    // from overflowing within it.
    if (xsiz - xo > uint64_t(detail::MaxDimension) || ysiz - yo > uint64_t(detail::MaxDimension) ||
        (xsiz - xo) * (ysiz - yo) > uint64_t(TIEBitmap::MaxPixels))
        return {};
    const uint64_t tilesX = (xsiz - xto + xt - 1) / xt, tilesY = (ysiz - yto + yt - 1) / yt;
    uint64_t packetHeaderBytes = 0;

    // A COD (all components) or COC (one) marker segment at p, of length len, applied to coding.
    auto apply = [&](size_t p, unsigned len, bool coc, std::vector<TCoding>& coding) {
        const size_t end = p + 2 + len;
        size_t q = p + 4;
        unsigned first = 0, last = comps;
        if (q + 2 >= end) return;
        if (coc) {
            const unsigned c = comps < 257 ? data[q] : u16(q);
            q += comps < 257 ? 1 : 2;
            if (c >= comps) return;
            first = c;
            last = c + 1;
        }
        const unsigned style = data[q];
        const unsigned layers = coc ? coding[first].layers : u16(q + 2); // a COC keeps the tile's
        q += coc ? 1 : 5; // COD: progression, layers and colour transform before the levels
        if (q + 5 > end) return;
        TCoding t;
        t.layers = layers;
        t.levels = std::min<int>(data[q], 32);
        t.cbw = (data[q + 1] & 0x0F) + 2;
        t.cbh = (data[q + 2] & 0x0F) + 2;
        q += 5;
        if (style & 1)
            for (int r = 0; r <= t.levels && q < end; ++r, ++q) {
                t.ppx[r] = data[q] & 0x0F;
                t.ppy[r] = data[q] >> 4;
            }
        for (unsigned c = first; c < last; ++c) coding[c] = t;
    };
    // The markers from pos up to stop (SOT or SOD); false when the walk must end.
    auto header = [&](size_t& pos, unsigned stop, std::vector<TCoding>& coding) {
        std::vector<size_t> cocs;
        size_t cod = 0;
        while (pos + 4 <= size) {
            const unsigned marker = u16(pos);
            if (marker == stop) break;
            if (marker < 0xFF00) return false;
            const unsigned len = u16(pos + 2);
            if (len < 2 || pos + 2 + len > size) return false;
            if (marker == 0xFF52) cod = pos;
            if (marker == 0xFF53) cocs.push_back(pos);
            if (marker == 0xFF60 || marker == 0xFF61) packetHeaderBytes += len - 2;
            pos += 2 + len;
        }
        if (cod) apply(cod, u16(cod + 2), false, coding);
        for (size_t p : cocs) apply(p, u16(p + 2), true, coding);
        return pos + 4 <= size;
    };

    std::vector<TCoding> main(comps);
    size_t pos = 4 + lsiz;
    if (!header(pos, 0xFF90, main)) return {};
    TTileCost cost;
    uint64_t& total = cost.codeBlocks;
    std::vector<bool> seen;
    while (pos + 12 <= size && u16(pos) == 0xFF90 && total <= MaxCodeBlocks &&
           cost.packets <= FreePackets + size && cost.codeBlockVisits <= FreeCodeBlockVisits + CodeBlockVisitsPerByte * size) {
        const uint64_t tile = u16(pos + 4), length = u32(pos + 6);
        const size_t start = pos;
        pos += 2 + u16(pos + 2);
        std::vector<TCoding> coding = main;
        const bool ok = header(pos, 0xFF93, coding);
        if (tile < tilesX * tilesY && (seen.size() <= tile || !seen[tile])) {
            if (seen.size() <= tile) seen.resize(tile + 1);
            seen[tile] = true;
            const uint64_t tx = tile % tilesX, ty = tile / tilesX;
            const uint64_t x0 = std::max(xto + tx * xt, xo), x1 = std::min(xto + (tx + 1) * xt, xsiz);
            const uint64_t y0 = std::max(yto + ty * yt, yo), y1 = std::min(yto + (ty + 1) * yt, ysiz);
            const uint64_t layers = std::max(coding[0].layers, 1u);
            uint64_t blocks = 0, packets = 0, mostPrecincts = 0;
            int resolutions = 0;
            for (unsigned c = 0; c < comps; ++c) {
                const uint64_t dx = siz->components[c].dx, dy = siz->components[c].dy;
                const uint64_t cx0 = (x0 + dx - 1) / dx, cx1 = (x1 + dx - 1) / dx, cy0 = (y0 + dy - 1) / dy,
                               cy1 = (y1 + dy - 1) / dy;
                const TCodeBlocks b = CodeBlocks(coding[c], cx0, cx1, cy0, cy1);
                blocks += b.total;
                cost.tinyCodeBlocks += b.tiny;
                const TPrecincts precincts = Precincts(coding[c], cx0, cx1, cy0, cy1);
                packets += precincts.total;
                mostPrecincts = std::max(mostPrecincts, precincts.most);
                resolutions = std::max(resolutions, coding[c].levels + 1);
            }
            total += blocks;
            cost.packets += layers * packets;
            cost.codeBlockVisits += layers * blocks;
            cost.tileWorkingBytes = std::max(cost.tileWorkingBytes,
                                             TileWorkingBytes(blocks, layers, uint64_t(resolutions), comps, mostPrecincts));
        }
        if (ok) {
            // pos is at the SOD marker; the data runs to the tile-part's end, never past the stream.
            const size_t first = pos + 2;
            size_t end = size;
            if (length != 0) {
                end = length > size - start ? size : start + size_t(length);
            } else {
                // Coded data never holds 0xFF followed by a byte above 0x8F, so the first EOC ends it.
                for (size_t q = first; q + 2 <= size; ++q)
                    if (data[q] == 0xFF && data[q + 1] == 0xD9) {
                        end = q;
                        break;
                    }
            }
            if (end > first) cost.dataBytes += end - first;
        }
        if (!ok || length == 0 || length > size - start) break;
        pos = start + size_t(length);
    }
    cost.dataBytes += packetHeaderBytes;
    return cost;
}

// Reading the main header sets up coding parameters for every tile the SIZ marker declares, some
// 10 KB a tile and another kilobyte for each of its components, before any tile is read: 79 bytes
// declaring 30 000 tiles took 230 MB and seconds, 3 KB declaring 4096 tiles of 1000 components
// 4.3 GB. Up to FreeTileComponents (tiles x components) always open; beyond that every tile must
// be able to hold its smallest tile-part in the code stream (SOT and SOD, TilePartBytes, and a
// packet of at least a byte for each component), as every tile of a whole file does.
constexpr uint64_t FreeTileComponents = 4096;
constexpr uint64_t TilePartBytes = 14;

// The reader builds grey, grey + alpha, RGB or RGB + alpha.
constexpr unsigned MaxComponents = 4;

void CheckComponents(unsigned components) {
    if (components < 1 || components > MaxComponents)
        Fail("unsupported JPEG 2000 layout (" + std::to_string(components) + " components)");
}

// The bitmap the reader builds from components of up to `precision` bits, and whether the last
// component becomes its alpha.
TIEPixelFormat BitmapFormat(unsigned components, unsigned precision) {
    const bool wide = precision > 8;
    if (components >= 3) return wide ? ie48RGB : ie24RGB;
    return wide ? ie16g : ie8g;
}
bool LastComponentIsAlpha(unsigned components) { return components == 2 || components == 4; }

uint64_t CeilDiv(uint64_t v, uint64_t d) { return (v + d - 1) / d; }

// What decoding holds at its peak, from the SIZ marker (the decoder's image is made from it). The
// decoder keeps four bytes a sample of every component for the whole image; with more than one
// tile, also the tile being decoded, four bytes a sample (a single tile becomes the image's
// buffer), and the working memory of the tile it decodes; a palette's columns are new components,
// made while the code stream's still exist. The picture (and its alpha) is built while the
// decoder holds its image. Past the largest picture, all there is.
uint64_t DecodingBytes(const TSiz& siz, const TPalette& palette, uint64_t tileWorkingBytes) {
    const uint64_t x0 = siz.xo, x1 = std::max(siz.xsiz, siz.xo), y0 = siz.yo, y1 = std::max(siz.ysiz, siz.yo);
    const uint64_t w = x1 - x0, h = y1 - y0;
    if (w > uint64_t(detail::MaxDimension) || h > uint64_t(detail::MaxDimension) || w * h > uint64_t(TIEBitmap::MaxPixels))
        return UINT64_MAX;
    uint64_t image = 0, tile = 0, largest = 0;
    unsigned precision = 0;
    for (const TSiz::TComponent& comp : siz.components) {
        const uint64_t samples = (CeilDiv(x1, comp.dx) - CeilDiv(x0, comp.dx)) * (CeilDiv(y1, comp.dy) - CeilDiv(y0, comp.dy));
        image += 4 * samples;
        largest = std::max(largest, samples);
        tile += 4 * CeilDiv(std::min(siz.xt, w), comp.dx) * CeilDiv(std::min(siz.yt, h), comp.dy);
        precision = std::max(precision, comp.precision);
    }
    uint64_t decoder = image + (siz.Tiles() > 1 ? tile : 0) + tileWorkingBytes;
    unsigned components = siz.comps;
    if (palette.outputs) {
        decoder = std::max(decoder, image + 4 * largest * palette.outputs);
        components = palette.outputs;
        precision = palette.precision;
    }
    const int64_t iw = int64_t(w), ih = int64_t(h);
    return decoder + BitmapBytes(iw, ih, BitmapFormat(components, precision)) +
           (LastComponentIsAlpha(components) ? BitmapBytes(iw, ih, ie8g) : 0);
}

int Threads() { return std::clamp(rtl::CPUCount(), 1, 8); }

// A decoding thread's address space: the malloc arena it gets (64 MB reserved) and its stack.
constexpr uint64_t DecoderThreadBytes = uint64_t(72) << 20;

bool IsJp2(const uint8_t* data, size_t size) {
    static const uint8_t signature[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    return size >= 12 && std::memcmp(data, signature, 12) == 0;
}

} // namespace

namespace detail {

void DecodeJPEG2000(const uint8_t* data, size_t size, const std::function<void(const opj_image& image)>& use) {
    TOpj o;
    const bool jp2 = IsJp2(data, size);
    if (!jp2 && !(size >= 4 && data[0] == 0xFF && data[1] == 0x4F && data[2] == 0xFF && data[3] == 0x51))
        Fail("not a JPEG 2000 file");
    o.codec = opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    if (!o.codec) detail::FailShortOfMemory();
    o.Silence();
    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    if (!opj_setup_decoder(o.codec, &params)) o.Raise("cannot set up the decoder");
    o.memory.data = data;
    o.memory.size = size;
    o.stream = opj_stream_create(1 << 16, OPJ_TRUE);
    if (!o.stream) detail::FailShortOfMemory();
    opj_stream_set_user_data(o.stream, &o.memory, nullptr);
    opj_stream_set_user_data_length(o.stream, size);
    opj_stream_set_read_function(o.stream, ReadMem);
    opj_stream_set_skip_function(o.stream, SkipMem);
    opj_stream_set_seek_function(o.stream, SeekMem);
    // The components and tiles the code stream declares bound what reading its header sets up, so
    // they are read from its SIZ marker first; without one the decoder could not read it either.
    const auto [stream, streamSize] = CodeStream(data, size, jp2);
    const std::optional<TSiz> siz = ReadSiz(stream, streamSize);
    if (!stream) Fail("JPEG 2000: no code stream");
    if (!siz) Fail(streamSize < 42 ? "truncated JPEG 2000 data" : "JPEG 2000: invalid header");
    CheckComponents(siz->comps);
    const TPalette palette = jp2 ? Jp2Palette(data, size) : TPalette{};
    if (palette.outputs) CheckComponents(palette.outputs);
    const uint64_t tiles = siz->Tiles();
    if (tiles > FreeTileComponents / siz->comps && tiles > streamSize / (TilePartBytes + siz->comps))
        Fail("JPEG 2000 tiling (" + std::to_string(tiles) + " tiles of " + std::to_string(siz->comps) +
             " components) larger than its data can fill");
    // The code-blocks and packets of the tiles present cost the decoder whether or not the file
    // holds data for them; they are counted from the markers before it reads any of them.
    const TTileCost cost = CountTileCost(stream, streamSize);
    const uint64_t blocks = cost.codeBlocks;
    const uint64_t freeBlocks = std::min(FreeCodeBlocks, FreeTinyCodeBlocks + (blocks - cost.tinyCodeBlocks));
    if (blocks > freeBlocks && (blocks > MaxCodeBlocks || blocks - freeBlocks > cost.dataBytes * CodeBlocksPerByte))
        Fail("JPEG 2000 coding (" + std::to_string(blocks) + " code-blocks) larger than its data can fill");
    if (cost.packets > FreePackets && cost.packets - FreePackets > cost.dataBytes)
        Fail("JPEG 2000 coding (" + std::to_string(cost.packets) + " packets in its quality layers) larger than its data can fill");
    const uint64_t visits = cost.codeBlockVisits;
    if (visits > FreeCodeBlockVisits && visits - FreeCodeBlockVisits > cost.dataBytes * CodeBlockVisitsPerByte)
        Fail("JPEG 2000 coding (" + std::to_string(visits) + " code-blocks over its quality layers) larger than its data can fill");
    // Each decoding thread takes address space of its own (a malloc arena and a stack): under a
    // tight allowance fewer threads decode, down to none beside this one. The decoder takes its
    // threads before it reads the header.
    const uint64_t need = DecodingBytes(*siz, palette, cost.tileWorkingBytes);
    const int64_t allowance = IEPictureMemory();
    // The decoder hands every code-block to its threads as a job of its own, which costs more than
    // a block that holds nothing: where many blocks outnumber the stream's bytes, most are empty,
    // and one thread decodes them in half the CPU time (a flat 2000 x 1500 RGB picture in 4 x 4
    // blocks: 2.1 s against 4.7 s on eight threads).
    int threads = blocks > ManyCodeBlocks && blocks > cost.dataBytes ? 1 : Threads();
    while (threads > 1 && (need > uint64_t(std::max<int64_t>(allowance, 0)) ||
                           uint64_t(threads) * DecoderThreadBytes > uint64_t(allowance) - need))
        --threads;
    // The threads' memory is asked for before they start (a process held to what its checks
    // passed, as the decoding helper is, gives it only then), and counted with the picture's.
    const uint64_t threadBytes = threads > 1 ? uint64_t(threads) * DecoderThreadBytes : 0;
    if (threads > 1) {
        detail::CheckImageMemory(1, 1, threadBytes, "JPEG 2000", allowance);
        if (!opj_codec_set_threads(o.codec, threads)) o.Raise("cannot set up the decoder");
    }
    if (!opj_read_header(o.stream, o.codec, &o.image) || !o.image) o.Raise("invalid header");

    const opj_image_t& im = *o.image;
    const int64_t w = int64_t(im.x1) - int64_t(im.x0), h = int64_t(im.y1) - int64_t(im.y0);
    detail::CheckImageSize(w, h, "JPEG 2000");
    // The components as the decoder hands them over: those of the code stream, and after decoding
    // those a palette makes of them.
    auto checkComponents = [&im] {
        CheckComponents(im.numcomps);
        for (unsigned c = 0; c < im.numcomps; ++c) {
            const opj_image_comp_t& comp = im.comps[c];
            if (comp.prec < 1 || comp.prec > 16)
                Fail("unsupported JPEG 2000 precision (" + std::to_string(comp.prec) + " bits)");
            if (comp.dx < 1 || comp.dy < 1) Fail("invalid JPEG 2000 component sampling");
        }
    };
    checkComponents();
    const int n = static_cast<int>(im.numcomps);
    const uint64_t samples = static_cast<uint64_t>(w * h) * static_cast<uint64_t>(n);
    if (samples > FreeSamples && samples > cost.dataBytes * MaxSamplesPerByte)
        Fail("JPEG 2000 image size (" + std::to_string(w) + " x " + std::to_string(h) + ") larger than its data can fill");
    if (im.color_space == OPJ_CLRSPC_CMYK || im.color_space == OPJ_CLRSPC_EYCC)
        Fail("unsupported JPEG 2000 colour space");
    detail::CheckImageMemory(w, h, need + threadBytes, "JPEG 2000", allowance);

    if (!opj_decode(o.codec, o.stream, o.image)) o.Raise("cannot decode the image");
    if (!opj_end_decompress(o.codec, o.stream)) o.Raise("cannot decode the image");
    checkComponents();
    for (unsigned c = 0; c < im.numcomps; ++c)
        if (!im.comps[c].data || im.comps[c].w == 0 || im.comps[c].h == 0) o.Raise("missing image data");
    use(im);
}

} // namespace detail

namespace {

// The decoded image as the pack's bitmap: grey or RGB, 8 bits or (more than 8 bits) 16, scaled
// from each component's precision; alpha from the second or fourth component.
std::unique_ptr<TIEBitmap> ToBitmap(const opj_image_t& im) {
    const int n = static_cast<int>(im.numcomps);
    const int64_t w = int64_t(im.x1) - int64_t(im.x0), h = int64_t(im.y1) - int64_t(im.y0);
    unsigned precision = 0;
    for (int c = 0; c < n; ++c) precision = std::max<unsigned>(precision, im.comps[c].prec);
    const TIEPixelFormat format = BitmapFormat(im.numcomps, precision);
    const bool colour = format == ie24RGB || format == ie48RGB;
    const bool hasAlpha = LastComponentIsAlpha(im.numcomps);
    const bool wide = format == ie16g || format == ie48RGB;
    const int iw = static_cast<int>(w), ih = static_cast<int>(h);
    auto bmp = std::make_unique<TIEBitmap>(iw, ih, format);
    std::unique_ptr<TIEBitmap> alpha;
    if (hasAlpha) alpha = std::make_unique<TIEBitmap>(iw, ih, ie8g);

    // A sample of component c at image pixel x, y (subsampled components by their nearest
    // sample), signed samples moved up by half their range, scaled to 0..full.
    struct TComp {
        const OPJ_INT32* data;
        int w, h, dx, dy, offsetX, offsetY;
        int32_t shift;
        double scale8, scale16;
        int32_t max;
    };
    std::vector<TComp> comps;
    for (int c = 0; c < n; ++c) {
        const opj_image_comp_t& comp = im.comps[c];
        const int32_t max = static_cast<int32_t>((int64_t(1) << comp.prec) - 1);
        comps.push_back({comp.data, static_cast<int>(comp.w), static_cast<int>(comp.h), static_cast<int>(comp.dx),
                         static_cast<int>(comp.dy), static_cast<int>(comp.x0 * comp.dx) - static_cast<int>(im.x0),
                         static_cast<int>(comp.y0 * comp.dy) - static_cast<int>(im.y0),
                         comp.sgnd ? static_cast<int32_t>(1 << (comp.prec - 1)) : 0, 255.0 / max, 65535.0 / max, max});
    }
    auto sample = [&](const TComp& c, int x, int y) -> int32_t {
        int sx = (x - c.offsetX) / c.dx, sy = (y - c.offsetY) / c.dy;
        sx = std::clamp(sx, 0, c.w - 1);
        sy = std::clamp(sy, 0, c.h - 1);
        return std::clamp(c.data[size_t(sy) * size_t(c.w) + size_t(sx)] + c.shift, 0, c.max);
    };
    auto to8 = [](const TComp& c, int32_t v) { return static_cast<uint8_t>(c.max == 255 ? v : std::nearbyint(v * c.scale8)); };
    auto to16 = [](const TComp& c, int32_t v) { return static_cast<uint16_t>(c.max == 65535 ? v : std::nearbyint(v * c.scale16)); };
    const bool sycc = colour && im.color_space == OPJ_CLRSPC_SYCC;
    for (int y = 0; y < ih; ++y) {
        for (int x = 0; x < iw; ++x) {
            if (!colour) {
                const int32_t v = sample(comps[0], x, y);
                if (wide) bmp->Row<uint16_t>(y)[x] = to16(comps[0], v);
                else bmp->ScanLine(y)[x] = to8(comps[0], v);
            } else {
                int32_t r = sample(comps[0], x, y), g = sample(comps[1], x, y), b = sample(comps[2], x, y);
                if (sycc) {
                    // Y, Cb, Cr (chroma centred on half the range) to R, G, B.
                    const double half = double(comps[1].max + 1) / 2, yy = r, cb = g - half, cr = b - half;
                    r = std::clamp(static_cast<int32_t>(std::nearbyint(yy + 1.402 * cr)), 0, comps[0].max);
                    g = std::clamp(static_cast<int32_t>(std::nearbyint(yy - 0.344136 * cb - 0.714136 * cr)), 0, comps[0].max);
                    b = std::clamp(static_cast<int32_t>(std::nearbyint(yy + 1.772 * cb)), 0, comps[0].max);
                }
                if (wide) {
                    TRGB48& d = bmp->Row<TRGB48>(y)[x];
                    d.r = to16(comps[0], r);
                    d.g = to16(comps[1], g);
                    d.b = to16(comps[2], b);
                } else {
                    TRGB& d = bmp->Row<TRGB>(y)[x];
                    d.r = to8(comps[0], r);
                    d.g = to8(comps[1], g);
                    d.b = to8(comps[2], b);
                }
            }
            if (alpha) alpha->ScanLine(y)[x] = to8(comps[size_t(n - 1)], sample(comps[size_t(n - 1)], x, y));
        }
    }
    detail::AttachAlphaIfTransparent(*bmp, std::move(alpha));
    return bmp;
}

} // namespace

std::unique_ptr<TIEBitmap> ReadJPEG2000(const uint8_t* data, size_t size) {
    std::unique_ptr<TIEBitmap> bmp;
    detail::DecodeJPEG2000(data, size, [&](const opj_image_t& im) { bmp = ToBitmap(im); });
    return bmp;
}

std::vector<uint8_t> WriteJPEG2000(const TIEBitmap& bitmap, bool codeStream, bool lossless, double rate) {
    if (bitmap.IsEmpty()) Fail("empty image");
    if (!(rate > 0)) Fail("invalid JPEG 2000 rate");
    const TIEPixelFormat f = bitmap.PixelFormat();
    std::unique_ptr<TIEBitmap> holder;
    const TIEBitmap* src;
    if (f == ie16g || f == ie48RGB || f == ie8g) src = &bitmap;
    else if (f == ie1g) src = &detail::InFormat(bitmap, ie8g, holder);
    else src = &detail::InFormat(bitmap, ie24RGB, holder);
    const TIEPixelFormat sf = src->PixelFormat();
    const bool colour = sf == ie24RGB || sf == ie48RGB, wide = sf == ie16g || sf == ie48RGB;
    const TIEBitmap* alpha = detail::CarriesTransparency(bitmap) ? const_cast<TIEBitmap&>(bitmap).AlphaChannel() : nullptr;
    const int n = (colour ? 3 : 1) + (alpha ? 1 : 0);
    const int w = src->Width(), h = src->Height();
    const unsigned prec = wide ? 16 : 8;

    TOpj o;
    opj_image_cmptparm_t cp[4];
    std::memset(cp, 0, sizeof cp);
    for (int c = 0; c < n; ++c) {
        cp[c].dx = cp[c].dy = 1;
        cp[c].w = static_cast<OPJ_UINT32>(w);
        cp[c].h = static_cast<OPJ_UINT32>(h);
        cp[c].prec = (alpha && c == n - 1) ? 8 : prec;
        cp[c].sgnd = 0;
    }
    o.image = opj_image_create(static_cast<OPJ_UINT32>(n), cp, colour ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY);
    if (!o.image) detail::FailShortOfMemory();
    o.image->x0 = o.image->y0 = 0;
    o.image->x1 = static_cast<OPJ_UINT32>(w);
    o.image->y1 = static_cast<OPJ_UINT32>(h);
    if (alpha) o.image->comps[n - 1].alpha = 1;
    for (int y = 0; y < h; ++y) {
        const size_t row = size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x) {
            if (sf == ie8g) o.image->comps[0].data[row + x] = src->ScanLine(y)[x];
            else if (sf == ie16g) o.image->comps[0].data[row + x] = src->Row<uint16_t>(y)[x];
            else if (sf == ie24RGB) {
                const TRGB& p = src->Row<TRGB>(y)[x];
                o.image->comps[0].data[row + x] = p.r;
                o.image->comps[1].data[row + x] = p.g;
                o.image->comps[2].data[row + x] = p.b;
            } else {
                const TRGB48& p = src->Row<TRGB48>(y)[x];
                o.image->comps[0].data[row + x] = p.r;
                o.image->comps[1].data[row + x] = p.g;
                o.image->comps[2].data[row + x] = p.b;
            }
            if (alpha) o.image->comps[n - 1].data[row + x] = const_cast<TIEBitmap*>(alpha)->ScanLine(y)[x];
        }
    }

    opj_cparameters_t params;
    opj_set_default_encoder_parameters(&params);
    params.tcp_numlayers = 1;
    params.cp_disto_alloc = 1;
    const bool reversible = lossless || rate >= 1.0;
    params.irreversible = reversible ? 0 : 1;
    // OpenJPEG takes the compression ratio; 0 keeps every bit.
    params.tcp_rates[0] = reversible ? 0.0f : static_cast<float>(1.0 / rate);
    params.tcp_mct = colour ? 1 : 0;
    // Each resolution level halves the image: at most as many as the smaller side allows.
    int levels = 1;
    while (levels < 6 && (std::min(w, h) >> levels) >= 1) ++levels;
    params.numresolution = levels;

    o.codec = opj_create_compress(codeStream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2);
    if (!o.codec) detail::FailShortOfMemory();
    o.Silence();
    if (!opj_setup_encoder(o.codec, &params, o.image)) o.Raise("cannot set up the encoder");
    opj_codec_set_threads(o.codec, Threads());
    std::vector<uint8_t> out;
    o.memory.out = &out;
    o.stream = opj_stream_create(1 << 20, OPJ_FALSE);
    if (!o.stream) detail::FailShortOfMemory();
    opj_stream_set_user_data(o.stream, &o.memory, nullptr);
    opj_stream_set_write_function(o.stream, WriteMem);
    opj_stream_set_skip_function(o.stream, SkipMem);
    opj_stream_set_seek_function(o.stream, SeekMem);
    if (!opj_start_compress(o.codec, o.image, o.stream)) o.Raise("cannot start encoding");
    if (!opj_encode(o.codec, o.stream)) o.Raise("cannot encode the image");
    if (!opj_end_compress(o.codec, o.stream)) o.Raise("cannot finish encoding");
    // The stream flushes its buffer when destroyed.
    opj_stream_destroy(o.stream);
    o.stream = nullptr;
    return out;
}

} // namespace pictor::io
