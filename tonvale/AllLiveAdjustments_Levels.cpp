// The levels dialog's launcher: the current layer goes into the working copy FOriginalBitmap,
// the dialog adjusts that copy, and OK writes it back into the layer.
#include <memory>

#include "AllLiveAdjustments.h"
#include "platform/pictor/IECommand.h"
#include "tonvale/levels/ToneLevelsToolDialog.h"

namespace tonvale {

void TPellumin::btnLevelsClick(rtl::TObject*) {
    if (PictorView1->IsEmpty()) return;
    if (!RunCommand("apply the levels", [&] {
        TPreviewLock lock(*IEProcEX1);
        PictorView1->Deselect();
        PictorView1->Proc().SaveUndo("", pictor::ieuImage);
        if (PictorView1->LayersCount() > 1) cmdMergeLayersClick(this);

        // The working copy and the dialog live for this block only, whichever way it ends.
        struct TDropCopy {
            std::unique_ptr<gr32::TBitmap32>& copy;
            ~TDropCopy() { copy.reset(); }
        } dropCopy{FOriginalBitmap};
        rtl::TBitmap bitmap;
        FOriginalBitmap = std::make_unique<gr32::TBitmap32>();
        PictorView1->CurrentLayer()->Bitmap()->CopyToTBitmap(bitmap);
        FOriginalBitmap->Assign(bitmap);

        struct TFree {
            void operator()(TfrmToneLevelsToolDialog* f) const { f->Free(); }
        };
        std::unique_ptr<TfrmToneLevelsToolDialog, TFree> dialog(vcl::CreateForm<TfrmToneLevelsToolDialog>(this));
        if (dialog->ShowModal() == vcl::mrOk && dialog->ResultDelivered()) {
            // Back through a 24-bit bitmap; the layer keeps its own alpha.
            FOriginalBitmap->AssignTo(bitmap);
            pictor::TIEBitmap wrapped;
            wrapped.EncapsulateTBitmap(&bitmap);
            PictorView1->CurrentLayer()->Bitmap()->AssignImage(wrapped);
        }
    }, &PictorView1->Proc()))
        return;
    PictorView1->Update();
    RefreshLayerList();
}

} // namespace tonvale
