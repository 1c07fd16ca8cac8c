#include "IEViewQt.h"

#include <QFocusEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QPolygon>
#include <QResizeEvent>

#include <algorithm>
#include <cstring>
#include <utility>

namespace ieqt {

namespace {

constexpr int kAntInterval = 100; // ms per step of the marching ants
constexpr int kAntDash = 4;       // pixels per dash
// Pixels around an outline point that its two-tone line may touch.
constexpr int kAntMargin = 2;

// A cheap fingerprint of what the outline is traced from: the selection flag, the mask's size,
// depth and bounding box and its bytes inside the box. Equal prints: the outline still holds.
uint64_t MaskKey(pictor::TPictorView& v) {
    uint64_t h = 1469598103934665603ull;
    const auto mix = [&h](uint64_t x) {
        h ^= x;
        h *= 1099511628211ull;
    };
    mix(v.Selected());
    mix(static_cast<uint64_t>(v.LayersCurrent()));
    if (!v.Selected()) return h;
    pictor::TIEMask* m = v.SelectionMask();
    mix(static_cast<uint64_t>(m->Width()));
    mix(static_cast<uint64_t>(m->Height()));
    mix(static_cast<uint64_t>(m->BitsPerPixel()));
    if (m->IsEmpty()) return h;
    mix(static_cast<uint64_t>(m->fX1) | static_cast<uint64_t>(m->fX2) << 32);
    mix(static_cast<uint64_t>(m->fY1) | static_cast<uint64_t>(m->fY2) << 32);
    for (int y = m->fY1; y <= m->fY2; ++y)
        for (int x = m->fX1; x <= m->fX2; ++x) mix(static_cast<uint64_t>(m->GetPixel(x, y)));
    return h;
}

// The outline's segments joined end to end into closed runs of corner points, so that the
// dashes flow along an edge of any slope: drawn segment by segment, each one-pixel step of a
// slanted edge began with the same black dash and the edge was black only.
std::vector<std::vector<pictor::TPoint>> ChainOutline(const std::vector<pictor::TIEOutlineSegment>& segments) {
    const auto key = [](int x, int y) { return uint64_t(uint32_t(x)) << 32 | uint32_t(y); };
    // Each segment under both of its ends, sorted by point.
    std::vector<std::pair<uint64_t, size_t>> ends;
    ends.reserve(2 * segments.size());
    for (size_t i = 0; i < segments.size(); ++i) {
        ends.emplace_back(key(segments[i].x1, segments[i].y1), i);
        ends.emplace_back(key(segments[i].x2, segments[i].y2), i);
    }
    std::sort(ends.begin(), ends.end());
    std::vector<bool> used(segments.size(), false);
    std::vector<std::vector<pictor::TPoint>> chains;
    for (size_t first = 0; first < segments.size(); ++first) {
        if (used[first]) continue;
        used[first] = true;
        std::vector<pictor::TPoint> chain{{segments[first].x1, segments[first].y1}, {segments[first].x2, segments[first].y2}};
        for (;;) {
            const pictor::TPoint at = chain.back();
            auto it = std::lower_bound(ends.begin(), ends.end(), std::make_pair(key(at.x, at.y), size_t(0)));
            while (it != ends.end() && it->first == key(at.x, at.y) && used[it->second]) ++it;
            if (it == ends.end() || it->first != key(at.x, at.y)) break;
            const pictor::TIEOutlineSegment& s = segments[it->second];
            used[it->second] = true;
            chain.push_back(s.x1 == at.x && s.y1 == at.y ? pictor::TPoint{s.x2, s.y2} : pictor::TPoint{s.x1, s.y1});
        }
        chains.push_back(std::move(chain));
    }
    return chains;
}

// The selection's two tones, visible on any background: each path once in solid white, then
// once in black dashes shifted by the ants' phase.
void DrawTwoTone(QPainter& p, int phase, const std::vector<QPolygon>& paths) {
    QPen black(Qt::black, 1, Qt::CustomDashLine);
    black.setDashPattern({double(kAntDash), double(kAntDash)});
    black.setDashOffset(phase);
    for (const QPen& pen : {QPen(Qt::white, 1), black}) {
        p.setPen(pen);
        for (const QPolygon& path : paths)
            if (path.size() >= 2) p.drawPolyline(path);
    }
}

} // namespace

void InitIEViewQt() {
    static bool done = false;
    if (done) return;
    done = true;
    vclqt::RegisterPeerCreator([](vcl::TControl* c) -> vcl::TControlPeer* {
        auto* v = dynamic_cast<pictor::TPictorView*>(c);
        if (!v) return nullptr;
        auto* w = new TIEViewWidget(vclqt::ParentWidgetFor(c));
        return new TIEViewPeer(v, w);
    });
}

// ---- Widget ----

TIEViewWidget::TIEViewWidget(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent); // the front buffer covers every pixel
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
}

TIEViewWidget::~TIEViewWidget() {
    if (Peer) Peer->WidgetGone();
}

void TIEViewWidget::paintEvent(QPaintEvent* e) {
    ++PaintCount;
    if (Peer) Peer->PaintWidget(this, e->region());
}

void TIEViewWidget::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    pictor::TPictorView* v = Peer ? Peer->View() : nullptr;
    if (!v || (v->ClientWidth() == width() && v->ClientHeight() == height())) return;
    vclqt::Guarded(v, [&] { v->SetClientSize(width(), height()); });
}

// ---- Peer ----

TIEViewPeer::TIEViewPeer(pictor::TPictorView* view, TIEViewWidget* widget)
    : vclqt::TWidgetPeer(view, widget), fView(view), fWidget(widget) {
    widget->Peer = this;
    view->SetPresenter(this);
    view->SetScheduler(this);
    fAnts.setInterval(kAntInterval);
    QObject::connect(&fAnts, &QTimer::timeout, this, [this] { AntStep(); });
}

TIEViewPeer::~TIEViewPeer() {
    if (fWidget) fWidget->Peer = nullptr;
    if (fView) {
        fView->SetPresenter(nullptr);
        fView->SetScheduler(nullptr);
    }
}

void TIEViewPeer::ModelDestroying(vcl::TControl* control) {
    fAnts.stop();
    // The widget keeps its peer (painting checks fView); it tells the peer when it goes.
    if (fView) {
        fView->SetPresenter(nullptr);
        fView->SetScheduler(nullptr);
    }
    fView = nullptr;
    TWidgetPeer::ModelDestroying(control);
}

void TIEViewPeer::Mirror(vcl::TPeerChange what) {
    // The model renders and presents itself; the base's repaint request would only blit again.
    (void)what;
}

void TIEViewPeer::Present(const rtl::TRect& r) {
    if (!fWidget || !fView) return;
    // A full present follows every render that may have changed the selection: the outline is
    // checked then, never on an ant tick or an expose.
    if (r.Left <= 0 && r.Top <= 0 && r.Right >= fView->ClientWidth() && r.Bottom >= fView->ClientHeight())
        RefreshOutline();
    fWidget->update(QRect(r.Left, r.Top, r.Width(), r.Height()));
}

void TIEViewPeer::Post(std::function<void()> f) {
    // The work checks its view's lifetime itself; the view may be gone when it runs.
    vclqt::PostToMainLoop(std::move(f));
}

void TIEViewPeer::RefreshOutline() {
    const bool show = fView->Selected() && fView->VisibleSelection;
    const uint64_t key = show ? MaskKey(*fView) : 0;
    if (!show) {
        fOutline.clear();
        fOutlineValid = false;
    } else if (!fOutlineValid || key != fOutlineKey) {
        fOutline = ChainOutline(pictor::IEMaskOutline(*fView->SelectionMask()));
        fOutlineKey = key;
        fOutlineValid = true;
        ++fOutlineCount;
    }
    const bool animate = show && !fOutline.empty() && (fView->SelectionOptions & pictor::iesoAnimated);
    if (animate && !fAnts.isActive()) fAnts.start();
    if (!animate) fAnts.stop();
}

void TIEViewPeer::AntStep() {
    fAntPhase = (fAntPhase + 1) % (2 * kAntDash);
    fLastAntRegion = QRegion();
    if (!fWidget || !fView) return;
    // Only the dashes move: no render, and no blit of the picture away from them.
    for (const rtl::TRect& r : pictor::IEOutlineBands(ClientRuns(), fWidget->width(), fWidget->height(), kAntMargin))
        fLastAntRegion += QRect(r.Left, r.Top, r.Width(), r.Height());
    fWidget->update(fLastAntRegion);
}

std::vector<std::vector<pictor::TPoint>> TIEViewPeer::ClientRuns(size_t* outlineRuns) const {
    std::vector<std::vector<pictor::TPoint>> runs;
    if (outlineRuns) *outlineRuns = 0;
    const pictor::TIELayer* layer = fView->CurrentLayer();
    const int bw = layer->BitmapWidth(), bh = layer->BitmapHeight();
    if (bw <= 0 || bh <= 0) return runs;
    // Current-layer bitmap corners to client pixels, through the geometry's mapping.
    const auto toClient = [&](const pictor::TPoint& pt) {
        return pictor::TPoint{fView->XBmp2Scr(layer->PosX + static_cast<int>(int64_t(pt.x) * layer->Width() / bw)),
                              fView->YBmp2Scr(layer->PosY + static_cast<int>(int64_t(pt.y) * layer->Height() / bh))};
    };
    const auto add = [&](const std::vector<pictor::TPoint>& run) {
        std::vector<pictor::TPoint> out;
        out.reserve(run.size());
        for (const pictor::TPoint& pt : run) out.push_back(toClient(pt));
        runs.push_back(std::move(out));
    };
    if (fOutlineValid && fView->VisibleSelection)
        for (const std::vector<pictor::TPoint>& run : fOutline) add(run);
    if (outlineRuns) *outlineRuns = runs.size();
    // The open polygon of a polygon or lasso run: each part between breaks is one run.
    const std::vector<pictor::TPoint>& poly = fView->ToolPolygon();
    if (poly.size() >= 2) {
        std::vector<pictor::TPoint> part;
        for (size_t i = 0; i <= poly.size(); ++i) {
            if (i < poly.size() && poly[i] != pictor::IESelBreak) {
                part.push_back(poly[i]);
                continue;
            }
            add(part);
            part.clear();
        }
    }
    return runs;
}

void TIEViewPeer::PaintWidget(QWidget* w, const QRegion& region) {
    QPainter p(w);
    p.setClipRegion(region);
    if (!fView) {
        p.fillRect(region.boundingRect(), Qt::black);
        return;
    }
    const rtl::TBitmap& front = fView->FrontBuffer();
    // Rectangle by rectangle: an ants step's bands take only their own pixels of the picture.
    for (const QRect& r : region) vclqt::DrawSurface(p, front, r);
    if (front.Width() < w->width() || front.Height() < w->height()) {
        // Before the first render after a resize: the rest stays in the background colour.
        const rtl::TColor c = rtl::ColorToRGB(fView->Background);
        const QColor bg(c & 255, (c >> 8) & 255, (c >> 16) & 255);
        p.fillRect(QRect(front.Width(), 0, w->width() - front.Width(), w->height()), bg);
        p.fillRect(QRect(0, front.Height(), front.Width(), w->height() - front.Height()), bg);
    }
    // The marching ants, then the open polygon of a polygon or lasso run, in the outline's tones:
    // a plain line vanished on light pictures and the transparency chessboard.
    size_t outlineRuns = 0;
    const std::vector<std::vector<pictor::TPoint>> runs = ClientRuns(&outlineRuns);
    std::vector<QPolygon> outline, polygon;
    for (size_t i = 0; i < runs.size(); ++i) {
        QPolygon path;
        path.reserve(static_cast<qsizetype>(runs[i].size()));
        for (const pictor::TPoint& pt : runs[i]) path << QPoint(pt.x, pt.y);
        (i < outlineRuns ? outline : polygon).push_back(std::move(path));
    }
    if (!outline.empty()) DrawTwoTone(p, fAntPhase, outline);
    if (!polygon.empty()) DrawTwoTone(p, fAntPhase, polygon);
}

} // namespace ieqt
