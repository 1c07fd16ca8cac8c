// Fixtures shared by the per-pixel operation suites: small bitmaps from pixel lists, a view
// with one image layer, and a recorder of progress and finish events.
#pragma once

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "platform/pictor/IEView.h"
#include "processing/PictorProc.h"
#include "support/TestImages.h"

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

using testimg::Clone;

// A 256 x 1 image whose pixel x has red x, green 255 - x, blue (x * 7) & 255: every level in
// every channel, the three channels different.
inline std::unique_ptr<TIEBitmap> Levels() {
    auto b = std::make_unique<TIEBitmap>(256, 1, ie24RGB);
    for (int x = 0; x < 256; ++x) b->Pixels_ie24RGB(x, 0) = Px(x, 255 - x, (x * 7) & 255);
    return b;
}

// Each worker leaves bitmaps without pixels and the foreign formats (by default every format but
// ie24RGB) unchanged. The bitmaps are made afresh for each run and for the comparison, so nothing
// here copies an empty bitmap.
inline void ExpectWorkersSkipEmptyAndForeign(const std::vector<std::function<void(TIEBitmap&)>>& workers,
                                             const std::vector<TIEPixelFormat>& foreign = {
                                                 ie1g, ie8p, ie8g, ie16g, ie32f, ieCMYK, ie48RGB, ieCIELab, ie32RGB}) {
    std::vector<std::function<std::unique_ptr<TIEBitmap>()>> makers = {
        [] { return std::make_unique<TIEBitmap>(); },
        [] { return std::make_unique<TIEBitmap>(0, 5, ie24RGB); },
        [] { return std::make_unique<TIEBitmap>(5, 0, ie24RGB); },
    };
    for (TIEPixelFormat f : foreign)
        makers.push_back([f] {
            auto b = std::make_unique<TIEBitmap>(4, 3, f);
            testimg::FillRandom(*b, 9);
            return b;
        });
    for (size_t w = 0; w < workers.size(); ++w)
        for (const auto& make : makers) {
            auto b = make();
            const auto want = make();
            workers[w](*b);
            EXPECT_EQ(testimg::CompareBitmaps(*b, *want), "") << "worker " << w << " on " << PixelFormatName(want->PixelFormat());
        }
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
