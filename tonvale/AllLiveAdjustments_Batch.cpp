// "Batch Auto Correction": every JPEG of a chosen folder gets AutoColor and Auto Levels in the
// main view and goes, under its own name, into the folder's "Correction" subfolder.
//
// The run stays on the main thread (it drives the window's own handlers); between files the
// no-input pump repaints, so the hourglass shows while no click can start another command.
// No source photo is ever written: "Correction" must not be the source folder itself, and a
// link named like a photo in it is replaced by the new file, never written through.
#include <filesystem>
#include <system_error>

#include "AllLiveAdjustments.h"
#include "platform/pictor/IECommand.h"
#include "platform/pictor/PictorIO.h"
#include "platform/rtl/SysUtils.h"
#include "platform/vcl/Dialogs.h"

namespace tonvale {

namespace {

// The canonical form of an existing path; empty when it cannot be resolved.
std::string Canonical(const std::string& path) {
    std::error_code ec;
    const auto p = std::filesystem::canonical(path, ec);
    return ec ? std::string() : p.string();
}

// A symbolic link under the name is removed first, so the save makes a file of its own there
// instead of replacing what the link points at.
void DropLink(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) std::filesystem::remove(path, ec);
}

} // namespace

void TPellumin::btnBatchAutoColorCorrectionClick(rtl::TObject*) {
    // The view's display updates and the form's cursor come back whichever way the run ends.
    PictorView1->LockUpdate();
    struct TRestore {
        TPellumin& f;
        ~TRestore() {
            f.SetCursor(vcl::crDefault);
            f.PictorView1->UnLockUpdate();
        }
    } restore{*this};

    std::string source;
    if (!vcl::SelectDirectory("Select Folder", "Desktop", source)) return;
    const std::string folder = source.empty() || source.back() == '/' ? source : source + "/";
    const std::string target = folder + "Correction";
    if (!rtl::DirectoryExists(target) && !rtl::ForceDirectories(target))
        throw rtl::EInOutError("Cannot create the folder \"" + target + "\"");
    const std::string canonicalSource = Canonical(source);
    if (!canonicalSource.empty() && Canonical(target) == canonicalSource) {
        vcl::ShowMessage("The Correction folder is the source folder. Nothing was processed.");
        return;
    }

    ListFiles(source, "*.jpg");
    if (lstFiles->Items.Count() == 0) {
        vcl::ShowMessage("There are no Files in Source Folder to Process");
        return;
    }
    for (int i = 0; i < lstFiles->Items.Count(); ++i) {
        const std::string name = lstFiles->Items[i];
        SetCursor(vcl::crHourGlass);
        ProcessPendingNoInput();
        try {
            // A photo that runs out of memory is left unwritten, its message given, and the run
            // goes on with the next.
            pictor::IERunCommand("correct \"" + name + "\"", [&] {
                TPreviewLock lock(*IEProcEX1);
                PictorView1->IO().JPEG_EnableAdjustOrientation = true;
                PictorView1->IO().WorkingSetBytesPerPixel = kOwnBytesPerPixel;
                PictorView1->IO().LoadFromFileJpeg(folder + name);
                BtnAutoColorClick(this);
                cmdAutoLevelsClick(this);
                const std::string out = target + "/" + name;
                DropLink(out);
                PictorView1->IO().SaveToFileJpeg(out);
                PictorView1->ClearAll();
            });
        } catch (const std::exception& e) {
            vcl::ShowMessage(std::string("Error while Saving Image.") + "\r" + e.what());
        }
        // The steps of this file are of no use for the next one.
        PictorView1->Proc().ClearAllUndo();
        SetCursor(vcl::crDefault);
    }
    vcl::ShowMessage("Process Completed");
}

} // namespace tonvale
