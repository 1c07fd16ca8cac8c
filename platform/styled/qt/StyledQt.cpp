#include "StyledQt.h"

#include "platform/styled/scExPanel.h"
#include "platform/vcl/qt/VclQtSurface.h"

namespace styledqt {

// The panel paints its bar and buttons itself and decides from the mouse what a press means
// (roll, close, drag or click), so the peer only shows the picture and forwards the mouse; it
// does not click the panel itself. Children's widgets sit inside the panel's.
void InitStyledQt() {
    static bool done = false;
    if (done) return;
    done = true;
    vclqt::RegisterPeerCreator([](vcl::TControl* c) -> vcl::TControlPeer* {
        auto* panel = dynamic_cast<styled::TscExPanel*>(c);
        return panel ? vclqt::TSurfacePeer::Create(panel, false) : nullptr;
    });
}

} // namespace styledqt
