// The processing object's core: attachments, undo store, Update, crop and resampling.
// TPictorProc (processing/) adds the operation frame and the image operations on top.
#pragma once

#include <memory>
#include <string>

#include "../rtl/Classes.h"
#include "../rtl/Graphics.h"
#include "IEBitmap.h"
#include "IEUndo.h"

namespace pictor {

class TPictorView;

class TPictorProcCore : public rtl::TComponent {
public:
    // AutoUndo is on exactly when there is an owner.
    explicit TPictorProcCore(rtl::TComponent* owner = nullptr);
    ~TPictorProcCore() override;

    // Attaching one kind replaces any other attachment.
    TPictorView* AttachedPictor() const { return fPictorView; }
    void SetAttachedPictor(TPictorView* view);
    TIEBitmap* AttachedIEBitmap() const { return fAttachedIEBitmap; }
    void SetAttachedIEBitmap(TIEBitmap* bitmap);
    rtl::TBitmap* AttachedBitmap() const { return fBitmap; }
    void SetAttachedBitmap(rtl::TBitmap* bitmap);
    // The bitmap operations work on, resolved now: the view's current layer, the attached
    // TIEBitmap, or a bitmap wrapped around the attached TBitmap. Null when there is none.
    TIEBitmap* IEBitmap() const;

    bool AutoUndo = false;
    int UndoLimit = 1;
    bool AutoConvertFormat = true;
    // With a view attached reads and writes the view's Background.
    rtl::TColor Background() const { return GetReBackground(); }
    void SetBackground(rtl::TColor c) { SetReBackground(c); }

    TIEProgressEvent OnProgress;
    TIENotifyEvent OnFinishWork;

    // Marks the bitmap changed: with a view, reason ieurImageEdited, the view's Update and
    // ImageChange; with only a TBitmap, drops the working alpha (no merge) and sets Modified.
    virtual void Update();

    // Inclusive rectangle, clipped; nothing when it is the whole image or inverted.
    void Crop(int x1, int y1, int x2, int y2);
    // Rotation, positive = counter-clockwise; non-finite angles change nothing. Quarter turns are
    // exact (any format; a view layer's display size swaps with the bitmap). Other angles resample
    // onto the rotated image's bounding box, the corners filled with background (an alpha
    // channel, when there is one, is rotated too and left transparent there). Byte formats
    // (ie8g, ie24RGB, ie32RGB, ieCMYK) keep their format; others become ie24RGB.
    void Rotate(double angle, TIEAntialiasMode antialias, rtl::TColor background);
    // The same with bilinear sampling and the object's Background.
    void Rotate(double angle) { Rotate(angle, ierFast, Background()); }
    // Exact size, same format, alpha too; a side below 1 (not derived by keepAspect) changes nothing.
    void Resample(int newWidth, int newHeight, TResampleFilter filter = rfFastLinear, bool keepAspect = false);
    void ResampleTo(TIEBitmap& target, int newWidth, int newHeight, TResampleFilter filter = rfFastLinear);

    // Undo store. A step holds the whole bitmap, or, while a TIESelectionBoxUndo of this object
    // lives and something is selected, the selection's bounding box of the current layer.
    virtual void SaveUndo(const std::string& caption = "", TIEUndoSource source = ieuImage, bool clearRedo = true,
                          int opID = 0);
    void SaveUndoCaptioned(const std::string& caption, TIEUndoSource source = ieuImage) { SaveUndo(caption, source); }
    // A redo step of what the next Undo overwrites: when the newest undo step holds a rectangle,
    // the same rectangle of its layer; else the whole bitmap.
    void SaveRedo(const std::string& caption = "", TIEUndoSource source = ieuImage, int opID = 0);
    // An undo step of what the next Redo overwrites, the redo list kept (the programs' Redo saves
    // it before Redo): the newest redo step's rectangle of its layer, or the whole bitmap.
    void SaveUndoOfRedo(const std::string& caption = "", TIEUndoSource source = ieuImage, int opID = 0);
    // Restores the newest step and calls Update; the step stays, no redo step is made. Inside a
    // command (IERunCommand) what it overwrites is kept until the command ends, so that the
    // command's rollback puts it back.
    void Undo();
    void Redo();
    void ClearUndo(); // drops the newest undo step
    void ClearRedo(); // drops the newest redo step
    void ClearAllUndo();
    void ClearAllRedo();
    // A user command's frame (IERunCommand): BeginCommand, then EndCommand, or RollBackCommand,
    // which restores the picture from the undo steps the command took (newest first) and puts
    // the undo and redo lists back as they were, whatever the command dropped from them.
    void BeginCommand() { fUndoStore.BeginCommand(); }
    void EndCommand() { fUndoStore.EndCommand(false); }
    void RollBackCommand();
    // Ends the frame putting the undo and redo lists back as they were at BeginCommand, the
    // picture left alone: for an object whose steps a failed command took while another object's
    // rollback puts the picture back.
    void AbandonCommand() { fUndoStore.EndCommand(true); }
    bool CanUndo() const { return fUndoStore.UndoCount() > 0; }
    bool CanRedo() const { return fUndoStore.RedoCount() > 0; }
    int UndoCount() const { return fUndoStore.UndoCount(); }
    int RedoCount() const { return fUndoStore.RedoCount(); }
    std::string UndoCaptions(int i) const { return fUndoStore.UndoCaption(i); }
    std::string RedoCaptions(int i) const { return fUndoStore.RedoCaption(i); }
    // The bytes the undo and redo steps hold (compressed, or raw until compressed).
    int64_t UndoStoreBytes() const { return fUndoStore.ByteSize(); }
    // Room for a command (IERunCommandWithRoom): the oldest undo step (spareNewest: not counting
    // the newest, which an undo restores) or redo step, null when none, and dropping it.
    const TIEUndoSnapshot* OldestUndoStep(bool spareNewest) const;
    const TIEUndoSnapshot* OldestRedoStep() const { return fUndoStore.OldestRedo(); }
    void DropOldestUndo() { fUndoStore.DropOldestUndo(); }
    void DropOldestRedo() { fUndoStore.DropOldestRedo(); }

protected:
    virtual rtl::TColor GetReBackground() const;
    virtual void SetReBackground(rtl::TColor c);
    // Called by conversions of the working bitmap before they convert (see TPictorProc).
    virtual void CheckLegacyBitmap(TIEPixelFormat) {}

    TPictorView* fPictorView = nullptr;
    TIEBitmap* fAttachedIEBitmap = nullptr;
    rtl::TBitmap* fBitmap = nullptr;
    std::unique_ptr<TIEBitmap> fWrapped; // wraps fBitmap
    rtl::TColor fBackground = 0;
    TIEUndoStore fUndoStore;
    TIEBitmap* StepTarget(const TIEUndoSnapshot& snap);
    // Undo's and Redo's restore of snap into bmp, then Update.
    void RestoreStep(const TIEUndoSnapshot& snap, TIEBitmap& bmp);
    // When next holds a rectangle: the same rectangle of the same layer saved as a redo (toRedo)
    // or undo step, and true; false when next is a whole layer or missing.
    bool SaveRegionStepLike(const TIEUndoSnapshot* next, bool toRedo, const std::string& caption, TIEUndoSource source,
                            int opID);
    // SaveUndo's step; boxAllowed false: the whole bitmap whatever the scope (an operation that
    // converts the format first rewrites all of it).
    void SaveUndoStep(const std::string& caption, TIEUndoSource source, bool clearRedo, int opID, bool boxAllowed);
    int fSelectionBoxUndo = 0; // TIESelectionBoxUndo scopes alive
    friend class TIESelectionBoxUndo;
    void RotateQuarterTurns(double angle);
};

// For its lifetime, the undo steps its processing object saves (SaveUndo and the operations' own)
// hold only the selection's bounding box of the current layer while something is selected: for a
// command that changes nothing outside the selection, whose every later change saves its own step.
class TIESelectionBoxUndo {
public:
    explicit TIESelectionBoxUndo(TPictorProcCore& proc) : fProc(proc) { ++proc.fSelectionBoxUndo; }
    ~TIESelectionBoxUndo() { --fProc.fSelectionBoxUndo; }
    TIESelectionBoxUndo(const TIESelectionBoxUndo&) = delete;
    TIESelectionBoxUndo& operator=(const TIESelectionBoxUndo&) = delete;

private:
    TPictorProcCore& fProc;
};

// Nearest-neighbour reduction into an allocated target (rfNone): target (x, y) takes source column
// min(W-1, trunc(x * (W / W2))) and row min(H-1, trunc(y * (H / H2))); other filters resample.
// src rotated by angle degrees counter-clockwise onto its bounding box: dst pixel centres are
// mapped back into src; those landing outside it take fill (one value per byte of a pixel),
// the others the nearest pixel (ierNone) or the bilinear mix, rounded half to even. src must
// have whole bytes per pixel; dst takes its format.
void IERotateBytes(const TIEBitmap& src, TIEBitmap& dst, double angle, TIEAntialiasMode antialias,
                   const uint8_t* fill);
// The bounding-box size of a w x h image rotated by angle degrees.
void IERotatedSize(int w, int h, double angle, int& newWidth, int& newHeight);

void _IEResampleIEBitmap(const TIEBitmap& source, TIEBitmap& target, TResampleFilter filter,
                         const TIEProgressEvent& onProgress, TObject* sender);

} // namespace pictor
