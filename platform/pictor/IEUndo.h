// Undo and redo steps of one processing object: whole-image snapshots, zlib-compressed in row bands.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "IEBitmap.h"
#include "../rtl/SysUtils.h"

namespace pictor {

enum TIEUndoSource { ieuImage, ieuSelection, ieuLayer, ieuFullImage };

// One snapshot: format, size, palette, pixels and alpha, compressed.
class TIEUndoSnapshot {
public:
    static std::unique_ptr<TIEUndoSnapshot> Take(const TIEBitmap& bitmap);
    // Puts the snapshot back into bitmap exactly (format, palette, alpha and Full flag included).
    void Restore(TIEBitmap& bitmap) const;
    int64_t ByteSize() const;
    std::string Caption;
    int OpID = 0;
    TIEUndoSource Source = ieuImage;
    rtl::TGUID LayerGUID{}; // the view layer the step belongs to (null: the attached bitmap)

private:
    struct Band { int firstRow = 0, rows = 0; std::vector<uint8_t> data; };
    int fWidth = 0, fHeight = 0;
    TIEPixelFormat fFormat = ienull;
    std::array<TRGB, 256> fPalette{};
    std::vector<Band> fPixels;
    bool fHasAlpha = false;
    bool fAlphaFull = false;
    std::vector<Band> fAlpha;
};

// Newest step last. Past the limit or the memory budget the oldest steps go; the newest stays.
class TIEUndoStore {
public:
    void PushUndo(std::unique_ptr<TIEUndoSnapshot> s, int limit);
    void PushRedo(std::unique_ptr<TIEUndoSnapshot> s, int limit);
    const TIEUndoSnapshot* PeekUndo() const { return fUndo.empty() ? nullptr : fUndo.back().get(); }
    const TIEUndoSnapshot* PeekRedo() const { return fRedo.empty() ? nullptr : fRedo.back().get(); }
    void DropUndo() { if (!fUndo.empty()) fUndo.pop_back(); }
    void DropRedo() { if (!fRedo.empty()) fRedo.pop_back(); }
    void ClearAllRedo() { fRedo.clear(); }
    void ClearAllUndo() { fUndo.clear(); }
    int UndoCount() const { return static_cast<int>(fUndo.size()); }
    int RedoCount() const { return static_cast<int>(fRedo.size()); }
    // i = 0 is the newest step.
    std::string UndoCaption(int i) const;
    std::string RedoCaption(int i) const;
    int64_t ByteSize() const;
private:
    static void Trim(std::deque<std::unique_ptr<TIEUndoSnapshot>>& q, int limit);
    std::deque<std::unique_ptr<TIEUndoSnapshot>> fUndo, fRedo;
};

} // namespace pictor
