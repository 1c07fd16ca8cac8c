/*
 * The widget shows the control's stored surface. Mirror marks it stale and requests an update on
 * any change except a repaint, visibility, enabling, cursor, z-order, focus or parent. The next
 * paintEvent has the model paint once, and later exposes only draw the surface. ModelDestroying
 * clears the widget's control first.
 */
#include "VclQtSurface.h"

#include <QPaintEvent>
#include <QPainter>

namespace vclqt {

void TSurfaceWidget::paintEvent(QPaintEvent* e) {
    if (!Control) return;
    if (Stale) Guarded(Control, [&] { Control->PaintControl(); });
    Stale = false;
    QPainter p(this);
    DrawSurface(p, Control->Surface(), e->rect());
}

TSurfacePeer::TSurfacePeer(vcl::TCustomControl* control, TSurfaceWidget* widget, bool clickOnRelease)
    : TWidgetPeer(control, widget), fSurface(widget) {
    widget->Control = control;
    ClickOnRelease = clickOnRelease;
}

TSurfacePeer* TSurfacePeer::Create(vcl::TCustomControl* control, bool clickOnRelease) {
    return new TSurfacePeer(control, new TSurfaceWidget(ParentWidgetFor(control)), clickOnRelease);
}

void TSurfacePeer::ModelDestroying(vcl::TControl* control) {
    // Once cleared, paintEvent returns at its first check, so an expose during or after teardown
    // never touches the dying control.
    fSurface->Control = nullptr;
    TWidgetPeer::ModelDestroying(control);
}

void TSurfacePeer::Mirror(vcl::TPeerChange what) {
    using vcl::TPeerChange;
    switch (what) {
    case TPeerChange::Repaint: fSurface->Stale = false; break; // the model has just painted
    case TPeerChange::Visible:
    case TPeerChange::Enabled:
    case TPeerChange::Cursor:
    case TPeerChange::ZOrder:
    case TPeerChange::Focus:
    case TPeerChange::Parent: break;
    default:
        fSurface->Stale = true;
        Widget()->update();
        break;
    }
}

} // namespace vclqt
