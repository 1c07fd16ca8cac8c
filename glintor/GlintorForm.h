// The effects program's main window: one layered image view with the photo as layer 0, the
// effect overlay above it and at most one Effect Style mask on top; thirteen effect categories as
// thumbnail tabs on the left, the Effect Style column on the right, a command bar below the view.
//
// The form is built in code (GlintorForm.cpp, with the start canvas, hand-in, layer list and undo
// buttons); the effect library's commands are in GlintorForm_Effects.cpp.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "QorvComps/PaintEngine/Kestu_WinTab.h"
#include "QorvComps/PaintEngine/QorvComps_IEPaintengine_Manager.h"
#include "glintor/EffectLibrary.h"
#include "platform/gr32/GR32.h"
#include "platform/gr32/GR32_Image.h"
#include "platform/pictor/IEBitmap.h"
#include "platform/pictor/IECommand.h"
#include "platform/pictor/IEMView.h"
#include "platform/pictor/IEPictureDialogs.h"
#include "platform/pictor/IEView.h"
#include "platform/styled/scExPanel.h"
#include "platform/vcl/Buttons.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Spin.h"
#include "platform/vcl/StdCtrls.h"

namespace glintor {

// What Glintor holds of an open photo at the peak of a user's run of work (three effects, the
// opacity and a style, Reset, a save or the hand-back), beside the photo as read (3), in bytes a
// pixel:
//   the layer preview's copy of the photo (it shows the current layer whole)   3
//   the flattening a save or the hand-back writes, colour and alpha             4
//   the encoding of it beside the flattening (a photograph hardly shrinks)      3
// The effect and style layers keep their own sizes, and the effects take no undo step. In all
// 10 (13 with the photo). Measured, the growth of VmHWM over the run driven through the window's
// model: 13.1 bytes a pixel with the photo at 6000 x 4000, 12.2 at 6000 x 16667.
constexpr double kOwnBytesPerPixel = 10;

enum TEditmode { emzoom, empaint, emselect, emmovelayer };

// "Layer" and the index in decimal: "Layer0", "Layer12".
std::string LayerCaption(int index);

// The start canvas's side and the photo's hand-in file beside the program.
constexpr int kStartCanvasSide = 1250;
extern const char* const kHandInFileName; // "image.png"

class TfrmGlintor : public vcl::TForm {
public:
    explicit TfrmGlintor(rtl::TComponent* owner = nullptr);
    ~TfrmGlintor() override;
    std::string ClassName() const override { return "TfrmGlintor"; }

    // ---- State ----
    TEditmode fEditMode = emzoom;
    qorvcomps::tpemode fpeMode = qorvcomps::pemColor; // declared only: nothing reads or sets it
    std::string ImageFileName; // the photo last opened or handed in; "" when none
    gr32::TBitmap32* OriginalBitmap() const { return FOriginalBitmap.get(); }

    // ---- Components ----
    styled::TscExPanel* pnlBottom = nullptr;
    vcl::TPageControl* PageControl1 = nullptr;
    // The thirteen category tabs, in the effect library's order.
    std::array<vcl::TTabSheet*, kEffectCategoryCount> CategorySheets{};
    pictor::TPictorMView *iemMultiple = nullptr, *iemScreen = nullptr, *iemHardLight = nullptr,
                         *iemSoftLight = nullptr, *imeXFedar = nullptr, *imeBurnColour = nullptr,
                         *imeInverseColourBurn = nullptr, *imeRed = nullptr, *imeGreen = nullptr, *imeBlue = nullptr,
                         *imeHue = nullptr, *imeColor = nullptr, *imeColorize = nullptr, *iemEffectStyle = nullptr;
    vcl::TPanel* Panel5 = nullptr;
    pictor::TPictorView* PictorView1 = nullptr;
    vcl::TLabel* Label2 = nullptr;
    vcl::TButton *cmdApplyChannelOffset = nullptr, *btnAddMaskFromFile = nullptr, *btnAddGradientLayer = nullptr;
    vcl::TSpeedButton* SpeedButton1 = nullptr;
    vcl::TSpinEdit* SpinEdit_zoom = nullptr;
    pictor::TPictorView* PictorView5 = nullptr; // the layer preview
    styled::TscExPanel* spSkinExPanel3 = nullptr; // the command bar
    vcl::TCheckBox* cxVisible = nullptr;
    vcl::TSpeedButton *btnBrowseFolder = nullptr, *btnSave = nullptr, *SpeedButton2 = nullptr,
                      *SpeedButton5 = nullptr, *btn2 = nullptr, *SpeedButton30 = nullptr,
                      *spSkinSpeedButton8 = nullptr, *spSkinSpeedButton21 = nullptr;
    vcl::TTrackBar* tbTransparency = nullptr;
    vcl::TListBox *ListBox1 = nullptr, *lstFiles = nullptr;
    vcl::TComboBox* cboBlendModes = nullptr;
    vcl::TButton *Button_DeleteLayer = nullptr, *cmdDuplicateLayer = nullptr, *cmdMergeLayersClick = nullptr;
    vcl::TSpeedButton *SpeedButton4 = nullptr, *SpeedButton6 = nullptr, *SpeedButton3 = nullptr;
    vcl::TPanel* spSkinPanel1 = nullptr;
    vcl::TSpeedButton *btn_undo = nullptr, *btn_redo = nullptr;
    gr32::TImgView32* imgViewer = nullptr;
    vcl::TBevel *Bevel1 = nullptr, *bvlSkinBevel1 = nullptr, *Bevel2 = nullptr, *Bevel3 = nullptr;
    styled::TscExPanel* scExPanel1 = nullptr; // the Effect Style column
    vcl::TPageControl* spSkinPageControl2 = nullptr;
    vcl::TTabSheet* Mask = nullptr;
    kestu::TKestuWinTab* KestuWinTab1 = nullptr;
    rtl::TComponent* XPManifest1 = nullptr;
    qorvcomps::TPictorPaintEngineManager* PE_MANAGER = nullptr;
    pictor::TOpenPictorDialog* OpenPictorDialog1 = nullptr;
    pictor::TSavePictorDialog* SavePictorDialog1 = nullptr;

    // The thumbnail view of each effect library entry (kEffectViews order).
    pictor::TPictorMView* EffectView(int index) const { return fEffectViews[static_cast<size_t>(index)]; }

    // ---- Window events and the right column ----
    void FormCreate(rtl::TObject* Sender);
    void FormActivate(rtl::TObject* Sender);
    void scExPanel1CanResize(rtl::TObject* Sender, int& newWidth, int& newHeight, bool& resize);
    void scExPanel1ChangeRollUpState(rtl::TObject* Sender);
    void scExPanel1Click(rtl::TObject* Sender);
    void scExPanel1Close(rtl::TObject* Sender);

    // ---- Effect library and effect layer (GlintorForm_Effects.cpp) ----
    void iemMultipleDblClick(rtl::TObject* Sender);
    void iemScreenDblClick(rtl::TObject* Sender);
    void iemHardLightDblClick(rtl::TObject* Sender);
    void iemSoftLightDblClick(rtl::TObject* Sender);
    void imeXFedarDblClick(rtl::TObject* Sender);
    void imeBurnColourDblClick(rtl::TObject* Sender);
    void imeInverseColourBurnDblClick(rtl::TObject* Sender);
    void imeRedDblClick(rtl::TObject* Sender);
    void imeGreenDblClick(rtl::TObject* Sender);
    void imeBlueDblClick(rtl::TObject* Sender);
    void imeHueDblClick(rtl::TObject* Sender);
    void imeColorDblClick(rtl::TObject* Sender);
    void imeColorizeDblClick(rtl::TObject* Sender);
    void iemEffectStyleDblClick(rtl::TObject* Sender);
    using TMouseUpHandler = void (TfrmGlintor::*)(rtl::TObject*, vcl::TMouseButton, vcl::TShiftState, int, int);
    void iemMultipleMouseUp(rtl::TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y);
    void iemScreenMouseUp(rtl::TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y);
    void iemHardLightMouseUp(rtl::TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y);
    void iemSoftLightMouseUp(rtl::TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y);
    void imeXFedarMouseUp(rtl::TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y);
    void imeBurnColourMouseUp(rtl::TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y);
    void imeInverseColourBurnMouseUp(rtl::TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift, int X,
                                     int Y);
    void imeRedMouseUp(rtl::TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y);
    void imeGreenMouseUp(rtl::TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y);
    void imeBlueMouseUp(rtl::TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y);
    void imeHueMouseUp(rtl::TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y);
    void imeColorMouseUp(rtl::TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y);
    void imeColorizeMouseUp(rtl::TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y);
    void SpeedButton4Click(rtl::TObject* Sender);
    void Button_DeleteLayerClick(rtl::TObject* Sender);

    // ---- Layer commands, undo and view (GlintorForm_Layers.cpp) ----
    void tbTransparencyChange(rtl::TObject* Sender);
    void cxVisibleClick(rtl::TObject* Sender);
    void SpeedButton30Click(rtl::TObject* Sender);
    void spSkinSpeedButton8Click(rtl::TObject* Sender);
    void btn2Click(rtl::TObject* Sender);
    void cboBlendModesChange(rtl::TObject* Sender);
    void ListBox1Click(rtl::TObject* Sender);
    void cmdDuplicateLayeryClick(rtl::TObject* Sender);
    void cmdMergeLayersClickClick(rtl::TObject* Sender);
    void cmdApplyChannelOffsetClick(rtl::TObject* Sender);
    void SpeedButton6Click(rtl::TObject* Sender);
    void btnAddMaskFromFileClick(rtl::TObject* Sender);
    void btnAddGradientLayerClick(rtl::TObject* Sender);
    void btn_undoClick(rtl::TObject* Sender);
    void btn_redoClick(rtl::TObject* Sender);
    void Button7Click(rtl::TObject* Sender); // bound to no control
    void PictorView1ViewChange(rtl::TObject* Sender, int change);
    void SpinEdit_zoomChange(rtl::TObject* Sender);

    // ---- Files, hand-back and batch (GlintorForm_Files.cpp) ----
    void btnBrowseFolderClick(rtl::TObject* Sender);
    void PictorView1DblClick(rtl::TObject* Sender);
    void btnSaveClick(rtl::TObject* Sender);
    void SpeedButton2Click(rtl::TObject* Sender);
    void SpeedButton5Click(rtl::TObject* Sender);
    void spSkinSpeedButton21Click(rtl::TObject* Sender);
    void SpeedButton1Click(rtl::TObject* Sender);
    void SpeedButton3Click(rtl::TObject* Sender);

    // ---- Helpers the commands share ----
    // Layer 0 becomes the transparent start canvas: kStartCanvasSide square, white, alpha 0.
    void StartCanvas();
    // Reads an image file (any format we read, by extension and then by content; a layered file
    // arrives flattened) and makes it the view's only layer, fitted. False, with the loader's
    // message shown and the view unchanged, when it cannot be read.
    bool LoadPhoto(const std::string& path);
    // Decodes a JPEG file (whatever its extension) aside; null, with a message naming the file,
    // when it cannot be read. Nothing in the view changes either way.
    std::unique_ptr<pictor::TIEBitmap> ReadJpegAside(const std::string& path);
    // The same for the program's own files (its effect library, its masks), which no user hands
    // in: read in this process (TPictorIO::LoadFromProgramFile).
    std::unique_ptr<pictor::TIEBitmap> ReadProgramJpeg(const std::string& path);
    // Adds bitmap as a new top layer (current) at the position and display size of the layer
    // that is current now. The caller holds the display updates.
    pictor::TIELayer* AddLayerOverCurrent(std::unique_ptr<pictor::TIEBitmap> bitmap);
    // The full path of a thumbnail view's selected thumbnail; "" when none is selected.
    static std::string SelectedThumbnail(const pictor::TPictorMView& view);
    // The program's folder with a trailing delimiter (hand-in, hand-back and the library live there).
    static std::string ProgramFolder();

    // ---- Layer state shown in the window ----
    void RefreshLayerList();
    // The layer list's lines alone, without the layer preview.
    void ListLayerNames();
    void ShowLayerPreview(int index);
    // The same into `copy`: a bitmap of the layer's size and format is refilled in place, so that a
    // command can have the preview's memory before it changes any layer.
    void ShowLayerPreview(int index, std::unique_ptr<pictor::TIEBitmap> copy);
    void UpdateUndoButtons();

private:
    void BuildForm();
    void BuildCommandBar();
    void BuildEffectViews();
    void WireHandlers();
    // A handler run as the command `what` ("apply the effect"): when memory runs out in it, the
    // undo steps it took are taken back, the layers it added are dropped, and the user is told.
    rtl::TNotifyEvent Command(const char* what, void (TfrmGlintor::*handler)(rtl::TObject*));
    // The same for a command whose work must not be lost for want of memory (the save, the
    // hand-back, Undo): undo steps go, oldest first, to make room, and the user is told once
    // (IERunCommandWithRoom). Undo keeps the newest undo step, the one it restores.
    rtl::TNotifyEvent CommandWithRoom(const char* what, void (TfrmGlintor::*handler)(rtl::TObject*), bool undo = false);
    // Both: room made (room non-null) or not.
    rtl::TNotifyEvent RunAsCommand(const char* what, void (TfrmGlintor::*handler)(rtl::TObject*), bool withRoom,
                                   bool undo);
    void SetUpPaintEngine();
    // Clears every thumbnail view and fills it from its folder, the first thumbnail selected.
    void FillEffectViews();
    // The same for the thumbnail view of library entry index.
    void FillEffectView(int index);
    // Layer commands (GlintorForm_Layers.cpp).
    void ActivateLayer(int index);
    void UndoStep();
    void RedoStep();
    // Files (GlintorForm_Files.cpp).
    void ListFolderFiles(const std::string& folder, const std::string& mask);
    // A batch over a chosen folder's JPEG files with the selected thumbnail of library entry
    // index laid over each: blended as Blue, or (asMask) as a hidden mask layer.
    void RunBatch(int index, bool asMask);
    void FitView() { PictorView1->Fit(true); }
    // The effect double-click of the library entry index (one of the thirteen categories).
    void LayEffect(int index);
    // The right-button hand-off of the library entry index to the outside image editor.
    void HandOffThumbnail(int index, vcl::TMouseButton button);
    // The selected Effect Style thumbnail decoded aside; null when none is selected or it cannot
    // be read (a message shown).
    std::unique_ptr<pictor::TIEBitmap> ReadEffectStyleThumbnail();
    // mask as a hidden mask layer on top, over the current layer's rectangle.
    void AddMaskLayer(std::unique_ptr<pictor::TIEBitmap> mask);

    // What the running command puts back beyond its undo steps when memory runs out in it (after
    // the steps are restored): set by a command that changes the picture before its first step.
    std::function<void()> fCommandRollback;

    std::unique_ptr<gr32::TBitmap32> FOriginalBitmap; // published, never assigned
    std::array<pictor::TPictorMView*, kEffectViewCount> fEffectViews{};
};

extern TfrmGlintor* frmGlintor;

} // namespace glintor
