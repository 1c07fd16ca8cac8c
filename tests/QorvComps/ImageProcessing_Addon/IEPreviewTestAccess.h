// Reaches the unit-private operations of the preview object and its view hooks. One definition
// for every test file of this folder: they link into one program.
#pragma once

#include "QorvComps/ImageProcessing_Addon/QorvComps_IEUtils_Previews.h"

namespace qorvcomps {
// Each member only forwards to one private operation or field, so tests can drive the preview step
// by step: attach a view, begin a full update, choose a buffer, run a pass, end it.
struct TIEUtils_IEPreview_TestAccess {
    using TIEBitmap = pictor::TIEBitmap;
    using TIEMask = pictor::TIEMask;
    static void Attach(TIEUtils_IEPreview& p, pictor::TPictorView* v) { p.SetAttachedIEView(v); }
    static void SetKind(TIEUtils_IEPreview& p, TIEUtils_IEPreview_Kind k) { p.SetPreviewKind(k); }
    // force is passed through unchanged; the tests use true to make the preview take the layer's
    // current pixels again.
    static void Begin(TIEUtils_IEPreview& p, bool force) { p.BeginFullUpdate(force); }
    static void End(TIEUtils_IEPreview& p) { p.EndFullUpdate(); }
    static void Release(TIEUtils_IEPreview& p) { p.ReleaseBuffers(); }
    static void Select(TIEUtils_IEPreview& p) { p.SelectFastBuffer(); }
    static void FullPass(TIEUtils_IEPreview& p, bool on) { p.PreviewFullUpdate(on); }
    static void Flat(TIEUtils_IEPreview& p, bool on, bool fromPaint) { p.PreviewFlat(on, fromPaint); }
    static void Compose(TIEUtils_IEPreview& p, TIEBitmap& A, const TIEBitmap& B, const TIEMask* m) {
        p.ComposeFlatPreview(A, B, m);
    }
    static void Reduced(TIEUtils_IEPreview& p, TIEBitmap* t, TIEBitmap* b, const TIEMask* m, const TRect& r, bool u) {
        p.PreviewOnReducedBuffer(t, b, m, r, u);
    }
    // The current source buffer is a raw pointer into one of the three owned buffers, so tests
    // compare it with Orig, Half or Quarter to see which one was chosen.
    static TIEBitmap* Buffer(TIEUtils_IEPreview& p) { return p.fBuffer; }
    static TIEBitmap* Orig(TIEUtils_IEPreview& p) { return p.fBuffer_Orig.get(); }
    static TIEBitmap* Half(TIEUtils_IEPreview& p) { return p.fBuffer_50p.get(); }
    static TIEBitmap* Quarter(TIEUtils_IEPreview& p) { return p.fBuffer_25p.get(); }
    // Returned by reference, so it shows later changes to the preview.
    static const rtl::TGUID& LayGUID(TIEUtils_IEPreview& p) { return p.fBuffer_LayGUID; }
    static int Count(TIEUtils_IEPreview& p) { return p.fPreviewCount; }
    static void SetOldMouseDown(TIEUtils_IEPreviewEventsHandler& h, const vcl::TMouseEvent& e) { h.fOldMouseDown = e; }
    // Calls the handler with a null sender, the left button and fixed arguments; SetOldMouseDown
    // sets the stored event beforehand.
    static void MouseDown(TIEUtils_IEPreviewEventsHandler& h) { h.HandlerMouseDown(nullptr, vcl::mbLeft, 0, 1, 2); }
};
} // namespace qorvcomps
