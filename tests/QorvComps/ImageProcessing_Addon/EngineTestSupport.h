// Shared by the engine suites: a recorder of progress values and a direct call of a pack
// operation on a bitmap (no owner, no undo), the reference the adapters are held to.
#pragma once

#include <functional>
#include <vector>

#include "platform/pictor/IEBitmap.h"
#include "processing/PictorProc.h"

namespace enginetest {

struct ProgressLog {
    std::vector<int> calls;
    pictor::TIEProgressEvent Event() {
        return pictor::TIEProgressEvent([this](rtl::TObject*, int p) { calls.push_back(p); });
    }
};

inline void Direct(pictor::TIEBitmap& b, const std::function<void(pictor::TPictorProc&)>& op) {
    pictor::TPictorProc p(nullptr);
    p.AutoUndo = false;
    p.SetAttachedIEBitmap(&b);
    op(p);
}

} // namespace enginetest
