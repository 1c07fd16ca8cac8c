// The image view model: layers, the current layer, the selection, update counting.
// A control model: state and rendering live here; the Qt peer (qt/IEViewQt) only shows the
// front buffer and the selection overlays, and turns input into the same calls tests make.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../rtl/Classes.h"
#include "../rtl/Graphics.h"
#include "../rtl/SysUtils.h"
#include "../vcl/Controls.h"
#include "IEBitmap.h"
#include "IEMask.h"
#include "IEViewPresent.h"

namespace pictor {

class TPictorIO;
class TPictorProc;

enum TIEUpdateReason { ieurDefault, ieurImageEdited, ieurLayers, ieurSelection, ieurZoom };
enum TIELayerEvent { ielSelected, ielMoved, ielResized, ielCreated, ielDestroyed, ielMerged };

class TIELayer : public TObject {
public:
    TIELayer();                                // with an empty ie24RGB bitmap
    explicit TIELayer(std::unique_ptr<TIEBitmap> bitmap); // null allowed (a layer without bitmap)
    // A copy is a new layer: same pixels and settings, a GUID of its own.
    TIELayer(const TIELayer& source);
    TIELayer& operator=(const TIELayer&) = delete;
    ~TIELayer() override;
    // Takes over pixels and settings; the GUID stays this layer's.
    void Assign(const TIELayer& source);
    // The settings alone (name, place, display size, opacity, blend, visibility, flags).
    void AssignSettings(const TIELayer& source);
    TIEBitmap* Bitmap() const { return fBitmap.get(); }
    void SetBitmap(std::unique_ptr<TIEBitmap> bitmap) { fBitmap = std::move(bitmap); }
    std::unique_ptr<TIEBitmap> ReleaseBitmap() { return std::move(fBitmap); }
    // Display size in layer-0 pixels: the bitmap's size until set; the bitmap is drawn stretched.
    int Width() const;
    int Height() const;
    void SetWidth(int w) { fDisplayWidth = w < 0 ? 0 : w; fWidthSet = true; }
    void SetHeight(int h) { fDisplayHeight = h < 0 ? 0 : h; fHeightSet = true; }
    // Back to following the bitmap's size.
    void ResetDisplaySize() { fWidthSet = fHeightSet = false; }
    int BitmapWidth() const { return fBitmap ? fBitmap->Width() : 0; }
    int BitmapHeight() const { return fBitmap ? fBitmap->Height() : 0; }
    const rtl::TGUID& GUID() const { return fGUID; }

    std::string Name;
    int PosX = 0, PosY = 0;
    double Opacity = 1.0;        // 0..1
    int Transparency = 255;      // 0..255, 255 = fully shown
    bool Visible = true;
    TIERenderOperation Operation = ielNormal;
    std::string BlendKey;        // PSD blend key read for an operation we do not know ("" otherwise)
    bool Selected = false;
    bool Locked = false;
    bool IsMask = false;         // masks the layer directly below; never drawn itself

private:
    std::unique_ptr<TIEBitmap> fBitmap;
    rtl::TGUID fGUID;
    int fDisplayWidth = 0, fDisplayHeight = 0;
    bool fWidthSet = false, fHeightSet = false;
};

// The value a mask layer's pixel (x, y) lets through: its grey, (r + g + b) / 3 for colour.
uint8_t IEMaskGrey(const TIEBitmap& b, int x, int y);

// Draws one layer onto a bitmap that covers the rectangle (dstX, dstY, dstW, dstH) of layer-0
// space, sampling both through the same nearest mapping. mask is the mask layer directly above
// src, or null. dst must be ie24RGB; its alpha channel, when it has one, is composited too.
// The layer's own visibility is not looked at (the caller decides what is drawn).
void IECompositeLayer(TIEBitmap& dst, int dstX, int dstY, int dstW, int dstH, const TIELayer& src,
                      const TIELayer* mask);

// ---- Mouse tools: interaction set, selection options, magic wand (IEView_Tools.cpp) ----

// The tools the mouse drives, as a set of these bits.
using TIEMouseInteract = uint32_t;
constexpr TIEMouseInteract miZoom = 1u << 0, miScroll = 1u << 1, miSelect = 1u << 2, miSelectPolygon = 1u << 3,
                           miSelectCircle = 1u << 4, miSelectMagicWand = 1u << 5, miSelectLasso = 1u << 6,
                           miMoveLayers = 1u << 7, miResizeLayers = 1u << 8;
using TIESelectionOptions = uint32_t;
constexpr TIESelectionOptions iesoAnimated = 1u << 0, iesoSizeable = 1u << 1, iesoMoveable = 1u << 2,
                              iesoCanScroll = 1u << 3;
enum TIEMagicWandMode { iewInclusive, iewExclusive, iewGlobal };
// How a new shape meets the selection: replaces it, adds to it (Shift), is taken from it (Alt).
enum TIESelOp { iespReplace, iespAdd, iespSubtract };
// Separates the polygons of a selection made of several (GetPolySelArray).
inline constexpr TPoint IESelBreak{INT32_MIN, INT32_MIN};

// Calls span(y, x1, x2) for every run x1..x2 of row y (clipped to width x height) whose pixel
// centres lie inside the polygon by the even-odd rule; polygons separated by IESelBreak are
// filled one by one (their union).
void IEPolygonSpans(const std::vector<TPoint>& pts, int width, int height,
                    const std::function<void(int, int, int)>& span);
// Sets the pixels of those spans to value.
void IEFillPolygon(TIEMask& mask, const std::vector<TPoint>& pts, int value);
// The border between set and clear pixels of a mask as horizontal and vertical segments on
// pixel corners, each as long as it runs: what the marching ants trace.
struct TIEOutlineSegment {
    int x1, y1, x2, y2;
    bool operator==(const TIEOutlineSegment&) const = default;
};
std::vector<TIEOutlineSegment> IEMaskOutline(const TIEMask& mask);
// What one step of the marching ants repaints: for runs of outline points in client pixels (each
// step between two points is horizontal or vertical), the boxes of consecutive points gathered
// while one side of a box stays within IEAntBandThin pixels, widened by margin and clipped to the
// client, so that their area follows the outline's length, not the picture's or the selection's
// size. Past IEAntBandMost boxes, or once they cover half the client, the client itself.
inline constexpr int IEAntBandThin = 24, IEAntBandMost = 512;
std::vector<rtl::TRect> IEOutlineBands(const std::vector<std::vector<TPoint>>& runs, int clientWidth,
                                       int clientHeight, int margin);

struct TIEToolState;
struct TIEToolStateDeleter {
    void operator()(TIEToolState* s) const;
};

// ---- Rendering: background styles, drawing events, compositing through position maps
// (IEView_Render.cpp) ----

enum TIEBackgroundStyle { iebsSolid, iebsChessboard, iebsPhotoLike };
// The chessboard that shows transparency: squares of IEChessSquare pixels counted from (0, 0)
// (whole ones left of and above it too), white and light grey.
inline constexpr int IEChessSquare = 16;
TRGB IEChessboardAt(int x, int y);
using TIEOnDrawCanvas = rtl::TMethodEvent<TObject*, vcl::TCanvas*, rtl::TRect>;

// Rows of b, g, r bytes (and optionally an alpha byte per pixel) that a layer is drawn on.
struct TIECompositeTarget {
    uint8_t* bits = nullptr;
    ptrdiff_t stride = 0;
    uint8_t* alpha = nullptr; // null: the target is opaque
    ptrdiff_t alphaStride = 0;
    int width = 0, height = 0;
};
// A render of this many client pixels and more composites its bands on all processors; a smaller
// one (a paint stroke's dirty rectangle, even a radius-400 dab's at 100 %) runs on the caller's
// thread: it takes a few milliseconds there, less than handing it out and waiting for a band
// whose thread the system has put aside on a busy machine.
inline constexpr int64_t IEViewParallelPixels = int64_t(1536) * 1024;
// Marks a target column or row that shows no layer-0 position.
inline constexpr int IENoPos = INT32_MIN;
// Draws src (with its mask layer, or null) on the target: target column x shows layer-0
// position colPos[x], row y position rowPos[y] (IENoPos: nothing drawn there); the blend's row
// parameter is y + rowParamOrigin. Same weights and rounding as IECompositeLayer, which is
// this with evenly spread positions. plain: the straightforward per-pixel loop that the row-span
// path of opaque targets is checked against.
void IECompositeLayerMapped(const TIECompositeTarget& dst, const int* colPos, const int* rowPos, int rowParamOrigin,
                            const TIELayer& src, const TIELayer* mask, bool plain = false);

// The base of the views: a visual control with background, update reason, update and
// image-change notifications. Its client size is the control's client size.
class TIEView : public vcl::TCustomControl {
public:
    explicit TIEView(rtl::TComponent* owner = nullptr) : vcl::TCustomControl(owner) {}
    std::string ClassName() const override { return "TIEView"; }
    rtl::TColor Background = rtl::clBlack;
    TIEUpdateReason UpdateReason = ieurDefault;
    // Repaint request; counted so tests can see it.
    void Update() override;
    // Tells listeners the image changed; the only place OnImageChange fires.
    virtual void ImageChange();
    int UpdateCount() const { return fUpdateCount; }
    int ImageChangeCount() const { return fImageChangeCount; }
    rtl::TNotifyEvent OnImageChange;
private:
    int fUpdateCount = 0;
    int fImageChangeCount = 0;
};

class TPictorView : public TIEView {
public:
    explicit TPictorView(rtl::TComponent* owner = nullptr);
    std::string ClassName() const override { return "TPictorView"; }
    ~TPictorView() override;

    // Layers: layer 0 is the background layer; a new view has one empty layer.
    int LayersCount() const { return fLayers.Count(); }
    TIELayer* Layers(int i) const { return fLayers.Items(i); }
    int LayersAdd(std::unique_ptr<TIEBitmap> bitmap); // appends and makes it current
    int LayersInsert(int index, std::unique_ptr<TIEBitmap> bitmap);
    // Also removes a mask layer lying directly above; the layer below becomes current. A sole
    // layer is cleared to white instead. Out of range: nothing.
    void LayersRemove(int index);
    // The same, the layers that go handed to removed instead of freed (TLayersMark::Removed).
    void LayersRemove(int index, std::vector<std::unique_ptr<TIELayer>>* removed);
    void LayersClear();                               // back to one empty layer
    // Current layer becomes a 1x1 white bitmap.
    void Blank();
    // One 1x1 white layer, nothing selected.
    void ClearAll();
    // The layers as they stand, for a command that adds, duplicates or merges layers and must put
    // them back when it fails: RestoreLayers removes the layers made since, puts the marked ones
    // back in their order with their settings, and the current one. Pixels are not kept (the
    // command's undo steps put back what it drew); a layer the command removed comes back when it
    // was kept in Removed (LayersMerge hands the merged layer over), else it stays gone.
    struct TLayersMark {
        std::vector<std::pair<rtl::TGUID, std::unique_ptr<TIELayer>>> Layers; // GUID, settings
        rtl::TGUID Current{};
        std::vector<std::unique_ptr<TIELayer>> Removed;
    };
    TLayersMark MarkLayers() const;
    // beforeRemoving runs once the kept layers are back, before the layers made since go.
    void RestoreLayers(TLayersMark& mark, const std::function<void()>& beforeRemoving = {});
    // Upper into lower: the lower layer keeps its place, rectangle and GUID; the upper one (and a
    // mask layer above it) goes. Returns false (nothing changed) for a bad pair.
    bool LayersMerge(int lower, int upper);
    // The same, the layers that go handed to removed instead of freed (a command that may yet be
    // taken back keeps them: TLayersMark::Removed).
    bool LayersMerge(int lower, int upper, std::vector<std::unique_ptr<TIELayer>>* removed);
    bool LayersMerge();                               // the current layer into the one below
    // Every visible layer into layer 0's rectangle; alpha off: flattened over Background.
    void LayersMergeAll(bool alpha);
    // The composite of all visible layers at layer 0's display size (alpha: over transparency).
    std::unique_ptr<TIEBitmap> Flatten(bool alpha) const;
    // Rows [firstRow, firstRow + rows) of Flatten(alpha), the same pixels, made into band: a
    // flattening a band at a time holds a band, not the whole composite.
    void FlattenRows(bool alpha, int firstRow, int rows, TIEBitmap& band) const;
    // Flatten(true) drawn at width x height by the nearest pixel: a small picture of it (a
    // dialog's preview) without the whole composite.
    std::unique_ptr<TIEBitmap> FlattenReduced(int width, int height) const;
    // A new layer on top from the selected pixels of the current layer (all of it when nothing
    // is selected); unselected pixels become transparent. Returns its index.
    int LayersCreateFromSelection();
    // Index of the layer with this GUID, -1 when none.
    int FindLayerByGUID(const rtl::TGUID& guid) const;
    // No valid bitmap, a side of 0, or at most 1x1.
    bool IsEmpty() const;
    // Width or height 0 (or no bitmap).
    bool IsEmpty2() const;
    void DoLayerNotify(int layer, TIELayerEvent event) {
        if (event == ielSelected) ToolsLayerChanged(); // a selection run ends with its layer
        ShownStateChanged();
        OnLayerNotify(this, layer, event);
    }
    rtl::TMethodEvent<TObject*, int, TIELayerEvent> OnLayerNotify;
    void LayersMove(int from, int to);
    // Takes over the layers of another list (used by file loading; swap on success).
    void LayersReplace(std::vector<std::unique_ptr<TIELayer>> layers, int current);
    // Hands all layers over (current: the index of the current one) and leaves the view with one
    // empty layer, nothing selected: a file read into a scratch view moves into another view whole.
    std::vector<std::unique_ptr<TIELayer>> TakeLayers(int* current = nullptr);
    int LayersCurrent() const { return fCurrent; }
    void SetLayersCurrent(int index);                 // out of range: nothing
    TIELayer* CurrentLayer() const;

    // The current layer's bitmap (may be null).
    TIEBitmap* IEBitmap() const;
    // False when the current layer holds no bitmap.
    bool IEBitmapValid() const;

    // Selection. SelectionMask is at the current layer's size and empty whenever nothing is selected.
    bool Selected() const { return fSelected; }
    TIEMask* SelectionMask();
    int SelectionMaskDepth = 8; // 1 or 8
    const std::vector<TPoint>& GetPolySelArray() const { return fPolySel; }
    int GetPolySelCount() const { return static_cast<int>(fPolySel.size()); }
    void SelectRect(int x1, int y1, int x2, int y2);    // inclusive corners, clipped
    void SelectPolygon(const std::vector<TPoint>& pts); // filled by the even-odd rule
    void SelectMask(const TIEMask& mask);               // takes a copy at the layer's size
    void Deselect();
    // Pixels of the current layer with every channel in lo..hi; add keeps what is selected.
    void SelectColors(TRGB lo, TRGB hi, bool add);
    // Every mask value v becomes 255 - v (nothing selected: everything is).
    void InvertSelection();
    // Blurs the selection mask by radius (8-bit); radius <= 0 or nothing selected: nothing.
    void MakeSelectionFeather(double radius);
    // alpha := (m * a + (255 - m) * alpha) / 255 under the selection mask m.
    void SetSelectedAreaAlpha(int alpha);

    // Off once a format only the full pack shows (palette, 16-bit, float, CMYK, Lab) is used.
    bool LegacyBitmap = true;

    TPictorIO& IO();
    TPictorProc& Proc();

    // ---- Geometry: zoom in percent (never rounded), scroll, centring; layer 0's display
    // rectangle is the image area. Screen x shows bitmap column XScr2Bmp(x). ----
    double Zoom() const { return fZoom; }
    // <= 0, NaN or infinite: ignored. Any other zoom ends the fit mode, except the fit's own
    // zoom cut or rounded to a whole percent (what a control showing whole percents echoes).
    void SetZoom(double zoom);
    // Fits the image into the client and enters the fit mode: every later size of the client
    // fits again, so a fit asked for before the view has its final size holds at the size it is
    // shown with. Empty image or 0x0 client: zoom kept (the mode still fits at the next size).
    void Fit(bool enlarge = true);
    bool FitMode() const { return fFitMode; }
    void ZoomIn();                             // both end the fit mode
    void ZoomOut();
    // The control's size (negative sides count as 0); a change fires OnViewChange(2).
    void SetClientSize(int width, int height);
    int ViewX() const { return fViewX; }
    int ViewY() const { return fViewY; }
    void SetViewX(int v);                      // clamped to 0 .. ExtentX - ClientWidth
    void SetViewY(int v);
    void SetViewXY(int x, int y);
    int ExtentX() const;                       // the zoomed image size
    int ExtentY() const;
    int OffsetX() const;                       // centres an image smaller than the client
    int OffsetY() const;
    int XScr2Bmp(int x) const;
    int YScr2Bmp(int y) const;
    int XBmp2Scr(int x) const;                 // first screen pixel showing bitmap column x
    int YBmp2Scr(int y) const;
    // 0 scroll, 1 zoom, 2 size; fired inside the call that changed it.
    rtl::TMethodEvent<TObject*, int> OnViewChange;

    // ---- Mouse tools (IEView_Tools.cpp) ----
    TIEMouseInteract MouseInteract = 0;
    TIESelectionOptions SelectionOptions = iesoAnimated | iesoSizeable | iesoMoveable | iesoCanScroll;
    bool VisibleSelection = true;
    bool ForceALTkey = false;
    int MagicWandTolerance = 15;
    TIEMagicWandMode MagicWandMode = iewInclusive;
    int MagicWandSize = 0;           // < 2: the clicked pixel's colour; else the sampled average
    bool MagicWandMaxFilter = false;
    int SelectionIntensity = 255;    // mask value of the wand's mask modes
    // The wand at client position (x, y) on the current layer, as one selection run. A position
    // off the bitmap (or an empty view or client) does nothing at all.
    void SelectMagicWand(int x, int y, TIESelOp op = iespReplace);
    // Every selection run opens with OnSelectionChanging (also fired before each later step) and
    // closes with exactly one OnSelectionChange, however it ends.
    rtl::TNotifyEvent OnSelectionChanging;
    rtl::TNotifyEvent OnSelectionChange;
    bool SelectionRunning() const;
    // The open polygon of a polygon or lasso run (bitmap corners), empty when none.
    const std::vector<TPoint>& ToolPolygon() const;
    // Set on a press; cleared on release, focus-out, deactivation or a move with no button
    // down. Clearing it while a drag runs ends the drag (and its selection run).
    bool MouseCapture() const;
    void SetMouseCapture(bool capture);
    // Esc: the drag and the selection run under way are undone (the run still closes).
    void ToolCancel();
    // The control's input drives the tools: OnMouseDown fires before the tool acts, OnMouseUp
    // after its release work; Esc cancels; focus-out and a lost capture end a drag.
    void MouseDown(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) override;
    void MouseUp(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) override;
    void MouseMove(vcl::TShiftState shift, int x, int y) override;
    void DblClick() override;
    void KeyDown(uint16_t& key, vcl::TShiftState shift) override;
    void DoExit() override;
    void MouseCaptureLost() override;
    // The wheel zooms one step about the pointer unless OnMouseWheel took the turn.
    bool MouseWheel(vcl::TShiftState shift, int wheelDelta, const rtl::TPoint& mousePos) override;

    // ---- Rendering (IEView_Render.cpp) ----
    // A render fills the back buffer (client size) with the background and the visible layers,
    // fires OnDrawBackBuffer, copies it to the front buffer (Canvas), fires OnDrawCanvas and
    // presents. Nothing renders from an expose or a tick: only these calls and the scheduler.
    TIEBackgroundStyle BackgroundStyle = iebsSolid;
    // Renders the whole client now (OnDrawCanvas runs inside the call).
    void Repaint() override;
    // Asks for one render later on the scheduler; requests until then make no second one.
    void Invalidate() override;
    // Layout, then Repaint; held back by LockUpdate. Never fires OnImageChange.
    void Update() override;
    // Layout only: the scroll position clamped to the image as it now is.
    void UpdateNoPaint();
    // Holds Update back. UnLockUpdate reaching 0 runs Update; UnLockUpdateEx reaching 0 runs it
    // only when one was held back. Neither lock stops Repaint, UpdateRect or PaintRect.
    void LockUpdate();
    int UnLockUpdate();
    int UnLockUpdateEx();
    int LockUpdateCount() const { return fUpdateLock; }
    // While held, nothing renders (requests are dropped, not queued).
    void LockPaint();
    int UnLockPaint();
    int LockPaintCount() const { return fPaintLock; }
    // Render the client rectangle r only (clipped). The flag of UpdateRect is accepted as
    // callers pass it and changes nothing.
    void UpdateRect(const rtl::TRect& r, bool flag = false);
    void PaintRect(const rtl::TRect& r);
    // The image area as a render shows it (background under transparent parts included), with
    // no OnDrawBackBuffer drawing, overlays or events: target pixel (k, j) is client pixel
    // (OffsetX + k, OffsetY + j). The bitmap keeps its size and becomes pf24bit.
    void DrawTo(rtl::TBitmap& target) const;
    void DrawTo(vcl::TCanvas* canvas) const; // its target bitmap; nothing without one
    // The back buffer and a canvas on it (for OnDrawBackBuffer handlers).
    const rtl::TBitmap& BackBufferBitmap() const { return fBackBuffer; }
    vcl::TCanvas* BackBuffer() { return fBackBuffer.Canvas(); }
    // The front buffer (what Canvas draws on and the widget shows).
    const rtl::TBitmap& FrontBuffer() const { return Surface(); }
    rtl::TNotifyEvent OnDrawBackBuffer;
    TIEOnDrawCanvas OnDrawCanvas;
    // Deferred work runs here; the view's own manual scheduler until one is set (null: back to
    // it). Work still waiting in the own scheduler moves to the new one.
    void SetScheduler(TIEViewScheduler* scheduler);
    TIEViewScheduler& Scheduler() { return fScheduler ? *fScheduler : fOwnScheduler; }
    TIEManualScheduler& OwnScheduler() { return fOwnScheduler; }
    void SetPresenter(TIEViewPresenter* presenter) { fPresenter = presenter; }
    TIEViewPresenter* Presenter() const { return fPresenter; }
    int RenderCount() const { return fRenderCount; }
    bool Rendering() const { return fRendering > 0; }
    // The filter a zoomed view would smooth with. Stored only: every zoom renders nearest
    // pixels; a change repaints (Update).
    TResampleFilter ZoomFilter() const { return fZoomFilter; }
    void SetZoomFilter(TResampleFilter filter);
    // Test seam: while set, the lock, repaint and scroll calls made from outside the view are
    // written to it in order, with their arguments ("UpdateRect(1,2,3,4)"); calls these make
    // inside the view are not.
    std::vector<std::string>* CallLog = nullptr;

protected:
    // A new client size: the scroll position is clamped and OnViewChange(2) fires first.
    void Resize() override;

private:
    void ApplyFit();
    bool fFitMode = false, fFitEnlarge = true;
    double fFitZoom = 0;
    // The layers or the selection changed: shown at the next render, which is asked for here
    // (one later render, however many changes), so the screen never keeps a picture or an
    // outline that is gone. Within a render nothing is asked for.
    void ShownStateChanged();
    // Emptied: one layer, cleared (IsEmpty). Drawn as background, never fitted.
    bool ShowsNothing() const { return LayersCount() == 1 && IsEmpty(); }
    void ClampView();
    double fZoom = 100.0;
    int fViewX = 0, fViewY = 0;
    void FitMask();
    void SetCurrentNotify(int index);
    rtl::TObjectList<TIELayer> fLayers;
    int fCurrent = 0;
    bool fSelected = false;
    TIEMask fMask;
    std::vector<TPoint> fPolySel;
    std::unique_ptr<TPictorIO> fIO;
    std::unique_ptr<TPictorProc> fProc;

    // ---- Mouse tools (IEView_Tools.cpp) ----
    std::unique_ptr<TIEToolState, TIEToolStateDeleter> fTools;
    void ToolStep(const std::function<void()>& step);
    void ToolMouseDown(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y);
    void ToolMouseMove(vcl::TShiftState shift, int x, int y);
    void ToolMouseUp(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y);
    void ToolDblClick();
    TIEToolState& Tools();
    TIEMask& ScratchShape();
    void ClientToLayerBmp(int x, int y, int& bx, int& by) const;
    void LayerBmpToClient(int bx, int by, int& x, int& y) const;
    bool ToolsCanSelect() const;
    void BeginSelectionRun(TIESelOp op);
    bool SelectionRunCut();
    bool SelectionStep();
    void EndSelectionRun();
    void CancelSelectionRun();
    void CloseOpenRun();
    void RememberShapeBox();
    bool ShapeMatchesSelection() const;
    void ApplyRunShape(const TIEMask& shape, const std::vector<TPoint>& poly);
    void ApplyRunBox(int shapeKind, int x1, int y1, int x2, int y2);
    void ApplyRunPolygon();
    void ApplyRunMove(int dx, int dy);
    void ToolsCaptureLost();
    void ToolsLayerChanged();
    void ZoomAbout(bool in, int x, int y);
    int SelectionGripAt(int x, int y) const;
    int LayerGripAt(int x, int y) const;
    int LayerAt(int x, int y) const;
    void StartLayerDrag(int kind, int grip, int x, int y);
    void ToolDragTo(int x, int y);

    // ---- Rendering (IEView_Render.cpp) ----
protected:
    void Paint() override; // the front-buffer step of a render; nothing outside one
private:
    void RenderRect(rtl::TRect r);
    void ComposeArea(rtl::TBitmap& dst, int dx, int dy, int w, int h, int cx, int cy) const;
    void FrontBufferChanged();
    void Present(const rtl::TRect& r);
    void RenderInit(); // from the constructor
    rtl::TBitmap fBackBuffer;
    rtl::TRect fRenderRect;
    TIEManualScheduler fOwnScheduler;
    TIEViewScheduler* fScheduler = nullptr;
    TIEViewPresenter* fPresenter = nullptr;
    int fUpdateLock = 0, fPaintLock = 0, fRendering = 0, fRenderCount = 0;
    TResampleFilter fZoomFilter = rfNone;
    int fCallDepth = 0;
    friend struct TIEViewCallRecord;
    bool fUpdateHeld = false, fInvalidatePosted = false, fPresentPosted = false;
};

// Holds a view's display updates for a scope: LockUpdate on construction, UnLockUpdate (which
// repaints when the count reaches 0) when the scope ends, also when an exception leaves it, so a
// command that fails half-way never leaves the view frozen. Release lets go earlier, once.
class TIEUpdateLock {
public:
    explicit TIEUpdateLock(TPictorView& view) : fView(&view) { view.LockUpdate(); }
    ~TIEUpdateLock() { Release(); }
    TIEUpdateLock(const TIEUpdateLock&) = delete;
    TIEUpdateLock& operator=(const TIEUpdateLock&) = delete;
    void Release() {
        if (TPictorView* v = fView) {
            fView = nullptr;
            v->UnLockUpdate();
        }
    }
    bool Held() const { return fView != nullptr; }

private:
    TPictorView* fView;
};

} // namespace pictor
