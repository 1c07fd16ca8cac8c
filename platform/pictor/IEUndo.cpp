// Undo snapshots: the pixel rows (padding left out) deflated at level 1 in bands of rows, so that
// large images compress on several threads and each band inflates straight back into its rows.
#include "IEUndo.h"

#include <zlib.h>

#include <algorithm>

#include "IEGlobals.h"
#include "IEParallel.h"

namespace pictor {

namespace {

constexpr int BandRows = 64;
// Below this many raw bytes a snapshot is taken and restored on the caller's thread alone.
constexpr int64_t ParallelBytes = int64_t(4) << 20;

// Bytes of a row that hold pixels (the padding to 4 bytes is not kept).
int PixelBytesOf(int width, TIEPixelFormat format) {
    return static_cast<int>((static_cast<int64_t>(width) * TIEBitmap::BitCountOf(format) + 7) / 8);
}

// No bands at all when there are no pixel bytes (a zero width or height).
template <typename Band>
std::vector<Band> MakeBands(const TIEBitmap& bmp) {
    std::vector<Band> bands;
    const int height = bmp.Height();
    if (PixelBytesOf(bmp.Width(), bmp.PixelFormat()) == 0) return bands;
    for (int y = 0; y < height; y += BandRows) {
        Band b;
        b.firstRow = y;
        b.rows = std::min(BandRows, height - y);
        bands.push_back(std::move(b));
    }
    return bands;
}

std::vector<uint8_t> DeflateRows(const TIEBitmap& bmp, int firstRow, int rows, int rowBytes) {
    z_stream z{};
    if (deflateInit(&z, 1) != Z_OK) throw EIEException("Cannot start the undo compression");
    const uLong raw = static_cast<uLong>(rowBytes) * static_cast<uLong>(rows);
    std::vector<uint8_t> out(deflateBound(&z, raw));
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int rc = Z_OK;
    for (int r = 0; r < rows && rc == Z_OK; ++r) {
        z.next_in = const_cast<Bytef*>(bmp.ScanLine(firstRow + r));
        z.avail_in = static_cast<uInt>(rowBytes);
        rc = deflate(&z, r + 1 == rows ? Z_FINISH : Z_NO_FLUSH);
    }
    const uLong produced = z.total_out;
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw EIEException("Undo compression failed");
    out.resize(produced);
    out.shrink_to_fit();
    return out;
}

void InflateRows(const std::vector<uint8_t>& data, TIEBitmap& bmp, int firstRow, int rows, int rowBytes) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw EIEException("Cannot start the undo decompression");
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    bool ok = true;
    for (int r = 0; r < rows && ok; ++r) {
        z.next_out = bmp.ScanLine(firstRow + r);
        z.avail_out = static_cast<uInt>(rowBytes);
        while (z.avail_out > 0) {
            const int rc = inflate(&z, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END) { ok = false; break; }
            if (rc == Z_STREAM_END && z.avail_out > 0) { ok = false; break; }
        }
    }
    inflateEnd(&z);
    if (!ok) throw EIEException("Undo data is damaged");
}

int WorkersFor(size_t bands, int64_t rawBytes) {
    return IEWorkerCount(static_cast<int>(bands), rawBytes >= ParallelBytes);
}

template <typename Band>
void CompressBands(const TIEBitmap& bmp, std::vector<Band>& bands) {
    const int rowBytes = PixelBytesOf(bmp.Width(), bmp.PixelFormat());
    const int64_t raw = static_cast<int64_t>(rowBytes) * bmp.Height();
    IEParallelFor(static_cast<int>(bands.size()), WorkersFor(bands.size(), raw), [&](int i) {
        Band& b = bands[static_cast<size_t>(i)];
        b.data = DeflateRows(bmp, b.firstRow, b.rows, rowBytes);
    });
}

template <typename Band>
void DecompressBands(const std::vector<Band>& bands, TIEBitmap& bmp) {
    const int rowBytes = PixelBytesOf(bmp.Width(), bmp.PixelFormat());
    const int64_t raw = static_cast<int64_t>(rowBytes) * bmp.Height();
    IEParallelFor(static_cast<int>(bands.size()), WorkersFor(bands.size(), raw), [&](int i) {
        const Band& b = bands[static_cast<size_t>(i)];
        InflateRows(b.data, bmp, b.firstRow, b.rows, rowBytes);
    });
}

template <typename Band>
int64_t BandBytes(const std::vector<Band>& bands) {
    int64_t n = 0;
    for (const Band& b : bands) n += static_cast<int64_t>(b.data.size());
    return n;
}

} // namespace

std::unique_ptr<TIEUndoSnapshot> TIEUndoSnapshot::Take(const TIEBitmap& bitmap) {
    auto s = std::make_unique<TIEUndoSnapshot>();
    s->fWidth = bitmap.Width();
    s->fHeight = bitmap.Height();
    s->fFormat = bitmap.PixelFormat();
    s->fPalette = bitmap.Palette();
    s->fPixels = MakeBands<Band>(bitmap);
    CompressBands(bitmap, s->fPixels);
    if (bitmap.HasAlphaChannel()) {
        // AlphaChannel() only creates a channel when there is none, so reading it here changes nothing.
        const TIEBitmap* alpha = const_cast<TIEBitmap&>(bitmap).AlphaChannel();
        s->fHasAlpha = true;
        s->fAlphaFull = alpha->Full;
        s->fAlpha = MakeBands<Band>(*alpha);
        CompressBands(*alpha, s->fAlpha);
    }
    return s;
}

void TIEUndoSnapshot::Restore(TIEBitmap& bitmap) const {
    // Rows are written in place when the geometry is unchanged (a wrapped TBitmap stays wrapped).
    if (bitmap.Width() != fWidth || bitmap.Height() != fHeight || bitmap.PixelFormat() != fFormat)
        bitmap.Allocate(fWidth, fHeight, fFormat);
    for (int i = 0; i < 256; ++i) bitmap.SetPalette(i, fPalette[static_cast<size_t>(i)]);
    DecompressBands(fPixels, bitmap);
    if (!fHasAlpha) {
        bitmap.RemoveAlphaChannel();
        return;
    }
    TIEBitmap* alpha = bitmap.HasAlphaChannel() ? bitmap.AlphaChannel() : nullptr;
    if (!alpha || alpha->Width() != fWidth || alpha->Height() != fHeight || alpha->PixelFormat() != ie8g) {
        // A fresh channel: every byte is inflated below, so no opaque fill first.
        bitmap.ReplaceAlphaChannel(std::make_unique<TIEBitmap>(fWidth, fHeight, ie8g));
        alpha = bitmap.AlphaChannel();
    }
    DecompressBands(fAlpha, *alpha);
    alpha->Full = fAlphaFull;
}

int64_t TIEUndoSnapshot::ByteSize() const { return BandBytes(fPixels) + BandBytes(fAlpha); }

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

void TIEUndoStore::Trim(std::deque<std::unique_ptr<TIEUndoSnapshot>>& q, int limit) {
    const size_t keep = static_cast<size_t>(std::max(1, limit));
    while (q.size() > keep) q.pop_front();
}

namespace {
// Over the budget, the oldest steps of the list just pushed to go first (its newest step always
// stays), then the oldest of the other list.
void TrimToBudget(std::deque<std::unique_ptr<TIEUndoSnapshot>>& pushed,
                  std::deque<std::unique_ptr<TIEUndoSnapshot>>& other, int64_t total) {
    const int64_t budget = UndoMemoryBudget.load();
    while (total > budget && pushed.size() > 1) {
        total -= pushed.front()->ByteSize();
        pushed.pop_front();
    }
    while (total > budget && !other.empty()) {
        total -= other.front()->ByteSize();
        other.pop_front();
    }
}
} // namespace

void TIEUndoStore::PushUndo(std::unique_ptr<TIEUndoSnapshot> s, int limit) {
    if (!s) return;
    fUndo.push_back(std::move(s));
    Trim(fUndo, limit);
    TrimToBudget(fUndo, fRedo, ByteSize());
}

void TIEUndoStore::PushRedo(std::unique_ptr<TIEUndoSnapshot> s, int limit) {
    if (!s) return;
    fRedo.push_back(std::move(s));
    Trim(fRedo, limit);
    TrimToBudget(fRedo, fUndo, ByteSize());
}

} // namespace pictor
