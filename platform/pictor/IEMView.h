// TPictorMView: a scrolling grid of thumbnails, filled from a folder or from bitmaps.
//
// The list, its order and the selection change synchronously in the calling code. Thumbnails of
// files are decoded lazily (when a cell is painted or asked for) on ThreadCount worker threads,
// whose results reach the view through TThread::Queue at the main thread's check points; with
// ThreadCount 0 they decode at once on the caller's thread (the mode tests use). A file that
// cannot be read shows a placeholder.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../rtl/Classes.h"
#include "../vcl/Controls.h"
#include "IEBitmap.h"

namespace pictor {

// What a thumbnail's top, info or bottom text shows when a folder fills the view.
enum TIEMDefaultText { iedtNone, iedtFilename, iedtFilenameNoExt, iedtFilePath, iedtImageDimensions };

// The state of one thumbnail's picture.
enum TIEMThumbState {
    iemtsEmpty,    // no file and no bitmap given
    iemtsPending,  // a file not decoded yet (or being decoded)
    iemtsLoaded,   // a picture is there
    iemtsFailed    // the file could not be read: the placeholder is shown
};

using TIEImageSelectEvent = rtl::TMethodEvent<rtl::TObject*, int>;

// What the mouse may do in the grid: select thumbnails (left press), scroll (wheel).
using TIEMMouseInteract = uint8_t;
constexpr TIEMMouseInteract mmiSelect = 1, mmiScroll = 2;

// The options of a folder fill. The defaults are a plain call with the folder alone.
struct TIEFillOptions {
    int Limit = -1;                  // at most this many files; -1: no limit
    bool AllowUnknownFormats = false; // list files whatever their extension
    std::string ExcludeExtensions;   // "ext1;ext2" (with or without dots), never listed
    bool DetectFileFormat = false;   // an unknown extension is listed when its content is a known format
    std::string FilterMask;          // "*.jpg;*.png": only names matching one mask; empty: all
    bool IncludeVideoFiles = false;  // the pack reads no video: kept for the callers
    bool LoadOnDemand = true;        // false: every thumbnail is asked for at once
    TIEMDefaultText DefaultTopText = iedtNone;
    TIEMDefaultText DefaultInfoText = iedtNone;
    TIEMDefaultText DefaultBottomText = iedtFilename;
    bool ShowHiddenFiles = false;    // names starting with "."
    bool ShowFolders = false;        // sub-folders listed before the files
};

class TPictorMView : public vcl::TCustomControl {
public:
    explicit TPictorMView(rtl::TComponent* owner = nullptr);
    ~TPictorMView() override;
    std::string ClassName() const override { return "TPictorMView"; }

    // ---- The list ----
    int ImageCount() const { return static_cast<int>(fItems.size()); }
    // Appends an empty thumbnail; returns its index.
    int AppendImage();
    // An empty thumbnail at index (0..ImageCount); returns the index, or -1 when out of range.
    int InsertImage(int index);
    // Out-of-range indexes change nothing.
    void DeleteImage(int index);
    // Removes every thumbnail; the selection becomes none.
    void Clear();

    // Lists the folder's image files (names compared case-insensitively, in that order) as
    // thumbnails after the ones already there. A folder that does not exist or cannot be read
    // lists nothing. Returns the number of thumbnails added.
    int FillFromDirectory(const std::string& folder, const TIEFillOptions& options = {});
    int FillFromDirectory(const std::string& folder, int limit) {
        TIEFillOptions o;
        o.Limit = limit;
        return FillFromDirectory(folder, o);
    }

    // Out-of-range indexes read "" and write nothing.
    std::string ImageFileName(int index) const;
    void SetImageFileName(int index, const std::string& fileName); // the picture is decoded anew
    std::string ImageTopText(int index) const;
    void SetImageTopText(int index, const std::string& text);
    std::string ImageInfoText(int index) const;
    void SetImageInfoText(int index, const std::string& text);
    std::string ImageBottomText(int index) const;
    void SetImageBottomText(int index, const std::string& text);
    bool IsFolder(int index) const;

    // The thumbnail's picture is made from a copy of the bitmap, reduced to the thumbnail size
    // (null or empty: the thumbnail becomes empty).
    void SetIEBitmap(int index, const TIEBitmap* bitmap);
    // The reduced picture (ie24RGB), or null while there is none.
    const TIEBitmap* Thumbnail(int index) const;
    TIEMThumbState ThumbState(int index) const;
    // Size of the image the thumbnail was made from (0 x 0 while unknown).
    int ImageOriginalWidth(int index) const;
    int ImageOriginalHeight(int index) const;
    // Asks for a file thumbnail's picture: decoded at once with ThreadCount 0, else queued.
    void RequestThumbnail(int index);
    // Thumbnails asked for and not yet delivered.
    int PendingThumbnails() const;

    // ---- Selection ----
    // The primary selected thumbnail, -1 for none.
    int SelectedImage() const { return fSelected; }
    // Selects only this thumbnail (and scrolls it into sight); -1 or out of range selects none.
    void SetSelectedImage(int index);
    void Deselect() { SetSelectedImage(-1); }
    bool MultiSelect = false;
    // Every selected thumbnail in the order they were selected; the primary is among them.
    int MultiSelectedImagesCount() const { return static_cast<int>(fMultiSelected.size()); }
    int MultiSelectedImages(int k) const;
    bool IsSelected(int index) const;
    // Adds a thumbnail to the selection and makes it the primary (MultiSelect or not).
    void AddSelectedImage(int index);
    // Drops one from the selection; the most recent remaining becomes the primary.
    void UnselectImage(int index);
    void SelectAll();

    // The files shown are the program's own (its effect library): their thumbnails are read in
    // this process (TPictorIO::LoadFromProgramFile). Off, as for any folder a user can name, they
    // are read in the decoding helper. Set before the view is filled.
    bool ProgramFiles = false;

    // ---- Layout and looks ----
    int ThumbWidth() const { return fThumbWidth; }
    int ThumbHeight() const { return fThumbHeight; }
    // Sizes below 8 become 8. Pictures already made are made again at the new size.
    void SetThumbSize(int width, int height);
    int HorizBorder() const { return fHorizBorder; }
    int VertBorder() const { return fVertBorder; }
    void SetBorders(int horiz, int vert); // negatives become 0
    // Columns of the grid; -1 (default): as many as fit, at least one.
    int GridWidth() const { return fGridWidth; }
    void SetGridWidth(int columns);
    int SelectionWidth = 2;
    rtl::TColor SelectionColor = rtl::clHighlight;
    rtl::TColor ThumbnailsBackground = rtl::clBtnFace;
    rtl::TColor TextColor = rtl::clWindowText;
    bool ShowText = true;
    // Kept for the callers (the grid always keeps the pictures it made).
    int LookAhead = 0;
    int ImageCacheSize = 0;
    bool KeepInvisibleThumbnails = true;
    bool EnableAlphaChannel = false;

    // A vertical scroll bar (shown by the toolkit) takes ScrollBarSize pixels off the right of the
    // client area while ScrollBarVisible (the default).
    static constexpr int ScrollBarSize = 16;
    bool ScrollBarVisible() const { return fScrollBar; }
    void SetScrollBarVisible(bool on);
    int ClientWidth() const override;

    // Columns the grid has at the current client width.
    int Columns() const;
    // The cell of a thumbnail in client coordinates (scroll applied); empty when out of range.
    rtl::TRect ThumbRect(int index) const;
    // The thumbnail at a client point, -1 when none.
    int ImageAtPos(int x, int y) const;
    // Total height of the grid, borders included.
    int ContentHeight() const;
    int ViewY() const { return fViewY; }
    // Clamped to 0..ContentHeight - ClientHeight.
    void SetViewY(int y);
    int MaxViewY() const;
    void EnsureVisible(int index);
    // Indexes of the first and last cells that meet the client area (last < first when none).
    void VisibleRange(int& first, int& last) const;

    // Worker threads that decode thumbnails; 0: decode on the caller's thread at once.
    int ThreadCount() const { return fThreadCount; }
    void SetThreadCount(int n); // clamped to 0..64; running workers finish first

    // ---- Updates ----
    // While locked, changes do not repaint; the last UnlockUpdate performs Update.
    void LockUpdate() { ++fLockCount; }
    void UnlockUpdate();
    int LockCount() const { return fLockCount; }
    // Re-lays the grid (scroll clamped) and repaints.
    void Update() override;

    // ---- Input ----
    TIEMMouseInteract MouseInteract = mmiSelect | mmiScroll;
    void MouseDown(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) override;
    bool MouseWheel(vcl::TShiftState shift, int wheelDelta, const rtl::TPoint& mousePos) override;
    void KeyDown(uint16_t& key, vcl::TShiftState shift) override;
    void SetBounds(int left, int top, int width, int height) override;

    // The user selected a thumbnail (mouse or keys; never a selection from code).
    TIEImageSelectEvent OnImageSelect;
    // The scroll position changed (code, wheel or the peer's scroll bar).
    rtl::TNotifyEvent OnViewChange;

protected:
    void Paint() override;

private:
    struct TItem {
        std::string FileName;
        std::string TopText, InfoText, BottomText;
        bool Folder = false;
        TIEMThumbState State = iemtsEmpty;
        std::unique_ptr<TIEBitmap> Thumb;
        int OrigWidth = 0, OrigHeight = 0;
        uint64_t Id = 0;        // identity of this entry, so late results find it or nothing
        uint64_t Version = 0;   // bumped when its file changes: older decodes are dropped
        bool Requested = false;
        uint8_t DimensionSlots = 0; // top 1, info 2, bottom 4: texts that show the size once decoded
    };
    struct TJob {
        uint64_t Id, Version;
        std::string FileName;
        int Width, Height;
        bool ProgramFile;
    };
    class TLoader;
    friend class TLoader;

    TItem* Item(int index);
    const TItem* Item(int index) const;
    int IndexOfId(uint64_t id) const;
    std::unique_ptr<TItem> NewItem();
    void Changed(); // repaint unless locked
    void DecodeNow(TItem& item);
    void Deliver(uint64_t id, uint64_t version, std::unique_ptr<TIEBitmap> thumb, int ow, int oh, bool ok);
    void ReRequestAll();
    void StopLoaders();
    // False when no loader runs: the system could start none.
    bool StartLoaders();
    void UserSelect(int index, vcl::TShiftState shift);
    void SetPrimary(int index);
    void DrawCell(int index);
    // Pictures are made to fit the cell less its selection frame.
    int PictureInset() const;
    int PictureWidth() const;
    int PictureHeight() const;

    std::vector<std::unique_ptr<TItem>> fItems;
    uint64_t fNextId = 1;
    int fSelected = -1;
    std::vector<int> fMultiSelected; // indexes, in the order of selection
    int fThumbWidth = 120, fThumbHeight = 120;
    int fHorizBorder = 4, fVertBorder = 4;
    int fGridWidth = -1;
    int fViewY = 0;
    int fLockCount = 0;
    int fThreadCount = 2;
    int fShiftAnchor = -1;
    bool fScrollBar = true;
    bool fPainting = false;

    // Loader pool. Jobs and the stop flag are shared with the workers under fJobsLock.
    std::mutex fJobsLock;
    std::condition_variable fJobsReady;
    std::deque<TJob> fJobs;
    bool fStopping = false;
    int fInFlight = 0; // jobs taken by a worker and not yet delivered (main thread only)
    std::vector<std::unique_ptr<TLoader>> fLoaders;
};

// The reduced picture of a bitmap: ie24RGB, scaled by nearest sample to fit width x height with
// its aspect kept (never enlarged, at least 1 x 1); an empty source gives null.
std::unique_ptr<TIEBitmap> IEMakeThumbnail(const TIEBitmap& source, int width, int height);

} // namespace pictor
