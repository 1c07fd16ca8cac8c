// JPEG fixtures for the reader's tests and the fuzz seeds: plain libjpeg encoding in each of the
// codings a file may use, and the damage hostile or broken files arrive with (a frame size the
// data cannot fill, a cut with an end marker appended).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "platform/pictor/IEBitmap.h"

namespace iotest {

// An EXIF block holding only the orientation tag, in either byte order.
inline std::vector<uint8_t> ExifOrientation(int orientation, bool little) {
    std::vector<uint8_t> d = {'E', 'x', 'i', 'f', 0, 0};
    auto u16 = [&](unsigned v) {
        if (little) d.insert(d.end(), {uint8_t(v), uint8_t(v >> 8)});
        else d.insert(d.end(), {uint8_t(v >> 8), uint8_t(v)});
    };
    auto u32 = [&](uint32_t v) {
        if (little) d.insert(d.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
        else d.insert(d.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    };
    d.insert(d.end(), little ? std::initializer_list<uint8_t>{'I', 'I'} : std::initializer_list<uint8_t>{'M', 'M'});
    u16(42);
    u32(8);       // IFD0
    u16(2);       // two entries
    u16(0x010F);  // Make (ASCII, 4 bytes inline)
    u16(2);
    u32(4);
    d.insert(d.end(), {'A', 'c', 'm', 0});
    u16(0x0112);  // Orientation, SHORT
    u16(3);
    u32(1);
    u16(static_cast<unsigned>(orientation));
    u16(0);
    u32(0);       // no next IFD
    return d;
}

// A JPEG file with an APP1 segment of exif put right after its start of image.
inline std::vector<uint8_t> WithApp1(const std::vector<uint8_t>& jpeg, const std::vector<uint8_t>& exif) {
    std::vector<uint8_t> d(jpeg.begin(), jpeg.begin() + 2);
    const size_t length = exif.size() + 2;
    d.insert(d.end(), {0xFF, 0xE1, uint8_t(length >> 8), uint8_t(length)});
    d.insert(d.end(), exif.begin(), exif.end());
    d.insert(d.end(), jpeg.begin() + 2, jpeg.end());
    return d;
}

enum class TJpegCoding { Baseline, Progressive, Arithmetic, ArithmeticProgressive };

struct TJpegCodingName {
    TJpegCoding coding;
    const char* name;
};
inline constexpr TJpegCodingName JpegCodings[] = {
    {TJpegCoding::Baseline, "baseline"},
    {TJpegCoding::Progressive, "progressive"},
    {TJpegCoding::Arithmetic, "arithmetic"},
    {TJpegCoding::ArithmeticProgressive, "arithmetic progressive"},
};

// libjpeg compressing w x h pixels of `components` samples in `space` into memory, set up with
// the library's defaults; adjust c, then Start (markers may follow) and WriteRows.
class TJpegMemoryEncoder {
public:
    jpeg_compress_struct c{};

    TJpegMemoryEncoder(int w, int h, int components, J_COLOR_SPACE space) {
        c.err = jpeg_std_error(&err);
        jpeg_create_compress(&c);
        jpeg_mem_dest(&c, &buffer, &size);
        c.image_width = static_cast<JDIMENSION>(w);
        c.image_height = static_cast<JDIMENSION>(h);
        c.input_components = components;
        c.in_color_space = space;
        jpeg_set_defaults(&c);
    }
    ~TJpegMemoryEncoder() {
        jpeg_destroy_compress(&c);
        std::free(buffer);
    }
    TJpegMemoryEncoder(const TJpegMemoryEncoder&) = delete; // c.err points into the object
    TJpegMemoryEncoder& operator=(const TJpegMemoryEncoder&) = delete;

    void Start() { jpeg_start_compress(&c, TRUE); }
    // Every row, rowAt(y) its first sample; returns the file.
    template <typename RowAt>
    std::vector<uint8_t> WriteRows(RowAt rowAt) {
        while (c.next_scanline < c.image_height) {
            JSAMPROW row = const_cast<uint8_t*>(rowAt(static_cast<int>(c.next_scanline)));
            jpeg_write_scanlines(&c, &row, 1);
        }
        jpeg_finish_compress(&c);
        return std::vector<uint8_t>(buffer, buffer + size);
    }

private:
    jpeg_error_mgr err{};
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
};

// An ie24RGB (b, g, r) or ie8g bitmap encoded by libjpeg in the given coding.
inline std::vector<uint8_t> EncodeJpeg(const pictor::TIEBitmap& b, TJpegCoding coding, int quality = 90) {
    const bool grey = b.PixelFormat() == pictor::ie8g;
    TJpegMemoryEncoder e(b.Width(), b.Height(), grey ? 1 : 3, grey ? JCS_GRAYSCALE : JCS_EXT_BGR);
    jpeg_set_quality(&e.c, quality, TRUE);
    e.c.arith_code = coding == TJpegCoding::Arithmetic || coding == TJpegCoding::ArithmeticProgressive;
    if (coding == TJpegCoding::Progressive || coding == TJpegCoding::ArithmeticProgressive) jpeg_simple_progression(&e.c);
    e.Start();
    return e.WriteRows([&](int y) { return b.ScanLine(y); });
}

// Progression scripts with many scans. Simple: libjpeg's own (10 scans for colour).
// BandsOverThreeBitPlanes: the DC in two bit planes, the AC coefficients of the first component
// in five bands and of the others in one, each band first to bit 3 (2 for the others) and then
// refined a bit plane a scan. BandACoefficient: the DC, then each AC coefficient of each component
// in a scan of its own, to full precision.
enum class TJpegScript { Simple, BandsOverThreeBitPlanes, BandACoefficient };

inline std::vector<jpeg_scan_info> JpegScanScript(TJpegScript script, int components) {
    std::vector<jpeg_scan_info> scans;
    auto scan = [&](int component, int ss, int se, int ah, int al) {
        jpeg_scan_info s{};
        s.comps_in_scan = component < 0 ? components : 1;
        for (int i = 0; i < s.comps_in_scan; ++i) s.component_index[i] = component < 0 ? i : component;
        s.Ss = ss;
        s.Se = se;
        s.Ah = ah;
        s.Al = al;
        scans.push_back(s);
    };
    if (script == TJpegScript::BandACoefficient) {
        scan(-1, 0, 0, 0, 0);
        for (int c = 0; c < components; ++c)
            for (int k = 1; k < 64; ++k) scan(c, k, k, 0, 0);
        return scans;
    }
    static const int bands[][2] = {{1, 2}, {3, 9}, {10, 20}, {21, 35}, {36, 63}};
    scan(-1, 0, 0, 0, 1);
    for (int c = 0; c < components; ++c) {
        const int top = c == 0 ? 3 : 2;
        for (int b = 0; b < (c == 0 ? 5 : 1); ++b) {
            const int ss = c == 0 ? bands[b][0] : 1, se = c == 0 ? bands[b][1] : 63;
            scan(c, ss, se, 0, top);
            for (int al = top - 1; al >= 0; --al) scan(c, ss, se, al + 1, al);
        }
    }
    scan(-1, 0, 0, 1, 0);
    return scans;
}

// An ie24RGB (b, g, r) or ie8g bitmap encoded progressively by libjpeg under a script, at quality 90.
inline std::vector<uint8_t> EncodeJpegWithScript(const pictor::TIEBitmap& b, TJpegScript script, bool arithmetic) {
    const bool grey = b.PixelFormat() == pictor::ie8g;
    TJpegMemoryEncoder e(b.Width(), b.Height(), grey ? 1 : 3, grey ? JCS_GRAYSCALE : JCS_EXT_BGR);
    jpeg_set_quality(&e.c, 90, TRUE);
    e.c.arith_code = arithmetic;
    std::vector<jpeg_scan_info> scans;
    if (script == TJpegScript::Simple) {
        jpeg_simple_progression(&e.c);
    } else {
        scans = JpegScanScript(script, e.c.num_components);
        e.c.scan_info = scans.data();
        e.c.num_scans = static_cast<int>(scans.size());
    }
    e.Start();
    return e.WriteRows([&](int y) { return b.ScanLine(y); });
}

// The file with the frame header's size rewritten (any start-of-frame marker: baseline,
// progressive, arithmetic); unchanged when it has none.
inline std::vector<uint8_t> JpegWithFrameSize(std::vector<uint8_t> d, unsigned w, unsigned h) {
    for (size_t i = 2; i + 9 < d.size(); ++i) {
        const unsigned m = d[i + 1];
        if (d[i] == 0xFF && m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            d[i + 5] = static_cast<uint8_t>(h >> 8);
            d[i + 6] = static_cast<uint8_t>(h);
            d[i + 7] = static_cast<uint8_t>(w >> 8);
            d[i + 8] = static_cast<uint8_t>(w);
            break;
        }
    }
    return d;
}

// The first `percent` per cent of the file with an end-of-image marker appended, as a broken
// transfer that someone "repaired" arrives.
inline std::vector<uint8_t> JpegCutWithEndMarker(const std::vector<uint8_t>& d, int percent) {
    std::vector<uint8_t> out(d.begin(), d.begin() + static_cast<ptrdiff_t>(d.size() * size_t(percent) / 100));
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

// A flat grey JPEG (every sample 128) written marker by marker, at sizes no encoder could be run at
// in a test. Huffman coding with the fewest codes: progressive, one bit a block for the DC
// differences (all zero), and the empty AC scans as runs of empty blocks (up to 32767 a code);
// baseline, two bits a block (a zero difference and the end of the block). Arithmetic coding
// (progressive only) uses libjpeg's own data for a flat picture of 4096 x 4096 or more: by then the
// coder's probabilities have settled and a scan's data is two bytes however many blocks follow.
// The empty AC scans may refine instead (the same runs, or the same two bytes, as libjpeg writes
// them), and each may be followed by padding that the decoder skips. Refinement scans come as a
// broken progression (each refines bit 0 again, with no first scan of the band before it) or in
// order (a first scan of the band to bit n, then a scan for each of bits n-1 down to 0; n at most
// 13). Three components (YCbCr at full resolution, every sample 128: grey again) each have a DC
// scan and their AC scans of their own, taken in turn.
struct TFlatGreyJpeg {
    unsigned width = 8, height = 8;
    bool progressive = true;
    bool arithmetic = false;
    int emptyAcScans = 0;     // progressive: scans of coefficients 1..63 in which every block is empty
    size_t commentBytes = 0;  // comment segments before the frame
    bool refinement = false;  // the empty AC scans refine (each walks every position of every block)
    size_t scanPadding = 0;   // bytes of padByte after each empty AC scan's data
    uint8_t padByte = 0;
    bool dcScan = true;       // progressive: without it, the picture is all the AC scans' runs
    int components = 1;       // 1 or 3
    bool inOrder = false;     // the refinement scans follow a first scan of the band, a bit each
};

// Entropy-coded bits from the most significant, a zero stuffed after every 0xFF byte, the last
// byte padded with ones.
class TJpegBitWriter {
public:
    void Put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            fByte = static_cast<uint8_t>(fByte << 1 | (value >> i & 1));
            if (++fBits == 8) Flush();
        }
    }
    void Zeros(uint64_t bits) {
        for (; bits && fBits; --bits) Put(0, 1);
        fOut.insert(fOut.end(), static_cast<size_t>(bits / 8), 0);
        Put(0, static_cast<int>(bits % 8));
    }
    std::vector<uint8_t> Finish() {
        if (fBits) Put((1u << (8 - fBits)) - 1, 8 - fBits);
        return std::move(fOut);
    }

private:
    void Flush() {
        fOut.push_back(fByte);
        if (fByte == 0xFF) fOut.push_back(0);
        fByte = 0;
        fBits = 0;
    }
    std::vector<uint8_t> fOut;
    uint8_t fByte = 0;
    int fBits = 0;
};

inline std::vector<uint8_t> FlatGreyJpeg(const TFlatGreyJpeg& spec) {
    std::vector<uint8_t> d = {0xFF, 0xD8};
    auto segment = [&](uint8_t marker, const std::vector<uint8_t>& payload) {
        d.insert(d.end(), {0xFF, marker, uint8_t((payload.size() + 2) >> 8), uint8_t(payload.size() + 2)});
        d.insert(d.end(), payload.begin(), payload.end());
    };
    for (size_t left = spec.commentBytes; left > 0;) {
        const size_t n = left < 65533 ? left : 65533;
        segment(0xFE, std::vector<uint8_t>(n, 'x'));
        left -= n;
    }
    if (spec.components != 1 && spec.components != 3) throw std::invalid_argument("1 or 3 components");
    if (spec.refinement && spec.inOrder && spec.emptyAcScans > 13) throw std::invalid_argument("at most 13 bits to refine");
    const uint8_t components = uint8_t(spec.components);
    std::vector<uint8_t> quant(65, 1);
    quant[0] = 0;
    segment(0xDB, quant);
    const uint8_t frame = spec.arithmetic ? 0xCA : spec.progressive ? 0xC2 : 0xC0;
    std::vector<uint8_t> frameHeader = {8, uint8_t(spec.height >> 8), uint8_t(spec.height), uint8_t(spec.width >> 8),
                                        uint8_t(spec.width), components};
    for (uint8_t c = 1; c <= components; ++c) frameHeader.insert(frameHeader.end(), {c, 0x11, 0});
    segment(frame, frameHeader);
    const uint64_t blocks = uint64_t((spec.width + 7) / 8) * ((spec.height + 7) / 8);
    // A scan's header: the components (all of them for 0), the band and the bits.
    auto scanHeader = [&](uint8_t component, uint8_t ss, uint8_t se, uint8_t ah, uint8_t al) {
        std::vector<uint8_t> h = {component ? uint8_t(1) : components};
        for (uint8_t c = 1; c <= components; ++c)
            if (!component || c == component) h.insert(h.end(), {c, 0x00});
        h.insert(h.end(), {ss, se, uint8_t(ah << 4 | al)});
        return h;
    };
    // The AC scans of a component, as (Ah, Al): empty scans of bit 0, refinements of bit 0 again,
    // or a first scan to bit n and its refinements down to bit 0.
    std::vector<std::pair<uint8_t, uint8_t>> acBits;
    const int n = spec.emptyAcScans;
    if (spec.refinement && spec.inOrder && n > 0) {
        acBits.emplace_back(0, uint8_t(n));
        for (int bit = n - 1; bit >= 0; --bit) acBits.emplace_back(uint8_t(bit + 1), uint8_t(bit));
    } else {
        acBits.assign(size_t(n), {uint8_t(spec.refinement ? 1 : 0), 0});
    }
    const std::vector<uint8_t> padding(spec.scanPadding, spec.padByte);
    // Every component's DC scan, then its AC scans, a component after another for each bit.
    auto scans = [&](const std::vector<uint8_t>& dcData, const std::vector<uint8_t>& acData) {
        if (spec.dcScan)
            for (uint8_t c = 1; c <= components; ++c) {
                segment(0xDA, scanHeader(c, 0, 0, 0, 0));
                d.insert(d.end(), dcData.begin(), dcData.end());
            }
        for (const auto& [ah, al] : acBits)
            for (uint8_t c = 1; c <= components; ++c) {
                segment(0xDA, scanHeader(c, 1, 63, ah, al));
                d.insert(d.end(), acData.begin(), acData.end());
                d.insert(d.end(), padding.begin(), padding.end());
            }
    };
    if (spec.arithmetic) {
        if (!spec.progressive || blocks < 512 * 512) throw std::invalid_argument("no arithmetic data for this picture");
        segment(0xCC, {0x00, 0x10}); // conditioning of DC table 0 and AC table 0, as libjpeg writes it
        segment(0xCC, {0x10, 0x05});
        scans({0x4B, 0xC6}, {0xA5, 0xE3});
        d.insert(d.end(), {0xFF, 0xD9});
        return d;
    }
    // One DC code: "0" for a zero difference.
    std::vector<uint8_t> dcTable = {0x00, 1};
    dcTable.resize(17, 0);
    dcTable.push_back(0);
    segment(0xC4, dcTable);
    if (!spec.progressive) {
        std::vector<uint8_t> acTable = {0x10, 1}; // one AC code: "0" for the end of the block
        acTable.resize(17, 0);
        acTable.push_back(0x00);
        segment(0xC4, acTable);
        segment(0xDA, scanHeader(0, 0, 63, 0, 0));
        TJpegBitWriter bits;
        bits.Zeros(blocks * components * 2);
        const auto data = bits.Finish();
        d.insert(d.end(), data.begin(), data.end());
        d.insert(d.end(), {0xFF, 0xD9});
        return d;
    }
    TJpegBitWriter dcBits;
    dcBits.Zeros(blocks);
    // Fifteen 4-bit codes, code r for a run of 2^r empty blocks plus r bits.
    std::vector<uint8_t> acTable = {0x10, 0, 0, 0, 15};
    acTable.resize(17, 0);
    for (uint8_t r = 0; r < 15; ++r) acTable.push_back(uint8_t(r << 4));
    if (!acBits.empty()) segment(0xC4, acTable);
    TJpegBitWriter runs;
    for (uint64_t left = blocks; left > 0;) {
        const uint32_t run = left < 32767 ? uint32_t(left) : 32767u;
        int r = 0;
        while ((run >> (r + 1)) != 0) ++r;
        runs.Put(uint32_t(r), 4);
        runs.Put(run - (1u << r), r);
        left -= run;
    }
    scans(dcBits.Finish(), runs.Finish());
    d.insert(d.end(), {0xFF, 0xD9});
    return d;
}

} // namespace iotest
