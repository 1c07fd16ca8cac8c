#include "iefft.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "IEBitmap_Convert.h"
#include "IEParallel.h"

namespace pictor {

namespace {

using cplx = std::complex<double>;

// Plain products: std::complex's operator* guards NaN and infinity at some cost.
inline cplx Mul(cplx a, cplx b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// In-place iterative radix-2 transform of n (a power of two) values; the sign of the exponent is
// negative forwards and positive for the inverse (no scaling here).
class TFFT {
public:
    explicit TFFT(int n) : fN(n), fTw(static_cast<size_t>(std::max(1, n / 2))), fRev(static_cast<size_t>(n)) {
        for (int k = 0; k < n / 2; ++k) {
            const double a = -2.0 * std::numbers::pi * k / n;
            fTw[static_cast<size_t>(k)] = {std::cos(a), std::sin(a)};
        }
        int bits = 0;
        while ((1 << bits) < n) ++bits;
        for (int i = 0; i < n; ++i) {
            int r = 0;
            for (int b = 0; b < bits; ++b)
                if (i & (1 << b)) r |= 1 << (bits - 1 - b);
            fRev[static_cast<size_t>(i)] = r;
        }
    }
    void Run(cplx* a, bool inverse) const {
        const int n = fN;
        for (int i = 0; i < n; ++i) {
            const int r = fRev[static_cast<size_t>(i)];
            if (i < r) std::swap(a[i], a[r]);
        }
        for (int len = 2; len <= n; len <<= 1) {
            const int half = len / 2, step = n / len;
            for (int i = 0; i < n; i += len)
                for (int j = 0; j < half; ++j) {
                    cplx w = fTw[static_cast<size_t>(j) * step];
                    if (inverse) w = std::conj(w);
                    const cplx u = a[i + j], v = Mul(a[i + j + half], w);
                    a[i + j] = u + v;
                    a[i + j + half] = u - v;
                }
        }
    }

private:
    int fN;
    std::vector<cplx> fTw;
    std::vector<int> fRev;
};

// A transform does some log2(n) operations on each value, so planes from this many values on
// spread their lines and channels over the processors (the previews dialog's 512 x 256 among them).
constexpr int64_t kThreadedValues = int64_t(1) << 15;

// Threads for `count` independent lines or channels of a plane of `values` values.
int Workers(int count, int64_t values) { return IEWorkerCount(count, values >= kThreadedValues); }

// Rows 0..rows - 1 of a cw-wide plane, each transformed on its own (so on any thread).
void RowPass(cplx* data, int cw, int rows, const TFFT& fft, bool inverse) {
    IEParallelFor(rows, Workers(rows, int64_t(cw) * rows),
                  [&](int y) { fft.Run(data + static_cast<size_t>(y) * cw, inverse); });
}

// Every column of a cw x ch plane, through a contiguous buffer; groups of columns on any thread.
void ColumnPass(cplx* data, int cw, int ch, const TFFT& fft, bool inverse) {
    constexpr int kGroup = 16;
    const int groups = (cw + kGroup - 1) / kGroup;
    IEParallelFor(groups, Workers(groups, int64_t(cw) * ch), [&](int g) {
        std::vector<cplx> col(static_cast<size_t>(ch));
        for (int x = g * kGroup; x < std::min(cw, (g + 1) * kGroup); ++x) {
            for (int y = 0; y < ch; ++y) col[static_cast<size_t>(y)] = data[static_cast<size_t>(y) * cw + x];
            fft.Run(col.data(), inverse);
            for (int y = 0; y < ch; ++y) data[static_cast<size_t>(y) * cw + x] = col[static_cast<size_t>(y)];
        }
    });
}

// fn(c) for every channel of a transform of `values` values a channel, the channels on any thread;
// done(c) on the caller's thread in channel order, once channel c is finished.
template <typename Fn, typename Done>
void ForEachChannel(int channels, int64_t values, Fn&& fn, Done&& done) {
    IEParallelBands(0, channels, 1, Workers(channels, values) > 1 ? IEParallelPixels : 0,
                    [&](int c, int) { fn(c); }, done);
}

uint8_t ClampRound(double v) {
    if (!(v > 0.0)) return 0; // NaN too
    if (v >= 255.0) return 255;
    return static_cast<uint8_t>(std::nearbyint(v));
}

} // namespace

int TIEFtImage::PaddedSize(int n) {
    if (n > (1 << 30)) throw EIEException("Image too large for a Fourier transform");
    int p = 1;
    while (p < n) p <<= 1;
    return p;
}

const std::complex<double>* TIEFtImage::Channel(int c) const {
    return c >= 0 && c < static_cast<int>(fData.size()) ? fData[static_cast<size_t>(c)].data() : nullptr;
}

void TIEFtImage::Report(int done, int total) const {
    if (OnProgress.Assigned()) OnProgress(const_cast<TIEFtImage*>(this), static_cast<int>(int64_t(100) * done / total));
}

void TIEFtImage::BuildFT(const TIEBitmap& bitmap, TIEFtImageType ImageType) {
    const int W = bitmap.Width(), H = bitmap.Height();
    if (ImageType != ieitRGB && ImageType != ieitGrayscale) {
        fType = ieitUnknown;
        fData.clear();
        fWidth = W;
        fHeight = H;
        fCW = fCH = 0;
        return;
    }
    const int cw = PaddedSize(W), ch = PaddedSize(H);
    const int channels = ImageType == ieitRGB ? 3 : 1;
    // Built aside, so that a failure leaves the earlier transform.
    std::vector<std::vector<cplx>> data(static_cast<size_t>(channels));
    for (auto& d : data) d.assign(static_cast<size_t>(cw) * static_cast<size_t>(ch), cplx(0.0, 0.0));
    if (W > 0 && H > 0) {
        TIEBitmap row(W, 1, ImageType == ieitRGB ? ie24RGB : ie8g);
        for (int y = 0; y < H; ++y) {
            IEConvertRow(bitmap, y, 0, row, 0, 0, W);
            const uint8_t* p = row.ScanLine(0);
            for (int x = 0; x < W; ++x) {
                const size_t i = static_cast<size_t>(y) * cw + x;
                if (channels == 1) {
                    data[0][i] = p[x];
                } else {
                    data[0][i] = p[x * 3 + 2]; // red
                    data[1][i] = p[x * 3 + 1];
                    data[2][i] = p[x * 3 + 0];
                }
            }
        }
    }
    const TFFT rows(cw), cols(ch);
    const int total = channels * 2;
    ForEachChannel(
        channels, int64_t(cw) * ch,
        [&](int c) {
            cplx* d = data[static_cast<size_t>(c)].data();
            // Rows below the source are zero and stay zero.
            RowPass(d, cw, std::min(H, ch), rows, false);
            ColumnPass(d, cw, ch, cols, false);
        },
        [&](int c) {
            Report(2 * c + 1, total);
            Report(2 * c + 2, total);
        });
    fData.swap(data);
    fType = ImageType;
    fWidth = W;
    fHeight = H;
    fCW = cw;
    fCH = ch;
}

void TIEFtImage::ClearEllipse(double radiusX, double radiusY, bool inside) {
    if (!HasTransform()) return;
    const bool empty = !(radiusX > 0.0 && radiusY > 0.0);
    const int hw = fCW / 2, hh = fCH / 2;
    for (auto& d : fData)
        for (int y = 0; y < fCH; ++y) {
            // Stored row y shows at picture row (y + hh) % CH, as GetFTImage draws it.
            const double ny = empty ? 0.0 : ((y + hh) % fCH - hh) / radiusY;
            cplx* row = d.data() + static_cast<size_t>(y) * fCW;
            for (int x = 0; x < fCW; ++x) {
                bool in = false;
                if (!empty) {
                    const double nx = ((x + hw) % fCW - hw) / radiusX;
                    in = nx * nx + ny * ny <= 1.0;
                }
                if (in == inside) row[x] = cplx(0.0, 0.0);
            }
        }
}

void TIEFtImage::GetFTImage(TIEBitmap& bitmap) const {
    if (!HasTransform()) return;
    TIEBitmap out(fCW, fCH, ie24RGB);
    const int hw = fCW / 2, hh = fCH / 2;
    // Each channel writes its own byte of the pixels (a grey transform all three).
    ForEachChannel(static_cast<int>(fData.size()), int64_t(fCW) * fCH, [&](int channel) {
        const size_t c = static_cast<size_t>(channel);
        const std::vector<cplx>& d = fData[c];
        double maxMag = 0.0;
        for (const cplx& v : d) maxMag = std::max(maxMag, std::sqrt(v.real() * v.real() + v.imag() * v.imag()));
        const double denom = std::log(1.0 + maxMag);
        for (int y = 0; y < fCH; ++y) {
            const cplx* src = d.data() + static_cast<size_t>((y + hh) % fCH) * fCW;
            TRGB* dst = out.Row<TRGB>(y);
            for (int x = 0; x < fCW; ++x) {
                const cplx v = src[(x + hw) % fCW];
                const double mag = std::sqrt(v.real() * v.real() + v.imag() * v.imag());
                const uint8_t b = maxMag == 0.0 ? 0 : ClampRound(255.0 * std::log(1.0 + mag) / denom);
                if (fData.size() == 1) {
                    dst[x].r = dst[x].g = dst[x].b = b;
                } else if (c == 0) {
                    dst[x].r = b;
                } else if (c == 1) {
                    dst[x].g = b;
                } else {
                    dst[x].b = b;
                }
            }
        }
    }, [](int) {});
    bitmap.AssignImage(out);
}

void TIEFtImage::BuildBitmap(TIEBitmap& bitmap) const {
    if (!HasTransform()) return;
    const bool grey = fType == ieitGrayscale;
    TIEBitmap out(fWidth, fHeight, grey ? ie8g : ie24RGB);
    const TFFT rows(fCW), cols(fCH);
    const double scale = 1.0 / (static_cast<double>(fCW) * static_cast<double>(fCH));
    const int total = static_cast<int>(fData.size()) * 2;
    // Each channel writes its own byte of the pixels.
    ForEachChannel(static_cast<int>(fData.size()), int64_t(fCW) * fCH, [&](int channel) {
        const size_t c = static_cast<size_t>(channel);
        std::vector<cplx> work = fData[c];
        ColumnPass(work.data(), fCW, fCH, cols, true);
        // Only the source's rows are wanted back.
        RowPass(work.data(), fCW, fHeight, rows, true);
        for (int y = 0; y < fHeight; ++y) {
            const cplx* src = work.data() + static_cast<size_t>(y) * fCW;
            uint8_t* dst = out.ScanLine(y);
            for (int x = 0; x < fWidth; ++x) {
                const uint8_t v = ClampRound(src[x].real() * scale);
                if (grey) dst[x] = v;
                else dst[x * 3 + (2 - static_cast<int>(c))] = v; // channels red, green, blue
            }
        }
    }, [&](int c) {
        Report(2 * c + 1, total);
        Report(2 * c + 2, total);
    });
    bitmap.AssignImage(out);
}

} // namespace pictor
