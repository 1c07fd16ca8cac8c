// JPEG through libjpeg-turbo. Colour is decoded straight into the bitmap's rows as b, g, r
// (JCS_EXT_BGR), grey into ie8g rows; CMYK/YCCK become ie24RGB through the pack's CMYK conversion.
// Before libjpeg allocates anything of the picture's size, the file's segments are walked: its
// entropy-coded data must pay for the picture and for the work of its scans, and the picture must
// fit in what the process may hold.
//
// libjpeg reports errors by calling error_exit, which must not return. Ours longjmps back to the
// setjmp of the small step function that made the call; those functions hold no C++ object with a
// destructor, and everything they use lives in the caller, which raises once the step returns false.
#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "platform/pictor/IEPixelMemory.h"
#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIO_Budget.h"
#include "platform/pictor/PictorIO_Internal.h"

namespace pictor::io {

namespace {

using detail::Fail;

struct TJpegError {
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    uint64_t skippedBytes = 0; // stray bytes libjpeg passed over looking for a marker
};

void JpegErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<TJpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    longjmp(err->jump, 1);
}

// Warnings are silent, except running out of data: libjpeg would pad the image with grey and
// report success, so a truncated file is refused here, whether the file simply stops or its
// entropy-coded data ends early at a marker ("premature end of data segment", as when a cut
// file was given an end marker). Bytes skipped before a marker are counted: they decode nothing.
void JpegEmitMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    auto* err = reinterpret_cast<TJpegError*>(cinfo->err);
    ++err->pub.num_warnings;
    if (err->pub.msg_code == JWRN_EXTRANEOUS_DATA && err->pub.msg_parm.i[0] > 0)
        err->skippedBytes += uint64_t(err->pub.msg_parm.i[0]);
    if (err->pub.msg_code == JWRN_JPEG_EOF || err->pub.msg_code == JWRN_HIT_MARKER) {
        std::snprintf(err->message, sizeof err->message, "truncated JPEG data");
        longjmp(err->jump, 1);
    }
}

void JpegOutputMessage(j_common_ptr) {}

void InitError(TJpegError& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = JpegErrorExit;
    err.pub.emit_message = JpegEmitMessage;
    err.pub.output_message = JpegOutputMessage;
    err.message[0] = '\0';
}

// What one of libjpeg's arrays of coefficient blocks takes: its blocks, and a pointer to each row.
uint64_t CoefficientBlockBytes(uint64_t blocksPerRow, uint64_t rows) { return blocksPerRow * rows * sizeof(JBLOCK); }
uint64_t CoefficientArrayBytes(uint64_t blocksPerRow, uint64_t rows) {
    return CoefficientBlockBytes(blocksPerRow, rows) + rows * sizeof(JBLOCKROW);
}

// A decode of several scans keeps every block's coefficients (2 bytes a sample, 512 MB for a grey
// 16384 x 16384 picture), which libjpeg asks its memory manager for as arrays of blocks: requested
// while the decode is set up, realized at once when setup is done, then reached a few rows at a
// time. Faulting such an array in from the heap a small page at a time was most of what a large
// progressive file cost: 3.7 s of CPU for a padded grey 16384 x 16384 file refused in its scans,
// 1.4 s in huge pages. So those three methods of the decoder's memory manager are ours: the blocks
// of each array are one zeroed block of our own (a fresh mapping advised for huge pages; zero, as
// a progressive decode needs its arrays), the table of its rows is the library's, in its image
// pool, so that the blocks fill whole huge pages. The other methods stay the library's, and
// ours forward the arrays that are not ours to it. Our arrays go when the library frees its image
// pool (finishing or abandoning a decode) or destroys itself, and at the latest with the decoder.
// The callbacks find this object through the decoder's client_data, which libjpeg leaves alone.
class TCoefficientMemory {
public:
    TCoefficientMemory() = default;
    TCoefficientMemory(const TCoefficientMemory&) = delete;
    TCoefficientMemory& operator=(const TCoefficientMemory&) = delete;

    // Takes over the block-array methods of the decoder's memory manager, just created.
    void Install(j_common_ptr c) {
        jpeg_memory_mgr& mem = *c->mem;
        fLibrary = mem;
        c->client_data = this;
        mem.request_virt_barray = Request;
        mem.realize_virt_arrays = Realize;
        mem.access_virt_barray = Access;
        mem.free_pool = FreePool;
        mem.self_destruct = SelfDestruct;
    }

private:
    struct TArray {
        JDIMENSION blocksPerRow = 0, rows = 0, maxAccess = 0;
        TIEPixelBlock block; // empty until realized
        JBLOCKARRAY rowTable = nullptr;
    };

    static TCoefficientMemory& Of(j_common_ptr c) { return *static_cast<TCoefficientMemory*>(c->client_data); }

    TArray* Ours(jvirt_barray_ptr p) {
        for (int i = 0; i < fCount; ++i)
            if (reinterpret_cast<jvirt_barray_ptr>(&fArrays[size_t(i)]) == p) return &fArrays[size_t(i)];
        return nullptr;
    }

    void Release() {
        for (TArray& a : fArrays) a = TArray();
        fCount = 0;
    }

    static jvirt_barray_ptr Request(j_common_ptr c, int pool, boolean preZero, JDIMENSION blocksPerRow, JDIMENSION rows,
                                    JDIMENSION maxAccess) {
        TCoefficientMemory& m = Of(c);
        if (pool != JPOOL_IMAGE) ERREXIT1(c, JERR_BAD_POOL_ID, pool);
        if (m.fCount == int(m.fArrays.size()))
            return m.fLibrary.request_virt_barray(c, pool, preZero, blocksPerRow, rows, maxAccess);
        TArray& a = m.fArrays[size_t(m.fCount++)];
        a.blocksPerRow = blocksPerRow;
        a.rows = rows;
        a.maxAccess = maxAccess;
        return reinterpret_cast<jvirt_barray_ptr>(&a);
    }

    // Refuses the file, naming the memory it could not have (no object with a destructor may be
    // live in the frames this jumps over).
    [[noreturn]] static void OutOfMemory(j_common_ptr c, uint64_t bytes) {
        auto* err = reinterpret_cast<TJpegError*>(c->err);
        std::snprintf(err->message, sizeof err->message, "not enough memory for the JPEG coefficients (%llu MB)",
                      static_cast<unsigned long long>((bytes + (uint64_t(1) << 20) - 1) >> 20));
        longjmp(err->jump, 1);
    }

    static void Realize(j_common_ptr c) {
        TCoefficientMemory& m = Of(c);
        for (int i = 0; i < m.fCount; ++i) {
            TArray& a = m.fArrays[size_t(i)];
            if (a.block) continue;
            const uint64_t bytes = CoefficientBlockBytes(a.blocksPerRow, a.rows);
            if (bytes == 0 || bytes > SIZE_MAX / 2) OutOfMemory(c, bytes);
            a.rowTable = static_cast<JBLOCKARRAY>(m.fLibrary.alloc_large(c, JPOOL_IMAGE, size_t(a.rows) * sizeof(JBLOCKROW)));
            a.block = IETakeUnpooledBlock(size_t(bytes));
            if (!a.block) OutOfMemory(c, bytes);
            auto* blocks = reinterpret_cast<JBLOCKROW>(a.block.get());
            for (JDIMENSION y = 0; y < a.rows; ++y) a.rowTable[y] = blocks + size_t(y) * a.blocksPerRow;
        }
        m.fLibrary.realize_virt_arrays(c);
    }

    static JBLOCKARRAY Access(j_common_ptr c, jvirt_barray_ptr p, JDIMENSION start, JDIMENSION count, boolean writable) {
        TCoefficientMemory& m = Of(c);
        const TArray* a = m.Ours(p);
        if (!a) return m.fLibrary.access_virt_barray(c, p, start, count, writable);
        if (!a->block || count > a->maxAccess || start > a->rows || count > a->rows - start)
            ERREXIT(c, JERR_BAD_VIRTUAL_ACCESS);
        return a->rowTable + start;
    }

    static void FreePool(j_common_ptr c, int pool) {
        TCoefficientMemory& m = Of(c);
        if (pool == JPOOL_IMAGE) m.Release();
        m.fLibrary.free_pool(c, pool);
    }

    static void SelfDestruct(j_common_ptr c) {
        TCoefficientMemory& m = Of(c);
        m.Release();
        m.fLibrary.self_destruct(c);
    }

    // One array for each component is what a decode asks for; any beyond are the library's.
    std::array<TArray, MAX_COMPONENTS> fArrays;
    int fCount = 0;
    jpeg_memory_mgr fLibrary{}; // the library's own methods
};

struct TJpegDecoder {
    jpeg_decompress_struct cinfo{};
    TJpegError err{};
    bool created = false;
    TCoefficientMemory coefficients; // outlives the decoder's destruction below
    TJpegDecoder() = default;
    TJpegDecoder(const TJpegDecoder&) = delete;
    TJpegDecoder& operator=(const TJpegDecoder&) = delete;
    ~TJpegDecoder() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

// The EXIF orientation (1..8) an APP1 segment's bytes hold, 1 for a value out of range, 0 when
// they are no "Exif" block or hold no orientation.
int ExifOrientation(const uint8_t* block, size_t length) {
    if (length < 14 || std::memcmp(block, "Exif\0\0", 6) != 0) return 0;
    const uint8_t* t = block + 6;
    const size_t n = length - 6;
    bool little;
    if (t[0] == 'I' && t[1] == 'I') little = true;
    else if (t[0] == 'M' && t[1] == 'M') little = false;
    else return 0;
    auto u16 = [&](size_t at) -> unsigned {
        return little ? unsigned(t[at] | t[at + 1] << 8) : unsigned(t[at] << 8 | t[at + 1]);
    };
    auto u32 = [&](size_t at) -> uint32_t {
        return little ? uint32_t(t[at]) | uint32_t(t[at + 1]) << 8 | uint32_t(t[at + 2]) << 16 | uint32_t(t[at + 3]) << 24
                      : uint32_t(t[at]) << 24 | uint32_t(t[at + 1]) << 16 | uint32_t(t[at + 2]) << 8 | uint32_t(t[at + 3]);
    };
    if (u16(2) != 42) return 0;
    const uint32_t ifd = u32(4);
    if (ifd > n || n - ifd < 2) return 0;
    const unsigned count = u16(ifd);
    for (unsigned i = 0; i < count; ++i) {
        const size_t e = ifd + 2 + size_t(i) * 12;
        if (e + 12 > n) break;
        if (u16(e) == 0x0112 && u16(e + 2) == 3 /* SHORT */) {
            const unsigned v = u16(e + 8);
            return v >= 1 && v <= 8 ? static_cast<int>(v) : 1;
        }
    }
    return 0;
}

// What the file's marker segments hold, walked as libjpeg reads them (stray bytes between
// segments skipped, restart markers inside a scan's data): the bytes of entropy-coded data, the
// only bytes that describe pixels (comments, application blocks and tables pay for nothing), and
// the components of each scan libjpeg will read (a sequential frame whose first scan holds every
// component is read no further). Scans past `scanLimit` are not listed. And the EXIF orientation
// of the first APP1 "Exif" block before the first scan that has one: libjpeg is asked to keep no
// marker, since it walks its list of kept markers from the head for each new one (50,000 empty
// APP1 markers had cost 3.3 s, 250,000 83 s), and this walk reads each once.
struct TJpegScanHeader {
    std::vector<int> components; // identifiers
    int ss = 0, se = 63;         // spectral band
    int ah = 0, al = 0;          // the bit refined (0: a first scan) and the bit coded down to
};

struct TJpegLayout {
    uint64_t entropyBytes = 0;
    std::vector<TJpegScanHeader> scans;
    int orientation = 1;
};

TJpegLayout WalkSegments(const uint8_t* data, size_t size, size_t scanLimit) {
    TJpegLayout layout;
    int frameComponents = 0;
    bool progressive = false;
    bool oriented = false;
    size_t i = 2;
    while (i + 1 < size) {
        if (data[i] != 0xFF) {
            ++i;
            continue;
        }
        const uint8_t marker = data[i + 1];
        if (marker == 0xD9) break; // end of image
        if (marker == 0xFF) {      // fill before a marker
            ++i;
            continue;
        }
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) { // no segment
            i += 2;
            continue;
        }
        if (i + 4 > size) break;
        const size_t length = size_t(data[i + 2]) << 8 | data[i + 3];
        if (length < 2) break; // libjpeg refuses it
        const size_t end = std::min(size, i + 2 + length);
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && i + 9 < size) {
            frameComponents = data[i + 9];
            progressive = (marker & 3) == 2;
        }
        if (marker != 0xDA) {
            if (marker == 0xE1 && layout.scans.empty() && !oriented && i + 4 <= end)
                if (const int o = ExifOrientation(data + i + 4, end - i - 4); o != 0) {
                    layout.orientation = o;
                    oriented = true;
                }
            i = end;
            continue;
        }
        TJpegScanHeader scan;
        const size_t n = i + 4 < end ? data[i + 4] : 0;
        for (size_t k = 0; k < n && i + 5 + 2 * k < end; ++k) scan.components.push_back(data[i + 5 + 2 * k]);
        if (const size_t band = i + 5 + 2 * n; band + 2 < end) {
            scan.ss = data[band];
            scan.se = data[band + 1];
            scan.ah = data[band + 2] >> 4;
            scan.al = data[band + 2] & 15;
        }
        size_t j = end;
        while (j < size) {
            if (data[j] == 0xFF && j + 1 < size) {
                const uint8_t next = data[j + 1];
                if (next != 0x00 && !(next >= 0xD0 && next <= 0xD7)) break; // the marker after the scan
                j += 2;
            } else {
                ++j;
            }
        }
        layout.entropyBytes += j - end;
        const bool whole = layout.scans.empty() && !progressive && int(scan.components.size()) == frameComponents;
        if (layout.scans.size() <= scanLimit) layout.scans.push_back(std::move(scan));
        if (whole) break;
        i = j;
    }
    return layout;
}

// Each scan of a progressive (or multi-scan) file walks the blocks it covers, and repeating one
// costs a few bytes: the scans' work is bounded as it is spent. A visit of a block costs
// UnitsPerVisit, and a visit by an AC refinement scan one more unit for each 8 positions of its
// band, which it walks whatever the block holds (an end-of-band run of 32767 blocks costs two
// bytes and walks them all): as measured, a refining visit of all 63 positions costs about three
// times a visit that skips the block. libjpeg's own progression spends 32 units on a block of its
// first component and 19 on the others: each block has FreeUnitsPerBlock units free (and a small
// picture FreeUnits in all), and every further unit is paid by entropy-coded data the decoder
// has consumed, UnitsPerEntropyByte a byte (a photo's scans consume a byte or more a block).
// Bytes that libjpeg skips, after a scan's last run or before a marker, pay nothing. The free
// units are for scans that carry a progression on (TScanOrder); a scan that breaks it pays for
// all of its visits with data. No file has more than MaxScans scans.
constexpr int MaxScans = 500;
constexpr uint64_t PixelsPerEntropyByte = 2048;
constexpr uint64_t FreeHuffmanPixels = uint64_t(1) << 24;
constexpr uint64_t FreeArithmeticPixels = uint64_t(1) << 26;
constexpr uint64_t UnitsPerVisit = 3;
constexpr uint64_t FreeUnitsPerBlock = 32;
constexpr uint64_t FreeUnits = uint64_t(1) << 22;
constexpr uint64_t UnitsPerEntropyByte = 32;

// The units a visit of one block by a scan of this band costs.
uint64_t ScanUnits(int ss, int se, int ah) {
    const bool refinesAC = ah != 0 && ss > 0;
    return UnitsPerVisit + (refinesAC && se >= ss ? uint64_t(se - ss + 1) / 8 : 0);
}

// Blocks a scan of these components walks: one component's own blocks, or every block of the
// MCUs of an interleaved scan (the padding blocks at the edges included).
uint64_t ScanBlocks(const jpeg_decompress_struct& c, const jpeg_component_info* const* components, int count) {
    if (count == 1) return uint64_t(components[0]->width_in_blocks) * components[0]->height_in_blocks;
    const uint64_t mcuWidth = uint64_t(c.max_h_samp_factor) * DCTSIZE, mcuHeight = uint64_t(c.max_v_samp_factor) * DCTSIZE;
    uint64_t blocksInMcu = 0;
    for (int k = 0; k < count; ++k) blocksInMcu += uint64_t(components[k]->h_samp_factor) * components[k]->v_samp_factor;
    return (c.image_width + mcuWidth - 1) / mcuWidth * ((c.image_height + mcuHeight - 1) / mcuHeight) * blocksInMcu;
}

// Whether each scan carries on the progression of the scans before it, as encoders write them:
// a component's DC coefficient first, then each coefficient's first scan once and its refinements
// a bit at a time down from the bit that scan stopped at (libjpeg checks the same, and only warns).
// A scan that breaks it (a band refined with no first scan before it, a bit refined again, a bit
// skipped, a first scan repeated, AC coefficients before the DC) adds nothing an encoder would
// send, so its visits are not free: a padded run of such refinement scans over a 16384 x 16384
// picture had read most of its scans on the free allowance (3.9 s, 560 MB) before it was refused.
class TScanOrder {
public:
    TScanOrder() {
        for (auto& component : fBits) component.fill(-1);
    }
    // Notes the scan's bits; false when it breaks the order.
    bool Follows(const jpeg_component_info* const* components, int count, int ss, int se, int ah, int al) {
        if (ss < 0 || se >= DCTSIZE2 || ss > se || (ah != 0 && al != ah - 1)) return false; // libjpeg refuses these
        bool follows = true;
        for (int i = 0; i < count; ++i) {
            if (components[i]->component_index < 0 || components[i]->component_index >= MAX_COMPONENTS) return false;
            std::array<int8_t, DCTSIZE2>& bits = fBits[size_t(components[i]->component_index)];
            if (ss > 0 && bits[0] < 0) follows = false;
            for (int k = ss; k <= se; ++k) {
                if (ah == 0 ? bits[size_t(k)] >= 0 : bits[size_t(k)] != ah) follows = false;
                bits[size_t(k)] = int8_t(al);
            }
        }
        return follows;
    }

private:
    // The bit each coefficient of each component was last coded down to; -1 before its first scan.
    std::array<std::array<int8_t, DCTSIZE2>, MAX_COMPONENTS> fBits;
};

// The units spent by scans that carry the progression on and by those that break it.
struct TScanUnits {
    uint64_t inOrder = 0, outOfOrder = 0;
    void Add(bool follows, uint64_t units) { (follows ? inOrder : outOfOrder) += units; }
};

// The units a picture's scans may spend for free, and what data pays for the rest: FreeUnits
// whatever the scans are, or FreeUnitsPerBlock a block for scans in order.
struct TScanAllowance {
    uint64_t freeInOrder = 0;
    explicit TScanAllowance(const jpeg_decompress_struct& c) {
        uint64_t blocks = 0;
        for (int i = 0; i < c.num_components; ++i)
            blocks += uint64_t(c.comp_info[i].width_in_blocks) * c.comp_info[i].height_in_blocks;
        freeInOrder = blocks * FreeUnitsPerBlock;
    }
    bool Pays(const TScanUnits& units, uint64_t entropyBytes) const {
        const uint64_t all = units.inOrder + units.outOfOrder;
        const uint64_t beyondInOrder = std::max(units.inOrder, freeInOrder) - freeInOrder + units.outOfOrder;
        const uint64_t charged = std::min(std::max(all, FreeUnits) - FreeUnits, beyondInOrder);
        return charged <= entropyBytes * UnitsPerEntropyByte;
    }
};

void TooManyScans(char* message, size_t room, int scan, const jpeg_decompress_struct& c) {
    if (scan > MaxScans)
        std::snprintf(message, room, "too many JPEG scans (more than %d)", MaxScans);
    else
        std::snprintf(message, room, "too many JPEG scans for the data (scan %d of a %u x %u picture)", scan,
                      unsigned(c.image_width), unsigned(c.image_height));
}

// What libjpeg's reading of the scans has spent and what its consumed data pays, followed from
// its progress monitor: called before each row of blocks of a scan is read (and before each row
// of output), it sees where the source stands, so a scan's bytes are those its rows have consumed,
// less what libjpeg skipped inside it before a restart marker; markers and bytes skipped between
// scans count for nothing. Before a row is read the scan is charged as far as that row: a run of
// empty scans stops within the scan that goes past what the data pays.
struct TScanBudget {
    jpeg_progress_mgr pub{}; // first: libjpeg hands back a pointer to it
    TScanAllowance allowance;
    const uint8_t* data;
    size_t size;
    detail::TWorkBudget* time;
    const char* timeRefusal;
    int scan = 0;
    bool scanEnded = false;
    TScanOrder order;
    TScanUnits unitsDone;    // of the scans before this one
    uint64_t scanUnits = 0;  // this scan's, whole
    bool scanFollows = true; // this scan carries the progression on
    uint64_t bytesDone = 0; // consumed by the scans before this one
    uint64_t scanBytes = 0;
    size_t scanStart = 0;
    uint64_t skippedAtStart = 0;

    TScanBudget(const jpeg_decompress_struct& c, const uint8_t* d, size_t n, detail::TWorkBudget& t, const char* refusal)
        : allowance(c), data(d), size(n), time(&t), timeRefusal(refusal) {}
    uint64_t Consumed() const { return bytesDone + scanBytes; }
};

void CountScanWork(j_common_ptr common) {
    auto* c = reinterpret_cast<j_decompress_ptr>(common);
    auto* b = reinterpret_cast<TScanBudget*>(c->progress);
    auto* err = reinterpret_cast<TJpegError*>(c->err);
    const uint8_t* at = c->src->next_input_byte;
    const size_t pos = at >= b->data && at <= b->data + b->size ? size_t(at - b->data) : b->size;
    if (c->input_scan_number != b->scan) {
        b->unitsDone.Add(b->scanFollows, b->scanUnits);
        b->bytesDone += b->scanBytes;
        b->scan = c->input_scan_number;
        b->scanEnded = false;
        b->scanBytes = 0;
        b->scanStart = pos;
        b->skippedAtStart = err->skippedBytes;
        b->scanUnits = ScanBlocks(*c, c->cur_comp_info, c->comps_in_scan) * ScanUnits(c->Ss, c->Se, c->Ah);
        b->scanFollows = b->order.Follows(c->cur_comp_info, c->comps_in_scan, c->Ss, c->Se, c->Ah, c->Al);
        if (b->scan > MaxScans) {
            TooManyScans(err->message, sizeof err->message, b->scan, *c);
            longjmp(err->jump, 1);
        }
    } else if (!b->scanEnded) {
        const uint64_t skipped = err->skippedBytes - b->skippedAtStart, moved = pos - b->scanStart;
        b->scanBytes = std::max(b->scanBytes, moved > skipped ? moved - skipped : 0);
    }
    const uint64_t rows = c->total_iMCU_rows ? c->total_iMCU_rows : 1;
    const uint64_t rowsRead = std::min<uint64_t>(c->input_iMCU_row + 1, rows);
    if (c->input_iMCU_row >= c->total_iMCU_rows) b->scanEnded = true;
    TScanUnits units = b->unitsDone;
    units.Add(b->scanFollows, b->scanUnits * rowsRead / rows);
    if (!b->allowance.Pays(units, b->Consumed())) {
        TooManyScans(err->message, sizeof err->message, b->scan, *c);
        longjmp(err->jump, 1);
    }
    if (b->time->Over(uint64_t(c->image_width) * DCTSIZE * c->max_v_samp_factor)) {
        std::snprintf(err->message, sizeof err->message, "%s", b->timeRefusal);
        longjmp(err->jump, 1);
    }
}

// The scans the walk found, charged before anything of the picture's size is allocated against
// every byte of their data (more than the decoder will consume); the reason they are refused
// for, or "". A component the frame does not have walks nothing here (libjpeg refuses it).
std::string ChargeDeclaredScans(const jpeg_decompress_struct& c, const TJpegLayout& layout) {
    const TScanAllowance allowance(c);
    TScanOrder order;
    TScanUnits units;
    int scan = 0;
    char message[JMSG_LENGTH_MAX];
    for (const TJpegScanHeader& header : layout.scans) {
        const jpeg_component_info* components[MAX_COMPS_IN_SCAN];
        int count = 0;
        for (int id : header.components)
            for (int i = 0; i < c.num_components && count < MAX_COMPS_IN_SCAN; ++i)
                if (c.comp_info[i].component_id == id) {
                    components[count++] = &c.comp_info[i];
                    break;
                }
        ++scan;
        units.Add(order.Follows(components, count, header.ss, header.se, header.ah, header.al),
                  (count ? ScanBlocks(c, components, count) : 0) * ScanUnits(header.ss, header.se, header.ah));
        if (scan > MaxScans || !allowance.Pays(units, layout.entropyBytes)) {
            TooManyScans(message, sizeof message, scan, c);
            return message;
        }
    }
    return "";
}

// The header and the output colour space; nothing of the picture's size is allocated yet. No
// marker is kept (WalkSegments reads the EXIF orientation): libjpeg reads an Adobe APP14 block
// itself (saw_Adobe_marker, and its transform, which tells YCCK from CMYK).
bool ReadHeader(TJpegDecoder& d, const uint8_t* data, size_t size) {
    d.cinfo.err = &d.err.pub;
    if (setjmp(d.err.jump)) return false;
    jpeg_create_decompress(&d.cinfo);
    d.created = true;
    d.coefficients.Install(reinterpret_cast<j_common_ptr>(&d.cinfo));
    jpeg_mem_src(&d.cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&d.cinfo, TRUE);
    switch (d.cinfo.jpeg_color_space) {
        case JCS_GRAYSCALE: d.cinfo.out_color_space = JCS_GRAYSCALE; break;
        case JCS_CMYK:
        case JCS_YCCK: d.cinfo.out_color_space = JCS_CMYK; break;
        default: d.cinfo.out_color_space = JCS_EXT_BGR; break;
    }
    return true;
}

// Starts decompression: libjpeg allocates its buffers, and a file of several scans is read whole
// here, under the scan budget.
bool StartDecompress(TJpegDecoder& d) {
    if (setjmp(d.err.jump)) return false;
    jpeg_start_decompress(&d.cinfo);
    return true;
}

// What reading the picture holds at its peak. While decoding: the bitmap in the format the
// decoder writes, its row table and libjpeg's buffers, which for a file of several scans are
// every component's coefficients (2 bytes a sample at the component's sampled size, padded to
// whole MCUs as libjpeg asks for them, with the table of their rows: TCoefficientMemory) and
// otherwise a few rows of blocks. Afterwards a CMYK picture is converted, and a turned one
// copied, with the source still held.
uint64_t DecodingBytes(const jpeg_decompress_struct& c, TIEPixelFormat decoded, bool turned) {
    const int64_t w = c.image_width, h = c.image_height;
    const bool keepsCoefficients = jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&c));
    uint64_t decoder = 0;
    for (int i = 0; i < c.num_components; ++i) {
        const jpeg_component_info& comp = c.comp_info[i];
        const uint64_t rowSamples = uint64_t(comp.width_in_blocks) * DCTSIZE;
        decoder += rowSamples * uint64_t(comp.v_samp_factor) * DCTSIZE * 3 + uint64_t(w) * c.max_v_samp_factor;
        if (keepsCoefficients) {
            const uint64_t across = (comp.width_in_blocks + comp.h_samp_factor - 1) / comp.h_samp_factor * comp.h_samp_factor;
            const uint64_t down = (comp.height_in_blocks + comp.v_samp_factor - 1) / comp.v_samp_factor * comp.v_samp_factor;
            decoder += CoefficientArrayBytes(across, down);
        }
    }
    const uint64_t bitmap = detail::BitmapBytes(w, h, decoded);
    const uint64_t decoding = bitmap + uint64_t(h) * sizeof(JSAMPROW) + decoder;
    const uint64_t shown = detail::BitmapBytes(w, h, ie24RGB);
    uint64_t after = 0;
    if (decoded == ieCMYK) after = bitmap + shown;
    if (turned) after = std::max(after, 2 * (decoded == ieCMYK ? shown : bitmap));
    return std::max(decoding, after);
}

bool ReadRows(TJpegDecoder& d, JSAMPROW* rows, JDIMENSION height) {
    if (setjmp(d.err.jump)) return false;
    while (d.cinfo.output_scanline < height)
        jpeg_read_scanlines(&d.cinfo, rows + d.cinfo.output_scanline, height - d.cinfo.output_scanline);
    jpeg_finish_decompress(&d.cinfo);
    return true;
}

[[noreturn]] void FailWith(const TJpegError& err) {
    if (err.pub.msg_code == JERR_OUT_OF_MEMORY) detail::FailShortOfMemory();
    Fail(err.message[0] ? std::string(err.message) : std::string("invalid JPEG data"));
}

// The encoder's output goes into one block sized once from the image, from the pixel pool (a
// repeated save finds its pages already there); data that outgrows it moves to a block twice as
// large. libjpeg's own memory destination grew from 4 KB by doubling, faulting in fresh pages all
// the way.
// Written to a file instead (out set), the block is a buffer of its own size, handed to out each
// time it fills and at the end.
struct TJpegSink {
    jpeg_destination_mgr pub{}; // first: libjpeg hands back a pointer to it
    TIEPixelBlock block;
    size_t capacity = 0;
    detail::TByteSink* out = nullptr;
};

// The buffer's bytes to the file; false, with libjpeg's message set, when it cannot take them
// (no exception may cross libjpeg's frames).
bool Flush(j_compress_ptr cinfo, size_t bytes) {
    auto& s = *reinterpret_cast<TJpegSink*>(cinfo->dest);
    try {
        s.out->Append(s.block.get(), bytes);
    } catch (const std::exception& e) {
        std::snprintf(reinterpret_cast<TJpegError*>(cinfo->err)->message, JMSG_LENGTH_MAX, "%s", e.what());
        return false;
    }
    s.pub.next_output_byte = s.block.get();
    s.pub.free_in_buffer = s.capacity;
    return true;
}

void SinkStart(j_compress_ptr) {}
void SinkTerm(j_compress_ptr cinfo) {
    const auto& s = *reinterpret_cast<TJpegSink*>(cinfo->dest);
    if (s.out && !Flush(cinfo, s.capacity - s.pub.free_in_buffer)) longjmp(reinterpret_cast<TJpegError*>(cinfo->err)->jump, 1);
}

// Called with the block full; false when no larger block can be had.
bool GrowSink(TJpegSink& s) {
    const size_t used = s.capacity;
    TIEPixelBlock larger = IETakeBlock(used * 2, TIEBlockFill::Overwrite);
    if (!larger) return false;
    std::memcpy(larger.get(), s.block.get(), used);
    s.block = std::move(larger);
    s.capacity = used * 2;
    s.pub.next_output_byte = s.block.get() + used;
    s.pub.free_in_buffer = s.capacity - used;
    return true;
}

boolean SinkFull(j_compress_ptr cinfo) {
    auto& s = *reinterpret_cast<TJpegSink*>(cinfo->dest);
    if (s.out) {
        if (!Flush(cinfo, s.capacity)) longjmp(reinterpret_cast<TJpegError*>(cinfo->err)->jump, 1);
        return TRUE;
    }
    if (!GrowSink(s)) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    return TRUE;
}

struct TJpegEncoder {
    jpeg_compress_struct cinfo{};
    TJpegError err{};
    bool created = false;
    TJpegSink sink;
    TJpegEncoder() = default;
    TJpegEncoder(const TJpegEncoder&) = delete;
    TJpegEncoder& operator=(const TJpegEncoder&) = delete;
    ~TJpegEncoder() {
        if (created) jpeg_destroy_compress(&cinfo);
    }
    size_t Size() const { return sink.capacity - sink.pub.free_in_buffer; }
};

// rowsFrom(first, count): the rows from scanline first on, count set to how many there are.
using TJpegRows = std::function<JSAMPROW*(int first, int& count)>;

bool Encode(TJpegEncoder& e, const TJpegRows& rowsFrom, int width, int height, bool grey, int quality) {
    e.cinfo.err = &e.err.pub;
    if (setjmp(e.err.jump)) return false;
    jpeg_create_compress(&e.cinfo);
    e.created = true;
    e.sink.pub.init_destination = SinkStart;
    e.sink.pub.empty_output_buffer = SinkFull;
    e.sink.pub.term_destination = SinkTerm;
    e.sink.pub.next_output_byte = e.sink.block.get();
    e.sink.pub.free_in_buffer = e.sink.capacity;
    e.cinfo.dest = &e.sink.pub;
    e.cinfo.image_width = static_cast<JDIMENSION>(width);
    e.cinfo.image_height = static_cast<JDIMENSION>(height);
    e.cinfo.input_components = grey ? 1 : 3;
    e.cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_set_defaults(&e.cinfo);
    jpeg_set_quality(&e.cinfo, quality, TRUE);
    // Full colour resolution (4:4:4) at high quality, where halved chroma would show; 4:2:0 below.
    if (!grey && quality >= 90)
        for (int c = 0; c < e.cinfo.num_components; ++c) {
            e.cinfo.comp_info[c].h_samp_factor = 1;
            e.cinfo.comp_info[c].v_samp_factor = 1;
        }
    jpeg_start_compress(&e.cinfo, TRUE);
    while (e.cinfo.next_scanline < e.cinfo.image_height) {
        int count = 0;
        JSAMPROW* rows = rowsFrom(static_cast<int>(e.cinfo.next_scanline), count);
        jpeg_write_scanlines(&e.cinfo, rows, static_cast<JDIMENSION>(count));
    }
    jpeg_finish_compress(&e.cinfo);
    return true;
}

} // namespace

std::unique_ptr<TIEBitmap> ReadJPEG(const uint8_t* data, size_t size, bool adjustOrientation) {
    if (size < 3 || data[0] != 0xFF || data[1] != 0xD8) Fail("not a JPEG file");
    TJpegDecoder d;
    InitError(d.err);
    if (!ReadHeader(d, data, size)) FailWith(d.err);
    const int64_t width = d.cinfo.image_width, height = d.cinfo.image_height;
    if (width <= 0 || height <= 0 || width > detail::MaxDimension || height > detail::MaxDimension ||
        width * height > TIEBitmap::MaxPixels)
        Fail("JPEG image too large (" + std::to_string(width) + " x " + std::to_string(height) + ")");
    // Huffman coding spends at least one bit on every 8 x 8 block of the first component, so
    // the data bounds the pixel count (with room for odd sampling): first all of the scans'
    // bytes, and once the scans are read the bytes they consumed. Arithmetic coding spends next
    // to nothing on a flat area (libjpeg's encoder writes a flat white 6000 x 4000 picture in
    // 211 bytes, leaving the decoder to read zeros past its data), so a flat picture of up to
    // 64 megapixels is free to it; past that only data pays, as for Huffman coding.
    const TJpegLayout layout = WalkSegments(data, size, MaxScans);
    const uint64_t freePixels = d.cinfo.arith_code ? FreeArithmeticPixels : FreeHuffmanPixels;
    auto paysForPixels = [&](uint64_t entropyBytes) {
        return uint64_t(width * height) <= entropyBytes * PixelsPerEntropyByte + freePixels;
    };
    if (!paysForPixels(layout.entropyBytes)) Fail("truncated JPEG data");
    if (const std::string refused = ChargeDeclaredScans(d.cinfo, layout); !refused.empty()) Fail(refused);

    const int orientation = adjustOrientation ? layout.orientation : 1;
    TIEPixelFormat format = ie24RGB;
    if (d.cinfo.out_color_space == JCS_GRAYSCALE) format = ie8g;
    else if (d.cinfo.out_color_space == JCS_CMYK) format = ieCMYK;
    detail::CheckImageMemory(width, height, DecodingBytes(d.cinfo, format, orientation != 1), "JPEG");

    detail::TWorkBudget time("JPEG", width * height);
    const std::string timeRefusal = time.Refusal();
    TScanBudget budget(d.cinfo, data, size, time, timeRefusal.c_str());
    budget.pub.progress_monitor = CountScanWork;
    d.cinfo.progress = &budget.pub;
    if (!StartDecompress(d)) FailWith(d.err);
    // Every scan of a progressive file is read by now, before the picture is made.
    if (jpeg_has_multiple_scans(&d.cinfo) && !paysForPixels(budget.Consumed())) Fail("truncated JPEG data");

    const int w = static_cast<int>(d.cinfo.output_width), h = static_cast<int>(d.cinfo.output_height);
    // The decoder writes every pixel of every row, so the block is not cleared first.
    auto bmp = std::make_unique<TIEBitmap>();
    bmp->AllocateForOverwrite(w, h, format);
    std::vector<JSAMPROW> rows(static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) rows[static_cast<size_t>(y)] = bmp->ScanLine(y);
    if (!ReadRows(d, rows.data(), static_cast<JDIMENSION>(h))) FailWith(d.err);

    if (format == ieCMYK) {
        // Adobe's files store the inks inverted, which is our complement convention already;
        // plain CMYK stores the ink amounts.
        if (!d.cinfo.saw_Adobe_marker)
            for (int y = 0; y < h; ++y) {
                uint8_t* row = bmp->ScanLine(y);
                for (int i = 0; i < w * 4; ++i) row[i] = static_cast<uint8_t>(255 - row[i]);
            }
        bmp->ConvertTo(ie24RGB);
    }
    if (orientation != 1) bmp = detail::Reorient(*bmp, orientation);
    return bmp;
}

std::vector<uint8_t> WriteJPEG(const TIEBitmap& bitmap, int quality) {
    if (bitmap.IsEmpty()) Fail("empty image");
    if (bitmap.Width() > 65500 || bitmap.Height() > 65500) Fail("image too large for JPEG (at most 65500 pixels a side)");
    // Every grey format (1-bit, 8- and 16-bit, float) goes out as one-channel grey JPEG.
    const TIEPixelFormat f = bitmap.PixelFormat();
    const bool grey = f == ie8g || f == ie16g || f == ie1g || f == ie32f;
    std::unique_ptr<TIEBitmap> holder;
    const TIEBitmap& src = detail::InFormat(bitmap, grey ? ie8g : ie24RGB, holder);
    std::vector<JSAMPROW> rows(static_cast<size_t>(src.Height()));
    for (int y = 0; y < src.Height(); ++y) rows[static_cast<size_t>(y)] = const_cast<uint8_t*>(src.ScanLine(y));
    TJpegEncoder e;
    InitError(e.err);
    // The samples plus room for the headers: at the qualities photos are saved with, the data
    // stays well below it, so the block never grows.
    e.sink.capacity = static_cast<size_t>(src.Width()) * static_cast<size_t>(src.Height()) * (grey ? 1 : 3) + 65536;
    e.sink.block = IETakeBlock(e.sink.capacity, TIEBlockFill::Overwrite);
    if (!e.sink.block) detail::FailShortOfMemory();
    const int q = quality < 1 ? 1 : quality > 100 ? 100 : quality;
    const TJpegRows all = [&](int first, int& count) {
        count = src.Height() - first;
        return rows.data() + first;
    };
    if (!Encode(e, all, src.Width(), src.Height(), grey, q)) FailWith(e.err);
    return std::vector<uint8_t>(e.sink.block.get(), e.sink.block.get() + e.Size());
}

namespace detail {

void WriteJPEGBands(TBandSource& source, int quality, TByteSink& sink) {
    const int w = source.Width(), h = source.Height();
    if (w > 65500 || h > 65500) Fail("image too large for JPEG (at most 65500 pixels a side)");
    TJpegEncoder e;
    InitError(e.err);
    e.sink.out = &sink;
    e.sink.capacity = size_t(1) << 20;
    e.sink.block = IETakeBlock(e.sink.capacity, TIEBlockFill::Overwrite);
    if (!e.sink.block) detail::FailShortOfMemory();
    std::vector<JSAMPROW> rows;
    const TJpegRows bands = [&](int first, int& count) {
        count = std::min(std::max(1, source.BandRows()), h - first);
        const TIEBitmap& band = source.Band(first, count);
        rows.resize(static_cast<size_t>(count));
        for (int y = 0; y < count; ++y) rows[static_cast<size_t>(y)] = const_cast<uint8_t*>(band.ScanLine(y));
        return rows.data();
    };
    const int q = quality < 1 ? 1 : quality > 100 ? 100 : quality;
    if (!Encode(e, bands, w, h, false, q)) FailWith(e.err);
}

} // namespace detail

} // namespace pictor::io
