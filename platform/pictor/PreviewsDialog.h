// The previews dialog: one page per correction or effect, each with its parameters, a Reset
// button and a live preview of the current layer reduced to the preview area. OK runs the shown
// page's operations through the processing object the dialog was opened on, as one undo step.
//
// Every page's parameters, their ranges and defaults stand in one table beside the page's run
// function (PreviewsDialog.cpp); the preview and OK call the same run function, the preview on a
// reduced copy with the lengths scaled by the reduction.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "../vcl/ComCtrls.h"
#include "../vcl/ExtCtrls.h"
#include "../vcl/Forms.h"
#include "../vcl/StdCtrls.h"
#include "IEView.h"
#include "processing/PictorProc.h"

namespace pictor {

enum class TPreviewParamKind { Slider, Edit, Choice, Check };

// A bound or default that follows the image (the layer's size when the dialog opens).
enum TPreviewImageValue : uint8_t {
    ivFixed, ivWidth, ivHeight, ivHalfWidth, ivHalfHeight, ivLastColumn, ivLastRow, ivWidthX4, ivHeightX4
};

// One parameter. Values are whole steps of 10^-Decimals (gamma 1.00 is 100 with 2 decimals).
struct TPreviewParam {
    const char* Name;
    const char* Caption;
    TPreviewParamKind Kind;
    int Min, Max, Default;
    int Decimals = 0;
    bool Length = false;           // scaled with the preview's reduction
    const char* Items = "";        // Choice: "First|Second|..."
    TPreviewImageValue MaxFrom = ivFixed;
    TPreviewImageValue DefaultFrom = ivFixed;
};

// What a run function reads: the page's values, the scale of lengths (1 at OK) and, on the
// Fourier page's preview, where the spectrum picture goes.
struct TPreviewArgs {
    std::span<const TPreviewParam> Params;
    const std::vector<int>& Values;
    double Scale = 1.0;
    TIEBitmap* Spectrum = nullptr;
    int Int(int i) const { return Values[size_t(i)]; }
    bool Bool(int i) const { return Values[size_t(i)] != 0; }
    double Real(int i) const;
    // A length in pixels of the image being processed.
    int Len(int i) const;
};

struct TPreviewPageDef {
    TPreviewEffect Effect;
    const char* Caption;
    std::span<const TPreviewParam> Params;
    // Runs the page's operations on proc's image.
    void (*Run)(TPictorProc& proc, const TPreviewArgs& args);
    // The caption of OK's undo step.
    std::string (*UndoCaption)(const TPreviewArgs& args);
};

const TPreviewPageDef& PreviewPageDef(TPreviewEffect e);

// The automatic enhancement page's own copy of the filter catalogue's defaults (the pack does
// not depend on the filter framework); a test keeps the two equal.
std::span<const TPreviewParam> AutoEnhance1PageParams();
std::span<const TPreviewParam> AutoEnhance3PageParams();

// Named colours of the colour choices, in item order.
rtl::TColor PreviewColour(int index);

class TPreviewsDialog : public vcl::TForm {
public:
    static constexpr int DefaultWidth = 820, DefaultHeight = 520;
    // The preview area's largest side.
    static constexpr int PreviewBoxWidth = 360, PreviewBoxHeight = 300;
    // The parameter pane's width at the first size; it takes half of any width added later.
    static constexpr int PaneWidth = 440;

    TPreviewsDialog(rtl::TComponent* owner, TPictorProc& proc, TPreviewEffects pages);
    ~TPreviewsDialog() override;
    std::string ClassName() const override { return "TPreviewsDialog"; }

    struct TParamControls {
        vcl::TLabel* Label = nullptr;
        vcl::TTrackBar* Bar = nullptr;
        vcl::TEdit* Edit = nullptr;
        vcl::TComboBox* Combo = nullptr;
        vcl::TCheckBox* Check = nullptr;
    };
    struct TPage {
        const TPreviewPageDef* Def = nullptr;
        vcl::TTabSheet* Sheet = nullptr;
        std::vector<int> Values, Defaults, Mins, Maxs;
        std::vector<TParamControls> Controls;
        vcl::TButton* Reset = nullptr;
        // The filter page's presets, file buttons and label.
        vcl::TComboBox* Presets = nullptr;
        vcl::TButton* LoadButton = nullptr;
        vcl::TButton* SaveButton = nullptr;
        vcl::TLabel* FilterLabel = nullptr;
        // The Fourier page's spectrum.
        TPictorView* SpectrumView = nullptr;
    };

    vcl::TPageControl* PageControl() const { return fPageControl; }
    int PageCount() const { return static_cast<int>(fPages.size()); }
    TPage& Page(int i) { return *fPages[size_t(i)]; }
    TPage& ActivePage();
    // The page of effect e, or null when it is not shown.
    TPage* FindPage(TPreviewEffect e);
    vcl::TButton* OkButton() const { return fOk; }
    vcl::TButton* CancelButton() const { return fCancel; }
    TPictorView* PreviewView() const { return fPreview; }
    // The reduced copy of the layer and its scale (preview width / image width).
    const TIEBitmap& Reduced() const { return fReduced; }
    double PreviewScale() const { return fScale; }
    int PreviewUpdates() const { return fPreviewUpdates; }

    // A parameter of the active page by name: its value (in steps) and setting it as the user
    // does through its control (typed into the edit for sliders, so out-of-range text clamps).
    int Value(const std::string& name);
    void UserSet(const std::string& name, int value);
    void UserType(const std::string& name, const std::string& text);
    // The active page's values, as OK would run them.
    TPreviewArgs ActiveArgs(double scale = 1.0);
    // Runs the active page on the caller's processing object as one undo step; false (and a
    // message, the image unchanged) when it failed.
    bool ApplyActivePage();
    // The filter page's file commands (file dialogs through the dialog script).
    void LoadFilterClick();
    void SaveFilterClick();
    // Recomputes the preview now.
    void UpdatePreview();

protected:
    void Resize() override;

private:
    void BuildPage(const TPreviewPageDef& def);
    void BuildFilterExtras(TPage& page, int top);
    void SetValue(TPage& page, int i, int v, bool updateControls);
    void ShowValue(TPage& page, int i);
    void ResetPage(TPage& page);
    void UpdateEnabled(TPage& page);
    void SetFilterGrid(TPage& page, const TGraphFilter& f);
    TGraphFilter FilterOf(const TPage& page) const;
    void PreviewMouseDown(int x, int y);
    void PreviewMouseUp(int x, int y);
    int ParamIndex(const TPage& page, const std::string& name) const;
    void LayoutPreview();

    TPictorProc& fProc;
    vcl::TPageControl* fPageControl = nullptr;
    vcl::TPanel* fButtons = nullptr;
    vcl::TButton* fOk = nullptr;
    vcl::TButton* fCancel = nullptr;
    TPictorView* fPreview = nullptr;
    std::vector<std::unique_ptr<TPage>> fPages;
    TIEBitmap fReduced;
    double fScale = 1.0;
    int fImageWidth = 0, fImageHeight = 0;
    int fPreviewUpdates = 0;
    bool fBuilding = false;
    int fDragX = 0, fDragY = 0;
};

} // namespace pictor
