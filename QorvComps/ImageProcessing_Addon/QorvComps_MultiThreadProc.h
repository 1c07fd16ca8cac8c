// Strip runner: runs one procedure over a rectangle of a bitmap in several worker threads, each
// on its own copy of a horizontal strip, and merges the results back without seams.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "QorvComps_Proc_Filter_Types.h"
#include "platform/pictor/IEBitmap.h"
#include "platform/rtl/Events.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/Types.h"

namespace qorvcomps {

using pictor::TIEBitmap;
using pictor::TIEProgressEvent;
using rtl::TRect;

enum TIEMultiProc_EX_RunResult : uint8_t { RunOk, RunAborted, RunAbortedWithError };
// Overlap as extra rows copied into each strip, or as extra threads that each process a band
// around a seam.
enum TIEMultiProc_EX_OverlapMethod : uint8_t { omAddExtraPixels, omAddExtraThreads };

// Procedures get the worker thread as sender, the strip's own bitmap, its whole rectangle
// (inclusive) and the worker's progress event; they must touch nothing but that bitmap.
using TIEMultiProc_EX_ProcMethod =
    std::function<void(rtl::TObject* sender, TIEBitmap* bitmap, const TRect& EditRect,
                       const TIEProgressEvent& FilterProgress)>;
using TIEMultiProc_EX_ProcFilterMethod =
    std::function<void(rtl::TObject* sender, TIEProc_EX_Filter* theFilter, TIEBitmap* bitmap, const TRect& EditRect,
                       const TIEProgressEvent& FilterProgress)>;
using TIEMultiProc_EX_ProcFunction = void (*)(rtl::TObject* sender, TIEBitmap* bitmap, const TRect& EditRect,
                                              const TIEProgressEvent& FilterProgress);

// The pack's CopyRectTo of the area (x, y, width, height) of source into dest at (DstX, DstY),
// alpha included, converting when the formats differ. Nothing when either bitmap is missing.
void CopyRectAt(const TIEBitmap* source, TIEBitmap* dest, int DstX, int DstY, int x, int y, int width, int height);
// CopyRectAt of the whole source.
void CopyBitmapAt(const TIEBitmap* source, TIEBitmap* dest, int DstX, int DstY);

// A strip: its own bitmap, the target rows it is responsible for, and its overlap rows.
class TIEMultiProc_EX_Overlap : public rtl::TObject {
public:
    // CopyTop is the target row of the copy's first row.
    TIEMultiProc_EX_Overlap(std::unique_ptr<TIEBitmap> bitmap, const TRect& DestRect, int DeltaOv1, int DeltaOv2,
                            int CopyTop);
    ~TIEMultiProc_EX_Overlap() override;

    TIEBitmap* IEBitmap() const { return fIEBitmap.get(); }
    const TRect& SrcRect() const { return fSrcRect; }   // the whole copy: 0, 0, width - 1, height - 1
    const TRect& DestRect() const { return fDestRect; }
    int DeltaOv1() const { return fDeltaOv1; }          // overlap rows above DestRect; -1 on a seam band
    int DeltaOv2() const { return fDeltaOv2; }          // below; -1 on a seam band
    int CopyTop() const { return fCopyTop; }
    bool IsSeamBand() const { return fDeltaOv1 < 0; }

private:
    friend class TIEMultiProc_EX_Thread;
    void SetBitmap(std::unique_ptr<TIEBitmap> bitmap);

    std::unique_ptr<TIEBitmap> fIEBitmap;
    TRect fDestRect;
    TRect fSrcRect;
    int fDeltaOv1, fDeltaOv2;
    int fCopyTop;
};

// Last reported percent of one worker.
struct TIEMultiProc_EX_Sender {
    rtl::TObject* Sender = nullptr;
    int Perc = 0;
};

struct TIEMultiProc_EX_RunState;

// A worker: waits for its run's start event, copies its strip out of the target, runs the
// procedure on the copy, then hands the strip back once every worker of the run has made its
// copy. Owned and joined by the runner.
class TIEMultiProc_EX_Thread : public rtl::TObject {
public:
    ~TIEMultiProc_EX_Thread() override; // joins
    TIEMultiProc_EX_Thread(const TIEMultiProc_EX_Thread&) = delete;
    TIEMultiProc_EX_Thread& operator=(const TIEMultiProc_EX_Thread&) = delete;

    // The strip while the procedure runs (null once it has been handed back).
    TIEMultiProc_EX_Overlap* OvObj() const { return fOvObj.get(); }
    bool Finished() const { return fFinished.load(std::memory_order_acquire); }

private:
    friend class TIEMultiProc_EX;
    TIEMultiProc_EX_Thread(std::shared_ptr<TIEMultiProc_EX_RunState> state,
                           std::unique_ptr<TIEMultiProc_EX_Overlap> strip, int copyBottom);
    void InitWithFunc(TIEMultiProc_EX_ProcFunction f);
    void InitWithMethod(const TIEMultiProc_EX_ProcMethod& m);
    void InitWithFilterMethod(const TIEMultiProc_EX_ProcFilterMethod& m, TIEProc_EX_Filter* filter);
    void Launch();
    void Execute();
    // Execute's steps, which the caller runs itself for a worker whose thread could not start.
    void CopyStrip();
    void ProcessStrip();
    void HandBack();
    void Fail(); // inside a catch block: the run fails with the exception being handled

    std::shared_ptr<TIEMultiProc_EX_RunState> fState;
    std::unique_ptr<TIEMultiProc_EX_Overlap> fOvObj;
    int fCopyBottom = 0; // last target row of the copy (the first is the strip's CopyTop)
    TIEMultiProc_EX_ProcFunction fProcFunc = nullptr;
    TIEMultiProc_EX_ProcMethod fProcMethod;
    TIEMultiProc_EX_ProcFilterMethod fProcFilterMethod;
    TIEProc_EX_Filter* fFilter = nullptr;
    TIEProgressEvent fOnProgress;
    std::atomic<bool> fFinished{false};
    bool fOk = false; // the strip was copied and its procedure has not failed
    std::thread fThread;
};

// Geometry of one strip or seam band of a run (target rows, inclusive).
struct TIEMultiProc_EX_StripPlan {
    TRect DestRect;
    int CopyTop = 0;      // first target row copied into the strip's bitmap
    int CopyBottom = 0;   // last one
    int DeltaOv1 = 0;     // -1 on a seam band
    int DeltaOv2 = 0;
};

class TIEMultiProc_EX : public rtl::TObject {
public:
    TIEMultiProc_EX();
    ~TIEMultiProc_EX() override; // joins every worker it ever started
    TIEMultiProc_EX(const TIEMultiProc_EX&) = delete;
    TIEMultiProc_EX& operator=(const TIEMultiProc_EX&) = delete;

    // Runs the procedure over the inclusive rectangle (clamped to the bitmap) in NThreads strips
    // (clamped to 1..rows). Overlap rows are capped to round(stripH / 3) when auto-regulated,
    // else round(stripH / 2); targets other than ie8g, ie24RGB and ie32RGB run without overlap.
    // A run already active on another thread is aborted first (it returns RunAborted); a run
    // started from one of this run's own event handlers is refused with an exception.
    // (A lambda without captures fits both the method and the function overload: give it the
    // type TIEMultiProc_EX_ProcMethod, or pass a plain function.)
    TIEMultiProc_EX_RunResult Run(int NThreads, TIEBitmap* theIEBitmap, const TRect& theEditRect,
                                  const TIEMultiProc_EX_ProcFilterMethod& theProcFilterMethod,
                                  TIEProc_EX_Filter* theFilter, uint32_t theProcOverlap,
                                  TIEMultiProc_EX_OverlapMethod theOverlapMethod, bool bAutoRegulateOverlap);
    TIEMultiProc_EX_RunResult Run(int NThreads, TIEBitmap* theIEBitmap, const TRect& theEditRect,
                                  const TIEMultiProc_EX_ProcMethod& theProcMethod, uint32_t theProcOverlap,
                                  TIEMultiProc_EX_OverlapMethod theOverlapMethod, bool bAutoRegulateOverlap);
    TIEMultiProc_EX_RunResult Run(int NThreads, TIEBitmap* theIEBitmap, const TRect& theEditRect,
                                  TIEMultiProc_EX_ProcFunction theProcFunc, uint32_t theProcOverlap,
                                  TIEMultiProc_EX_OverlapMethod theOverlapMethod, bool bAutoRegulateOverlap);

    // Makes the active run stop waiting; the strips that finished are merged, workers still
    // running only free their own strips. Nothing while idle.
    void Abort();

    static int NumberOfProcessors();

    // The strips and seam bands of a run over the clamped rectangle, and the capped overlap.
    static std::vector<TIEMultiProc_EX_StripPlan> PlanStrips(int NThreads, const TRect& clampedRect,
                                                             uint32_t theOverlap,
                                                             TIEMultiProc_EX_OverlapMethod method,
                                                             bool bAutoRegulateOverlap, uint32_t& cappedOverlap);

    bool ProcessMessagesWhileInProgress = false; // no message loop here yet: kept for the callers
    TIEProgressEvent OnProgress;                 // fired on the caller's thread only
    rtl::TNotifyEvent OnInitialized;             // before the strips are cut
    rtl::TNotifyEvent OnFinished;                // after the merge

    // State of the last run, for callers and tests.
    int NThreads() const { return fNThreads; }
    uint32_t Overlap() const { return fOverlap; }
    const TRect& EditRect() const { return fEditRect; }
    TIEMultiProc_EX_OverlapMethod OverlapMethod() const { return fOverlapMethod; }
    // The first exception a strip procedure raised in the last run (RunAbortedWithError).
    std::exception_ptr LastError() const { return fLastError; }

private:
    TIEMultiProc_EX_RunResult RunInternal(int NThreads, TIEBitmap* bitmap, const TRect& editRect,
                                          const TIEMultiProc_EX_ProcFilterMethod& filterMethod,
                                          TIEProc_EX_Filter* filter, const TIEMultiProc_EX_ProcMethod& method,
                                          TIEMultiProc_EX_ProcFunction func, uint32_t overlap,
                                          TIEMultiProc_EX_OverlapMethod overlapMethod, bool autoRegulate);
    void EnterRun();
    void LeaveRun();
    // Every worker of the run; those whose thread could not start go to `here`, for the caller.
    std::vector<TIEMultiProc_EX_Thread*> SplitAndLaunch(bool autoRegulate,
                                                        const TIEMultiProc_EX_ProcFilterMethod& filterMethod,
                                                        TIEProc_EX_Filter* filter,
                                                        const TIEMultiProc_EX_ProcMethod& method,
                                                        TIEMultiProc_EX_ProcFunction func,
                                                        std::vector<TIEMultiProc_EX_Thread*>& here);
    void RunHere(const std::vector<TIEMultiProc_EX_Thread*>& here);
    TIEMultiProc_EX_RunResult WaitForWorkers(const std::vector<TIEMultiProc_EX_Thread*>& workers);
    void ReportRunProgress(bool final);
    void MergeResults(std::vector<std::unique_ptr<TIEMultiProc_EX_Overlap>>& strips);
    void MergeOverlapStrip(const TIEMultiProc_EX_Overlap& strip, const TIEMultiProc_EX_Overlap* next);
    void MergeThreadStrip(const TIEMultiProc_EX_Overlap& strip, bool bandAbove, bool bandBelow);
    void MergeSeamStrip(const TIEMultiProc_EX_Overlap& band, const TIEMultiProc_EX_Overlap* prev,
                        const TIEMultiProc_EX_Overlap* next);
    void BlendSeamBand(const TIEMultiProc_EX_Overlap& upper, const TIEMultiProc_EX_Overlap& lower, int firstRow,
                       int lastRow);
    void ReapFinishedWorkers();

    TIEMultiProc_EX_OverlapMethod fOverlapMethod = omAddExtraPixels;
    rtl::TCriticalSection fRunCS;  // one run at a time (re-entrant: nested runs are caught below)
    std::mutex fStateLock;         // guards fCurrent and fPendingAbort
    std::shared_ptr<TIEMultiProc_EX_RunState> fCurrent; // the active run's state, null when idle
    bool fPendingAbort = false;    // an abort that arrived before the active run published its state
    TIEBitmap* fIeBitmap = nullptr;
    TRect fEditRect;
    int fNThreads = 0;
    uint32_t fOverlap = 0;
    uint32_t fCheckAbortTk = 0;
    std::exception_ptr fLastError;
    std::vector<std::unique_ptr<TIEMultiProc_EX_Thread>> fWorkers; // every worker not yet joined
};

} // namespace qorvcomps
