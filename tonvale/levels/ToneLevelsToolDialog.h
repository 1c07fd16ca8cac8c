// The levels dialog "Levels Dlg": the histogram of the main window's working copy, input and
// output bars with draggable triangles, number boxes with up-downs, black/grey/white pickers in
// the image, an automatic stretch, the two linear automatic corrections with their clip bars,
// zoom and Preview. It works on the main window's FOriginalBitmap (the copy of the current
// layer its launcher makes); OK hands the last result back into that copy.
#pragma once

#include <memory>

#include "platform/gr32/GR32.h"
#include "platform/gr32/GR32_Image.h"
#include "platform/vcl/Buttons.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/ImgList.h"
#include "platform/vcl/StdCtrls.h"
#include "tonvale/levels/gmLevelsTool.h"
#include "tonvale/levels/gmLinearAutoContrast.h"
#include "tonvale/levels/gmLinearAutoLevel.h"
#include "tonvale/levels/gmToneColorBar.h"
#include "tonvale/levels/gmToneHistogram.h"

namespace tonvale {

// The bits of LevelsUpdate.
enum : int {
    luLowInput = 0x001,
    luGamma = 0x002,
    luHighInput = 0x004,
    luLowOutput = 0x008,
    luHighOutput = 0x010,
    luInputBar = 0x020,
    luOutputBar = 0x040,
    luInputTriangles = 0x080,
    luOutputTriangles = 0x100,
    luAll = 0xFFF,
};

class TfrmToneLevelsToolDialog : public vcl::TForm {
public:
    explicit TfrmToneLevelsToolDialog(rtl::TComponent* owner);
    ~TfrmToneLevelsToolDialog() override;
    std::string ClassName() const override { return "TfrmToneLevelsToolDialog"; }

    // ---- Controls ----
    gr32::TImgView32* imgViewer = nullptr;
    vcl::TGroupBox* GroupBox1 = nullptr;
    vcl::TLabel* lblChannel = nullptr;
    vcl::TComboBox* cmbbxChannel = nullptr;
    vcl::TLabel* lblZoom = nullptr;
    vcl::TComboBox* cmbbxZoom = nullptr;
    vcl::TPanel* pnlHistogramHolder = nullptr;
    gr32::TImage32* imgHistogram = nullptr;
    vcl::TSpeedButton* spdbtnLinearHistogram = nullptr;
    vcl::TSpeedButton* spdbtnLogarithmicHistogram = nullptr;
    vcl::TLabel* lblInputLevels = nullptr;
    vcl::TPanel* pnlInputArea = nullptr;
    gr32::TImage32* imgInputBar = nullptr;
    vcl::TEdit* edtLevelsLowInput = nullptr;
    vcl::TUpDown* updwnLevelsLowInput = nullptr;
    vcl::TEdit* edtLevelsGamma = nullptr;
    vcl::TUpDown* updwnLevelsGamma = nullptr;
    vcl::TEdit* edtLevelsHighInput = nullptr;
    vcl::TUpDown* updwnLevelsHighInput = nullptr;
    vcl::TLabel* lblOutputLevels = nullptr;
    vcl::TPanel* pnlOutputArea = nullptr;
    gr32::TImage32* imgOutputBar = nullptr;
    vcl::TEdit* edtLevelsLowOutput = nullptr;
    vcl::TUpDown* updwnLevelsLowOutput = nullptr;
    vcl::TEdit* edtLevelsHighOutput = nullptr;
    vcl::TUpDown* updwnLevelsHighOutput = nullptr;
    vcl::TImageList* ImageList1 = nullptr;
    vcl::TToolBar* ToolBar1 = nullptr;
    vcl::TToolButton* tlbtnBlackPicker = nullptr;
    vcl::TToolButton* tlbtnGrayPicker = nullptr;
    vcl::TToolButton* tlbtnWhitePicker = nullptr;
    vcl::TCheckBox* chckbxPreview = nullptr;
    vcl::TButton* btnAutoAdjustment = nullptr;
    vcl::TButton* btnResetLevelsTool = nullptr;
    vcl::TButton* btnResetChannel = nullptr;
    vcl::TBitBtn* btbtnOK = nullptr;
    vcl::TBitBtn* btbtnCancel = nullptr;
    vcl::TBevel* Bevel1 = nullptr;
    vcl::TLabel* lblShadowsClip = nullptr;
    vcl::TTrackBar* ggbrShadowsClip = nullptr;
    vcl::TLabel* lblHighlightsClip = nullptr;
    vcl::TTrackBar* ggbrHighlightsClip = nullptr;
    vcl::TSpeedButton* btnApplyAutoLevels = nullptr;
    vcl::TBevel* Bevel2 = nullptr;
    vcl::TLabel* lblShadowsClip2 = nullptr;
    vcl::TTrackBar* ggbrShadowsClip2 = nullptr;
    vcl::TLabel* lblHighlightsClip2 = nullptr;
    vcl::TTrackBar* ggbrHighlightsClip2 = nullptr;
    vcl::TSpeedButton* btnApplyAutoContrast = nullptr;

    // ---- Fields ----
    bool FDrawing = false;
    std::unique_ptr<gr32::TBitmap32> FInputColorBarBmp;
    std::unique_ptr<gr32::TBitmap32> FOutputColorBarBmp;
    bool FCanChange = true;
    std::unique_ptr<gr32::TBitmap32> FProcessedBmp;
    std::unique_ptr<TgmLevelsTool> FLevelsTool;
    std::unique_ptr<TgmToneColorBar> FColorBar;
    std::unique_ptr<TgmToneHistogram> FHistogram;
    std::unique_ptr<TgmLinearAutoLevel> FFilterAutoLevels;
    std::unique_ptr<TgmLinearAutoContrast> FFilterAutoContrast;

    TgmLevelsTool* LevelsTool() const { return FLevelsTool.get(); }
    // True once OK handed a result back into the main window's working copy.
    bool ResultDelivered() const { return fDelivered; }

    // Redraws what the bits name (the lu* constants); nothing without a levels tool.
    void LevelsUpdate(int AUpdate);
    // The levels mapping of the working copy into FProcessedBmp, shown when Preview is ticked.
    void ExecuteToneLevels();

    // ---- Handlers ----
    void FormCreate(rtl::TObject* Sender);
    void FormShow(rtl::TObject* Sender);
    void FormClose(rtl::TObject* Sender, vcl::TCloseAction& Action);
    void FormDestroy(rtl::TObject* Sender);
    void imgViewerMouseDown(rtl::TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y);
    void ChangeLevelsChannel(rtl::TObject* Sender);
    void cmbbxZoomChange(rtl::TObject* Sender);
    void ChangeHistogramType(rtl::TObject* Sender);
    void imgInputBarMouseDown(rtl::TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y);
    void imgInputBarMouseMove(rtl::TObject* Sender, vcl::TShiftState Shift, int X, int Y);
    void imgInputBarMouseUp(rtl::TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y);
    void imgOutputBarMouseDown(rtl::TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y);
    void imgOutputBarMouseMove(rtl::TObject* Sender, vcl::TShiftState Shift, int X, int Y);
    void imgOutputBarMouseUp(rtl::TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y);
    void edtLevelsLowInputChange(rtl::TObject* Sender);
    void edtLevelsHighInputChange(rtl::TObject* Sender);
    void edtLevelsLowOutputChange(rtl::TObject* Sender);
    void edtLevelsHighOutputChange(rtl::TObject* Sender);
    void updwnLevelsGammaClick(rtl::TObject* Sender, vcl::TUDBtnType Button);
    // The mouse-up handler of all five up-downs.
    void updwnLevelsMouseUp(rtl::TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y);
    void ChangeActivePicker(rtl::TObject* Sender);
    void chckbxPreviewClick(rtl::TObject* Sender);
    void btnAutoAdjustmentClick(rtl::TObject* Sender);
    void ResetLevelsTool(rtl::TObject* Sender);
    void ResetChannel(rtl::TObject* Sender);
    void btnApplyAutoLevelsClick(rtl::TObject* Sender);
    void btnApplyAutoContrastClick(rtl::TObject* Sender);
    void ggbrShadowsClipChange(rtl::TObject* Sender);
    void ggbrHighlightsClipChange(rtl::TObject* Sender);
    void ggbrShadowsClip2Change(rtl::TObject* Sender);
    void ggbrHighlightsClip2Change(rtl::TObject* Sender);
    void btbtnOKClick(rtl::TObject* Sender);
    void btbtnCancelClick(rtl::TObject* Sender);

private:
    void BuildForm();
    void WireHandlers();
    // Moves the active triangle to the pointer's x.
    void InputBarDrag(int X);
    void OutputBarDrag(int X);
    // The working copy of the main window (null when there is none).
    static gr32::TBitmap32* WorkingCopy();
    void RunLinearCorrection(bool ALevels);
    void RedrawHistogram();
    bool fDelivered = false;
};

} // namespace tonvale
