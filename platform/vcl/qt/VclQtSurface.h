// A peer for self-drawn controls of other folders (image controls, roll-up panels): the widget
// shows the control's painted surface. A model change marks the picture stale; the next expose
// has the model paint it once and then only blits it, so exposes alone never paint again.
#pragma once

#include <QWidget>

#include "VclQt.h"

namespace vclqt {

class TSurfaceWidget : public QWidget {
public:
    explicit TSurfaceWidget(QWidget* parent) : QWidget(parent) {}
    vcl::TCustomControl* Control = nullptr;
    bool Stale = true;
protected:
    void paintEvent(QPaintEvent*) override;
};

class TSurfacePeer : public TWidgetPeer {
public:
    // clickOnRelease: the peer clicks the control on a left release over it; controls whose
    // model decides its clicks from the mouse itself pass false.
    TSurfacePeer(vcl::TCustomControl* control, TSurfaceWidget* widget, bool clickOnRelease);
    void ModelDestroying(vcl::TControl* control) override;
    // Makes the widget (inside the parent's) and the peer for a control.
    static TSurfacePeer* Create(vcl::TCustomControl* control, bool clickOnRelease);
protected:
    void Mirror(vcl::TPeerChange what) override;
private:
    TSurfaceWidget* fSurface;
};

} // namespace vclqt
