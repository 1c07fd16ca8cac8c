// Photos into the view (a folder's thumbnails, the hand-in "image.png") and out of it (the save
// dialog, the hand-back "Temp.png" that ends the program).
#include <algorithm>
#include <exception>

#include "AllLiveAdjustments.h"
#include "platform/pictor/IECommand.h"
#include "platform/pictor/PictorIO.h"
#include "platform/rtl/SysUtils.h"
#include "platform/vcl/Dialogs.h"

namespace tonvale {

void TPellumin::btnBrowseFolderClick(rtl::TObject*) {
    // Each new choice starts one level above the last one.
    if (!InputPath.empty()) InputPath = rtl::ExtractFileDir(InputPath);
    else InputPath = vcl::DesktopFolder();
    std::string chosen = InputPath;
    if (!vcl::SelectDirectory("Select Folder", "Desktop", chosen)) return;
    InputPath = chosen;
    vcl::TBusyCursor busy;
    vcl::Application->ProcessMessages();
    iemPhotos->Clear();
    iemPhotos->LookAhead = 500;
    iemPhotos->KeepInvisibleThumbnails = true;
    iemPhotos->ShowText = true;
    pictor::TIEFillOptions o;
    o.Limit = -1;
    o.AllowUnknownFormats = false;
    o.DetectFileFormat = false;
    o.IncludeVideoFiles = false;
    o.LoadOnDemand = true;
    o.DefaultTopText = pictor::iedtNone;
    o.DefaultInfoText = pictor::iedtNone;
    o.DefaultBottomText = pictor::iedtFilename;
    o.ShowHiddenFiles = false;
    o.ShowFolders = false;
    iemPhotos->FillFromDirectory(InputPath, o);
    vcl::Application->ProcessMessages();
    if (iemPhotos->ImageCount() > 0) iemPhotos->SetSelectedImage(0);
    pgcSkinPageControlGalleries->SetActivePage(tsSkinTabSheetBG);
}

void TPellumin::iemPhotosDblClick(rtl::TObject*) {
    const int idx = iemPhotos->SelectedImage();
    if (idx < 0 || iemPhotos->IsFolder(idx)) return;
    OpenImageFile(iemPhotos->ImageFileName(idx));
}

bool TPellumin::OpenImageFile(const std::string& path) {
    {
        TPreviewLock lock(*IEProcEX1);
        // Decoded aside first: a file that cannot be read leaves the photo, its layers and both
        // undo lists as they were.
        pictor::TPictorView scratch;
        try {
            scratch.IO().WorkingSetBytesPerPixel = kOwnBytesPerPixel;
            scratch.IO().LoadFromFile(path, true);
        } catch (const std::exception& e) {
            if (pictor::IEIsOutOfMemory(e)) vcl::ShowMessage(pictor::IENotEnoughMemoryText("open the picture"));
            else vcl::Application->ShowException(e);
            return false;
        }
        // The steps of the photo before belong to it, not to this one.
        PictorView1->Proc().ClearAllUndo();
        PictorView1->Proc().ClearAllRedo();
        IEProcEX1->ClearAllUndo();
        IEProcEX1->ClearAllRedo();
        // Clearing all drops the layers and blanks the view once; the same pair before it would
        // only clear the old photo's selection mask a second time.
        PictorView1->ClearAll();
        int current = 0;
        std::vector<std::unique_ptr<pictor::TIELayer>> layers = scratch.TakeLayers(&current);
        PictorView1->LayersReplace(std::move(layers), current);
        PictorView1->Update();
        PictorView1->ImageChange(); // as a load into the view tells its listeners
        PictorView1->Fit(true);
        PhotoFileName = path;
        pgcSkinPageControlGalleries->SetActivePage(tsSkinTabSheetLayers);
        RefreshLayerList();
        // The new photo's histogram, as a cleared selection would have it measured.
        PictorView1SelectionChange(this);
    }
    RefreshControlStates();
    return true;
}

void TPellumin::ListFiles(const std::string& folder, const std::string& mask) {
    vcl::FillWithFolderFiles(lstFiles->Items, folder, mask);
}

namespace {
// The save dialog's picture of the photo: at most this many pixels a side.
constexpr int SavePreviewSide = 512;
}

void TPellumin::btnSaveClick(rtl::TObject*) {
    if (PictorView1->IsEmpty()) return;
    // Older undo steps make room for the save when memory is short: the picture must not be lost.
    const pictor::TIERoom room = Room();
    // The dialog shows a small flattening; the file is written from the layers as they flatten.
    std::unique_ptr<pictor::TIEBitmap> preview;
    if (!pictor::IERunCommandWithRoom("save the picture", [&] {
            TPreviewLock lock(*IEProcEX1);
            const pictor::TIELayer& base = *PictorView1->Layers(0);
            const int w = base.Width(), h = base.Height();
            const double scale = std::min(1.0, double(SavePreviewSide) / std::max(w, h));
            preview = PictorView1->FlattenReduced(std::max(1, int(w * scale)), std::max(1, int(h * scale)));
        }, room))
        return;
    // Nothing changes before the user confirms; a cancelled dialog leaves everything.
    SavePictorDialog1->StartInFolderOf(PhotoFileName);
    SavePictorDialog1->PreviewImage = preview.get();
    const bool chosen = SavePictorDialog1->Execute();
    SavePictorDialog1->PreviewImage = nullptr;
    preview.reset();
    if (!chosen) return;
    try {
        bool saved = false;
        pictor::IERunCommandWithRoom("save the picture", [&] {
            TPreviewLock lock(*IEProcEX1);
            pictor::TPictorIO io(PictorView1);
            SavePictorDialog1->ApplyOptions(io);
            io.SaveFlattenedToFile(SavePictorDialog1->FileName);
            saved = true;
        }, room);
        if (!saved) return;
    } catch (const std::exception& e) {
        vcl::Application->ShowException(e);
        return;
    }
    TPreviewLock lock(*IEProcEX1);
    PictorView1->LayersClear();
    PictorView1->Blank();
    PictorView1->ClearAll();
}

void TPellumin::btnSaveToVemoraClick(rtl::TObject*) {
    if (PictorView1->IsEmpty()) {
        vcl::ShowMessage("There is no image to hand back.");
        return;
    }
    try {
        const bool handed = pictor::IERunCommandWithRoom("hand the picture back", [&] {
            TPreviewLock lock(*IEProcEX1);
            pictor::TPictorIO(PictorView1).SaveFlattenedToFile(ProgramFolder() + "Temp.png", pictor::ioPNG);
        }, Room());
        if (!handed) return;
    } catch (const std::exception& e) {
        vcl::Application->ShowException(e);
        return;
    }
    Close();
}

} // namespace tonvale
