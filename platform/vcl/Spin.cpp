/*
 * Value parses the text on each call, and SetValue writes it back through Limit.
 */
#include "Spin.h"

#include <algorithm>

#include "../rtl/SysUtils.h"

namespace vcl {

TSpinEdit::TSpinEdit(TComponent* owner) : TCustomEdit(owner) { TWinControl::SetText("0"); }

int TSpinEdit::Value() const { return rtl::StrToIntDef(Text(), 0); }

int TSpinEdit::Limit(int v) const {
    // Bounds of 0..0 or reversed bounds turn limiting off; with 1..10, 15 becomes 10.
    if (MaxValue == 0 && MinValue == 0) return v;
    if (MinValue > MaxValue) return v;
    return std::clamp(v, MinValue, MaxValue);
}

void TSpinEdit::SetValue(int v) { SetText(std::to_string(Limit(v))); }

} // namespace vcl
