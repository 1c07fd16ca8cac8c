/*
 * Implements the common controls' state rules. Setters clamp and store their values and report
 * visible changes through PeerChanged. The User* methods first check Enabled and OnChanging, then
 * change state through those same setters and fire events. TUpDown writes its position into its
 * associated edit and uses free notification to forget the edit when it is destroyed.
 * TPageControl's fPages and each TTabSheet's fPageControl point at each other; InsertPage,
 * RemovePage and the destructors keep both sides in step.
 */
#include "ComCtrls.h"

#include <algorithm>

namespace vcl {

// ---- TTrackBar ----

TTrackBar::TTrackBar(TComponent* owner) : TWinControl(owner) {
    TabStop = true;
    SetBounds(0, 0, 150, 45);
}

void TTrackBar::SetMin(int v) { SetParams(fPosition, v, fMax); }
void TTrackBar::SetMax(int v) { SetParams(fPosition, fMin, v); }
void TTrackBar::SetPosition(int v) { SetParams(v, fMin, fMax); }

void TTrackBar::SetParams(int position, int min, int max) {
    // A crossing limit is dropped, the other one kept.
    if (min > max) {
        // Example: with limits 0..10, SetMin(20) gives min 20 and max 10. min differs from fMin,
        // so it reverts to 0, and the call goes on with unchanged limits.
        if (min != fMin) min = fMin;
        if (max != fMax) max = fMax;
        if (min > max) return;
    }
    const bool limits = min != fMin || max != fMax;
    fMin = min;
    fMax = max;
    // Example: with position 8, SetMax(5) gives p 5, which counts as a move and fires Changed.
    const int p = std::clamp(position, fMin, fMax);
    const bool moved = p != fPosition;
    fPosition = p;
    // The peer hears about new limits as well as moves, but OnChange fires only on a move.
    if (limits || moved) PeerChanged(TPeerChange::State);
    if (moved) Changed();
}

// ---- TUpDown ----

TUpDown::TUpDown(TComponent* owner) : TWinControl(owner) { SetBounds(0, 0, 17, 21); }

TUpDown::~TUpDown() {
    // Without this, the edit would later notify an up-down that no longer exists.
    if (fAssociate) fAssociate->RemoveFreeNotification(this);
}

void TUpDown::SetMin(int v) {
    fMin = v;
    // A new Min can push Position up, which also rewrites the associated edit.
    if (fPosition < fMin) SetPosition(fMin);
    PeerChanged(TPeerChange::State);
}

void TUpDown::SetMax(int v) {
    fMax = v;
    if (fPosition > fMax) SetPosition(fMax);
    PeerChanged(TPeerChange::State);
}

void TUpDown::SetPosition(int v) {
    // While the limits cross, the value is stored unclamped.
    const int p = fMin <= fMax ? std::clamp(v, fMin, fMax) : v;
    if (p == fPosition) return;
    fPosition = p;
    PeerChanged(TPeerChange::State);
    WriteAssociate();
}

void TUpDown::WriteAssociate() {
    if (!fAssociate) return;
    std::string t = std::to_string(fPosition);
    if (Thousands) {
        // Digit groups of three, separated by commas.
        const bool neg = !t.empty() && t[0] == '-';
        std::string digits = neg ? t.substr(1) : t;
        // Example: 1234567 gets a comma at i=4 ("1234,567") and then at i=1 ("1,234,567"). The
        // loop stops at i>0, so no leading comma appears. The minus sign is set aside first, so
        // -123 stays -123.
        for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<size_t>(i), ",");
        t = (neg ? "-" : "") + digits;
    }
    fAssociate->SetText(t);
}

void TUpDown::SetAssociate(TWinControl* edit) {
    if (edit == fAssociate) return;
    // The free notification moves to the new edit, which then gets the current position at once.
    if (fAssociate) fAssociate->RemoveFreeNotification(this);
    fAssociate = edit;
    if (edit) {
        edit->FreeNotification(this);
        WriteAssociate();
    }
}

void TUpDown::Notification(TComponent* c, TOperation op) {
    // The pointer is dropped here so that WriteAssociate never writes to a destroyed edit.
    if (op == rtl::opRemove && c == fAssociate) fAssociate = nullptr;
    TWinControl::Notification(c, op);
}

void TUpDown::UserClick(TUDBtnType button) {
    if (!Enabled()) return;
    bool allow = true;
    OnChanging(this, allow);
    if (!allow) return;
    // Example: with limits 0..10 at 10, Next gives 11. With Wrap that becomes 0; without it
    // SetPosition clamps back to 10, nothing changes, yet OnClick still fires.
    int p = fPosition + (button == btNext ? Increment : -Increment);
    if (Wrap) {
        if (p > fMax) p = fMin;
        else if (p < fMin) p = fMax;
    }
    SetPosition(p);
    OnClick(this, button);
}

// ---- TProgressBar ----

TProgressBar::TProgressBar(TComponent* owner) : TWinControl(owner) { SetBounds(0, 0, 150, 17); }

void TProgressBar::SetMin(int v) {
    fMin = v;
    // Re-applying the current position clamps it into the new limits.
    SetPosition(fPosition);
    PeerChanged(TPeerChange::State);
}

void TProgressBar::SetMax(int v) {
    fMax = v;
    SetPosition(fPosition);
    PeerChanged(TPeerChange::State);
}

void TProgressBar::SetPosition(int v) {
    const int p = fMin <= fMax ? std::clamp(v, fMin, fMax) : v;
    if (p == fPosition) return;
    fPosition = p;
    PeerChanged(TPeerChange::State);
}

// ---- Pages ----

TTabSheet::TTabSheet(TComponent* owner) : TWinControl(owner) {}

TTabSheet::~TTabSheet() {
    // This removes the sheet from the page list, so the control keeps no pointer to it.
    if (fPageControl) fPageControl->RemovePage(this);
}

void TTabSheet::SetPageControl(TPageControl* pc) {
    if (pc == fPageControl) return;
    // Leaving the old control first lets it pick a new active page before the sheet is reparented.
    if (fPageControl) fPageControl->RemovePage(this);
    SetParent(pc);
    if (pc) pc->InsertPage(this);
}

void TTabSheet::SetText(const std::string& s) {
    if (s == Caption()) return;
    TWinControl::SetText(s);
    if (fPageControl) fPageControl->TabsChanged();
}

int TTabSheet::PageIndex() const {
    if (!fPageControl) return -1;
    auto& v = fPageControl->fPages;
    return static_cast<int>(std::find(v.begin(), v.end(), this) - v.begin());
}

TPageControl::TPageControl(TComponent* owner) : TWinControl(owner) {
    TabStop = true;
    SetBounds(0, 0, 289, 193);
}

TPageControl::~TPageControl() {
    // Clearing the back-pointers stops sheets destroyed later from calling RemovePage on this
    // control.
    for (TTabSheet* p : fPages) p->fPageControl = nullptr;
}

TTabSheet* TPageControl::Pages(int i) const {
    if (i < 0 || i >= PageCount()) throw rtl::EListError("List index out of bounds (" + std::to_string(i) + ")");
    return fPages[static_cast<size_t>(i)];
}

TRect TPageControl::AlignRect() const {
    // Pages start below the tab rows. The top is capped at the client height so the rectangle
    // never turns inside out.
    return Rect(0, std::min(TabRowCount() * TabHeight, ClientHeight()), ClientWidth(), ClientHeight());
}

void TPageControl::TabsChanged() {
    // A single row keeps its height, so only multi-line tabs can move the pages' area.
    if (fMultiLine) Realign();
    PeerChanged(TPeerChange::Text);
}

void TPageControl::SetMultiLine(bool on) {
    if (on == fMultiLine) return;
    fMultiLine = on;
    Realign();
    PeerChanged(TPeerChange::State);
}

std::vector<TRect> TPageControl::TabRects() const {
    std::vector<TRect> rects(fPages.size());
    TCanvas measure; // the caption's width in the control's font
    measure.Font = Font;
    int x = 0, row = 0;
    for (size_t i = 0; i < fPages.size(); ++i) {
        if (!fPages[i]->TabVisible) continue;
        const int w = measure.TextWidth(fPages[i]->Caption()) + 2 * TabMargin;
        // Example: client width 100 with tabs 40 wide puts the third tab at x=80, where 80+40>100,
        // so it starts row 1 at x=0. The x>0 test keeps a tab wider than the control alone on its
        // row instead of making an empty row.
        if (fMultiLine && x > 0 && x + w > ClientWidth()) {
            x = 0;
            ++row;
        }
        rects[i] = Rect(x, row * TabHeight, x + w, (row + 1) * TabHeight);
        x += w;
    }
    return rects;
}

int TPageControl::TabRowCount() const {
    int rows = 1;
    for (const TRect& r : TabRects())
        if (r.Bottom > 0) rows = std::max(rows, r.Bottom / std::max(1, TabHeight));
    return rows;
}

void TPageControl::InsertPage(TTabSheet* p) {
    fPages.push_back(p);
    p->fPageControl = this;
    // The sheet fills the area below the tabs.
    p->SetAlign(alClient);
    // The first page becomes active; later pages start hidden.
    if (!fActive) SetActivePage(p);
    else p->SetVisible(false);
    PeerChanged(TPeerChange::Items);
}

void TPageControl::RemovePage(TTabSheet* p) {
    auto it = std::find(fPages.begin(), fPages.end(), p);
    if (it == fPages.end()) return;
    const size_t idx = static_cast<size_t>(it - fPages.begin());
    fPages.erase(it);
    p->fPageControl = nullptr;
    if (fActive == p) {
        fActive = nullptr;
        // When the active page goes, the page that took its index becomes active, or the last page
        // if it was last.
        if (!fPages.empty()) SetActivePage(fPages[std::min(idx, fPages.size() - 1)]);
    }
    PeerChanged(TPeerChange::Items);
}

void TPageControl::SetActivePage(TTabSheet* page) {
    // Pages of another control are refused. nullptr is accepted and hides every page.
    if (page && page->fPageControl != this) return;
    if (page == fActive) return;
    fActive = page;
    for (TTabSheet* p : fPages) p->SetVisible(p == page);
    PeerChanged(TPeerChange::State);
}

int TPageControl::ActivePageIndex() const { return fActive ? fActive->PageIndex() : -1; }

void TPageControl::SetActivePageIndex(int i) {
    // An out-of-range index clears the active page instead of throwing.
    if (i < 0 || i >= PageCount()) SetActivePage(nullptr);
    else SetActivePage(fPages[static_cast<size_t>(i)]);
}

void TPageControl::UserSelectPage(int i) {
    // Choosing the tab that is already active asks and fires nothing.
    if (!Enabled() || i < 0 || i >= PageCount() || fPages[static_cast<size_t>(i)] == fActive) return;
    bool allow = true;
    OnChanging(this, allow);
    if (!allow) return;
    SetActivePage(fPages[static_cast<size_t>(i)]);
    OnChange(this);
}

// ---- Tool bars ----

TToolButton::TToolButton(TComponent* owner) : TGraphicControl(owner) { SetBounds(0, 0, 23, 22); }

std::vector<TToolButton*> TToolButton::Group() {
    std::vector<TToolButton*> g;
    TWinControl* p = Parent();
    // Without a group, the button acts as a lone check button.
    if (!p || !Grouped || Style != tbsCheck) return g;
    // Neighbouring grouped check buttons, up to a button of another kind.
    int me = -1;
    for (int i = 0; i < p->ControlCount(); ++i)
        if (p->Controls(i) == this) me = i;
    const auto member = [&](int i) {
        auto* b = dynamic_cast<TToolButton*>(p->Controls(i));
        return (b && b->Grouped && b->Style == tbsCheck) ? b : nullptr;
    };
    // The run extends both ways from this button through neighbours in Controls order and ends at
    // any other kind of control.
    int first = me;
    while (first > 0 && member(first - 1)) --first;
    for (int i = first; i < p->ControlCount() && member(i); ++i) g.push_back(member(i));
    return g;
}

void TToolButton::SetDown(bool d) {
    if (d == fDown) return;
    const std::vector<TToolButton*> group = Group();
    // Ungrouped buttons can always come up.
    if (!d && !group.empty() && !AllowAllUp) return; // the last button of a group stays down
    fDown = d;
    if (d)
        for (TToolButton* b : group)
            if (b != this && b->fDown) {
                b->fDown = false;
                b->PeerChanged(TPeerChange::State);
            }
    PeerChanged(TPeerChange::State);
}

void TToolButton::UserClick() {
    if (!Enabled()) return;
    if (Style == tbsCheck) {
        if (!fDown) SetDown(true);
        else if (Group().empty() || AllowAllUp) SetDown(false);
    }
    Click();
}

TToolBar::TToolBar(TComponent* owner) : TWinControl(owner) { SetBounds(0, 0, 150, 29); }

TStatusBar::TStatusBar(TComponent* owner) : TWinControl(owner) {
    SetBounds(0, 0, 150, 19);
    SetAlign(alBottom);
}

void TStatusBar::SetSimpleText(const std::string& s) {
    fSimpleText = s;
    PeerChanged(TPeerChange::Text);
}

} // namespace vcl
