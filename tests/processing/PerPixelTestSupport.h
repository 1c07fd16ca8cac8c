// Fixtures shared by the per-pixel operation suites: small bitmaps from pixel lists, a view
// with one image layer, and a recorder of progress and finish events.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/pictor/IEView.h"
#include "processing/PictorProc.h"

namespace perpixel {

using namespace pictor;

inline TRGB Px(int r, int g, int b) {
    return CreateRGB(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b));
}

inline std::string Str(const TRGB& c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

// An ie24RGB bitmap of w x h filled from a list given row by row (cycled when shorter).
inline std::unique_ptr<TIEBitmap> Image24(int w, int h, const std::vector<TRGB>& pixels) {
    auto bmp = std::make_unique<TIEBitmap>(w, h, ie24RGB);
    size_t i = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bmp->Pixels_ie24RGB(x, y) = pixels[i++ % pixels.size()];
    return bmp;
}

// Progress values and finish notifications as an operation reports them.
struct EventLog {
    std::vector<int> progress;
    std::vector<TObject*> senders;
    int finished = 0;
    void Hook(TPictorProcCore& proc) {
        proc.OnProgress = [this](TObject* s, int p) { progress.push_back(p); senders.push_back(s); };
        proc.OnFinishWork = [this](TObject*) { ++finished; };
    }
    TIEProgressEvent Event() {
        return TIEProgressEvent([this](TObject* s, int p) { progress.push_back(p); senders.push_back(s); });
    }
};

// A view whose current layer holds the given bitmap, and its processing object (AutoUndo on).
struct ViewFixture {
    TPictorView view;
    explicit ViewFixture(std::unique_ptr<TIEBitmap> bmp) { view.Layers(0)->SetBitmap(std::move(bmp)); }
    TIEBitmap& Bitmap() { return *view.IEBitmap(); }
    TPictorProc& Proc() { return view.Proc(); }
};

} // namespace perpixel
