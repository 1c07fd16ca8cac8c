// Window handles and window procedures of forms: a handle is made on first use, apart from the
// toolkit's peer, and carries a procedure that answers every message with 0 until a component
// subclasses it with SetWindowLongPtrW. Used by components that hear messages through their
// owner form's window (the pen tablet); only tests send such messages here.
#pragma once

#include <cstdint>
#include <functional>

namespace vcl {

// A window's number, pointer-sized; never reused, so a stale handle finds no window.
using HWND = void*;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using LONG_PTR = intptr_t;
using UINT = uint32_t;
// A plain window procedure.
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

constexpr int GWLP_WNDPROC = -4;

struct TMessage {
    UINT Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    LRESULT Result = 0;
};
// A method that handles a message and sets its Result.
using TWndMethod = std::function<void(TMessage&)>;

// Replaces the window's procedure and returns the previous one (0 for an unknown window or
// another index). The value is a WNDPROC or a MakeObjectInstance pointer.
LONG_PTR SetWindowLongPtrW(HWND wnd, int index, LONG_PTR newLong);
LONG_PTR GetWindowLongPtrW(HWND wnd, int index);
// Runs proc (a WNDPROC or an object instance) for the message; 0 for a null proc.
LRESULT CallWindowProcW(void* proc, HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Sends the message to the window's current procedure; 0 for an unknown window.
LRESULT SendMessageW(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
bool IsWindow(HWND wnd);

// A procedure pointer bound to a method, valid until FreeObjectInstance.
void* MakeObjectInstance(TWndMethod method);
void FreeObjectInstance(void* objectInstance);

// The forms' side: a new window record with the procedure that answers 0, and its end.
HWND AllocateWindowHandle();
void DeallocateWindowHandle(HWND wnd);

} // namespace vcl
