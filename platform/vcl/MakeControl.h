#pragma once
// Building a form in code: one owned, named control placed on its parent in one call.

#include "platform/rtl/Classes.h"
#include "platform/vcl/Controls.h"

namespace vcl {

// The owner frees the control; a null parent leaves it unparented (a form's own child windows).
template <class T>
T* MakeControl(rtl::TComponent* owner, TWinControl* parent, const char* name, int left, int top, int width,
               int height) {
    T* c = new T(owner);
    c->Name = name;
    if (parent) c->SetParent(parent);
    c->SetBounds(left, top, width, height);
    return c;
}

} // namespace vcl
