// The image view's Qt peer: a widget that shows the view's front buffer and draws the overlays
// (marching ants, the open polygon of a lasso or polygon run). It never renders: exposes and
// ant ticks only blit; the model renders when asked and presents through this peer.
#pragma once

#include <QPointer>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <vector>

#include "platform/pictor/IEView.h"
#include "platform/vcl/qt/VclQt.h"

namespace ieqt {

// Registers the view's peer with the Qt backend (after vclqt::InitVclQt); once is enough.
void InitIEViewQt();

class TIEViewPeer;

class TIEViewWidget : public QWidget {
public:
    explicit TIEViewWidget(QWidget* parent);
    ~TIEViewWidget() override; // tells the peer first: the peer goes with the widget's children
    TIEViewPeer* Peer = nullptr;
    int PaintCount = 0; // paint events handled (blits), for tests

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
};

class TIEViewPeer : public vclqt::TWidgetPeer, public pictor::TIEViewPresenter, public pictor::TIEViewScheduler {
public:
    TIEViewPeer(pictor::TPictorView* view, TIEViewWidget* widget);
    ~TIEViewPeer() override;
    pictor::TPictorView* View() const { return fView; }
    void ModelDestroying(vcl::TControl* control) override;
    // Presenter: the rectangle is shown at the next paint event.
    void Present(const rtl::TRect& r) override;
    // Scheduler: one queued call on the Qt loop, behind the exception guard.
    void Post(std::function<void()> f) override;
    // Draws the front buffer and the overlays within the region (paintEvent).
    void PaintWidget(QWidget* w, const QRegion& region);
    int AntPhase() const { return fAntPhase; }
    // One step of the ants (the timer's): the phase moves on and only the bands along the outline
    // and the open polygon are repainted (IEOutlineBands), over the front buffer as it is.
    void AntStep();
    // What the last step asked to repaint.
    const QRegion& LastAntRegion() const { return fLastAntRegion; }
    bool AntsRunning() const { return fAnts.isActive(); }
    // How often the selection outline was traced (once per selection change).
    int OutlineCount() const { return fOutlineCount; }
    void WidgetGone() { fWidget = nullptr; }

protected:
    void Mirror(vcl::TPeerChange what) override;

private:
    void RefreshOutline();
    // The outline's runs, then the open polygon's parts, in client pixels; outlineRuns: how many
    // of them are the outline's.
    std::vector<std::vector<pictor::TPoint>> ClientRuns(size_t* outlineRuns = nullptr) const;
    pictor::TPictorView* fView;
    TIEViewWidget* fWidget; // cleared by the widget's destructor
    QTimer fAnts;
    int fAntPhase = 0;
    QRegion fLastAntRegion;
    // The outline of the selection as last traced (closed runs of bitmap corners), and what it
    // was traced from.
    std::vector<std::vector<pictor::TPoint>> fOutline;
    uint64_t fOutlineKey = 0;
    bool fOutlineValid = false;
    int fOutlineCount = 0;
};

} // namespace ieqt
