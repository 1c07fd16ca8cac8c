// The paint engine: a worker thread that, while a stroke runs, follows the pointer over an image
// view and lays brush dabs into the layer bitmap bound by Init. Everything the view sees (locks,
// hooks, repaints, the brush outline, events) happens on the main thread through synchronised
// calls named after the step they run; the worker only samples, steps and writes pixels.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/pictor/IEBitmap.h"
#include "platform/pictor/IEMask.h"
#include "platform/pictor/IEView.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/Types.h"
#include "QorvComps_IEPaintEngine_Utils.h"
#include "QorvComps_IEPaintengine_Types.h"

namespace pictor { class TPictorProc; }

namespace qorvcomps {

// ---- State records ----

// Brush cells, row index first; values are transparencies (0 full effect, 255 none).
using tpebrusharray = std::vector<std::vector<uint8_t>>;
using tpebrushrowarray = std::vector<uint8_t*>;

struct TPeBufferBoolean {
    bool RGB = false;
    bool alpha = false;
};

struct tPeCoords {
    int32_t mouse_x = 0, mouse_y = 0;
    int32_t CurX = 0, CurY = 0;
    int32_t CurPrevX = 0, CurPrevY = 0;
    int32_t memx = 0, memy = 0;
    int32_t mem1x = 0, mem1y = 0;
    int32_t mem2x = 0, mem2y = 0;
    std::vector<rtl::TPoint> ret_array;
    int32_t ret_counter = 0;
    int32_t ret_idx = -1;
};

// Which pixels the running session has already given a colour and an alpha target: two bits a
// pixel, addressed [x][y], stored flat row by row (index y * width + x, so a dab's row reads
// neighbouring bits), kept allocated from session to session.
class TPeBufferMap {
public:
    // The flags of one row, addressed by column: a routine takes it once per row.
    class TRow {
    public:
        bool RGB(int32_t x) const { return Bit(x, 0); }
        bool Alpha(int32_t x) const { return Bit(x, 1); }
        void SetRGB(int32_t x) { Set(x, 1 << 0); }
        void SetAlpha(int32_t x) { Set(x, 1 << 1); }
        // Both flags of a pixel at once (bit 0 RGB, bit 1 alpha), and setting several.
        unsigned Flags(int32_t x) const {
            const size_t i = fBase + static_cast<size_t>(x);
            return (fBits[i >> 2] >> ((i & 3) * 2)) & 3u;
        }
        void Add(int32_t x, unsigned flags) { Set(x, flags); }
        // Column x is the first of the four whose flags share a byte.
        bool StartsByte(int32_t x) const { return ((fBase + static_cast<size_t>(x)) & 3) == 0; }
        // The four columns from x (one that StartsByte) all carry the colour flag, and the alpha
        // flag too when `alpha`.
        bool FourMarked(int32_t x, bool alpha) const {
            const unsigned want = alpha ? 0xFFu : 0x55u;
            return (fBits[(fBase + static_cast<size_t>(x)) >> 2] & want) == want;
        }

    private:
        friend class TPeBufferMap;
        TRow(uint8_t* bits, size_t base) : fBits(bits), fBase(base) {}
        bool Bit(int32_t x, int b) const {
            const size_t i = fBase + static_cast<size_t>(x);
            return (fBits[i >> 2] >> ((i & 3) * 2 + b)) & 1u;
        }
        void Set(int32_t x, unsigned flag) {
            const size_t i = fBase + static_cast<size_t>(x);
            fBits[i >> 2] = static_cast<uint8_t>(fBits[i >> 2] | (flag << ((i & 3) * 2)));
        }
        uint8_t* fBits;
        size_t fBase;
    };
    TRow Row(int32_t y) { return TRow(fBits.data(), static_cast<size_t>(y) * static_cast<size_t>(fW)); }

    void Reset(int32_t width, int32_t height); // every flag False
    void Clear() { fValid = false; }           // "empty": the next buffered stroke starts a session
    bool Empty() const { return !fValid; }
    int32_t Width() const { return fW; }
    int32_t Height() const { return fH; }
    TPeBufferBoolean Get(int32_t x, int32_t y) const;
    bool RGB(int32_t x, int32_t y) const { return Bit(x, y, 0); }
    bool Alpha(int32_t x, int32_t y) const { return Bit(x, y, 1); }
    void SetRGB(int32_t x, int32_t y) { Set(x, y, 0); }
    void SetAlpha(int32_t x, int32_t y) { Set(x, y, 1); }

private:
    size_t Index(int32_t x, int32_t y) const {
        return static_cast<size_t>(y) * static_cast<size_t>(fW) + static_cast<size_t>(x);
    }
    bool Bit(int32_t x, int32_t y, int b) const {
        const size_t i = Index(x, y);
        return (fBits[i >> 2] >> ((i & 3) * 2 + b)) & 1u;
    }
    void Set(int32_t x, int32_t y, int b) {
        const size_t i = Index(x, y);
        fBits[i >> 2] = static_cast<uint8_t>(fBits[i >> 2] | (1u << ((i & 3) * 2 + b)));
    }
    std::vector<uint8_t> fBits;
    int32_t fW = 0, fH = 0;
    bool fValid = false;
};

struct tPeStatus {
    bool HasRunningRequisites = false;
    rtl::TRect EditedRect{};
    bool UseBuffer = false;
    bool UseBuffer_Deform = false;
    bool UseBuffer_Selectivity = false;
    std::unique_ptr<pictor::TIEBitmap> Buffer;
    TPeBufferMap Buffermap;
    std::unique_ptr<pictor::TIEBitmap> Buffer_Sel;
    int32_t Xmask1 = 0, Xmask2 = 0, Ymask1 = 0, Ymask2 = 0;
    rtl::TRect RefreshRect_Cur{}, RefreshRect_Sync{};
    double Refresh_Limit = 0;
    // Millisecond ticks of the 32-bit clock; compared through rtl::TicksBetween.
    uint32_t Refresh_TickCount = 0, Sel_TickCount = 0, Paint_TickCount = 0, Cursor_TickCount = 0;
    int32_t CtrRefreshRequests = 0, CtrRefreshDone = 0, CtrRefreshAll = 0, CtrAcqPosSingle = 0, CtrAcqPosMulti = 0;
    rtl::TRect CursorRect_Clone{}, CursorRect_CloneOld{}, CursorRect_CloneInvalidate{};
    rtl::TRect CursorRect{}, CursorRectOld{}, CursorRectInvalidate{};
    int32_t xret1 = 0, yret1 = 0, xret2 = 0, yret2 = 0;
    int32_t NStrokes = 0;
};

struct TPePictorStatus {
    pictor::TIEMask* SelMask = nullptr;
    bool HasSelection = false;
    bool SelAnimated = false;
    bool SelVisible = false;
    double ZoomF = 1.0;
    pictor::TResampleFilter ZoomFilter = pictor::rfNone;
    int32_t Scrx = 0, Scry = 0;
    bool BgIsNormal = true;
    Tbepixelformat PixelFmt = bepfother;
    int32_t ShiftBy = 0, ReadBy = 0;
    int32_t BitmapW = 0, BitmapH = 0;
    int32_t LayerW = 0, LayerH = 0, LayerX = 0, LayerY = 0;
    bool LayerhasAlpha = false;
    int32_t LayerCount = 0;
};

struct TpeUtilsStatus {
    TbeBGRAbytearray AverageBGRA{};
    float AverageBGRAsat = 0, AverageBGRAhue = 0, AverageBGRAlum = 0;
    int32_t TextureW = 0, TextureH = 0, CloneW = 0, CloneH = 0, HistoryW = 0, HistoryH = 0;
    bool HistoryHasAlphaChannel = false;
};

struct tPeNotRunningStatus {
    bool ShowingBrush = false;
    bool Flag_InsidePictor = false;
};

struct TPEBrushStatus {
    tpebrusharray BrushArray;
    tpebrusharray BrushArray_Fixed;
    int32_t OffSetX = 0, OffSetY = 0;
    int32_t PaintRadius = 0;
    int32_t PaintRadiusFixed = 0;
};

// What a stroke reads of the parameter groups, copied when it starts: hosts may write the live
// groups at any time without reaching the running stroke.
struct TPeStrokeParams {
    tPeTabletParams Tablet;
    tPePaintParams Paint;
    tPeColorParams Color;
    tPeTextureParams Texture;
    tPeHistoryParams History;
    tPeCloningParams Cloning;
    TPeDeformationParams Warp;
    TPeRetouchParams Retouch;
    TPEUpdateMode UpdateMode = umEachStroke;
    TPEUpdatePriority UpdatePriority = upHigh;
};

// ---- Retouch ----

// A retouch pixel function: reads bytes 0..readby of BGRA and defines the same bytes of its
// result (the others are left as they came in). Any amount is taken; results clamp to 0..255.
using tBGRAFunction = TbeBGRAbytearray (*)(const TbeBGRAbytearray& BGRA, int32_t readby, int32_t amount);
TbeBGRAbytearray Saturate(const TbeBGRAbytearray& BGRA, int32_t readby, int32_t amount);
TbeBGRAbytearray Desaturate(const TbeBGRAbytearray& BGRA, int32_t readby, int32_t amount);
TbeBGRAbytearray Lighten(const TbeBGRAbytearray& BGRA, int32_t readby, int32_t amount);
TbeBGRAbytearray Darken(const TbeBGRAbytearray& BGRA, int32_t readby, int32_t amount);
// Dodge and burn work on blue, green and red (bytes 0..2); with readby 0 the one byte stands
// for all three and only byte 0 is read and written.
TbeBGRAbytearray Dodge(const TbeBGRAbytearray& BGRA, int32_t readby, int32_t amount);
TbeBGRAbytearray Burn(const TbeBGRAbytearray& BGRA, int32_t readby, int32_t amount);

enum tconvmode : uint8_t { cmBlur3, cmBlur5, cmSharpen3, cmSharpen5 };
// A square kernel of side 2 * convradius + 1, rows top to bottom, flat.
struct tconvCoeffs {
    std::vector<int32_t> convmatrix;
    int32_t convdiv = 0;
    int32_t convradius = 0;
};

// Rectangles whose sides hold these values are "not initialised".
inline constexpr rtl::TRect kPeRectReset{50000, 50000, -50000, -50000};

// ---- The engine ----

class TPictorPaintEngine : public rtl::TThread {
public:
    // The thread starts at once; with bRunTimeMode false it only waits for termination.
    explicit TPictorPaintEngine(bool bRunTimeMode) : TPictorPaintEngine(bRunTimeMode, true) {}
    // Ends a running stroke through its tear-down, joins the thread (pumping synchronised calls),
    // releases the hooks it holds.
    ~TPictorPaintEngine() override;

    // Binds a view (null unbinds) and the mode. Raises "Pixel Format not supported" for a layer
    // the engine cannot paint (the view stays bound, no stroke will start).
    void Init(pictor::TPictorView* thepictor, tpemode theMode);
    // Main thread: checks and prepares a stroke, then signals the worker. The argument is unused.
    // Without a worker (the system gave no thread for it) the stroke runs here instead, handling
    // the application's messages at each of its pauses, and this returns once it has ended.
    void StartPainting(bool ForceNewSession);
    // Any thread: the stroke ends at the end of the worker's current cycle.
    void StopPainting() { fPeGoEvent.ResetEvent(); }
    void CleanUp();
    void FireInfoChanged(rtl::TObject* Sender, bool bNewSession);

    bool IsRunning() const { return fPeIsRunningSynch.load(); }
    // The stroke is signalled (started and not yet stopped).
    bool StrokeRequested() const { return fPeGoEvent.IsSet(); }
    // Main thread: stops the stroke and pumps until the worker has torn it down (nothing of it
    // touches the view or a parameter bitmap afterwards).
    void EndStrokeAndWait();
    // A stroke runs on the main thread, further down its stack (inside StartPainting).
    bool StrokeOnCaller() const { return fStrokeOnCaller; }
    // For an owner that lets go of the engine during such a stroke: ends the stroke and unbinds
    // the view now; the engine frees itself once its stroke's frame has returned.
    void FreeWhenCallerStrokeReturns();
    // The worker is inside a stroke: from its first set-up step to the end of the tear-down.
    bool StrokeBusy() const { return fInStroke.load(); }
    // Main thread: runs synchronised calls (and moves the settable clock on when it is set and
    // every worker waits for it) until done() holds.
    static void PumpUntil(const std::function<bool()>& done);
    TPESession* Session() { return &fpeSession; }
    tPeTabletParams* PArams_Tablet() { return fpeParams_Tablet.get(); }
    tPePaintParams* Params_Paint() { return fpeParams_Paint.get(); }
    tPeColorParams* Params_Color() { return fpeParams_Color.get(); }
    tPeTextureParams* Params_Texture() { return fpeParams_Texture.get(); }
    tPeHistoryParams* Params_History() { return fpeParams_History.get(); }
    tPeCloningParams* Params_Cloning() { return fpeParams_Cloning.get(); }
    TPeDeformationParams* Params_Warp() { return fpeParams_Warp.get(); }
    TPeRetouchParams* Params_Retouch() { return fpeParams_Retouch.get(); }
    tPeObjectStampParams* Params_ObjectStamp() { return nullptr; } // declared, never created
    TPEUpdateMode UpdateMode = umEachStroke;
    TPEUpdatePriority UpdatePriority = upHigh;
    const TPePictorStatus& IEViewStatus() const { return fPeIEViewStatus; }
    rtl::TRect EditedRect() const;
    pictor::TPictorView* Pictor() const { return fpePictor; }
    pictor::TIEBitmap* Bitmap() const { return fpeBitmap; }
    void SetpePictor(pictor::TPictorView* view);

    rtl::TNotifyEvent OnStartedPainting;
    tpeNotifyEvent OnPainting;
    rtl::TNotifyEvent OnFinishedPainting;
    rtl::TNotifyEvent OnDebugging;
    rtl::TNotifyEvent OnInfoChanged; // fired by nothing
    tPeParamsSessionEvent OnSessionEvent;
    tPeGetRadiusEvent OnGetRadiusValue;

    // What the stroke under way or last ended failed on: the last exception that a guarded cycle
    // or dab caught, else the first of its tear-down; null when nothing failed. Cleared
    // as a stroke starts. An OnFinishedPainting handler reads it, on the host's thread, once the
    // stroke has let the view go: a stroke that failed partway has painted only part of itself.
    std::exception_ptr LastError() const { return fLastError; }

protected:
    // A derived class starts the thread itself (Start) at the end of its own constructor, so the
    // worker never meets a half-built object.
    TPictorPaintEngine(bool bRunTimeMode, bool startNow);
    void Execute() override;
    // Starts the worker unless it runs; false when the system gives no thread for it.
    bool TryStart();
    void IdleWait();

    // ---- Life cycle (QorvComps_IEPaintengine.cpp) ----
    void SetPeMode(tpemode mode);
    void HandleInfoChanged(rtl::TObject* Sender, tpeNewSessionRequest bNewSession);
    void CheckThreadRunningRequisites();
    void ResetSession(bool bNew);
    void ResetIEViewStatus();
    void ResetUtils();
    void ResetBuffer();
    void ResetPointers();
    void ResetBlending();
    void ResetSelectionMask();
    void ResetEditedRect();
    void SetRunning(bool b);
    // One named synchronised call of the worker.
    void Sync(const char* name, const std::function<void()>& method);
    // A wait inside a stroke: on the worker a sleep; on the caller's thread also a pass of the
    // application's messages, which bring the pointer's moves and the button's release.
    void Pause(uint32_t ms);
    // Stroke cycles from the first to the tear-down; false when no stroke ran.
    void RunStroke();
    // The stroke on the calling thread, when the worker could not start.
    void RunStrokeOnCaller();
    // Raised inside a stroke on the caller's thread once it was ended from outside (its tear-down
    // already ran): its frame leaves at once, touching neither the view nor the host's bitmaps.
    struct TCallerStrokeEnded {};
    void ThrowIfCallerStrokeEnded() const {
        if (fCallerStrokeEnded) throw TCallerStrokeEnded{};
    }
    void StrokeCycle(bool& first);
    void TearDown();
    // Main thread: pumps until the worker has ended (settable clock moved on when it is set).
    void WaitForWorkerEnd();

    // ---- Sampling and line stepping (QorvComps_IEPaintengine_Sampling.cpp) ----
    int32_t myXScr2BMP(int32_t x) const;
    int32_t myYScr2BMP(int32_t y) const;
    int32_t myXBMP2Scr(int32_t x) const;
    int32_t myYBMP2Scr(int32_t y) const;
    int32_t myXBMP2Scr(int32_t x, int32_t layerIndex) const;
    int32_t myYBMP2Scr(int32_t y, int32_t layerIndex) const;
    // Main thread: the pointer in client pixels (and its bitmap pixel).
    rtl::TPoint ReadClientPointer() const;
    void ResetCoords();
    int32_t MultiLayerAlpha() const;
    void AcquirePositions();
    // Consumes the next sample and paints its segment when the decision says so.
    void ConsumeSample(bool first);
    void DrawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    void SetDabRect();
    void GrowEditedRect(int32_t m);
    void DoPaint();
    void CheckStillRunning();
    void CheckAutoScroll();

    // ---- Brush and tables (QorvComps_IEPaintengine_Brush.cpp) ----
    void ResetBrush();
    void Brush_BuildRound(int32_t radius);
    void Brush_Build1Pixel();
    void Brush_LoadFromBitmap(const pictor::TIEBitmap& bmp, int32_t radius);
    void Brush_DefinePointers();
    static void Brush_Copy(const tpebrusharray& src, tpebrusharray& dst);
    static void Brush_To8BitsBitmap(const tpebrusharray& arr, pictor::TIEBitmap& bmp);
    void Brush_CalculateNew(bool bRadius, bool bRotate);
    double _GetBrushRotateAngle() const;
    uint8_t GetTabletPressure() const;
    uint8_t GetTabletDynamic_Opacity() const;
    uint8_t GetTabletDynamic_Radius() const;
    bool GetTabletActive() const;
    uint8_t GetBrushTras(int32_t x, int32_t y, uint8_t tp) const {
        return BrushTras(BrushRow(y)[x + BrushColumnOffset()], tp);
    }
    // The dab transparency of a brush cell under pen opacity tp.
    static uint8_t BrushTras(uint8_t cell, uint8_t tp) {
        if (tp == 255) return cell; // no pen pressure: the cell itself
        return static_cast<uint8_t>(255u - ((255u - cell) * tp) / 255u);
    }
    // The brush row covering bitmap row y of the current dab; its cell for column x is at
    // x + BrushColumnOffset().
    const uint8_t* BrushRow(int32_t y) const {
        return pBrush[static_cast<size_t>(y + fpeBrushStatus.OffSetY - fpeStatus.yret1)];
    }
    int32_t BrushColumnOffset() const { return fpeBrushStatus.OffSetX - fpeStatus.xret1; }
    uint8_t GetBlendedTras(uint8_t t) const;
    void CalcTranspTable();
    void CalcPaintToAlphaTable();
    void calculateaverageBGRA(int32_t x, int32_t y);
    uint8_t GetNewTranspbySelectivity(uint8_t t, int32_t bx, int32_t y) const;
    double NextRandom(); // uniform in [0, 1)

    // ---- View coupling (QorvComps_IEPaintengine_View.cpp) ----
    void ResetTickCounts();
    static void ResetRect(rtl::TRect& r) { r = kPeRectReset; }
    static bool IsRectInitialized(const rtl::TRect& r) { return r.Right != -50000 && r.Left != 50000; }
    static rtl::TRect UnionRect(const rtl::TRect& a, const rtl::TRect& b);
    void ResetCursorRect();
    void ResetRefreshRect();
    void DisableIEStuff();
    void ReEnableIEStuff();
    void LockIEUpDate();
    void UnLockIEUpDate();
    void CapturePictorDrawBackBuffer();
    void ReleasePictorDrawBackBuffer();
    void CapturePictorDrawCanvas();
    void ReleasePictorDrawCanvas();
    void Handle_DrawBackBuffer(rtl::TObject* Sender);
    void Handle_DrawCanvas(rtl::TObject* Sender, vcl::TCanvas* canvas, const rtl::TRect& rect);
    static void _PrepareCanvas(vcl::TCanvas* canvas);
    void CalcRefreshRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, TPEUpdateMode mode);
    void RefreshPictor();
    void myUpdateRect(const rtl::TRect& rect);
    int32_t GetPriorityIndex() const;
    static bool PictorBgIsNormal(const pictor::TPictorView* view);
    void CalcCursorRect();
    void RefreshCursor();
    void RefreshCursorNP();
    void GetNewRadius();
    void FinalUpdate();
    void FireOnStartedPainting();
    void FireOnFinishedPainting();
    void FireOnDebug();

    // ---- Paint routines (QorvComps_IEPaintengine_Frame.cpp, _Erase.cpp) ----
    static void _getShiftbyReadby(int32_t& shiftby, int32_t& readby, Tbepixelformat pf);
    // The mask gate of one dab: the value of the current pixel, read by Through.
    struct TPeMaskGate {
        const pictor::TIEMask* Mask = nullptr; // null: no selection
        int32_t Depth = 0;
        uint8_t mv = 0;
        void InitVars() { mv = 0; }
        bool GetThroughMask(int32_t x, int32_t y) {
            if (!Mask) return true;
            const int v = Mask->GetPixel(x, y);
            if (Depth == 1) mv = v > 0 ? 1 : 0;
            else if (Depth == 8) mv = static_cast<uint8_t>(v);
            else mv = 255;
            return mv > 0;
        }
        uint8_t GetIntTras_byMask(uint8_t value) const {
            if (!Mask) return value;
            if (mv == 0) return 255;
            if (Depth == 8) return static_cast<uint8_t>((value * mv + 255 * (255 - mv)) / 255);
            return value;
        }
    };
    // The pixel walk every routine shares: rows top to bottom, columns left to right over the
    // clipped dab rectangle, pixels outside the selection skipped; step(gate, x, y, tempx) does
    // the routine's own work for one pixel.
    // The selection gate of the current dab (no mask: every pixel passes).
    TPeMaskGate DabMaskGate() const {
        TPeMaskGate gate;
        if (fPeIEViewStatus.HasSelection && fPeIEViewStatus.SelMask) {
            gate.Mask = fPeIEViewStatus.SelMask;
            gate.Depth = gate.Mask->BitsPerPixel();
        }
        gate.InitVars();
        return gate;
    }
    template <typename Step>
    void WalkDab(Step&& step) {
        WalkDab([](int32_t) {}, step);
    }
    // The same walk; row(y) runs before the first pixel of each row, so a step can read row
    // pointers taken there instead of looking them up per pixel (byte writes through a row
    // pointer make the compiler reload anything reached through the engine).
    template <typename Row, typename Step>
    void WalkDab(Row&& row, Step&& step) {
        TPeMaskGate gate = DabMaskGate();
        const int32_t shiftby = fPeIEViewStatus.ShiftBy;
        const int32_t x1 = fpeStatus.xret1, x2 = fpeStatus.xret2, y1 = fpeStatus.yret1, y2 = fpeStatus.yret2;
        if (x2 < x1) return; // wholly off the bitmap: no pixel, no row
        const bool masked = gate.Mask != nullptr;
        for (int32_t y = y1; y <= y2; ++y) {
            row(y);
            for (int32_t x = x1; x <= x2; ++x) {
                if (masked && !gate.GetThroughMask(x, y)) continue;
                step(gate, x, y, x * shiftby);
            }
        }
    }
    // The same walk; rowStep(y) runs before each row and returns that row's step, called as
    // step(gate, x, tempx): the row's pointers and fixed values live in the step object, where the
    // compiler keeps them in registers across the pixel writes.
    template <typename RowStep>
    void WalkDabRows(RowStep&& rowStep) {
        TPeMaskGate gate = DabMaskGate();
        const int32_t shiftby = fPeIEViewStatus.ShiftBy;
        const int32_t x1 = fpeStatus.xret1, x2 = fpeStatus.xret2, y1 = fpeStatus.yret1, y2 = fpeStatus.yret2;
        if (x2 < x1) return;
        const bool masked = gate.Mask != nullptr;
        for (int32_t y = y1; y <= y2; ++y) {
            auto step = rowStep(y);
            for (int32_t x = x1; x <= x2; ++x) {
                if (masked && !gate.GetThroughMask(x, y)) continue;
                step(gate, x, x * shiftby);
            }
        }
    }
    bool EditsAlpha() const {
        return fStroke.Paint.EnableEditAlphaChannel() && fPeIEViewStatus.LayerhasAlpha;
    }
    void Paint_EraseAlphaWithBuffer();
    void Paint_EraseAlphaNoBuffer();
    void Paint_HistoryWithBuffer();
    void HistoryWithBufferRows(uint8_t tp, bool alphaEdit, bool histAlpha, uint32_t T);
    void Paint_HistoryNoBuffer();
    void Paint_ObjectWithBuffer() {}
    // Colour, texture and clone share one step in either form; the source gives the colour bytes
    // of a pixel (null: the pixel is not painted). The clone and restore-layer routines take the
    // alpha map DoPaint builds.
    template <bool Buffered, typename Source>
    void PaintColour(Source&& source, const TPeAlphaMap* map);
    // The step's loop for one choice of alpha editing and alpha-map weighing.
    template <bool Buffered, bool AlphaEdit, bool Weighs, typename Source>
    void PaintColourRows(Source& source, const TPeAlphaMap* map);
    void Paint_AirbrushWithBuffer();
    void Paint_AirbrushNoBuffer();
    void Paint_TextureWithBuffer();
    void Paint_TextureNobuffer();
    void Paint_CloneWithBuffer(const TPeAlphaMap& map);
    void Paint_CloneNoBuffer(const TPeAlphaMap& map);
    void Paint_onAlphaChannelWithBuffer(const TPeAlphaMap& map);
    void Paint_onAlphaChannelNoBuffer(const TPeAlphaMap& map);
    // Ends a dab that fails: the rest of the dab is abandoned, OnDebugging fires on the main
    // thread and the stroke goes on.
    void GuardDab(const std::function<void()>& dab);

    // ---- Retouch and convolution (QorvComps_IEPaintengine_Retouch.cpp) ----
    // The retouch kind's pixel function or kernel, chosen at stroke start.
    void ResetRetouch();
    void GetRetouchFunction(TpeRetouchKind kind);
    void getConvCoeffs(tconvmode mode);
    // The kernel at pixel (x, y) of rows (a bitmap of the layer's size); taps outside the bitmap
    // read the centre pixel.
    TbeBGRAbytearray _averagepixel(const tperowarray& rows, int32_t y, int32_t x, int32_t byteperpix,
                                   int32_t convradius) const;
    // The retouch routine of the stroke's kind and buffer form.
    void Paint_Retouch(bool withBuffer);
    void Paint_RetouchwithBuffer();
    void Paint_RetouchNoBuffer();
    void Paint_RetouchCustomwithBuffer();
    void Paint_RetouchCustomNoBuffer();
    void Paint_ConvolutionWithBuffer();
    void Paint_ConvolutionNoBuffer();
    template <typename Fn> void RetouchWithBufferBy(Fn&& fn);
    template <typename Fn> void RetouchNoBufferBy(Fn&& fn);

    // ---- Deformations (QorvComps_IEPaintengine_Deform.cpp) ----
    void Paint_DeformationWithBuffer();
    // Waits ms on the engine's clock in short slices; false when the stroke was stopped or the
    // engine is ending meanwhile.
    bool WaitStepTime(uint32_t ms);

    // ---- Fields ----
    const bool fRunTimeMode;
    TPESession fpeSession;
    std::unique_ptr<tPeTabletParams> fpeParams_Tablet;
    std::unique_ptr<tPePaintParams> fpeParams_Paint;
    std::unique_ptr<tPeColorParams> fpeParams_Color;
    std::unique_ptr<tPeTextureParams> fpeParams_Texture;
    std::unique_ptr<tPeHistoryParams> fpeParams_History;
    std::unique_ptr<tPeCloningParams> fpeParams_Cloning;
    std::unique_ptr<TPeDeformationParams> fpeParams_Warp;
    std::unique_ptr<TPeRetouchParams> fpeParams_Retouch;
    pictor::TPictorView* fpePictor = nullptr;
    std::atomic<bool> fViewBound{false}; // the idle worker's "a view is bound"
    pictor::TIEBitmap* fpeBitmap = nullptr;
    std::atomic<bool> fPeIsRunning{false};
    std::atomic<bool> fPeIsRunningSynch{false};
    std::atomic<bool> fInStroke{false}; // from the first set-up step to the end of the tear-down
    bool fStrokeOnCaller = false;          // the stroke runs inside StartPainting
    bool fCallerStrokeEnded = false;       // ... and was torn down from outside
    bool fFreeAfterCallerStroke = false;   // ... and its owner let go of the engine
    rtl::TSimpleEvent fPeGoEvent;
    TpeUtilsStatus fpeUtils;
    tPeStatus fpeStatus;
    tPeNotRunningStatus fpeNotRunningStatus;
    tPeCoords fpeCoords;
    TPEBrushStatus fpeBrushStatus;
    TPePictorStatus fPeIEViewStatus;
    std::unique_ptr<TpeBitmapEditor> fpeBe;
    std::unique_ptr<pictor::TPictorProc> fProc;
    tpebrushrowarray pBrush;
    tperowarray pDest, pDestAlpha, pBuf, pBufAlpha, pCloneBuf, pCloneAlphaBuf, pBuf_Sel;
    std::vector<uint8_t> PaintToAlphaTable, BlendToAlphaTable; // [t * 256 + c]
    std::array<uint8_t, 256> TranspTable{};
    bool fHoldsDrawBackBuffer = false, fHoldsDrawCanvas = false;
    rtl::TNotifyEvent fOldDrawBackBuffer;
    pictor::TIEOnDrawCanvas fOldDrawCanvas;

    // Ours: what the stroke reads, the view it locked, the set-up steps that ran.
    TPeStrokeParams fStroke;
    pictor::TIEBitmap* fStrokeBitmap = nullptr;
    pictor::TIEBitmap* fStrokeHistory = nullptr;
    tperowarray fHistoryRows, fHistoryAlphaRows;
    tperowarray fTextureRows;
    // The sampler's last request: its wait in milliseconds and its number of samples.
    uint32_t fLastAcquireWait = 0;
    int32_t fLastAcquireCount = 0;
    bool fDidDisable = false, fDidLock = false;
    pictor::TPictorView* fLockedView = nullptr;
    pictor::TPictorView* fHookView = nullptr;
    // The buffer's source, so a different layer starts a new session.
    struct TBufferSource {
        const pictor::TIEBitmap* Bitmap = nullptr;
        int32_t W = -1, H = -1;
        pictor::TIEPixelFormat Format = pictor::ienull;
        bool Alpha = false;
        bool operator==(const TBufferSource&) const = default;
    } fBufferSource;
    mutable std::mutex fEditedRectLock;
    std::mt19937 fRandom{0};
    // Rebuilt brushes by radius (radius dynamics without rotation), kept while the fixed brush
    // stays the same from stroke to stroke.
    std::map<int32_t, tpebrusharray> fRebuildCache;
    std::exception_ptr fLastError;
    // The stroke's retouch function and kernel (each engine its own).
    tBGRAFunction BGRAFunction = nullptr;
    tconvCoeffs convcoeffs;
    std::shared_ptr<int> fAlive = std::make_shared<int>(0); // hooks check it before each call
};

} // namespace qorvcomps
