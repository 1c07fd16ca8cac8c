// Undo and redo steps of one processing object: snapshots of a whole image or of one rectangle of
// it, taken as a raw copy and compressed afterwards by a background worker.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "IEBitmap.h"
#include "../rtl/SysUtils.h"
#include "../rtl/Types.h"

namespace pictor {

enum TIEUndoSource { ieuImage, ieuSelection, ieuLayer, ieuFullImage };

// One snapshot: format, size, palette, pixels and alpha. The pixel rows are copied raw into a
// pooled block when the step is taken; a large step is compressed (zstd, in bands of rows) by a
// background worker afterwards, a small one at once. Restoring a step not yet compressed copies
// it back raw.
class TIEUndoSnapshot {
public:
    static std::unique_ptr<TIEUndoSnapshot> Take(const TIEBitmap& bitmap);
    // Only the rectangle (clipped to the bitmap; below 8 bits a pixel, whole rows) of the pixels
    // and alpha, with the image's size, format, palette and alpha state: for a command that
    // changes nothing outside it. Restored into the image as that command left it, it gives back
    // the image as before (an alpha channel the command made is removed again).
    static std::unique_ptr<TIEUndoSnapshot> Take(const TIEBitmap& bitmap, const rtl::TRect& region);
    TIEUndoSnapshot();
    // A step still queued or being compressed is cancelled: the worker drops it.
    ~TIEUndoSnapshot();
    TIEUndoSnapshot(const TIEUndoSnapshot&) = delete;
    TIEUndoSnapshot& operator=(const TIEUndoSnapshot&) = delete;
    // Puts the snapshot back into bitmap exactly (format, palette, alpha and Full flag included).
    // A step of a rectangle needs the size and format it was taken from, else it raises.
    void Restore(TIEBitmap& bitmap) const;
    // A step of a rectangle, and which (right- and bottom-exclusive); else the whole image.
    bool HasRegion() const { return fHasRegion; }
    const rtl::TRect& Region() const { return fRegion; }
    // The compressed size, or the raw size of the pixel bytes while the step is not compressed yet.
    int64_t ByteSize() const;
    bool IsCompressed() const;
    // Blocks until the background worker has compressed this step (or given it up).
    void WaitCompressed() const;
    std::string Caption;
    int OpID = 0;
    TIEUndoSource Source = ieuImage;
    rtl::TGUID LayerGUID{}; // the view layer the step belongs to (null: the attached bitmap)
    // The order steps were taken in, over every undo store of the process (a later step, a
    // larger number): tells which of several lists holds the oldest step.
    const uint64_t Sequence;

    struct TData; // the pixel planes, shared with the background worker

private:
    int fWidth = 0, fHeight = 0;
    TIEPixelFormat fFormat = ienull;
    std::array<TRGB, 256> fPalette{};
    bool fHasAlpha = false;
    bool fAlphaFull = false;
    bool fHasRegion = false;
    rtl::TRect fRegion{};
    std::shared_ptr<TData> fData;
};

// Newest step last. Past the limit or the memory budget the oldest steps go; the newest stays.
class TIEUndoStore {
public:
    void PushUndo(std::unique_ptr<TIEUndoSnapshot> s, int limit);
    void PushRedo(std::unique_ptr<TIEUndoSnapshot> s, int limit);
    const TIEUndoSnapshot* PeekUndo() const { return fUndo.empty() ? nullptr : fUndo.back().get(); }
    const TIEUndoSnapshot* PeekRedo() const { return fRedo.empty() ? nullptr : fRedo.back().get(); }
    void DropUndo() { if (!fUndo.empty()) Retire(fUndo, fUndo.size() - 1); }
    void DropRedo() { if (!fRedo.empty()) Retire(fRedo, fRedo.size() - 1); }
    void ClearAllRedo() { RetireAll(fRedo); }
    void ClearAllUndo() { RetireAll(fUndo); }
    // The oldest undo or redo step (null when none), and dropping it: what goes first when a
    // command must find room.
    const TIEUndoSnapshot* OldestUndo() const { return fUndo.empty() ? nullptr : fUndo.front().get(); }
    const TIEUndoSnapshot* OldestRedo() const { return fRedo.empty() ? nullptr : fRedo.front().get(); }
    void DropOldestUndo() { if (!fUndo.empty()) Retire(fUndo, 0); }
    void DropOldestRedo() { if (!fRedo.empty()) Retire(fRedo, 0); }
    // A user command's frame (IERunCommand), nested as commands are: while one is open the steps
    // that leave either list (by a limit, a clear or a drop) are kept aside, so that a command that
    // fails can put both lists back as they were. CommandUndoSteps are the undo steps pushed since
    // the innermost command began, oldest first (all still held). EndCommand(true) puts the lists
    // back as they stood at its BeginCommand; the steps kept aside go when the outermost ends.
    void BeginCommand();
    bool InCommand() const { return !fMarks.empty(); }
    // While a command is open: a step of what it overwrote outside both lists (an undo or redo
    // step restored over the picture). It counts among the command's own steps, put back should
    // the command fail, and goes when the outermost command ends; outside a command it is dropped.
    void KeepForCommand(std::unique_ptr<TIEUndoSnapshot> s);
    std::vector<const TIEUndoSnapshot*> CommandUndoSteps() const;
    void EndCommand(bool restore);
    int UndoCount() const { return static_cast<int>(fUndo.size()); }
    int RedoCount() const { return static_cast<int>(fRedo.size()); }
    // i = 0 is the newest step.
    std::string UndoCaption(int i) const;
    std::string RedoCaption(int i) const;
    int64_t ByteSize() const;
private:
    using TSteps = std::deque<std::unique_ptr<TIEUndoSnapshot>>;
    void Trim(TSteps& q, int limit);
    void TrimToBudget(TSteps& pushed, TSteps& other);
    // Takes step i out of q: destroyed, or kept aside while a command is open.
    void Retire(TSteps& q, size_t i);
    void RetireAll(TSteps& q);
    TSteps fUndo, fRedo;
    struct TCommandMark {
        std::vector<const TIEUndoSnapshot*> Undo, Redo;
        size_t Pushed = 0; // fPushed's size at its start
    };
    std::vector<TCommandMark> fMarks;
    std::vector<std::unique_ptr<TIEUndoSnapshot>> fRetired;
    std::vector<const TIEUndoSnapshot*> fPushed; // undo steps pushed while a command is open
};

} // namespace pictor
