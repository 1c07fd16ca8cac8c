// The curves dialog "Curve tool": four tone curves (master, red, green, blue), each a natural
// cubic spline through its points, turned into 256-entry byte tables that map a 24-bit image.
//
// The spline, table and mapping routines (uCurvesCorrection_Spline.cpp) and the drawing of
// the curve area (uCurvesCorrection_Draw.cpp) are plain functions over a curve record and
// bitmaps; the form (uCurvesCorrection.cpp) and its presets (uCurvesCorrection_Presets.cpp)
// drive them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/pictor/IEBitmap.h"
#include "platform/pictor/IEView.h"
#include "platform/rtl/Graphics.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "tonvale/AcvFormat.h"

namespace qorvcomps { class TIEProc_EX; }

namespace tonvale {

constexpr int CurveChannels = 4;  // 0 master ("RGB"), 1 red, 2 green, 3 blue
constexpr int CurveCapacity = 32; // points per curve, 1-based
constexpr int CurveEditorMaxPoints = 31;

using TCurveLUTs = std::array<std::array<uint8_t, 256>, CurveChannels>;

// The four curves, their spline data and tables. Point indexes are 1-based (index 0 unused).
struct TCurveSet {
    int nPts[CurveChannels] = {};
    int ptX[CurveChannels][CurveCapacity + 1] = {};
    int ptY[CurveChannels][CurveCapacity + 1] = {};
    float SplineD2[CurveChannels][CurveCapacity + 1] = {};
    float SplineH[CurveChannels][CurveCapacity + 1] = {};
    TCurveLUTs CurveLUT{};
    int CurChannel = 0; // the curve SplineInit and the table build work on

    // Curve k becomes (0, 0)-(255, 255) with the identity table.
    void ResetCurve(int k);
    void ResetAll();
    // Zeroes the spline data of all four curves.
    void ClearSplineData();
};

// One value the table build computed: input x, table value v (what the curve is drawn through).
struct TCurveSample {
    int x, v;
};

// Natural cubic spline of curve CurChannel (single precision): SplineH and SplineD2.
void SplineInit(TCurveSet& c);
// The spline of curve CurChannel in segment i (X[i] <= x <= X[i+1]), in single precision.
float SplineValue(const TCurveSet& c, int i, int x);
// SplineInit, then the table of curve CurChannel: each segment's whole-number values limited to
// 0..255 (a later segment wins at a shared point), Y[1] left of the first point, the last
// computed value right of the last. Each computed value is appended to trace when given.
void BuildCurveTable(TCurveSet& c, std::vector<TCurveSample>* trace = nullptr);
// Tables of all four curves (CurChannel is restored).
void BuildAllCurveTables(TCurveSet& c);
// Every pixel of a 24-bit bitmap through the channel table, then the master table (the two
// composed once per call). Other formats are left alone.
void ApplyCurveLUT(const TCurveLUTs& lut, pictor::TIEBitmap& bmp);
// Inserts (x, y) before the first point whose X >= x, moving points up (within the capacity);
// returns the new point's index.
int AddCurvePoint(TCurveSet& c, int x, int y);
// Removes point i (1..n) of curve CurChannel, moving later points down; false when out of range.
bool RemoveCurvePoint(TCurveSet& c, int i);

// Distance from (x1, y1) to (x2, y2) at most r.
bool PointInRadius(int x1, int y1, int x2, int y2, int r);
// The size of a w x h image shown in a maxW x maxH area: never enlarged, aspect kept.
std::pair<int, int> FitSize(int w, int h, int maxW, int maxH);

// ---- Drawing the curve area (272 x 272, plot square 256 x 256 at (8, 8)) ----

constexpr int CurveAreaSize = 272;
// Curve point (x, y) is drawn at pixel (x + CurvePlotLeft, CurvePlotBottom - y).
constexpr int CurvePlotLeft = 8;
constexpr int CurvePlotBottom = 263;

// Histograms of a 24-bit image: 0 (R + G + B) div 3, 1 R, 2 G, 3 B, and each one's largest bin.
struct TCurveHistograms {
    std::array<std::array<int, 256>, CurveChannels> Bins{};
    std::array<int, CurveChannels> Max{};
};
void GetHist(const pictor::TIEBitmap& bmp, TCurveHistograms& hist);

// c2 moved toward c1 by p per cent (weight round(p x 2.56) of 256).
rtl::TColor BlendColors(rtl::TColor c1, rtl::TColor c2, int p);
// A b, g, r pixel moved toward color by w / 256.
void BlendPixelToward(uint8_t* pixel, rtl::TColor color, int w);
// An anti-aliased line on a 24- or 32-bit bitmap in 8.8 fixed point; axis-parallel lines are the
// canvas's (end pixel excluded).
void DrawAALine(rtl::TBitmap& bmp, int x1, int y1, int x2, int y2, rtl::TColor color);
// Histogram bars of one channel, frame, grid and diagonal into bmp (272 x 272).
void PaintHistogram(rtl::TBitmap& bmp, const TCurveHistograms& hist, int channel);
// curveBmp := histBmp with the table of curve CurChannel built and drawn over it, with its
// point handles.
void DrawCurveOn(rtl::TBitmap& curveBmp, const rtl::TBitmap& histBmp, TCurveSet& c);
// The guide lines at input crossX (nothing outside 0..255) through the table value there.
void DrawCrosshairOn(rtl::TBitmap& bmp, const std::array<uint8_t, 256>& lut, int crossX);

// ---- The dialog ----

// Curve changes after an Apply need applying again: Ok applies when nothing was applied yet or
// when the curves changed since.
class TFormCurvesCorrection : public vcl::TForm {
public:
    // mainView: the view whose current layer Apply and Ok map.
    TFormCurvesCorrection(rtl::TComponent* owner, pictor::TPictorView* mainView);
    ~TFormCurvesCorrection() override;
    std::string ClassName() const override { return "TFormCurvesCorrection"; }

    // Controls.
    vcl::TPanel* pnlTool;
    vcl::TLabel* labPreset;
    vcl::TComboBox* cbPreset;
    vcl::TButton* btnAdd;
    vcl::TBevel* Bevel1;
    vcl::TImage* imgCurve;
    vcl::TRadioButton* rbRed;
    vcl::TRadioButton* rbGreen;
    vcl::TRadioButton* rbBlue;
    vcl::TRadioButton* rbRGB;
    vcl::TButton* ResetAll1;
    vcl::TPanel* pnlButtons;
    vcl::TButton* Ok1;
    vcl::TButton* Cancel1;
    vcl::TButton* Button3;
    pictor::TPictorView* imgView;
    vcl::TButton* Apply1;
    vcl::TButton* Open1;
    vcl::TLabel* labChannel;
    vcl::TComboBox* cbChannel;
    vcl::TOpenDialog* dlgOpenImg;

    // Fields.
    TCurveSet Curves; // points (nPts, ptX, ptY), spline data, tables, CurChannel
    std::unique_ptr<pictor::TIEBitmap> TheImage;
    bool ImgLoaded = false;
    std::string CurvesPath; // with a trailing delimiter
    bool ACurveApplied = false;
    // Set by every change of the points since the last Apply.
    bool CurvesChangedSinceApply = false;
    int SelPoint = -1;
    std::unique_ptr<rtl::TBitmap> HistBmp;
    std::unique_ptr<rtl::TBitmap> CurveBmp;
    std::unique_ptr<pictor::TIEBitmap> PreviewSrc;
    TCurveHistograms ChanHist;

    // Public methods.
    void GetHist();
    void PaintHistogram(int channel);
    void DrawCurve();
    void DrawCurveCrosshair();
    void MakePreviewImage();
    // Four curves as "x1,y1,x2,y2,...|...|...|..."; false (nothing changed) when fewer than four
    // curves are given or one is not a valid curve. Curves after the fourth are ignored.
    bool SetCurve(const std::string& text);
    void DeleteCurvePoint(int i);
    // The given image becomes the one the dialog previews (the opening's steps 4 and 5).
    void LoadImage(const pictor::TIEBitmap& layer);

    // Presets.
    void FillPresetList();
    void LoadCurvesPreset(int index);

    // Event handlers.
    void FormCreate(rtl::TObject* Sender);
    void FormShow(rtl::TObject* Sender);
    void FormResize(rtl::TObject* Sender);
    void FormDestroy(rtl::TObject* Sender);
    void imgCurveMouseDown(rtl::TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y);
    void imgCurveMouseMove(rtl::TObject* Sender, vcl::TShiftState Shift, int X, int Y);
    void imgCurveMouseUp(rtl::TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y);
    void imgViewMouseDown(rtl::TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y);
    void imgViewMouseUp(rtl::TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y);
    void imgViewMouseWheel(rtl::TObject* Sender, vcl::TShiftState Shift, int WheelDelta, rtl::TPoint MousePos,
                           bool& Handled);
    void rbRGBClick(rtl::TObject* Sender);
    void Reset1Click(rtl::TObject* Sender);
    void Apply1Click(rtl::TObject* Sender);
    void Ok1Click(rtl::TObject* Sender);
    void Cancel1Click(rtl::TObject* Sender);
    void cbChannelChange(rtl::TObject* Sender);
    void cbPresetChange(rtl::TObject* Sender);
    void btnAddClick(rtl::TObject* Sender);
    void chkAltClick(rtl::TObject* Sender);

private:
    // Maps the main view's current layer (converted to 24-bit first when it is not).
    void ApplyToMainImage();
    // The preview copy of PreviewSrc, mapped by the tables, shown on imgView.
    void ShowPreview(bool mapped);
    // Takes decoded or parsed curves: all four, with their tables.
    void CommitCurves(const TAcvCurves& curves);
    pictor::TPictorView* fMainView;
};

// The input value under the guide lines; kept from one opening of the dialog to the next.
extern int CrossX;
// The dialog while it is open, else null.
extern TFormCurvesCorrection* FormCurvesCorrection;

// The preset folder: "Curves" beside the program when it exists and is writable or can be made,
// else "Curves" in the user's data folder for the program (made when missing). With a trailing
// delimiter; empty when neither can be had.
std::string ChooseCurvesPath(const std::string& exeDir);
// A name the user may give a preset: no path delimiter, colon or control character, not "." or
// "..", not beginning or ending with a blank or a dot.
bool IsValidPresetName(const std::string& name);

// Opens the dialog modally on the current layer of view, with proc's live preview locked the
// whole time: nothing when the view is empty; one undo step of the view from before the opening
// undoes whatever the dialog writes.
void OpenCurvesDialog(rtl::TComponent* owner, pictor::TPictorView& view, qorvcomps::TIEProc_EX& proc);

} // namespace tonvale
