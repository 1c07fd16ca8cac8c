// The stroke harness of the paint-engine suites. Level one: a manager bound to a small ie24RGB
// layer with alpha shown at 100 % (client pixel = bitmap pixel), the settable clock set, the test
// thread as the main thread; the worker runs and the test moves the pointer only while the worker
// is parked or held at a named synchronised call. Level two (TEngineProbe): an engine whose
// worker never paints, so the test runs the start steps and single dabs on its own thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QorvComps/PaintEngine/QorvComps_IEPaintengine.h"
#include "QorvComps/PaintEngine/QorvComps_IEPaintengine_Manager.h"
#include "platform/pictor/IEMask.h"
#include "platform/pictor/IEView.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Dialogs.h"

namespace pehar {

using qorvcomps::TPictorPaintEngine;
using qorvcomps::TPictorPaintEngineManager;

// A w x h ie24RGB bitmap with an alpha channel, colour (b, g, r) and alpha everywhere.
inline std::unique_ptr<pictor::TIEBitmap> Layer(int w, int h, pictor::TRGB c = {10, 20, 30}, uint8_t alpha = 255) {
    auto b = std::make_unique<pictor::TIEBitmap>(w, h, pictor::ie24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b->Pixels_ie24RGB(x, y) = c;
    b->AlphaChannel()->Fill(alpha);
    b->AlphaChannel()->SyncFull();
    return b;
}

// Pumps the main thread's side until done(): named or plain synchronised calls run one at a time;
// when every worker waits for the clock the clock jumps to the earliest deadline.
inline void Pump(const std::function<bool()>& done, int watchdogMs = 20000) {
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(watchdogMs))
            throw rtl::ETimeout("stroke harness: the condition did not come true");
        if (rtl::TThread::SynchronizePending()) {
            if (done()) return;
            rtl::TThread::PumpOne();
            continue;
        }
        uint64_t deadline = 0;
        if (rtl::threadstate::AllWorkersWaiting() && !rtl::TThread::SynchronizePending() &&
            rtl::NextParkedDeadline(deadline)) {
            const uint64_t now = rtl::GetTickCount64();
            if (deadline > now) rtl::AdvanceManualClock(deadline - now);
            continue;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

// Holds the worker at its next synchronised call of that name (it waits there until PumpOne).
inline void HoldAt(const std::string& name, int watchdogMs = 20000) {
    Pump([&] { return rtl::TThread::PendingSynchronizeName() == name; }, watchdogMs);
}

struct StrokeHarness {
    explicit StrokeHarness(int w = 40, int h = 30, bool designing = false) {
        rtl::SetManualClock(1000000);
        vcl::DialogScript().Clear();
        view = std::make_unique<pictor::TPictorView>();
        view->LayersClear();
        view->Layers(0)->SetBitmap(Layer(w, h));
        view->SetBounds(100, 50, w, h);
        pem = std::make_unique<TPictorPaintEngineManager>(nullptr, designing);
        pem->Params_Paint()->Step = 1;
    }
    ~StrokeHarness() {
        pem.reset();
        view.reset();
        rtl::ReleaseManualClock();
    }
    TPictorPaintEngine& engine() { return *pem->Engine(); }
    pictor::TIEBitmap& layer() { return *view->IEBitmap(); }
    uint8_t alpha(int x, int y) { return layer().AlphaChannel()->ScanLine(y)[x]; }

    void MoveTo(int x, int y) { vcl::Mouse->SetCursorPos(view->ClientToScreen(rtl::Point(x, y))); }
    // Button down at client (x, y): the view takes the capture, the host starts the stroke.
    void Press(int x, int y) {
        MoveTo(x, y);
        view->SetMouseCapture(true);
        pem->StartPainting();
    }
    // The worker reads the pointer next at (x, y).
    void Sample(int x, int y) {
        HoldAt("ReadPointer");
        MoveTo(x, y);
        rtl::TThread::PumpOne();
    }
    // Button up: the stroke ends through the loss of capture; waits for the whole tear-down.
    void Release() {
        view->SetMouseCapture(false);
        Finish();
    }
    void Finish() {
        Pump([&] { return !engine().StrokeRequested() && !engine().StrokeBusy(); });
    }
    void WaitRunning() { Pump([&] { return pem->IsRunning(); }); }

    std::unique_ptr<pictor::TPictorView> view;
    std::unique_ptr<TPictorPaintEngineManager> pem;
};

// An engine whose worker only waits for its end, with the stroke's steps open to the test.
class TEngineProbe : public TPictorPaintEngine {
public:
    TEngineProbe() : TPictorPaintEngine(false, false) { Start(); }
    // The worker is joined before this class's part of the object goes: it dispatched Execute
    // through the object, and the base destructor would join only after the type had changed.
    ~TEngineProbe() override {
        StopPainting();
        Terminate();
        WaitForWorkerEnd();
    }
    using TPictorPaintEngine::AcquirePositions;
    using TPictorPaintEngine::BlendToAlphaTable;
    using TPictorPaintEngine::BrushTras;
    using TPictorPaintEngine::Brush_BuildRound;
    using TPictorPaintEngine::Brush_CalculateNew;
    using TPictorPaintEngine::Brush_LoadFromBitmap;
    using TPictorPaintEngine::CalcCursorRect;
    using TPictorPaintEngine::CalcPaintToAlphaTable;
    using TPictorPaintEngine::CalcRefreshRect;
    using TPictorPaintEngine::CalcTranspTable;
    using TPictorPaintEngine::CheckAutoScroll;
    using TPictorPaintEngine::ConsumeSample;
    using TPictorPaintEngine::DoPaint;
    using TPictorPaintEngine::DrawLine;
    using TPictorPaintEngine::GetNewTranspbySelectivity;
    using TPictorPaintEngine::GetTabletPressure;
    using TPictorPaintEngine::PaintToAlphaTable;
    using TPictorPaintEngine::RefreshCursor;
    using TPictorPaintEngine::RefreshCursorNP;
    using TPictorPaintEngine::RefreshPictor;
    using TPictorPaintEngine::ResetBrush;
    using TPictorPaintEngine::ResetCursorRect;
    using TPictorPaintEngine::ResetRefreshRect;
    using TPictorPaintEngine::ResetTickCounts;
    using TPictorPaintEngine::SetDabRect;
    using TPictorPaintEngine::TranspTable;
    using TPictorPaintEngine::calculateaverageBGRA;
    using TPictorPaintEngine::fLastAcquireCount;
    using TPictorPaintEngine::fLastAcquireWait;
    using TPictorPaintEngine::fPeIEViewStatus;
    using TPictorPaintEngine::fRebuildCache;
    using TPictorPaintEngine::fpeBe;
    using TPictorPaintEngine::fStroke;
    using TPictorPaintEngine::fpeBrushStatus;
    using TPictorPaintEngine::fpeCoords;
    using TPictorPaintEngine::fpeNotRunningStatus;
    using TPictorPaintEngine::fpeStatus;
    using TPictorPaintEngine::fpeUtils;
    using TPictorPaintEngine::pBrush;
    // Retouch and deformation.
    using TPictorPaintEngine::BGRAFunction;
    using TPictorPaintEngine::GetRetouchFunction;
    using TPictorPaintEngine::_averagepixel;
    using TPictorPaintEngine::convcoeffs;
    using TPictorPaintEngine::getConvCoeffs;
    using TPictorPaintEngine::pDest;

    // The start steps of a stroke on this thread (checks, snapshot, session, brush, blend
    // table, selection, edited rectangle), then the tables of the first cycle. False when a
    // check refused the stroke.
    bool Begin() {
        StartPainting(true);
        const bool started = StrokeRequested();
        StopPainting(); // the worker never takes it; the next Begin may start again
        if (!started) return false;
        ResetTickCounts();
        ResetRefreshRect();
        ResetCursorRect();
        CalcTranspTable();
        CalcPaintToAlphaTable();
        return true;
    }
    // One dab centred at bitmap (x, y), as DrawLine lays it.
    void DabAt(int x, int y) {
        fpeCoords.CurX = x;
        fpeCoords.CurY = y;
        SetDabRect();
        DoPaint();
    }
    // Stored samples so that DrawLine paints (it paints only for a consumed stored sample).
    void StoreSample(int x, int y) {
        auto& c = fpeCoords;
        if (c.ret_counter >= static_cast<int>(c.ret_array.size())) c.ret_array.resize(c.ret_array.size() + 1000);
        c.ret_array[static_cast<size_t>(c.ret_counter++)] = rtl::Point(x, y);
    }
};

// A 2 x 2 brush (radius 1) whose every cell is the transparency cell: each dab at (x, y) covers
// pixels x - 1 .. x, y - 1 .. y at exactly that strength (no pen pressure).
struct CellBrush {
    pictor::TIEBitmap bmp{2, 2, pictor::ie24RGB};
    explicit CellBrush(uint8_t cell) { bmp.Fill(double(uint32_t(cell) * 0x010101u)); }
};

// The selection gate and weighting written out plainly, for the tests' transcriptions of the
// paint routines: Through reads a pixel's mask value (false: the pixel is skipped), Weigh
// applies it to a transparency (only an 8-bit mask weighs; a 1-bit one only gates).
struct ReferenceGate {
    const pictor::TIEMask* mask = nullptr; // null: no selection
    int mv = 255;
    bool Through(int x, int y) {
        if (!mask) return true;
        const int v = mask->GetPixel(x, y);
        mv = mask->BitsPerPixel() == 1 ? (v > 0 ? 1 : 0) : mask->BitsPerPixel() == 8 ? v : 255;
        return mv > 0;
    }
    int Weigh(int t) const { return mask && mask->BitsPerPixel() == 8 ? (t * mv + 255 * (255 - mv)) / 255 : t; }
};

// Noise bytes for fixtures.
struct Lcg {
    uint32_t s;
    uint8_t Next() { return static_cast<uint8_t>((s = s * 1664525u + 1013904223u) >> 24); }
};

// Every colour byte of b from rnd (ie8p: one byte a pixel, else three).
inline void FillRandom(pictor::TIEBitmap& b, Lcg& rnd) {
    const int bytes = b.PixelFormat() == pictor::ie8p ? 1 : 3;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width() * bytes; ++x) b.ScanLine(y)[x] = rnd.Next();
}

// Colour and, when b has one, alpha: noise from seed.
inline void FillNoise(pictor::TIEBitmap& b, uint32_t seed) {
    Lcg rnd{seed};
    FillRandom(b, rnd);
    if (!b.HasAlphaChannel()) return;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) b.AlphaChannel()->ScanLine(y)[x] = rnd.Next();
}

// A plain copy of a layer's bytes: colour rows (one or three bytes a pixel) and alpha.
struct LayerBytes {
    int w = 0, h = 0, bpp = 0;
    std::vector<uint8_t> px, alpha;
    uint8_t* at(int x, int y) { return px.data() + (size_t(y) * size_t(w) + size_t(x)) * size_t(bpp); }
    const uint8_t* at(int x, int y) const { return px.data() + (size_t(y) * size_t(w) + size_t(x)) * size_t(bpp); }
    uint8_t a(int x, int y) const { return alpha[size_t(y) * size_t(w) + size_t(x)]; }
    bool operator==(const LayerBytes&) const = default;
};

inline LayerBytes Snap(pictor::TIEBitmap& b) {
    LayerBytes im;
    im.w = b.Width();
    im.h = b.Height();
    im.bpp = b.PixelFormat() == pictor::ie8p ? 1 : 3;
    for (int y = 0; y < im.h; ++y) im.px.insert(im.px.end(), b.ScanLine(y), b.ScanLine(y) + im.w * im.bpp);
    if (b.HasAlphaChannel())
        for (int y = 0; y < im.h; ++y)
            im.alpha.insert(im.alpha.end(), b.AlphaChannel()->ScanLine(y), b.AlphaChannel()->ScanLine(y) + im.w);
    return im;
}

// A probe bound to a fresh w x h layer in a view of that client size (the view outlives it).
struct ProbeHarness {
    explicit ProbeHarness(int w = 20, int h = 16) {
        rtl::SetManualClock(2000000);
        vcl::DialogScript().Clear();
        view = std::make_unique<pictor::TPictorView>();
        view->LayersClear();
        view->Layers(0)->SetBitmap(Layer(w, h));
        view->SetBounds(0, 0, w, h);
        probe = std::make_unique<TEngineProbe>();
        probe->Init(view.get(), qorvcomps::pemEraseLayer);
        probe->Params_Paint()->SetSessionMode(qorvcomps::sm_IgnoreSessionMemory);
        probe->Params_Paint()->Step = 1;
    }
    ~ProbeHarness() {
        probe.reset();
        view.reset();
        rtl::ReleaseManualClock();
    }
    TEngineProbe& e() { return *probe; }
    pictor::TIEBitmap& layer() { return *view->IEBitmap(); }
    uint8_t alpha(int x, int y) { return layer().AlphaChannel()->ScanLine(y)[x]; }
    std::unique_ptr<pictor::TPictorView> view;
    std::unique_ptr<TEngineProbe> probe;
};

} // namespace pehar
