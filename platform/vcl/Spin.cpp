#include "Spin.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace vcl {

TSpinEdit::TSpinEdit(TComponent* owner) : TCustomEdit(owner) { TWinControl::SetText("0"); }

int TSpinEdit::Value() const {
    const std::string& t = Text();
    size_t a = 0, b = t.size();
    while (a < b && (t[a] == ' ' || t[a] == '\t')) ++a;
    while (b > a && (t[b - 1] == ' ' || t[b - 1] == '\t')) --b;
    if (a == b) return 0;
    const std::string s = t.substr(a, b - a);
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno != 0 || end != s.c_str() + s.size() || v < INT_MIN || v > INT_MAX) return 0;
    return static_cast<int>(v);
}

int TSpinEdit::Limit(int v) const {
    if (MaxValue == 0 && MinValue == 0) return v;
    if (MinValue > MaxValue) return v;
    return std::clamp(v, MinValue, MaxValue);
}

void TSpinEdit::SetValue(int v) { SetText(std::to_string(Limit(v))); }

} // namespace vcl
