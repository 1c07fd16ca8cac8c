/*
 * Tests the window-procedure layer: a form's handle is made on its first Handle() call without a
 * toolkit peer, and its own procedure answers zero. SetWindowLongPtrW with GWLP_WNDPROC swaps a
 * handle's procedure and returns the one it replaced, so procedures can be chained and later
 * restored. MakeObjectInstance turns a lambda over TMessage into a procedure that can be installed
 * or called directly, and FreeObjectInstance releases it, even from inside the running lambda.
 * After Free, the handle is no longer a window, and sends or sets on it return zero.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/vcl/Forms.h"
#include "platform/vcl/WinProcs.h"

using namespace vcl;

namespace {

// The answer is 2 * w + l, so each result shows which procedure in the chain produced it, e.g. (5,
// 1) gives 11.
LRESULT Doubler(HWND, UINT, WPARAM w, LPARAM l) { return static_cast<LRESULT>(w) * 2 + l; }

TEST(WindowProcedures, FormHandleIsMadeOnFirstUseAndAnswersZero) {
    TForm* form = CreateForm<TForm>(nullptr);
    EXPECT_FALSE(form->HandleAllocated());  // no toolkit peer
    HWND h = form->Handle();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(form->Handle(), h);
    EXPECT_TRUE(IsWindow(h));
    EXPECT_FALSE(form->HandleAllocated());
    EXPECT_EQ(form->Perform(0x7FF0, 3, 4), 0);
    form->Free();
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(SendMessageW(h, 1, 2, 3), 0);
    // Once the form is freed, replacing the procedure of its dead handle returns 0 rather than a
    // previous procedure.
    EXPECT_EQ(SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Doubler)), 0);
}

TEST(WindowProcedures, SubclassingChainsAndRestores) {
    TForm* form = CreateForm<TForm>(nullptr);
    HWND h = form->Handle();
    const LONG_PTR original = GetWindowLongPtrW(h, GWLP_WNDPROC);
    // Index 0 is not GWLP_WNDPROC: the call returns 0, and the next call still returns the
    // original procedure.
    EXPECT_EQ(SetWindowLongPtrW(h, 0, reinterpret_cast<LONG_PTR>(&Doubler)), 0);  // another index
    EXPECT_EQ(SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Doubler)), original);
    EXPECT_EQ(form->Perform(1, 5, 1), 11);

    // A bound method over the plain procedure: sees the message, passes it on.
    std::vector<UINT> seen;
    // Captured by reference, so the lambda reads the value assigned when the instance is
    // installed, after it was created.
    LONG_PTR previous = 0;
    void* inst = MakeObjectInstance([&](TMessage& m) {
        seen.push_back(m.Msg);
        m.Result = CallWindowProcW(reinterpret_cast<void*>(previous), h, m.Msg, m.WParam, m.LParam) + 100;
    });
    previous = SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(inst));
    EXPECT_EQ(previous, reinterpret_cast<LONG_PTR>(&Doubler));
    // Doubler gives 2 * 2 + 0 = 4, and the bound method adds 100, giving 104.
    EXPECT_EQ(SendMessageW(h, 9, 2, 0), 104);
    // Calling the instance directly also runs the lambda: Doubler gives 2 * 1 + 1 = 3, plus 100 is
    // 103.
    EXPECT_EQ(CallWindowProcW(inst, h, 10, 1, 1), 103);
    EXPECT_EQ(seen, (std::vector<UINT>{9, 10}));
    EXPECT_EQ(SetWindowLongPtrW(h, GWLP_WNDPROC, previous), reinterpret_cast<LONG_PTR>(inst));
    FreeObjectInstance(inst);
    FreeObjectInstance(inst);  // twice: nothing
    // With Doubler restored, the result is 11 again, so the freed instance is out of the chain.
    EXPECT_EQ(form->Perform(1, 5, 1), 11);
    // A null procedure answers 0.
    EXPECT_EQ(CallWindowProcW(nullptr, h, 1, 1, 1), 0);
    form->Free();
}

TEST(WindowProcedures, AMethodMayFreeItsOwnInstanceWhileRunning) {
    TForm* form = CreateForm<TForm>(nullptr);
    HWND h = form->Handle();
    void* inst = nullptr;
    LONG_PTR previous = 0;
    inst = MakeObjectInstance([&](TMessage& m) {
        // The method removes and frees its own instance before setting Result, so the instance
        // must stay usable until the lambda returns.
        SetWindowLongPtrW(h, GWLP_WNDPROC, previous);
        FreeObjectInstance(inst);
        m.Result = 42;
    });
    previous = SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(inst));
    EXPECT_EQ(form->Perform(1, 0, 0), 42);
    // The instance is gone, so this message reaches the form's own procedure, which answers 0.
    EXPECT_EQ(form->Perform(1, 0, 0), 0);
    form->Free();
}

} // namespace
