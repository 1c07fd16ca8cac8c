/*
 * Implements a scrolling grid of thumbnails. Each item holds a file name, three captions and a
 * thumbnail whose state moves from pending to loaded or failed. Paint requests the pending
 * thumbnails of visible cells; RequestThumbnail either decodes on the calling thread or queues a
 * job that the TLoader workers take under fJobsLock. Every result reaches its item through
 * Deliver, queued to the main thread when a worker made it. Items are matched by a stable Id and
 * by a Version bumped whenever their content is replaced, so results for earlier or deleted
 * content are dropped. The selection is a list of indices, with the primary one kept last by the
 * selecting methods, plus a shift anchor; all of these shift when items are inserted or deleted.
 */
#include "IEMView.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "PictorIO.h"
#include "PictorIO_Internal.h"
#include "platform/rtl/SysUtils.h"
#include "platform/vcl/Dialogs.h"

namespace pictor {

namespace {

// Casting to unsigned char keeps bytes above 127 from reaching tolower as negative values.
std::string LowerAscii(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// "a;b;c" split at ";" (and ","), blanks and empty parts dropped.
std::vector<std::string> SplitList(const std::string& s) {
    std::vector<std::string> out;
    std::string cur;
    // The appended ';' flushes the last part: "*.jpg, *.png" gives "*.jpg" and "*.png"; spaces are
    // dropped even inside a part.
    for (char c : s + ";") {
        if (c == ';' || c == ',') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else if (c != ' ') {
            cur += c;
        }
    }
    return out;
}

std::string ExtensionOf(const std::string& name) {
    // The last dot wins, so "a.tar.gz" gives "gz"; a name without a dot has no extension.
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? std::string() : LowerAscii(name.substr(dot + 1));
}

std::string WithoutExtension(const std::string& name) {
    const size_t dot = name.find_last_of('.');
    // A name whose only dot is its first character (".hidden") is kept whole rather than emptied.
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// The content of a file is a known format's: told by the decoding helper, since no byte of a
// file a user can name is read in this process.
bool ContentIsKnownFormat(const std::string& path) {
    // O_CLOEXEC keeps the descriptor from passing to child processes; the helper is given the open
    // descriptor, not the path.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A file that cannot be opened counts as unknown, so the listing skips it.
    if (fd < 0) return false;
    const TIOFileType type = io::detail::FormatOfContentInHelper(fd);
    ::close(fd);
    return type != ioUnknown;
}

// The picture a thumbnail is made of: a file of the program's own read here, any other in the
// decoding helper.
void LoadThumbnailSource(TIEBitmap& full, const std::string& fileName, bool programFile) {
    TPictorIO io(&full);
    if (programFile) io.LoadFromProgramFile(fileName);
    else io.LoadFromFile(fileName);
}

// The pixel bytes of a rtl::TBitmap row (3 or 4 per pixel).
int BytesPerPixel(const rtl::TBitmap& b) { return b.PixelFormat() == rtl::TPixelFormat::pf32bit ? 4 : 3; }

// Draws pic centred in area, reduced by nearest sample when it does not fit (never enlarged),
// clipped to area and to the target.
void DrawPicture(rtl::TBitmap& target, const TIEBitmap& pic, const rtl::TRect& area) {
    // Draws nothing for an empty picture, an empty area, or a format other than 24-bit RGB, which
    // is the only one the byte copy below handles.
    if (pic.IsEmpty() || area.Width() <= 0 || area.Height() <= 0 || pic.PixelFormat() != ie24RGB) return;
    int dw = pic.Width(), dh = pic.Height();
    if (dw > area.Width() || dh > area.Height()) {
        // Aspect ratios are compared by cross-multiplying in 64 bits: 400x100 in a 100x100 area is
        // the wider, so it becomes 100x25.
        if (int64_t(dw) * area.Height() > int64_t(dh) * area.Width()) {
            dh = std::max(1, static_cast<int>(int64_t(dh) * area.Width() / dw));
            dw = area.Width();
        } else {
            dw = std::max(1, static_cast<int>(int64_t(dw) * area.Height() / dh));
            dh = area.Height();
        }
    }
    // Integer halving puts any odd pixel of slack on the right and bottom.
    const int x0 = area.Left + (area.Width() - dw) / 2, y0 = area.Top + (area.Height() - dh) / 2;
    const int bpp = BytesPerPixel(target);
    for (int y = 0; y < dh; ++y) {
        const int ty = y0 + y;
        // Rows and columns outside the target are skipped one by one, so a cell partly scrolled
        // out still draws its visible part.
        if (ty < 0 || ty >= target.Height()) continue;
        // Nearest sample: destination row y reads source row y*srcHeight/dh.
        const uint8_t* src = pic.ScanLine(static_cast<int>(int64_t(y) * pic.Height() / dh));
        uint8_t* dst = target.ScanLine(ty);
        for (int x = 0; x < dw; ++x) {
            const int tx = x0 + x;
            if (tx < 0 || tx >= target.Width()) continue;
            const uint8_t* s = src + 3 * static_cast<int>(int64_t(x) * pic.Width() / dw);
            // Only three bytes are written, so in a 32-bit target the fourth byte keeps whatever
            // it held.
            uint8_t* d = dst + bpp * tx;
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
        }
    }
}

} // namespace

std::unique_ptr<TIEBitmap> IEMakeThumbnail(const TIEBitmap& source, int width, int height) {
    // A source with BitCount 0 is treated as empty: no thumbnail, which the callers take as a
    // failed load.
    if (source.IsEmpty() || source.BitCount() == 0) return nullptr;
    width = std::max(1, width);
    height = std::max(1, height);
    int tw = source.Width(), th = source.Height();
    if (tw > width || th > height) {
        // Fit the longer side relative to the box; the other follows, truncated, at least 1.
        if (int64_t(tw) * height > int64_t(th) * width) {
            th = std::max(1, static_cast<int>(int64_t(th) * width / tw));
            tw = width;
        } else {
            tw = std::max(1, static_cast<int>(int64_t(tw) * height / th));
            th = height;
        }
    }
    auto thumb = std::make_unique<TIEBitmap>(tw, th, ie24RGB);
    // 24-bit sources stretch directly; others go through a 24-bit copy with the alpha channel
    // removed, which leaves the source as it was.
    if (source.PixelFormat() == ie24RGB) {
        source.StretchRectTo(*thumb, 0, 0, tw, th, 0, 0, source.Width(), source.Height(), rfNone);
    } else {
        TIEBitmap rgb;
        rgb.Assign(source);
        rgb.RemoveAlphaChannel();
        rgb.ConvertTo(ie24RGB);
        rgb.StretchRectTo(*thumb, 0, 0, tw, th, 0, 0, rgb.Width(), rgb.Height(), rfNone);
    }
    return thumb;
}

// ---- Loader threads ----

// Takes jobs until the view stops the pool; decodes the file, reduces it and queues the result
// to the main thread. A failed decode is delivered as a failure (the placeholder).
class TPictorMView::TLoader : public rtl::TThread {
public:
    explicit TLoader(TPictorMView* view) : fView(view) {}
    ~TLoader() override { TerminateAndWait(); }

protected:
    void Execute() override {
        for (;;) {
            TJob job;
            // A worker may go on when the pool is stopping or a job is queued; both are read under
            // fJobsLock.
            const auto ready = [&] { return fView->fStopping || !fView->fJobs.empty(); };
            for (;;) {
                // On the settable clock an idle worker parks where the test's stepping sees it
                // waiting; on the real clock this returns false at once and the worker waits here.
                const bool parked = rtl::threadstate::WaitOnClock(
                    [&] {
                        std::lock_guard<std::mutex> lock(fView->fJobsLock);
                        return ready();
                    },
                    UINT64_MAX);
                std::unique_lock<std::mutex> lock(fView->fJobsLock);
                if (!parked) fView->fJobsReady.wait(lock, ready);
                // Stopping wins over queued jobs, so once StopLoaders sets the flag a worker
                // returns without taking more.
                if (fView->fStopping) return;
                if (fView->fJobs.empty()) continue; // another worker took it
                job = std::move(fView->fJobs.front());
                fView->fJobs.pop_front();
                break;
            }
            // The thumbnail travels inside a shared result, so the queued closure holds it through
            // a copyable pointer.
            struct TResult {
                std::unique_ptr<TIEBitmap> thumb;
                int w = 0, h = 0;
                bool ok = false;
            };
            auto result = std::make_shared<TResult>();
            try {
                TIEBitmap full;
                LoadThumbnailSource(full, job.FileName, job.ProgramFile);
                result->w = full.Width();
                result->h = full.Height();
                result->thumb = IEMakeThumbnail(full, job.Width, job.Height);
                result->ok = result->thumb != nullptr;
            } catch (...) {
                result->ok = false;
            }
            // The closure carries only the view pointer and plain values; Deliver checks Id and
            // Version on the main thread, since the item may have changed or gone by then.
            TPictorMView* view = fView;
            const uint64_t id = job.Id, version = job.Version;
            Queue([view, id, version, result] {
                view->Deliver(id, version, std::move(result->thumb), result->w, result->h, result->ok);
            });
        }
    }

private:
    TPictorMView* fView;
};

// ---- TPictorMView ----

TPictorMView::TPictorMView(rtl::TComponent* owner) : vcl::TCustomControl(owner) {
    SetColor(rtl::clWindow);
    TabStop = true;
}

TPictorMView::~TPictorMView() { StopLoaders(); }

void TPictorMView::StopLoaders() {
    {
        // Queued jobs are dropped under the lock, and the flag makes waiting workers return.
        std::lock_guard<std::mutex> lock(fJobsLock);
        fStopping = true;
        fJobs.clear();
    }
    fJobsReady.notify_all();
    // Also wakes workers parked on the settable clock, which the condition variable does not
    // reach.
    rtl::threadstate::NotifyWaiters();
    for (auto& l : fLoaders) {
        l->Terminate();
        l->WaitFor();
        // Results a stopped worker has already queued are removed, so none of them runs after the
        // pool is gone.
        rtl::TThread::RemoveQueuedEvents(l.get());
    }
    fLoaders.clear();
    {
        std::lock_guard<std::mutex> lock(fJobsLock);
        // Cleared again so that later requests can queue jobs and start a fresh pool.
        fStopping = false;
    }
    // What the stopped workers held is asked for again when next needed.
    for (auto& it : fItems)
        if (it->State == iemtsPending) it->Requested = false;
}

bool TPictorMView::StartLoaders() {
    // Starts threads up to fThreadCount; with a full pool this does nothing, so every request may
    // call it.
    while (static_cast<int>(fLoaders.size()) < fThreadCount) {
        fLoaders.push_back(std::make_unique<TLoader>(this));
        try {
            fLoaders.back()->Start();
        } catch (const std::system_error&) {
            fLoaders.pop_back(); // the loaders there are share the jobs
            break;
        }
    }
    // False only when not even one thread runs; the caller then decodes by itself.
    return !fLoaders.empty();
}

void TPictorMView::SetThreadCount(int n) {
    // 0 means decoding on the calling thread; counts above 64 are capped.
    n = std::clamp(n, 0, 64);
    if (n == fThreadCount) return;
    // The running pool stops now, and a pool of the new size starts at the next request; pending
    // items get requested again.
    StopLoaders();
    fThreadCount = n;
}

TPictorMView::TItem* TPictorMView::Item(int index) {
    // Out-of-range indices give null, which each accessor below turns into an empty default.
    return index >= 0 && index < ImageCount() ? fItems[static_cast<size_t>(index)].get() : nullptr;
}
const TPictorMView::TItem* TPictorMView::Item(int index) const {
    return index >= 0 && index < ImageCount() ? fItems[static_cast<size_t>(index)].get() : nullptr;
}

// Linear search by Id; Deliver uses it because indices shift with inserts and deletes.
int TPictorMView::IndexOfId(uint64_t id) const {
    for (int i = 0; i < ImageCount(); ++i)
        if (fItems[static_cast<size_t>(i)]->Id == id) return i;
    return -1;
}

std::unique_ptr<TPictorMView::TItem> TPictorMView::NewItem() {
    auto it = std::make_unique<TItem>();
    // Ids only grow, so a deleted item's Id is not given to a new item, and a late result cannot
    // land on the wrong item.
    it->Id = fNextId++;
    return it;
}

void TPictorMView::Changed() {
    // While updates are locked nothing is clamped or repainted; UnlockUpdate calls Update, which
    // comes back here.
    if (fLockCount > 0) return;
    // The scroll offset is clamped here because both the content size and the client size change
    // through this path; deleting rows, for one, lowers MaxViewY.
    const int clamped = std::clamp(fViewY, 0, MaxViewY());
    if (clamped != fViewY) {
        fViewY = clamped;
        OnViewChange(this);
    }
    PeerChanged(vcl::TPeerChange::State);
    Invalidate();
}

// ---- The list ----

int TPictorMView::AppendImage() {
    fItems.push_back(NewItem());
    Changed();
    return ImageCount() - 1;
}

int TPictorMView::InsertImage(int index) {
    if (index < 0 || index > ImageCount()) return -1;
    fItems.insert(fItems.begin() + index, NewItem());
    // Each stored index at or after the insertion point moves up by one, so the same items stay
    // selected.
    for (int& s : fMultiSelected)
        if (s >= index) ++s;
    if (fSelected >= index) ++fSelected;
    if (fShiftAnchor >= index) ++fShiftAnchor;
    Changed();
    return index;
}

void TPictorMView::DeleteImage(int index) {
    if (!Item(index)) return;
    fItems.erase(fItems.begin() + index);
    std::vector<int> kept;
    for (int s : fMultiSelected)
        if (s != index) kept.push_back(s > index ? s - 1 : s);
    fMultiSelected = kept;
    // If the primary item went, the last remaining selected item becomes primary, or none is
    // primary.
    if (fSelected == index) fSelected = fMultiSelected.empty() ? -1 : fMultiSelected.back();
    else if (fSelected > index) --fSelected;
    // The shift anchor follows the new primary when its own item is deleted.
    if (fShiftAnchor == index) fShiftAnchor = fSelected;
    else if (fShiftAnchor > index) --fShiftAnchor;
    Changed();
}

void TPictorMView::Clear() {
    {
        // Queued jobs are dropped; a worker may already be decoding one, but its result finds no
        // item with that Id and is ignored.
        std::lock_guard<std::mutex> lock(fJobsLock);
        fJobs.clear();
    }
    fItems.clear();
    fMultiSelected.clear();
    fSelected = -1;
    fShiftAnchor = -1;
    // The scroll returns to the top, and the change is reported before the repaint.
    if (fViewY != 0) {
        fViewY = 0;
        OnViewChange(this);
    }
    Changed();
}

int TPictorMView::FillFromDirectory(const std::string& folder, const TIEFillOptions& o) {
    // Exclusions accept "*.ext", ".ext" or "ext" and are compared lower-case, so "*.TMP" excludes
    // "a.tmp".
    const std::vector<std::string> excluded = [&] {
        std::vector<std::string> v;
        for (std::string e : SplitList(o.ExcludeExtensions)) {
            if (!e.empty() && e[0] == '*') e.erase(0, 1);
            if (!e.empty() && e[0] == '.') e.erase(0, 1);
            v.push_back(LowerAscii(e));
        }
        return v;
    }();
    // The base always ends in one '/', so entry names join into paths.
    const std::string base = !folder.empty() && folder.back() == '/' ? folder : folder + "/";

    rtl::TFolderListOptions listing;
    listing.Masks = SplitList(o.FilterMask);
    listing.Hidden = o.ShowHiddenFiles;
    listing.Folders = o.ShowFolders;
    std::vector<rtl::TFolderEntry> entries;
    for (rtl::TFolderEntry& e : rtl::ListFolder(folder, listing)) {
        // Folders bypass the extension and format checks.
        if (!e.Folder) {
            const std::string ext = ExtensionOf(e.Name);
            if (std::find(excluded.begin(), excluded.end(), ext) != excluded.end()) continue;
            const bool known = IEExtToFileFormat(e.Name) != ioUnknown;
            // A file with an unknown extension stays only if unknown formats are allowed, or if
            // detection is on and the helper recognises its bytes; detection opens each such file.
            if (!known && !o.AllowUnknownFormats && !(o.DetectFileFormat && ContentIsKnownFormat(base + e.Name)))
                continue;
        }
        entries.push_back(std::move(e));
    }
    // Folders first; the listing's order by name within each group.
    std::stable_partition(entries.begin(), entries.end(), [](const rtl::TFolderEntry& e) { return e.Folder; });
    // A negative Limit means no limit; the cut comes after folders are moved first, so folders are
    // kept before files.
    if (o.Limit >= 0 && static_cast<int>(entries.size()) > o.Limit) entries.resize(static_cast<size_t>(o.Limit));

    auto text = [&](TIEMDefaultText kind, const std::string& name) -> std::string {
        switch (kind) {
        case iedtFilename: return name;
        case iedtFilenameNoExt: return WithoutExtension(name);
        case iedtFilePath: return base + name;
        default: return std::string(); // dimensions are written once known
        }
    };
    const int first = ImageCount();
    for (const rtl::TFolderEntry& e : entries) {
        auto it = NewItem();
        it->FileName = base + e.Name;
        it->Folder = e.Folder;
        // Folders never get a thumbnail; files wait for one.
        it->State = e.Folder ? iemtsEmpty : iemtsPending;
        it->TopText = text(o.DefaultTopText, e.Name);
        it->InfoText = text(o.DefaultInfoText, e.Name);
        it->BottomText = text(o.DefaultBottomText, e.Name);
        // Bits 1, 2 and 4 mark the captions that Deliver fills with "WxH" once the size is known;
        // the SetImage*Text methods clear their bit.
        it->DimensionSlots = static_cast<uint8_t>((o.DefaultTopText == iedtImageDimensions ? 1 : 0) |
                                                  (o.DefaultInfoText == iedtImageDimensions ? 2 : 0) |
                                                  (o.DefaultBottomText == iedtImageDimensions ? 4 : 0));
        fItems.push_back(std::move(it));
    }
    // Without on-demand loading every new file is requested now; otherwise Paint requests only the
    // visible cells.
    if (!o.LoadOnDemand)
        for (int i = first; i < ImageCount(); ++i) RequestThumbnail(i);
    Changed();
    // Returns the number of items this call added, not the total.
    return ImageCount() - first;
}

std::string TPictorMView::ImageFileName(int index) const {
    const TItem* it = Item(index);
    return it ? it->FileName : std::string();
}

void TPictorMView::SetImageFileName(int index, const std::string& fileName) {
    TItem* it = Item(index);
    if (!it) return;
    it->FileName = fileName;
    // Setting a file name makes the item a file, even if it was a folder.
    it->Folder = false;
    it->Thumb.reset();
    it->OrigWidth = it->OrigHeight = 0;
    it->State = fileName.empty() ? iemtsEmpty : iemtsPending;
    it->Requested = false;
    // Bumping Version makes any result still in flight for the old file stale.
    ++it->Version;
    Changed();
}

std::string TPictorMView::ImageTopText(int index) const {
    const TItem* it = Item(index);
    return it ? it->TopText : std::string();
}
void TPictorMView::SetImageTopText(int index, const std::string& text) {
    if (TItem* it = Item(index)) {
        it->TopText = text;
        // A caption set by hand is no longer replaced by the dimensions.
        it->DimensionSlots &= static_cast<uint8_t>(~1u);
        Changed();
    }
}
std::string TPictorMView::ImageInfoText(int index) const {
    const TItem* it = Item(index);
    return it ? it->InfoText : std::string();
}
void TPictorMView::SetImageInfoText(int index, const std::string& text) {
    if (TItem* it = Item(index)) {
        it->InfoText = text;
        it->DimensionSlots &= static_cast<uint8_t>(~2u);
        Changed();
    }
}
std::string TPictorMView::ImageBottomText(int index) const {
    const TItem* it = Item(index);
    return it ? it->BottomText : std::string();
}
void TPictorMView::SetImageBottomText(int index, const std::string& text) {
    if (TItem* it = Item(index)) {
        it->BottomText = text;
        it->DimensionSlots &= static_cast<uint8_t>(~4u);
        Changed();
    }
}

bool TPictorMView::IsFolder(int index) const {
    const TItem* it = Item(index);
    return it && it->Folder;
}

void TPictorMView::SetIEBitmap(int index, const TIEBitmap* bitmap) {
    TItem* it = Item(index);
    if (!it) return;
    ++it->Version; // a decode of an earlier file no longer applies
    it->Requested = false;
    // The thumbnail is made at picture size right here; a null or empty bitmap leaves the item
    // empty.
    it->Thumb = bitmap ? IEMakeThumbnail(*bitmap, PictureWidth(), PictureHeight()) : nullptr;
    it->OrigWidth = bitmap ? bitmap->Width() : 0;
    it->OrigHeight = bitmap ? bitmap->Height() : 0;
    it->State = it->Thumb ? iemtsLoaded : iemtsEmpty;
    Changed();
}

const TIEBitmap* TPictorMView::Thumbnail(int index) const {
    const TItem* it = Item(index);
    return it ? it->Thumb.get() : nullptr;
}

TIEMThumbState TPictorMView::ThumbState(int index) const {
    const TItem* it = Item(index);
    return it ? it->State : iemtsEmpty;
}

int TPictorMView::ImageOriginalWidth(int index) const {
    const TItem* it = Item(index);
    return it ? it->OrigWidth : 0;
}
int TPictorMView::ImageOriginalHeight(int index) const {
    const TItem* it = Item(index);
    return it ? it->OrigHeight : 0;
}

int TPictorMView::PictureWidth() const { return std::max(1, fThumbWidth - 2 * PictureInset()); }
int TPictorMView::PictureHeight() const { return std::max(1, fThumbHeight - 2 * PictureInset()); }
// The inset leaves room for the selection frame plus one pixel: SelectionWidth 3 gives inset 4, so
// a 120-pixel cell holds a 112-pixel picture.
int TPictorMView::PictureInset() const { return std::max(SelectionWidth, 1) + 1; }

void TPictorMView::RequestThumbnail(int index) {
    TItem* it = Item(index);
    // Only pending, unrequested items with a file are queued, so a cell painted many times asks
    // only once.
    if (!it || it->State != iemtsPending || it->Requested || it->FileName.empty()) return;
    // With no threads wanted, decoding happens here and Deliver runs before this returns.
    if (fThreadCount == 0) {
        DecodeNow(*it);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(fJobsLock);
        // While StopLoaders runs, requests are refused; the item stays unrequested and is asked
        // for again at a later paint.
        if (fStopping) return;
        // The job carries Id and Version for matching later, and the picture size as it is now.
        fJobs.push_back(TJob{it->Id, it->Version, it->FileName, PictureWidth(), PictureHeight(), ProgramFiles});
    }
    // A stopped pool resets this flag, so the item is requested again.
    it->Requested = true;
    if (!StartLoaders()) {
        // No loader could start: the picture is read here, as with no loaders asked for.
        {
            std::lock_guard<std::mutex> lock(fJobsLock);
            // The job just pushed is the last one, and with no loader running no worker can have
            // taken it.
            fJobs.pop_back();
        }
        it->Requested = false;
        DecodeNow(*it);
        return;
    }
    // Wakes one waiting worker; workers parked on the settable clock are woken separately.
    fJobsReady.notify_one();
    rtl::threadstate::NotifyWaiters();
}

int TPictorMView::PendingThumbnails() const {
    int n = 0;
    // Counts requests that are still waiting for a result.
    for (const auto& it : fItems)
        if (it->Requested && it->State == iemtsPending) ++n;
    return n;
}

void TPictorMView::DecodeNow(TItem& item) {
    std::unique_ptr<TIEBitmap> thumb;
    int w = 0, h = 0;
    try {
        TIEBitmap full;
        LoadThumbnailSource(full, item.FileName, ProgramFiles);
        w = full.Width();
        h = full.Height();
        thumb = IEMakeThumbnail(full, PictureWidth(), PictureHeight());
    } catch (...) {
        thumb.reset();
    }
    const bool ok = thumb != nullptr;
    // Goes through Deliver like a worker's result, so the version check and the caption filling
    // are shared.
    Deliver(item.Id, item.Version, std::move(thumb), w, h, ok);
}

void TPictorMView::Deliver(uint64_t id, uint64_t version, std::unique_ptr<TIEBitmap> thumb, int ow, int oh, bool ok) {
    const int index = IndexOfId(id);
    TItem* it = Item(index);
    if (!it || it->Version != version || it->State != iemtsPending) return; // cleared, deleted or replaced since
    it->Requested = false;
    // A failure drops any thumbnail and the sizes, and the cell draws the crossed-out placeholder.
    it->Thumb = ok ? std::move(thumb) : nullptr;
    it->State = ok ? iemtsLoaded : iemtsFailed;
    it->OrigWidth = ok ? ow : 0;
    it->OrigHeight = ok ? oh : 0;
    if (ok && it->DimensionSlots) {
        // A 1920 by 1080 picture writes "1920x1080" into each marked caption.
        const std::string dims = std::to_string(ow) + "x" + std::to_string(oh);
        if (it->DimensionSlots & 1) it->TopText = dims;
        if (it->DimensionSlots & 2) it->InfoText = dims;
        if (it->DimensionSlots & 4) it->BottomText = dims;
    }
    // Only a visible cell needs drawing again (a paint that decodes draws it itself).
    if (fLockCount == 0 && !fPainting) {
        int a, b;
        VisibleRange(a, b);
        if (index >= a && index <= b) Invalidate();
    }
}

void TPictorMView::ReRequestAll() {
    {
        std::lock_guard<std::mutex> lock(fJobsLock);
        // Every queued job holds an old size or version, so all are dropped; folders and items
        // without a file keep their state.
        fJobs.clear();
    }
    for (auto& it : fItems) {
        if (it->FileName.empty() || it->Folder) continue;
        // The bump makes results in flight stale, and the item becomes pending and unrequested, so
        // Paint asks for it again at the new size.
        ++it->Version;
        it->Thumb.reset();
        it->State = iemtsPending;
        it->Requested = false;
    }
}

// ---- Selection ----

int TPictorMView::MultiSelectedImages(int k) const {
    // Walks the selection in its stored order; -1 past either end.
    return k >= 0 && k < MultiSelectedImagesCount() ? fMultiSelected[static_cast<size_t>(k)] : -1;
}

bool TPictorMView::IsSelected(int index) const {
    return std::find(fMultiSelected.begin(), fMultiSelected.end(), index) != fMultiSelected.end();
}

void TPictorMView::SetPrimary(int index) {
    fSelected = index;
    // Scrolls the primary into view without repainting; callers end with Changed.
    if (index >= 0) EnsureVisible(index);
}

void TPictorMView::SetSelectedImage(int index) {
    // An invalid index clears the whole selection, anchor included.
    if (!Item(index)) index = -1;
    fMultiSelected.clear();
    if (index >= 0) fMultiSelected.push_back(index);
    fShiftAnchor = index;
    SetPrimary(index);
    Changed();
}

void TPictorMView::AddSelectedImage(int index) {
    if (!Item(index)) return;
    // Removing and then appending keeps each index once and moves it to the end as the primary.
    fMultiSelected.erase(std::remove(fMultiSelected.begin(), fMultiSelected.end(), index), fMultiSelected.end());
    fMultiSelected.push_back(index);
    SetPrimary(index);
    Changed();
}

void TPictorMView::UnselectImage(int index) {
    if (!IsSelected(index)) return;
    fMultiSelected.erase(std::remove(fMultiSelected.begin(), fMultiSelected.end(), index), fMultiSelected.end());
    if (fSelected == index) fSelected = fMultiSelected.empty() ? -1 : fMultiSelected.back();
    Changed();
}

void TPictorMView::SelectAll() {
    if (ImageCount() == 0) return;
    // With nothing selected, the first item becomes primary.
    const int primary = fSelected >= 0 ? fSelected : 0;
    fMultiSelected.clear();
    for (int i = 0; i < ImageCount(); ++i)
        if (i != primary) fMultiSelected.push_back(i);
    fMultiSelected.push_back(primary);
    fSelected = primary;
    Changed();
}

void TPictorMView::UserSelect(int index, vcl::TShiftState shift) {
    if (!Item(index)) return;
    if (MultiSelect && (shift & vcl::ssCtrl)) {
        // Ctrl toggles an item, but the only selected item is added again rather than removed, so
        // Ctrl never empties the selection.
        if (IsSelected(index) && fMultiSelected.size() > 1) UnselectImage(index);
        else AddSelectedImage(index);
        // Ctrl moves the anchor, so a later Shift-click ranges from this item.
        fShiftAnchor = index;
    } else if (MultiSelect && (shift & vcl::ssShift) && fShiftAnchor >= 0) {
        const int anchor = fShiftAnchor;
        fMultiSelected.clear();
        const int step = index >= anchor ? 1 : -1;
        // Shift replaces the selection with the run from the anchor to the clicked item: anchor 5
        // and index 2 give 5, 4, 3, 2, with 2 as primary; the anchor stays.
        for (int i = anchor; i != index; i += step) fMultiSelected.push_back(i);
        fMultiSelected.push_back(index);
        SetPrimary(index);
        Changed();
    } else {
        SetSelectedImage(index);
    }
    // Raised for every user selection, even a click on the item already selected.
    OnImageSelect(this, fSelected);
}

// ---- Layout ----

void TPictorMView::SetThumbSize(int width, int height) {
    // Sizes under 8 are raised to 8; a real change makes every thumbnail stale, since each was cut
    // to the old size.
    width = std::max(8, width);
    height = std::max(8, height);
    if (width == fThumbWidth && height == fThumbHeight) return;
    fThumbWidth = width;
    fThumbHeight = height;
    ReRequestAll();
    Changed();
}

void TPictorMView::SetBorders(int horiz, int vert) {
    fHorizBorder = std::max(0, horiz);
    fVertBorder = std::max(0, vert);
    Changed();
}

void TPictorMView::SetGridWidth(int columns) {
    // Zero or less means as many columns as fit the width.
    fGridWidth = columns <= 0 ? -1 : columns;
    Changed();
}

void TPictorMView::SetScrollBarVisible(bool on) {
    if (on == fScrollBar) return;
    fScrollBar = on;
    Changed();
}

int TPictorMView::ClientWidth() const {
    // The scroll bar's width is taken off the client, so columns never fall under it.
    return std::max(0, vcl::TCustomControl::ClientWidth() - (fScrollBar ? ScrollBarSize : 0));
}

int TPictorMView::Columns() const {
    if (fGridWidth > 0) return fGridWidth;
    const int cell = fThumbWidth + fHorizBorder;
    // Client 500, thumbs 100 wide, border 10: (500-10)/110 = 4 columns; at least one column even
    // when none fits.
    return std::max(1, (ClientWidth() - fHorizBorder) / cell);
}

int TPictorMView::ContentHeight() const {
    const int cols = Columns();
    const int rows = (ImageCount() + cols - 1) / cols;
    // A border above each row and one at the top: 9 items in 4 columns make 3 rows; an empty list
    // has zero height.
    return rows == 0 ? 0 : fVertBorder + rows * (fThumbHeight + fVertBorder);
}

int TPictorMView::MaxViewY() const { return std::max(0, ContentHeight() - ClientHeight()); }

void TPictorMView::SetViewY(int y) {
    y = std::clamp(y, 0, MaxViewY());
    if (y == fViewY) return;
    fViewY = y;
    OnViewChange(this);
    Changed();
}

rtl::TRect TPictorMView::ThumbRect(int index) const {
    if (!Item(index)) return rtl::TRect{};
    const int cols = Columns();
    const int col = index % cols, row = index / cols;
    // The cell's content position minus the scroll offset, so rows above the view get negative
    // tops.
    return rtl::Bounds(fHorizBorder + col * (fThumbWidth + fHorizBorder),
                       fVertBorder + row * (fThumbHeight + fVertBorder) - fViewY, fThumbWidth, fThumbHeight);
}

int TPictorMView::ImageAtPos(int x, int y) const {
    const int cols = Columns();
    // Client coordinates move into content coordinates, with the leading border removed.
    const int cx = x - fHorizBorder, cy = y + fViewY - fVertBorder;
    if (cx < 0 || cy < 0) return -1;
    const int col = cx / (fThumbWidth + fHorizBorder), row = cy / (fThumbHeight + fVertBorder);
    // Thumbs 100 wide with border 10: cx = 105 falls in column 0 with remainder 105 >= 100, so it
    // is in the gap; points right of the last column also hit nothing.
    if (col >= cols || cx % (fThumbWidth + fHorizBorder) >= fThumbWidth ||
        cy % (fThumbHeight + fVertBorder) >= fThumbHeight)
        return -1; // a border between cells
    const int64_t index = int64_t(row) * cols + col;
    // A slot past the last item in the final row hits nothing.
    return index < ImageCount() ? static_cast<int>(index) : -1;
}

void TPictorMView::EnsureVisible(int index) {
    const rtl::TRect r = ThumbRect(index);
    if (rtl::IsRectEmpty(r) || ClientHeight() <= 0) return;
    int y = fViewY;
    // Scrolls just far enough to show the cell together with one border, from above or from below.
    if (r.Top < 0) y += r.Top - fVertBorder;
    else if (r.Bottom > ClientHeight()) y += r.Bottom - ClientHeight() + fVertBorder;
    y = std::clamp(y, 0, MaxViewY());
    if (y != fViewY) {
        fViewY = y;
        OnViewChange(this);
    }
}

void TPictorMView::VisibleRange(int& first, int& last) const {
    first = 0;
    last = -1;
    if (ImageCount() == 0 || ClientHeight() <= 0 || ClientWidth() <= 0) return;
    const int cols = Columns();
    const int rowH = fThumbHeight + fVertBorder;
    // Partly visible rows count; the border band above row 0 maps to row 0, since (0-10)/110
    // truncates to 0.
    const int firstRow = std::max(0, (fViewY - fVertBorder) / rowH);
    const int lastRow = std::max(0, (fViewY + ClientHeight() - 1 - fVertBorder) / rowH);
    first = firstRow * cols;
    // Whole rows are included, trimmed to the last item.
    last = std::min(ImageCount() - 1, (lastRow + 1) * cols - 1);
    if (first > last) {
        first = 0;
        last = -1;
    }
}

void TPictorMView::SetBounds(int left, int top, int width, int height) {
    // A resize can change the column count and the scroll limit, so Changed clamps the offset
    // again and repaints.
    vcl::TCustomControl::SetBounds(left, top, width, height);
    Changed();
}

// ---- Updates ----

void TPictorMView::UnlockUpdate() {
    if (fLockCount == 0) return;
    // Only the outermost unlock refreshes; unlocking at zero is ignored.
    if (--fLockCount == 0) Update();
}

void TPictorMView::Update() {
    if (fLockCount > 0) return;
    Changed();
    // Changed only invalidates; Repaint draws now.
    Repaint();
}

// ---- Input ----

void TPictorMView::MouseDown(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) {
    // Only the left button selects; a right-button action works on the thumbnail already selected.
    // A press takes the keyboard, so the arrow keys move the selection next.
    if (CanFocus()) SetFocus();
    // The press of a double-click does not select, so the selection made by its first press stays.
    if (button == vcl::mbLeft && !(shift & vcl::ssDouble) && (MouseInteract & mmiSelect)) {
        const int index = ImageAtPos(x, y);
        if (index >= 0) UserSelect(index, shift);
    }
    vcl::TCustomControl::MouseDown(button, shift, x, y);
}

bool TPictorMView::MouseWheel(vcl::TShiftState shift, int wheelDelta, const rtl::TPoint& mousePos) {
    // The base handler goes first; the grid scrolls only when that handler did not take the wheel.
    if (vcl::TCustomControl::MouseWheel(shift, wheelDelta, mousePos)) return true;
    if (!(MouseInteract & mmiScroll)) return false;
    // One notch (120) scrolls one row.
    const int step = static_cast<int>(-int64_t(wheelDelta) * (fThumbHeight + fVertBorder) / 120);
    SetViewY(fViewY + step);
    return true;
}

void TPictorMView::KeyDown(uint16_t& key, vcl::TShiftState shift) {
    vcl::TCustomControl::KeyDown(key, shift);
    if (ImageCount() == 0) return;
    const int cols = Columns();
    const int cur = fSelected;
    int next = cur;
    switch (key) {
    // With nothing selected, any arrow picks the first item.
    case vcl::VK_LEFT: next = cur < 0 ? 0 : cur - 1; break;
    case vcl::VK_RIGHT: next = cur < 0 ? 0 : cur + 1; break;
    case vcl::VK_UP: next = cur < 0 ? 0 : cur - cols; break;
    case vcl::VK_DOWN: next = cur < 0 ? 0 : cur + cols; break;
    case vcl::VK_HOME: next = 0; break;
    case vcl::VK_END: next = ImageCount() - 1; break;
    default: return;
    }
    // Moves past either end, or onto the current item, do nothing; left from column 0 goes to the
    // end of the previous row, since indices run row by row.
    if (next < 0 || next >= ImageCount() || next == cur) return;
    // Ctrl is removed so arrows never toggle items; Shift still extends a range from the anchor.
    UserSelect(next, shift & ~vcl::ssCtrl);
}

// ---- Painting ----

void TPictorMView::Paint() {
    vcl::TCanvas* c = Canvas();
    c->Pen.Style = vcl::psSolid;
    c->Pen.Mode = vcl::pmCopy;
    c->Brush.Style = vcl::bsSolid;
    c->Brush.Color = Color();
    c->FillRect(ClientRect());
    int first, last;
    VisibleRange(first, last);
    // fPainting tells Deliver that a decode done during this paint needs no invalidation; it is
    // reset even when drawing throws.
    fPainting = true;
    try {
        for (int i = first; i <= last; ++i) {
            TItem* it = Item(i);
            // Pending cells are requested as they come into view and are painted, which is how
            // on-demand loading happens.
            if (it->State == iemtsPending && !it->Requested) RequestThumbnail(i);
            DrawCell(i);
        }
    } catch (...) {
        fPainting = false;
        throw;
    }
    fPainting = false;
    vcl::TCustomControl::Paint();
}

void TPictorMView::DrawCell(int index) {
    vcl::TCanvas* c = Canvas();
    rtl::TBitmap* target = c->Target();
    const TItem* it = Item(index);
    const rtl::TRect r = ThumbRect(index);
    c->Brush.Style = vcl::bsSolid;
    c->Brush.Color = ThumbnailsBackground;
    c->FillRect(r);
    // The frame is SelectionWidth nested one-pixel rectangles, drawn inward.
    if (IsSelected(index) && SelectionWidth > 0) {
        c->Brush.Color = SelectionColor;
        for (int k = 0; k < SelectionWidth; ++k) c->FrameRect(rtl::Rect(r.Left + k, r.Top + k, r.Right - k, r.Bottom - k));
    }
    const int inset = PictureInset();
    rtl::TRect area = rtl::Rect(r.Left + inset, r.Top + inset, r.Right - inset, r.Bottom - inset);
    // The grid's own font, so its captions measure and draw as the desktop shows them.
    c->Font = Font;
    c->Font.Color = TextColor;
    // All captions share one line height, measured on "X".
    const int th = c->TextHeight("X");
    auto textLine = [&](const std::string& s, int y) {
        c->Brush.Style = vcl::bsClear;
        const int w = c->TextWidth(s);
        // Text is centred, but left-aligned when wider than the area; TextRect clips it to the
        // area.
        const int x = std::max(area.Left, area.Left + (area.Width() - w) / 2);
        c->TextRect(rtl::Rect(area.Left, y, area.Right, y + th), x, y, s);
        c->Brush.Style = vcl::bsSolid;
    };
    if (ShowText) {
        if (!it->TopText.empty()) {
            textLine(it->TopText, area.Top);
            // Each caption takes its line plus one pixel from the picture area; the bottom caption
            // sits on the area's bottom edge.
            area.Top += th + 1;
        }
        if (!it->InfoText.empty()) {
            textLine(it->InfoText, area.Top);
            area.Top += th + 1;
        }
        if (!it->BottomText.empty()) {
            textLine(it->BottomText, area.Bottom - th);
            area.Bottom -= th + 1;
        }
    }
    // When the captions fill the cell, no picture or placeholder is drawn.
    if (area.Width() <= 0 || area.Height() <= 0) return;
    switch (it->State) {
    case iemtsLoaded:
        // The thumbnail is copied straight into the target bitmap; without a bitmap target nothing
        // is drawn.
        if (it->Thumb && target) DrawPicture(*target, *it->Thumb, area);
        break;
    case iemtsFailed: {
        // Placeholder: a grey frame crossed out.
        c->Brush.Color = rtl::clSilver;
        c->FrameRect(area);
        c->Pen.Color = rtl::clGray;
        c->MoveTo(area.Left, area.Top);
        c->LineTo(area.Right, area.Bottom);
        c->MoveTo(area.Right - 1, area.Top);
        c->LineTo(area.Left - 1, area.Bottom);
        break;
    }
    case iemtsPending:
        // A pending item shows an empty frame until Deliver fills it.
        c->Brush.Color = rtl::clSilver;
        c->FrameRect(area);
        break;
    case iemtsEmpty:
        // An empty file item draws nothing beyond the cell background.
        if (it->Folder) {
            // A folder: a tab over a box.
            c->Brush.Color = rtl::clYellow;
            const int w = area.Width(), h = area.Height();
            c->FillRect(rtl::Rect(area.Left + w / 8, area.Top + h / 4, area.Left + w / 2, area.Top + h / 3));
            c->FillRect(rtl::Rect(area.Left + w / 8, area.Top + h / 3, area.Right - w / 8, area.Bottom - h / 6));
        }
        break;
    }
}

} // namespace pictor
