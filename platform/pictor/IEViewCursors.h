// The image view's own cursors, numbers 1779 to 1808, drawn by our raster code and registered
// with the screen, so headless tests resolve them and the Qt peers show them.
#pragma once

namespace pictor {

constexpr int IEFirstCursor = 1779, IELastCursor = 1808;
constexpr int crIEZoomIn = 1779, crIECross = 1780, crIEEraser = 1781, crIEHand = 1782, crIEPen = 1783;

// Draws and registers every one of them once (again after the screen changed); safe to call often.
void IERegisterViewCursors();

} // namespace pictor
