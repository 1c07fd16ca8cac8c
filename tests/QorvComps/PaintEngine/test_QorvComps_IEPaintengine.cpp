// The engine's stroke life cycle: binding, the start checks with their messages, the session
// buffers over the session modes, the first-cycle and tear-down orders seen on the view and in
// the events, the cycle guard, termination and parameter changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <new>
#include <string>
#include <vector>
#include <stdexcept>

#include "StrokeHarness.h"

using namespace qorvcomps;
using pehar::StrokeHarness;

namespace {

std::string Joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& e : v) s += e + "\n";
    return s;
}

} // namespace

TEST(PaintEngineLife, StartAndEndOrderOnTheViewAndInTheEvents) {
    StrokeHarness h(40, 30);
    h.pem->Init(h.view.get(), pemEraseLayer);
    std::vector<std::string> log;
    h.pem->SetOnStartedPainting([&](rtl::TObject* s) {
        EXPECT_EQ(s, h.pem->Engine());
        log.push_back(std::string("started running=") + (h.pem->IsRunning() ? "1" : "0") +
                      " locks=" + std::to_string(h.view->LockUpdateCount()));
    });
    h.pem->SetOnFinishedPainting([&](rtl::TObject*) {
        log.push_back(std::string("finished running=") + (h.pem->IsRunning() ? "1" : "0") +
                      " locks=" + std::to_string(h.view->LockUpdateCount()));
    });
    h.Press(10, 10);
    h.view->CallLog = &log;
    pehar::HoldAt("CalcTranspTable");
    log.push_back("first cycle");
    h.Sample(10, 10);
    pehar::HoldAt("CheckStillRunning"); // second cycle: release now
    h.view->SetMouseCapture(false);
    h.Finish();
    h.view->CallLog = nullptr;
    // The first refresh of a stroke repaints everything; the dab of the first cycle follows.
    // The dab's own refresh falls inside the throttle; the tear-down unlocks, then reports, then
    // repaints once more.
    const std::vector<std::string> expected = {
        "first cycle", "started running=0 locks=0", "LockUpdate", "Repaint", "UnLockUpdateEx",
        "finished running=1 locks=0", "Repaint"};
    std::vector<std::string> got;
    for (const auto& e : log)
        if (e.rfind("UpdateRect", 0) != 0) got.push_back(e);
    EXPECT_EQ(got, expected) << Joined(log);
    EXPECT_EQ(h.view->LockUpdateCount(), 0);
    EXPECT_EQ(h.alpha(10, 10), 0); // the dab erased its centre
}

TEST(PaintEngineLife, EachStartCheckShowsItsMessageAndStartsNothing) {
    struct Case {
        const char* name;
        std::function<void(StrokeHarness&)> arrange;
        std::vector<std::pair<vcl::TDialogKind, std::string>> dialogs;
    };
    const std::string hist = "Error: History Bitmap and the current layer must have the same format:  pixel format, "
                             "width, height and alpha channel availability must match.";
    static pictor::TIEBitmap emptyBrush;
    static pictor::TIEBitmap smallHist(3, 3, pictor::ie24RGB);
    static pictor::TIEBitmap grey(40, 30, pictor::ie8g);
    const Case cases[] = {
        {"no view", [](StrokeHarness&) {},
         {{vcl::TDialogKind::MessageDlg, "pictor not assigned"}, {vcl::TDialogKind::MessageDlg, "Bitmap not assigned "}}},
        {"empty brush bitmap",
         [](StrokeHarness& h) {
             h.pem->Init(h.view.get(), pemEraseLayer);
             h.pem->Params_Paint()->Setbrushbitmap(&emptyBrush);
         },
         {{vcl::TDialogKind::MessageDlg, "Brush Bitmap has one dimension = 0"}}},
        {"custom retouch unassigned", [](StrokeHarness& h) { h.pem->Init(h.view.get(), pemRetouch); },
         {{vcl::TDialogKind::Message, "Error: Custom Retouch function must be assigned."}}},
        {"history missing", [](StrokeHarness& h) { h.pem->Init(h.view.get(), pemHistory); },
         {{vcl::TDialogKind::Message, hist}}},
        {"history of another size",
         [](StrokeHarness& h) {
             h.pem->Init(h.view.get(), pemHistory);
             h.pem->Params_History()->SetHistorybitmap(&smallHist);
         },
         {{vcl::TDialogKind::Message, hist}}},
        {"clone source missing", [](StrokeHarness& h) { h.pem->Init(h.view.get(), pemClone); },
         {{vcl::TDialogKind::Message, "Error: Clone-Source Bitmap must be assigned and must have the same pixel "
                                      "format as the current layer."}}},
        {"texture of another format",
         [](StrokeHarness& h) {
             h.pem->Init(h.view.get(), pemTexture);
             h.pem->Params_Texture()->SetTexturebitmap(&grey);
         },
         {{vcl::TDialogKind::Message, "Error: Texture Bitmap must be assigned and must have the same pixel format "
                                      "as the current layer."}}},
    };
    for (const Case& c : cases) {
        StrokeHarness h;
        c.arrange(h);
        vcl::DialogScript().ClearLog();
        h.view->SetMouseCapture(true);
        h.pem->StartPainting();
        EXPECT_FALSE(h.engine().StrokeRequested()) << c.name;
        const auto& log = vcl::DialogScript().Log();
        ASSERT_EQ(log.size(), c.dialogs.size()) << c.name;
        for (size_t i = 0; i < log.size(); ++i) {
            EXPECT_EQ(log[i].Kind, c.dialogs[i].first) << c.name;
            EXPECT_EQ(log[i].Text, c.dialogs[i].second) << c.name;
        }
    }
}

TEST(PaintEngineLife, LayersOfUnpaintableFormatsAreRefused) {
    for (const auto pf : {pictor::ie1g, pictor::ie48RGB}) {
        StrokeHarness h;
        h.view->Layers(0)->SetBitmap(std::make_unique<pictor::TIEBitmap>(8, 8, pf));
        EXPECT_THROW(h.pem->Init(h.view.get(), pemEraseLayer), rtl::Exception);
        EXPECT_EQ(h.engine().Pictor(), h.view.get()); // bound all the same
        // A stroke is refused with the same words instead of painting a layer it cannot read.
        vcl::DialogScript().ClearLog();
        h.view->SetMouseCapture(true);
        h.pem->StartPainting();
        EXPECT_FALSE(h.engine().StrokeRequested());
        ASSERT_EQ(vcl::DialogScript().Log().size(), 1u);
        EXPECT_EQ(vcl::DialogScript().Log()[0].Text, "Pixel Format not supported");
        EXPECT_EQ(vcl::DialogScript().Log()[0].Kind, vcl::TDialogKind::MessageDlg);
    }
}

TEST(PaintEngineLife, InitWithoutAViewUnbindsAndReleasesTheOldViewsHooks) {
    StrokeHarness h;
    h.pem->Init(h.view.get(), pemEraseLayer);
    EXPECT_EQ(h.engine().Bitmap(), h.view->IEBitmap());
    h.pem->Init(nullptr, pemEraseLayer);
    EXPECT_EQ(h.engine().Pictor(), nullptr);
    EXPECT_EQ(h.engine().Bitmap(), nullptr);
    EXPECT_TRUE(h.engine().Session()->New());
}

TEST(PaintEngineLife, StopBeforeTheFirstCycleRunsNoSetUpOrTearDown) {
    StrokeHarness h;
    h.pem->Init(h.view.get(), pemEraseLayer);
    int events = 0;
    h.pem->SetOnStartedPainting([&](rtl::TObject*) { ++events; });
    h.pem->SetOnFinishedPainting([&](rtl::TObject*) { ++events; });
    std::vector<std::string> log;
    h.view->CallLog = &log;
    h.Press(10, 10);
    h.pem->StopPainting();
    const uint64_t until = rtl::GetTickCount64() + 200;
    pehar::Pump([&] { return rtl::GetTickCount64() >= until; });
    h.view->CallLog = nullptr;
    EXPECT_EQ(events, 0);
    EXPECT_TRUE(log.empty()) << Joined(log);
    EXPECT_EQ(h.alpha(10, 10), 255);
}

TEST(PaintEngineLife, AStrokeReleasedBeforeItsFirstCyclePaintsOneSegment) {
    StrokeHarness h;
    h.pem->Init(h.view.get(), pemEraseLayer);
    h.pem->Params_Paint()->SetRadius(0);
    h.Press(10, 10);
    h.view->SetMouseCapture(false); // released at once; the host never calls StopPainting
    h.Finish();
    EXPECT_EQ(h.alpha(10, 10), 0);
    EXPECT_EQ(h.alpha(11, 10), 255);
    EXPECT_FALSE(h.pem->IsRunning());
}

TEST(PaintEngineLife, AThrowingHandlerEndsTheStrokeThroughTheGuard) {
    for (const int where : {0, 1}) { // 0: OnStartedPainting, 1: OnPainting
        StrokeHarness h;
        h.pem->Init(h.view.get(), pemEraseLayer);
        int debug = 0, finished = 0;
        h.engine().OnDebugging = [&](rtl::TObject*) { ++debug; };
        h.pem->SetOnFinishedPainting([&](rtl::TObject*) {
            ++finished;
            throw std::runtime_error("swallowed");
        });
        if (where == 0) h.pem->SetOnStartedPainting([](rtl::TObject*) { throw std::runtime_error("start"); });
        else h.pem->SetOnPainting([](rtl::TObject*, int32_t&, int32_t&) { throw std::runtime_error("paint"); });
        h.view->OnDrawBackBuffer = nullptr;
        h.Press(10, 10);
        // Move on with time passing, so that partial repaints (and OnPainting) come due.
        const auto ended = [&] { return !h.engine().StrokeRequested() && !h.engine().StrokeBusy(); };
        for (int i = 0; i < 10; ++i) {
            pehar::Pump([&] { return ended() || rtl::TThread::PendingSynchronizeName() == "ReadPointer"; });
            if (ended()) break;
            rtl::AdvanceManualClock(30);
            h.MoveTo(10 + 3 * i, 10);
            rtl::TThread::PumpOne();
        }
        ASSERT_TRUE(ended()) << where;
        EXPECT_EQ(debug, 1) << where;
        EXPECT_EQ(finished, 1) << where;
        EXPECT_FALSE(h.pem->IsRunning());
        EXPECT_EQ(h.view->LockUpdateCount(), 0) << where;
        EXPECT_FALSE(h.view->OnDrawBackBuffer.Assigned()) << where; // "unassigned" given back as such
        EXPECT_TRUE(h.view->MouseCapture()); // ended by the guard, not by the button
    }
}

// What a stroke failed on reaches the host by the time it hears the stroke end, and the next
// stroke starts with none: a host reading LastError then sees its own stroke's.
TEST(PaintEngineLife, TheErrorOfAStrokeReachesTheHostAtItsEndAndTheNextStartsClear) {
    StrokeHarness h;
    h.pem->Init(h.view.get(), pemEraseLayer);
    bool fail = true;
    std::vector<std::string> heard;
    h.pem->SetOnStartedPainting([&](rtl::TObject*) {
        if (fail) throw std::bad_alloc();
    });
    h.pem->SetOnFinishedPainting([&](rtl::TObject*) {
        std::string what = "none";
        if (const std::exception_ptr e = h.engine().LastError()) {
            try {
                std::rethrow_exception(e);
            } catch (const std::bad_alloc&) {
                what = "bad_alloc";
            } catch (...) {
                what = "other";
            }
        }
        heard.push_back(what + (h.view->LockUpdateCount() == 0 ? " unlocked" : " locked"));
    });
    h.Press(10, 10);
    h.Finish();
    EXPECT_EQ(h.alpha(10, 10), 255);
    ASSERT_TRUE(h.engine().LastError());
    fail = false;
    h.Press(10, 10);
    EXPECT_FALSE(h.engine().LastError()); // cleared as the stroke starts, not at its first cycle
    h.Sample(10, 10);
    h.Release();
    EXPECT_EQ(h.alpha(10, 10), 0);
    EXPECT_FALSE(h.engine().LastError());
    EXPECT_EQ(heard, (std::vector<std::string>{"bad_alloc unlocked", "none unlocked"}));
}

TEST(PaintEngineLife, SessionBuffersOverTheThreeModes) {
    // Erase at Transparence 100 over a pixel the host sets to 200 between two strokes: a new
    // session aims at 200 - 155 = 45, a kept one still at the first stroke's target 100, and
    // without a buffer the dab compounds: 200 * 100 / 255 = 78.
    const std::pair<tPeSessionMode, int> cases[] = {
        {sm_IgnoreSessionMemory, 78}, {sm_KeepSessionMemory_UntilNext, 45}, {sm_KeepSessionMemory_UntilManualReset, 100}};
    for (const auto& [mode, want] : cases) {
        StrokeHarness h(30, 20);
        h.pem->Init(h.view.get(), pemEraseLayer);
        h.pem->Params_Paint()->SetSessionMode(mode);
        h.pem->Params_Paint()->SetRadius(0);
        h.pem->Params_Paint()->SetTransp(100);
        h.Press(5, 5);
        h.Release();
        EXPECT_EQ(h.alpha(5, 5), 100) << int(mode);
        h.layer().AlphaChannel()->ScanLine(5)[5] = 200;
        h.Press(5, 5);
        h.Release();
        EXPECT_EQ(h.alpha(5, 5), want) << int(mode);
    }
}

TEST(PaintEngineLife, SessionResetOrANewLayerStartsANewSession) {
    StrokeHarness h(30, 20);
    h.pem->Init(h.view.get(), pemEraseLayer);
    h.pem->Params_Paint()->SetSessionMode(sm_KeepSessionMemory_UntilManualReset);
    h.pem->Params_Paint()->SetRadius(0);
    h.pem->Params_Paint()->SetTransp(100);
    h.Press(5, 5);
    h.Release();
    h.layer().AlphaChannel()->ScanLine(5)[5] = 200;
    h.pem->Session_Reset();
    h.Press(5, 5);
    h.Release();
    EXPECT_EQ(h.alpha(5, 5), 45); // a new target from 200 after the reset (kept: 100)
    // Another layer bound while nothing asks for a new session: the kept targets belong to the
    // old layer (its 100 at (5, 5) would raise this alpha of 40); the new layer gets its own.
    h.view->LayersAdd(pehar::Layer(12, 9, {1, 2, 3}, 40));
    h.pem->Init(h.view.get(), pemEraseLayer);
    h.engine().Session()->SetNew(false);
    h.Press(5, 5);
    h.Release();
    EXPECT_EQ(h.alpha(5, 5), 0);
}

TEST(PaintEngineLife, ParameterChangesDuringAStrokeAreIgnored) {
    StrokeHarness h;
    h.pem->Init(h.view.get(), pemEraseLayer);
    int events = 0;
    h.pem->SetOnSessionEvent([&](tPeCustomParams* g, TPESession* s) {
        EXPECT_EQ(g, h.pem->Params_Paint());
        EXPECT_EQ(s, h.engine().Session());
        ++events;
    });
    h.pem->Params_Paint()->SetFeather(3); // between strokes: reported, new session asked
    EXPECT_EQ(events, 1);
    h.Press(10, 10);
    h.WaitRunning();
    h.engine().Session()->SetNew(false);
    h.pem->Params_Paint()->SetFeather(7);
    h.pem->Params_Paint()->SetTransp(200); // the stroke keeps what it started with
    EXPECT_EQ(events, 1);
    EXPECT_FALSE(h.engine().Session()->New());
    h.Sample(12, 10);
    h.Release();
    EXPECT_EQ(h.alpha(12, 10), 0);
    // A change from an object that is no parameter group is a programming error.
    tPePaintParams& p = *h.pem->Params_Paint();
    rtl::TObject notAGroup;
    EXPECT_THROW(p.OnChanged(&notAGroup, ns_Needed), rtl::Exception);
}

TEST(PaintEngineLife, HistoryWithoutAlphaGainsAnOpaqueOneAtStart) {
    StrokeHarness h(20, 10);
    pictor::TIEBitmap hist(20, 10, pictor::ie24RGB);
    h.pem->Init(h.view.get(), pemHistory);
    h.pem->Params_History()->SetHistorybitmap(&hist);
    h.Press(5, 5);
    h.Release();
    ASSERT_TRUE(hist.HasAlphaChannel());
    EXPECT_EQ(hist.AlphaChannel()->ScanLine(9)[19], 255);
    EXPECT_EQ(vcl::DialogScript().Log().size(), 0u);
}

TEST(PaintEngineLife, AfterStopAndPumpTheWorkerReadsNoParameterBitmap) {
    StrokeHarness h(20, 10);
    auto hist = std::make_unique<pictor::TIEBitmap>(20, 10, pictor::ie24RGB);
    hist->AlphaChannel();
    h.pem->Init(h.view.get(), pemHistory);
    h.pem->Params_History()->SetHistorybitmap(hist.get());
    h.Press(5, 5);
    h.WaitRunning();
    // The host replaces the bitmap: stop, pump until the stroke is gone, then free it.
    h.pem->StopPainting();
    pehar::Pump([&] { return !h.pem->IsRunning() && !h.engine().StrokeBusy(); });
    hist.reset(); // under the address sanitizer a later read would be reported
    const uint64_t until = rtl::GetTickCount64() + 500;
    pehar::Pump([&] { return rtl::GetTickCount64() >= until; });
    EXPECT_FALSE(h.pem->IsRunning());
}

// ---- Without a worker ----

namespace {

// The window system as a hand on the pointer drives it: each pass of the application's messages
// puts the pointer where the path is at the clock's time since the stroke started, and lets the
// button go (the view loses its capture) once the path has ended.
struct TPathLoop : vcl::TMessageLoopBackend {
    std::function<void()> onPass;
    void ProcessEvents() override {
        if (onPass) onPass();
    }
    void WaitForEvents(int) override { ProcessEvents(); }
};

struct TLoopInstalled {
    vcl::TMessageLoopBackend* before = vcl::Application->Backend();
    explicit TLoopInstalled(vcl::TMessageLoopBackend* loop) { vcl::Application->SetBackend(loop); }
    ~TLoopInstalled() { vcl::Application->SetBackend(before); }
};

constexpr uint64_t kPathMs = 700;

rtl::TPoint PathAt(uint64_t t) {
    // A zigzag over the 40 x 30 layer, with steps of varied length between samples; the pointer
    // rests at the end.
    t = std::min(t, kPathMs);
    return rtl::Point(4 + static_cast<int>((t / 7) % 32), 4 + static_cast<int>((t * t / 1500) % 22));
}

struct PathStroke {
    const char* name;
    std::function<void(StrokeHarness&)> setUp;
};

// One stroke along the path; the pointer reads happen at the same clock times whichever thread
// draws it, so both must leave the same layer.
struct PathRun {
    StrokeHarness h{40, 30};
    uint64_t t0 = 0;
    bool started = false, released = false;
    int steps = 0;
    explicit PathRun(const PathStroke& s) {
        pehar::FillNoise(h.layer(), 7);
        s.setUp(h);
        // Large steps wait at least 5 ms before each read, so the clock moves along the path
        // (a small brush's waits may all be 0 ms); they also read up to 8 samples a cycle.
        h.pem->Params_Paint()->LargeSteps = true;
        h.pem->SetOnStartedPainting([this](rtl::TObject*) {
            t0 = rtl::GetTickCount64();
            started = true;
        });
    }
    // Moves the pointer to the path's point of now; true when that ended the path.
    bool Step() {
        if (!started || released) return released;
        if (++steps > 20000) {
            ADD_FAILURE() << "the clock does not move along the path";
            h.view->SetMouseCapture(false);
            return released = true;
        }
        const uint64_t t = rtl::GetTickCount64() - t0;
        h.MoveTo(PathAt(t).X, PathAt(t).Y);
        if (t >= kPathMs) {
            h.view->SetMouseCapture(false);
            released = true;
        }
        return released;
    }
    pehar::LayerBytes OnWorker() {
        EXPECT_TRUE(h.engine().Started());
        h.Press(PathAt(0).X, PathAt(0).Y);
        // The worker's steps at which the caller's pauses pass messages at the same clock time:
        // each pointer read, and the look at the capture that starts a cycle (the first one after
        // a dab's waits).
        for (bool end = false; !end;) {
            pehar::Pump([] {
                const std::string next = rtl::TThread::PendingSynchronizeName();
                return next == "ReadPointer" || next == "CheckStillRunning";
            });
            end = Step();
            rtl::TThread::PumpOne();
        }
        h.Finish();
        return pehar::Snap(h.layer());
    }
    // StartPainting returns once the stroke has ended.
    pehar::LayerBytes OnCaller() {
        EXPECT_FALSE(h.engine().Started());
        TPathLoop loop;
        loop.onPass = [this] { Step(); };
        TLoopInstalled installed(&loop);
        h.Press(PathAt(0).X, PathAt(0).Y);
        EXPECT_TRUE(released);
        EXPECT_FALSE(h.engine().StrokeBusy() || h.engine().StrokeRequested() || h.pem->IsRunning());
        EXPECT_FALSE(h.engine().StrokeOnCaller());
        return pehar::Snap(h.layer());
    }
};

} // namespace

TEST(PaintEngineWithoutWorker, AStrokeOnTheCallerPaintsWhatTheWorkerPaints) {
    const PathStroke strokes[] = {
        {"erase", [](StrokeHarness& h) { h.pem->Init(h.view.get(), pemEraseLayer); }},
        {"colour with the session buffer",
         [](StrokeHarness& h) {
             h.pem->Init(h.view.get(), pemColor);
             h.pem->Params_Paint()->SetSessionMode(sm_KeepSessionMemory_UntilNext);
             h.pem->Params_Paint()->SetTransp(120);
             h.pem->Params_Color()->SetColor(0x3060A0);
         }},
        {"blur",
         [](StrokeHarness& h) {
             h.pem->Init(h.view.get(), pemRetouch);
             h.pem->Params_Retouch()->SetKind(rk_blur);
             h.pem->Params_Retouch()->SetAmount(200);
         }},
        {"bulge, with the step time's waits",
         [](StrokeHarness& h) {
             h.pem->Init(h.view.get(), pemDeformations);
             h.pem->Params_Paint()->SetRadius(6);
             auto& w = *h.pem->Params_Warp();
             w.SetKind(dk_Bulge);
             w.SetAmount(200);
             w.SetStep(10);
             w.SetStepTime(50);
         }},
    };
    for (const PathStroke& s : strokes) {
        SCOPED_TRACE(s.name);
        pehar::LayerBytes before, onWorker, onCaller;
        {
            PathRun run(s);
            before = pehar::Snap(run.h.layer());
            onWorker = run.OnWorker();
        }
        {
            rtl::TThreadStartRefusal noThread;
            PathRun run(s);
            onCaller = run.OnCaller();
            EXPECT_EQ(run.h.view->LockUpdateCount(), 0);
        }
        EXPECT_NE(onWorker, before); // the stroke painted
        EXPECT_TRUE(onCaller == onWorker);
    }
}

TEST(PaintEngineWithoutWorker, AnOwnerOrViewThatGoesDuringTheStrokeEndsItThere) {
    // The window closes in the middle of a stroke drawn inside StartPainting: the engine, or the
    // view, goes during one of the stroke's passes of messages. Nothing of either is touched
    // afterwards (the address sanitizer reports it), and the view is given back unlocked.
    for (const bool viewGoes : {false, true}) {
        SCOPED_TRACE(viewGoes ? "the view goes" : "the engine goes");
        rtl::TThreadStartRefusal noThread;
        StrokeHarness h(40, 30);
        h.pem->Init(h.view.get(), pemEraseLayer);
        int passes = 0, finished = 0, locksAtEnd = -1;
        pictor::TPictorView* view = h.view.get(); // still whole while its end is being told
        h.pem->SetOnFinishedPainting([&](rtl::TObject*) {
            ++finished;
            locksAtEnd = view->LockUpdateCount();
        });
        TPathLoop loop;
        loop.onPass = [&] {
            if (!h.pem || !h.view) return;
            h.MoveTo(5 + passes % 20, 10);
            if (++passes < 12) return;
            if (viewGoes) h.view.reset();
            else h.pem.reset();
        };
        TLoopInstalled installed(&loop);
        qorvcomps::TPictorPaintEngineManager* pem = h.pem.get();
        h.MoveTo(5, 10);
        h.view->SetMouseCapture(true);
        pem->StartPainting();
        EXPECT_EQ(passes, 12);
        EXPECT_EQ(finished, 1);
        EXPECT_EQ(locksAtEnd, 0);
        if (viewGoes) {
            ASSERT_TRUE(h.pem);
            EXPECT_FALSE(h.engine().StrokeOnCaller() || h.engine().StrokeBusy() || h.pem->IsRunning());
            EXPECT_EQ(h.engine().Pictor(), nullptr);
        } else {
            ASSERT_TRUE(h.view);
            EXPECT_EQ(h.view->LockUpdateCount(), 0);
            EXPECT_LT(h.alpha(5, 10), 255); // it had painted before the end
        }
    }
}

TEST(PaintEngineWithoutWorker, AStrokeReleasedBeforeItsFirstSamplePaintsItsDab) {
    // On a slow machine the button may go up before the stroke drawn inside StartPainting has read
    // the pointer once: at its first pass of messages (before the first cycle looks at the capture)
    // or at a later one, with or without the host stopping the stroke as it hears the release.
    // The dab under the press is painted all the same, and nothing else.
    for (const int releaseAtPass : {1, 2, 3})
        for (const bool hostStops : {false, true}) {
            SCOPED_TRACE(testing::Message() << "released at pass " << releaseAtPass << (hostStops ? ", host stops" : ""));
            rtl::TThreadStartRefusal noThread;
            StrokeHarness h;
            h.pem->Init(h.view.get(), pemEraseLayer);
            h.pem->Params_Paint()->SetRadius(0);
            int passes = 0;
            TPathLoop loop;
            loop.onPass = [&] {
                if (++passes != releaseAtPass) return;
                h.view->SetMouseCapture(false);
                if (hostStops) h.pem->StopPainting();
            };
            TLoopInstalled installed(&loop);
            h.Press(10, 10);
            EXPECT_GE(passes, releaseAtPass);
            EXPECT_FALSE(h.engine().StrokeOnCaller() || h.engine().StrokeBusy() || h.pem->IsRunning());
            EXPECT_EQ(h.alpha(10, 10), 0);
            EXPECT_EQ(h.alpha(11, 10), 255);
            EXPECT_EQ(h.alpha(9, 10), 255);
        }
}
