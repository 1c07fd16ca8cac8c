/*
 * Implements grouping for speed buttons and preset kinds for bitmap buttons. Group() collects the
 * sibling speed buttons that share this button's non-zero GroupIndex. SetGroupIndex, SetDown,
 * SetAllowAllUp and UserClick use that group to keep one button down, reporting every flag they
 * flip through PeerChanged(State). SetKind copies a row of a table indexed by the kind.
 */
#include "Buttons.h"

namespace vcl {

TSpeedButton::TSpeedButton(TComponent* owner) : TGraphicControl(owner) { SetBounds(0, 0, 23, 22); }

std::vector<TSpeedButton*> TSpeedButton::Group() {
    std::vector<TSpeedButton*> g;
    TWinControl* p = Parent();
    // The group includes this button itself, and is empty without a parent or at index 0, so loops
    // over it do nothing.
    if (!p || fGroupIndex == 0) return g;
    for (int i = 0; i < p->ControlCount(); ++i)
        if (auto* b = dynamic_cast<TSpeedButton*>(p->Controls(i)); b && b->fGroupIndex == fGroupIndex) g.push_back(b);
    return g;
}

void TSpeedButton::SetGroupIndex(int g) {
    fGroupIndex = g;
    // A button that joins a group while down raises any other member that is already down.
    if (fDown && g != 0)
        for (TSpeedButton* b : Group())
            if (b != this && b->fDown) {
                b->fDown = false;
                b->PeerChanged(TPeerChange::State);
            }
}

// The whole group shares the setting, as the class library keeps it.
void TSpeedButton::SetAllowAllUp(bool a) {
    fAllowAllUp = a;
    for (TSpeedButton* b : Group()) b->fAllowAllUp = a;
}

void TSpeedButton::SetDown(bool d) {
    if (fGroupIndex == 0) d = false; // a button outside a group never stays down
    if (d == fDown) return;
    if (!d && !fAllowAllUp) return; // the last one down stays down
    fDown = d;
    if (d)
        for (TSpeedButton* b : Group())
            if (b != this && b->fDown) {
                b->fDown = false;
                b->PeerChanged(TPeerChange::State);
            }
    PeerChanged(TPeerChange::State);
}

void TSpeedButton::UserClick() {
    if (!Enabled()) return;
    if (fGroupIndex != 0) {
        // A second click on a down button raises it only with AllowAllUp, but Click still runs
        // either way.
        if (!fDown) SetDown(true);
        else if (fAllowAllUp) SetDown(false);
    }
    Click();
}

void TBitBtn::SetKind(TBitBtnKind k) {
    fKind = k;
    struct KindInfo {
        const char* caption;
        TModalResult result;
    };
    // The rows follow the order of TBitBtnKind, so the enum and this table must change together.
    static const KindInfo info[] = {{"", mrNone},      {"OK", mrOk},          {"Cancel", mrCancel}, {"&Help", mrNone},
                                    {"&Yes", mrYes},   {"&No", mrNo},         {"&Close", mrNone},   {"Abort", mrAbort},
                                    {"&Retry", mrRetry}, {"&Ignore", mrIgnore}, {"&All", mrAll}};
    // A custom kind leaves the caption, result and flags as they are.
    if (k == bkCustom) return;
    SetCaption(info[k].caption);
    ModalResult = info[k].result;
    Default = k == bkOK || k == bkYes;
    Cancel = k == bkCancel || k == bkNo;
}

} // namespace vcl
