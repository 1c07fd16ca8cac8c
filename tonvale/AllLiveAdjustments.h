// The colour-correction program's main window: one layered image view with a live chain of
// fourteen adjustment filters previewed over it, the layer panel, undo, the photo thumbnails,
// save and the hand-back to the album program.
//
// The form is built in code (AllLiveAdjustments_Form.cpp); the live panel is in _Live.cpp, the
// command frame, layers, undo and view tools in _Commands.cpp, photo files in _Files.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QorvComps/ImageProcessing_Addon/QorvComps_Proc.h"
#include "QorvComps/ImageProcessing_Addon/QorvComps_Proc_Filter_Lib.h"
#include "platform/gr32/GR32.h"
#include "platform/gr32/GR32_Image.h"
#include "platform/pictor/IECommand.h"
#include "platform/pictor/IEHistogramBox.h"
#include "platform/pictor/IEMView.h"
#include "platform/pictor/IEPictureDialogs.h"
#include "platform/pictor/IEView.h"
#include "platform/styled/scExPanel.h"
#include "platform/vcl/Buttons.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/ImgList.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/Spin.h"
#include "platform/vcl/StdCtrls.h"
#include "processing/ImageStatistics.h"
#include "tonvale/levels/gmLinearAutoContrast.h"
#include "tonvale/levels/gmLinearAutoLevel.h"

namespace tonvale {

using namespace qorvcomps;

// What Tonvale takes beside an RGB photo as read (3 bytes a pixel) over a run of work — three
// one-click corrections (AutoContrast among them), a slider and Apply, Undo, then Save or the
// hand-back — in bytes a pixel, at its peak (the Undo):
//   the live preview's full, half and quarter copies          3 + 0.75 + 0.19
//   the live chain's output written over the shown pixels     3
//   the view's undo steps of the four commands, kept raw       4 x 3 (a photo's rows barely
//     compress, so a step stays as copied)
//   the live chain's one undo step                            3
//   what the Undo overwrites, kept until it is done           3
//   the histogram's and the thumbnails' reductions            0.06
// 25 bytes a pixel. AutoContrast's own peak stays below it (its layer copy 3, the merged-into
// layer's pixels kept for a refusal 3 and its undo step 3, over one step so far), and saving
// and the hand-back add a band of rows, not a copy. The open check charges it beside the photo.
constexpr double kOwnBytesPerPixel = 25;

// ---- The computed rules of the one-click corrections ----
// The reference sum S: from 0, each bin in order that is greater than S is added to it.
uint64_t AutoReferenceSum(const std::array<uint32_t, 256>& bins);
// T = round((S / 2) / N), halves to even; N below 1 counts as 1.
int64_t AutoThreshold(uint64_t S, int N);
// The number of bins among first..last whose count is at most T.
int CountBinsAtMost(const std::array<uint32_t, 256>& bins, int first, int last, int64_t T);
// One channel's bins of a 256-entry histogram (0 red, 1 green, 2 blue, 3 grey).
std::array<uint32_t, 256> HistogramChannel(const pictor::THistogramItem* hist, int channel);
// "Auto Color": per colour channel (red, green, blue) the low count over bins 0..30 and the high
// count over 225..255, each with the channel's own T.
struct TAutoColorCounts {
    std::array<int, 3> Low{};
    std::array<int, 3> High{};
};
TAutoColorCounts AutoColorCounts(const pictor::THistogramItem* hist, int N);
// "Auto Levels ": c over grey bins 0..40 and d over 215..255.
void AutoLevelsCounts(const pictor::THistogramItem* hist, int N, int& c, int& d);
// "AutoColor": the offsets (red, green, blue) for the average colour and p per cent, each
// limited to -255..255.
std::array<int, 3> AutoColorOffsets(int R, int G, int B, int p);
// The view's 256-entry histogram of red, green, blue and grey; zero where it cannot be read.
std::array<pictor::THistogramItem, 256> ReadViewHistogram(pictor::TPictorProc& proc);
// The automatic lighting of a 24-bit layer: the correction's tables from the layer's own counts,
// then the layer's colours stretched in place and the viewer's bitmap made their opaque copy, in
// one pass (the layer's alpha channel is not read). The same pixels as the layer's 24-bit copy
// assigned to the viewer, corrected there and copied back. Raises EIEException for another format.
void StretchColoursInto(const TgmLinearClipPercents& correction, pictor::TIEBitmap& layer, gr32::TBitmap32& view);

// ---- The developer commands' histogram rules ----
// Dark (levels 0..128) and light (129..255) shares of the grey counts in per cent; false when
// the total is 0. Sums and products in 64 bits.
bool GrayShares(const pictor::THistogramItem* hist, double& dark, double& light);
// The band of a share difference: 0 for [0, 5), 1 for [5, 10), then 2..10 for [10, 20) ...
// [90, 100); -1 for anything else (100 included).
int DifferenceBand(double d);
// The upper bound of a band: 5, 10, 20 ... 100.
int BandUpperBound(int band);
// The amounts of "Defrent Shado high" for a band, darker (lighter false) or lighter image.
struct TShadowHighAmounts {
    int SmartFlash, ReduceHighlight, Low;
};
TShadowHighAmounts ShadowHighAmounts(int band, bool lighter);

class TPellumin : public vcl::TForm {
public:
    explicit TPellumin(rtl::TComponent* owner = nullptr);
    ~TPellumin() override;
    std::string ClassName() const override { return "TPellumin"; }

    // ---- Own fields, in declaration order ----
    std::string Filename;      // not used
    std::string InputPath;     // folder of the last "Open Folder" choice
    std::string ImageFileName; // the hand-in file when one was opened at creation
    std::string PhotoFileName; // the photo last opened; the save dialog starts in its folder
    bool RefreshingControls = false;
    TIEProc_EX_Filter_IE_GammaCorrect* aGammaFilter = nullptr;
    TIEProc_EX_Filter_IE_AdjustBrightnessContrastSaturation* ABrightContrastSatFilter = nullptr;
    TIEProc_EX_Filter_IE_AdjustTemperature* ATemperatureFilter = nullptr;
    TIEProc_EX_Filter_IE_AdjustTint* ATintFilter = nullptr;
    TIEProc_EX_Filter_IE_IntensityRGBAll* ARGBINTFilter = nullptr;
    TIEProc_EX_Filter_IE_AutoImageEnhance1* Auto1Filter = nullptr;
    TIEProc_EX_Filter_IE_AutoImageEnhance2* Auto2Filter = nullptr;
    TIEProc_EX_Filter_IE_AutoImageEnhance3* Auto3Filter = nullptr;
    TIEProc_EX_Filter_SmartFlash* SFFilter = nullptr;
    TIEProc_EX_Filter_ReduceHighlights* RHFilter = nullptr;
    TIEProc_EX_Filter_IE_WhiteBalance_AutoWhite* AWFilter = nullptr;
    TIEProc_EX_Filter_IE_AutoSharp* AutoSharpenFilter = nullptr;
    TIEProc_EX_Filter_AutoColor* fAutoColorFilter = nullptr;
    TIEProc_EX_Filter_Collection* ACurrentFilterList = nullptr; // owns all fourteen filters
    TIEProc_EX_Filter_FillBackLight* fFBFilter = nullptr;
    bool FDrawing = false;
    bool FCanChange = false;
    std::unique_ptr<gr32::TBitmap32> FProcessedBmp;
    std::unique_ptr<gr32::TBitmap32> FOriginalBitmap;
    gr32::TBitmap32* OriginalBitmap() const { return FOriginalBitmap.get(); }

    // ---- Components ----
    // Top toolbar.
    vcl::TPanel* pnlSkinScrollPanel1 = nullptr;
    vcl::TSpeedButton *btnBrowseFolder = nullptr, *btnSave = nullptr, *btn2 = nullptr, *btn3 = nullptr,
                      *btn4 = nullptr, *btnSkinSpeedButton4 = nullptr, *btnSaveToVemora = nullptr;
    vcl::TSpeedButton *btnLassoSelection = nullptr, *btnMarqueeSelection = nullptr,
                      *btnEllipticalSelection = nullptr, *btnMagicWand = nullptr, *btnZoom = nullptr,
                      *btnApplyChannelOffset = nullptr, *btnSkinSpeedButton21 = nullptr;
    // Left: the correction pages.
    styled::TscExPanel* spSkinExPanel3 = nullptr;
    vcl::TPageControl* pgcSkinPageControl1 = nullptr;
    vcl::TTabSheet *tsSkinTabSheet2 = nullptr, *tsSkinTabSheet1 = nullptr, *tsSkinTabSheet99 = nullptr;
    styled::TscExPanel* spSkinExPanel2 = nullptr;
    vcl::TPanel *pnlLiveBars = nullptr, *pnlLiveBars2 = nullptr;
    vcl::TTrackBar *TrackBar_Brightness = nullptr, *TrackBar_Contrast = nullptr, *TrackBar_Red = nullptr,
                   *TrackBar_Green = nullptr, *TrackBar_Blue = nullptr, *TrackBar_Satu = nullptr,
                   *TrackBar_Temp = nullptr, *TrackBar_Tint = nullptr, *TrackBar_SF_Amt = nullptr,
                   *TrackBar_RH_Amt = nullptr, *TrackBar_SF_Radius = nullptr, *TrackBar_RH_Radius = nullptr,
                   *TrackBar_FBFillLight = nullptr, *TrackBar_FBBackLight = nullptr, *TrackBar_FBRadius = nullptr;
    vcl::TCheckBox *chk_Auto1 = nullptr, *chk_Auto2 = nullptr, *chk_Auto3 = nullptr,
                   *chk_AutoWhiteBalance = nullptr, *chkAutoColorCorrection = nullptr,
                   *CheckBox_FillBackLightActive = nullptr;
    vcl::TEdit *txtSmartFlashRadius = nullptr, *txtReduceHighliteRadius = nullptr;
    vcl::TBitBtn *btnReset1 = nullptr, *btnApply1 = nullptr, *Apply2 = nullptr;
    vcl::TSpeedButton *cmdUndo = nullptr, *cmdRedo = nullptr, *spSkinSpeedButton5 = nullptr;
    vcl::TListBox* lstFiles = nullptr;
    // The Auto Correction page.
    styled::TscExPanel* spSkinExPanel4 = nullptr;
    vcl::TSpeedButton* btnCurve = nullptr;
    // Right: layers and photos.
    styled::TscExPanel* pnlNavbar = nullptr;
    vcl::TPageControl* pgcSkinPageControlGalleries = nullptr;
    vcl::TTabSheet *tsSkinTabSheetLayers = nullptr, *tsSkinTabSheetBG = nullptr;
    pictor::TPictorMView* iemLayers = nullptr;
    pictor::THistogramBox* HistogramBoxGray = nullptr;
    vcl::TPanel* pnlSkinPanel6 = nullptr;
    vcl::TTrackBar* tbTransparency = nullptr;
    vcl::TComboBox* cboBlendModes = nullptr;
    vcl::TCheckBox* chkVisible = nullptr;
    vcl::TSpeedButton *btnSkinSpeedButton3 = nullptr, *btnDuplicateLayer = nullptr, *btnSkinSpeedButton6 = nullptr,
                      *btn1 = nullptr;
    pictor::TPictorMView *iemBG = nullptr, *iemPhotos = nullptr;
    // Centre.
    vcl::TPanel* Panel2 = nullptr;
    pictor::TPictorView* PictorView1 = nullptr;
    vcl::TPanel* Photopanal = nullptr;
    // Non-visual.
    TIEProc_EX* IEProcEX1 = nullptr;
    vcl::TImageList* ImageList1 = nullptr;
    pictor::TOpenPictorDialog* OpenPictorDialog1 = nullptr;
    pictor::TSavePictorDialog* SavePictorDialog1 = nullptr;
    vcl::TMainMenu* MainMenu1 = nullptr;
    vcl::TMenuItem *Edit1 = nullptr, *Undo1 = nullptr, *Redo1 = nullptr, *Brush1 = nullptr,
                   *IncreaseBrushSize1 = nullptr, *DecreaseBrushSize1 = nullptr;

    // ---- Window events ----
    void FormCreate(rtl::TObject* Sender);
    void FormShow(rtl::TObject* Sender);
    void FormActivate(rtl::TObject* Sender);
    void FormDestroy(rtl::TObject* Sender);

    // ---- Live correction panel ----
    void TrackBarToParam(vcl::TTrackBar* bar, const std::string& name, TIEProc_EX_Filter* filter);
    void BindParamToTrackBar(TIEProc_EX_Filter_Param* param, vcl::TTrackBar* bar);
    void InitTrackBarRanges();
    void SyncAutoFilters();
    void ResetLiveControls();
    // The live panel as the user set it: what ResetLiveControls puts back to neutral.
    struct TLiveControls {
        std::vector<int> Positions; // of LiveBars()
        std::vector<bool> Ticks;    // of LiveTicks()
        std::string SmartFlashRadius, ReduceHighlightRadius;
        bool operator==(const TLiveControls&) const = default;
    };
    TLiveControls LiveControls() const;
    // Sets the panel back and shows its preview over the layer as it now is.
    void RestoreLiveControls(const TLiveControls& controls);
    // IERunCommand for the window's commands that commit the live chain or reset the panel:
    // run out of memory, the panel shows again what the user had set, over the picture put back.
    // With room: a command that must not be lost for want of memory (undo), which drops older
    // undo steps of both lists until it fits (IERunCommandWithRoom).
    bool RunCommand(const std::string& what, const std::function<void()>& body, pictor::TPictorProcCore* proc,
                    const std::function<void()>& rollback = {}, const pictor::TIERoom* room = nullptr);
    // The undo steps of the view's list and of the live chain's, which saving, the hand-back and
    // undo may drop to find room; spare keeps its newest undo step (the one an undo restores).
    pictor::TIERoom Room(pictor::TPictorProcCore* spare = nullptr) const;
    // RunCommand for a command that adds, duplicates or merges layers: refused, it also takes its
    // layers back and shows the layer list as it was.
    // body is given the mark: a layer it removes is kept there (LayersMerge's removed) until the
    // command is done.
    bool RunLayerCommand(const std::string& what,
                         const std::function<void(pictor::TPictorView::TLayersMark& layers)>& body);
    void AutoRadius(vcl::TTrackBar* bar);
    void btnApply1Click(rtl::TObject* Sender);
    void Apply2Click(rtl::TObject* Sender);
    void btnReset1Click(rtl::TObject* Sender);
    void CheckBox_FillBackLightActiveClick(rtl::TObject* Sender);
    void chk_Auto1Click(rtl::TObject* Sender);
    void chk_Auto2Click(rtl::TObject* Sender);
    void chk_Auto3Click(rtl::TObject* Sender);
    void chk_AutoWhiteBalanceClick(rtl::TObject* Sender);
    void n(rtl::TObject* Sender); // TrackBar_Brightness
    void TrackBar_ContrastChange(rtl::TObject* Sender);
    void TrackBar_RedChange(rtl::TObject* Sender);
    void TrackBar_GreenChange(rtl::TObject* Sender);
    void TrackBar_BlueChange(rtl::TObject* Sender);
    void TrackBar_SatuChange(rtl::TObject* Sender);
    void TrackBar_TempChange(rtl::TObject* Sender);
    void TrackBar_TintChange(rtl::TObject* Sender);
    void TrackBar_SF_AmtChange(rtl::TObject* Sender);
    void TrackBar_RH_AmtChange(rtl::TObject* Sender);
    void TrackBar_SF_RadiusChange(rtl::TObject* Sender);
    void TrackBar_RH_RadiusChange(rtl::TObject* Sender);
    void TrackBar_FBFillLightChange(rtl::TObject* Sender);
    void TrackBar_FBBackLightChange(rtl::TObject* Sender);
    void TrackBar_FBRadiusChange(rtl::TObject* Sender);
    void txtSmartFlashRadiusChange(rtl::TObject* Sender);
    void txtReduceHighliteRadiusChange(rtl::TObject* Sender);

    // ---- Command frame, layers, undo, view tools ----
    void RefreshControlStates();
    void RefreshLayerList();
    // The current layer's thumbnail drawn anew (after Apply and Undo change the layer in place).
    void RefreshCurrentThumbnail();
    void iemLayersImageSelect(rtl::TObject* Sender, int idx);
    void tbTransparencyChange(rtl::TObject* Sender);
    void cboBlendModesChange(rtl::TObject* Sender);
    void chkVisibleClick(rtl::TObject* Sender);
    void cmdMergeLayersClick(rtl::TObject* Sender);
    // The current layer merged into the one below, the merged layer kept in layers (the command's
    // mark) until the command is done; the layer list, the live panel and the view refreshed.
    void MergeCurrentDown(pictor::TPictorView::TLayersMark& layers);
    void cmdDeleteLayerClick(rtl::TObject* Sender);
    void cmdDuplicateLayeryClick(rtl::TObject* Sender);
    void btnSkinSpeedButton4Click(rtl::TObject* Sender);
    void Undo1Click(rtl::TObject* Sender);
    void Redo1Click(rtl::TObject* Sender);
    void cmdUndoClick(rtl::TObject* Sender);
    void cmdRedoClick(rtl::TObject* Sender);
    void UndoStep();
    void RedoStep();
    void spSkinSpeedButton5Click(rtl::TObject* Sender);
    void btn4Click(rtl::TObject* Sender);
    void btnMarqueeSelectionClick(rtl::TObject* Sender);
    void btnEllipticalSelectionClick(rtl::TObject* Sender);
    void btnLassoSelectionClick(rtl::TObject* Sender);
    void btnMagicWandClick(rtl::TObject* Sender);
    void btnZoomClick(rtl::TObject* Sender);
    void btn2Click(rtl::TObject* Sender);
    void btn3Click(rtl::TObject* Sender);
    void PictorView1ImageChange(rtl::TObject* Sender);
    void PictorView1LayerNotify(rtl::TObject* Sender, int layer, pictor::TIELayerEvent event);
    void PictorView1SelectionChange(rtl::TObject* Sender);
    void IEProcEX1Filter_FinishWork(rtl::TObject* Sender);
    void IEProcEX1Filter_Progress(rtl::TObject* Sender, int per);

    // ---- Curves dialog (AllLiveAdjustments_Curves.cpp) ----
    void btnCurveClick(rtl::TObject* Sender);

    // ---- Photo files ----
    void btnBrowseFolderClick(rtl::TObject* Sender);
    void iemPhotosDblClick(rtl::TObject* Sender);
    // False (nothing changed but the message shown) when the file cannot be read.
    bool OpenImageFile(const std::string& path);
    void ListFiles(const std::string& folder, const std::string& mask);
    void btnSaveClick(rtl::TObject* Sender);
    void btnSaveToVemoraClick(rtl::TObject* Sender);

    // ---- One-click corrections, levels, batch (AllLiveAdjustments_OneClick.cpp, _Levels.cpp, _Batch.cpp) ----
    std::unique_ptr<TgmLinearAutoLevel> FFilterAutoLevels;
    std::unique_ptr<TgmLinearAutoContrast> FFilterAutoContrast;
    // "Auto Correction" page.
    // (spSkinExPanel4, "Auto Lighting ", and its btnCurve are made with the form.)
    styled::TscExPanel *spSkinExPanel6 = nullptr, *spSkinExPanel5 = nullptr, *spSkinExPanel8 = nullptr,
                       *spSkinExPanel1 = nullptr, *spSkinExPanel7 = nullptr;
    vcl::TSpeedButton *BtnAutoColor = nullptr, *btnSkinSpeedButton2 = nullptr,
                      *btnSkinSpeedButton8 = nullptr, *btnSkinSpeedButton9 = nullptr, *btnLevels = nullptr;
    vcl::TEdit* Edit1A = nullptr;
    vcl::TSpinEdit *spSkinTrackEdit5 = nullptr, *spSkinTrackEdit9 = nullptr, *spSkinTrackEdit10 = nullptr,
                   *spSkinTrackEdit1 = nullptr;
    vcl::TSpeedButton *btnSkinSpeedButton1 = nullptr, *btnSkinSpeedButton14 = nullptr;
    vcl::TSpeedButton *btnSkinSpeedButton10 = nullptr, *btnSkinSpeedButton12 = nullptr,
                      *btnSkinSpeedButton11 = nullptr, *btnSkinSpeedButton13 = nullptr;
    vcl::TSpeedButton *btnSkinSpeedButton16 = nullptr, *btnSkinSpeedButton15 = nullptr;
    vcl::TSpeedButton *btnRedPlus1y = nullptr, *btnYellowMin1y = nullptr, *btnMagantaPlus1y = nullptr,
                      *btnBlackPlus1y = nullptr, *btnRedMin1y = nullptr, *btnYellowPlus1y = nullptr,
                      *btnMagantaMiny = nullptr, *btnWhitPlus1y = nullptr;
    vcl::TSpeedButton *btnSkinSpeedButton17 = nullptr, *btnSkinSpeedButton22 = nullptr,
                      *btnSkinSpeedButton18 = nullptr;
    // "Batch Correction" page.
    vcl::TSpeedButton *SpeedButton5 = nullptr, *btnAutoLevelBatch = nullptr, *btnAutoContrastBatch = nullptr,
                      *btnBatchAutoColorCorrection = nullptr;
    vcl::TTrackBar *AuHilight = nullptr, *AuShado = nullptr, *TrackBar2 = nullptr, *TrackBar1 = nullptr;
    gr32::TImgView32* imgViewer = nullptr; // the last automatic lighting result
    // Opens the levels dialog on a copy of the current layer (FOriginalBitmap) and writes the
    // result back on OK.
    void btnLevelsClick(rtl::TObject* Sender);

    // Fixed corrections.
    void btnRedPlus1yClick(rtl::TObject* Sender);
    void btnRedMin1yClick(rtl::TObject* Sender);
    void btnMagantaPlus1yClick(rtl::TObject* Sender);
    void btnMagantaMinyClick(rtl::TObject* Sender);
    void btnYellowPlus1yClick(rtl::TObject* Sender);
    void btnYellowMin1yClick(rtl::TObject* Sender);
    void btnWhitPlus1yClick(rtl::TObject* Sender);
    void btnBlackPlus1yClick(rtl::TObject* Sender);
    void UnsharpMask1Click(rtl::TObject* Sender);
    void btnSkinSpeedButton22Click(rtl::TObject* Sender);
    void btnSkinSpeedButton18Click(rtl::TObject* Sender);
    void GrayBalance1Click(rtl::TObject* Sender);
    void btnSkinSpeedButton16Click(rtl::TObject* Sender); // "AutoContrast"
    void btnSkinSpeedButton15Click(rtl::TObject* Sender); // "Auto Brightness"
    // Through the live chain.
    void btnSkinSpeedButton10Click(rtl::TObject* Sender);
    void btnSkinSpeedButton12Click(rtl::TObject* Sender);
    void btnSkinSpeedButton11Click(rtl::TObject* Sender);
    void btnSkinSpeedButton13Click(rtl::TObject* Sender);
    void btnSkinSpeedButton8Click(rtl::TObject* Sender); // "Auto Smart Flash"
    void btnSkinSpeedButton9Click(rtl::TObject* Sender); // "Reduce Highlight"
    // Computed from the image.
    void btnSkinSpeedButton1Click(rtl::TObject* Sender); // "Auto Color"
    void cmdAutoLevelsClick(rtl::TObject* Sender);       // "Auto Levels "
    void BtnAutoColorClick(rtl::TObject* Sender);        // "AutoColor"
    void SpeedButton5Click(rtl::TObject* Sender);        // "Auto Correction"
    // Automatic lighting.
    void btnAutoLevelBatchClick(rtl::TObject* Sender);
    void btnAutoContrastBatchClick(rtl::TObject* Sender);
    // "Batch Auto Correction" (AllLiveAdjustments_Batch.cpp).
    void btnBatchAutoColorCorrectionClick(rtl::TObject* Sender);
    // Runs what is pending (repaints included) but no user input: no other command can start.
    static void ProcessPendingNoInput();

    // ---- Hidden developer commands (AllLiveAdjustments_Developer.cpp); nothing shows them ----
    vcl::TSpeedButton *btnAutoLevel1 = nullptr, *SpeedButton2 = nullptr;
    vcl::TButton *Button50 = nullptr, *Button53 = nullptr, *BtnNewAutoCorrection = nullptr;
    vcl::TSpeedButton *btnSkinSelection1 = nullptr, *btnHairSelection1 = nullptr;
    vcl::TSpinEdit *spSkinTrackEdit3 = nullptr, *spSkinTrackEdit4 = nullptr;
    vcl::TSpeedButton *btnSkinSpeedButton7 = nullptr, *btnSkinSpeedButton19 = nullptr,
                      *btnSkinSpeedButton20 = nullptr;
    vcl::TSpeedButton *SpeedButton1 = nullptr, *SpeedButton3 = nullptr, *SpeedButton4 = nullptr,
                      *SpeedButton6 = nullptr, *SpeedButton13 = nullptr;
    // Where the batch copy ("skin" of the batch page) writes; created when missing.
    std::string BatchCopyFolder;
    void btnAutoLevel1Click(rtl::TObject* Sender);
    void SpeedButton2Click(rtl::TObject* Sender);
    void Button50Click(rtl::TObject* Sender);
    void Button53Click(rtl::TObject* Sender);
    void chkAutoColorCorrectionClick(rtl::TObject* Sender);
    void BtnNewAutoCorrectionClick(rtl::TObject* Sender);
    void btnSkinSelection1Click(rtl::TObject* Sender);
    void btnHairSelection1Click(rtl::TObject* Sender);
    void btnSkinSpeedButton7Click(rtl::TObject* Sender);
    void btnSkinSpeedButton19Click(rtl::TObject* Sender);
    void btnSkinSpeedButton20Click(rtl::TObject* Sender);
    void SpeedButton1Click(rtl::TObject* Sender);
    void SpeedButton3Click(rtl::TObject* Sender);
    void SpeedButton4Click(rtl::TObject* Sender);
    void SpeedButton6Click(rtl::TObject* Sender);
    void SpeedButton13Click(rtl::TObject* Sender);
    void btnApplyChannelOffsetClick(rtl::TObject* Sender);

    // The program's folder with a trailing delimiter (hand-in and hand-back live there).
    static std::string ProgramFolder();

    // The image commands' frame: nothing on an empty view (Active() false); else the busy
    // cursor, the preview lock and one undo step of the view's own list, and on leaving the
    // unlock and RefreshControlStates (also when the command failed).
    class TCommandFrame {
    public:
        explicit TCommandFrame(TPellumin& form, const std::string& undoCaption = "");
        ~TCommandFrame() noexcept(false);
        TCommandFrame(const TCommandFrame&) = delete;
        TCommandFrame& operator=(const TCommandFrame&) = delete;
        bool Active() const { return fActive; }

    private:
        TPellumin& fForm;
        bool fActive = false;
        std::unique_ptr<vcl::TBusyCursor> fBusy;
        std::unique_ptr<TPreviewLock> fLock;
    };

private:
    void BuildForm();
    // Pictures of the buttons that show only a hint (AllLiveAdjustments_Glyphs.cpp).
    void LoadButtonGlyphs();
    void WireHandlers();
    // The controls of the automatic and batch correction pages and their handlers.
    void BuildCorrectionControls();
    void WireCorrectionHandlers();
    void ShowPreviewsDialog(pictor::TPreviewEffects pages);
    std::array<vcl::TTrackBar*, 12> LiveBars() const;
    std::array<vcl::TCheckBox*, 4> LiveTicks() const;
    // A one-click command run by its step letters: E empty-view exit, C busy cursor, L/N preview
    // lock/unlock, U undo step, O the operation, H histogram box, R RefreshControlStates. The
    // lock is released on every way out.
    void RunSteps(const char* steps, const std::function<void()>& operation);
    void RunAutoLighting(TgmLinearClipPercents& filter, int shadowsPosition, int highlightsPosition);
    void BuildDeveloperControls();
    void WireDeveloperHandlers();
    // Portrait commands: false on an empty view; else the copy layer on top is current.
    bool PortraitSetUp();
    void PortraitPreviews(bool invert);
    void SetViewTool(pictor::TIEMouseInteract interact, pictor::TIESelectionOptions options, vcl::TCursor cursor,
                     bool showSelection);
    // The start-up lock (FormCreate step 10) not yet released by a refresh with an image.
    bool fStartupLockHeld = false;
    // Depth of the command frames and scoped locks of the window's own commands.
    int fCommandDepth = 0;
    // A refused command is being taken back: the picture put back is no new image to take a
    // live-chain undo step of.
    bool fTakingBack = false;
    // What the open layer commands must also put back when refused, newest last (a merged-into
    // layer's pixels, which no undo step holds); kept until the outermost one ends.
    std::vector<std::function<void()>> fTakeBacks;
    int fLayerCommands = 0;
    friend class TCommandFrame;
};

extern TPellumin* Pellumin;

} // namespace tonvale
