// Controls: bounds, parent, alignment and anchors, visibility, mouse and keys, cursors, the
// global mouse, and the peer through which a toolkit widget mirrors a control.
//
// State lives here; a toolkit peer only shows it and turns the user's input into the same
// calls a test makes (MouseDown, KeyDown, Click, the controls' User... methods).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../rtl/Classes.h"
#include "Graphics.h"

namespace vcl {

using rtl::TComponent;
using rtl::TOperation;

class TControl;
class TWinControl;
class TCustomForm;
class TPopupMenu;

// ---- Small types ----

using TCursor = int16_t;
constexpr TCursor crDefault = 0, crNone = -1, crArrow = -2, crCross = -3, crIBeam = -4, crSize = -22,
                  crSizeNESW = -6, crSizeNS = -7, crSizeNWSE = -8, crSizeWE = -9, crUpArrow = -10,
                  crHourGlass = -11, crDrag = -12, crNoDrop = -13, crHSplit = -14, crVSplit = -15,
                  crMultiDrag = -16, crSQLWait = -17, crNo = -18, crAppStart = -19, crHelp = -20,
                  crHandPoint = -21, crSizeAll = -22;

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };

using TAnchors = uint8_t;
constexpr TAnchors akLeft = 1, akTop = 2, akRight = 4, akBottom = 8;

enum TMouseButton { mbLeft, mbRight, mbMiddle };

using TShiftState = uint16_t;
constexpr TShiftState ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32, ssDouble = 64;

// Space kept around an aligned control (Margins, with AlignWithMargins) or inside a container's
// client area (Padding).
struct TMargins {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
};

using TModalResult = int;
constexpr TModalResult mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6,
                       mrNo = 7, mrAll = 8, mrNoToAll = 9, mrYesToAll = 10, mrClose = 11;

// Virtual key codes, as the class library numbers them.
constexpr uint16_t VK_BACK = 8, VK_TAB = 9, VK_RETURN = 13, VK_SHIFT = 16, VK_CONTROL = 17, VK_MENU = 18,
                   VK_ESCAPE = 27, VK_SPACE = 32, VK_PRIOR = 33, VK_NEXT = 34, VK_END = 35, VK_HOME = 36,
                   VK_LEFT = 37, VK_UP = 38, VK_RIGHT = 39, VK_DOWN = 40, VK_INSERT = 45, VK_DELETE = 46,
                   VK_ADD = 107, VK_SUBTRACT = 109, VK_F1 = 112, VK_OEM_PLUS = 187, VK_OEM_MINUS = 189,
                   VK_OEM_4 = 219 /* [ */, VK_OEM_6 = 221 /* ] */;

using TMouseEvent = rtl::TMethodEvent<TObject*, TMouseButton, TShiftState, int, int>;
using TMouseMoveEvent = rtl::TMethodEvent<TObject*, TShiftState, int, int>;
using TMouseWheelEvent = rtl::TMethodEvent<TObject*, TShiftState, int, TPoint, bool&>;
using TKeyEvent = rtl::TMethodEvent<TObject*, uint16_t&, TShiftState>;
using TKeyPressEvent = rtl::TMethodEvent<TObject*, char&>;
using TCloseAction = int;
constexpr TCloseAction caNone = 0, caHide = 1, caFree = 2, caMinimize = 3;

// ---- Peers ----

// What changed in a control, for its toolkit peer to show.
enum class TPeerChange {
    Bounds, Visible, Enabled, Text, Color, Font, Cursor, State, Items, Parent, ZOrder, Invalidate, Repaint, Focus,
    Modal, Caption, Icon
};

// A toolkit object that shows a control. The control tells it of each change after its own
// state is set; the peer mirrors it without reporting back. Peers belong to the toolkit side.
class TControlPeer {
public:
    virtual ~TControlPeer() = default;
    virtual void ModelChanged(TControl* control, TPeerChange what) = 0;
    // The control is going: drop every pointer to it.
    virtual void ModelDestroying(TControl* control) = 0;
};

// Creates the peer of a control (and nothing for controls it does not know). Installed by the
// toolkit library; headless there is none and controls live without peers.
using TPeerFactory = std::function<TControlPeer*(TControl*)>;
void SetPeerFactory(TPeerFactory factory);
bool HasPeerFactory();

// ---- TControl ----

class TControl : public TComponent {
public:
    explicit TControl(TComponent* owner = nullptr);
    ~TControl() override;
    virtual std::string ClassName() const { return "TControl"; }

    TWinControl* Parent() const { return fParent; }
    virtual void SetParent(TWinControl* parent);

    int Left() const { return fLeft; }
    int Top() const { return fTop; }
    int Width() const { return fWidth; }
    int Height() const { return fHeight; }
    void SetLeft(int v) { SetBounds(v, fTop, fWidth, fHeight); }
    void SetTop(int v) { SetBounds(fLeft, v, fWidth, fHeight); }
    void SetWidth(int v) { SetBounds(fLeft, fTop, v, fHeight); }
    void SetHeight(int v) { SetBounds(fLeft, fTop, fWidth, v); }
    // Negative sizes become 0. The parent re-aligns; OnResize fires when the size changed.
    virtual void SetBounds(int left, int top, int width, int height);
    TRect BoundsRect() const { return rtl::Bounds(fLeft, fTop, fWidth, fHeight); }
    void SetBoundsRect(const TRect& r) { SetBounds(r.Left, r.Top, r.Width(), r.Height()); }

    // The client area; a plain control's is its whole size.
    virtual int ClientWidth() const { return fWidth; }
    virtual int ClientHeight() const { return fHeight; }
    void SetClientWidth(int w) { SetWidth(w + fWidth - ClientWidth()); }
    void SetClientHeight(int h) { SetHeight(h + fHeight - ClientHeight()); }
    TRect ClientRect() const { return Rect(0, 0, ClientWidth(), ClientHeight()); }
    // Screen position of the client's (0, 0): the form's origin plus the offsets of the parents.
    virtual TPoint ClientOrigin() const;
    TPoint ClientToScreen(const TPoint& p) const;
    TPoint ScreenToClient(const TPoint& p) const;
    // The position of a client point of this control in the client of an ancestor (or of the form).
    TPoint ClientToParent(const TPoint& p, const TWinControl* ancestor = nullptr) const;

    TAlign Align() const { return fAlign; }
    void SetAlign(TAlign a);
    TAnchors Anchors() const { return fAnchors; }
    void SetAnchors(TAnchors a);
    // With AlignWithMargins an aligned control keeps Margins (3 on each side by default) free
    // around itself.
    bool AlignWithMargins() const { return fAlignWithMargins; }
    void SetAlignWithMargins(bool on);
    const TMargins& Margins() const { return fMargins; }
    void SetMargins(const TMargins& m);

    bool Visible() const { return fVisible; }
    virtual void SetVisible(bool v);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }
    // Visible itself and every parent up to a visible form.
    bool Showing() const;
    // Showing, and inside what its parents let through (the intersection of their client
    // areas): its top edge lies in those rows and it overlaps those columns. A control cut off
    // by a parent too small to show it cannot be seen or used.
    bool IsReachable() const;

    bool Enabled() const { return fEnabled; }
    virtual void SetEnabled(bool e);

    // Caption and Text are one string, as in the class library.
    const std::string& Caption() const { return fText; }
    void SetCaption(const std::string& s) { SetText(s); }
    const std::string& Text() const { return fText; }
    virtual void SetText(const std::string& s);

    TColor Color() const { return fColor; }
    void SetColor(TColor c);
    TFont Font;
    // Call after changing Font's fields: controls sized by their text follow, the peer shows it.
    virtual void FontChanged() { PeerChanged(TPeerChange::Font); }
    TCursor Cursor() const { return fCursor; }
    void SetCursor(TCursor c);
    std::string Hint;
    bool ShowHint = false;
    TPopupMenu* PopupMenu = nullptr;

    // The user's click (the peer calls it on a button release inside the control).
    virtual void Click();
    virtual void DblClick();
    // Input in client coordinates, as the user makes it. The defaults fire the events.
    virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
    virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
    virtual void MouseMove(TShiftState shift, int x, int y);
    // True when a handler took the wheel turn.
    virtual bool MouseWheel(TShiftState shift, int wheelDelta, const TPoint& mousePos);
    // The mouse capture went to another control or to none.
    virtual void MouseCaptureLost() {}
    virtual void MouseEnter() { OnMouseEnter(this); }
    virtual void MouseLeave() { OnMouseLeave(this); }

    // Painting requests; a plain control has nothing of its own to draw and only tells its peer.
    virtual void Invalidate();
    virtual void Repaint();
    void Refresh() { Repaint(); }
    virtual void Update() {}
    void BringToFront();
    void SendToBack();

    // The form this control stands on (itself for a form), or null.
    TCustomForm* ParentForm() const;

    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;
    TMouseMoveEvent OnMouseMove;
    TMouseWheelEvent OnMouseWheel;
    TNotifyEvent OnMouseEnter;
    TNotifyEvent OnMouseLeave;
    TNotifyEvent OnResize;

    TControlPeer* Peer() const { return fPeer; }
    void SetPeer(TControlPeer* peer) { fPeer = peer; }
    void BeforeDestruction() override;

protected:
    void PeerChanged(TPeerChange what) { if (fPeer) fPeer->ModelChanged(this, what); }
    // After the size changed; fires OnResize.
    virtual void Resize() { OnResize(this); }
    // Asks the peer factory for peers of this control (and of its children).
    virtual void CreatePeers();
    // Anchored position after the parent's client area changed size.
    void AnchorTo(int parentWidth, int parentHeight);
    void RememberAnchorOrigin();
    virtual void VisibleChanging() {}

private:
    friend class TWinControl;
    friend class TCustomForm;
    TWinControl* fParent = nullptr;
    int fLeft = 0, fTop = 0, fWidth = 0, fHeight = 0;
    TAlign fAlign = alNone;
    TAnchors fAnchors = akLeft | akTop;
    bool fAlignWithMargins = false;
    TMargins fMargins{3, 3, 3, 3};
    bool fVisible = true;
    bool fEnabled = true;
    std::string fText;
    TColor fColor = rtl::clBtnFace;
    TCursor fCursor = crDefault;
    TControlPeer* fPeer = nullptr;
    // Bounds and parent client size when the control was last placed by hand (for anchors).
    TRect fAnchorBounds;
    int fAnchorParentWidth = -1, fAnchorParentHeight = -1;
    bool fAligning = false;
};

// ---- TWinControl ----

// A control that holds others and can take the keyboard focus.
class TWinControl : public TControl {
public:
    explicit TWinControl(TComponent* owner = nullptr);
    ~TWinControl() override;
    std::string ClassName() const override { return "TWinControl"; }

    int ControlCount() const { return static_cast<int>(fControls.size()); }
    TControl* Controls(int i) const;
    bool ContainsControl(const TControl* c) const; // any depth

    // Places the aligned children (alTop, alBottom, alLeft, alRight, then alClient, each group in
    // the order of its edge) and moves anchored ones; runs on every child or size change. The
    // child whose change caused it goes first among children at the same position.
    void Realign(TControl* changed = nullptr);
    void DisableAlign() { ++fAlignLock; }
    void EnableAlign();
    // The client area that alignment shares out: the client rectangle less Padding (and less
    // borders or captions a control keeps for itself).
    virtual TRect AlignRect() const;
    const TMargins& Padding() const { return fPadding; }
    void SetPadding(const TMargins& p);

    // The topmost visible child at a client point (enabled ones only unless allowDisabled).
    TControl* ControlAtPos(const TPoint& clientPt, bool allowDisabled = false) const;

    // Keyboard focus within the form.
    int TabOrder = 0;
    bool TabStop = false;
    virtual bool CanFocus() const;
    virtual void SetFocus();
    bool Focused() const;
    // Keys as the user presses them; the defaults fire the events.
    virtual void KeyDown(uint16_t& key, TShiftState shift);
    virtual void KeyUp(uint16_t& key, TShiftState shift);
    virtual void KeyPress(char& key);
    virtual void DoEnter() { OnEnter(this); }
    virtual void DoExit() { OnExit(this); }

    bool DoubleBuffered = false;
    bool ParentBackground = true;
    bool HandleAllocated() const { return Peer() != nullptr; }

    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;
    TKeyEvent OnKeyDown;
    TKeyEvent OnKeyUp;
    TKeyPressEvent OnKeyPress;

    void SetBounds(int left, int top, int width, int height) override;

protected:
    void CreatePeers() override;
    // A child came or went or changed its bounds, alignment or visibility.
    virtual void ControlsChanged(TControl* changed = nullptr) { Realign(changed); }
    virtual void AlignControl(TControl* c);

private:
    friend class TControl;
    void InsertControl(TControl* c);
    void RemoveControl(TControl* c);
    std::vector<TControl*> fControls;
    TMargins fPadding;
    int fAlignLock = 0;
    bool fRealigning = false;
};

// ---- Self-drawn controls ----

// A window control that draws itself on its Canvas in Paint. Headless, the canvas draws on a
// bitmap of the client size that the peer shows; PaintControl renders it again.
class TCustomControl : public TWinControl {
public:
    explicit TCustomControl(TComponent* owner = nullptr);
    ~TCustomControl() override;
    std::string ClassName() const override { return "TCustomControl"; }
    TCanvas* Canvas() { return &fCanvas; }
    // The last painted picture (client size).
    const TBitmap& Surface() const { return fSurface; }
    // Sizes the surface to the client and runs Paint.
    void PaintControl();
    void Repaint() override;
    TNotifyEvent OnPaint;

protected:
    virtual void Paint() { OnPaint(this); }

private:
    TBitmap fSurface;
    TCanvas fCanvas;
};

// A control without a window of its own (labels, bevels, images, speed buttons) that draws
// itself the same way.
class TGraphicControl : public TControl {
public:
    explicit TGraphicControl(TComponent* owner = nullptr);
    ~TGraphicControl() override;
    std::string ClassName() const override { return "TGraphicControl"; }
    TCanvas* Canvas() { return &fCanvas; }
    const TBitmap& Surface() const { return fSurface; }
    // A control that draws only part of its area (a bevel's lines) paints a pf32bit surface with
    // straight alpha, 0 where it drew nothing: its parent shows through there.
    virtual bool SurfaceHasAlpha() const { return false; }
    void PaintControl();
    void Repaint() override;

protected:
    virtual void Paint() {}

private:
    TBitmap fSurface;
    TCanvas fCanvas;
};

// ---- The mouse ----

// The global pointer position in screen coordinates: tests set it; the toolkit feeds it from
// real moves. Readable from any thread (the paint engine samples it from its worker).
class TMouse {
public:
    TPoint CursorPos() const;
    void SetCursorPos(const TPoint& p);
    // The control that holds the mouse capture (press to release), or null.
    TControl* Capture() const { return fCapture; }
    // The control that held it before hears of the loss (MouseCaptureLost).
    void SetCapture(TControl* c);
private:
    TControl* fCapture = nullptr;
};

extern TMouse* Mouse;

// The deepest showing, enabled control under a screen point, over every showing form (the
// active one first); null when there is none.
TControl* FindControl(const TPoint& screenPt);
// The same, ignoring enabledness.
TControl* FindDragTarget(const TPoint& screenPt, bool allowDisabled);

} // namespace vcl
