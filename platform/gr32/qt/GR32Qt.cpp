#include "GR32Qt.h"

#include "platform/gr32/GR32_Image.h"
#include "platform/vcl/qt/VclQtSurface.h"

namespace gr32qt {

// The control paints its bitmap into its surface by its own mapping; the widget shows that
// picture and hands mouse and wheel to the model, which fires the events (and scrolls).
void InitGr32Qt() {
    static bool done = false;
    if (done) return;
    done = true;
    vclqt::RegisterPeerCreator([](vcl::TControl* c) -> vcl::TControlPeer* {
        auto* image = dynamic_cast<gr32::TCustomImage32*>(c);
        return image ? vclqt::TSurfacePeer::Create(image, true) : nullptr;
    });
}

} // namespace gr32qt
