// A paint engine for the benchmarks: its worker only waits for the end, and the stroke's start
// steps and single dabs run on the benchmark's thread.
#pragma once

#include "QorvComps/PaintEngine/QorvComps_IEPaintengine.h"

namespace benchpe {

class TPaintBenchProbe : public qorvcomps::TPictorPaintEngine {
public:
    TPaintBenchProbe() : TPictorPaintEngine(false, false) { Start(); }
    using TPictorPaintEngine::Brush_BuildRound;
    using TPictorPaintEngine::Brush_CalculateNew;
    using TPictorPaintEngine::CalcPaintToAlphaTable;
    using TPictorPaintEngine::CalcTranspTable;
    using TPictorPaintEngine::DoPaint;
    using TPictorPaintEngine::SetDabRect;
    using TPictorPaintEngine::fRebuildCache;
    using TPictorPaintEngine::fpeBe;
    using TPictorPaintEngine::fpeCoords;
    using TPictorPaintEngine::fpeStatus;
    // The start steps of a stroke and the tables of its first cycle; false when a check refused it.
    bool Begin() {
        StartPainting(true);
        const bool ok = StrokeRequested();
        StopPainting();
        CalcTranspTable();
        CalcPaintToAlphaTable();
        return ok;
    }
    // One dab centred at bitmap (x, y).
    void DabAt(int x, int y) {
        fpeCoords.CurX = x;
        fpeCoords.CurY = y;
        SetDabRect();
        DoPaint();
    }
};

} // namespace benchpe
