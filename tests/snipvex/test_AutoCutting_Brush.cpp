// The cut-out window's eraser and restore brush on the real paint engine (its worker on the
// settable clock, the pointer and the mouse capture moved by the test): the engine's design
// values, the parameters and undo step of each stroke, the mouse-up rule, the commands that wait
// for a running stroke, and the engine's end with the window.
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "QorvComps/PaintEngine/StrokeHarness.h"
#include "platform/rtl/PixelMemory.h"
#include "SnipvexTestSupport.h"

using namespace snipvex;
using namespace snipvextest;
using namespace qorvcomps;
using pictor::TIEBitmap;

namespace {

struct Brush : WindowTest {
    void SetUp() override {
        WindowTest::SetUp();
        HandIn(*GreenPhoto(60, 40));
        Create();
        OneToOne();
        trace.clear();
    }
    TPictorPaintEngine& engine() { return *f->PEM1->Engine(); }
    uint8_t alpha(int x, int y) { return Layer0().AlphaChannel()->Pixels_ie8(x, y); }
    void MoveTo(int x, int y) { vcl::Mouse->SetCursorPos(f->PictorView1->ClientToScreen(rtl::Point(x, y))); }
    // Button down at client (x, y) as the view delivers it: capture taken, OnMouseDown run.
    void Press(int x, int y) {
        MoveTo(x, y);
        f->PictorView1->MouseDown(vcl::mbLeft, 0, x, y);
    }
    void WaitRunning() { pehar::Pump([&] { return f->PEM1->IsRunning(); }); }
    void WaitEnded() { pehar::Pump([&] { return !f->StrokeBusy(); }); }
    // Button up as the view delivers it; the stroke then ends as the engine sees it.
    void Release(int x, int y) {
        f->PictorView1->MouseUp(vcl::mbLeft, 0, x, y);
        WaitEnded();
    }
    // One dab at (x, y): press, let the worker take its first samples, release.
    void Dab(int x, int y) {
        Press(x, y);
        WaitRunning();
        pehar::HoldAt("ReadPointer");
        rtl::TThread::PumpOne();
        Release(x, y);
    }
};

TEST_F(Brush, TheEngineStandsAtItsDesignValuesAndTheRestoreBrushIsBound) {
    const tPePaintParams& p = *f->PEM1->Params_Paint();
    EXPECT_EQ(p.Mode(), pemHistory); // bound at the load
    EXPECT_EQ(p.SessionMode(), sm_IgnoreSessionMemory);
    EXPECT_EQ(p.Precision(), 50u);
    EXPECT_EQ(p.Feather(), 50u);
    EXPECT_EQ(p.Gradation(), 55u);
    EXPECT_EQ(p.Dithering(), 100u);
    EXPECT_EQ(p.SelTolerance(), 20);
    EXPECT_TRUE(p.EnableAutoScroll);
    EXPECT_TRUE(p.ShowBrushShape);
    EXPECT_FALSE(p.ShowBrushWhenNotRunning);
    EXPECT_EQ(f->PEM1->UpdateMode(), umEachLine);
    EXPECT_EQ(f->PEM1->Params_Tablet()->Tablet(), f->KestuWinTab1);
    EXPECT_EQ(f->PEM1->Params_Tablet()->PressureVar(), 700);
    EXPECT_FALSE(f->KestuWinTab1->Active());
    EXPECT_EQ(f->PEM1->Params_Warp()->StepTime(), 100u);
    EXPECT_EQ(f->PEM1->Params_History()->HistoryBitmap(), f->fpeHistoryBMP.get());
    EXPECT_EQ(engine().Pictor(), f->PictorView1);
}

TEST_F(Brush, AnEraserDabWritesItsParametersTakesOneUndoStepAndErases) {
    f->TBPaintUndoClick(f);
    EXPECT_EQ(f->PictorView1->Cursor(), crPackEraser);
    EXPECT_EQ(f->rgModes->ItemIndex(), 1); // the button chooses no mode
    f->tbRadius->SetPosition(5);
    f->PictorView1->Proc().SaveRedo(); // the stroke's undo step empties the redo list
    const int undos = Undos();
    Dab(30, 20);
    const tPePaintParams& p = *f->PEM1->Params_Paint();
    EXPECT_EQ(p.Mode(), pemEraseLayer);
    EXPECT_EQ(p.Radius(), 5u);
    EXPECT_EQ(p.Transparence(), 0);
    EXPECT_EQ(p.Step, 1u);
    EXPECT_EQ(f->PEM1->Params_Color()->Color(), rtl::TColor(0xFFFFFF));
    EXPECT_EQ(Undos(), undos + 1);
    EXPECT_EQ(f->PictorView1->Proc().RedoCount(), 0);
    EXPECT_EQ(alpha(30, 20), 0);
    EXPECT_EQ(alpha(2, 2), 255);
    const int erasedRim = alpha(30, 18);
    EXPECT_LT(erasedRim, 255);
    // The restore brush paints the loaded image back.
    f->TBPaintClick(f);
    EXPECT_EQ(f->PictorView1->Cursor(), crPackPen);
    Dab(30, 20);
    // Its centre comes back whole, the soft rim in part.
    EXPECT_EQ(alpha(30, 20), 255);
    EXPECT_EQ(Layer0().Pixels_ie24RGB(30, 20).g, f->fForegroundSrc->Pixels_ie24RGB(30, 20).g);
    EXPECT_GT(alpha(30, 18), erasedRim);
    EXPECT_EQ(Undos(), undos + 2);
    // Undo brings the erased dab back.
    f->btnUndoClick(f);
    EXPECT_EQ(alpha(30, 20), 0);
}

// A stroke with its first picture-sized block refused, then its second, and so on until it goes
// through: each that runs out of memory, at the press or while it is drawn, leaves the layer's
// bytes, the undo steps and the redo list as they were and says so; the stroke after it, with
// memory back, erases (the engine holds no stale error).
TEST_F(Brush, AStrokeOutOfMemoryAnywhereLeavesTheLayerAndTheStepsAsTheyWere) {
    f->TBPaintUndoClick(f);
    f->tbRadius->SetPosition(5);
    pictor::TPictorProcCore& proc = f->PictorView1->Proc();
    proc.SaveRedo(); // a redo step the stroke's own step would drop
    const auto before = testimg::Clone(Layer0());
    const int undos = Undos();
    int granted = 0;
    for (;; ++granted) {
        ASSERT_LT(granted, 50) << "the stroke never went through";
        vcl::DialogScript().Clear();
        {
            rtl::TPixelBlockFailureScope shortage(60 * 40, granted);
            Press(30, 20);
            // The worker's first look at the pointer, unless the stroke failed before it.
            pehar::Pump([&] { return rtl::TThread::PendingSynchronizeName() == "ReadPointer" || !f->StrokeBusy(); });
            if (f->StrokeBusy()) rtl::TThread::PumpOne();
            Release(30, 20);
            if (shortage.Refused() == 0) break;
        }
        SCOPED_TRACE("block " + std::to_string(granted));
        EXPECT_EQ(LastMessage(), "Not enough memory to paint the stroke");
        EXPECT_EQ(testimg::CompareBitmaps(Layer0(), *before), "");
        EXPECT_EQ(Undos(), undos);
        EXPECT_EQ(proc.RedoCount(), 1);
        EXPECT_FALSE(f->StrokeBusy());
    }
    EXPECT_GT(granted, 0) << "the stroke asked for no picture-sized block";
    EXPECT_TRUE(vcl::DialogScript().Log().empty());
    EXPECT_EQ(alpha(30, 20), 0);
    EXPECT_EQ(Undos(), undos + 1);
    EXPECT_EQ(proc.RedoCount(), 0);
}

// A stroke that fails on the engine's worker, after the press has taken its undo step: the step
// goes, the redo list the step had dropped comes back, the layer is as it was, and the user reads
// why in words (a shortage as such, anything else in its own words, never a type's name). The next
// stroke, failing on nothing, erases and keeps its step.
TEST_F(Brush, AStrokeThatFailsWhileDrawnIsTakenBackAndSaysWhy) {
    struct Case {
        const char* name;
        std::function<void()> fail;
        std::string message;
    };
    const Case cases[] = {
        {"allocation", [] { throw std::bad_alloc(); }, "Not enough memory to paint the stroke"},
        {"reader's shortage", [] { throw pictor::EIEOutOfMemory("Not enough memory for a 60 x 40 bitmap"); },
         "Not enough memory to paint the stroke"},
        {"other", [] { throw rtl::Exception("The brush lost its layer"); }, "The brush lost its layer"},
        {"runtime's own", [] { throw std::bad_function_call(); },
         "This action could not be finished because of an internal error"},
    };
    f->TBPaintUndoClick(f);
    f->tbRadius->SetPosition(5);
    pictor::TPictorProcCore& proc = f->PictorView1->Proc();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        proc.SaveRedo();
        const auto before = testimg::Clone(Layer0());
        const int undos = Undos(), redos = proc.RedoCount();
        vcl::DialogScript().Clear();
        // The first cycle tells the host the stroke began, on the host's thread.
        f->PEM1->SetOnStartedPainting([&](rtl::TObject*) { c.fail(); });
        Press(30, 20);
        WaitEnded();
        f->PictorView1->MouseUp(vcl::mbLeft, 0, 30, 20);
        EXPECT_EQ(LastMessage(), c.message);
        EXPECT_EQ(testimg::CompareBitmaps(Layer0(), *before), "");
        EXPECT_EQ(Undos(), undos);
        EXPECT_EQ(proc.RedoCount(), redos);
        // With nothing in its way the next stroke erases.
        vcl::DialogScript().Clear();
        f->PEM1->SetOnStartedPainting(nullptr);
        Dab(30, 20);
        EXPECT_TRUE(vcl::DialogScript().Log().empty());
        EXPECT_EQ(alpha(30, 20), 0);
        EXPECT_EQ(Undos(), undos + 1);
        EXPECT_EQ(proc.RedoCount(), 0);
        f->btnUndoClick(f);
        EXPECT_EQ(alpha(30, 20), 255);
    }
}

TEST_F(Brush, OpacityZeroLeavesTheLayerAndRadiusZeroStartsNothing) {
    f->TBPaintUndoClick(f);
    f->tbOpacity->SetPosition(0);
    Dab(30, 20);
    EXPECT_EQ(f->PEM1->Params_Paint()->Transparence(), 255);
    EXPECT_EQ(testimg::CompareBitmaps(Layer0(), *f->fForegroundSrc), "");
    const int undos = Undos();
    f->tbOpacity->SetPosition(255);
    f->tbRadius->SetPosition(0);
    Press(30, 20);
    EXPECT_FALSE(f->StrokeBusy());
    EXPECT_EQ(Undos(), undos);
    f->PictorView1->MouseUp(vcl::mbLeft, 0, 30, 20);
    EXPECT_EQ(alpha(30, 20), 255);
}

TEST_F(Brush, MouseUpStopsOnlyInAutoCuttingModeWhileRunning) {
    f->TBPaintUndoClick(f);
    for (int mode : {2, 1, 0}) {
        f->rgModes->SetItemIndex(mode);
        f->fPeModePaint = true; // "Auto Cutting Mode" switched it off; the brush button would again
        Press(30, 20);
        WaitRunning();
        trace.clear();
        f->PictorView1MouseUp(f, vcl::mbLeft, 0, 30, 20); // the handler alone, capture still held
        SCOPED_TRACE(mode);
        if (mode == 0) {
            EXPECT_FALSE(engine().StrokeRequested());
            WaitEnded();
            EXPECT_TRUE(f->PictorView1->MouseCapture());
        } else {
            EXPECT_TRUE(engine().StrokeRequested());
        }
        Release(30, 20);
        EXPECT_FALSE(f->StrokeBusy());
    }
}

TEST_F(Brush, WhileAStrokeRunsTheImageCommandsAndTheKeyWait) {
    f->TBPaintUndoClick(f);
    Press(30, 20);
    WaitRunning();
    const int undos = Undos();
    TIEBitmap* layer = &Layer0();
    f->PictorView1->SelectRect(0, 0, 5, 5);
    f->spSkinSpeedButton10Click(f); // cut
    f->btnUndoClick(f);
    f->btnRedoClick(f);
    f->btnResetClick(f);
    f->FileCloseItemClick(f);
    f->SpeedButton7Click(f); // open: no dialog shown
    f->SpeedButton1Click(f); // save: no dialog shown
    f->SpeedButton21Click(f);
    f->TBPaintClick(f);
    EXPECT_EQ(Undos(), undos);
    EXPECT_EQ(&Layer0(), layer);
    EXPECT_FALSE(f->PictorView1->IsEmpty());
    EXPECT_TRUE(vcl::DialogScript().Log().empty());
    EXPECT_FALSE(std::filesystem::exists(ProgramFile("Temp.png")));
    EXPECT_EQ(f->PEM1->Params_Paint()->Mode(), pemEraseLayer);
    // A pending chroma-key tick waits for the stroke's end.
    f->rgModes->SetItemIndex(0);
    f->trkTolerance->SetPosition(300);
    Tick();
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(f->tmrUpdateChromaKey->Enabled());
    Release(30, 20);
    Tick();
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(Brush, WithTheRectangleToolAfterEraserModeADragSelectsAndPaints) {
    f->TBPaintUndoClick(f);
    f->rgModes->SetItemIndex(2);
    f->SpeedButton5Click(f);
    ASSERT_TRUE(f->fPeModePaint);
    Press(10, 10);
    WaitRunning();
    f->PictorView1->MouseMove(vcl::ssLeft, 20, 15);
    Release(20, 15);
    EXPECT_TRUE(f->PictorView1->Selected());
    EXPECT_EQ(alpha(10, 10), 0);
}

TEST_F(Brush, CloseUnbindsTheEngineAndStrokesNeedAnImage) {
    f->TBPaintUndoClick(f);
    f->FileCloseItemClick(f);
    EXPECT_EQ(engine().Pictor(), nullptr);
    f->fPeModePaint = true;
    Press(3, 3);
    EXPECT_FALSE(f->StrokeBusy());
    f->PictorView1->MouseUp(vcl::mbLeft, 0, 3, 3);
    EXPECT_TRUE(vcl::DialogScript().Log().empty()); // no start check of the engine complained
}

TEST_F(Brush, ClosingTheWindowDuringAStrokeJoinsTheWorker) {
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            Create();
            OneToOne();
        }
        f->TBPaintUndoClick(f);
        Press(30, 20);
        WaitRunning();
        vcl::Application->DestroyComponents(); // the worker is joined, nothing hangs
        f = nullptr;
        EXPECT_EQ(frmAutoCutting, nullptr);
    }
}

} // namespace
