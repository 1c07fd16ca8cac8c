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
#include "support/ChildProcess.h"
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

// ---- Making room: save, hand-back and undo drop undo steps until they fit ----

namespace {

// The captions of a processing object's lists, newest first: "u:A u:B r:C ".
std::string Lists(const TPictorProcCore& proc) {
    std::string s;
    for (int i = 0; i < proc.UndoCount(); ++i) s += "u:" + proc.UndoCaptions(i) + " ";
    for (int i = 0; i < proc.RedoCount(); ++i) s += "r:" + proc.RedoCaptions(i) + " ";
    return s;
}

} // namespace

// Two lists whose steps were taken in turns: the oldest of either goes first, undo steps before
// redo steps, an undo's own step spared; the body runs again after each drop until it fits, and
// the user reads once that steps went, then, when nothing is left, what could not be done.
TEST_F(CommandTest, ACommandThatNeedsRoomDropsTheOldestStepsUntilItFits) {
    TPictorView other;
    other.Layers(0)->SetBitmap(testimg::PhotoLike(16, 12, 3));
    other.Proc().UndoLimit = 10;
    auto& a = view.Proc();
    auto& b = other.Proc();
    const auto steps = [&] { return a.UndoCount() + a.RedoCount() + b.UndoCount() + b.RedoCount(); };
    struct Case {
        const char* name;
        int fitsAt;          // the body finishes once this many steps are left (-1: never)
        bool spare;          // an undo of a: a's newest undo step stays
        std::string listsA, listsB, messages;
    };
    const std::string dropped = std::string(IEStepsDroppedText) + "\n";
    const Case cases[] = {
        {"fits at once", 6, false, "u:a2 u:a1 r:ar ", "u:b2 u:b1 r:br ", ""},
        {"two oldest undo steps go", 4, false, "u:a2 r:ar ", "u:b2 r:br ", dropped},
        {"all undo steps, then the older redo step", 1, false, "r:ar ", "", dropped},
        {"nothing is enough", -1, false, "", "", dropped + "Not enough memory to save the picture\n"},
        {"an undo keeps the step it restores", -1, true, "u:a2 ", "", dropped + "Not enough memory to undo\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh lists for each case, taken in this order: a1 b1 a2 b2, then a redo step on each.
        a.ClearAllUndo();
        a.ClearAllRedo();
        b.ClearAllUndo();
        b.ClearAllRedo();
        a.SaveUndo("a1");
        b.SaveUndo("b1");
        a.SaveUndo("a2");
        b.SaveUndo("b2");
        b.SaveRedo("br");
        a.SaveRedo("ar");
        vcl::DialogScript().Clear();
        int runs = 0;
        const bool finished = IERunCommandWithRoom(c.spare ? "undo" : "save the picture", [&] {
            ++runs;
            // What the body changes before it runs short is put back each time.
            a.SaveUndo("half done", ieuImage, false);
            view.IEBitmap()->Fill(0);
            if (c.fitsAt < 0 || steps() - 1 > c.fitsAt) throw EIEOutOfMemory("Not enough memory for a 64 x 48 bitmap");
            a.ClearUndo();
        }, TIERoom{{&a, &b}, c.spare ? &a : nullptr}, &a);
        EXPECT_EQ(finished, c.fitsAt >= 0);
        EXPECT_EQ(Lists(a), c.listsA);
        EXPECT_EQ(Lists(b), c.listsB);
        EXPECT_EQ(Messages(), c.messages);
        EXPECT_EQ(runs, c.fitsAt >= 0 ? 1 + 6 - c.fitsAt : c.spare ? 6 : 7);
        if (c.fitsAt < 0) {
            EXPECT_EQ(testimg::CompareBitmaps(*view.IEBitmap(), *original), "");
        }
        view.IEBitmap()->Assign(*original);
    }
}

// Other failures are not for want of room: they pass on at once and no step goes.
TEST_F(CommandTest, ACommandThatNeedsRoomPassesOtherFailuresOnWithoutDroppingSteps) {
    view.Proc().SaveUndo("Second");
    EXPECT_THROW(IERunCommandWithRoom("save the picture", [] { throw EIEException("Cannot save \"x\": is a folder"); },
                                      TIERoom{{&view.Proc()}}),
                 EIEException);
    EXPECT_EQ(Lists(view.Proc()), "u:Second u:Earlier ");
    EXPECT_EQ(Messages(), "");
}

// The real thing, in a child whose address space is capped: undo steps fill most of the room
// left, a picture-sized bitmap cannot be had, and the command finds it once older steps are
// gone, their memory given back to the system (not kept in the pool for blocks of their length).
TEST(CommandRoom, DroppedStepsGiveTheirMemoryBackForAnyRequest) {
    if (testchild::SanitizerReservesAddressSpace()) GTEST_SKIP() << "a sanitizer reserves the address space";
    constexpr int W = 1500, H = 1000; // 4.5 MB a step of 24-bit noise (kept raw: it does not compress)
    const int code = testchild::RunWithMemoryCap([] {
        // One malloc arena: whether a worker thread made a second one (64 MB of address space) was
        // up to timing, and took the room of a dozen steps in some runs.
        rtl::ShareMallocArenas(1);
        vcl::DialogScript().Clear();
        TPictorView view;
        view.Layers(0)->SetBitmap(testimg::Noise(W, H, ie24RGB, 7));
        auto& proc = view.Proc();
        proc.UndoLimit = 100;
        try {
            for (int i = 0; i < 100; ++i) {
                proc.SaveUndo("step " + std::to_string(i));
                proc.IEBitmap()->ScanLine(0)[0] ^= 1; // each step a picture of its own
            }
        } catch (const EIEOutOfMemory&) {
        }
        const int steps = proc.UndoCount();
        if (steps < 4) return 10;
        // A larger block than any step: no block resting in the pool has its length.
        std::unique_ptr<TIEBitmap> wide;
        const bool done = IERunCommandWithRoom("save the picture", [&] {
            wide = std::make_unique<TIEBitmap>(W * 2, H + 200, ie24RGB);
        }, TIERoom{{&proc}});
        if (!done || !wide) return 11;
        if (proc.UndoCount() >= steps || proc.UndoCount() == 0) return 12;
        // The newest steps stay.
        if (proc.UndoCaptions(0) != "step " + std::to_string(steps - 1)) return 13;
        const auto& log = vcl::DialogScript().Log();
        if (log.size() != 1 || log[0].Text != IEStepsDroppedText) return 14;
        return 0;
    }, uint64_t(160) << 20);
    EXPECT_EQ(code, 0);
}
