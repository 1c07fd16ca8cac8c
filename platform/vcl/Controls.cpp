/*
 * Keeps the state of every control and lays out the children of window controls; toolkit peers
 * only mirror this state. Each setter stores its field, tells the control's peer through
 * PeerChanged, and when layout is affected calls the parent's ControlsChanged, which runs Realign.
 * Realign places aligned children, then moves right- or bottom-anchored ones from the bounds
 * recorded by RememberAnchorOrigin. A TWinControl's fControls is its z-order, with the last entry
 * topmost, and hit testing walks it from the back. Peers come from one process-wide factory and
 * are created once a parent already has a peer. The global Mouse holds the capture, and
 * FindDragTarget searches the forms to find the deepest control under a screen point.
 */
#include "Controls.h"

#include <algorithm>

#include "Forms.h"

namespace vcl {

namespace {
// A function-local static is built on first use, so the factory exists whatever order static
// objects are initialized in.
TPeerFactory& PeerFactory() {
    static TPeerFactory factory;
    return factory;
}
} // namespace

void SetPeerFactory(TPeerFactory factory) { PeerFactory() = std::move(factory); }
bool HasPeerFactory() { return static_cast<bool>(PeerFactory()); }

// ---- TControl ----

TControl::TControl(TComponent* owner) : TComponent(owner) {}

TControl::~TControl() {
    // Drops the capture so Mouse no longer points at this control once it is gone.
    if (Mouse && Mouse->Capture() == this) Mouse->SetCapture(nullptr);
    if (fPeer) {
        // fPeer is cleared before the callback, so any PeerChanged reached during ModelDestroying
        // finds no peer. After BeforeDestruction has run, fPeer is already null here.
        TControlPeer* p = fPeer;
        fPeer = nullptr;
        p->ModelDestroying(this);
    }
    if (fParent) fParent->RemoveControl(this);
}

void TControl::BeforeDestruction() {
    // The peer lets go while the whole control still exists.
    if (fPeer) {
        TControlPeer* p = fPeer;
        fPeer = nullptr;
        p->ModelDestroying(this);
    }
    TComponent::BeforeDestruction();
}

void TControl::SetParent(TWinControl* parent) {
    if (parent == fParent) return;
    // ContainsControl(parent) is true when the new parent lies inside this control's own subtree,
    // which would make the parent chain a cycle.
    if (parent == this || (parent && dynamic_cast<TWinControl*>(this) &&
                           static_cast<TWinControl*>(this)->ContainsControl(parent)))
        throw rtl::Exception("Control '" + Name + "' cannot have itself as parent");
    // InsertControl sets fParent, records the anchor origin against the new parent and realigns
    // that parent.
    if (fParent) fParent->RemoveControl(this);
    if (parent) parent->InsertControl(this);
    PeerChanged(TPeerChange::Parent);
    // Joining a parent that already has a peer creates peers for this control, and for a window
    // control, for its whole subtree.
    if (parent && parent->Peer() && !fPeer) CreatePeers();
}

void TControl::SetBounds(int left, int top, int width, int height) {
    width = std::max(0, width);
    height = std::max(0, height);
    const bool moved = left != fLeft || top != fTop;
    const bool sized = width != fWidth || height != fHeight;
    // Unchanged bounds return early: no peer notice, no OnResize and no realign.
    if (!moved && !sized) return;
    fLeft = left;
    fTop = top;
    fWidth = width;
    fHeight = height;
    // Positions set by layout (fAligning) leave the anchor origin alone, so anchors always measure
    // from the last hand placement.
    if (!fAligning) RememberAnchorOrigin();
    PeerChanged(TPeerChange::Bounds);
    if (sized) Resize();
    // While a layout pass sets the bounds, the parent is not told again; otherwise the pass would
    // recurse into itself.
    if (fParent && !fAligning) fParent->ControlsChanged(this);
}

void TControl::RememberAnchorOrigin() {
    fAnchorBounds = BoundsRect();
    if (fParent) {
        const TRect r = fParent->AlignRect();
        fAnchorParentWidth = r.Width();
        fAnchorParentHeight = r.Height();
    } else {
        // -1 means no parent size is known, and AnchorTo then only records the origin.
        fAnchorParentWidth = fAnchorParentHeight = -1;
    }
}

// Each anchored edge keeps its distance to the same edge of the parent; a side anchored at
// neither edge keeps its place.
void TControl::AnchorTo(int parentWidth, int parentHeight) {
    if (fAnchorParentWidth < 0) {
        RememberAnchorOrigin();
        return;
    }
    // Example: the origin parent width is 200 and the control is at Left 150, width 40. The parent
    // grows to 260, so dw = 60. With akRight alone the control moves to Left 210; with
    // akLeft|akRight it keeps Left 150 and widens to 100.
    const int dw = parentWidth - fAnchorParentWidth, dh = parentHeight - fAnchorParentHeight;
    TRect b = fAnchorBounds;
    if (fAnchors & akRight) {
        if (fAnchors & akLeft) b.Right += dw;
        else { b.Left += dw; b.Right += dw; }
    }
    if (fAnchors & akBottom) {
        if (fAnchors & akTop) b.Bottom += dh;
        else { b.Top += dh; b.Bottom += dh; }
    }
    // fAligning keeps this SetBounds from overwriting the origin it was computed from.
    fAligning = true;
    SetBounds(b.Left, b.Top, b.Width(), b.Height());
    fAligning = false;
}

TPoint TControl::ClientOrigin() const {
    // In this base version a control without a parent takes its own Left/Top as its screen origin.
    if (!fParent) return Point(fLeft, fTop);
    const TPoint p = fParent->ClientOrigin();
    return Point(p.X + fLeft, p.Y + fTop);
}

TPoint TControl::ClientToScreen(const TPoint& p) const {
    const TPoint o = ClientOrigin();
    return Point(p.X + o.X, p.Y + o.Y);
}

TPoint TControl::ScreenToClient(const TPoint& p) const {
    const TPoint o = ClientOrigin();
    return Point(p.X - o.X, p.Y - o.Y);
}

TPoint TControl::ClientToParent(const TPoint& p, const TWinControl* ancestor) const {
    TPoint r = p;
    const TControl* c = this;
    // Adds each control's Left/Top while climbing. Example: a child at (10,5) in a panel at
    // (20,30) on the form maps (0,0) to (30,35). With a null ancestor the climb ends at the root.
    while (c->fParent && c != ancestor) {
        r.X += c->fLeft;
        r.Y += c->fTop;
        c = c->fParent;
        if (c == ancestor) return r;
    }
    // The ancestor was never met on the parent chain.
    if (ancestor && c != ancestor) throw rtl::Exception("Control '" + Name + "' is not a child of '" + ancestor->Name + "'");
    return r;
}

void TControl::SetAlign(TAlign a) {
    if (a == fAlign) return;
    fAlign = a;
    if (fParent) fParent->ControlsChanged(this);
}

void TControl::SetAnchors(TAnchors a) {
    if (a == fAnchors) return;
    fAnchors = a;
    // New anchors measure from where the control is now.
    RememberAnchorOrigin();
}

void TControl::SetAlignWithMargins(bool on) {
    if (on == fAlignWithMargins) return;
    fAlignWithMargins = on;
    if (fParent) fParent->ControlsChanged(this);
}

void TControl::SetMargins(const TMargins& m) {
    fMargins = m;
    // Margins affect layout only when AlignWithMargins is on, so otherwise no realign is needed.
    if (fParent && fAlignWithMargins) fParent->ControlsChanged(this);
}

void TControl::SetVisible(bool v) {
    if (v == fVisible) return;
    // The hook runs while fVisible still holds the old value.
    VisibleChanging();
    fVisible = v;
    PeerChanged(TPeerChange::Visible);
    if (fParent) fParent->ControlsChanged(this);
}

bool TControl::Showing() const {
    const TControl* c = this;
    while (c) {
        if (!c->fVisible) return false;
        // The root of the chain must be a form; a visible control under a parentless panel is not
        // showing.
        if (!c->fParent) return dynamic_cast<const TCustomForm*>(c) != nullptr;
        c = c->fParent;
    }
    return false;
}

bool TControl::IsReachable() const {
    if (!Showing()) return false;
    const TCustomForm* form = ParentForm();
    // A form is reachable whenever it is showing.
    if (!form || form == this) return form != nullptr;
    // The part of the form every parent lets through, in the form's client coordinates.
    TRect clip = form->ClientRect();
    for (const TWinControl* p = fParent; p && p != form; p = p->fParent) {
        // Each ancestor's client area is mapped into form coordinates and narrows the clip. An
        // empty intersection means nothing of the control can show.
        const TPoint o = p->ClientToParent(Point(0, 0), form);
        TRect r;
        if (!rtl::IntersectRect(r, clip, Bounds(o.X, o.Y, p->ClientWidth(), p->ClientHeight()))) return false;
        clip = r;
    }
    const TPoint o = ClientToParent(Point(0, 0), form);
    // Example: the clip spans x 0..100 and the control is at x -20 with width 30. Since -20 < 100
    // and 10 > 0, it counts as reachable.
    return o.Y >= clip.Top && o.Y < clip.Bottom && o.X < clip.Right && o.X + fWidth > clip.Left;
}

void TControl::SetEnabled(bool e) {
    if (e == fEnabled) return;
    fEnabled = e;
    PeerChanged(TPeerChange::Enabled);
}

void TControl::SetText(const std::string& s) {
    if (s == fText) return;
    fText = s;
    PeerChanged(TPeerChange::Text);
}

void TControl::SetColor(TColor c) {
    if (c == fColor) return;
    fColor = c;
    PeerChanged(TPeerChange::Color);
}

void TControl::SetCursor(TCursor c) {
    if (c == fCursor) return;
    fCursor = c;
    PeerChanged(TPeerChange::Cursor);
}

void TControl::Click() { OnClick(this); }
void TControl::DblClick() { OnDblClick(this); }

void TControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
    OnMouseDown(this, button, shift, x, y);
}

void TControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y) { OnMouseUp(this, button, shift, x, y); }

void TControl::MouseMove(TShiftState shift, int x, int y) { OnMouseMove(this, shift, x, y); }

bool TControl::MouseWheel(TShiftState shift, int wheelDelta, const TPoint& mousePos) {
    bool handled = false;
    // A handler claims the wheel turn by setting handled through its reference.
    OnMouseWheel(this, shift, wheelDelta, mousePos, handled);
    return handled;
}

void TControl::Invalidate() { PeerChanged(TPeerChange::Invalidate); }
void TControl::Repaint() { PeerChanged(TPeerChange::Repaint); }

void TControl::BringToFront() {
    if (!fParent) return;
    // The back of fControls is topmost, so moving this control there raises it.
    auto& v = fParent->fControls;
    v.erase(std::find(v.begin(), v.end(), this));
    v.push_back(this);
    PeerChanged(TPeerChange::ZOrder);
    // Realign breaks position ties by z-order, so a reorder can change the layout.
    fParent->ControlsChanged();
}

void TControl::SendToBack() {
    if (!fParent) return;
    auto& v = fParent->fControls;
    v.erase(std::find(v.begin(), v.end(), this));
    v.insert(v.begin(), this);
    PeerChanged(TPeerChange::ZOrder);
    fParent->ControlsChanged();
}

TCustomForm* TControl::ParentForm() const {
    const TControl* c = this;
    while (c->fParent) c = c->fParent;
    // Null when the root of the chain is not a form.
    return dynamic_cast<TCustomForm*>(const_cast<TControl*>(c));
}

void TControl::CreatePeers() {
    // The factory may return null for controls it does not handle; the control then stays without
    // a peer.
    if (!fPeer && PeerFactory()) fPeer = PeerFactory()(this);
}

// ---- TWinControl ----

TWinControl::TWinControl(TComponent* owner) : TControl(owner) {}

// Children are not deleted here; only their parent pointer is cleared.
TWinControl::~TWinControl() {
    // Children not owned by this control stay alive but lose their parent.
    while (!fControls.empty()) {
        TControl* c = fControls.back();
        fControls.pop_back();
        c->fParent = nullptr;
    }
}

TControl* TWinControl::Controls(int i) const {
    if (i < 0 || i >= ControlCount()) throw rtl::EListError("List index out of bounds (" + std::to_string(i) + ")");
    return fControls[static_cast<size_t>(i)];
}

bool TWinControl::ContainsControl(const TControl* c) const {
    // The walk starts at c itself, so a control contains itself.
    for (const TControl* p = c; p; p = p->fParent)
        if (p == this) return true;
    return false;
}

void TWinControl::InsertControl(TControl* c) {
    fControls.push_back(c);
    c->fParent = this;
    // The origin is recorded against the new parent's AlignRect before that parent realigns.
    c->RememberAnchorOrigin();
    ControlsChanged(c);
}

void TWinControl::RemoveControl(TControl* c) {
    auto it = std::find(fControls.begin(), fControls.end(), c);
    if (it == fControls.end()) return;
    fControls.erase(it);
    c->fParent = nullptr;
    // The ActiveControl is cleared when it was the removed child or lay inside it.
    if (TCustomForm* f = ParentForm()) {
        if (f->ActiveControl() && (f->ActiveControl() == c || (dynamic_cast<TWinControl*>(c) &&
                                   static_cast<TWinControl*>(c)->ContainsControl(f->ActiveControl()))))
            f->SetActiveControl(nullptr);
    }
    // No layout runs while the container itself is being destroyed.
    if (!Destroying()) ControlsChanged();
}

TRect TWinControl::AlignRect() const {
    // max keeps Right >= Left. Example: client width 10 with padding 8 and 8 gives Rect(8, …, 8,
    // …), width 0.
    return Rect(fPadding.Left, fPadding.Top, std::max(fPadding.Left, ClientWidth() - fPadding.Right),
                std::max(fPadding.Top, ClientHeight() - fPadding.Bottom));
}

void TWinControl::SetPadding(const TMargins& p) {
    fPadding = p;
    Realign();
}

void TWinControl::EnableAlign() {
    // Locks nest: only the call that brings the count to 0 realigns, and calls made at 0 are
    // ignored.
    if (fAlignLock > 0 && --fAlignLock == 0) Realign();
}

void TWinControl::SetBounds(int left, int top, int width, int height) {
    // Computed before the base call, which updates Width/Height.
    const bool sized = width != Width() || height != Height();
    TControl::SetBounds(left, top, width, height);
    if (sized) Realign();
}

void TWinControl::AlignControl(TControl*) { Realign(); }

void TWinControl::Realign(TControl* changed) {
    // fRealigning blocks re-entry from ControlsChanged calls raised while children are placed, for
    // example from OnResize handlers.
    if (fAlignLock > 0 || fRealigning || Destroying()) return;
    fRealigning = true;
    TRect rest = AlignRect();
    // Anchors use the full area, taken before the groups shrink rest.
    const int fullW = rest.Width(), fullH = rest.Height();
    // Places c in the box (l, t, w, h), its margins taken off when it aligns with them.
    const auto place = [](TControl* c, int l, int t, int w, int h) {
        if (c->fAlignWithMargins) {
            const TMargins& m = c->fMargins;
            l += m.Left;
            t += m.Top;
            // Example: with a box width of 100 and margins 3 and 3, the control goes at l+3 with
            // width 94.
            w = std::max(0, w - m.Left - m.Right);
            h = std::max(0, h - m.Top - m.Bottom);
        }
        // fAligning stops the child from calling back into this parent or moving its anchor
        // origin.
        c->fAligning = true;
        c->SetBounds(l, t, w, h);
        c->fAligning = false;
    };
    // The box a control needs across its edge: its size plus its margins.
    const auto boxW = [](const TControl* c) {
        return c->fWidth + (c->fAlignWithMargins ? c->fMargins.Left + c->fMargins.Right : 0);
    };
    const auto boxH = [](const TControl* c) {
        return c->fHeight + (c->fAlignWithMargins ? c->fMargins.Top + c->fMargins.Bottom : 0);
    };
    const auto group = [&](TAlign a) {
        std::vector<TControl*> v;
        for (TControl* c : fControls)
            if (c->fAlign == a && c->fVisible) v.push_back(c);
        // Each group in the order of its edge; equal positions keep their z-order.
        const auto key = [a](const TControl* c) {
            switch (a) {
            case alTop: return c->fTop;
            // Negated, so bottom controls are sorted by bottom edge from the lowest up, and the
            // lowest is placed first against the edge; alRight works the same way.
            case alBottom: return -(c->fTop + c->fHeight);
            case alLeft: return c->fLeft;
            case alRight: return -(c->fLeft + c->fWidth);
            default: return 0;
            }
        };
        std::stable_sort(v.begin(), v.end(), [&](const TControl* x, const TControl* y) {
            const int kx = key(x), ky = key(y);
            if (kx != ky) return kx < ky;
            // Ties put the changed control first; stable_sort keeps the rest in z-order.
            return x == changed && y != changed;
        });
        return v;
    };
    for (TControl* c : group(alTop)) {
        const int h = boxH(c);
        place(c, rest.Left, rest.Top, std::max(0, rest.Width()), h);
        // rest shrinks by at most what remains. Example: with 50 left, a control of height 80
        // still gets 80 and overflows, and rest's height becomes 0 rather than negative.
        rest.Top += std::min(h, std::max(0, rest.Height()));
    }
    for (TControl* c : group(alBottom)) {
        const int h = boxH(c);
        place(c, rest.Left, rest.Bottom - h, std::max(0, rest.Width()), h);
        rest.Bottom -= std::min(h, std::max(0, rest.Height()));
    }
    for (TControl* c : group(alLeft)) {
        const int w = boxW(c);
        place(c, rest.Left, rest.Top, w, std::max(0, rest.Height()));
        rest.Left += std::min(w, std::max(0, rest.Width()));
    }
    for (TControl* c : group(alRight)) {
        const int w = boxW(c);
        place(c, rest.Right - w, rest.Top, w, std::max(0, rest.Height()));
        rest.Right -= std::min(w, std::max(0, rest.Width()));
    }
    // Every alClient control gets the same remaining rectangle.
    for (TControl* c : group(alClient))
        place(c, rest.Left, rest.Top, std::max(0, rest.Width()), std::max(0, rest.Height()));
    for (TControl* c : fControls)
        if (c->fAlign == alNone && (c->fAnchors & (akRight | akBottom))) c->AnchorTo(fullW, fullH);
    fRealigning = false;
}

TControl* TWinControl::ControlAtPos(const TPoint& p, bool allowDisabled) const {
    // Searching from the back returns the topmost hit.
    for (auto it = fControls.rbegin(); it != fControls.rend(); ++it) {
        TControl* c = *it;
        if (!c->fVisible || (!c->fEnabled && !allowDisabled)) continue;
        if (rtl::PtInRect(c->BoundsRect(), p)) return c;
    }
    return nullptr;
}

bool TWinControl::CanFocus() const {
    // Every control up to the root must be visible and enabled, and the root must be a form.
    for (const TControl* c = this; c; c = c->Parent())
        if (!c->Visible() || !c->Enabled()) return false;
    return ParentForm() != nullptr;
}

void TWinControl::SetFocus() {
    TCustomForm* f = ParentForm();
    if (!f) return;
    if (!CanFocus()) throw rtl::Exception("Cannot focus a disabled or invisible window");
    // A form is not set as its own ActiveControl.
    if (f != this) f->SetActiveControl(this);
}

bool TWinControl::Focused() const {
    const TCustomForm* f = ParentForm();
    // A control is focused only while its form is active.
    return f && f->Active() && f->ActiveControl() == this;
}

void TWinControl::KeyDown(uint16_t& key, TShiftState shift) { OnKeyDown(this, key, shift); }
void TWinControl::KeyUp(uint16_t& key, TShiftState shift) { OnKeyUp(this, key, shift); }
void TWinControl::KeyPress(char& key) { OnKeyPress(this, key); }

void TWinControl::CreatePeers() {
    TControl::CreatePeers();
    // Iterates a copy, so peer creation that adds or removes children does not disturb the loop.
    for (TControl* c : std::vector<TControl*>(fControls))
        if (!c->Peer()) c->CreatePeers();
}

// ---- Self-drawn controls ----

TCustomControl::TCustomControl(TComponent* owner) : TWinControl(owner), fCanvas(&fSurface) {}
TCustomControl::~TCustomControl() = default;

void TCustomControl::PaintControl() {
    // The surface is resized only when the client size differs; then Paint draws on it.
    if (fSurface.Width() != ClientWidth() || fSurface.Height() != ClientHeight())
        fSurface.SetSize(ClientWidth(), ClientHeight());
    Paint();
}

void TCustomControl::Repaint() {
    // Paints first, so the peer is told only once the surface holds the new picture.
    PaintControl();
    TControl::Repaint();
}

TGraphicControl::TGraphicControl(TComponent* owner) : TControl(owner), fCanvas(&fSurface) {}
TGraphicControl::~TGraphicControl() = default;

void TGraphicControl::PaintControl() {
    // pf32bit carries the alpha described on SurfaceHasAlpha; otherwise pf24bit is used.
    const TPixelFormat pf = SurfaceHasAlpha() ? TPixelFormat::pf32bit : TPixelFormat::pf24bit;
    if (fSurface.PixelFormat() != pf) fSurface.SetPixelFormat(pf);
    if (fSurface.Width() != ClientWidth() || fSurface.Height() != ClientHeight())
        fSurface.SetSize(ClientWidth(), ClientHeight());
    Paint();
}

void TGraphicControl::Repaint() {
    PaintControl();
    TControl::Repaint();
}

// ---- The mouse ----

TPoint TMouse::CursorPos() const { return rtl::GetCursorPos(); }
void TMouse::SetCursorPos(const TPoint& p) { rtl::SetCursorPos(p); }

void TMouse::SetCapture(TControl* c) {
    TControl* old = fCapture;
    fCapture = c;
    // Notified after fCapture is updated; setting the same control again sends no notice.
    if (old && old != c) old->MouseCaptureLost();
}

namespace {
TMouse gMouse;
} // namespace

// The global Mouse points at this single instance.
TMouse* Mouse = &gMouse;

namespace {

// Returns the container itself when no child is at the point. Window children are searched
// recursively with the point shifted by their Left/Top.
TControl* DeepestAt(TWinControl* w, const TPoint& clientPt, bool allowDisabled) {
    TControl* c = w->ControlAtPos(clientPt, allowDisabled);
    if (!c) return w;
    if (auto* cw = dynamic_cast<TWinControl*>(c))
        return DeepestAt(cw, Point(clientPt.X - c->Left(), clientPt.Y - c->Top()), allowDisabled);
    return c;
}

} // namespace

TControl* FindDragTarget(const TPoint& screenPt, bool allowDisabled) {
    if (!Screen) return nullptr;
    std::vector<TCustomForm*> forms;
    // The active form is tried first, then the others in Screen order without repeating the active
    // one.
    if (Screen->ActiveForm()) forms.push_back(Screen->ActiveForm());
    for (int i = 0; i < Screen->FormCount(); ++i)
        if (Screen->Forms(i) != Screen->ActiveForm()) forms.push_back(Screen->Forms(i));
    for (TCustomForm* f : forms) {
        if (!f->Showing() || (!f->Enabled() && !allowDisabled)) continue;
        const TPoint p = f->ScreenToClient(screenPt);
        // The first form whose client contains the point decides the result, even when no child is
        // there; the form itself is then returned.
        if (p.X < 0 || p.Y < 0 || p.X >= f->ClientWidth() || p.Y >= f->ClientHeight()) continue;
        return DeepestAt(f, p, allowDisabled);
    }
    return nullptr;
}

// Only enabled controls are found.
TControl* FindControl(const TPoint& screenPt) { return FindDragTarget(screenPt, false); }

} // namespace vcl
