/*
 * Gives the thumbnail grid and the histogram box Qt peers that show the model's own painted
 * surface. A TSurfaceWidget blits the control's bitmap and first asks the model to paint again
 * only when it is marked dirty or the surface no longer matches the client size. The peers mark it
 * dirty on model changes. The grid's peer adds a vertical scroll bar whose range and position are
 * copied from the model with its signals blocked, so that only the user's moves reach SetViewY.
 */
#include "PictorWidgetsQt.h"

#include <QPaintEvent>
#include <QPainter>

#include "platform/pictor/IEHistogramBox.h"
#include "platform/pictor/IEMView.h"

namespace ieqt {

void InitPictorWidgetsQt() {
    static bool done = false;
    if (done) return;
    done = true;
    vclqt::RegisterPeerCreator([](vcl::TControl* c) -> vcl::TControlPeer* {
        // The grid is tested first; any control that is neither class gets null from this creator.
        if (auto* mv = dynamic_cast<pictor::TPictorMView*>(c))
            return new TMViewPeer(mv, new TSurfaceWidget(vclqt::ParentWidgetFor(c)));
        if (auto* hb = dynamic_cast<pictor::THistogramBox*>(c))
            return new TSurfacePeer(hb, new TSurfaceWidget(vclqt::ParentWidgetFor(c)));
        return nullptr;
    });
}

// ---- Surface ----

TSurfaceWidget::TSurfaceWidget(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
}

void TSurfaceWidget::paintEvent(QPaintEvent* e) {
    if (!Control) return;
    const vcl::TBitmap& s = Control->Surface();
    // Also repaints when the surface size differs from the client size, as after a resize the
    // model has not painted yet.
    if (Dirty || s.Width() != Control->ClientWidth() || s.Height() != Control->ClientHeight()) {
        // Cleared before painting, so an invalidate that arrives during PaintControl marks the
        // widget again and is not lost.
        Dirty = false;
        ++Renders;
        vcl::TCustomControl* c = Control;
        // Works on a copy because painting can destroy the model, and ModelDestroying then clears
        // Control; the next line stops before the blit.
        vclqt::Guarded(c, [&] { c->PaintControl(); });
        if (!Control) return;
    }
    QPainter p(this);
    vclqt::DrawSurface(p, Control->Surface(), e->rect());
}

TSurfacePeer::TSurfacePeer(vcl::TCustomControl* control, TSurfaceWidget* widget)
    : vclqt::TWidgetPeer(control, widget), fSurface(widget) {
    // Cleared again by ModelDestroying; paintEvent does nothing while it is null.
    widget->Control = control;
}

void TSurfacePeer::ModelDestroying(vcl::TControl* control) {
    // fSurface is a QPointer, so it is null if the widget has already gone.
    if (fSurface) fSurface->Control = nullptr;
    vclqt::TWidgetPeer::ModelDestroying(control);
}

void TSurfacePeer::Mirror(vcl::TPeerChange what) {
    if (!fSurface) return;
    switch (what) {
    case vcl::TPeerChange::Invalidate:
    case vcl::TPeerChange::State:
    case vcl::TPeerChange::Bounds:
    case vcl::TPeerChange::Color:
    case vcl::TPeerChange::Text:
    case vcl::TPeerChange::Font:
        fSurface->Dirty = true;
        fSurface->update();
        break;
    default: break; // Repaint: the model painted just now and the base showed it
    }
}

// ---- Thumbnail grid ----

TMViewPeer::TMViewPeer(pictor::TPictorMView* view, TSurfaceWidget* widget)
    : TSurfacePeer(view, widget), fView(view), fBar(new QScrollBar(Qt::Vertical, widget)) {
    // The user's moves only: mirroring blocks the bar's signals.
    QObject::connect(fBar, &QScrollBar::valueChanged, this, [this](int v) {
        if (fView && !fMirroring) vclqt::Guarded(fView, [&] { fView->SetViewY(v); });
    });
    MirrorScroll();
}

void TMViewPeer::ModelDestroying(vcl::TControl* control) {
    // Cleared before the base runs, so MirrorScroll and the bar's slot stop reaching the dying
    // model.
    fView = nullptr;
    TSurfacePeer::ModelDestroying(control);
}

void TMViewPeer::Mirror(vcl::TPeerChange what) {
    TSurfacePeer::Mirror(what);
    // A change of visibility also moves the scroll bar.
    if (what == vcl::TPeerChange::State || what == vcl::TPeerChange::Bounds || what == vcl::TPeerChange::Visible)
        MirrorScroll();
}

void TMViewPeer::MirrorScroll() {
    if (!fView || !fBar || !Widget()) return;
    // Keeps setRange and setValue from emitting valueChanged, which would send the model's own
    // position back through SetViewY.
    const QSignalBlocker block(fBar);
    fBar->setVisible(fView->ScrollBarVisible());
    // Sits just right of the client area, ScrollBarSize wide and as tall as the client.
    fBar->setGeometry(fView->ClientWidth(), 0, pictor::TPictorMView::ScrollBarSize, fView->ClientHeight());
    fBar->setRange(0, fView->MaxViewY());
    // At least 1, even when the client height is 0.
    fBar->setPageStep(std::max(1, fView->ClientHeight()));
    // One arrow step moves one thumb row: its height plus the vertical border.
    fBar->setSingleStep(fView->ThumbHeight() + fView->VertBorder());
    fBar->setValue(fView->ViewY());
}

} // namespace ieqt
