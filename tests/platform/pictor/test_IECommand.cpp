// A user command that runs out of memory: the picture and its undo steps as they were before it,
// one message in words ("Not enough memory to ..."), and failures of other kinds passed on.
#include <gtest/gtest.h>

#include <memory>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/pictor/IECommand.h"
#include "platform/pictor/IEView.h"
#include "platform/rtl/PixelMemory.h"
#include "platform/rtl/SysUtils.h"
#include "platform/vcl/Dialogs.h"
#include "processing/PictorProc.h"
#include "support/TestImages.h"

using namespace pictor;

namespace {

struct CommandTest : ::testing::Test {
    TPictorView view;
    std::unique_ptr<TIEBitmap> original = testimg::PhotoLike(64, 48, 11);

    void SetUp() override {
        vcl::DialogScript().Clear();
        view.Layers(0)->SetBitmap(testimg::Clone(*original));
        view.Proc().UndoLimit = 10;
        view.Proc().SaveUndo("Earlier");
    }
    void TearDown() override { vcl::DialogScript().Clear(); }
    std::string Messages() const {
        std::string all;
        for (const auto& e : vcl::DialogScript().Log()) all += e.Text + "\n";
        return all;
    }
};

} // namespace

// The command takes its step, changes the pixels, then asks for a picture-sized block that the
// allocator refuses: the step is taken back and restores the pixels.
TEST_F(CommandTest, OutOfMemoryHalfwayLeavesThePictureAndTheUndoStepsAsTheyWere) {
    bool finished = true;
    {
        rtl::TPixelBlockFailureScope shortage(640 * 480 * 3);
        finished = IERunCommand("apply the corrections", [&] {
            view.Proc().SaveUndo("Corrections");
            view.Proc().Negative();
            TIEBitmap copy(640, 480, ie24RGB);
        }, &view.Proc());
        EXPECT_GT(shortage.Refused(), 0);
    }
    EXPECT_FALSE(finished);
    EXPECT_EQ(testimg::CompareBitmaps(*view.IEBitmap(), *original), "");
    ASSERT_EQ(view.Proc().UndoCount(), 1);
    EXPECT_EQ(view.Proc().UndoCaptions(0), "Earlier");
    EXPECT_EQ(Messages(), "Not enough memory to apply the corrections\n");
}

// Every kind of shortage the code meets is one: the runtime's, a container's size past what it
// can hold, the class library's and the pack's.
// A command's new step clears the redo list and, past the limit, drops the oldest undo step; a
// shortage then puts both lists back with the pixels, inside a nested command as well.
TEST_F(CommandTest, OutOfMemoryLeavesTheRedoStepsAndTheStepsPastTheLimitAsTheyWere) {
    auto& proc = view.Proc();
    proc.UndoLimit = 2;
    proc.SaveUndo("Second");
    proc.SaveRedo("Redo one");
    proc.SaveRedo("Redo two");
    const auto lists = [&] {
        std::string s;
        for (int i = 0; i < proc.UndoCount(); ++i) s += "u:" + proc.UndoCaptions(i) + " ";
        for (int i = 0; i < proc.RedoCount(); ++i) s += "r:" + proc.RedoCaptions(i) + " ";
        return s;
    };
    const std::string before = lists();
    ASSERT_EQ(before, "u:Second u:Earlier r:Redo two r:Redo one ");
    for (const bool nested : {false, true}) {
        SCOPED_TRACE(nested ? "nested" : "alone");
        const auto command = [&] {
            proc.SaveUndo("Negative");
            proc.Negative();
            proc.SaveUndo("Fill");
            view.IEBitmap()->Fill(0);
            throw std::bad_alloc();
        };
        const bool finished = IERunCommand("apply the corrections", [&] {
            if (nested) {
                proc.SaveUndo("Outer");
                proc.Negative();
                IERunCommand("flip", command, &proc);
            } else {
                command();
            }
        }, &proc);
        EXPECT_FALSE(finished);
        EXPECT_EQ(lists(), before);
        EXPECT_EQ(testimg::CompareBitmaps(*view.IEBitmap(), *original), "");
        // The steps put back still work.
        view.IEBitmap()->Fill(0);
        proc.Undo();
        EXPECT_EQ(testimg::CompareBitmaps(*view.IEBitmap(), *original), "");
    }
    // A command that finishes drops them as it asked.
    EXPECT_TRUE(IERunCommand("apply the corrections", [&] { proc.SaveUndo("Done"); }, &proc));
    EXPECT_EQ(lists(), "u:Done u:Second ");
}

// An undo or redo restores a step over the picture without a step of its own: when the command
// then runs out of memory (a refresh after it), the picture it overwrote comes back, also with a
// step of a rectangle and inside an outer command; a command that finishes keeps its restore.
TEST_F(CommandTest, AnUndoOrRedoInACommandThatRunsOutOfMemoryPutsThePictureBack) {
    auto& proc = view.Proc();
    struct Case {
        const char* name;
        bool redo, region, nested, fails;
    };
    const Case cases[] = {
        {"undo", false, false, false, true},      {"redo", true, false, false, true},
        {"undo of a rectangle", false, true, false, true}, {"undo inside a command", false, false, true, true},
        {"undo that finishes", false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view.IEBitmap()->Assign(*original);
        proc.ClearAllUndo();
        proc.ClearAllRedo();
        if (c.region) view.SelectRect(4, 4, 20, 16);
        {
            TIESelectionBoxUndo box(proc);
            proc.SaveUndo("Step");
        }
        if (c.region) view.Deselect();
        view.IEBitmap()->Fill(0x00336699);
        if (c.redo) {
            proc.SaveRedo("Redo");
            view.IEBitmap()->Fill(0);
        }
        const auto before = testimg::Clone(*view.IEBitmap());
        const int undo = proc.UndoCount(), redo = proc.RedoCount();
        const auto restore = [&] {
            const auto prior = testimg::Clone(*view.IEBitmap());
            if (c.redo) proc.Redo();
            else proc.Undo();
            ASSERT_NE(testimg::CompareBitmaps(*view.IEBitmap(), *prior), "") << "nothing restored";
            if (c.fails) throw std::bad_alloc();
        };
        vcl::DialogScript().Clear();
        const bool finished = IERunCommand(c.redo ? "redo" : "undo", [&] {
            if (c.nested) {
                proc.SaveUndo("Outer");
                view.IEBitmap()->Fill(0x00FFFFFF);
                IERunCommand("undo", restore, &proc);
            } else {
                restore();
            }
        }, &proc);
        EXPECT_EQ(finished, !c.fails);
        EXPECT_EQ(testimg::CompareBitmaps(*view.IEBitmap(), *before) == "", c.fails);
        EXPECT_EQ(proc.UndoCount(), undo);
        EXPECT_EQ(proc.RedoCount(), redo);
    }
}

TEST_F(CommandTest, EveryKindOfShortageIsToldInWords) {
    const std::function<void()> failures[] = {
        [] { throw std::bad_alloc(); },
        [] { throw std::bad_array_new_length(); },
        [] { throw std::length_error("vector::_M_default_append"); },
        [] { throw rtl::EOutOfMemory("Out of memory for a 9 x 9 bitmap"); },
        [] { throw EIEOutOfMemory("Not enough memory for the undo step"); },
    };
    for (const auto& fail : failures) {
        vcl::DialogScript().Clear();
        EXPECT_FALSE(IERunCommand("select", fail));
        EXPECT_EQ(Messages(), "Not enough memory to select\n");
    }
}

// Any other failure is not a shortage: it passes on, and nothing is taken back by the helper.
TEST_F(CommandTest, OtherFailuresPassOnUntouched) {
    EXPECT_THROW(IERunCommand("undo", [&] {
        view.Proc().SaveUndo("Kept");
        throw EIEException("Cannot save");
    }, &view.Proc()), EIEException);
    EXPECT_EQ(view.Proc().UndoCount(), 2);
    EXPECT_EQ(Messages(), "");
}

// A command inside another puts back its own step and leaves the message to the outer one: a
// batch item tells once what could not be done, and its own steps go as well.
TEST_F(CommandTest, ANestedCommandLeavesTheMessageToTheOuterOne) {
    const bool finished = IERunCommand("correct \"a.jpg\"", [&] {
        view.Proc().SaveUndo("Outer");
        view.Proc().Negative();
        IERunCommand("apply the correction", [&] {
            view.Proc().SaveUndo("Inner");
            view.Proc().Negative();
            throw std::bad_alloc();
        }, &view.Proc());
        ADD_FAILURE() << "the inner shortage ends the outer command";
    }, &view.Proc());
    EXPECT_FALSE(finished);
    EXPECT_EQ(testimg::CompareBitmaps(*view.IEBitmap(), *original), "");
    EXPECT_EQ(view.Proc().UndoCount(), 1);
    EXPECT_EQ(Messages(), "Not enough memory to correct \"a.jpg\"\n");
}

// A selection drag that runs out of memory ends the run with the selection it started from.
TEST_F(CommandTest, ASelectionDragOutOfMemoryKeepsTheSelectionBefore) {
    view.SetClientSize(64, 48);
    view.MouseInteract = miSelect;
    view.SelectRect(2, 2, 9, 9);
    TIEMask before;
    before.Assign(*view.SelectionMask());
    {
        rtl::TPixelBlockFailureScope shortage(1);
        view.MouseDown(vcl::mbLeft, 0, 20, 20);
        view.MouseMove(vcl::ssLeft, 30, 25);
        view.MouseMove(vcl::ssLeft, 40, 30);
        view.MouseUp(vcl::mbLeft, 0, 40, 30);
        EXPECT_GT(shortage.Refused(), 0);
    }
    ASSERT_TRUE(view.Selected());
    EXPECT_EQ(testimg::CompareMasks(*view.SelectionMask(), before), "");
    EXPECT_NE(Messages().find("Not enough memory to select"), std::string::npos) << Messages();
}

// The allocator's test hook: the block from the given size asked for after the granted ones
// fails, once; smaller ones never do.
TEST(PixelBlockFailure, RefusesOneLargeBlockAfterTheGrantedOnes) {
    {
        rtl::TPixelBlockFailureScope shortage(1000, 1);
        EXPECT_TRUE(rtl::TakePixelBlock(2000, rtl::TPixelBlockFill::Zeroed));
        EXPECT_TRUE(rtl::TakePixelBlock(999, rtl::TPixelBlockFill::Zeroed));
        EXPECT_FALSE(rtl::TakePixelBlock(1000, rtl::TPixelBlockFill::Zeroed));
        EXPECT_TRUE(rtl::TakePixelBlock(5000, rtl::TPixelBlockFill::Overwrite));
        EXPECT_EQ(shortage.Refused(), 1);
    }
    EXPECT_TRUE(rtl::TakePixelBlock(1 << 20, rtl::TPixelBlockFill::Zeroed));
}
