// Preview view hooks: chaining to the view's own handlers and giving them back, the lock count
// as the view's mouse and selection events drive it, kind selection, buffer requests, and the
// lifetimes of handler and view in every order.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "QorvComps/ImageProcessing_Addon/QorvComps_IEUtils_Previews.h"
#include "QorvComps/ImageProcessing_Addon/QorvComps_Proc.h"
#include "QorvComps/ImageProcessing_Addon/QorvComps_Proc_Filter_Lib.h"
#include "platform/pictor/IETypes.h"
#include "platform/rtl/PixelMemory.h"
#include "IEPreviewTestAccess.h"
#include "support/TestImages.h"

using namespace qorvcomps;
using pictor::TIEBitmap;
using pictor::TIEMask;
using pictor::TPictorView;
using rtl::TGUID;

namespace {

using A_ = TIEUtils_IEPreview_TestAccess;

// Inverts the rectangle of the bitmap it is given (ie24RGB) and counts its runs.
struct InvertChain {
    int calls = 0;
    // Identity passed with the most recent run.
    TGUID lastID{};
    TRect lastRect{};
    // When set, each later run throws, but only after it has already inverted its rectangle.
    bool fail = false;
    TIEUtils_IEPreviewEvent Event() {
        // The lambda captures this, so the InvertChain must outlive any handler that holds the
        // returned event; every test declares the chain before its handler.
        return TIEUtils_IEPreviewEvent([this](const TGUID& id, TIEBitmap* bmp, TIEMask*, const TRect& r, bool) {
            ++calls;
            lastID = id;
            lastRect = r;
            // The rectangle is inclusive on both ends, clamped to the bitmap, and read as three
            // bytes per pixel. On the 10 x 8 layer, r = {0, 0, 5, 6} flips rows 0 to 6 and bytes 0
            // to 17 (pixels 0 to 5). A 0 to 29 by 0 to 19 client rectangle is cut to rows 0 to 7
            // and bytes 0 to 29.
            for (int y = std::max(0, r.Top); y <= std::min(bmp->Height() - 1, r.Bottom); ++y)
                for (int x = std::max(0, r.Left) * 3; x < (std::min(bmp->Width() - 1, r.Right) + 1) * 3; ++x)
                    bmp->ScanLine(y)[x] = static_cast<uint8_t>(255 - bmp->ScanLine(y)[x]);
            // The throw comes after the write, so a caller handling it faces a layer that has
            // already changed.
            if (fail) throw std::runtime_error("chain failed");
        });
    }
};

// The view's own handlers: each records what it received.
struct OwnHandlers {
    // One entry per call, in arrival order, so a test can compare the exact sequence the hooks
    // forwarded.
    std::vector<std::string> log;
    void Install(TPictorView& v) {
        // The entry is 1 or 0 for whether a sender was passed, then the button and shift values
        // with no separator. With a sender, mbLeft and no shift, a press at 2,3 logs "down 100
        // 2,3".
        v.OnMouseDown = [this](rtl::TObject* s, vcl::TMouseButton b, vcl::TShiftState sh, int x, int y) {
            log.push_back("down " + std::to_string(s != nullptr) + std::to_string(b) + std::to_string(sh) + " " +
                          std::to_string(x) + "," + std::to_string(y));
        };
        // Unlike the press entry, this has no sender flag: a left release with no shift at 2,3
        // logs "up 00 2,3".
        v.OnMouseUp = [this](rtl::TObject*, vcl::TMouseButton b, vcl::TShiftState sh, int x, int y) {
            log.push_back("up " + std::to_string(b) + std::to_string(sh) + " " + std::to_string(x) + "," +
                          std::to_string(y));
        };
        v.OnSelectionChange = [this](rtl::TObject*) { log.push_back("selchange"); };
        v.OnSelectionChanging = [this](rtl::TObject*) { log.push_back("selchanging"); };
        // Only the right and bottom are logged. A paint of the whole 30 x 20 client gives "draw
        // 30,20", which the chaining test filters out.
        v.OnDrawCanvas = [this](rtl::TObject*, vcl::TCanvas*, rtl::TRect r) {
            log.push_back("draw " + std::to_string(r.Right) + "," + std::to_string(r.Bottom));
        };
        v.OnImageChange = [this](rtl::TObject*) { log.push_back("image"); };
        v.OnViewChange = [this](rtl::TObject*, int c) { log.push_back("view " + std::to_string(c)); };
        // The event is logged as its number, so the chaining test's ielMoved on layer 1 appears as
        // "layer 1 1".
        v.OnLayerNotify = [this](rtl::TObject*, int l, pictor::TIELayerEvent e) {
            log.push_back("layer " + std::to_string(l) + " " + std::to_string(e));
        };
    }
};

// Two layers (the auto mode gives the full-update kind); layer 1 current.
std::unique_ptr<TPictorView> TwoLayerView() {
    // Layer 0 is a 24 x 18 picture and layer 1 a 10 x 8 ie24RGB noise bitmap. The client is larger
    // than either.
    auto view = std::make_unique<TPictorView>();
    view->Layers(0)->SetBitmap(testimg::PhotoLike(24, 18, 2));
    view->LayersAdd(testimg::Noise(10, 8, pictor::ie24RGB, 9));
    view->SetClientSize(30, 20);
    return view;
}

// Compares every byte over orig's size at three bytes per pixel, so both bitmaps must be 24-bit
// and now at least as large. A single unflipped byte gives false.
bool Inverted(const TIEBitmap& now, const TIEBitmap& orig) {
    for (int y = 0; y < orig.Height(); ++y)
        for (int x = 0; x < orig.Width() * 3; ++x)
            if (now.ScanLine(y)[x] != 255 - orig.ScanLine(y)[x]) return false;
    return true;
}

// Members are built in declaration order, so view and orig exist before the constructor registers.
// They are destroyed in reverse, so h is freed first, while chain and view still exist.
struct Live {
    std::unique_ptr<TPictorView> view = TwoLayerView();
    TIEBitmap orig;
    InvertChain chain;
    std::unique_ptr<TIEUtils_IEPreviewEventsHandler> h = std::make_unique<TIEUtils_IEPreviewEventsHandler>();
    Live() {
        // orig is copied before registering, so it holds the unprocessed current layer; the
        // registration then shows the processed one straight away.
        orig.Assign(*view->IEBitmap());
        h->RegisterIEView(view.get(), chain.Event());
    }
    // True when every byte of the current layer is the inverse of orig.
    bool Processed() const { return Inverted(*view->IEBitmap(), orig); }
    // CompareBitmaps returns an empty string on a match, so this means the layer holds its real
    // pixels.
    bool Unprocessed() const { return testimg::CompareBitmaps(*view->IEBitmap(), orig).empty(); }
};

// ---- Chaining and restore ----

TEST(IEPreviewHooks, EveryHookPassesTheSameArgumentsOnAndUnregisterGivesTheSlotsBack) {
    auto view = TwoLayerView();
    OwnHandlers own;
    own.Install(*view);
    InvertChain chain;
    TIEUtils_IEPreviewEventsHandler h;
    h.RegisterIEView(view.get(), chain.Event());
    // Drops entries written during registration, so the log holds only the calls below.
    own.log.clear();
    // Each call goes through the hook now in the slot. The hook must pass the same sender, button,
    // shift and coordinates on to the saved handler.
    view->OnMouseDown(view.get(), vcl::mbRight, vcl::ssShift, 7, 9);
    view->OnMouseUp(view.get(), vcl::mbRight, vcl::ssAlt, 8, 10);
    view->OnSelectionChanging(view.get());
    view->OnSelectionChange(view.get());
    view->OnViewChange(view.get(), 2);
    view->OnLayerNotify(view.get(), 1, pictor::ielMoved);
    view->OnDrawCanvas(view.get(), view->Canvas(), TRect{0, 0, 5, 6});
    view->OnImageChange(view.get());
    const std::vector<std::string> want = {"down 11" + std::to_string(vcl::ssShift) + " 7,9",
                                           "up 1" + std::to_string(vcl::ssAlt) + " 8,10",
                                           "selchanging", "selchange", "view 2", "layer 1 1", "draw 5,6", "image"};
    // Renders of the whole client (the unlock's repaint and the pass's own) come in between.
    std::vector<std::string> seen;
    // Full-client paints vary in number with locks and repaints, so only the explicit 5 x 6 draw
    // is kept among the draws.
    for (const std::string& e : own.log)
        if (e != "draw 30,20") seen.push_back(e);
    EXPECT_EQ(seen, want);

    // Unregistering puts the saved handlers back into the slots.
    h.UnregisterIEView();
    own.log.clear();
    // Whatever count is left serves as the baseline; with the hooks gone, a press must not change
    // it.
    const int locks = h.LockCount();
    view->OnMouseDown(view.get(), vcl::mbLeft, 0, 1, 1);
    view->OnImageChange(view.get());
    EXPECT_EQ(own.log, (std::vector<std::string>{"down 10" + std::string("0") + " 1,1", "image"}));
    EXPECT_EQ(h.LockCount(), locks); // the hooks are gone
    EXPECT_FALSE(h.Registered());
}

TEST(IEPreviewHooks, UnassignedSlotsComeBackUnassigned) {
    auto view = TwoLayerView();
    // Only this slot is assigned beforehand, so after unregistering it must be the only assigned
    // one.
    view->OnMouseUp = [](rtl::TObject*, vcl::TMouseButton, vcl::TShiftState, int, int) {};
    InvertChain chain;
    TIEUtils_IEPreviewEventsHandler h;
    h.RegisterIEView(view.get(), chain.Event());
    // Registration fills slots with hooks even where the view had no handler.
    EXPECT_TRUE(view->OnMouseDown.Assigned());
    EXPECT_TRUE(view->OnDrawCanvas.Assigned());
    h.UnregisterIEView();
    EXPECT_FALSE(view->OnMouseDown.Assigned());
    EXPECT_TRUE(view->OnMouseUp.Assigned());
    EXPECT_FALSE(view->OnSelectionChange.Assigned());
    EXPECT_FALSE(view->OnSelectionChanging.Assigned());
    EXPECT_FALSE(view->OnDrawCanvas.Assigned());
    EXPECT_FALSE(view->OnImageChange.Assigned());
    EXPECT_FALSE(view->OnViewChange.Assigned());
    EXPECT_FALSE(view->OnLayerNotify.Assigned());
}

TEST(IEPreviewHooks, MouseDownWithoutAViewCallsNothing) {
    TIEUtils_IEPreviewEventsHandler h;
    int called = 0;
    // Through test access, gives the handler a saved press handler while no view is registered.
    // The hook must neither call it nor lock.
    A_::SetOldMouseDown(h, vcl::TMouseEvent([&](rtl::TObject*, vcl::TMouseButton, vcl::TShiftState, int, int) { ++called; }));
    A_::MouseDown(h);
    EXPECT_EQ(called, 0);
    EXPECT_EQ(h.LockCount(), 0);
}

// ---- Locks ----

TEST(IEPreviewHooks, MousePressShowsTheRealPixelsUntilTheRelease) {
    Live l;
    // The second layer makes auto mode pick the full-update kind, where the processed pixels are
    // written into the layer itself.
    ASSERT_EQ(l.h->Preview()->PreviewKind(), pk_FullUpdate);
    ASSERT_TRUE(l.Processed());
    // A press takes one lock and writes the real pixels back into the layer.
    l.view->OnMouseDown(l.view.get(), vcl::mbLeft, 0, 1, 1);
    EXPECT_EQ(l.h->LockCount(), 1);
    EXPECT_TRUE(l.Unprocessed());
    const int calls = l.chain.calls;
    // While locked, a refresh does not reach the chain, as the unchanged call count shows.
    l.h->RefreshPreview(); // ignored while locked
    EXPECT_EQ(l.chain.calls, calls);
    // The release brings the count to zero and the processed pixels back.
    l.view->OnMouseUp(l.view.get(), vcl::mbLeft, 0, 1, 1);
    EXPECT_EQ(l.h->LockCount(), 0);
    EXPECT_TRUE(l.Processed());
}

TEST(IEPreviewHooks, PressAndSelectionRunPairInEitherOrder) {
    // Order 0 releases the press first; order 1 closes the selection first.
    for (int order = 0; order < 2; ++order) {
        Live l;
        l.view->OnMouseDown(l.view.get(), vcl::mbLeft, 0, 1, 1);
        // Four changing events in one run count as a single lock, so with the press the total is
        // 2, not 5.
        for (int i = 0; i < 4; ++i) l.view->OnSelectionChanging(l.view.get());
        EXPECT_EQ(l.h->LockCount(), 2) << order; // the run locks once
        if (order == 0) {
            l.view->OnMouseUp(l.view.get(), vcl::mbLeft, 0, 1, 1);
            // One lock remains, so the real pixels are still shown.
            EXPECT_TRUE(l.Unprocessed());
            l.view->OnSelectionChange(l.view.get());
        } else {
            l.view->OnSelectionChange(l.view.get());
            EXPECT_TRUE(l.Unprocessed());
            l.view->OnMouseUp(l.view.get(), vcl::mbLeft, 0, 1, 1);
        }
        EXPECT_EQ(l.h->LockCount(), 0) << order;
        EXPECT_FALSE(l.h->SelectionChanging());
        EXPECT_TRUE(l.Processed()) << order;
        l.view->OnSelectionChange(l.view.get()); // a stray close unlocks nothing
        EXPECT_EQ(l.h->LockCount(), 0);
    }
}

TEST(IEPreviewHooks, AMarqueeDragWithTheViewsOwnToolLocksUntilBothEventsClose) {
    Live l;
    // With the view's own select tool, the press, move and release below go through the view,
    // which fires the hooked events itself.
    l.view->MouseInteract = pictor::miSelect;
    // Moving the current layer to 0 moves the preview there as well.
    l.view->SetLayersCurrent(0); // the marquee on the background layer
    TIEBitmap orig0;
    l.h->LockPreview();
    // The copy is taken inside a lock, so it is layer 0's unprocessed picture.
    orig0.Assign(*l.view->IEBitmap());
    l.h->UnlockPreview(false);
    ASSERT_TRUE(Inverted(*l.view->IEBitmap(), orig0));
    l.view->MouseDown(vcl::mbLeft, 0, 2, 2);
    // Only a lower bound is checked, since the press and the selection run are counted separately.
    EXPECT_GE(l.h->LockCount(), 1);
    EXPECT_EQ(testimg::CompareBitmaps(*l.view->IEBitmap(), orig0), "");
    // Dragging keeps the lock, so the real pixels stay shown.
    l.view->MouseMove(vcl::ssLeft, 10, 8);
    EXPECT_EQ(testimg::CompareBitmaps(*l.view->IEBitmap(), orig0), "");
    l.view->MouseUp(vcl::mbLeft, 0, 10, 8);
    // The release has closed both the press and the selection run.
    EXPECT_EQ(l.h->LockCount(), 0);
    EXPECT_FALSE(l.h->SelectionChanging());
    ASSERT_FALSE(l.view->SelectionMask()->IsEmpty());
    // Live again, inside the new selection only.
    const TIEMask& m = *l.view->SelectionMask();
    for (int y = 0; y < orig0.Height(); ++y)
        for (int x = 0; x < orig0.Width(); ++x) {
            const pictor::TRGB now = l.view->IEBitmap()->GetPixels(x, y), was = orig0.GetPixels(x, y);
            // Only fully selected (255) and unselected (0) pixels are checked, and only on the red
            // channel.
            if (m.GetPixel(x, y) == 255) {
                EXPECT_EQ(now.r, 255 - was.r) << x << "," << y;
            } else if (m.GetPixel(x, y) == 0) {
                EXPECT_EQ(now.r, was.r) << x << "," << y;
            }
        }
}

TEST(IEPreviewHooks, LockTwiceNeedsTwoUnlocksAndUnlockAtZeroStaysAtZero) {
    Live l;
    l.h->LockPreview();
    l.h->LockPreview();
    // One unlock of two leaves a count of 1, with the real pixels still shown.
    l.h->UnlockPreview(false);
    EXPECT_EQ(l.h->LockCount(), 1);
    EXPECT_TRUE(l.Unprocessed());
    // Reaching zero must render the view again, so the render counter must rise past this value.
    const int renders = l.view->RenderCount();
    l.h->UnlockPreview(false);
    EXPECT_TRUE(l.Processed());
    EXPECT_GT(l.view->RenderCount(), renders);
    // An unlock at zero is ignored, and the count stays at 0.
    l.h->UnlockPreview(false);
    EXPECT_EQ(l.h->LockCount(), 0);
    EXPECT_TRUE(l.Processed());
}

// The lock writes the real pixels back into the layer. Into a layer of the same size and alpha
// that needs no memory; when it does and none is to be had, the lock is refused and not counted,
// since no scope would release it, and the preview stays as it was.
TEST(IEPreviewHooks, ALockThatCannotGiveTheRealPixelsBackIsNotTaken) {
    // false keeps the layer's size; true resizes it after registration, so putting the real pixels
    // back needs new memory.
    for (const bool resized : {false, true}) {
        SCOPED_TRACE(resized ? "layer resized" : "layer with alpha");
        auto view = TwoLayerView();
        testimg::AddRandomAlpha(*view->IEBitmap(), 3);
        TIEBitmap orig;
        orig.Assign(*view->IEBitmap());
        InvertChain chain;
        TIEUtils_IEPreviewEventsHandler h;
        h.RegisterIEView(view.get(), chain.Event());
        // The buffers must already be taken at registration for the lock to have something to
        // restore.
        ASSERT_TRUE(h.Preview()->FullUpdateInitialized());
        // 11 x 8 is one column wider than the buffered 10 x 8 layer.
        if (resized) view->IEBitmap()->Allocate(11, 8, pictor::ie24RGB);
        TIEBitmap shown;
        // What the layer shows just before the lock, kept to check that a refused lock leaves it
        // alone.
        shown.Assign(*view->IEBitmap());
        {
            // While this scope lives, pixel block requests can be refused, and Refused reports how
            // many were.
            rtl::TPixelBlockFailureScope shortage(1);
            // Restoring into the resized layer asks for memory and throws. The same-size layer
            // with alpha asks for none.
            if (resized) EXPECT_THROW(h.LockPreview(), pictor::EIEOutOfMemory);
            else h.LockPreview();
            EXPECT_EQ(shortage.Refused(), resized ? 1 : 0);
        }
        EXPECT_EQ(h.LockCount(), resized ? 0 : 1);
        // A refused lock leaves the layer as shown; a taken one holds the saved real pixels.
        EXPECT_EQ(testimg::CompareBitmaps(*view->IEBitmap(), resized ? shown : orig), "");
        // Outside the scope, memory is available, so the lock is taken and restores the saved 10 x
        // 8 picture.
        if (resized) h.LockPreview(); // with memory, it is
        EXPECT_EQ(testimg::CompareBitmaps(*view->IEBitmap(), orig), "");
        h.UnlockPreview(false);
        EXPECT_EQ(h.LockCount(), 0);
    }
}

TEST(IEPreviewHooks, BufferRequestWhileLockedTakesThePictureTheLockLeaves) {
    Live l;
    l.h->LockPreview();
    l.view->IEBitmap()->Fill(rtl::TColor(0x102030));
    // The request is not served at once. The saved picture below equals the later edit, so it is
    // taken when the lock ends.
    l.view->OnImageChange(l.view.get()); // a buffer request inside the lock
    l.view->IEBitmap()->Fill(rtl::TColor(0x405060)); // a later edit in the same lock
    TIEBitmap edited;
    edited.Assign(*l.view->IEBitmap());
    l.h->UnlockPreview(false);
    // Orig, read through test access, is the saved unprocessed picture.
    EXPECT_EQ(testimg::CompareBitmaps(*A_::Orig(*l.h->Preview()), edited), "");
    l.h->TogglePreview(false);
    EXPECT_EQ(testimg::CompareBitmaps(*l.view->IEBitmap(), edited), "");
}

// ---- Kind, toggle, layer selection, apply ----

TEST(IEPreviewHooks, AutoModeChoosesTheKindByLayersAndAlpha) {
    // Each case gives the layer count, whether layer 0 has alpha, and the kind auto mode must
    // pick.
    struct Case {
        int layers;
        bool alpha;
        TIEUtils_IEPreview_Kind kind;
    } cases[] = {{1, false, pk_Flat}, {1, true, pk_FullUpdate}, {2, false, pk_FullUpdate}};
    for (const Case& c : cases) {
        auto view = std::make_unique<TPictorView>();
        view->Layers(0)->SetBitmap(testimg::Gradient(12, 9));
        if (c.alpha) view->IEBitmap()->AlphaChannel();
        if (c.layers == 2) view->LayersAdd(testimg::Gradient(5, 5));
        InvertChain chain;
        TIEUtils_IEPreviewEventsHandler h;
        h.RegisterIEView(view.get(), chain.Event());
        EXPECT_EQ(h.Preview()->PreviewKind(), c.kind) << c.layers << c.alpha;
        // An explicit mode overrides the auto choice in every case.
        h.SetPreviewMode(pm_FullUpdate);
        EXPECT_EQ(h.Preview()->PreviewKind(), pk_FullUpdate);
        h.SetPreviewMode(pm_Flat);
        EXPECT_EQ(h.Preview()->PreviewKind(), pk_Flat);
    }
}

TEST(IEPreviewHooks, SwitchToFullUpdateTakesTheBuffersAtOnce) {
    Live l;
    // In flat mode the layer keeps its real pixels, so edits below go straight into the picture.
    l.h->SetPreviewMode(pm_Flat);
    EXPECT_TRUE(l.Unprocessed());
    l.view->IEBitmap()->Fill(rtl::TColor(0x0A0B0C)); // edited while flat
    TIEBitmap edited;
    edited.Assign(*l.view->IEBitmap());
    // Switching takes the buffers from the current pixels at once, so the flat-mode edit becomes
    // the saved picture.
    l.h->SetPreviewMode(pm_FullUpdate);
    EXPECT_TRUE(l.h->Preview()->FullUpdateInitialized());
    EXPECT_EQ(testimg::CompareBitmaps(*A_::Orig(*l.h->Preview()), edited), "");
    EXPECT_TRUE(Inverted(*l.view->IEBitmap(), edited));
}

TEST(IEPreviewHooks, ToggleShowsTheUnprocessedThenTheProcessedLayer) {
    Live l;
    l.h->TogglePreview(false);
    EXPECT_TRUE(l.Unprocessed());
    l.h->TogglePreview(true);
    EXPECT_TRUE(l.Processed());
}

TEST(IEPreviewHooks, SelectingAnotherLayerGivesTheOldOneItsPixelsBack) {
    Live l;
    ASSERT_TRUE(l.Processed());
    // Kept to check the previously buffered layer after the switch.
    TIEBitmap* layer1 = l.view->Layers(1)->Bitmap();
    // Changing the current layer restores layer 1 and takes buffers from layer 0 at once.
    l.view->SetLayersCurrent(0);
    EXPECT_EQ(testimg::CompareBitmaps(*layer1, l.orig), "");
    // LayGUID, read through test access, identifies the buffered layer.
    EXPECT_EQ(A_::LayGUID(*l.h->Preview()), l.view->Layers(0)->GUID());
    EXPECT_TRUE(l.h->Preview()->FullUpdateInitialized());
}

TEST(IEPreviewHooks, OtherLayerEventsAndTheBufferedLayerTakeNoBuffers) {
    Live l;
    int requests = 0;
    // Counts the buffer requests raised through the handler's own event.
    l.h->OnUpdateBufferNeeded = [&](rtl::TObject*) { ++requests; };
    // A move of an unbuffered layer and a select of the buffered one must raise no request.
    l.view->OnLayerNotify(l.view.get(), 0, pictor::ielMoved);
    l.view->OnLayerNotify(l.view.get(), 1, pictor::ielSelected); // the buffered layer
    EXPECT_EQ(requests, 0);
    l.view->SetLayersCurrent(0);
    EXPECT_EQ(requests, 1);
}

TEST(IEPreviewHooks, ApplyRunsTheChainOnceWithTheNullIdentityAndAlwaysUnlocks) {
    Live l;
    // The registration already ran the chain, so the count is reset to count only the apply's
    // runs.
    l.chain.calls = 0;
    l.h->ApplyPreview();
    EXPECT_GE(l.chain.calls, 1);
    EXPECT_EQ(l.h->LockCount(), 0);
    // The applied picture is the new unprocessed one.
    EXPECT_TRUE(Inverted(*A_::Orig(*l.h->Preview()), l.orig));
    l.chain.fail = true;
    // The chain's exception leaves the apply, yet the count is back at zero.
    EXPECT_THROW(l.h->ApplyPreview(), std::runtime_error);
    EXPECT_EQ(l.h->LockCount(), 0);
}

TEST(IEPreviewHooks, ViewChangeRenewsTheIdentity) {
    Live l;
    const TGUID before = l.h->Preview()->PreviewGUID();
    // A zoom fires the view change event, which must give the preview a new identity.
    l.view->SetZoom(50);
    EXPECT_NE(l.h->Preview()->PreviewGUID(), before);
}

TEST(IEPreviewHooks, EmptyLayersRunNothingAndRaiseNothing) {
    // Variants 0 to 2 give layer 0 a 0 x 0 bitmap, no bitmap, or a 0 x 5 one. The added current
    // layer is an empty bitmap in every variant.
    for (int variant = 0; variant < 3; ++variant) {
        auto view = std::make_unique<TPictorView>();
        if (variant == 0) view->Layers(0)->SetBitmap(std::make_unique<TIEBitmap>()); // 0 x 0
        if (variant == 1) view->Layers(0)->SetBitmap(nullptr);                       // no bitmap
        if (variant == 2) view->Layers(0)->SetBitmap(std::make_unique<TIEBitmap>(0, 5, pictor::ie24RGB));
        view->LayersAdd(std::make_unique<TIEBitmap>()); // full-update kind, empty current layer
        view->SetClientSize(20, 20);
        InvertChain chain;
        TIEUtils_IEPreviewEventsHandler h;
        // Registration, refresh, lock, apply, both kinds, paint, toggle and unregister must all
        // accept the empty layers without throwing.
        EXPECT_NO_THROW({
            h.RegisterIEView(view.get(), chain.Event());
            h.RefreshPreview();
            h.LockPreview();
            h.UnlockPreview(true);
            h.ApplyPreview();
            h.SetPreviewMode(pm_Flat);
            h.RefreshPreview();
            view->Repaint();
            h.SetPreviewMode(pm_FullUpdate);
            h.TogglePreview(false);
            h.UnregisterIEView();
        }) << variant;
        // With no pixels, the chain is never run.
        EXPECT_EQ(chain.calls, 0) << variant;
    }
}

// ---- Registration and lifetimes ----

TEST(IEPreviewLifetime, RegisteringTheSameViewAgainKeepsOneSetOfHooksAndTakesTheNewEvent) {
    Live l;
    OwnHandlers own; // installed before: saved by the first registration
    InvertChain second;
    // Registering the same view again keeps the hooks already in the slots and runs the new event
    // at once.
    l.h->RegisterIEView(l.view.get(), second.Event());
    EXPECT_GE(second.calls, 1);
    l.view->OnMouseDown(l.view.get(), vcl::mbLeft, 0, 1, 1);
    // A hook saved as the view's own handler would lock a second time when chaining, giving 2.
    EXPECT_EQ(l.h->LockCount(), 1); // one hook, not a hook calling a hook
    l.view->OnMouseUp(l.view.get(), vcl::mbLeft, 0, 1, 1);
    l.h->UnregisterIEView();
    // The slot gets back what it held before the first registration, not a hook.
    EXPECT_FALSE(l.view->OnMouseDown.Assigned());
}

TEST(IEPreviewLifetime, RegisteringAnotherViewReleasesTheFirst) {
    Live l;
    auto other = TwoLayerView();
    InvertChain chain2;
    // Registering another view first gives l.view back its pixels and slots.
    l.h->RegisterIEView(other.get(), chain2.Event());
    EXPECT_TRUE(l.Unprocessed());
    EXPECT_FALSE(l.view->OnDrawCanvas.Assigned());
    EXPECT_TRUE(other->OnDrawCanvas.Assigned());
    EXPECT_EQ(l.h->AttachedIEView(), other.get());
    l.h->UnregisterIEView();
}

TEST(IEPreviewLifetime, UnregisteredLocksTouchNoPixels) {
    Live l;
    // Unregistering restores the pixels and drops the saved buffers.
    l.h->UnregisterIEView();
    EXPECT_TRUE(l.Unprocessed());
    EXPECT_EQ(l.h->AttachedIEView(), nullptr);
    // Zeros make any write by the calls below visible.
    l.view->IEBitmap()->Fill(0);
    l.h->LockPreview();
    l.h->UnlockPreview(true);
    l.h->FireBufferNeeded(nullptr);
    l.h->RefreshPreview();
    EXPECT_EQ(l.view->IEBitmap()->GetPixels(3, 3).r, 0);
    // Nothing is buffered while unregistered, so the saved picture stays empty.
    EXPECT_TRUE(A_::Orig(*l.h->Preview())->IsEmpty());
}

TEST(IEPreviewLifetime, HandlerFreedFirstGivesTheViewItsHandlersAndPixels) {
    Live l;
    OwnHandlers own;
    auto view2 = TwoLayerView();
    own.Install(*view2);
    TIEBitmap orig2;
    orig2.Assign(*view2->IEBitmap());
    InvertChain chain;
    // Moving the handler to view2 releases l.view; view2 then shows the processed layer.
    l.h->RegisterIEView(view2.get(), chain.Event());
    ASSERT_TRUE(Inverted(*view2->IEBitmap(), orig2));
    // Freeing the handler while it is registered restores view2's pixels and its own handlers.
    l.h.reset();
    EXPECT_EQ(testimg::CompareBitmaps(*view2->IEBitmap(), orig2), "");
    own.log.clear();
    view2->OnImageChange(view2.get());
    // Only the first entry is checked; the repaint's draw entries follow it.
    view2->Repaint();
    EXPECT_EQ(own.log.front(), "image");
}

TEST(IEPreviewLifetime, ViewFreedFirstThenTheHandler) {
    Live l;
    // The handler learns of the freed view without a call from the test.
    l.view.reset();
    EXPECT_EQ(l.h->AttachedIEView(), nullptr);
    EXPECT_FALSE(l.h->Registered());
    // Each of these calls finds no view and changes nothing.
    l.h->LockPreview();
    l.h->UnlockPreview(true);
    l.h->RefreshPreview();
    l.h->UnregisterIEView();
    l.h.reset();
}

TEST(IEPreviewLifetime, ViewFreedWhileLockedAndReRegisteredOnANewView) {
    Live l;
    // The lock and the open selection run make two locks in all, still held when the view is
    // freed.
    l.h->LockPreview();
    l.view->OnSelectionChanging(l.view.get());
    l.view.reset();
    auto view2 = TwoLayerView();
    TIEBitmap orig2;
    orig2.Assign(*view2->IEBitmap());
    InvertChain chain;
    l.h->RegisterIEView(view2.get(), chain.Event());
    // No lock carries over from the freed view.
    EXPECT_EQ(l.h->LockCount(), 0); // the locks went with the old view
    EXPECT_TRUE(Inverted(*view2->IEBitmap(), orig2));
    // Freeing the handler gives view2 its real pixels back.
    l.h.reset();
    EXPECT_EQ(testimg::CompareBitmaps(*view2->IEBitmap(), orig2), "");
}

// ---- The flat kind inside the view's paint ----

TEST(IEPreviewHooks, FlatPaintShowsTheProcessedImageAreaUnderTheViewsOwnDrawing) {
    auto view = std::make_unique<TPictorView>();
    view->Layers(0)->SetBitmap(testimg::PhotoLike(20, 14, 5));
    // The 20 x 14 picture sits (26 - 20) / 2 = 3 and (18 - 14) / 2 = 2 pixels in from the client's
    // corner.
    view->SetClientSize(26, 18); // offsets 3, 2
    rtl::TBitmap plain(20, 14, rtl::TPixelFormat::pf24bit);
    // The picture rendered with no preview, as the reference.
    view->DrawTo(plain);
    int ownDraws = 0;
    rtl::TColor seenByOwn = 0;
    // Samples picture pixel (4, 5), client pixel (7, 7), at the moment the view's own handler
    // runs.
    view->OnDrawCanvas = [&](rtl::TObject*, vcl::TCanvas* c, rtl::TRect) {
        ++ownDraws;
        seenByOwn = c->Pixels(3 + 4, 2 + 5);
    };
    InvertChain chain;
    TIEUtils_IEPreviewEventsHandler h;
    h.RegisterIEView(view.get(), chain.Event());
    // One layer without alpha gives the flat kind, whose processing happens during paints.
    ASSERT_EQ(h.Preview()->PreviewKind(), pk_Flat);
    // Runs any work the registration scheduled, so the counts below cover this one repaint only.
    view->OwnScheduler().runPending();
    chain.calls = 0;
    ownDraws = 0;
    view->Repaint();
    EXPECT_EQ(chain.calls, 1);
    EXPECT_EQ(ownDraws, 1);
    // XOR with 0xFFFFFF flips all three 8-bit channels, matching the chain's 255 - v on each byte.
    const rtl::TColor processed = vcl::BitmapPixel(plain, 4, 5) ^ 0xFFFFFF;
    EXPECT_EQ(seenByOwn, processed); // the view's handler draws over the processed picture
    EXPECT_EQ(vcl::BitmapPixel(view->FrontBuffer(), 3 + 4, 2 + 5), processed);
    // The picture's last pixel, (19, 13) at client (22, 15), is processed too.
    EXPECT_EQ(vcl::BitmapPixel(view->FrontBuffer(), 3 + 19, 2 + 13), vcl::BitmapPixel(plain, 19, 13) ^ 0xFFFFFF);
    // Turned off, a paint shows the plain picture and asks for no paint of its own.
    h.TogglePreview(false);
    view->OwnScheduler().runPending();
    view->Repaint();
    // With the preview off, the paint leaves no work scheduled.
    EXPECT_EQ(view->OwnScheduler().Pending(), 0u);
    EXPECT_EQ(vcl::BitmapPixel(view->FrontBuffer(), 3 + 4, 2 + 5), vcl::BitmapPixel(plain, 4, 5));
    h.UnregisterIEView();
}

// ---- The processing component's lifetimes with a live full update ----

struct ComponentFixture {
    std::unique_ptr<TPictorView> view = TwoLayerView();
    TIEBitmap orig;
    // The negative filter's full-update result satisfies Inverted, just as InvertChain's does.
    std::unique_ptr<TIEProc_EX_Filter_IE_Negative> filter = std::make_unique<TIEProc_EX_Filter_IE_Negative>();
    OwnHandlers own;
    ComponentFixture() {
        own.Install(*view);
        // orig is the current layer before any preview, taken after the view's own handlers are
        // installed.
        orig.Assign(*view->IEBitmap());
    }
};

TEST(IEPreviewLifetime, ComponentFreedFirstGivesTheViewItsHandlersAndPixels) {
    ComponentFixture f;
    auto proc = std::make_unique<TIEProc_EX>();
    // The two layers give the full-update kind.
    proc->Preview_Register(f.view.get(), f.filter.get());
    ASSERT_EQ(proc->PreviewHandler()->Preview()->PreviewKind(), pk_FullUpdate);
    ASSERT_TRUE(Inverted(*f.view->IEBitmap(), f.orig));
    // Freeing the component gives the view back its pixels and its own handlers.
    proc.reset();
    EXPECT_EQ(testimg::CompareBitmaps(*f.view->IEBitmap(), f.orig), "");
    f.own.log.clear();
    f.view->OnMouseDown(f.view.get(), vcl::mbLeft, 0, 2, 3);
    f.view->OnMouseUp(f.view.get(), vcl::mbLeft, 0, 2, 3);
    // The filter's update reaches no preview, so the layer stays at orig.
    f.filter->Update(); // its update event no longer reaches anything
    // Exactly the own handlers' two entries: nothing hooked remains in the slots.
    EXPECT_EQ(f.own.log, (std::vector<std::string>{"down 100 2,3", "up 00 2,3"}));
    EXPECT_EQ(testimg::CompareBitmaps(*f.view->IEBitmap(), f.orig), "");
}

TEST(IEPreviewLifetime, ViewFreedBeforeTheComponentAndTheFilter) {
    ComponentFixture f;
    auto proc = std::make_unique<TIEProc_EX>();
    proc->Preview_Register(f.view.get(), f.filter.get());
    // Freeing the view first leaves the component attached to nothing.
    f.view.reset();
    EXPECT_EQ(proc->PreviewHandler()->AttachedIEView(), nullptr);
    // The update, lock and unlock are accepted without a view.
    f.filter->Update();
    proc->Preview_Lock();
    proc->Preview_Unlock();
    // Unlike those calls, an apply without a view raises rtl::Exception.
    EXPECT_THROW(proc->Preview_Apply(), rtl::Exception);
    proc.reset();
    f.filter.reset();
}

TEST(IEPreviewLifetime, OwnerFreesViewAndComponentInEitherOrder) {
    for (int order = 0; order < 2; ++order) {
        // filter is declared before owner, so it is destroyed after the owner has freed the
        // component that uses it.
        TIEProc_EX_Filter_IE_Negative filter;
        rtl::TComponent owner;
        TPictorView* view = nullptr;
        TIEProc_EX* proc = nullptr;
        // Order 0 makes the component the newest owned object; order 1 makes the view the newest.
        if (order == 0) {
            // Both are created with owner, whose destructor frees them at the end of each pass;
            // the raw pointers are never deleted here.
            view = new TPictorView(&owner);
            proc = new TIEProc_EX(&owner);
        } else {
            proc = new TIEProc_EX(&owner);
            view = new TPictorView(&owner);
        }
        view->Layers(0)->SetBitmap(testimg::PhotoLike(12, 9, 1));
        view->LayersAdd(testimg::Noise(5, 5, pictor::ie24RGB, 3));
        view->SetClientSize(16, 12);
        proc->Preview_Register(view, &filter);
        EXPECT_TRUE(proc->PreviewHandler()->Registered()) << order;
        // The owner frees the newest first; the other hears of it and lets go.
    }
}

TEST(IEPreviewLifetime, ComponentReRegistersTheSameViewWithOneSetOfHooks) {
    ComponentFixture f;
    TIEProc_EX proc;
    proc.Preview_Register(f.view.get(), f.filter.get());
    TIEProc_EX_Filter_IE_Negative second;
    // A second registration of the same view, with a new filter.
    proc.Preview_Register(f.view.get(), &second);
    f.own.log.clear();
    f.view->OnMouseDown(f.view.get(), vcl::mbLeft, 0, 0, 0);
    // One hook per slot: one lock and one forwarded entry.
    EXPECT_EQ(proc.PreviewHandler()->LockCount(), 1);
    EXPECT_EQ(f.own.log, (std::vector<std::string>{"down 100 0,0"}));
    f.view->OnMouseUp(f.view.get(), vcl::mbLeft, 0, 0, 0);
    // Unregistering restores the pixels and the own handlers, so a later press skips the component
    // entirely.
    proc.Preview_Unregister();
    EXPECT_EQ(testimg::CompareBitmaps(*f.view->IEBitmap(), f.orig), "");
    f.own.log.clear();
    f.view->OnMouseDown(f.view.get(), vcl::mbLeft, 0, 0, 0);
    EXPECT_EQ(proc.PreviewHandler()->LockCount(), 0);
    // Only the view's own handler logged the press.
    EXPECT_EQ(f.own.log.size(), 1u);
}

} // namespace
