// Plain references shared by the view suites.
#pragma once

#include <vector>

#include "platform/pictor/IETypes.h"

namespace viewtest {

// Even-odd test of the pixel centre (x + 0.5, y + 0.5) against one polygon: what the scan-line
// fill of selections is held to.
inline bool CentreInside(const std::vector<pictor::TPoint>& p, int x, int y) {
    const double px = x + 0.5, py = y + 0.5;
    bool in = false;
    for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) {
        const double xi = p[i].x, yi = p[i].y, xj = p[j].x, yj = p[j].y;
        if ((yi > py) != (yj > py) && px < xi + (py - yi) * (xj - xi) / (yj - yi)) in = !in;
    }
    return in;
}

} // namespace viewtest
