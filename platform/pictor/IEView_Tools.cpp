// The view's mouse tools: marquee, ellipse, polygon and lasso selection, the magic wand, moving
// and resizing selections and layers, panning and zooming; the selection runs they fire; the
// polygon rasteriser and the mask outline that the tools and the selection share.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <emmintrin.h>
#include <utility>

#include "../../processing/MagicWand.h"
#include "IECommand.h"
#include "IEView.h"

namespace pictor {

// ---- Polygon rasteriser ----

namespace {

// Rows are tested at their centres y + 0.5; with integer vertices an edge from ya to yb
// (ya < yb) crosses the centres of rows ya .. yb - 1.
struct TPolyEdge {
    int row0, row1; // rows row0 .. row1 - 1, clipped
    TPoint a, b;    // a is the upper end
};

int ClampedCeil(double v) {
    if (!(v > -2147483647.0)) return INT_MIN + 1; // NaN never reaches here (finite inputs)
    if (v >= 2147483647.0) return INT_MAX;
    return static_cast<int>(std::ceil(v));
}

void PolygonSpansOne(const TPoint* pts, size_t n, int width, int height,
                     const std::function<void(int, int, int)>& span) {
    if (n < 3 || width <= 0 || height <= 0) return;
    std::vector<TPolyEdge> edges;
    edges.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        TPoint a = pts[i], b = pts[(i + 1) % n];
        if (a.y == b.y) continue; // horizontal edges cross no row centre
        if (b.y < a.y) std::swap(a, b);
        const int r0 = std::max(a.y, 0);
        const int r1 = static_cast<int>(std::min<int64_t>(b.y, height));
        if (r0 >= r1) continue;
        edges.push_back(TPolyEdge{r0, r1, a, b});
    }
    if (edges.empty()) return;
    std::sort(edges.begin(), edges.end(), [](const TPolyEdge& l, const TPolyEdge& r) { return l.row0 < r.row0; });
    std::vector<const TPolyEdge*> active;
    std::vector<double> xs;
    size_t next = 0;
    int y = edges.front().row0;
    while (y < height && (next < edges.size() || !active.empty())) {
        if (active.empty() && edges[next].row0 > y) y = edges[next].row0; // skip empty rows
        while (next < edges.size() && edges[next].row0 == y) active.push_back(&edges[next++]);
        std::erase_if(active, [y](const TPolyEdge* e) { return e->row1 <= y; });
        const double yc = y + 0.5;
        xs.clear();
        for (const TPolyEdge* e : active)
            xs.push_back(e->a.x + (yc - e->a.y) * (double(e->b.x) - e->a.x) / (double(e->b.y) - e->a.y));
        // Few crossings a row: insertion sort beats the general one.
        for (size_t i = 1; i < xs.size(); ++i)
            for (size_t j = i; j > 0 && xs[j] < xs[j - 1]; --j) std::swap(xs[j], xs[j - 1]);
        for (size_t k = 0; k + 1 < xs.size(); k += 2) {
            // Columns whose centre x + 0.5 lies in [xs[k], xs[k + 1]).
            const int from = std::max(ClampedCeil(xs[k] - 0.5), 0);
            const int to = std::min(ClampedCeil(xs[k + 1] - 0.5) - 1, width - 1);
            if (from <= to) span(y, from, to);
        }
        ++y;
    }
}

} // namespace

void IEPolygonSpans(const std::vector<TPoint>& pts, int width, int height,
                    const std::function<void(int, int, int)>& span) {
    size_t start = 0;
    for (size_t i = 0; i <= pts.size(); ++i)
        if (i == pts.size() || pts[i] == IESelBreak) {
            PolygonSpansOne(pts.data() + start, i - start, width, height, span);
            start = i + 1;
        }
}

void IEFillPolygon(TIEMask& mask, const std::vector<TPoint>& pts, int value) {
    IEPolygonSpans(pts, mask.Width(), mask.Height(),
                   [&](int y, int x1, int x2) { mask.FillRect(x1, y, x2, y, value); });
}

// ---- Mask outline ----

namespace {

// A row of the mask's box as bits (set = selected), bit i for column x1 - 1 + i, so the columns
// just outside the box read clear; one spare word of zeros ends every search.
struct TBitRow {
    std::vector<uint64_t> w;
    explicit TBitRow(size_t bits) : w(bits / 64 + 2, 0) {}
    bool Get(size_t i) const { return (w[i >> 6] >> (i & 63)) & 1u; }
    // First set (want = true) or clear bit at or after i.
    size_t Next(size_t i, bool want) const {
        size_t k = i >> 6;
        uint64_t v = (want ? w[k] : ~w[k]) & (~uint64_t(0) << (i & 63));
        while (!v) {
            if (++k == w.size()) return k * 64;
            v = want ? w[k] : ~w[k];
        }
        return k * 64 + static_cast<size_t>(__builtin_ctzll(v));
    }
};

void ReadMaskRow(const TIEMask& mask, int y, int x1, int width, TBitRow& row) {
    std::fill(row.w.begin(), row.w.end(), 0);
    if (mask.BitsPerPixel() == 8) {
        const uint8_t* s = mask.ScanLine(y) + x1;
        int i = 0;
        // Sixteen pixels at a time: one bit each for "not zero".
        const __m128i zero = _mm_setzero_si128();
        for (; i + 16 <= width; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            const uint64_t m = ~static_cast<uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))) & 0xFFFFu;
            if (!m) continue;
            const size_t p = static_cast<size_t>(i) + 1;
            row.w[p >> 6] |= m << (p & 63);
            if ((p & 63) > 48) row.w[(p >> 6) + 1] |= m >> (64 - (p & 63));
        }
        for (; i < width; ++i)
            if (s[i]) row.w[size_t(i + 1) >> 6] |= uint64_t(1) << ((i + 1) & 63);
    } else {
        for (int i = 0; i < width; ++i)
            if (mask.GetPixel(x1 + i, y)) row.w[size_t(i + 1) >> 6] |= uint64_t(1) << ((i + 1) & 63);
    }
}

} // namespace

std::vector<TIEOutlineSegment> IEMaskOutline(const TIEMask& mask) {
    std::vector<TIEOutlineSegment> out;
    if (mask.IsEmpty()) return out;
    const int x1 = mask.fX1, x2 = mask.fX2, y1 = mask.fY1, y2 = mask.fY2;
    const int w = x2 - x1 + 1;
    const size_t bits = static_cast<size_t>(w) + 2;
    TBitRow prev(bits), cur(bits), diff(bits), vprev(bits), vcur(bits);
    std::vector<int> vstart(static_cast<size_t>(w) + 1, 0); // start row of the vertical edge left of x1 + j
    // Runs of set bits of diff, as horizontal segments on the line yb.
    auto horizontal = [&](int yb) {
        for (size_t k = 0; k < diff.w.size(); ++k) diff.w[k] = prev.w[k] ^ cur.w[k];
        for (size_t i = diff.Next(0, true); i < bits; i = diff.Next(i, true)) {
            const size_t e = diff.Next(i, false);
            out.push_back(TIEOutlineSegment{x1 - 1 + int(i), yb, x1 - 1 + int(e), yb});
            i = e;
        }
    };
    for (int y = y1; y <= y2 + 1; ++y) {
        if (y <= y2) ReadMaskRow(mask, y, x1, w, cur);
        else std::fill(cur.w.begin(), cur.w.end(), 0);
        horizontal(y);
        // Vertical edge j (left of column x1 + j) where bits j and j + 1 differ.
        for (size_t k = 0; k < cur.w.size(); ++k) {
            const uint64_t next = k + 1 < cur.w.size() ? cur.w[k + 1] : 0;
            vcur.w[k] = cur.w[k] ^ ((cur.w[k] >> 1) | (next << 63));
        }
        // Edges that start or stop on this row.
        for (size_t k = 0; k < diff.w.size(); ++k) diff.w[k] = vprev.w[k] ^ vcur.w[k];
        for (size_t j = diff.Next(0, true); j < bits; j = diff.Next(j + 1, true)) {
            if (vcur.Get(j)) vstart[j] = y;
            else out.push_back(TIEOutlineSegment{x1 + int(j), vstart[j], x1 + int(j), y});
        }
        std::swap(prev, cur);
        std::swap(vprev, vcur);
    }
    return out;
}

// ---- Tool state ----

namespace {
enum class TShape { None, Rect, Ellipse };
enum class TDrag { None, Pan, Zoom, Rect, Ellipse, Lasso, MoveSel, ResizeSel, MoveLayer, ResizeLayer };
constexpr int kGripRadius = 4;   // screen pixels around a grip that pick it
constexpr int kCloseRadius = 4;  // screen pixels around the first vertex that close a polygon
constexpr int kClickSlack = 2;   // a press and release this close count as a click
} // namespace

struct TIEToolState {
    // The shape the tools last left as the selection (for its grips), with the selection's box
    // then: a selection changed in another way no longer matches and shows no grips.
    TShape shape = TShape::None;
    int sx1 = 0, sy1 = 0, sx2 = 0, sy2 = 0; // corners, right and bottom exclusive
    int boxX1 = 0, boxY1 = 0, boxX2 = -1, boxY2 = -1;
    rtl::TGUID shapeLayer;

    // The selection run under way.
    bool run = false;
    TIESelOp op = iespReplace;
    rtl::TGUID runLayer;
    TIEMask baseMask;
    bool baseSelected = false;
    std::vector<TPoint> basePoly;
    TShape baseShape = TShape::None;
    int baseSx1 = 0, baseSy1 = 0, baseSx2 = 0, baseSy2 = 0;
    std::vector<TPoint> pts;        // the open polygon of a polygon or lasso run
    bool polygonClicks = false;     // the run takes clicks: a release does not end it
    bool freehand = false;          // with clicks too: a drag of the run's first press closes on release
    bool firstPress = false;        // the press under way opened the run
    bool polygonOpen = false;

    // The press being dragged.
    TDrag drag = TDrag::None;
    vcl::TMouseButton button = vcl::mbLeft;
    int downX = 0, downY = 0;       // client position of the press
    int bx0 = 0, by0 = 0;           // bitmap corner under the press
    int lastBx = INT_MIN, lastBy = INT_MIN;
    bool moved = false;
    int grip = -1;
    int view0X = 0, view0Y = 0;
    int layer = -1, pos0X = 0, pos0Y = 0, w0 = 0, h0 = 0, lx0 = 0, ly0 = 0;

    bool capture = false;
    // Kept between runs so a drag on a large layer reuses its memory instead of faulting in
    // fresh pages at every step.
    TIEMask scratch;
};

void TIEToolStateDeleter::operator()(TIEToolState* s) const { delete s; }

TIEToolState& TPictorView::Tools() {
    if (!fTools) fTools.reset(new TIEToolState());
    return *fTools;
}

// An all-clear 8-bit mask of the selection mask's size (cleared over its last box only).
TIEMask& TPictorView::ScratchShape() {
    TIEMask& m = Tools().scratch;
    if (m.Width() != fMask.Width() || m.Height() != fMask.Height() || m.BitsPerPixel() != 8) {
        m.AllocateBits(fMask.Width(), fMask.Height(), 8);
    } else if (!m.IsEmpty()) {
        for (int y = m.fY1; y <= m.fY2; ++y) std::fill(m.ScanLine(y) + m.fX1, m.ScanLine(y) + m.fX2 + 1, uint8_t(0));
        m.fX1 = m.fY1 = 0;
        m.fX2 = m.fY2 = -1;
    }
    return m;
}

const std::vector<TPoint>& TPictorView::ToolPolygon() const {
    static const std::vector<TPoint> none;
    return fTools && fTools->polygonOpen ? fTools->pts : none;
}

bool TPictorView::SelectionRunning() const { return fTools && fTools->run; }

// ---- Coordinates ----

namespace {
int FloorToInt(double v) {
    if (!(v > -2147483648.0)) return INT_MIN; // NaN too
    if (v >= 2147483647.0) return INT_MAX;
    return static_cast<int>(std::floor(v));
}
int RoundToInt(double v) {
    if (!(v > -2147483648.0)) return INT_MIN;
    if (v >= 2147483647.0) return INT_MAX;
    return static_cast<int>(std::nearbyint(v));
}
// Far enough off any bitmap, and differences of two such positions stay in range.
int FarClamp(int64_t v) {
    constexpr int64_t kFar = int64_t(1) << 30;
    return static_cast<int>(std::clamp(v, -kFar, kFar));
}
TIESelOp OpOfShift(vcl::TShiftState shift) {
    if (shift & vcl::ssAlt) return iespSubtract;
    if (shift & vcl::ssShift) return iespAdd;
    return iespReplace;
}
} // namespace

// Client position to the current layer's bitmap: layer 0 space through XScr2Bmp, then the
// layer's position and, for a layer drawn stretched, its scale.
void TPictorView::ClientToLayerBmp(int x, int y, int& bx, int& by) const {
    const TIELayer& l = *CurrentLayer();
    const int bw = l.BitmapWidth(), bh = l.BitmapHeight(), dw = l.Width(), dh = l.Height();
    if (dw == bw) bx = FarClamp(int64_t(XScr2Bmp(x)) - l.PosX);
    else if (dw <= 0) bx = INT_MIN;
    else bx = FloorToInt(((double(x) - OffsetX() + ViewX()) * 100.0 / Zoom() - l.PosX) * bw / dw + 1e-7);
    if (dh == bh) by = FarClamp(int64_t(YScr2Bmp(y)) - l.PosY);
    else if (dh <= 0) by = INT_MIN;
    else by = FloorToInt(((double(y) - OffsetY() + ViewY()) * 100.0 / Zoom() - l.PosY) * bh / dh + 1e-7);
    bx = FarClamp(bx);
    by = FarClamp(by);
}

// The client position of a corner of the current layer's bitmap.
void TPictorView::LayerBmpToClient(int bx, int by, int& x, int& y) const {
    const TIELayer& l = *CurrentLayer();
    const int bw = l.BitmapWidth(), bh = l.BitmapHeight(), dw = l.Width(), dh = l.Height();
    x = XBmp2Scr(l.PosX + (bw > 0 && dw != bw ? RoundToInt(double(bx) * dw / bw) : bx));
    y = YBmp2Scr(l.PosY + (bh > 0 && dh != bh ? RoundToInt(double(by) * dh / bh) : by));
}

bool TPictorView::ToolsCanSelect() const {
    const TIELayer& l = *CurrentLayer();
    return ClientWidth() > 0 && ClientHeight() > 0 && !IsEmpty() && l.BitmapWidth() > 0 && l.BitmapHeight() > 0 &&
           l.Width() > 0 && l.Height() > 0;
}

// ---- Selection runs ----

void TPictorView::BeginSelectionRun(TIESelOp op) {
    TIEToolState& s = Tools();
    OnSelectionChanging(this);
    FitMask();
    // The copy first: when it cannot be had, no run has begun and the selection stays.
    TIEMask base(fMask);
    s.run = true;
    s.op = op;
    s.runLayer = CurrentLayer()->GUID();
    s.baseMask = std::move(base);
    s.baseSelected = fSelected;
    s.basePoly = fPolySel;
    s.baseShape = ShapeMatchesSelection() ? s.shape : TShape::None;
    s.baseSx1 = s.sx1; s.baseSy1 = s.sy1; s.baseSx2 = s.sx2; s.baseSy2 = s.sy2;
    s.pts.clear();
    s.polygonOpen = false;
    s.polygonClicks = false;
    s.freehand = false;
    s.firstPress = false;
}

// True when the run was cut (its layer is no longer the current one): it has then been ended.
bool TPictorView::SelectionRunCut() {
    TIEToolState& s = Tools();
    if (!s.run) return false;
    if (CurrentLayer()->GUID() == s.runLayer) return false;
    EndSelectionRun();
    return true;
}

bool TPictorView::SelectionStep() {
    if (SelectionRunCut() || !Tools().run) return false;
    OnSelectionChanging(this);
    return Tools().run; // a handler may have ended it
}

void TPictorView::EndSelectionRun() {
    TIEToolState& s = Tools();
    if (!s.run) return;
    s.run = false;
    s.pts.clear();
    // The open polygon's lines are drawn over the picture: shown again without them.
    if (s.polygonOpen) FrontBufferChanged();
    s.polygonOpen = false;
    if (s.drag != TDrag::Pan && s.drag != TDrag::Zoom && s.drag != TDrag::MoveLayer && s.drag != TDrag::ResizeLayer)
        s.drag = TDrag::None;
    s.basePoly.clear();
    RememberShapeBox();
    OnSelectionChange(this);
}

void TPictorView::CancelSelectionRun() {
    TIEToolState& s = Tools();
    if (!s.run) return;
    if (CurrentLayer()->GUID() == s.runLayer) {
        // Moved back, not copied: a run cancelled because memory ran out asks for none.
        fMask = std::move(s.baseMask);
        fSelected = s.baseSelected;
        fPolySel = s.basePoly;
        s.shape = s.baseShape;
        s.sx1 = s.baseSx1; s.sy1 = s.baseSy1; s.sx2 = s.baseSx2; s.sy2 = s.baseSy2;
        Invalidate();
    }
    EndSelectionRun();
}

void TPictorView::RememberShapeBox() {
    TIEToolState& s = Tools();
    s.boxX1 = fMask.fX1; s.boxY1 = fMask.fY1; s.boxX2 = fMask.fX2; s.boxY2 = fMask.fY2;
    s.shapeLayer = CurrentLayer()->GUID();
}

bool TPictorView::ShapeMatchesSelection() const {
    if (!fTools || fTools->shape == TShape::None || !fSelected) return false;
    const TIEToolState& s = *fTools;
    return s.shapeLayer == CurrentLayer()->GUID() && fMask.fX1 == s.boxX1 && fMask.fY1 == s.boxY1 &&
           fMask.fX2 == s.boxX2 && fMask.fY2 == s.boxY2;
}

// The selection becomes the run's base combined with shape (8-bit, current-layer size) by the
// run's operation. poly is the shape's outline (empty when it has none).
void TPictorView::ApplyRunShape(const TIEMask& shape, const std::vector<TPoint>& poly) {
    TIEToolState& s = Tools();
    const int w = fMask.Width(), h = fMask.Height();
    const bool base = s.op != iespReplace && s.baseSelected && !s.baseMask.IsEmpty() && s.baseMask.Width() == w &&
                      s.baseMask.Height() == h;
    const TIEMask& b = s.baseMask;
    TIEMask& result = fMask; // written in place: same size, no new pages
    result.Clear();
    if (result.BitsPerPixel() == 8 && shape.BitsPerPixel() == 8 && shape.Width() == w && shape.Height() == h &&
        (!base || b.BitsPerPixel() == 8)) {
        // Row by row over the two boxes: the lasso's release on a large layer stays quick.
        if (base)
            for (int y = b.fY1; y <= b.fY2; ++y) {
                const uint8_t* bs = b.ScanLine(y);
                const uint8_t* ss = shape.ScanLine(y);
                uint8_t* r = result.ScanLine(y);
                if (s.op == iespAdd) std::copy(bs + b.fX1, bs + b.fX2 + 1, r + b.fX1);
                else
                    for (int x = b.fX1; x <= b.fX2; ++x) r[x] = ss[x] ? 0 : bs[x];
            }
        if (s.op != iespSubtract && !shape.IsEmpty())
            for (int y = shape.fY1; y <= shape.fY2; ++y) {
                const uint8_t* ss = shape.ScanLine(y);
                uint8_t* r = result.ScanLine(y);
                for (int x = shape.fX1; x <= shape.fX2; ++x) r[x] = std::max(r[x], ss[x]);
            }
        result.SyncRect();
    } else {
        if (base)
            for (int y = b.fY1; y <= b.fY2; ++y)
                for (int x = b.fX1; x <= b.fX2; ++x) {
                    const int v = b.GetPixel(x, y);
                    if (v && (s.op == iespAdd || !shape.GetPixel(x, y))) result.SetPixel(x, y, v);
                }
        if (s.op != iespSubtract && !shape.IsEmpty())
            for (int y = shape.fY1; y <= shape.fY2; ++y)
                for (int x = shape.fX1; x <= shape.fX2; ++x) {
                    const int v = shape.GetPixel(x, y);
                    if (v && v > result.GetPixel(x, y)) result.SetPixel(x, y, v);
                }
    }
    fSelected = !fMask.IsEmpty();
    if (s.op == iespReplace) fPolySel = poly;
    else if (s.op == iespAdd && (s.basePoly.size() >= 3 || !s.baseSelected) && !poly.empty()) {
        fPolySel = s.basePoly;
        if (!fPolySel.empty()) fPolySel.push_back(IESelBreak);
        fPolySel.insert(fPolySel.end(), poly.begin(), poly.end());
    } else fPolySel.clear();
    if (!fSelected) fPolySel.clear();
    Invalidate();
}

// A rectangle or ellipse inscribed in the corners (x1, y1)-(x2, y2), right and bottom exclusive,
// as the run's shape.
void TPictorView::ApplyRunBox(int shapeKind, int x1, int y1, int x2, int y2) {
    TIEToolState& s = Tools();
    const TShape kind = static_cast<TShape>(shapeKind);
    if (x2 < x1) std::swap(x1, x2);
    if (y2 < y1) std::swap(y1, y2);
    TIEMask& shape = ScratchShape();
    std::vector<TPoint> poly;
    if (x2 > x1 && y2 > y1) {
        if (kind == TShape::Rect) {
            shape.FillRect(x1, y1, x2 - 1, y2 - 1, 255);
            poly = {TPoint{x1, y1}, TPoint{x2, y1}, TPoint{x2, y2}, TPoint{x1, y2}};
        } else {
            // Pixel centres inside the inscribed ellipse, in integers: with X = 2x + 1 - (x1 + x2),
            // Y likewise and W, H the sides, X²H² + Y²W² <= W²H².
            const int64_t W = int64_t(x2) - x1, H = int64_t(y2) - y1;
            const long double W2 = (long double)W * W, H2 = (long double)H * H, R = W2 * H2;
            const int ya = std::max(y1, 0), yb = std::min<int64_t>(y2, shape.Height());
            for (int y = ya; y < yb; ++y) {
                const int64_t Y = 2 * int64_t(y) + 1 - (int64_t(y1) + y2);
                const long double rest = R - (long double)Y * Y * W2;
                if (rest < 0) continue;
                // |X| <= sqrt(rest) / H, X of the parity of x1 + x2 + 1.
                const long double lim = std::sqrt(rest / H2);
                auto inside = [&](int64_t x) {
                    const int64_t X = 2 * x + 1 - (int64_t(x1) + x2);
                    return (long double)X * X * H2 <= rest;
                };
                const long double c = (long double)(x1 + int64_t(x2)) / 2.0L;
                int64_t l = static_cast<int64_t>(std::ceil(c - 0.5L - lim / 2.0L)) - 1;
                int64_t r = static_cast<int64_t>(std::floor(c - 0.5L + lim / 2.0L)) + 1;
                while (l <= r && !inside(l)) ++l;
                while (r >= l && !inside(r)) --r;
                if (l > r) continue;
                shape.FillRect(static_cast<int>(std::max<int64_t>(l, INT_MIN)), y,
                               static_cast<int>(std::min<int64_t>(r, INT_MAX)), y, 255);
            }
        }
    }
    ApplyRunShape(shape, poly);
    s.shape = fSelected && s.op == iespReplace ? kind : TShape::None;
    s.sx1 = x1; s.sy1 = y1; s.sx2 = x2; s.sy2 = y2;
}

void TPictorView::ApplyRunPolygon() {
    TIEToolState& s = Tools();
    TIEMask& shape = ScratchShape();
    std::vector<TPoint> poly;
    if (s.pts.size() >= 3) {
        poly = s.pts;
        IEFillPolygon(shape, poly, 255);
    }
    ApplyRunShape(shape, poly);
    s.shape = TShape::None;
}

// The run's base moved by (dx, dy) bitmap pixels; what leaves the bitmap is lost.
void TPictorView::ApplyRunMove(int dx, int dy) {
    TIEToolState& s = Tools();
    const TIEMask& b = s.baseMask;
    TIEMask& result = fMask; // in place, as above
    result.Clear();
    if (!b.IsEmpty() && b.BitsPerPixel() == 8 && result.BitsPerPixel() == 8 && b.Width() == result.Width()) {
        const int64_t xa = std::max<int64_t>(b.fX1, int64_t(0) - dx), xb = std::min<int64_t>(b.fX2, int64_t(result.Width()) - 1 - dx);
        for (int y = b.fY1; y <= b.fY2 && xa <= xb; ++y) {
            const int64_t ty = int64_t(y) + dy;
            if (ty < 0 || ty >= result.Height()) continue;
            const uint8_t* src = b.ScanLine(y);
            std::copy(src + xa, src + xb + 1, result.ScanLine(static_cast<int>(ty)) + xa + dx);
        }
        result.SyncRect();
    } else if (!b.IsEmpty()) {
        for (int y = b.fY1; y <= b.fY2; ++y)
            for (int x = b.fX1; x <= b.fX2; ++x)
                if (const int v = b.GetPixel(x, y)) result.SetPixel(x + dx, y + dy, v);
    }
    fSelected = !fMask.IsEmpty();
    fPolySel = s.basePoly;
    for (TPoint& p : fPolySel)
        if (!(p == IESelBreak)) p = TPoint{p.x + dx, p.y + dy};
    if (!fSelected) fPolySel.clear();
    s.shape = fSelected ? s.baseShape : TShape::None;
    s.sx1 = s.baseSx1 + dx; s.sy1 = s.baseSy1 + dy; s.sx2 = s.baseSx2 + dx; s.sy2 = s.baseSy2 + dy;
    Invalidate();
}

// ---- Magic wand ----

void TPictorView::SelectMagicWand(int x, int y, TIESelOp op) {
    if (!ToolsCanSelect()) return;
    TIEBitmap* bmp = IEBitmap();
    int bx, by;
    ClientToLayerBmp(x, y, bx, by);
    // The seed must be a pixel of the bitmap: the routines read the seed row at x.
    if (bx < 0 || by < 0 || bx >= bmp->Width() || by >= bmp->Height()) return;
    CloseOpenRun(); // a polygon still taking clicks ends first
    BeginSelectionRun(op);
    TIEToolState& s = Tools();
    const int w = bmp->Width(), h = bmp->Height();
    if (MagicWandMode == iewInclusive) {
        TIEArrayOfTPoint pts = IEMakeMagicWandPoints(*bmp, bx, by, MagicWandMaxFilter, MagicWandTolerance, MagicWandSize);
        if (!pts.empty()) {
            for (TPoint& p : pts) p = TPoint{std::clamp(p.x, 0, w), std::clamp(p.y, 0, h)};
            TIEMask& shape = ScratchShape();
            IEFillPolygon(shape, pts, 255);
            ApplyRunShape(shape, pts);
        }
    } else {
        TIEMask& region = ScratchShape(); // the mask's size is the bitmap's (FitMask)
        if (MagicWandMode == iewExclusive)
            _MakeMagicWandPointsEx(*bmp, bx, by, MagicWandMaxFilter, MagicWandTolerance, region, SelectionIntensity,
                                   MagicWandSize);
        else
            _MakeMagicWandPointsEx2(*bmp, bx, by, MagicWandTolerance, region, SelectionIntensity, MagicWandSize);
        ApplyRunShape(region, {});
        fPolySel.clear();
    }
    s.shape = TShape::None;
    EndSelectionRun();
}

// Ends a run left open between presses (a polygon taking clicks) as its right button would.
void TPictorView::CloseOpenRun() {
    if (!fTools || !fTools->run) return;
    if (!SelectionRunCut() && fTools->polygonClicks && SelectionStep()) ApplyRunPolygon();
    EndSelectionRun();
}

// ---- Mouse capture ----

bool TPictorView::MouseCapture() const { return fTools && fTools->capture; }

void TPictorView::SetMouseCapture(bool capture) {
    TIEToolState& s = Tools();
    if (capture) {
        s.capture = true;
        if (vcl::Mouse) vcl::Mouse->SetCapture(this);
        return;
    }
    if (!s.capture) return;
    s.capture = false; // first: giving up the global capture calls MouseCaptureLost
    if (vcl::Mouse && vcl::Mouse->Capture() == this) vcl::Mouse->SetCapture(nullptr);
    ToolsCaptureLost();
}

void TPictorView::MouseCaptureLost() {
    if (fTools && fTools->capture) SetMouseCapture(false);
}

// ---- The control's input ----

// A tool's step that runs out of memory ends the tool's run, the selection as it was before the
// run, and says what could not be done.
void TPictorView::ToolStep(const std::function<void()>& step) {
    const bool selecting = (MouseInteract & (miSelect | miSelectPolygon | miSelectCircle | miSelectMagicWand |
                                             miSelectLasso)) != 0;
    IERunCommand(selecting ? "select" : (MouseInteract & miZoom) ? "zoom" : "finish this action", step, nullptr,
                 [this] {
                     CancelSelectionRun();
                     SetMouseCapture(false);
                 });
}

void TPictorView::MouseDown(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) {
    SetMouseCapture(true);
    TIEView::MouseDown(button, shift, x, y);
    ToolStep([&] { ToolMouseDown(button, shift, x, y); });
}

void TPictorView::MouseUp(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) {
    ToolStep([&] { ToolMouseUp(button, shift, x, y); });
    // The release ends the capture without ending anything else.
    if (fTools && fTools->capture) {
        fTools->capture = false;
        if (vcl::Mouse && vcl::Mouse->Capture() == this) vcl::Mouse->SetCapture(nullptr);
    }
    TIEView::MouseUp(button, shift, x, y);
}

void TPictorView::MouseMove(vcl::TShiftState shift, int x, int y) {
    TIEView::MouseMove(shift, x, y);
    ToolStep([&] { ToolMouseMove(shift, x, y); });
}

bool TPictorView::MouseWheel(vcl::TShiftState shift, int wheelDelta, const rtl::TPoint& mousePos) {
    if (TIEView::MouseWheel(shift, wheelDelta, mousePos)) return true;
    if (wheelDelta == 0) return false;
    const rtl::TPoint p = ScreenToClient(mousePos);
    ZoomAbout(wheelDelta > 0, p.X, p.Y);
    return true;
}

void TPictorView::DblClick() {
    TIEView::DblClick();
    ToolDblClick();
}

void TPictorView::KeyDown(uint16_t& key, vcl::TShiftState shift) {
    TIEView::KeyDown(key, shift);
    if (key == vcl::VK_ESCAPE) ToolCancel();
}

void TPictorView::DoExit() {
    TIEView::DoExit();
    SetMouseCapture(false);
}

// The press ended without its release reaching us: a drag stops where it is, and a selection
// run it belongs to ends with what it has.
void TPictorView::ToolsCaptureLost() {
    TIEToolState& s = Tools();
    const TDrag d = s.drag;
    s.drag = TDrag::None;
    if (d == TDrag::MoveLayer && s.moved) DoLayerNotify(LayersCurrent(), ielMoved);
    if (d == TDrag::ResizeLayer && s.moved) DoLayerNotify(LayersCurrent(), ielResized);
    if (d == TDrag::None || d == TDrag::Pan || d == TDrag::Zoom || d == TDrag::MoveLayer || d == TDrag::ResizeLayer)
        return;
    if (d == TDrag::Lasso && !SelectionRunCut() && s.run) {
        if (SelectionStep()) ApplyRunPolygon();
    }
    EndSelectionRun();
}

void TPictorView::ToolsLayerChanged() {
    if (fTools) SelectionRunCut();
}

// ---- The tools ----

void TPictorView::ZoomAbout(bool in, int x, int y) {
    const double z0 = Zoom();
    const double bx = (double(x) - OffsetX() + ViewX()) * 100.0 / z0;
    const double by = (double(y) - OffsetY() + ViewY()) * 100.0 / z0;
    if (in) ZoomIn();
    else ZoomOut();
    if (Zoom() == z0) return;
    // The bitmap point under the pointer stays there (as far as the scroll range allows).
    SetViewXY(RoundToInt(bx * Zoom() / 100.0 - x + OffsetX()), RoundToInt(by * Zoom() / 100.0 - y + OffsetY()));
}

int TPictorView::SelectionGripAt(int x, int y) const {
    if (!(SelectionOptions & iesoSizeable) || !ShapeMatchesSelection()) return -1;
    const TIEToolState& s = *fTools;
    const int mx = s.sx1 + (s.sx2 - s.sx1) / 2, my = s.sy1 + (s.sy2 - s.sy1) / 2;
    const int gx[8] = {s.sx1, s.sx2, s.sx2, s.sx1, mx, s.sx2, mx, s.sx1};
    const int gy[8] = {s.sy1, s.sy1, s.sy2, s.sy2, s.sy1, my, s.sy2, my};
    for (int g = 0; g < 8; ++g) {
        int cx, cy;
        LayerBmpToClient(gx[g], gy[g], cx, cy);
        if (std::abs(int64_t(cx) - x) <= kGripRadius && std::abs(int64_t(cy) - y) <= kGripRadius) return g;
    }
    return -1;
}

int TPictorView::LayerGripAt(int x, int y) const {
    const TIELayer& l = *CurrentLayer();
    const int gx[4] = {l.PosX, l.PosX + l.Width(), l.PosX + l.Width(), l.PosX};
    const int gy[4] = {l.PosY, l.PosY, l.PosY + l.Height(), l.PosY + l.Height()};
    for (int g = 0; g < 4; ++g)
        if (std::abs(int64_t(XBmp2Scr(gx[g])) - x) <= kGripRadius && std::abs(int64_t(YBmp2Scr(gy[g])) - y) <= kGripRadius)
            return g;
    return -1;
}

int TPictorView::LayerAt(int x, int y) const {
    const int lx = XScr2Bmp(x), ly = YScr2Bmp(y);
    for (int i = LayersCount() - 1; i >= 0; --i) {
        const TIELayer& l = *Layers(i);
        if (!l.Visible || l.IsMask) continue;
        if (lx >= l.PosX && lx < int64_t(l.PosX) + l.Width() && ly >= l.PosY && ly < int64_t(l.PosY) + l.Height())
            return i;
    }
    return -1;
}

void TPictorView::ToolMouseDown(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) {
    TIEToolState& s = Tools();
    if (s.drag != TDrag::None) {
        // Another button during a drag ends it with what it has.
        if (button != s.button) ToolsCaptureLost();
        return;
    }
    // A polygon taking clicks whose tool was switched off meanwhile ends as if closed.
    if (s.run && s.polygonClicks && !(MouseInteract & miSelectPolygon)) CloseOpenRun();
    if (s.run && s.polygonClicks) { // a polygon taking clicks
        if (SelectionRunCut()) return;
        if (button == vcl::mbRight) {
            if (SelectionStep()) ApplyRunPolygon();
            EndSelectionRun();
            return;
        }
        if (button != vcl::mbLeft || (shift & vcl::ssDouble)) return; // the double click closed it
        int bx, by;
        ClientToLayerBmp(x, y, bx, by);
        if (s.pts.size() >= 3) {
            int fx, fy;
            LayerBmpToClient(s.pts.front().x, s.pts.front().y, fx, fy);
            if (std::abs(int64_t(fx) - x) <= kCloseRadius && std::abs(int64_t(fy) - y) <= kCloseRadius) {
                if (SelectionStep()) ApplyRunPolygon();
                EndSelectionRun();
                return;
            }
        }
        if (!SelectionStep()) return;
        s.pts.push_back(TPoint{bx, by});
        FrontBufferChanged(); // the new side shows
        s.drag = TDrag::Lasso;
        s.button = button;
        s.firstPress = false;
        s.lastBx = bx;
        s.lastBy = by;
        return;
    }
    s.button = button;
    s.downX = x;
    s.downY = y;
    s.moved = false;
    const TIEMouseInteract mi = MouseInteract;
    constexpr TIEMouseInteract selectTools = miSelect | miSelectCircle | miSelectPolygon | miSelectLasso;
    if (button == vcl::mbLeft) {
        if (mi & miSelectMagicWand) {
            SelectMagicWand(x, y, OpOfShift(shift));
            return;
        }
        if (mi & selectTools) {
            if (!ToolsCanSelect()) return;
            // The second press of a double click belongs to the double click (it closes polygons).
            if ((shift & vcl::ssDouble) && !(mi & (miSelect | miSelectCircle))) return;
            const TIESelOp op = OpOfShift(shift);
            int bx, by;
            ClientToLayerBmp(x, y, bx, by);
            s.bx0 = bx;
            s.by0 = by;
            s.lastBx = bx;
            s.lastBy = by;
            const int grip = op == iespReplace ? SelectionGripAt(x, y) : -1;
            if (grip >= 0) {
                s.grip = grip;
                BeginSelectionRun(iespReplace);
                s.drag = TDrag::ResizeSel;
                return;
            }
            if (op == iespReplace && (SelectionOptions & iesoMoveable) && fSelected && SelectionMask()->GetPixel(bx, by)) {
                BeginSelectionRun(iespReplace);
                s.drag = TDrag::MoveSel;
                return;
            }
            BeginSelectionRun(op);
            if (mi & (miSelect | miSelectCircle)) {
                const TShape kind = (mi & miSelect) ? TShape::Rect : TShape::Ellipse;
                s.drag = kind == TShape::Rect ? TDrag::Rect : TDrag::Ellipse;
                ApplyRunBox(static_cast<int>(kind), bx, by, bx, by);
                return;
            }
            // Polygon or lasso: the first vertex; a drag adds vertices freehand. With both tools
            // a click starts a polygon that takes clicks, a drag a lasso that closes on release.
            s.polygonClicks = (mi & miSelectPolygon) != 0;
            s.freehand = (mi & miSelectLasso) != 0;
            s.firstPress = true;
            s.polygonOpen = true;
            s.pts.assign(1, TPoint{bx, by});
            ApplyRunShape(ScratchShape(), {});
            s.drag = TDrag::Lasso;
            return;
        }
        if ((mi & miResizeLayers) && ClientWidth() > 0 && ClientHeight() > 0) {
            const int g = LayerGripAt(x, y);
            if (g >= 0 && !CurrentLayer()->Locked) {
                StartLayerDrag(static_cast<int>(TDrag::ResizeLayer), g, x, y);
                return;
            }
        }
        if ((mi & miMoveLayers) && ClientWidth() > 0 && ClientHeight() > 0) {
            const int picked = LayerAt(x, y);
            if (picked >= 0) SetLayersCurrent(picked);
            if (picked >= 0 && !CurrentLayer()->Locked) StartLayerDrag(static_cast<int>(TDrag::MoveLayer), -1, x, y);
            return;
        }
        if (mi & miScroll) {
            s.drag = TDrag::Pan;
            s.view0X = ViewX();
            s.view0Y = ViewY();
            return;
        }
        if (mi & miZoom) s.drag = TDrag::Zoom;
        return;
    }
    if (button == vcl::mbRight && (mi & miZoom)) s.drag = TDrag::Zoom;
}

void TPictorView::StartLayerDrag(int kind, int grip, int x, int y) {
    TIEToolState& s = Tools();
    const TIELayer& l = *CurrentLayer();
    s.drag = static_cast<TDrag>(kind);
    s.grip = grip;
    s.layer = LayersCurrent();
    s.pos0X = l.PosX;
    s.pos0Y = l.PosY;
    s.w0 = l.Width();
    s.h0 = l.Height();
    s.lx0 = XScr2Bmp(x);
    s.ly0 = YScr2Bmp(y);
}

void TPictorView::ToolMouseMove(vcl::TShiftState shift, int x, int y) {
    if (!fTools) return;
    TIEToolState& s = *fTools;
    if (s.capture && !(shift & (vcl::ssLeft | vcl::ssRight | vcl::ssMiddle))) {
        // No button is down any more: the release went elsewhere.
        SetMouseCapture(false);
        return;
    }
    if (s.drag == TDrag::None) return;
    if (std::abs(int64_t(x) - s.downX) > kClickSlack || std::abs(int64_t(y) - s.downY) > kClickSlack) s.moved = true;
    // A selection drag past the client's edge scrolls the view by the overshoot, so the shape
    // can reach parts of the image not in sight.
    const bool selecting = s.drag == TDrag::Rect || s.drag == TDrag::Ellipse || s.drag == TDrag::Lasso ||
                           s.drag == TDrag::MoveSel || s.drag == TDrag::ResizeSel;
    if (selecting && s.run && (SelectionOptions & iesoCanScroll)) {
        const int cw = ClientWidth(), ch = ClientHeight();
        const int dx = x < 0 ? x : x >= cw ? x - cw + 1 : 0;
        const int dy = y < 0 ? y : y >= ch ? y - ch + 1 : 0;
        if (dx != 0 || dy != 0) SetViewXY(FarClamp(int64_t(ViewX()) + dx), FarClamp(int64_t(ViewY()) + dy));
    }
    ToolDragTo(x, y);
}

// Brings the drag to the client position (x, y).
void TPictorView::ToolDragTo(int x, int y) {
    TIEToolState& s = Tools();
    switch (s.drag) {
    case TDrag::None:
    case TDrag::Zoom:
        return;
    case TDrag::Pan:
        SetViewXY(s.view0X - (x - s.downX), s.view0Y - (y - s.downY));
        return;
    case TDrag::MoveLayer:
    case TDrag::ResizeLayer: {
        if (s.layer != LayersCurrent()) { s.drag = TDrag::None; return; }
        TIELayer& l = *CurrentLayer();
        const int dx = FarClamp(int64_t(XScr2Bmp(x)) - s.lx0), dy = FarClamp(int64_t(YScr2Bmp(y)) - s.ly0);
        int px = s.pos0X, py = s.pos0Y, w = s.w0, h = s.h0;
        if (s.drag == TDrag::MoveLayer) {
            px = FarClamp(int64_t(px) + dx);
            py = FarClamp(int64_t(py) + dy);
        } else {
            // Grips 0..3: top-left, top-right, bottom-right, bottom-left; a side never below 1.
            if (s.grip == 0 || s.grip == 3) { w = std::max(s.w0 - dx, 1); px = s.pos0X + s.w0 - w; }
            else w = std::max(s.w0 + dx, 1);
            if (s.grip == 0 || s.grip == 1) { h = std::max(s.h0 - dy, 1); py = s.pos0Y + s.h0 - h; }
            else h = std::max(s.h0 + dy, 1);
        }
        if (px == l.PosX && py == l.PosY && w == l.Width() && h == l.Height()) return;
        l.PosX = px;
        l.PosY = py;
        if (s.drag == TDrag::ResizeLayer) {
            l.SetWidth(w);
            l.SetHeight(h);
        }
        Update();
        return;
    }
    default: break;
    }
    // Selection drags: a step when the pointer reaches another bitmap position.
    if (!s.run) return;
    int bx, by;
    ClientToLayerBmp(x, y, bx, by);
    if (bx == s.lastBx && by == s.lastBy) return;
    if (!SelectionStep()) return;
    s.lastBx = bx;
    s.lastBy = by;
    switch (s.drag) {
    case TDrag::Rect: ApplyRunBox(static_cast<int>(TShape::Rect), s.bx0, s.by0, bx, by); break;
    case TDrag::Ellipse: ApplyRunBox(static_cast<int>(TShape::Ellipse), s.bx0, s.by0, bx, by); break;
    case TDrag::Lasso:
        s.pts.push_back(TPoint{bx, by});
        FrontBufferChanged(); // the path shows while it is drawn
        break;
    case TDrag::MoveSel: ApplyRunMove(bx - s.bx0, by - s.by0); break;
    case TDrag::ResizeSel: {
        int x1 = s.baseSx1, y1 = s.baseSy1, x2 = s.baseSx2, y2 = s.baseSy2;
        // Grips: corners 0..3 (clockwise from the top left), then the sides top, right, bottom, left.
        const int g = s.grip;
        if (g == 0 || g == 3 || g == 7) x1 = bx;
        if (g == 1 || g == 2 || g == 5) x2 = bx;
        if (g == 0 || g == 1 || g == 4) y1 = by;
        if (g == 2 || g == 3 || g == 6) y2 = by;
        ApplyRunBox(static_cast<int>(s.baseShape), x1, y1, x2, y2);
        break;
    }
    default: break;
    }
}

void TPictorView::ToolMouseUp(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) {
    (void)shift;
    if (!fTools) return;
    TIEToolState& s = *fTools;
    if (s.drag == TDrag::None || button != s.button) return;
    ToolDragTo(x, y);
    const TDrag d = s.drag;
    s.drag = TDrag::None;
    switch (d) {
    case TDrag::Pan:
        if ((MouseInteract & miZoom) && !s.moved) ZoomAbout(true, x, y);
        break;
    case TDrag::Zoom:
        if (!s.moved || !(MouseInteract & miScroll)) ZoomAbout(button == vcl::mbLeft, x, y);
        break;
    case TDrag::MoveLayer:
        if (s.pos0X != CurrentLayer()->PosX || s.pos0Y != CurrentLayer()->PosY) DoLayerNotify(LayersCurrent(), ielMoved);
        break;
    case TDrag::ResizeLayer:
        if (s.w0 != CurrentLayer()->Width() || s.h0 != CurrentLayer()->Height()) DoLayerNotify(LayersCurrent(), ielResized);
        break;
    case TDrag::Lasso:
        if (s.run && (!s.polygonClicks || (s.freehand && s.firstPress && s.moved))) {
            if (SelectionStep()) ApplyRunPolygon();
            EndSelectionRun();
        }
        break;
    default: EndSelectionRun(); break;
    }
}

void TPictorView::ToolDblClick() {
    if (!fTools || !fTools->run || !fTools->polygonClicks) return;
    if (SelectionRunCut()) return;
    if (SelectionStep()) ApplyRunPolygon();
    EndSelectionRun();
}

void TPictorView::ToolCancel() {
    if (!fTools) return;
    TIEToolState& s = *fTools;
    // Esc puts back what the drag changed.
    if (s.drag == TDrag::Pan) SetViewXY(s.view0X, s.view0Y);
    if ((s.drag == TDrag::MoveLayer || s.drag == TDrag::ResizeLayer) && s.layer == LayersCurrent()) {
        TIELayer& l = *CurrentLayer();
        const bool changed = l.PosX != s.pos0X || l.PosY != s.pos0Y || l.Width() != s.w0 || l.Height() != s.h0;
        l.PosX = s.pos0X;
        l.PosY = s.pos0Y;
        if (s.drag == TDrag::ResizeLayer) {
            l.SetWidth(s.w0);
            l.SetHeight(s.h0);
        }
        if (changed) Update();
    }
    s.drag = TDrag::None;
    CancelSelectionRun();
}

} // namespace pictor
