// The spin edit: an edit holding a whole number.
#pragma once

#include <string>

#include "StdCtrls.h"

namespace vcl {

// Value reads the text as a whole number; empty or unreadable text reads as 0. Setting Value
// writes the text (limited to MinValue..MaxValue unless both are 0), which fires OnChange like
// any text change; OnChange may be detached (set to nullptr) and attached again.
class TSpinEdit : public TCustomEdit {
public:
    explicit TSpinEdit(TComponent* owner = nullptr);
    std::string ClassName() const override { return "TSpinEdit"; }
    int Value() const;
    void SetValue(int v);
    int MinValue = 0;
    int MaxValue = 0;
    int Increment = 1;
    // The user's arrow buttons.
    void UserStep(bool up) { if (Enabled() && !ReadOnly) SetValue(Value() + (up ? Increment : -Increment)); }
private:
    int Limit(int v) const;
};

} // namespace vcl
