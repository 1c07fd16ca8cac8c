// The Shen-Castan edge detector: grey image embedded with a wrapped margin, infinite symmetric
// exponential filter (ISEF), the sign of the band-limited Laplacian, zero crossings weighted by an
// adaptive gradient, thresholds from a histogram, and hysteresis along followed chains. The
// result is a 1-bit map in which edge pixels are 0 and all others 1.
#pragma once

#include "platform/pictor/IEBitmap.h"
#include "platform/pictor/IEWorkBitmap.h"

namespace pictor {

// Detector state of one call, passed to every step.
struct tsh_rc {
    int imwidth = 0, imheight = 0;
    double b = 0;           // ISEF smoothing factor
    double high_thresh = 0; // upper hysteresis threshold
    double low_thresh = 0;
    double ratio = 0;       // fraction of pixels expected to be edges
    int window_size = 0;    // side of the adaptive-gradient window, at most 50
    bool do_hysteresis = false;
    TIEWorkBitmap* lap = nullptr; // gradient map being thresholded (floats)
    int nr = 0, nc = 0;           // rows and columns of the embedded image
    TIEWorkBitmap* edges = nullptr; // 8-bit edge map being built
    int thinFactor = 0;
    TProgressRec Progress;
};

// The steps, open for tests that drive each one on hand-made work images.
namespace shencastan_detail {

constexpr int EmbedWidth = 25;              // the callers' margin argument
constexpr int Margin = EmbedWidth + 2;      // pixels added on every side

// 8-bit grey of the source size, by the pack's grey conversion (global weights, div 100).
TIEWorkBitmap sh_CreateGrayPixMap(const TIEBitmap& Source, tsh_rc& rc);
// Replaces im by an image width + 2 larger on every side, extended by wrapping around.
void sh_embed(TIEWorkBitmap& im, int width, tsh_rc& rc);
// y := the ISEF of x, columns first, then rows in place; y is allocated by the caller.
void sh_compute_ISEF(const TIEWorkBitmap& x, TIEWorkBitmap& y, int nrows, int ncols, tsh_rc& rc);
void sh_apply_ISEF_vertical(const TIEWorkBitmap& x, TIEWorkBitmap& y, int nrows, int ncols, tsh_rc& rc);
// x and y may be the same image: each row's accumulators are full before the row is written.
void sh_apply_ISEF_horizontal(const TIEWorkBitmap& x, TIEWorkBitmap& y, int nrows, int ncols, tsh_rc& rc);
// 1 inside the 25-pixel margin where smoothed - unsmoothed > 0, else 0.
TIEWorkBitmap sh_compute_bli(const TIEWorkBitmap& buff1, const TIEWorkBitmap& buff2, int nrows, int ncols, tsh_rc& rc);
bool sh_is_candidate_edge(const TIEWorkBitmap& buff, const TIEWorkBitmap& orig, int row, int col, tsh_rc& rc);
double sh_compute_adaptive_gradient(const TIEWorkBitmap& BLI_buffer, const TIEWorkBitmap& orig_buffer, int row, int col,
                                    tsh_rc& rc);
// orig becomes the gradient map: 0 except at candidate zero crossings.
void sh_locate_zero_crossings(TIEWorkBitmap& orig, const TIEWorkBitmap& smoothed, const TIEWorkBitmap& bli, int nrows,
                              int ncols, tsh_rc& rc);
// From rc.lap, rc.nr, rc.nc and rc.ratio.
void sh_estimate_thresh(double& low, double& hi, int nr, int nc, tsh_rc& rc);
// Follows a chain from (i, j) through rc.lap into rc.edges; iterative, with the visiting order,
// early stop and thinning of the recursive definition.
bool sh_mark_connected(int i, int j, int level, tsh_rc& rc);
void sh_threshold_edges(TIEWorkBitmap& xin, TIEWorkBitmap& xout, int nrows, int ncols, tsh_rc& rc);
// res (8-bit, the embedded size) := 0 on edges, 255 elsewhere. Reports the six stages.
void sh_shen(TIEWorkBitmap& im, TIEWorkBitmap& res, tsh_rc& rc);
// Bitmap := ie1g of the source size from res; column 0 and the last row always set.
void sh_debed2(const TIEWorkBitmap& im, TIEBitmap& Bitmap, int width, tsh_rc& rc);

} // namespace shencastan_detail

// Reads SrcBitmap (ie24RGB) and allocates DstBitmap anew as ie1g of the same size (the two may be
// the same bitmap). Progress 16, 33, 50, 66, 83, 100 through Progress when it holds an event.
// A non-finite Ratio or Smooth, or |Smooth| >= 1 (the filter diverges): DstBitmap unchanged.
// WindowSize <= 0 gives an empty window and so no edges; ThinFactor <= 0 thins nothing.
void _IEEdgeDetect_ShenCastan(const TIEBitmap& SrcBitmap, TIEBitmap& DstBitmap, double Ratio, double Smooth,
                              int WindowSize, int ThinFactor, bool DoHysteresis, TProgressRec& Progress);

} // namespace pictor
