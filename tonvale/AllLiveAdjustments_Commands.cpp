// The image commands' frame and the refresh of the controls, the layer panel, the two undo
// lists, the view tools and the view's and processing component's events.
//
// Every command that reads or writes the current layer's pixels holds the preview lock: with
// several layers or an alpha channel the live preview is written into the layer itself, and
// the lock puts the real pixels back first.
#include <cmath>
#include <exception>

#include "AllLiveAdjustments.h"
#include "platform/pictor/IECommand.h"
#include "platform/pictor/IERenderOperationNames.h"
#include "platform/rtl/ScopedValue.h"
#include "processing/IEMath.h"

namespace tonvale {

// ---- The command frame ----

TPellumin::TCommandFrame::TCommandFrame(TPellumin& form, const std::string& undoCaption) : fForm(form) {
    if (form.PictorView1->IsEmpty()) return;
    fBusy = std::make_unique<vcl::TBusyCursor>();
    fLock = std::make_unique<TPreviewLock>(*form.IEProcEX1);
    fActive = true;
    form.PictorView1->Proc().SaveUndo(undoCaption, pictor::ieuImage);
}

TPellumin::TCommandFrame::~TCommandFrame() noexcept(false) {
    if (!fActive) return;
    const bool failing = std::uncaught_exceptions() > 0;
    fLock.reset();
    if (failing) {
        try {
            fForm.RefreshControlStates();
        } catch (...) {
        }
    } else {
        fForm.RefreshControlStates();
    }
}

// ---- Refreshes ----

void TPellumin::RefreshControlStates() {
    if (PictorView1->IsEmpty()) return;
    vcl::TBusyCursor busy;
    {
        // The handlers that the refresh moves write nothing back meanwhile.
        rtl::TScopedValue refreshing(RefreshingControls, true);
        btnApply1->SetEnabled(true);
        btnReset1->SetEnabled(true);
        btnZoom->SetEnabled(true);
        btnLassoSelection->SetEnabled(true);
        cmdUndo->SetEnabled(IEProcEX1->CanUndo());
        cmdRedo->SetEnabled(IEProcEX1->CanRedo());
        const pictor::TIELayer* layer = PictorView1->CurrentLayer();
        chkVisible->SetChecked(layer->Visible);
        // Whole percent rounded down; the small nudge keeps 0.29 (28.999... x 100) at 29.
        tbTransparency->SetPosition(pictor::IETrunc(std::floor(layer->Opacity * 100 + 1e-9)));
        const int op = static_cast<int>(layer->Operation);
        cboBlendModes->SetItemIndex(op < pictor::kIEListedRenderOperations ? op : -1);
    }
    // Releases the start-up lock once; otherwise takes fresh preview buffers only when no one
    // holds a lock (a command's own lock is its to release).
    if (fStartupLockHeld) {
        fStartupLockHeld = false;
        IEProcEX1->Preview_Unlock();
    } else if (IEProcEX1->PreviewHandler()->LockCount() == 0) {
        IEProcEX1->Preview_Unlock();
    }
}

void TPellumin::RefreshCurrentThumbnail() {
    const int current = PictorView1->LayersCurrent();
    if (PictorView1->IsEmpty() || current < 0 || current >= iemLayers->ImageCount()) return;
    // From the real pixels, not the preview drawn into the layer.
    TPreviewLock lock(*IEProcEX1);
    iemLayers->SetIEBitmap(current, PictorView1->CurrentLayer()->Bitmap());
    iemLayers->Update();
}

void TPellumin::RefreshLayerList() {
    if (PictorView1->IsEmpty()) return;
    TPreviewLock lock(*IEProcEX1);
    iemLayers->LockUpdate();
    struct TFinally {
        TPellumin& f;
        ~TFinally() {
            f.iemLayers->SetSelectedImage(f.PictorView1->LayersCurrent());
            f.iemLayers->UnlockUpdate();
            f.iemLayers->Update();
        }
    } finally{*this};
    iemLayers->Clear();
    for (int i = 0; i < PictorView1->LayersCount(); ++i) {
        const int idx = iemLayers->AppendImage();
        iemLayers->SetIEBitmap(idx, PictorView1->Layers(i)->Bitmap());
        iemLayers->SetImageTopText(idx, "Layer " + std::to_string(i));
    }
}

// ---- Layers ----

void TPellumin::iemLayersImageSelect(rtl::TObject*, int idx) {
    if (PictorView1->IsEmpty() || idx < 0 || idx >= PictorView1->LayersCount()) return;
    TPreviewLock lock(*IEProcEX1);
    for (int i = 0; i < PictorView1->LayersCount(); ++i) PictorView1->Layers(i)->Selected = false;
    PictorView1->SetLayersCurrent(idx);
    PictorView1->Update();
}

void TPellumin::tbTransparencyChange(rtl::TObject*) {
    if (PictorView1->IsEmpty() || RefreshingControls) return;
    PictorView1->CurrentLayer()->Opacity = tbTransparency->Position() / 100.0;
    PictorView1->Update();
}

void TPellumin::cboBlendModesChange(rtl::TObject*) {
    if (PictorView1->IsEmpty() || RefreshingControls) return;
    const int idx = cboBlendModes->ItemIndex();
    if (idx < 0 || idx >= pictor::kIEListedRenderOperations) return;
    PictorView1->CurrentLayer()->Operation = static_cast<pictor::TIERenderOperation>(idx);
    PictorView1->Update();
}

void TPellumin::chkVisibleClick(rtl::TObject*) {
    if (PictorView1->IsEmpty() || RefreshingControls) return;
    PictorView1->CurrentLayer()->Visible = chkVisible->Checked();
    PictorView1->Update();
}

void TPellumin::cmdMergeLayersClick(rtl::TObject*) {
    // The bottom layer has none below it to merge with.
    if (PictorView1->IsEmpty() || PictorView1->LayersCurrent() == 0) return;
    RunLayerCommand("merge the layers", [&](pictor::TPictorView::TLayersMark& layers) { MergeCurrentDown(layers); });
}

void TPellumin::MergeCurrentDown(pictor::TPictorView::TLayersMark& layers) {
    if (PictorView1->IsEmpty() || PictorView1->LayersCurrent() == 0) return;
    {
        TPreviewLock lock(*IEProcEX1);
        const int current = PictorView1->LayersCurrent();
        // Refused, the layer merged into gets its pixels back (no undo step holds them), and the
        // merged layer, kept until the command is done, comes back.
        const pictor::TIELayer& lower = *PictorView1->Layers(current - 1);
        if (lower.Bitmap()) {
            std::shared_ptr<pictor::TIEUndoSnapshot> pixels = pictor::TIEUndoSnapshot::Take(*lower.Bitmap());
            fTakeBacks.push_back([this, pixels, guid = lower.GUID()] {
                const int i = PictorView1->FindLayerByGUID(guid);
                if (i >= 0 && PictorView1->Layers(i)->Bitmap()) pixels->Restore(*PictorView1->Layers(i)->Bitmap());
            });
        }
        PictorView1->LayersMerge(current - 1, current, &layers.Removed);
    }
    RefreshLayerList();
    ResetLiveControls();
    PictorView1->Proc().Update();
}

void TPellumin::cmdDeleteLayerClick(rtl::TObject*) {
    if (PictorView1->IsEmpty()) return;
    // The layer is kept until the command is done: refused, it comes back.
    RunLayerCommand("delete the layer", [&](pictor::TPictorView::TLayersMark& layers) {
        {
            TPreviewLock lock(*IEProcEX1);
            PictorView1->Proc().SaveUndo("", pictor::ieuImage);
            PictorView1->LayersRemove(PictorView1->LayersCurrent(), &layers.Removed);
        }
        RefreshLayerList();
        RefreshControlStates();
    });
}

void TPellumin::cmdDuplicateLayeryClick(rtl::TObject*) {
    if (PictorView1->IsEmpty()) return;
    RunLayerCommand("duplicate the layer", [&](pictor::TPictorView::TLayersMark&) {
        {
            TPreviewLock lock(*IEProcEX1);
            const int idx = PictorView1->LayersAdd(std::make_unique<pictor::TIEBitmap>());
            pictor::TIELayer* layer = PictorView1->Layers(idx);
            layer->Locked = false;
            layer->Transparency = 255;
            // The previous top layer, whichever layer was current, with all its settings (its lock
            // and transparency win over the defaults above); the GUID stays the new layer's own.
            layer->Assign(*PictorView1->Layers(idx - 1));
            PictorView1->DoLayerNotify(idx, pictor::ielCreated);
        }
        RefreshLayerList();
    });
}

// ---- Undo ----

void TPellumin::btnSkinSpeedButton4Click(rtl::TObject*) {
    if (PictorView1->IsEmpty()) return;
    const pictor::TIERoom room = Room(&PictorView1->Proc());
    RunCommand("undo", [&] {
        TPreviewLock lock(*IEProcEX1);
        // The newest step stays: each press restores the same state.
        if (PictorView1->Proc().CanUndo()) PictorView1->Proc().Undo();
        RefreshCurrentThumbnail();
    }, &PictorView1->Proc(), {}, &room);
}

void TPellumin::Undo1Click(rtl::TObject* Sender) { btnSkinSpeedButton4Click(Sender); }

void TPellumin::Redo1Click(rtl::TObject*) {
    if (PictorView1->IsEmpty()) return;
    RunCommand("redo", [&] {
        TPreviewLock lock(*IEProcEX1);
        if (PictorView1->Proc().CanRedo()) PictorView1->Proc().Redo();
    }, &PictorView1->Proc());
}

void TPellumin::cmdUndoClick(rtl::TObject*) { UndoStep(); }
void TPellumin::cmdRedoClick(rtl::TObject*) { RedoStep(); }

void TPellumin::UndoStep() {
    if (PictorView1->IsEmpty() || !IEProcEX1->CanUndo()) return;
    // The redo step is dropped again when the undo cannot be finished.
    // Steps dropped to make room may change the count between attempts: it is read at each.
    int redoBefore = 0;
    const pictor::TIERoom room = Room(IEProcEX1);
    if (!RunCommand("undo", [&] {
            redoBefore = IEProcEX1->RedoCount();
            TPreviewLock lock(*IEProcEX1);
            IEProcEX1->SaveRedo("", pictor::ieuImage);
            IEProcEX1->Undo();
            IEProcEX1->ClearUndo();
        }, nullptr, [&] { while (IEProcEX1->RedoCount() > redoBefore) IEProcEX1->ClearRedo(); }, &room))
        return;
    RefreshControlStates();
}

void TPellumin::RedoStep() {
    if (PictorView1->IsEmpty() || !IEProcEX1->CanRedo()) return;
    if (!RunCommand("redo", [&] {
            TPreviewLock lock(*IEProcEX1);
            IEProcEX1->SaveUndo("", pictor::ieuImage, false);
            IEProcEX1->Redo();
            IEProcEX1->ClearRedo();
        }, IEProcEX1))
        return;
    RefreshControlStates();
}

void TPellumin::spSkinSpeedButton5Click(rtl::TObject*) {}

// ---- View tools ----

void TPellumin::SetViewTool(pictor::TIEMouseInteract interact, pictor::TIESelectionOptions options,
                            vcl::TCursor cursor, bool showSelection) {
    if (PictorView1->IsEmpty()) return;
    PictorView1->MouseInteract = 0;
    PictorView1->MouseInteract = interact;
    PictorView1->SelectionOptions = options;
    PictorView1->ForceALTkey = false;
    PictorView1->SetCursor(cursor);
    if (showSelection) PictorView1->VisibleSelection = true;
}

namespace {
constexpr pictor::TIESelectionOptions SelectTools =
    pictor::iesoAnimated | pictor::iesoSizeable | pictor::iesoMoveable | pictor::iesoCanScroll;
}

void TPellumin::btn4Click(rtl::TObject*) { SetViewTool(pictor::miScroll, 0, 1782, false); }
void TPellumin::btnMarqueeSelectionClick(rtl::TObject*) { SetViewTool(pictor::miSelect, SelectTools, 1793, true); }
void TPellumin::btnEllipticalSelectionClick(rtl::TObject*) {
    SetViewTool(pictor::miSelectCircle, SelectTools, 1780, true);
}
void TPellumin::btnLassoSelectionClick(rtl::TObject*) {
    if (PictorView1->IsEmpty()) return;
    RunCommand("select", [&] {
        TPreviewLock lock(*IEProcEX1);
        PictorView1->Proc().SaveUndo("", pictor::ieuImage);
        SetViewTool(pictor::miSelectPolygon | pictor::miSelectLasso, SelectTools, 1808, true);
        PictorView1->Proc().SaveUndo("", pictor::ieuImage);
    }, &PictorView1->Proc());
}
void TPellumin::btnMagicWandClick(rtl::TObject*) {
    SetViewTool(pictor::miSelectMagicWand, SelectTools, 1780, true);
}
void TPellumin::btnZoomClick(rtl::TObject*) {}

// ---- Previews dialog ----

namespace {
const pictor::TPreviewEffects CorrectionPages =
    pictor::PreviewEffects({pictor::peContrast, pictor::peHSV, pictor::peHSL, pictor::peRGB, pictor::peEqualize,
                            pictor::peFFT, pictor::peGamma, pictor::peSharpen, pictor::peAutoEnhance});
const pictor::TPreviewEffects EffectPages =
    pictor::PreviewEffects({pictor::peUserFilt, pictor::peBumpMap, pictor::peLens, pictor::peWave, pictor::peMorph,
                            pictor::peRotate, pictor::peResize, pictor::peSoftShadow, pictor::peCrop});
} // namespace

// The dialog applies through the view's own processing object and its undo list; the lock gives
// it the layer's real pixels and keeps the live preview off them until it closes.
void TPellumin::ShowPreviewsDialog(pictor::TPreviewEffects pages) {
    if (PictorView1->IsEmpty()) return;
    TPreviewLock lock(*IEProcEX1);
    // Its closing activates the window again, but before the chosen page is applied: what
    // activation does (fit, repaint, the layer list rebuilt) runs once more on the result, or the
    // layer thumbnails would keep the picture from before.
    if (PictorView1->Proc().DoPreviews(pages, true, -1, -1, -1, -1)) FormActivate(this);
}

void TPellumin::btn2Click(rtl::TObject*) { ShowPreviewsDialog(CorrectionPages); }
void TPellumin::btn3Click(rtl::TObject*) { ShowPreviewsDialog(EffectPages); }

// ---- Events ----

void TPellumin::PictorView1ImageChange(rtl::TObject*) {
    if (!PictorView1->IsEmpty() && !fTakingBack) {
        TPreviewLock lock(*IEProcEX1);
        IEProcEX1->SaveUndo("", pictor::ieuImage);
    }
    RefreshControlStates();
}

void TPellumin::PictorView1LayerNotify(rtl::TObject*, int, pictor::TIELayerEvent) { RefreshControlStates(); }

void TPellumin::PictorView1SelectionChange(rtl::TObject*) { HistogramBoxGray->Update(); }

void TPellumin::IEProcEX1Filter_FinishWork(rtl::TObject*) { RefreshControlStates(); }

void TPellumin::IEProcEX1Filter_Progress(rtl::TObject*, int) {}

} // namespace tonvale
