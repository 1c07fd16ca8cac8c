// THistogramBox: draws the histogram of the image a processing object is attached to (inside the
// view's selection when there is one), and lets the user pick a value or a range of levels.
#pragma once

#include <cstdint>
#include <vector>

#include "../vcl/Controls.h"
#include "processing/ImageStatistics.h"

namespace pictor {

class TPictorProc;

enum THistogramKindItem : uint8_t { hkRed = 0, hkGreen, hkBlue, hkGray, hkHue };
// Bit n for item n. With hkHue the box shows the 360 hue degrees alone.
using THistogramKind = uint8_t;
constexpr THistogramKind HistKind(std::initializer_list<THistogramKindItem> items) {
    THistogramKind k = 0;
    for (THistogramKindItem i : items) k = static_cast<THistogramKind>(k | (1u << i));
    return k;
}

// What the left button does: nothing, pick one level (MinSelected = MaxSelected, drawn as a line),
// or drag a range (drawn behind the bars).
enum THistogramMouseInteract { mhNone, mhSelectValue, mhSelectRange };

class THistogramBox : public vcl::TCustomControl {
public:
    explicit THistogramBox(rtl::TComponent* owner = nullptr);
    ~THistogramBox() override;
    std::string ClassName() const override { return "THistogramBox"; }

    // The processing object whose image is measured; the box hears of its end.
    TPictorProc* AttachedProc() const { return fProc; }
    void SetAttachedProc(TPictorProc* proc);

    THistogramKind HistogramKind() const { return fKind; }
    void SetHistogramKind(THistogramKind kind); // an empty set becomes {hkGray}
    bool IsHue() const { return (fKind >> hkHue) & 1u; }
    // 360 for hue, else 256.
    int Levels() const { return IsHue() ? 360 : 256; }

    // Measures again through the attached object's GetHistogram (the selection of its view
    // counts) and repaints. Without an object, or when it has no image, the histogram is empty.
    void Update() override;
    // Counts per level (Levels() entries, or none before a successful Update).
    const TIEHistogram& Histogram() const { return fHist; }
    // The count of one channel at a level; 0 out of range or while empty.
    uint32_t Count(THistogramKindItem channel, int level) const;

    // The selected levels, 0 and 255 at first; kept within 0..Levels()-1 and in order (a new
    // minimum above the maximum carries the maximum along, and the other way round).
    int MinSelected() const { return fMinSel; }
    int MaxSelected() const { return fMaxSel; }
    void SetMinSelected(int v);
    void SetMaxSelected(int v);
    THistogramMouseInteract MouseInteract = mhNone;

    rtl::TColor Background = rtl::clWhite;
    rtl::TColor RedColor = rtl::clRed;
    rtl::TColor GreenColor = rtl::clGreen;
    rtl::TColor BlueColor = rtl::clBlue;
    rtl::TColor GrayColor = rtl::clBlack;
    rtl::TColor SelectionBackground = rtl::clSilver;
    rtl::TColor SelectionColor = rtl::clRed;

    // The level a client column shows and the first column of a level.
    int LevelAtX(int x) const;
    int XOfLevel(int level) const;

    void MouseDown(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) override;
    void MouseMove(vcl::TShiftState shift, int x, int y) override;
    void MouseUp(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) override;
    void Notification(rtl::TComponent* c, rtl::TOperation op) override;

    // The user changed the selected levels.
    rtl::TNotifyEvent OnSelectionChange;

protected:
    void Paint() override;

private:
    void UserSelect(int level);
    void Changed();
    TPictorProc* fProc = nullptr;
    THistogramKind fKind = HistKind({hkGray});
    TIEHistogram fHist;
    int fMinSel = 0, fMaxSel = 255;
    bool fDragging = false;
    int fAnchor = 0;
};

} // namespace pictor
