// Qt peers of the pack's self-drawn controls: the thumbnail grid (its painted cells and a
// vertical scroll bar) and the histogram box. Both show the model's painted surface; the grid's
// scroll bar mirrors the model's scroll position with its signals blocked and reports only
// the user's moves.
#pragma once

#include <QPointer>
#include <QScrollBar>
#include <QWidget>

#include "platform/vcl/qt/VclQt.h"

namespace pictor {
class TPictorMView;
class THistogramBox;
} // namespace pictor

namespace ieqt {

// Registers both peers with the Qt backend (after vclqt::InitVclQt); once is enough.
void InitPictorWidgetsQt();

// Shows a TCustomControl's surface. An expose paints the model again only when the model was
// invalidated since; a synchronous repaint of the model is shown as it is.
class TSurfaceWidget : public QWidget {
public:
    explicit TSurfaceWidget(QWidget* parent);
    vcl::TCustomControl* Control = nullptr;
    bool Dirty = true;
    int Renders = 0; // model paints run from exposes, for tests

protected:
    void paintEvent(QPaintEvent* e) override;
};

class TSurfacePeer : public vclqt::TWidgetPeer {
public:
    TSurfacePeer(vcl::TCustomControl* control, TSurfaceWidget* widget);
    void ModelDestroying(vcl::TControl* control) override;

protected:
    void Mirror(vcl::TPeerChange what) override;
    QPointer<TSurfaceWidget> fSurface;
};

class TMViewPeer : public TSurfacePeer {
public:
    TMViewPeer(pictor::TPictorMView* view, TSurfaceWidget* widget);
    void ModelDestroying(vcl::TControl* control) override;
    QScrollBar* ScrollBar() const { return fBar; }

protected:
    void Mirror(vcl::TPeerChange what) override;

private:
    void MirrorScroll();
    pictor::TPictorMView* fView;
    QPointer<QScrollBar> fBar;
};

} // namespace ieqt
