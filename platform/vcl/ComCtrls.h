// Common controls: track bars, up-down buttons, progress bars, page controls, tool bars.
#pragma once

#include <string>
#include <vector>

#include "StdCtrls.h"

namespace vcl {

enum TTrackBarOrientation { trHorizontal, trVertical };
enum TTickStyle { tsNone, tsAuto, tsManual };
enum TTickMark { tmBottomRight, tmTopLeft, tmBoth };
enum TPositionToolTip { ptNone, ptTop, ptLeft, ptBottom, ptRight };

// Min above Max, or Max below Min, is ignored (the old limit stays). Position is kept inside
// the limits. OnChange fires whenever Position changes - from code, from the user, or pushed by
// a new limit - and never when it stays.
class TTrackBar : public TWinControl {
public:
    explicit TTrackBar(TComponent* owner = nullptr);
    std::string ClassName() const override { return "TTrackBar"; }
    int Min() const { return fMin; }
    int Max() const { return fMax; }
    int Position() const { return fPosition; }
    void SetMin(int v);
    void SetMax(int v);
    void SetPosition(int v);
    void SetParams(int position, int min, int max);
    int Frequency = 1;
    int PageSize = 2;
    int LineSize = 1;
    TTrackBarOrientation Orientation = trHorizontal;
    TTickStyle TickStyle = tsAuto;
    TTickMark TickMarks = tmBottomRight;
    TPositionToolTip PositionToolTip = ptNone;
    bool ShowSelRange = true;
    int SelStart = 0;
    int SelEnd = 0;
    // The user dragged the thumb (or used keys) to p.
    void UserSetPosition(int p) { if (Enabled()) SetPosition(p); }
    TNotifyEvent OnChange;
protected:
    virtual void Changed() { OnChange(this); }
private:
    int fMin = 0, fMax = 10, fPosition = 0;
};

enum TUDBtnType { btNext, btPrev };
enum TUDAlignButton { udLeft, udRight };
enum TUDOrientation { udHorizontal, udVertical };
using TUDClickEvent = rtl::TMethodEvent<TObject*, TUDBtnType>;
using TUDChangingEvent = rtl::TMethodEvent<TObject*, bool&>;

// Position is kept inside Min..Max. With an associated edit, every change of Position writes
// it there as text (the edit's OnChange fires). OnChanging and OnClick come from the user's
// arrows only.
class TUpDown : public TWinControl {
public:
    explicit TUpDown(TComponent* owner = nullptr);
    ~TUpDown() override;
    std::string ClassName() const override { return "TUpDown"; }
    int Min() const { return fMin; }
    int Max() const { return fMax; }
    int Position() const { return fPosition; }
    void SetMin(int v);
    void SetMax(int v);
    void SetPosition(int v);
    int Increment = 1;
    bool Wrap = false;
    bool ArrowKeys = true;
    bool Thousands = true;
    TUDAlignButton AlignButton = udRight;
    TUDOrientation Orientation = udVertical;
    TWinControl* Associate() const { return fAssociate; }
    void SetAssociate(TWinControl* edit);
    // The user pressed an arrow: OnChanging may refuse; then Position moves by Increment
    // (wrapping when asked) and OnClick fires.
    void UserClick(TUDBtnType button);
    TUDChangingEvent OnChanging;
    TUDClickEvent OnClick;
    void Notification(TComponent* c, TOperation op) override;
private:
    void WriteAssociate();
    int fMin = 0, fMax = 100, fPosition = 0;
    TWinControl* fAssociate = nullptr;
};

class TProgressBar : public TWinControl {
public:
    explicit TProgressBar(TComponent* owner = nullptr);
    std::string ClassName() const override { return "TProgressBar"; }
    int Min() const { return fMin; }
    int Max() const { return fMax; }
    int Position() const { return fPosition; }
    void SetMin(int v);
    void SetMax(int v);
    void SetPosition(int v);
    int Step = 10;
    void StepIt() { SetPosition(fPosition + Step); }
    void StepBy(int d) { SetPosition(fPosition + d); }
private:
    int fMin = 0, fMax = 100, fPosition = 0;
};

class TPageControl;

class TTabSheet : public TWinControl {
public:
    explicit TTabSheet(TComponent* owner = nullptr);
    ~TTabSheet() override;
    std::string ClassName() const override { return "TTabSheet"; }
    TPageControl* PageControl() const { return fPageControl; }
    void SetPageControl(TPageControl* pc);
    int PageIndex() const;
    // A new caption re-measures the page control's tabs.
    void SetText(const std::string& s) override;
    bool TabVisible = true;
    int ImageIndex = -1;
private:
    friend class TPageControl;
    TPageControl* fPageControl = nullptr;
};

enum TTabStyle { tsTabs, tsButtons, tsFlatButtons };
using TTabChangingEvent = rtl::TMethodEvent<TObject*, bool&>;

// Pages are its TTabSheet children in order. ActivePage set from code shows that page and
// fires nothing; the user's tab choice asks OnChanging, then fires OnChange.
class TPageControl : public TWinControl {
public:
    explicit TPageControl(TComponent* owner = nullptr);
    ~TPageControl() override;
    std::string ClassName() const override { return "TPageControl"; }
    int PageCount() const { return static_cast<int>(fPages.size()); }
    TTabSheet* Pages(int i) const;
    TTabSheet* ActivePage() const { return fActive; }
    void SetActivePage(TTabSheet* page);
    int ActivePageIndex() const;
    void SetActivePageIndex(int i);
    // The user chose tab i.
    void UserSelectPage(int i);
    TNotifyEvent OnChange;
    TTabChangingEvent OnChanging;
    TRect AlignRect() const override;
    int TabHeight = 20;
    TTabStyle Style = tsTabs;
    // The tabs wrap into as many rows as their captions need (the pages start below the last
    // row); otherwise they stand in one row that scrolls when it is too long.
    bool MultiLine() const { return fMultiLine; }
    void SetMultiLine(bool on);
    // Where each page's tab lies in the control's client area, in page order (an empty
    // rectangle for a page whose tab is hidden): rows of TabHeight from the top, each tab as
    // wide as its caption plus TabMargin on both sides; a row that is full goes on in the next.
    // One row when MultiLine is off (tabs past the right edge then lie beyond the width).
    std::vector<TRect> TabRects() const;
    int TabRowCount() const;
    static constexpr int TabMargin = 6;
private:
    friend class TTabSheet;
    void TabsChanged();
    bool fMultiLine = false;
    void InsertPage(TTabSheet* p);
    void RemovePage(TTabSheet* p);
    std::vector<TTabSheet*> fPages;
    TTabSheet* fActive = nullptr;
};

enum TToolButtonStyle { tbsButton, tbsCheck, tbsDropDown, tbsSeparator, tbsDivider };

// Grouped check buttons (Style tbsCheck, Grouped) work like speed buttons of one group: the
// user's click pushes one down and the others up; AllowAllUp lets the last one come up.
class TToolButton : public TGraphicControl {
public:
    explicit TToolButton(TComponent* owner = nullptr);
    std::string ClassName() const override { return "TToolButton"; }
    TToolButtonStyle Style = tbsButton;
    bool Grouped = false;
    bool AllowAllUp = false;
    bool Down() const { return fDown; }
    void SetDown(bool d);
    int ImageIndex = -1;
    TPopupMenu* DropdownMenu = nullptr;
    // The user's click: the check state changes as the style says, then Click (OnClick).
    void UserClick();
private:
    std::vector<TToolButton*> Group();
    bool fDown = false;
};

class TToolBar : public TWinControl {
public:
    explicit TToolBar(TComponent* owner = nullptr);
    std::string ClassName() const override { return "TToolBar"; }
    class TImageList* Images = nullptr;
    bool ShowCaptions = false;
    bool Flat = true;
    int ButtonWidth = 23;
    int ButtonHeight = 22;
};

class TStatusBar : public TWinControl {
public:
    explicit TStatusBar(TComponent* owner = nullptr);
    std::string ClassName() const override { return "TStatusBar"; }
    bool SimplePanel = true;
    std::string SimpleText() const { return fSimpleText; }
    void SetSimpleText(const std::string& s);
private:
    std::string fSimpleText;
};

} // namespace vcl
