// Orientation of the levels dialog's bars.
#pragma once

namespace tonvale {

enum TGtkOrientation { GTK_ORIENTATION_HORIZONTAL, GTK_ORIENTATION_VERTICAL };

} // namespace tonvale
