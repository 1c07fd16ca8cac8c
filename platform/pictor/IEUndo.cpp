// Undo snapshots: the pixel rows (padding left out) are copied raw into one pooled block per
// plane, on several threads for a large image, so saving a step costs about a copy. A background
// worker then compresses the block with zstd level 1 in bands of rows (each band decompresses
// straight back into its rows, on several threads) into a block of the same length, moves the bands
// into a block of their own size and gives both larger blocks back to the system, so that a step
// shrinks in memory as it is compressed; a plane whose sample of bands barely shrinks (a
// photograph, typically) is kept raw instead of paying the compression for a few per cent. A raw
// block has the length of the image's plane, so the pool hands the blocks of dropped raw steps to
// the next step instead of the system mapping fresh pages for each. A step of a rectangle (a
// command that changes nothing outside it) copies the rectangle's rows alone.
#include "IEUndo.h"

#include "../rtl/Classes.h"

#include <zstd.h>
#include <zstd_errors.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "IEGlobals.h"
#include "IEParallel.h"

namespace pictor {

namespace {

constexpr int BandRows = 64;
// Below this many raw bytes a step is copied and restored on the caller's thread alone, and
// compressed at once instead of in the background.
constexpr int64_t ParallelBytes = int64_t(4) << 20;
constexpr int ZstdLevel = 1;

// Bytes of a row that hold pixels (the padding to 4 bytes is not kept).
int PixelBytesOf(int width, TIEPixelFormat format) {
    return static_cast<int>((static_cast<int64_t>(width) * TIEBitmap::BitCountOf(format) + 7) / 8);
}

// A band's compressed bytes sit at `offset` in its plane's packed block.
struct Band {
    int firstRow = 0, rows = 0;
    size_t offset = 0, size = 0;
};

// One plane (the pixels or the alpha channel): raw rows back to back, or compressed bands packed
// one after another into one block of exactly their size.
struct Plane {
    int rowBytes = 0, height = 0;
    // Where the rows sit in the image: the byte of their first pixel and their first row (not 0
    // for a step of a rectangle).
    int byteX = 0, top = 0;
    TIEPixelBlock raw;
    TIEPixelBlock packed;
    size_t packedBytes = 0;
    std::vector<Band> bands;
    int64_t RawBytes() const { return int64_t(rowBytes) * height; }
    // What the plane holds now: its raw rows or its compressed bands.
    int64_t HeldBytes() const { return raw ? RawBytes() : static_cast<int64_t>(packedBytes); }
    // The compressed bands in place of the raw block, which goes to `oldRaw`.
    template <typename P>
    void Pack(P&& from, TIEPixelBlock& oldRaw) {
        bands = std::move(from.bands);
        packed = std::move(from.block);
        packedBytes = from.bytes;
        oldRaw = std::move(raw);
    }
};

int WorkersFor(int items, int64_t rawBytes) { return IEWorkerCount(items, rawBytes >= ParallelBytes); }

// Calls rows(first, count) over the rows of a plane in bands, on several threads when large.
template <typename Rows>
void ForBands(int height, int64_t rawBytes, Rows&& rows) {
    const int bands = (height + BandRows - 1) / BandRows;
    IEParallelFor(bands, WorkersFor(bands, rawBytes), [&](int i) {
        const int first = i * BandRows;
        rows(first, std::min(BandRows, height - first));
    });
}

// The rows of r (whole bytes: r's left edge and width are in pixels of a byte or more, or r
// spans the whole width).
Plane CopyRaw(const TIEBitmap& bmp, const rtl::TRect& r) {
    Plane p;
    p.rowBytes = PixelBytesOf(r.Width(), bmp.PixelFormat());
    p.height = r.Height();
    p.byteX = PixelBytesOf(r.Left, bmp.PixelFormat());
    p.top = r.Top;
    if (p.RawBytes() == 0) return p;
    p.raw = IETakeBlock(static_cast<size_t>(p.RawBytes()), TIEBlockFill::Overwrite);
    if (!p.raw) throw EIEOutOfMemory("Not enough memory for the undo step");
    const size_t rb = static_cast<size_t>(p.rowBytes);
    uint8_t* raw = p.raw.get();
    ForBands(p.height, p.RawBytes(), [&](int first, int rows) {
        for (int y = first; y < first + rows; ++y)
            std::memcpy(raw + y * rb, bmp.ScanLine(p.top + y) + p.byteX, rb);
    });
    return p;
}

// The compressed bands of a plane: where they are, and the block holding them back to back.
struct Packed {
    std::vector<Band> bands;
    TIEPixelBlock block;
    size_t bytes = 0;
};

// Frees a block to the system, never to the pool: what a finished compression frees must leave the
// process, or the step that shrank would keep its raw size resident and mapped (a 40 MP layer's
// three steps had grown the program by 0.3 GB some seconds after the command, with no input).
void GiveBack(TIEPixelBlock& block) {
    block.get_deleter().pooled = false;
    block.reset();
}

// The pages of a mapped block past its first `keep` bytes go back to the system whenever it needs
// them (until then they stay, and writing them again costs nothing).
void ReleaseTail(const TIEPixelBlock& block, size_t keep) {
#if defined(__linux__)
    const size_t mapped = block.get_deleter().mapped;
    const size_t from = (keep + IELargeBlockBytes - 1) / IELargeBlockBytes * IELargeBlockBytes;
    if (mapped > from) madvise(block.get() + from, mapped - from, MADV_FREE);
#else
    (void)block;
    (void)keep;
#endif
}

enum class TPacking { Done, Stopped, NoGain };

// Photographs hardly shrink under a fast compressor (a few per cent, at about the CPU of the
// operation a step records), so a sample of bands spread over the plane goes first, and a plane
// whose sample saves less than 1/MinSaving of its bytes stays raw.
constexpr int ProbeEvery = 16;
constexpr int MinSaving = 8;

// Compresses the raw rows, band by band, straight into one block as long as the raw block (from
// the pixel pool, like it: a dropped step's block serves the next step, already faulted in). The
// sample bands come first in the block; each band records its rows, so the order is free. The
// bands then move into a block of their own size (the pages past them are released lazily where
// no such block can be had). NoGain when the sample does not pay or the data does
// not fit in that length: the step stays raw. Stopped when asked on the way.
template <typename Stop>
TPacking CompressPlane(const Plane& p, Packed& out, Stop&& stop) {
    out = Packed();
    if (p.RawBytes() == 0) return TPacking::Done;
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    if (!cctx) throw EIEException("Cannot start the undo compression");
    struct Free {
        ZSTD_CCtx* c;
        ~Free() { ZSTD_freeCCtx(c); }
    } freeCtx{cctx};
    if (ZSTD_isError(ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, ZstdLevel)))
        throw EIEException("Cannot start the undo compression");
    const size_t rb = static_cast<size_t>(p.rowBytes);
    const size_t capacity = static_cast<size_t>(p.RawBytes());
    out.block = IETakeBlock(capacity, TIEBlockFill::Overwrite);
    if (!out.block) throw EIEOutOfMemory("Not enough memory for the undo step");
    const int count = (p.height + BandRows - 1) / BandRows;
    out.bands.reserve(static_cast<size_t>(count));
    size_t used = 0;
    // Band i into the block after the ones before; false when it does not fit.
    auto pack = [&](int i) {
        Band b;
        b.firstRow = i * BandRows;
        b.rows = std::min(BandRows, p.height - b.firstRow);
        const size_t raw = rb * static_cast<size_t>(b.rows);
        const size_t n = ZSTD_compress2(cctx, out.block.get() + used, capacity - used,
                                        p.raw.get() + static_cast<size_t>(b.firstRow) * rb, raw);
        if (ZSTD_isError(n)) {
            if (ZSTD_getErrorCode(n) == ZSTD_error_dstSize_tooSmall) return false;
            throw EIEException("Undo compression failed");
        }
        b.offset = used;
        b.size = n;
        used += n;
        out.bands.push_back(b);
        return true;
    };
    const int first = std::min(ProbeEvery / 2, (count - 1) / 2);
    auto isSample = [&](int i) { return i >= first && (i - first) % ProbeEvery == 0; };
    size_t sampleRaw = 0;
    for (int i = first; i < count; i += ProbeEvery) {
        if (stop()) return TPacking::Stopped;
        if (!pack(i)) return TPacking::NoGain;
        sampleRaw += rb * static_cast<size_t>(out.bands.back().rows);
    }
    if (used * MinSaving > sampleRaw * (MinSaving - 1)) return TPacking::NoGain;
    for (int i = 0; i < count; ++i) {
        if (isSample(i)) continue;
        if (stop()) return TPacking::Stopped;
        if (!pack(i)) return TPacking::NoGain;
    }
    out.bytes = used;
    // The bands move into a block of their own size: the one of the raw length goes, mapping and all.
    if (TIEPixelBlock exact = IETakeUnpooledBlock(used)) {
        std::memcpy(exact.get(), out.block.get(), used);
        GiveBack(out.block);
        out.block = std::move(exact);
    } else {
        ReleaseTail(out.block, used);
    }
    return TPacking::Done;
}

void RestorePlane(const Plane& p, TIEBitmap& bmp) {
    const size_t rb = static_cast<size_t>(p.rowBytes);
    if (p.RawBytes() == 0) return;
    const auto row = [&](int y) { return bmp.ScanLine(p.top + y) + p.byteX; };
    if (p.raw) {
        const uint8_t* raw = p.raw.get();
        ForBands(p.height, p.RawBytes(), [&](int first, int rows) {
            for (int y = first; y < first + rows; ++y) std::memcpy(row(y), raw + y * rb, rb);
        });
        return;
    }
    IEParallelFor(static_cast<int>(p.bands.size()), WorkersFor(static_cast<int>(p.bands.size()), p.RawBytes()),
                  [&](int i) {
                      const Band& b = p.bands[static_cast<size_t>(i)];
                      const size_t raw = rb * static_cast<size_t>(b.rows);
                      // Rows that follow each other without padding take the band directly.
                      const bool direct = b.rows == 1 || row(b.firstRow + 1) == row(b.firstRow) + rb;
                      std::vector<uint8_t> temp;
                      uint8_t* dst = row(b.firstRow);
                      if (!direct) {
                          temp.resize(raw);
                          dst = temp.data();
                      }
                      const size_t n = ZSTD_decompress(dst, raw, p.packed.get() + b.offset, b.size);
                      if (ZSTD_isError(n) || n != raw) throw EIEException("Undo data is damaged");
                      if (!direct)
                          for (int r = 0; r < b.rows; ++r) std::memcpy(row(b.firstRow + r), temp.data() + r * rb, rb);
                  });
}

} // namespace

struct TIEUndoSnapshot::TData {
    std::mutex lock;
    std::condition_variable compressedSignal;
    Plane pixels, alpha; // raw until compressed; the raw blocks are never written after Take
    bool compressed = false; // guarded by lock: settled, each plane compressed or kept raw
    bool givenUp = false;    // guarded by lock: the step stays raw (worker stopped or failed)
    std::atomic<bool> cancelled{false};

    int64_t RawBytes() const { return pixels.RawBytes() + alpha.RawBytes(); }

    // Compresses both planes and swaps the bands in for the raw blocks; nothing when stopped. A
    // plane that barely shrinks (noise, a photograph) stays raw.
    template <typename Stop>
    void Compress(Stop&& stop) {
        Packed pb, ab;
        const TPacking p = CompressPlane(pixels, pb, stop);
        if (p != TPacking::Done) GiveBack(pb.block);
        const TPacking a = p == TPacking::Stopped ? TPacking::Stopped : CompressPlane(alpha, ab, stop);
        if (a != TPacking::Done) GiveBack(ab.block);
        if (p == TPacking::Stopped || a == TPacking::Stopped) {
            GiveUp();
            return;
        }
        TIEPixelBlock oldPixels, oldAlpha; // given back to the system outside the lock
        {
            std::lock_guard<std::mutex> g(lock);
            if (p == TPacking::Done) pixels.Pack(std::move(pb), oldPixels);
            if (a == TPacking::Done) alpha.Pack(std::move(ab), oldAlpha);
            compressed = true;
        }
        GiveBack(oldPixels);
        GiveBack(oldAlpha);
        compressedSignal.notify_all();
    }
    void GiveUp() {
        {
            std::lock_guard<std::mutex> g(lock);
            givenUp = true;
        }
        compressedSignal.notify_all();
    }
};

namespace {

// The one background worker: compresses queued steps oldest first. A step freed before its turn
// is skipped; one freed while compressing is dropped between bands. At process exit the worker
// stops between bands and is joined.
class TCompressWorker {
public:
    ~TCompressWorker() {
        {
            std::lock_guard<std::mutex> g(fLock);
            fStop = true;
            fQueue.clear();
        }
        fWake.notify_all();
        if (fThread.joinable()) fThread.join();
    }

    // False when no worker thread can be had (the caller compresses at once).
    bool Add(const std::shared_ptr<TIEUndoSnapshot::TData>& data) {
        std::lock_guard<std::mutex> g(fLock);
        if (fStop) return false;
        if (!fThread.joinable()) {
            try {
                fThread = rtl::StartThread([this] { Run(); });
            } catch (...) {
                return false;
            }
        }
        fQueue.push_back(data);
        fWake.notify_one();
        return true;
    }

private:
    void Run() {
        for (;;) {
            std::shared_ptr<TIEUndoSnapshot::TData> data;
            {
                std::unique_lock<std::mutex> g(fLock);
                fWake.wait(g, [this] { return fStop || !fQueue.empty(); });
                if (fStop) return;
                data = fQueue.front().lock();
                fQueue.pop_front();
            }
            if (!data || data->cancelled.load()) continue;
            try {
                data->Compress([&] { return data->cancelled.load() || StopAsked(); });
            } catch (...) {
                // Out of memory or a codec failure: the step simply stays raw.
                data->GiveUp();
            }
        }
    }
    bool StopAsked() {
        std::lock_guard<std::mutex> g(fLock);
        return fStop;
    }

    std::mutex fLock;
    std::condition_variable fWake;
    std::deque<std::weak_ptr<TIEUndoSnapshot::TData>> fQueue;
    bool fStop = false;
    std::thread fThread;
};

TCompressWorker& Worker() {
    static TCompressWorker worker;
    return worker;
}

} // namespace

namespace {
std::atomic<uint64_t> gNextSequence{1};
}

TIEUndoSnapshot::TIEUndoSnapshot() : Sequence(gNextSequence.fetch_add(1)), fData(std::make_shared<TData>()) {}

TIEUndoSnapshot::~TIEUndoSnapshot() {
    if (fData) fData->cancelled = true;
}

std::unique_ptr<TIEUndoSnapshot> TIEUndoSnapshot::Take(const TIEBitmap& bitmap) {
    return Take(bitmap, rtl::Rect(0, 0, bitmap.Width(), bitmap.Height()));
}

std::unique_ptr<TIEUndoSnapshot> TIEUndoSnapshot::Take(const TIEBitmap& bitmap, const rtl::TRect& region) {
    auto s = std::make_unique<TIEUndoSnapshot>();
    s->fWidth = bitmap.Width();
    s->fHeight = bitmap.Height();
    s->fFormat = bitmap.PixelFormat();
    s->fPalette = bitmap.Palette();
    rtl::TRect r = rtl::Rect(std::clamp(region.Left, 0, s->fWidth), std::clamp(region.Top, 0, s->fHeight),
                             std::clamp(region.Right, 0, s->fWidth), std::clamp(region.Bottom, 0, s->fHeight));
    if (r.Right < r.Left) r.Right = r.Left;
    if (r.Bottom < r.Top) r.Bottom = r.Top;
    // Pixels smaller than a byte share bytes with their neighbours: such a step keeps whole rows.
    if (TIEBitmap::BitCountOf(s->fFormat) < 8) {
        r.Left = 0;
        r.Right = s->fWidth;
    }
    s->fHasRegion = r != rtl::Rect(0, 0, s->fWidth, s->fHeight);
    s->fRegion = r;
    TData& d = *s->fData;
    d.pixels = CopyRaw(bitmap, r);
    if (bitmap.HasAlphaChannel()) {
        // AlphaChannel() only creates a channel when there is none, so reading it here changes nothing.
        const TIEBitmap* alpha = const_cast<TIEBitmap&>(bitmap).AlphaChannel();
        s->fHasAlpha = true;
        s->fAlphaFull = alpha->Full;
        d.alpha = CopyRaw(*alpha, r);
    }
    // A small step is compressed at once: cheaper than a hand-over, and its size is settled.
    if (d.RawBytes() < ParallelBytes || !Worker().Add(s->fData)) d.Compress([] { return false; });
    return s;
}

void TIEUndoSnapshot::Restore(TIEBitmap& bitmap) const {
    std::lock_guard<std::mutex> g(fData->lock); // the worker may not swap the planes meanwhile
    const bool sameGeometry = bitmap.Width() == fWidth && bitmap.Height() == fHeight && bitmap.PixelFormat() == fFormat;
    if (fHasRegion) {
        // The rest of the image is not in the step: it must be the image the step was taken from.
        if (!sameGeometry) throw EIEException("The undo step does not fit the image any more");
        for (int i = 0; i < 256; ++i) bitmap.SetPalette(i, fPalette[static_cast<size_t>(i)]);
        RestorePlane(fData->pixels, bitmap);
        if (!fHasAlpha) {
            // The channel was made by the command after the step: outside the rectangle it holds
            // nothing of the image.
            bitmap.RemoveAlphaChannel();
            return;
        }
        // An image without a channel is opaque outside the rectangle, as it was when the step was
        // taken (a redo step of a command that made the channel): an opaque channel takes the box.
        TIEBitmap* alpha = bitmap.AlphaChannel();
        RestorePlane(fData->alpha, *alpha);
        alpha->Full = fAlphaFull;
        return;
    }
    // Rows are written in place when the geometry is unchanged (a wrapped TBitmap stays wrapped);
    // a new block is written whole below.
    if (!sameGeometry) bitmap.AllocateForOverwrite(fWidth, fHeight, fFormat);
    for (int i = 0; i < 256; ++i) bitmap.SetPalette(i, fPalette[static_cast<size_t>(i)]);
    RestorePlane(fData->pixels, bitmap);
    if (!fHasAlpha) {
        bitmap.RemoveAlphaChannel();
        return;
    }
    TIEBitmap* alpha = bitmap.HasAlphaChannel() ? bitmap.AlphaChannel() : nullptr;
    if (!alpha || alpha->Width() != fWidth || alpha->Height() != fHeight || alpha->PixelFormat() != ie8g) {
        // A fresh channel: every byte is written below, so no opaque fill first.
        auto fresh = std::make_unique<TIEBitmap>();
        fresh->AllocateForOverwrite(fWidth, fHeight, ie8g);
        bitmap.ReplaceAlphaChannel(std::move(fresh));
        alpha = bitmap.AlphaChannel();
    }
    RestorePlane(fData->alpha, *alpha);
    alpha->Full = fAlphaFull;
}

int64_t TIEUndoSnapshot::ByteSize() const {
    std::lock_guard<std::mutex> g(fData->lock);
    return fData->pixels.HeldBytes() + fData->alpha.HeldBytes();
}

bool TIEUndoSnapshot::IsCompressed() const {
    std::lock_guard<std::mutex> g(fData->lock);
    return fData->compressed;
}

void TIEUndoSnapshot::WaitCompressed() const {
    std::unique_lock<std::mutex> g(fData->lock);
    fData->compressedSignal.wait(g, [this] { return fData->compressed || fData->givenUp; });
}

std::string TIEUndoStore::UndoCaption(int i) const {
    if (i < 0 || i >= UndoCount()) return "";
    return fUndo[fUndo.size() - 1 - static_cast<size_t>(i)]->Caption;
}

std::string TIEUndoStore::RedoCaption(int i) const {
    if (i < 0 || i >= RedoCount()) return "";
    return fRedo[fRedo.size() - 1 - static_cast<size_t>(i)]->Caption;
}

int64_t TIEUndoStore::ByteSize() const {
    int64_t n = 0;
    for (const auto& s : fUndo) n += s->ByteSize();
    for (const auto& s : fRedo) n += s->ByteSize();
    return n;
}

void TIEUndoStore::Retire(TSteps& q, size_t i) {
    if (!fMarks.empty()) fRetired.push_back(std::move(q[i]));
    q.erase(q.begin() + static_cast<std::ptrdiff_t>(i));
}

void TIEUndoStore::RetireAll(TSteps& q) {
    while (!q.empty()) Retire(q, q.size() - 1);
}

void TIEUndoStore::Trim(TSteps& q, int limit) {
    const size_t keep = static_cast<size_t>(std::max(1, limit));
    while (q.size() > keep) Retire(q, 0);
}

// Over the budget, the oldest steps of the list just pushed go first (its newest step always
// stays), then the oldest of the other list.
void TIEUndoStore::TrimToBudget(TSteps& pushed, TSteps& other) {
    const int64_t budget = UndoMemoryBudget.load();
    int64_t total = ByteSize();
    while (total > budget && pushed.size() > 1) {
        total -= pushed.front()->ByteSize();
        Retire(pushed, 0);
    }
    while (total > budget && !other.empty()) {
        total -= other.front()->ByteSize();
        Retire(other, 0);
    }
}

void TIEUndoStore::PushUndo(std::unique_ptr<TIEUndoSnapshot> s, int limit) {
    if (!s) return;
    if (!fMarks.empty()) fPushed.push_back(s.get());
    fUndo.push_back(std::move(s));
    Trim(fUndo, limit);
    TrimToBudget(fUndo, fRedo);
}

void TIEUndoStore::PushRedo(std::unique_ptr<TIEUndoSnapshot> s, int limit) {
    if (!s) return;
    fRedo.push_back(std::move(s));
    Trim(fRedo, limit);
    TrimToBudget(fRedo, fUndo);
}

void TIEUndoStore::BeginCommand() {
    TCommandMark mark;
    for (const auto& step : fUndo) mark.Undo.push_back(step.get());
    for (const auto& step : fRedo) mark.Redo.push_back(step.get());
    mark.Pushed = fPushed.size();
    fMarks.push_back(std::move(mark));
}

void TIEUndoStore::KeepForCommand(std::unique_ptr<TIEUndoSnapshot> s) {
    if (!s || fMarks.empty()) return;
    fPushed.push_back(s.get());
    fRetired.push_back(std::move(s));
}

std::vector<const TIEUndoSnapshot*> TIEUndoStore::CommandUndoSteps() const {
    if (fMarks.empty()) return {};
    return {fPushed.begin() + static_cast<std::ptrdiff_t>(fMarks.back().Pushed), fPushed.end()};
}

void TIEUndoStore::EndCommand(bool restore) {
    if (fMarks.empty()) return;
    TCommandMark mark = std::move(fMarks.back());
    fMarks.pop_back();
    if (restore) {
        // Every step there was at the start is in one of the lists or kept aside; the others
        // are the command's own and go.
        std::vector<std::unique_ptr<TIEUndoSnapshot>> all;
        for (TSteps* q : {&fUndo, &fRedo})
            for (auto& step : *q) all.push_back(std::move(step));
        for (auto& step : fRetired) all.push_back(std::move(step));
        fUndo.clear();
        fRedo.clear();
        fRetired.clear();
        const auto take = [&all](const TIEUndoSnapshot* p) {
            for (auto& step : all)
                if (step.get() == p) return std::move(step);
            return std::unique_ptr<TIEUndoSnapshot>();
        };
        for (const TIEUndoSnapshot* p : mark.Undo)
            if (auto step = take(p)) fUndo.push_back(std::move(step));
        for (const TIEUndoSnapshot* p : mark.Redo)
            if (auto step = take(p)) fRedo.push_back(std::move(step));
        // An outer command may still need what was aside before this one began: the steps not
        // taken back that an outer mark holds stay aside.
        for (auto& step : all)
            if (step) {
                bool outer = false;
                for (const TCommandMark& m : fMarks)
                    outer = outer || std::find(m.Undo.begin(), m.Undo.end(), step.get()) != m.Undo.end() ||
                            std::find(m.Redo.begin(), m.Redo.end(), step.get()) != m.Redo.end();
                if (outer) fRetired.push_back(std::move(step));
            }
        fPushed.resize(mark.Pushed);
    }
    if (fMarks.empty()) {
        fRetired.clear();
        fPushed.clear();
    }
}

} // namespace pictor
