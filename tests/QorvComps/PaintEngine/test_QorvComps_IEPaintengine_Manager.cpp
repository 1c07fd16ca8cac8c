// The paint-engine component: its engine's life (idle worker, joined at destruction, a stroke
// ended by the manager's end or the view's), the guards on group and update writes during a
// stroke, the two StartPainting forms, the session flags and reset.
#include <gtest/gtest.h>

#include "StrokeHarness.h"

using namespace qorvcomps;
using pehar::StrokeHarness;

TEST(PaintEngineManager, IdlesWithoutAViewAndEndsAtOnce) {
    // The clock is set by hand, so the pump below waits until exactly 200 ticks have passed; the
    // manager's scope closes before the clock is released, so its destruction also runs under the
    // manual clock.
    rtl::SetManualClock(5000);
    {
        TPictorPaintEngineManager pem;
        EXPECT_FALSE(pem.IsRunning());
        EXPECT_EQ(pem.UpdateMode(), umEachStroke);
        EXPECT_EQ(pem.UpdatePriority(), upHigh);
        // A fresh manager's defaults are stroke-by-stroke updates, high priority and a paint
        // radius of 10.
        EXPECT_EQ(pem.Params_Paint()->Radius(), 10u);
        EXPECT_TRUE(pem.Engine()->Started());
        // Some idle cycles pass.
        pehar::Pump([&] { return rtl::GetTickCount64() >= 5200; });
        // The engine has started but not finished after the idle ticks: with no view bound it
        // keeps waiting instead of ending.
        EXPECT_FALSE(pem.Engine()->Finished());
    }
    rtl::ReleaseManualClock();
}

TEST(PaintEngineManager, ADesignedInstanceNeverPaints) {
    // The harness's third argument marks the instance as designing.
    StrokeHarness h(20, 10, /*designing*/ true);
    int started = 0;
    h.pem->SetOnStartedPainting([&](rtl::TObject*) { ++started; });
    h.pem->Init(h.view.get(), pemEraseLayer);
    h.Press(5, 5);
    EXPECT_TRUE(h.engine().StrokeRequested()); // signalled, but nobody takes it up
    const uint64_t until = rtl::GetTickCount64() + 2000;
    pehar::Pump([&] { return rtl::GetTickCount64() >= until; });
    // Two thousand ticks leave a worker time enough to take the stroke up; none did, so the start
    // handler never fired.
    EXPECT_EQ(started, 0);
    // In erase-layer mode a dab would lower this alpha, so 255 shows that nothing was painted.
    EXPECT_EQ(h.alpha(5, 5), 255);
    EXPECT_FALSE(h.engine().Finished());
}

TEST(PaintEngineManager, DestructionDuringAStrokeRunsItsTearDown) {
    StrokeHarness h;
    std::vector<std::string> log;
    h.pem->Init(h.view.get(), pemEraseLayer);
    h.pem->SetOnFinishedPainting([&](rtl::TObject*) { log.push_back("finished"); });
    h.view->OnDrawBackBuffer = [&](rtl::TObject*) { log.push_back("host draw"); };
    h.Press(10, 10);
    h.WaitRunning();
    // A running stroke holds one update lock on the view, and the tear-down has to give it back.
    EXPECT_EQ(h.view->LockUpdateCount(), 1);
    // The log is cleared so that it holds only what the destruction itself triggers.
    log.clear();
    h.pem.reset(); // capture still held: only the manager's end stops this stroke
    // The final repaint of the tear-down already draws through the host's own handler.
    EXPECT_EQ(log, (std::vector<std::string>{"finished", "host draw"}));
    EXPECT_EQ(h.view->LockUpdateCount(), 0);
    log.clear();
    h.view->Repaint(); // the host's own handler is back
    EXPECT_EQ(log, (std::vector<std::string>{"host draw"}));
}

TEST(PaintEngineManager, AViewFreedFirstEndsTheStrokeAndUnbinds) {
    StrokeHarness h;
    int finished = 0;
    h.pem->Init(h.view.get(), pemEraseLayer);
    h.pem->SetOnFinishedPainting([&](rtl::TObject*) { ++finished; });
    h.Press(10, 10);
    h.WaitRunning();
    // Free destroys the view, and release then gives up the pointer so that the harness does not
    // delete the view a second time.
    h.view->Free();
    h.view.release();
    // Freeing the view ends the running stroke exactly once and unbinds the engine from it.
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(h.pem->IsRunning());
    EXPECT_EQ(h.engine().Pictor(), nullptr);
    // Starting now only reports the missing view.
    vcl::DialogScript().ClearLog();
    h.pem->StartPainting();
    // Two dialog entries are logged, and the first names the missing view.
    ASSERT_EQ(vcl::DialogScript().Log().size(), 2u);
    EXPECT_EQ(vcl::DialogScript().Log()[0].Text, "pictor not assigned");
}

TEST(PaintEngineManager, GroupAndUpdateWritesDuringAStrokeAreDropped) {
    StrokeHarness h;
    h.pem->Init(h.view.get(), pemEraseLayer);
    tPePaintParams other;
    other.SetRadius(33);
    other.Step = 7;
    tPeHistoryParams hist;
    pictor::TIEBitmap hb(4, 4, pictor::ie24RGB);
    hist.SetHistorybitmap(&hb);
    h.Press(10, 10);
    h.WaitRunning();
    // All four writes arrive while the stroke runs.
    h.pem->SetpeParams_Paint(&other);
    h.pem->SetpeParams_History(&hist);
    h.pem->SetUpdateMode(umEachLine);
    h.pem->SetUpdatePriority(upLow);
    // The earlier values survive: radius 10, no history bitmap, stroke updates and high priority.
    EXPECT_EQ(h.pem->Params_Paint()->Radius(), 10u);
    EXPECT_EQ(h.pem->Params_History()->HistoryBitmap(), nullptr);
    EXPECT_EQ(h.pem->UpdateMode(), umEachStroke);
    EXPECT_EQ(h.pem->UpdatePriority(), upHigh);
    h.Release();
    // The same writes made after the release take effect.
    h.pem->SetpeParams_Paint(&other);
    h.pem->SetpeParams_History(&hist);
    h.pem->SetUpdateMode(umEachLine);
    h.pem->SetUpdatePriority(upLow);
    EXPECT_EQ(h.pem->Params_Paint()->Radius(), 33u);
    EXPECT_EQ(h.pem->Params_Paint()->Step, 7u);
    EXPECT_EQ(h.pem->Params_Paint()->Mode(), pemColor); // Assign copies the mode too
    EXPECT_EQ(h.pem->Params_History()->HistoryBitmap(), &hb);
    EXPECT_EQ(h.pem->UpdateMode(), umEachLine);
    EXPECT_EQ(h.pem->UpdatePriority(), upLow);
}

TEST(PaintEngineManager, SessionFlagsAreCaseSensitiveAndKeepLastFlagOnAMiss) {
    TPictorPaintEngineManager pem;
    TPESession& s = *pem.Engine()->Session();
    // Adding the same flag twice keeps one entry.
    pem.Session_AddFlag("A");
    pem.Session_AddFlag("A");
    EXPECT_EQ(s.Flags().Count(), 1);
    EXPECT_EQ(s.LastFlag, "A");
    // Removal compares case-sensitively, so a lower-case a matches nothing and both the list and
    // LastFlag stay as they were.
    pem.Session_RemoveFlag("a");
    EXPECT_EQ(s.Flags().Count(), 1);
    EXPECT_EQ(s.LastFlag, "A");
    pem.Session_AddFlag("B");
    EXPECT_EQ(s.LastFlag, "B");
    pem.Session_RemoveFlag("A");
    EXPECT_EQ(s.Flags().Count(), 1);
    EXPECT_EQ(s.Flags().Strings(0), "B");
    // Removing a listed flag clears LastFlag, even though B is still listed and was the last flag
    // added.
    EXPECT_EQ(s.LastFlag, "");
}

TEST(PaintEngineManager, SessionResetOnlyBetweenStrokes) {
    StrokeHarness h;
    h.pem->Init(h.view.get(), pemEraseLayer);
    // The manual-reset mode keeps the session across strokes, so only Session_Reset makes it new.
    h.pem->Params_Paint()->SetSessionMode(sm_KeepSessionMemory_UntilManualReset);
    h.Press(10, 10);
    h.WaitRunning();
    TPESession& s = *h.engine().Session();
    s.SetNew(false); // as a running session has it
    // A reset asked for mid-stroke does nothing.
    h.pem->Session_Reset();
    EXPECT_FALSE(s.New());
    h.Release();
    // Ending the stroke does not renew the session in this mode either.
    EXPECT_FALSE(s.New());
    h.pem->Session_Reset();
    EXPECT_TRUE(s.New());
}

TEST(PaintEngineManager, BothStartFormsDecideTheSessionAlike) {
    // The same script runs once with the argument false and once with true.
    for (const bool force : {false, true}) {
        StrokeHarness h;
        h.pem->Init(h.view.get(), pemEraseLayer);
        h.pem->Params_Paint()->SetSessionMode(sm_KeepSessionMemory_UntilManualReset);
        h.Press(10, 10);
        h.Release();
        // The first stroke leaves a session that holds memory.
        ASSERT_FALSE(h.engine().Session()->New());
        h.MoveTo(20, 20);
        // Capture is held by hand, as a press would hold it, so the second stroke starts from
        // StartPainting alone and Release ends it.
        h.view->SetMouseCapture(true);
        h.pem->StartPainting(force); // the argument changes nothing
        h.Release();
        // In either form, the second stroke keeps the first stroke's session.
        EXPECT_FALSE(h.engine().Session()->New()) << force;
    }
}

TEST(PaintEngineManager, EditedRectStartsInvertedAndStartingTwiceDoesNothing) {
    StrokeHarness h(40, 30);
    h.pem->Init(h.view.get(), pemEraseLayer);
    int started = 0;
    h.pem->SetOnStartedPainting([&](rtl::TObject*) { ++started; });
    h.Press(10, 10);
    // For a 40 x 30 view the rectangle starts inverted: left and top sit at the last column and
    // row, right and bottom at 0.
    EXPECT_EQ(h.pem->EditedRect(), rtl::Rect(39, 29, 0, 0));
    h.pem->StartPainting(); // signalled already: nothing
    h.WaitRunning();
    h.pem->StartPainting(); // running: nothing
    h.Release();
    // Only the press started a stroke.
    EXPECT_EQ(started, 1);
    // Neither of the redundant starts logs a dialog entry.
    EXPECT_EQ(vcl::DialogScript().Log().size(), 0u);
}
