// Further controls: panels, bevels, images, paint boxes, radio groups and the timer.
#pragma once

#include <memory>
#include <string>

#include "Forms.h"
#include "StdCtrls.h"

namespace vcl {

enum TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };

class TPanel : public TCustomControl {
public:
    explicit TPanel(TComponent* owner = nullptr);
    std::string ClassName() const override { return "TPanel"; }
    TBevelCut BevelOuter = bvRaised;
    TBevelCut BevelInner = bvNone;
    int BevelWidth = 1;
    TBorderStyle BorderStyle = bsNone;
    TAlignment Alignment = taCenter;
    bool ShowCaption = true;
protected:
    void Paint() override;
};

enum TBevelShape { bsBox, bsFrame, bsTopLine, bsBottomLine, bsLeftLine, bsRightLine, bsSpacer };
enum TBevelStyle { bsLowered, bsRaised };

class TBevel : public TGraphicControl {
public:
    explicit TBevel(TComponent* owner = nullptr);
    std::string ClassName() const override { return "TBevel"; }
    TBevelShape Shape = bsBox;
    TBevelStyle Style = bsLowered;
    // Only the lines are drawn; the interior and the rest stay clear.
    bool SurfaceHasAlpha() const override { return true; }
protected:
    void Paint() override;
private:
    void DrawLines(TCanvas& c, const TRect& r, TColor a, TColor b);
};

// Shows its picture at the top-left corner, neither stretched nor centred unless asked, cut
// off at the control's edges.
class TImage : public TGraphicControl {
public:
    explicit TImage(TComponent* owner = nullptr);
    ~TImage() override;
    std::string ClassName() const override { return "TImage"; }
    TPicture* Picture() { return &fPicture; }
    bool Stretch = false;
    bool Center = false;
    bool Proportional = false;
    bool Transparent = false;
    bool AutoSize = false;
protected:
    void Paint() override;
private:
    void PictureChanged();
    TPicture fPicture;
};

class TPaintBox : public TGraphicControl {
public:
    explicit TPaintBox(TComponent* owner = nullptr);
    std::string ClassName() const override { return "TPaintBox"; }
    TNotifyEvent OnPaint;
protected:
    void Paint() override { OnPaint(this); }
};

// ItemIndex set from code or by the user fires OnClick when it changes.
class TRadioGroup : public TCustomControl {
public:
    explicit TRadioGroup(TComponent* owner = nullptr);
    std::string ClassName() const override { return "TRadioGroup"; }
    TStrings Items;
    int ItemIndex() const { return fItemIndex; }
    void SetItemIndex(int i); // -1 clears; out of range is ignored
    int Columns = 1;
    void UserClickItem(int i) { if (Enabled()) SetItemIndex(i); }
private:
    int fItemIndex = -1;
};

// Fires OnTimer on the main thread from the message loop: at most once per loop pass, when
// Interval milliseconds (by GetTickCount, unsigned difference) have passed since it was
// started or last fired. Disabling and enabling again starts the interval anew; so does a new
// Interval. A timer without OnTimer or with Interval 0 does not run.
class TTimer : public TComponent {
public:
    explicit TTimer(TComponent* owner = nullptr);
    ~TTimer() override;
    bool Enabled() const { return fEnabled; }
    void SetEnabled(bool e);
    uint32_t Interval() const { return fInterval; }
    void SetInterval(uint32_t ms);
    rtl::TNotifyEvent OnTimer;
    // Running and the tick count at which it is next due.
    bool Running() const { return fEnabled && fInterval > 0 && OnTimer.Assigned(); }
    uint32_t DueTick() const { return fStart + fInterval; }
    // Fires when due (the loop calls it); true when it fired.
    bool CheckDue(uint32_t now);
private:
    void Restart();
    bool fEnabled = true;
    uint32_t fInterval = 1000;
    uint32_t fStart = 0;
};

} // namespace vcl
