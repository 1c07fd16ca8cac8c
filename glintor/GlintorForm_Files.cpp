// How a photo gets into the effects window and out of it: Open (also the view's double-click),
// Reset, Save flattened, the hand-back "Temp.png" that ends the program, and the two batch
// commands that lay one library thumbnail over every JPEG of a folder into its "Correction".
//
// A photo is decoded aside before the view changes, so a file that cannot be read leaves the
// view as it was. Save and the hand-back write the view's flattening; the view itself changes
// only once the file is written.
#include <exception>
#include <memory>
#include <string_view>

#include "glintor/GlintorForm.h"
#include "platform/pictor/PictorIO.h"
#include "platform/rtl/SysUtils.h"
#include "platform/vcl/Dialogs.h"

namespace glintor {

namespace {
bool FullyTransparent(pictor::TIEBitmap& b) {
    if (!b.HasAlphaChannel()) return false;
    const pictor::TIEBitmap& alpha = *b.AlphaChannel();
    for (int y = 0; y < alpha.Height(); ++y) {
        const uint8_t* row = alpha.ScanLine(y);
        for (int x = 0; x < alpha.Width(); ++x)
            if (row[x] != 0) return false;
    }
    return true;
}
} // namespace

void TfrmGlintor::ListFolderFiles(const std::string& folder, const std::string& mask) {
    vcl::FillWithFolderFiles(lstFiles->Items, folder, mask);
}

void TfrmGlintor::btnBrowseFolderClick(rtl::TObject*) {
    OpenPictorDialog1->StartInFolderOf(ImageFileName);
    if (!OpenPictorDialog1->Execute()) return;
    const std::string fileName = OpenPictorDialog1->FileName;
    vcl::TBusyCursor busy;
    {
        pictor::TIEUpdateLock lock(*PictorView1);
        if (!LoadPhoto(fileName)) return;
        ImageFileName = fileName;
        FitView();
    }
    FitView();
}

void TfrmGlintor::PictorView1DblClick(rtl::TObject* Sender) { btnBrowseFolderClick(Sender); }

void TfrmGlintor::SpeedButton5Click(rtl::TObject*) {
    // Nothing opened or handed in: back to the start canvas.
    if (ImageFileName.empty()) {
        StartCanvas();
    } else {
        pictor::TIEUpdateLock lock(*PictorView1);
        if (!LoadPhoto(ImageFileName)) return;
    }
    FitView();
}

void TfrmGlintor::btnSaveClick(rtl::TObject*) {
    if (PictorView1->IsEmpty()) return;
    // One command that makes room when memory runs out (undo steps go, the user is told once): a
    // retry flattens again and writes, but the dialog is asked only the first time.
    pictor::TPictorProcCore* proc = &PictorView1->Proc();
    std::unique_ptr<pictor::TIEBitmap> flat;
    bool asked = false, chosen = false, written = false;
    const bool done = pictor::IERunCommandWithRoom(
        "save the picture",
        [&] {
            flat.reset();
            flat = PictorView1->Flatten(true);
            if (!asked) {
                asked = true;
                SavePictorDialog1->StartInFolderOf(ImageFileName);
                SavePictorDialog1->PreviewImage = flat.get();
                chosen = SavePictorDialog1->Execute();
                SavePictorDialog1->PreviewImage = nullptr;
            }
            if (!chosen) return;
            try {
                pictor::TPictorIO io(flat.get());
                SavePictorDialog1->ApplyOptions(io);
                io.SaveToFile(SavePictorDialog1->FileName, SavePictorDialog1->SaveFileType());
                written = true;
            } catch (const std::exception& e) {
                // A shortage is the command's to tell, in its own words.
                if (pictor::IEIsOutOfMemory(e)) throw;
                vcl::ShowMessage(std::string("Error while Saving Image.") + "\r" + e.what());
            }
        },
        pictor::TIERoom{{proc}, nullptr}, proc);
    if (!done || !written) return;
    // Written: the view empties; ImageFileName stays, so Reset brings back the photo as opened.
    PictorView1->LayersClear();
    PictorView1->Blank();
    PictorView1->ClearAll();
    // Emptying the layers repaints nothing by itself: without this the old picture stays on
    // screen until something else repaints the view.
    PictorView1->Update();
}

void TfrmGlintor::SpeedButton2Click(rtl::TObject*) {
    // An emptied view, or the start canvas with nothing laid on it: handing back a fully
    // transparent sheet would end the program as if a picture had been made.
    const std::unique_ptr<pictor::TIEBitmap> flat = PictorView1->IsEmpty() ? nullptr : PictorView1->Flatten(true);
    if (!flat || FullyTransparent(*flat)) {
        vcl::ShowMessage("There is no image to hand back.");
        return;
    }
    try {
        pictor::TPictorIO(flat.get()).SaveToFile(ProgramFolder() + "Temp.png");
    } catch (const std::exception& e) {
        if (pictor::IEIsOutOfMemory(e)) throw;
        vcl::Application->ShowException(e);
        return;
    }
    Close();
}

void TfrmGlintor::spSkinSpeedButton21Click(rtl::TObject*) {
    SetModalResult(vcl::mrCancel);
    Close();
}

// ---- Batch ----

namespace {
constexpr int kDoubleColorView = 11;
static_assert(std::string_view(kEffectViews[kDoubleColorView].Name) == "imeColor");
} // namespace

void TfrmGlintor::SpeedButton1Click(rtl::TObject*) { RunBatch(kDoubleColorView, false); }
void TfrmGlintor::SpeedButton3Click(rtl::TObject*) { RunBatch(kEffectViewCount - 1, true); }

void TfrmGlintor::RunBatch(int index, bool asMask) {
    pictor::TPictorMView& thumbnails = *EffectView(index);
    std::string chosen = vcl::DesktopFolder();
    if (!vcl::SelectDirectory("Select Folder", "Desktop", chosen)) return;
    const std::string folder = chosen.empty() || chosen.back() == '/' ? chosen : chosen + "/";
    // A Correction that cannot be made fails each file's save, with its message.
    rtl::ForceDirectories(folder + "Correction");
    ListFolderFiles(chosen, "*.jpg");
    const int count = lstFiles->Items.Count();
    if (count == 0) {
        vcl::ShowMessage("There are no Files in Source Folder to Process");
        return;
    }
    for (int i = 0; i < count; ++i) {
        const std::string name = lstFiles->Items[i];
        vcl::TBusyCursor busy;
        // A photo that runs out of memory is left unwritten, its message given, and the run goes
        // on with the next.
        try {
            pictor::IERunCommand("apply the effect to \"" + name + "\"", [&] {
                // Each photo starts from an empty view: nothing of the last one is merged into it.
                PictorView1->ClearAll();
                PictorView1->IO().WorkingSetBytesPerPixel = kOwnBytesPerPixel;
                PictorView1->IO().LoadFromFileJpeg(folder + name);
                const std::string thumbnail = SelectedThumbnail(thumbnails);
                if (thumbnail.empty()) throw rtl::Exception("No effect is selected.");
                auto bitmap = std::make_unique<pictor::TIEBitmap>();
                pictor::TPictorIO(bitmap.get()).LoadFromProgramFile(thumbnail, pictor::ioJPEG);
                pictor::TIELayer* layer = AddLayerOverCurrent(std::move(bitmap));
                if (asMask) {
                    layer->IsMask = true;
                    layer->Visible = false;
                } else {
                    layer->Operation = pictor::ielBlue;
                    cboBlendModes->SetItemIndex(pictor::ielBlue);
                    RefreshLayerList();
                }
                PictorView1->LayersMergeAll(true);
                FillEffectView(index);
                PictorView1->IO().SaveToFileJpeg(folder + "Correction/" + name);
                PictorView1->ClearAll();
            });
        } catch (const std::exception& e) {
            vcl::ShowMessage(std::string("Error while Saving Image.") + "\r" + e.what());
        }
    }
    PictorView1->ClearAll();
    PictorView1->Repaint();
    vcl::ShowMessage("Process Completed");
}

} // namespace glintor
