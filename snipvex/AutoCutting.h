// The cut-out program's main window: one layered image view whose background is keyed out by
// chroma key, selected, cut, erased and restored with the paint engine's brush, saved as PSD or
// PNG, or handed back to the album program.
//
// The form is built in code (AutoCutting.cpp); the chroma key is in _ChromaKey.cpp, the modes
// and selection tools in _Tools.cpp, the brush in _Brush.cpp, files, undo and zoom in _Files.cpp.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "QorvComps/PaintEngine/Kestu_WinTab.h"
#include "QorvComps/PaintEngine/QorvComps_IEPaintengine_Manager.h"
#include "platform/pictor/IEBitmap.h"
#include "platform/pictor/IEHistogramBox.h"
#include "platform/pictor/IEPictureDialogs.h"
#include "platform/pictor/IECommand.h"
#include "platform/pictor/IEView.h"
#include "processing/PictorProc.h"
#include "platform/styled/scExPanel.h"
#include "platform/vcl/Buttons.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/ImgList.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/StdCtrls.h"

namespace snipvex {

// What Snipvex holds of an open picture at the peak of a user's run of work (a key, three
// selections each deleted, an eraser and a restore stroke, two undos, a save or the hand-back),
// beside the picture as read (its colour, 3), in bytes a pixel:
//   the layer's alpha                                                      1
//   the copy as loaded and the restore brush's source, colour and alpha    4 + 4
//   the selection mask                                                     1
//   the undo steps the run holds (a photograph's colour does not shrink, 3 a step of the whole
//   picture; alpha and the steps of small boxes next to nothing): the key's step, the three
//   steps of a Delete whose selection spans the picture (the wand on the backdrop), the lasso
//   button's two, the two strokes' steps turned into redo steps by Undo    (1 + 3 + 2 + 2) x 3 = 24
//   the step Undo takes of what it overwrites before the one it restores goes (colour and alpha)  4
//   the save's or hand-back's encoding beside the layer (at most the picture again, with alpha)   4
//   the paint engine's stroke planes                                       2
// In all 44 (47 with the picture). Measured, the growth of VmHWM over the run driven through the
// window's model: 42.8-43.6 bytes a pixel with the picture at 6000 x 4000, 40.2 at 6000 x 16667.
constexpr double kOwnBytesPerPixel = 44;

// The arguments one chroma-key application hands to RemoveChromaKey.
struct TChromaKeyCall {
    pictor::TRGB KeyColor;
    double Tolerance;
    int Saturation;
    int FeatherEdges;
    int HueReduction;
    bool RemoveNoise;
};

// The open dialog's filter and the save dialog's.
extern const char* const OpenImageFilter;
extern const char* const SaveImageFilter;

// Pen, eraser, hand, cross-hair and the selection tools' cursors of the imaging pack.
enum : int16_t {
    crPackCross = 1780, crPackEraser = 1781, crPackHand = 1782, crPackPen = 1783, crAutoCutting = 1798,
    crRectSelect = 1793, crLassoTool = 1807, crLassoSelect = 1808
};

// The tolerance bar's position for a guessed tolerance: trunc(guess x 1000) within 1..1000; a
// guess that is not a number or negative gives 1.
int ToleranceBarPosition(double guess);
// The paint engine's step for a brush radius: Round((r / 12000 + 0.18) x r) in double, ties to
// even, at least 1.
uint32_t BrushStep(int radius);

class TfrmAutoCutting : public vcl::TForm {
public:
    explicit TfrmAutoCutting(rtl::TComponent* owner = nullptr);
    ~TfrmAutoCutting() override;
    std::string ClassName() const override { return "TfrmAutoCutting"; }

    // ---- State, in declaration order ----
    pictor::TRGB fKeyColor{0, 0, 0};
    std::unique_ptr<pictor::TIEBitmap> fForegroundSrc; // the image as loaded
    int fToleranceLastPosition = 0;
    std::unique_ptr<pictor::TIEBitmap> fpeHistoryBMP;  // the restore brush's source
    bool fPeModePaint = false;
    std::string ImageFileName;
    bool SelectionMode = false;
    std::string PhotoFileName; // the image last loaded; the open dialog starts in its folder

    // ---- Components ----
    vcl::TPanel* pnlVerticleToolBar1 = nullptr;
    vcl::TSpeedButton *SpeedButton6 = nullptr, *spSkinSpeedButton10 = nullptr, *SpeedButton5 = nullptr,
                      *SpeedButton9 = nullptr, *SpeedButton8 = nullptr, *SpeedButton10 = nullptr,
                      *spSkinSpeedButton7 = nullptr, *spSkinSpeedButton6 = nullptr, *spSkinSpeedButton8 = nullptr,
                      *spSkinSpeedButton9 = nullptr;
    vcl::TPanel* Panel1 = nullptr;
    vcl::TPanel* Panel3 = nullptr;
    vcl::TSpeedButton *SpeedButton7 = nullptr, *SpeedButton1 = nullptr, *SpeedButton21 = nullptr;
    styled::TscExPanel* spSkinExPanel4 = nullptr;
    vcl::TRadioButton *rdbSetBackground = nullptr, *rdbMoveForeground = nullptr;
    vcl::TComboBox* cmbSetBackground = nullptr;
    vcl::TLabel *lblTolerance = nullptr, *lblSaturation = nullptr;
    vcl::TTrackBar *trkTolerance = nullptr, *trkSaturation = nullptr;
    styled::TscExPanel* scExPanel1 = nullptr;
    vcl::TLabel *lblEdgeFeather = nullptr, *lblHueReduction = nullptr;
    vcl::TEdit* edtEdgeFeather = nullptr;
    vcl::TUpDown* updEdgeFeather = nullptr;
    vcl::TComboBox* cmbHueReduction = nullptr;
    styled::TscExPanel* scExPanel2 = nullptr;
    vcl::TToolBar* ToolBar1 = nullptr;
    vcl::TToolButton *TBPaint = nullptr, *TBPaintUndo = nullptr, *tbPanZoom = nullptr, *TBSelect = nullptr;
    vcl::TLabel *Label1 = nullptr, *Label2 = nullptr;
    vcl::TTrackBar *tbRadius = nullptr, *tbOpacity = nullptr;
    vcl::TRadioGroup* rgModes = nullptr;
    styled::TscExPanel* scExPanel3 = nullptr;
    vcl::TButton *btnFit = nullptr, *btnUndo = nullptr, *btnRedo = nullptr, *btnReset = nullptr;
    vcl::TTrackBar* trkZoom = nullptr;
    vcl::TProgressBar* ProgressBar1 = nullptr;
    vcl::TPanel* Panel2 = nullptr;
    vcl::TLabel* lblDetail = nullptr;
    pictor::THistogramBox* HistogramBox1 = nullptr;
    pictor::TPictorView* PictorView1 = nullptr;
    vcl::TCheckBox* chkRemoveNoise = nullptr;
    vcl::TPanel* pnlKeyColor = nullptr;
    vcl::TLabel* lblBackground = nullptr;
    qorvcomps::TPictorPaintEngineManager* PEM1 = nullptr;
    kestu::TKestuWinTab* KestuWinTab1 = nullptr;
    vcl::TTimer* tmrUpdateChromaKey = nullptr;
    vcl::TSaveDialog* SaveDialogPSD = nullptr;
    pictor::TOpenPictorDialog* OpenPictorDialog1 = nullptr;
    vcl::TImageList* il1 = nullptr;
    vcl::TMainMenu* MainMenu1 = nullptr;
    vcl::TMenuItem *File1 = nullptr, *FileOpenItem = nullptr, *SavePsd1 = nullptr, *SaveToVemora1 = nullptr,
                   *FileCloseItem = nullptr, *FileExitItem = nullptr, *Edit1 = nullptr, *Undo1 = nullptr,
                   *Redo1 = nullptr, *ZoomIn1 = nullptr, *ZoomOut1 = nullptr, *Select1 = nullptr,
                   *ResetImageSelection1 = nullptr, *Deselect1 = nullptr, *CutSellection1 = nullptr,
                   *Help1 = nullptr, *HelpAboutItem = nullptr;

    // ---- Window events and set-up ----
    void FormCreate(rtl::TObject* Sender);
    void FormShow(rtl::TObject* Sender);
    void FormActivate(rtl::TObject* Sender);
    void FormDestroy(rtl::TObject* Sender);
    void InitializeControls();
    void SetupAutoCutting();

    // ---- Chroma key ----
    void ControlChange(rtl::TObject* Sender);
    void trkToleranceChange(rtl::TObject* Sender);
    void CursorControlChange(rtl::TObject* Sender);
    void DelayedApplyChromaKey();
    void tmrUpdateChromaKeyTimer(rtl::TObject* Sender);
    void ApplyChromaKey();
    void ResetChromaKeyImage();
    void SetKeyColor(const pictor::TRGB& value);
    void PictorView1MouseDown(rtl::TObject* Sender, vcl::TMouseButton button, vcl::TShiftState shift, int x, int y);
    void PictorView1SelectionChange(rtl::TObject* Sender);

    // ---- Modes and selection tools ----
    void rgModesClick(rtl::TObject* Sender);
    void SpeedButton6Click(rtl::TObject* Sender);        // hand
    void SpeedButton5Click(rtl::TObject* Sender);        // rectangle
    void SpeedButton9Click(rtl::TObject* Sender);        // ellipse
    void SpeedButton8Click(rtl::TObject* Sender);        // lasso
    void SpeedButton10Click(rtl::TObject* Sender);       // magic wand
    void spSkinSpeedButton7Click(rtl::TObject* Sender);  // magic-wand settings
    void spSkinSpeedButton6Click(rtl::TObject* Sender);  // feather
    void spSkinSpeedButton8Click(rtl::TObject* Sender);  // inverse
    void spSkinSpeedButton9Click(rtl::TObject* Sender);  // deselect
    void spSkinSpeedButton10Click(rtl::TObject* Sender); // cut
    void tbPanZoomClick(rtl::TObject* Sender);
    void TBSelectClick(rtl::TObject* Sender);

    // ---- Brush ----
    void TBPaintClick(rtl::TObject* Sender);
    void TBPaintUndoClick(rtl::TObject* Sender);
    void SaveUndo();
    void PictorView1MouseUp(rtl::TObject* Sender, vcl::TMouseButton button, vcl::TShiftState shift, int x, int y);
    // From a stroke's start until the engine reports its end: the commands that replace or
    // rewrite the image wait.
    bool StrokeBusy() const;

    // ---- Files, hand-back, undo, zoom, about ----
    void SpeedButton7Click(rtl::TObject* Sender);  // open
    void SpeedButton1Click(rtl::TObject* Sender);  // save
    void SpeedButton21Click(rtl::TObject* Sender); // hand-back
    void FileCloseItemClick(rtl::TObject* Sender);
    void FileExitItemClick(rtl::TObject* Sender);
    void btnUndoClick(rtl::TObject* Sender);
    void btnRedoClick(rtl::TObject* Sender);
    void btnResetClick(rtl::TObject* Sender);
    void btnFitClick(rtl::TObject* Sender);
    void trkZoomChange(rtl::TObject* Sender);
    void ZoomIn1Click(rtl::TObject* Sender);
    void ZoomOut1Click(rtl::TObject* Sender);
    void PictorView1ViewChange(rtl::TObject* Sender, int change);
    void HelpAboutItemClick(rtl::TObject* Sender);
    void PictorView1MouseMove(rtl::TObject* Sender, vcl::TShiftState shift, int x, int y);
    void PictorView1Progress(rtl::TObject* Sender, int per);

    // Reads an image file into layer 0 (auto: by content only); false, with the loader's
    // message shown and nothing changed, when it cannot be read.
    bool LoadImage(const std::string& path, bool byContentOnly);
    // The program's folder with a trailing delimiter (hand-in and hand-back live there).
    static std::string ProgramFolder();
    // The mode test of the chroma key: "Auto Cutting Mode" or no mode chosen.
    bool AutoCuttingMode() const { return rgModes->ItemIndex() <= 0; }
    // An image has been loaded and the view shows one.
    bool HasImage() const { return fForegroundSrc && !PictorView1->IsEmpty(); }

    // Test seams: each handler's name as it begins, and each chroma-key call's arguments.
    static std::function<void(const std::string&)> OnTrace;
    std::function<void(const TChromaKeyCall&)> OnRemoveChromaKey;

private:
    void BuildForm();
    void BuildMenu();
    void WireHandlers();
    // A handler run as the command `what` ("delete the selection"): when memory runs out in it,
    // the undo steps it took are taken back, the picture as it was, and the user is told.
    rtl::TNotifyEvent Command(const char* what, void (TfrmAutoCutting::*handler)(rtl::TObject*));
    // The same for a command whose work must not be lost for want of memory (a save, the
    // hand-back, Undo): undo steps go, oldest first, to make room, and the user is told once
    // (IERunCommandWithRoom). Undo keeps the newest undo step, the one it restores.
    rtl::TNotifyEvent CommandWithRoom(const char* what, void (TfrmAutoCutting::*handler)(rtl::TObject*),
                                      bool undo = false);
    void Trace(const char* name) const {
        if (OnTrace) OnTrace(name);
    }
    // The view's interaction cleared, then set; with the selection tools' options or none.
    void SetInteraction(pictor::TIEMouseInteract interact, bool toolOptions, bool showSelection);
    // The selection path's undo step, taken before its reset, still stands for the next
    // application (nothing changed layer 0 since).
    bool fKeySnapshotPending = false;
    // Anything but the chroma key rewrote layer 0.
    void Layer0Edited() { fKeySnapshotPending = false; }
    // Brush (_Brush.cpp): the engine's design values, binding it with a brush kind, letting go.
    void SetUpBrushEngine();
    void BindBrush(qorvcomps::tpemode mode);
    void BindRestoreBrush() { BindBrush(qorvcomps::pemHistory); }
    void StartBrushStroke(vcl::TMouseButton button, vcl::TShiftState shift);
    // The engine's OnFinishedPainting: the stroke's command ends, taken back if it failed.
    void BrushStrokeFinished();
    void UnbindBrush();
    // Ends a running stroke and waits for its tear-down.
    void StopBrush();
    // The engine is bound to the view (a brush button or a load), not since unbound.
    bool fEngineBound = false;
    // A stroke is one command from the press until the engine reports its end.
    pictor::TIEPendingCommand fStrokeCommand;
};

extern TfrmAutoCutting* frmAutoCutting;

} // namespace snipvex
