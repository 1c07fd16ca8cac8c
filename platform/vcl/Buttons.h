// Speed buttons and bitmap buttons.
#pragma once

#include <string>
#include <vector>

#include "StdCtrls.h"

namespace vcl {

// Buttons with the same non-zero GroupIndex under one parent work together: pushing one down
// raises the others. The last one down stays down unless AllowAllUp. Down set from code fires
// nothing; Click() runs OnClick only; UserClick() is the user's click (state, then Click).
class TSpeedButton : public TGraphicControl {
public:
    explicit TSpeedButton(TComponent* owner = nullptr);
    std::string ClassName() const override { return "TSpeedButton"; }
    int GroupIndex() const { return fGroupIndex; }
    void SetGroupIndex(int g);
    bool AllowAllUp() const { return fAllowAllUp; }
    void SetAllowAllUp(bool a);
    bool Down() const { return fDown; }
    void SetDown(bool d);
    bool Flat = false;
    TBitmap Glyph;
    int NumGlyphs = 1;
    void UserClick();
private:
    std::vector<TSpeedButton*> Group();
    int fGroupIndex = 0;
    bool fAllowAllUp = false;
    bool fDown = false;
};

enum TBitBtnKind { bkCustom, bkOK, bkCancel, bkHelp, bkYes, bkNo, bkClose, bkAbort, bkRetry, bkIgnore, bkAll };

class TBitBtn : public TButton {
public:
    explicit TBitBtn(TComponent* owner = nullptr) : TButton(owner) {}
    std::string ClassName() const override { return "TBitBtn"; }
    TBitmap Glyph;
    int NumGlyphs = 1;
    TBitBtnKind Kind() const { return fKind; }
    // Sets the caption, modal result and default/cancel flags of the kind.
    void SetKind(TBitBtnKind k);
private:
    TBitBtnKind fKind = bkCustom;
};

} // namespace vcl
