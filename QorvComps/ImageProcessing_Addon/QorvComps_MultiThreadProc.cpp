#include "QorvComps_MultiThreadProc.h"

#include <system_error>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>

#include "platform/rtl/SysUtils.h"

namespace qorvcomps {

// Everything one run shares with its workers. Each run makes a fresh one before its first
// worker and the workers hold it, so late workers of an aborted run never see the next run.
struct TIEMultiProc_EX_RunState {
    rtl::TEvent startEvent;
    rtl::TCriticalSection threadCS; // guards everything below that workers write

    // Fixed before the start event.
    TIEBitmap* target = nullptr;
    bool hasProgress = false;

    // Under threadCS.
    bool aborted = false;
    bool failed = false;
    std::exception_ptr error;
    std::vector<std::unique_ptr<TIEMultiProc_EX_Overlap>> finished;
    std::vector<TIEMultiProc_EX_Sender> senders;
    bool doingProgress = false;
    uint32_t progressTk = 0;

    // Workers copy their strips in parallel; none writes the target before every copy is made.
    std::mutex copyMutex;
    std::condition_variable copyCv;
    int copiesPending = 0;

    void CopyDone() {
        std::lock_guard<std::mutex> lock(copyMutex);
        if (--copiesPending == 0) copyCv.notify_all();
    }
    void WaitAllCopies() {
        std::unique_lock<std::mutex> lock(copyMutex);
        copyCv.wait(lock, [this] { return copiesPending <= 0; });
    }

    // Wakes the caller when a worker ends, a progress value waits or the run is aborted.
    std::mutex wakeMutex;
    std::condition_variable wake;
    uint64_t wakeSeq = 0;

    void Wake() {
        {
            std::lock_guard<std::mutex> lock(wakeMutex);
            ++wakeSeq;
        }
        wake.notify_all();
    }
};

namespace {

bool SupportsOverlap(pictor::TIEPixelFormat f) {
    return f == pictor::ie8g || f == pictor::ie24RGB || f == pictor::ie32RGB;
}

int BytesPerPixelForBlend(pictor::TIEPixelFormat f) {
    switch (f) {
        case pictor::ie32RGB: return 4;
        case pictor::ie24RGB: return 3;
        default: return 1;
    }
}

// A copy of rows top..bottom, columns left..right of the target, alpha included.
std::unique_ptr<TIEBitmap> CopyRows(const TIEBitmap& src, int left, int right, int top, int bottom) {
    const int w = right - left + 1, h = bottom - top + 1;
    auto copy = std::make_unique<TIEBitmap>(w, h, src.PixelFormat());
    src.CopyRectTo(*copy, left, top, 0, 0, w, h, true);
    return copy;
}

// Worker side of a finished strip, under threadCS: an aborted or failed run drops it; a strip
// without overlap goes straight into the target; the others wait for the merge.
void ThreadFinished(TIEMultiProc_EX_RunState& st, std::unique_ptr<TIEMultiProc_EX_Overlap> strip, bool ok) {
    rtl::TCriticalSectionGuard guard(st.threadCS);
    if (!ok || st.aborted || st.failed || !strip) return; // freed on leaving
    if (strip->DeltaOv1() == 0 && strip->DeltaOv2() == 0) {
        CopyBitmapAt(strip->IEBitmap(), st.target, strip->DestRect().Left, strip->DestRect().Top);
        return;
    }
    st.finished.push_back(std::move(strip));
}

void ThreadProgress(TIEMultiProc_EX_RunState& st, rtl::TObject* sender, int percent) {
    if (!st.hasProgress) return;
    const uint32_t now = rtl::GetTickCount();
    {
        rtl::TCriticalSectionGuard guard(st.threadCS);
        if (percent != 100 && static_cast<uint32_t>(now - st.progressTk) <= 100) return;
        if (st.doingProgress) return; // a value already waits: this one is dropped
        auto it = std::find_if(st.senders.begin(), st.senders.end(),
                               [&](const TIEMultiProc_EX_Sender& s) { return s.Sender == sender; });
        if (it != st.senders.end()) it->Perc = percent;
        else st.senders.push_back({sender, percent});
        st.doingProgress = true;
        st.progressTk = now;
    }
    st.Wake();
}

} // namespace

// ---- Copy helpers ----

void CopyRectAt(const TIEBitmap* source, TIEBitmap* dest, int DstX, int DstY, int x, int y, int width, int height) {
    if (!source || !dest) return;
    source->CopyRectTo(*dest, x, y, DstX, DstY, width, height, true);
}

void CopyBitmapAt(const TIEBitmap* source, TIEBitmap* dest, int DstX, int DstY) {
    if (!source) return;
    CopyRectAt(source, dest, DstX, DstY, 0, 0, source->Width(), source->Height());
}

// ---- Strips ----

TIEMultiProc_EX_Overlap::TIEMultiProc_EX_Overlap(std::unique_ptr<TIEBitmap> bitmap, const TRect& DestRect,
                                                 int DeltaOv1, int DeltaOv2, int CopyTop)
    : fDestRect(DestRect), fDeltaOv1(DeltaOv1), fDeltaOv2(DeltaOv2), fCopyTop(CopyTop) {
    SetBitmap(std::move(bitmap));
}

void TIEMultiProc_EX_Overlap::SetBitmap(std::unique_ptr<TIEBitmap> bitmap) {
    fIEBitmap = std::move(bitmap);
    const int w = fIEBitmap ? fIEBitmap->Width() : 0, h = fIEBitmap ? fIEBitmap->Height() : 0;
    fSrcRect = rtl::Rect(0, 0, w - 1, h - 1);
}

TIEMultiProc_EX_Overlap::~TIEMultiProc_EX_Overlap() = default;

// ---- Workers ----

TIEMultiProc_EX_Thread::TIEMultiProc_EX_Thread(std::shared_ptr<TIEMultiProc_EX_RunState> state,
                                               std::unique_ptr<TIEMultiProc_EX_Overlap> strip, int copyBottom)
    : fState(std::move(state)), fOvObj(std::move(strip)), fCopyBottom(copyBottom) {
    std::shared_ptr<TIEMultiProc_EX_RunState> st = fState;
    fOnProgress = [st](rtl::TObject* sender, int percent) { ThreadProgress(*st, sender, percent); };
}

TIEMultiProc_EX_Thread::~TIEMultiProc_EX_Thread() {
    if (fThread.joinable()) fThread.join();
}

void TIEMultiProc_EX_Thread::InitWithFunc(TIEMultiProc_EX_ProcFunction f) {
    fProcFunc = f;
    fProcMethod = nullptr;
    fProcFilterMethod = nullptr;
    fFilter = nullptr;
}

void TIEMultiProc_EX_Thread::InitWithMethod(const TIEMultiProc_EX_ProcMethod& m) {
    fProcFunc = nullptr;
    fProcMethod = m;
    fProcFilterMethod = nullptr;
    fFilter = nullptr;
}

void TIEMultiProc_EX_Thread::InitWithFilterMethod(const TIEMultiProc_EX_ProcFilterMethod& m,
                                                  TIEProc_EX_Filter* filter) {
    fProcFunc = nullptr;
    fProcMethod = nullptr;
    fProcFilterMethod = m;
    fFilter = filter;
}

void TIEMultiProc_EX_Thread::Launch() { fThread = rtl::StartThread([this] { Execute(); }); }

void TIEMultiProc_EX_Thread::Execute() {
    fState->startEvent.WaitFor();
    CopyStrip();
    ProcessStrip();
    // Nobody writes the target while another worker may still be copying out of it.
    fState->WaitAllCopies();
    HandBack();
}

void TIEMultiProc_EX_Thread::CopyStrip() {
    TIEMultiProc_EX_RunState& st = *fState;
    {
        rtl::TCriticalSectionGuard guard(st.threadCS);
        fOk = !(st.aborted || st.failed); // a run that ended before this worker began
    }
    if (fOk) {
        try {
            const TRect& d = fOvObj->DestRect();
            fOvObj->SetBitmap(CopyRows(*st.target, d.Left, d.Right, fOvObj->CopyTop(), fCopyBottom));
        } catch (...) {
            Fail();
        }
    }
    st.CopyDone();
}

void TIEMultiProc_EX_Thread::ProcessStrip() {
    if (!fOk) return;
    try {
        TIEBitmap* bmp = fOvObj->IEBitmap();
        const TRect src = fOvObj->SrcRect();
        if (fProcFunc) fProcFunc(this, bmp, src, fOnProgress);
        else if (fProcMethod) fProcMethod(this, bmp, src, fOnProgress);
        else if (fProcFilterMethod) fProcFilterMethod(this, fFilter, bmp, src, fOnProgress);
    } catch (...) {
        Fail();
    }
}

void TIEMultiProc_EX_Thread::Fail() {
    fOk = false;
    TIEMultiProc_EX_RunState& st = *fState;
    rtl::TCriticalSectionGuard guard(st.threadCS);
    if (!st.failed) st.error = std::current_exception();
    st.failed = true;
}

void TIEMultiProc_EX_Thread::HandBack() {
    TIEMultiProc_EX_RunState& st = *fState;
    ThreadFinished(st, std::move(fOvObj), fOk);
    fFinished.store(true, std::memory_order_release);
    st.Wake();
}

// ---- Runner ----

TIEMultiProc_EX::TIEMultiProc_EX() = default;

TIEMultiProc_EX::~TIEMultiProc_EX() {
    Abort();
    fWorkers.clear(); // each joins its thread
}

int TIEMultiProc_EX::NumberOfProcessors() { return rtl::CPUCount(); }

void TIEMultiProc_EX::Abort() {
    std::shared_ptr<TIEMultiProc_EX_RunState> st;
    {
        std::lock_guard<std::mutex> lock(fStateLock);
        st = fCurrent;
    }
    if (!st) return;
    {
        // Under the lock: a worker copying its strip into the target finishes first, and none
        // writes it afterwards.
        rtl::TCriticalSectionGuard guard(st->threadCS);
        st->aborted = true;
    }
    st->Wake();
}

TIEMultiProc_EX_RunResult TIEMultiProc_EX::Run(int NThreads, TIEBitmap* theIEBitmap, const TRect& theEditRect,
                                               const TIEMultiProc_EX_ProcFilterMethod& theProcFilterMethod,
                                               TIEProc_EX_Filter* theFilter, uint32_t theProcOverlap,
                                               TIEMultiProc_EX_OverlapMethod theOverlapMethod,
                                               bool bAutoRegulateOverlap) {
    return RunInternal(NThreads, theIEBitmap, theEditRect, theProcFilterMethod, theFilter, nullptr, nullptr,
                       theProcOverlap, theOverlapMethod, bAutoRegulateOverlap);
}

TIEMultiProc_EX_RunResult TIEMultiProc_EX::Run(int NThreads, TIEBitmap* theIEBitmap, const TRect& theEditRect,
                                               const TIEMultiProc_EX_ProcMethod& theProcMethod,
                                               uint32_t theProcOverlap, TIEMultiProc_EX_OverlapMethod theOverlapMethod,
                                               bool bAutoRegulateOverlap) {
    return RunInternal(NThreads, theIEBitmap, theEditRect, nullptr, nullptr, theProcMethod, nullptr, theProcOverlap,
                       theOverlapMethod, bAutoRegulateOverlap);
}

TIEMultiProc_EX_RunResult TIEMultiProc_EX::Run(int NThreads, TIEBitmap* theIEBitmap, const TRect& theEditRect,
                                               TIEMultiProc_EX_ProcFunction theProcFunc, uint32_t theProcOverlap,
                                               TIEMultiProc_EX_OverlapMethod theOverlapMethod,
                                               bool bAutoRegulateOverlap) {
    return RunInternal(NThreads, theIEBitmap, theEditRect, nullptr, nullptr, nullptr, theProcFunc, theProcOverlap,
                       theOverlapMethod, bAutoRegulateOverlap);
}

void TIEMultiProc_EX::EnterRun() {
    bool entered = false;
    {
        std::lock_guard<std::mutex> lock(fStateLock);
        entered = fRunCS.TryEnter();
        if (entered && fCurrent) {
            // Entered again by the thread that holds the active run: a handler of its own events.
            fRunCS.Leave();
            throw rtl::Exception("A strip run cannot be started from an event of the running strip run");
        }
        if (!entered) {
            // Another thread runs: abort it, or its run still to be published.
            if (fCurrent) {
                rtl::TCriticalSectionGuard guard(fCurrent->threadCS);
                fCurrent->aborted = true;
            } else {
                fPendingAbort = true;
            }
        }
    }
    if (!entered) {
        {
            std::lock_guard<std::mutex> lock(fStateLock);
            if (fCurrent) fCurrent->Wake();
        }
        fRunCS.Enter();
    }
    auto st = std::make_shared<TIEMultiProc_EX_RunState>();
    std::lock_guard<std::mutex> lock(fStateLock);
    st->aborted = fPendingAbort;
    fPendingAbort = false;
    fCurrent = std::move(st);
}

void TIEMultiProc_EX::LeaveRun() {
    std::shared_ptr<TIEMultiProc_EX_RunState> st;
    {
        std::lock_guard<std::mutex> lock(fStateLock);
        st = std::move(fCurrent);
        fCurrent.reset();
        fRunCS.Leave();
    }
    if (st) {
        // On an early exit workers may still wait for the start: let them end without work.
        {
            rtl::TCriticalSectionGuard guard(st->threadCS);
            if (!st->startEvent.IsSet()) st->aborted = true;
        }
        st->startEvent.SetEvent();
    }
}

void TIEMultiProc_EX::ReapFinishedWorkers() {
    fWorkers.erase(std::remove_if(fWorkers.begin(), fWorkers.end(),
                                  [](const std::unique_ptr<TIEMultiProc_EX_Thread>& w) { return w->Finished(); }),
                   fWorkers.end());
}

TIEMultiProc_EX_RunResult TIEMultiProc_EX::RunInternal(int NThreads, TIEBitmap* bitmap, const TRect& editRect,
                                                       const TIEMultiProc_EX_ProcFilterMethod& filterMethod,
                                                       TIEProc_EX_Filter* filter,
                                                       const TIEMultiProc_EX_ProcMethod& method,
                                                       TIEMultiProc_EX_ProcFunction func, uint32_t overlap,
                                                       TIEMultiProc_EX_OverlapMethod overlapMethod, bool autoRegulate) {
    EnterRun();
    struct Leave {
        TIEMultiProc_EX* self;
        ~Leave() { self->LeaveRun(); }
    } leave{this};
    std::shared_ptr<TIEMultiProc_EX_RunState> st = fCurrent; // only this thread changes it now

    ReapFinishedWorkers();
    fLastError = nullptr;
    fNThreads = NThreads;
    fIeBitmap = bitmap;
    fEditRect = editRect;
    if (bitmap) {
        fEditRect.Left = std::max(fEditRect.Left, 0);
        fEditRect.Top = std::max(fEditRect.Top, 0);
        fEditRect.Right = std::min(fEditRect.Right, bitmap->Width() - 1);
        fEditRect.Bottom = std::min(fEditRect.Bottom, bitmap->Height() - 1);
    }
    fOverlap = overlap;
    fOverlapMethod = overlapMethod;
    st->target = bitmap;
    st->hasProgress = OnProgress.Assigned();
    OnInitialized(this);

    const bool empty = !bitmap || bitmap->IsEmpty() || fEditRect.Left > fEditRect.Right ||
                       fEditRect.Top > fEditRect.Bottom;
    if (empty) {
        fNThreads = 0;
        ReportRunProgress(true);
        OnFinished(this);
        return RunOk;
    }

    {
        rtl::TCriticalSectionGuard guard(st->threadCS);
        st->progressTk = rtl::GetTickCount();
    }
    fCheckAbortTk = rtl::GetTickCount();
    std::vector<TIEMultiProc_EX_Thread*> here;
    std::vector<TIEMultiProc_EX_Thread*> workers =
        SplitAndLaunch(autoRegulate, filterMethod, filter, method, func, here);
    st->startEvent.SetEvent(); // release all workers at once
    RunHere(here);

    // The start event stays set: a late worker of an aborted run must never block on it.
    const TIEMultiProc_EX_RunResult result = WaitForWorkers(workers);
    // Even an aborted run returns only when no worker still reads the target for its copy.
    st->WaitAllCopies();

    std::vector<std::unique_ptr<TIEMultiProc_EX_Overlap>> strips;
    {
        rtl::TCriticalSectionGuard guard(st->threadCS);
        strips.swap(st->finished);
        if (result == RunAbortedWithError) fLastError = st->error;
    }
    if (result != RunAbortedWithError) {
        ReportRunProgress(true);
        MergeResults(strips);
    }
    strips.clear();
    OnFinished(this);
    return result;
}

std::vector<TIEMultiProc_EX_StripPlan> TIEMultiProc_EX::PlanStrips(int NThreads, const TRect& r, uint32_t theOverlap,
                                                                   TIEMultiProc_EX_OverlapMethod method,
                                                                   bool bAutoRegulateOverlap,
                                                                   uint32_t& cappedOverlap) {
    std::vector<TIEMultiProc_EX_StripPlan> plan;
    const int T = r.Top, B = r.Bottom, L = r.Left, R = r.Right;
    const int H = B - T + 1;
    if (H < 1 || R < L) {
        cappedOverlap = 0;
        return plan;
    }
    // More strips than rows would leave strips without rows.
    const int n = std::clamp(NThreads, 1, H);
    const int stripH = H / n;
    const double cap = std::nearbyint(static_cast<double>(stripH) / (bAutoRegulateOverlap ? 3.0 : 2.0));
    const uint32_t ov = std::min<uint32_t>(theOverlap, static_cast<uint32_t>(cap));
    cappedOverlap = ov;
    const int iov = static_cast<int>(ov); // <= stripH, so it fits

    int y0 = T, y1 = T + stripH - 1;
    for (int i = 0; i < n; ++i) {
        const int up = std::min(iov, y0 - T);
        const int down = std::min(iov, B - y1);
        TIEMultiProc_EX_StripPlan p;
        p.DestRect = rtl::Rect(L, y0, R, y1);
        p.DeltaOv1 = up;
        p.DeltaOv2 = down;
        if (method == omAddExtraPixels) {
            p.CopyTop = y0 - up;
            p.CopyBottom = y1 + down;
        } else {
            p.CopyTop = y0;
            p.CopyBottom = y1;
        }
        plan.push_back(p);
        y0 += stripH;
        y1 = (i + 1 == n - 1) ? B : y1 + stripH;
    }
    if (method == omAddExtraThreads && ov > 0) {
        for (int i = 0; i + 1 < n; ++i) {
            const int centre = plan[static_cast<size_t>(i)].DestRect.Bottom;
            TIEMultiProc_EX_StripPlan band;
            band.DestRect = rtl::Rect(L, std::max(T, centre - iov), R, std::min(B, centre + iov));
            band.CopyTop = band.DestRect.Top;
            band.CopyBottom = band.DestRect.Bottom;
            band.DeltaOv1 = -1;
            band.DeltaOv2 = -1;
            plan.push_back(band);
        }
    }
    return plan;
}

std::vector<TIEMultiProc_EX_Thread*> TIEMultiProc_EX::SplitAndLaunch(
    bool autoRegulate, const TIEMultiProc_EX_ProcFilterMethod& filterMethod, TIEProc_EX_Filter* filter,
    const TIEMultiProc_EX_ProcMethod& method, TIEMultiProc_EX_ProcFunction func,
    std::vector<TIEMultiProc_EX_Thread*>& here) {
    const uint32_t wanted = SupportsOverlap(fIeBitmap->PixelFormat()) ? fOverlap : 0;
    const std::vector<TIEMultiProc_EX_StripPlan> plan =
        PlanStrips(fNThreads, fEditRect, wanted, fOverlapMethod, autoRegulate, fOverlap);
    fNThreads = std::clamp(fNThreads, 1, fEditRect.Bottom - fEditRect.Top + 1);

    // Each worker copies its own strip once released; the copies run in parallel.
    std::vector<std::unique_ptr<TIEMultiProc_EX_Thread>> made;
    made.reserve(plan.size());
    for (const TIEMultiProc_EX_StripPlan& p : plan) {
        auto strip = std::make_unique<TIEMultiProc_EX_Overlap>(nullptr, p.DestRect, p.DeltaOv1, p.DeltaOv2, p.CopyTop);
        std::unique_ptr<TIEMultiProc_EX_Thread> w(new TIEMultiProc_EX_Thread(fCurrent, std::move(strip), p.CopyBottom));
        if (func) w->InitWithFunc(func);
        else if (method) w->InitWithMethod(method);
        else w->InitWithFilterMethod(filterMethod, filter);
        made.push_back(std::move(w));
    }
    TIEMultiProc_EX_RunState& st = *fCurrent;
    {
        std::lock_guard<std::mutex> lock(st.copyMutex);
        st.copiesPending = static_cast<int>(made.size());
    }
    std::vector<TIEMultiProc_EX_Thread*> workers;
    workers.reserve(made.size());
    for (size_t i = 0; i < made.size(); ++i) {
        TIEMultiProc_EX_Thread* raw = made[i].get();
        fWorkers.push_back(std::move(made[i])); // owned before it runs, so it is always joined
        workers.push_back(raw);
        // Once the system refuses a thread, the rest of the strips are the caller's.
        if (!here.empty()) {
            here.push_back(raw);
            continue;
        }
        try {
            raw->Launch();
        } catch (const std::system_error&) {
            here.push_back(raw);
        }
    }
    return workers;
}

void TIEMultiProc_EX::RunHere(const std::vector<TIEMultiProc_EX_Thread*>& here) {
    // In a worker's order: every strip copied before any is handed back into the target.
    for (TIEMultiProc_EX_Thread* w : here) w->CopyStrip();
    for (TIEMultiProc_EX_Thread* w : here) w->ProcessStrip();
    fCurrent->WaitAllCopies();
    for (TIEMultiProc_EX_Thread* w : here) w->HandBack();
}

TIEMultiProc_EX_RunResult TIEMultiProc_EX::WaitForWorkers(const std::vector<TIEMultiProc_EX_Thread*>& workers) {
    TIEMultiProc_EX_RunState& st = *fCurrent;
    auto allFinished = [&] {
        return std::all_of(workers.begin(), workers.end(), [](const TIEMultiProc_EX_Thread* w) { return w->Finished(); });
    };
    for (;;) {
        uint64_t seen;
        {
            std::lock_guard<std::mutex> lock(st.wakeMutex);
            seen = st.wakeSeq;
        }
        bool aborted, waiting, failed;
        {
            rtl::TCriticalSectionGuard guard(st.threadCS);
            aborted = st.aborted;
            waiting = st.doingProgress;
        }
        if (aborted) return RunAborted;
        if (waiting) ReportRunProgress(false);
        const bool done = allFinished();
        {
            rtl::TCriticalSectionGuard guard(st.threadCS);
            failed = st.failed;
        }
        if (failed) {
            // The caller will rethrow: no worker of this run may still read what it handed over.
            for (;;) {
                {
                    std::unique_lock<std::mutex> lock(st.wakeMutex);
                    seen = st.wakeSeq;
                }
                if (allFinished()) break;
                std::unique_lock<std::mutex> lock(st.wakeMutex);
                st.wake.wait_for(lock, std::chrono::milliseconds(100), [&] { return st.wakeSeq != seen; });
            }
            return RunAbortedWithError;
        }
        if (done) return RunOk;
        std::unique_lock<std::mutex> lock(st.wakeMutex);
        st.wake.wait_for(lock, std::chrono::milliseconds(100), [&] { return st.wakeSeq != seen; });
    }
}

void TIEMultiProc_EX::ReportRunProgress(bool final) {
    TIEMultiProc_EX_RunState& st = *fCurrent;
    int value = 100;
    {
        rtl::TCriticalSectionGuard guard(st.threadCS);
        st.doingProgress = false;
        if (!final) {
            int64_t sum = 0;
            for (const auto& s : st.senders) sum += s.Perc;
            value = st.senders.empty() ? 0 : static_cast<int>(sum / static_cast<int64_t>(st.senders.size()));
        }
    }
    // The handler runs outside the lock, on this (the caller's) thread.
    if (st.hasProgress) OnProgress(this, value);
}

// ---- Merge ----

void TIEMultiProc_EX::MergeResults(std::vector<std::unique_ptr<TIEMultiProc_EX_Overlap>>& strips) {
    const int expectedWidth = fEditRect.Right - fEditRect.Left + 1;
    // The blend reads raw bytes at the target's pixel size: bring every copy back to its format.
    // A copy whose size a procedure changed cannot be placed and is dropped.
    std::vector<TIEMultiProc_EX_Overlap*> items;
    for (auto& s : strips) {
        TIEBitmap* b = s->IEBitmap();
        const int expectedHeight = s->SrcRect().Bottom + 1;
        if (!b || b->Width() != expectedWidth || b->Height() != expectedHeight) continue;
        if (b->PixelFormat() != fIeBitmap->PixelFormat()) b->SetPixelFormat(fIeBitmap->PixelFormat());
        items.push_back(s.get());
    }
    // By top row; a strip before a band of the same top.
    std::stable_sort(items.begin(), items.end(), [](const TIEMultiProc_EX_Overlap* a, const TIEMultiProc_EX_Overlap* b) {
        if (a->DestRect().Top != b->DestRect().Top) return a->DestRect().Top < b->DestRect().Top;
        return !a->IsSeamBand() && b->IsSeamBand();
    });

    if (fOverlapMethod == omAddExtraPixels) {
        for (size_t i = 0; i < items.size(); ++i) {
            const TIEMultiProc_EX_Overlap* next = i + 1 < items.size() ? items[i + 1] : nullptr;
            // After an abort a neighbour may be missing: blend only with the strip right below.
            if (next && next->DestRect().Top != items[i]->DestRect().Bottom + 1) next = nullptr;
            MergeOverlapStrip(*items[i], next);
        }
        return;
    }

    // Seam bands know their neighbours by the seam row: the strip ending there and the one below.
    auto stripEndingAt = [&](int row) -> const TIEMultiProc_EX_Overlap* {
        for (const auto* s : items)
            if (!s->IsSeamBand() && s->DestRect().Bottom == row) return s;
        return nullptr;
    };
    auto stripStartingAt = [&](int row) -> const TIEMultiProc_EX_Overlap* {
        for (const auto* s : items)
            if (!s->IsSeamBand() && s->DestRect().Top == row) return s;
        return nullptr;
    };
    // A band ends fOverlap rows below its seam (the rows below a seam never run short of it).
    const int ov = static_cast<int>(fOverlap);
    auto bandAtSeam = [&](int seamRow) {
        for (const auto* s : items)
            if (s->IsSeamBand() && s->DestRect().Bottom - ov == seamRow) return true;
        return false;
    };
    for (const auto* item : items) {
        if (item->IsSeamBand()) {
            const int seam = item->DestRect().Bottom - ov;
            MergeSeamStrip(*item, stripEndingAt(seam), stripStartingAt(seam + 1));
        } else {
            MergeThreadStrip(*item, bandAtSeam(item->DestRect().Top - 1), bandAtSeam(item->DestRect().Bottom));
        }
    }
}

void TIEMultiProc_EX::MergeOverlapStrip(const TIEMultiProc_EX_Overlap& strip, const TIEMultiProc_EX_Overlap* next) {
    const int h = strip.IEBitmap()->Height();
    const int nextUp = next ? next->DeltaOv1() : 0;
    const int rows = std::max(0, h - strip.DeltaOv1() - strip.DeltaOv2() - nextUp);
    CopyRectAt(strip.IEBitmap(), fIeBitmap, strip.DestRect().Left, strip.DestRect().Top, 0, strip.DeltaOv1(),
               strip.IEBitmap()->Width(), rows);
    if (next) {
        const int a = strip.DestRect().Bottom - nextUp + 1;
        BlendSeamBand(strip, *next, a, a + nextUp + strip.DeltaOv2());
    }
}

void TIEMultiProc_EX::MergeThreadStrip(const TIEMultiProc_EX_Overlap& strip, bool bandAbove, bool bandBelow) {
    const int ov = static_cast<int>(fOverlap);
    const int h = strip.IEBitmap()->Height();
    // The rows a seam band blends are left to it; without its band a strip places all its rows.
    const int skip = bandAbove ? ov : 0;
    const int rows = (bandAbove || bandBelow) ? std::max(0, h - ov) : h;
    CopyRectAt(strip.IEBitmap(), fIeBitmap, strip.DestRect().Left, strip.DestRect().Top + skip, 0, skip,
               strip.IEBitmap()->Width(), rows);
}

void TIEMultiProc_EX::MergeSeamStrip(const TIEMultiProc_EX_Overlap& band, const TIEMultiProc_EX_Overlap* prev,
                                     const TIEMultiProc_EX_Overlap* next) {
    const int ov = static_cast<int>(fOverlap);
    if (prev) BlendSeamBand(*prev, band, prev->DestRect().Bottom - ov, prev->DestRect().Bottom);
    if (next) BlendSeamBand(band, *next, band.DestRect().Bottom - ov + 1, band.DestRect().Bottom);
}

void TIEMultiProc_EX::BlendSeamBand(const TIEMultiProc_EX_Overlap& upper, const TIEMultiProc_EX_Overlap& lower,
                                    int firstRow, int lastRow) {
    if (fOverlap == 0) return;
    const TIEBitmap& ub = *upper.IEBitmap();
    const TIEBitmap& lb = *lower.IEBitmap();
    const int bpp = BytesPerPixelForBlend(fIeBitmap->PixelFormat());
    const int x0 = fEditRect.Left;
    const size_t rowBytes = static_cast<size_t>(fEditRect.Right - fEditRect.Left + 1) * static_cast<size_t>(bpp);
    const int y0 = std::max(firstRow, fEditRect.Top), y1 = std::min(lastRow, fEditRect.Bottom);
    for (int y = y0; y <= y1; ++y) {
        const int ya = y - upper.CopyTop();
        const int yb = y - lower.CopyTop();
        const uint8_t* up = (ya >= 0 && ya < ub.Height()) ? ub.ScanLine(ya) : nullptr;
        const uint8_t* lo = (yb >= 0 && yb < lb.Height()) ? lb.ScanLine(yb) : nullptr;
        if (!up) up = lo; // a row outside the upper copy takes the lower one for both
        if (!lo) lo = up;
        if (!up) continue;
        // The weight keeps its low 8 bits, as the seam arithmetic always had it.
        const int w = static_cast<uint8_t>((static_cast<int64_t>(yb) * 255) / static_cast<int64_t>(fOverlap));
        const int iw = 255 - w;
        uint8_t* dst = fIeBitmap->ScanLine(y) + static_cast<size_t>(x0) * static_cast<size_t>(bpp);
        for (size_t k = 0; k < rowBytes; ++k) dst[k] = static_cast<uint8_t>((w * lo[k] + iw * up[k]) / 255);
    }
}

} // namespace qorvcomps
