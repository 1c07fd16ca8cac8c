// TscExPanel: a panel with a caption bar that rolls up to that bar (vertically) or to a strip of
// the bar's height (sideways), optionally sized by dragging its free edge and closed by a close
// button. Rolling changes the panel's size like any SetBounds, so its parent re-aligns the
// other aligned controls at once.
#pragma once

#include <string>
#include <vector>

#include "platform/vcl/Controls.h"

namespace styled {

using rtl::TNotifyEvent;
using rtl::TObject;
using rtl::TPoint;
using rtl::TRect;

enum TscExPanelRollKind {
    rkRollVertical,  // rolled up, the panel is CaptionHeight high
    rkRollHorizontal // rolled up, the panel is CaptionHeight wide
};

// Asked before every change of the panel's size (alignment, dragging, rolling): the handler may
// change the new width and height or refuse the change by clearing resize.
using TCanResizeEvent = rtl::TMethodEvent<TObject*, int&, int&, bool&>;

class TscExPanel : public vcl::TCustomControl {
public:
    explicit TscExPanel(vcl::TComponent* owner = nullptr);
    ~TscExPanel() override;
    std::string ClassName() const override { return "TscExPanel"; }

    int CaptionHeight() const { return fCaptionHeight; }
    void SetCaptionHeight(int h); // negative becomes 0
    TscExPanelRollKind RollKind() const { return fRollKind; }
    void SetRollKind(TscExPanelRollKind k);

    // Rolling up keeps the size across the roll to give back when unrolled; OnCanResize may
    // refuse either, and then nothing changes. OnChangeRollUpState follows each change.
    bool RollUpState() const { return fRolled; }
    void SetRollUpState(bool rolled);
    // The width (sideways) or height (vertical) the panel takes back when unrolled.
    int RestoredSize() const { return fRestoredSize; }

    bool Sizeable() const { return fSizeable; }
    void SetSizeable(bool s) { fSizeable = s; }
    bool ShowRollButton() const { return fShowRollButton; }
    void SetShowRollButton(bool s);
    bool ShowCloseButton() const { return fShowCloseButton; }
    void SetShowCloseButton(bool s);
    // Children are hidden while rolled up and those hidden so are shown again when unrolled.
    bool HideControlsInRollUpState = true;
    // Looks only: the parent's background shows around the caption bar.
    bool TransparentBackground = false;

    // Geometry of the caption bar and its buttons (empty rectangles when not shown).
    TRect CaptionRect() const;
    TRect RollButtonRect() const;
    TRect CloseButtonRect() const;
    // The band along the free edge that a drag sizes (empty when the panel cannot be sized now).
    TRect SizeGripRect() const;

    // What the close button does: OnClose, then the panel hides.
    void Close();

    // Children go below the caption bar.
    TRect AlignRect() const override;
    void SetBounds(int left, int top, int width, int height) override;

    // The user's mouse: the buttons act on release over themselves, the grip drags the free edge,
    // and a left click anywhere else clicks the panel (OnClick).
    void MouseDown(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) override;
    void MouseMove(vcl::TShiftState shift, int x, int y) override;
    void MouseUp(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) override;

    TCanResizeEvent OnCanResize;
    TNotifyEvent OnChangeRollUpState;
    TNotifyEvent OnClose;

protected:
    void Paint() override;

private:
    enum class TPress { None, Roll, Close, Body, Grip };
    enum class TEdge { None, Left, Top, Right, Bottom };
    TEdge FreeEdge() const;
    // OnCanResize's answer for a new size; false when refused.
    bool AskCanResize(int& width, int& height);
    void PinRolled(int& width, int& height) const;
    int ButtonSize() const;
    TscExPanelRollKind fRollKind = rkRollVertical;
    int fCaptionHeight = 20;
    bool fRolled = false;
    int fRestoredSize = 0;
    bool fSizeable = false;
    bool fShowRollButton = true;
    bool fShowCloseButton = false;
    bool fAskingResize = false;
    bool fRolling = false;
    std::vector<vcl::TControl*> fHiddenByRoll;
    TPress fPress = TPress::None;
    TPoint fGripStart;   // screen point of the press on the grip
    TRect fGripBounds;   // bounds at that press
};

} // namespace styled
