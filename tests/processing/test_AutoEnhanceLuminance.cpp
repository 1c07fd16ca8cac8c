// Luminance enhancement against a plain transcription: the image enlarged and cropped with the pack's
// Resize, every map a plain array, each row and each column filtered on its own.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "PerPixelTestSupport.h"
#include "platform/pictor/IEParallel.h"
#include "processing/AutoEnhanceLuminance.h"
#include "processing/HueSaturation.h"
#include "processing/IEColorConv.h"
#include "processing/IEMath.h"
#include "processing/PictorProc.h"
#include "support/TestImages.h"

using namespace pictor;

namespace {

// Copies a bitmap through Assign, so a test can keep an untouched copy to compare against, or hand
// the transcription its own image while the library works on the original.
struct Dup : TIEBitmap {
    explicit Dup(const TIEBitmap& b) { Assign(b); }
};

using Map = std::vector<float>;

// Step-by-step transcription of the enhancement. W and H size every row-major map, and a1..a3, B
// and M hold the current recursive-filter coefficients from Coef. offset carries the value that
// the last Luminance or NR computed into the next GaussY, and tot is the progress already
// completed, advanced by 9 after each step.
struct Ref {
    int W = 0, H = 0;
    double a1 = 0, a2 = 0, a3 = 0, B = 0, M[3][3] = {}, offset = 0;
    int tot = 0;
    std::vector<int>* progress = nullptr;
    // Maps are row-major, so (x, y) lives at y * W + x; W must be set before any map is touched.
    float& at(Map& m, int x, int y) { return m[static_cast<size_t>(y) * W + x]; }
    // Reports tot plus the truncated share of the current step's 9 points reached by row r. For H
    // = 20, r = 1 gives tot + trunc(1/19 * 9) = tot + 0, and r = 19 gives tot + 9. Nothing is
    // recorded when progress is null.
    void row(int r) {
        if (progress) progress->push_back(tot + static_cast<int>(static_cast<double>(r) / (H - 1) * 0.09 * 100));
    }
    // Closes a step: every step owns a band of 9 points, so the next step's first report starts
    // where this step's last row ended.
    void done() { tot += static_cast<int>(0.09 * 100); }

    // Derives the third-order recursive coefficients from sigma. q comes from one of two formulas
    // split at 3.556; a1..a3 and the gain B then share the divisor S, and M is the 3x3 matrix used
    // for the end-of-line state. For sigma 3, q = 3 * 0.5784 + 3 * 0.0561 * 3 - 0.2568 = 1.9833;
    // for sigma 5 the second formula gives 1.444 * 0.9804 + 2.5091, about 3.925. offset and the
    // progress fields are left alone.
    void Coef(double sigma) {
        double q;
        if (sigma < 3.556) q = sigma * 0.5784 + sigma * 0.0561 * sigma - 0.2568;
        else q = (sigma - 3.556) * 0.9804 + 2.5091;
        const double q2 = q * q;
        const double S = (q + 1.1668) * (q * 2.21566 + q2 + 3.2037296485000004);
        a1 = q * (q * 6.76492 + q2 * 3 + 5.788961736500001) / S;
        a2 = -q2 * (q * 3 + 3.38246) / S;
        a3 = q2 * q / S;
        B = 3.7381117538698008 / S;
        // D is a common factor in all nine entries of M and uses a1..a3 as set just above, so
        // these assignments must come after theirs.
        const double D = 1 / ((a1 - a2 + a3 + 1) * (1 - (a1 + a2 + a3)) * (a2 + (a1 - a3) * a3 + 1));
        M[0][0] = D * (-a3 * a1 - a3 * a3 - a2 + 1);
        M[0][1] = D * (a3 + a1) * (a2 + a3 * a1);
        M[0][2] = D * a3 * (a1 + a3 * a2);
        M[1][0] = D * (a1 + a3 * a2);
        M[1][1] = -D * (a2 - 1) * (a2 + a3 * a1);
        M[1][2] = -D * a3 * (a3 * a1 + a3 * a3 + a2 - 1);
        M[2][0] = D * (a3 * a1 + a2 + a1 * a1 - a2 * a2);
        M[2][1] = D * (a1 * a2 + a3 * a2 * a2 - a1 * a3 * a3 - a3 * a3 * a3 - a3 * a2 + a3);
        M[2][2] = D * a3 * (a1 + a3 * a2);
    }
    // With W = H = 20 and a sum of 100, offset = 100 * 0.5 / 361, about 0.1385. The offset set
    // here is consumed by the next GaussY, not by the map that produced it.
    void SetOffset(double sum) { offset = sum * 0.5 / ((W - 1) * (H - 1)); }

    // Builds the luminance map from each pixel's Y and accumulates every stored single into sum in
    // row order. That sum sets the offset the first GaussY adds; progress is one report per row,
    // then the closing band.
    Map Luminance(const TIEBitmap& img) {
        Map L(static_cast<size_t>(W) * H, 0.0f);
        double sum = 0;
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                int Y, Cb, Cr;
                // The accessor is reached through a const_cast; the pixel is only read here.
                IERGB2YCbCr(const_cast<TIEBitmap&>(img).Pixels_ie24RGB(x, y), Y, Cb, Cr);
                at(L, x, y) = static_cast<float>(Y * 0.00392156862745098);
                // The sum adds the float already stored, not the unrounded product, so it equals a
                // loop over the finished map.
                sum += at(L, x, y);
            }
            row(y);
        }
        SetOffset(sum);
        done();
        return L;
    }
    // Filters each row on its own. A causal pass runs left to right with its state started at the
    // first sample divided by B. An anticausal pass then runs right to left, seeded from the
    // end-of-row state through M. Forward values are stored unscaled, and B squared is applied
    // only in the backward pass; arithmetic is double, with each stored value rounded to a single.
    Map GaussX(Map& in) {
        Map out(in.size(), 0.0f);
        const double B2 = B * B;
        for (int r = 0; r < H; ++r) {
            double y1 = at(in, 0, r) / B, y2 = y1, y3 = y1;
            for (int j = 0; j < W; ++j) {
                const double h = at(in, j, r) + a1 * y1 + a2 * y2 + a3 * y3;
                at(out, j, r) = static_cast<float>(h);
                y3 = y2;
                y2 = y1;
                y1 = h;
            }
            // Each of u and v divides by 1 - (a1 + a2 + a3) once more. e1..e3 are the forward
            // state's departures from u, which M turns into the backward starting state.
            const double u = at(in, W - 1, r) * (1 / (1 - (a1 + a2 + a3)));
            const double v = u * (1 / (1 - (a1 + a2 + a3)));
            const double e1 = y1 - u, e2 = y2 - u, e3 = y3 - u;
            double z1 = B2 * (M[0][0] * e1 + M[0][1] * e2 + M[0][2] * e3 + v);
            double z2 = B2 * (M[1][0] * e1 + M[1][1] * e2 + M[1][2] * e3 + v);
            double z3 = B2 * (M[2][0] * e1 + M[2][1] * e2 + M[2][2] * e3 + v);
            // The last column takes z1 directly; the loop below starts at W - 2 so that column is
            // not filtered twice.
            at(out, W - 1, r) = static_cast<float>(z1);
            for (int j = W - 2; j >= 0; --j) {
                // Reads the causal value still stored at column j before overwriting it, so the
                // row is filtered within the one buffer.
                const double t = B2 * at(out, j, r) + a1 * z1 + a2 * z2 + a3 * z3;
                at(out, j, r) = static_cast<float>(t);
                z3 = z2;
                z2 = z1;
                z1 = t;
            }
            row(r);
        }
        done();
        return out;
    }
    // Filters columns with one state per column, sweeping whole rows at a time. The forward sweep
    // goes down (H reports, then a band), the boundary comes from M per column, and the backward
    // sweep goes up from row H - 2 (H - 1 reports, then a second band). The state is kept in
    // singles here, unlike GaussX, so every intermediate value is rounded to float.
    Map GaussY(Map& in) {
        Map out(in.size(), 0.0f);
        const double B2 = B * B;
        std::vector<float> y1(W), y2(W), y3(W), u(W);
        for (int j = 0; j < W; ++j) {
            y1[j] = y2[j] = y3[j] = static_cast<float>(at(in, j, 0) * (1 / B));
            // u is read from the last input row before anything is written; an in-place version
            // must also capture it first, since the forward sweep overwrites that row.
            u[j] = static_cast<float>(at(in, j, H - 1) * (1 / (1 - (a1 + a2 + a3))));
        }
        for (int r = 0; r < H; ++r) {
            for (int j = 0; j < W; ++j) {
                const double h = at(in, j, r) + a1 * y1[j] + a2 * y2[j] + a3 * y3[j];
                at(out, j, r) = static_cast<float>(h);
                y3[j] = y2[j];
                y2[j] = y1[j];
                y1[j] = static_cast<float>(h);
            }
            row(r);
        }
        done();
        // The boundary results replace the forward state in y1..y3, so the backward sweep
        // continues from z1..z3 of each column. The bottom row keeps z1 without the offset.
        for (int j = W - 1; j >= 0; --j) {
            const double v = u[j] * (1 / (1 - (a1 + a2 + a3)));
            const double e1 = y1[j] - static_cast<double>(u[j]), e2 = y2[j] - static_cast<double>(u[j]),
                         e3 = y3[j] - static_cast<double>(u[j]);
            const double z1 = B2 * (M[0][0] * e1 + M[0][1] * e2 + M[0][2] * e3 + v);
            const double z2 = B2 * (M[1][0] * e1 + M[1][1] * e2 + M[1][2] * e3 + v);
            const double z3 = B2 * (M[2][0] * e1 + M[2][1] * e2 + M[2][2] * e3 + v);
            at(out, j, H - 1) = static_cast<float>(z1);
            y1[j] = static_cast<float>(z1);
            y2[j] = static_cast<float>(z2);
            y3[j] = static_cast<float>(z3);
        }
        for (int r = H - 2; r >= 0; --r) {
            for (int j = W - 1; j >= 0; --j) {
                const double t = B2 * at(out, j, r) + a1 * y1[j] + a2 * y2[j] + a3 * y3[j];
                // The offset is added only to the written value; the state carries t without it,
                // so it does not build up along the column.
                at(out, j, r) = static_cast<float>(t + offset);
                y3[j] = y2[j];
                y2[j] = y1[j];
                y1[j] = static_cast<float>(t);
            }
            // Reports 1 for row H - 2 up to H - 1 for row 0, so the backward sweep climbs through
            // its band like a forward one.
            row(H - 1 - r);
        }
        done();
        return out;
    }
    // Adapts p against its surround q. Where p + q > 0 the result is (q + 1) * p / (p + q): for p
    // = 0.5 and q = 0.25 that is 1.25 * 0.5 / 0.75, about 0.833. Elsewhere the value stays 0 and
    // is left out of the sum, which sets the offset the next GaussY adds.
    Map NR(Map& p, Map& q) {
        Map out(p.size(), 0.0f);
        double sum = 0;
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                const double pv = at(p, x, y), qv = at(q, x, y);
                if (pv + qv > 0) {
                    at(out, x, y) = static_cast<float>((qv + 1) * pv / (pv + qv));
                    sum += at(out, x, y);
                }
            }
            row(y);
        }
        SetOffset(sum);
        done();
        return out;
    }
};

// Builds a table of round(255 * (i / 255)^(1 / gamma)) using nearbyint, with NaN becoming 0 and
// results clamped to 0..255. For gamma 0.5, i = 200 gives 200^2 / 255 = 156.86, stored as 157.
void RefLUT(double gamma, int* t) {
    for (int i = 0; i < 256; ++i) {
        const double v = std::nearbyint(power(i / 255.0, 1 / gamma) * 255);
        t[i] = std::isnan(v) ? 0 : v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v);
    }
}

int RefClampTrunc(double v) { return std::isnan(v) ? 0 : v <= 0 ? 0 : v >= 255 ? 255 : static_cast<int>(v); }

// The whole worker as the Part's steps read; saturate false stops before the saturation step.
void RefEnhance(TIEBitmap& img, double Gamma, int Saturation, std::vector<int>* progress, bool saturate = true) {
    // Alpha is taken off before the resize and the pixel work and given back as the last step, so
    // it passes through unchanged.
    std::unique_ptr<TIEBitmap> alpha = img.DetachAlphaChannel();
    const int W = img.Width(), H = img.Height();
    // Enlarges by 8 columns and 8 rows with the same arguments the final Resize uses to crop back,
    // so every map below is (W + 8) x (H + 8).
    img.Resize(W + 8, H + 8, 0.5, 255, TIEHAlign::iehRight, TIEVAlign::ievTop);
    Ref r;
    r.W = W + 8;
    r.H = H + 8;
    r.progress = progress;
    Map L = r.Luminance(img);
    // Two rounds of blur and adaptation run: sigma 3 on the luminance, then sigma 1.5 on the first
    // result N1. Each NR replaces the offset, so the second GaussY adds N1's offset.
    r.Coef(3);
    Map X = r.GaussX(L);
    Map G = r.GaussY(X);
    Map N1 = r.NR(L, G);
    r.Coef(1.5);
    X = r.GaussX(N1);
    G = r.GaussY(X);
    Map N2 = r.NR(N1, G);
    int A[256], Gm[256];
    RefLUT(2.2, A);
    // A[0] from the 2.2 table is 0. Patching it to 1 keeps the divisor yv below nonzero for black
    // luminance and gives a black channel the base value 1.
    A[0] = 1;
    RefLUT(Gamma, Gm);
    TIEBitmap out(r.W, r.H, ie24RGB);
    for (int y = 0; y < r.H; ++y) {
        for (int x = 0; x < r.W; ++x) {
            // The luminance value is scaled by 255 and truncated to index table A.
            const int yv = A[static_cast<int>(r.at(L, x, y) * 255.0)];
            // Each channel is linearised through A, scaled by the ratio of adapted to original
            // luminance, truncated and clamped, then mapped through the gamma table. With L = 1
            // (yv = 255) and N2 = 0.5 the ratio is 0.5, so a 255 channel gives 127.5, truncated to
            // 127.
            const double ratio = r.at(N2, x, y) * 255.0 / yv;
            const TRGB s = img.Pixels_ie24RGB(x, y);
            TRGB& d = out.Pixels_ie24RGB(x, y);
            d.b = static_cast<uint8_t>(Gm[RefClampTrunc(A[s.b] * ratio)]);
            d.g = static_cast<uint8_t>(Gm[RefClampTrunc(A[s.g] * ratio)]);
            d.r = static_cast<uint8_t>(Gm[RefClampTrunc(A[s.r] * ratio)]);
        }
        r.row(y);
    }
    r.done();
    // The saturation step continues the progress from tot with its own band of 9. With saturate
    // false, the run ends at the restoration's total.
    if (saturate) {
        TProgressRec rec;
        if (progress) rec.fOnProgress = [progress](TObject*, int p) { progress->push_back(p); };
        rec.tot = r.tot;
        rec.per1 = 0.09;
        IEAdjustSaturation(out, Saturation, rec);
    }
    // Crops back to the original size; img takes the cropped pixels before its alpha is
    // reattached.
    out.Resize(W, H, 0.5, 255, TIEHAlign::iehRight, TIEVAlign::ievTop);
    img.Assign(out);
    img.ReplaceAlphaChannel(std::move(alpha));
}

} // namespace

// Pins the library's coefficients for sigma 3 to given values. It also checks that they equal the
// transcription's bit for bit, for both branches of q and for the M matrix.
TEST(ISYvVfilterCoef, TheGivenCoefficients) {
    TISCommonData d;
    ISYvVfilterCoef(d, 3);
    EXPECT_NEAR(d.a1, 1.69288, 1e-5);
    EXPECT_NEAR(d.a2, -1.01055, 1e-5);
    EXPECT_NEAR(d.a3, 0.21476, 1e-5);
    EXPECT_NEAR(d.B, 0.102906, 1e-6);
    // The aa copies must equal a1..a3 exactly after the call.
    EXPECT_EQ(d.aa1, d.a1);
    EXPECT_EQ(d.aa2, d.a2);
    EXPECT_EQ(d.aa3, d.a3);
    // B from its own constant: close to 1 - a1 - a2 - a3, the exact value of the transcription.
    EXPECT_NEAR(d.B, 1 - d.a1 - d.a2 - d.a3, 1e-9);
    Ref r;
    r.Coef(3);
    EXPECT_EQ(d.B, r.B);
    EXPECT_EQ(d.a1, r.a1);
    ISYvVfilterCoef(d, 1.5);
    EXPECT_NEAR(d.B, 0.364963, 1e-6);
    // Above 3.556 the second formula: q = (5 - 3.556) * 0.9804 + 2.5091.
    ISYvVfilterCoef(d, 5);
    r.Coef(5);
    EXPECT_EQ(d.B, r.B);
    EXPECT_EQ(d.a2, r.a2);

    ISYvVfilterCoef(d, 3);
    ISTriggsM(d);
    r.Coef(3);
    // ISTriggsM keeps M row-major in nine entries, so index i maps to row i / 3 and column i % 3.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(d.M[i], r.M[i / 3][i % 3]) << i;
}

TEST(ISSteps, MapsMatchTheTranscription) {
    // Each map-producing step on random maps, to the last bit, with its offset and progress; widths
    // around the four-column groups of the column pass and the four-row groups of the row pass.
    const int sizes[][2] = {{1, 2}, {1, 7}, {7, 2}, {5, 3}, {9, 9}, {13, 6}, {6, 13}, {17, 11}};
    // The seed moves on for every size and sigma, so no two cases share data.
    uint32_t seed = 100;
    for (const auto& sz : sizes)
        for (double sigma : {3.0, 1.5}) {
            SCOPED_TRACE(testing::Message() << sz[0] << "x" << sz[1] << " sigma " << sigma);
            const int W = sz[0], H = sz[1];
            testimg::Rng rng(seed++);
            TISMap m(W, H), q(W, H);
            Map rm(static_cast<size_t>(W) * H), rq(rm.size());
            for (size_t i = 0; i < rm.size(); ++i) {
                // Inputs lie in 0..1 in steps of 1/999; surround values lie in -100/999..1099/999.
                rm[i] = m.Values[i] = static_cast<float>(rng.Next() % 1000) / 999.0f;
                // Some surround values negative enough to skip the adaptation.
                rq[i] = q.Values[i] = static_cast<float>(static_cast<int>(rng.Next() % 1200) - 100) / 999.0f;
            }
            TISCommonData d;
            std::vector<int> got, want;
            d.Progress.fOnProgress = [&](TObject*, int p) { got.push_back(p); };
            // A band of 9 per step, as the transcription's row and done use.
            d.Progress.per1 = 0.09;
            // Both sides start from the same offset, so GaussY adds the same value before NR
            // computes a new one; the EXPECT after NR compares that new value.
            d.offset = 0.0123;
            ISYvVfilterCoef(d, sigma);
            ISTriggsM(d);
            Ref r;
            r.W = W;
            r.H = H;
            r.progress = &want;
            r.offset = 0.0123;
            r.Coef(sigma);
            auto same = [&](const TISMap& a, const Map& b) {
                for (size_t i = 0; i < b.size(); ++i)
                    if (a.Values[i] != b[i]) return false;
                return true;
            };
            TISMap x, y, n;
            ISGaussX(d, m, x);
            Map rx = r.GaussX(rm);
            ASSERT_TRUE(same(x, rx));
            ISGaussY(d, x, y);
            Map ry = r.GaussY(rx);
            ASSERT_TRUE(same(y, ry));
            ISNRprocess(d, m, q, n);
            Map rn = r.NR(rm, rq);
            ASSERT_TRUE(same(n, rn));
            EXPECT_EQ(d.offset, r.offset);
            // Progress must agree report for report, not just in its last value.
            ASSERT_EQ(got, want);

            // The same written over an input.
            TISCommonData e = d;
            e.Progress = NullProgressRec();
            e.offset = 0.0123;
            TISMap inPlace(W, H);
            std::copy(m.Values.get(), m.Values.get() + rm.size(), inPlace.Values.get());
            ISGaussX(e, inPlace, inPlace);
            ASSERT_TRUE(same(inPlace, rx));
            ISGaussY(e, inPlace, inPlace);
            ASSERT_TRUE(same(inPlace, ry));
            // The output already holds the column pass, so NR must overwrite every entry,
            // including the zeros where p + q is not positive.
            ISNRprocess(e, m, q, inPlace);
            ASSERT_TRUE(same(inPlace, rn));
        }
    // The luminance map and its offset from an image, and from the image with the black border
    // (as the pack's Resize makes it).
    auto img = testimg::Noise(11, 7, ie24RGB, 3);
    // Pad 0 checks the map of the image as it is. Pad 8 checks the map of the enlarged image
    // against the transcription run on a resized copy.
    for (int pad : {0, 8}) {
        TISCommonData d;
        d.Progress.per1 = 0.09;
        const TISMap L = ISMakeLuminanceBitmap(d, TISImage(*img, pad, pad));
        Dup enlarged(*img);
        enlarged.Resize(11 + pad, 7 + pad, 0.5, 255, TIEHAlign::iehRight, TIEVAlign::ievTop);
        Ref r;
        r.W = 11 + pad;
        r.H = 7 + pad;
        const Map rl = r.Luminance(enlarged);
        ASSERT_EQ(L.Width, r.W);
        ASSERT_EQ(L.Height, r.H);
        for (size_t i = 0; i < rl.size(); ++i) ASSERT_EQ(L.Values[i], rl[i]);
        EXPECT_EQ(d.offset, r.offset);
        // One step with per1 0.09 leaves tot at 9.
        EXPECT_EQ(d.Progress.tot, 9);
    }
}

// The offsets of maps large enough for bands on every processor (odd sizes): the map's values added
// one after the other in row order, as one loop over the finished map, on one and eight threads.
TEST(ISSteps, OffsetsOfLargeMapsAreOneLoopSums) {
    // Adds the finished map's values in index order and applies the offset formula, with the (W -
    // 1)(H - 1) product formed in 64 bits.
    auto oneLoop = [](const TISMap& m) {
        double sum = 0;
        for (size_t i = 0; i < static_cast<size_t>(m.Width) * m.Height; ++i) sum += m.Values[i];
        return sum * 0.5 / static_cast<double>(int64_t(m.Width - 1) * int64_t(m.Height - 1));
    };
    auto img = testimg::PhotoLike(1031, 1019, 5);
    // The padded image is 1031 + 8 by 1019 + 8, so p and q get the same size as the luminance map
    // the worker would build.
    const int W = 1039, H = 1027;
    testimg::Rng rng(77);
    TISMap p(W, H), q(W, H);
    for (size_t i = 0; i < static_cast<size_t>(W) * H; ++i) {
        p.Values[i] = static_cast<float>(rng.Next() % 1000) / 999.0f;
        q.Values[i] = static_cast<float>(static_cast<int>(rng.Next() % 1200) - 100) / 999.0f;
    }
    for (int threads : {1, 8}) {
        SCOPED_TRACE(testing::Message() << "threads " << threads);
        TIEThreadCount pin(threads);
        TISCommonData d;
        d.Progress = NullProgressRec();
        const TISMap L = ISMakeLuminanceBitmap(d, TISImage(*img, 8, 8));
        // Exact double equality: any change in the order of additions between bands would change
        // the last bits and fail.
        EXPECT_EQ(d.offset, oneLoop(L));
        TISMap n;
        ISNRprocess(d, p, q, n);
        EXPECT_EQ(d.offset, oneLoop(n));
    }
}

TEST(ISBuildLUT, PowerTable) {
    uint8_t t[256];
    // With gamma 1 and maximum 255, the table is the identity.
    ISBuildLUT(1.0, t, 255);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], i);
    ISBuildLUT(0.5, t, 255); // squares: 100 -> 39.2, 16 -> 1.004, 128 -> 64.25
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[16], 1);
    EXPECT_EQ(t[100], 39);
    EXPECT_EQ(t[128], 64);
    EXPECT_EQ(t[255], 255);
    ISBuildLUT(2.2, t, 255); // (1/255)^(1/2.2) * 255 = 20.5
    EXPECT_EQ(t[1], 21);
    EXPECT_EQ(t[255], 255);
    int ref[256];
    // Extreme gammas push the power toward 0 or 1. For 0.0001, i = 254 gives (254/255)^10000,
    // about 8e-18, which rounds to 0, while 255 stays 255.
    for (double g : {2.2, 0.35, 0.0001, 7.0}) {
        ISBuildLUT(g, t, 255);
        RefLUT(g, ref);
        for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], ref[i]) << g << " " << i;
    }
}

TEST(ISRestoreChrominance, BlackTakesOnlyTheRatio) {
    // A black pixel: every channel through table A is 1 (A[0] patched), so with L = 0 (A[0] = 1 again)
    // each byte is G[trunc(N * 255)]; with gamma 1, N 0.5 gives 127.
    TIEBitmap img(2, 1, ie24RGB);
    img.Pixels_ie24RGB(1, 0) = CreateRGB(255, 255, 255);
    TISMap L(2, 1), N(2, 1);
    L.Row(0)[0] = 0.0f;
    N.Row(0)[0] = 0.5f;
    L.Row(0)[1] = 1.0f; // white: y = A[255] = 255, ratio = N * 255 / 255
    N.Row(0)[1] = 0.5f;
    TISCommonData d;
    d.Progress.per1 = 0.09;
    // Table A from gamma 2.2 linearises the channels, and output gamma 1 makes the final table the
    // identity, so the bytes show the ratio alone.
    auto out = ISRestoreChrominance(d, 2.2, 1.0, img, L, N);
    EXPECT_EQ(out->Pixels_ie24RGB(0, 0), CreateRGB(127, 127, 127));
    EXPECT_EQ(out->Pixels_ie24RGB(1, 0), CreateRGB(127, 127, 127)); // 255 * 0.5
    EXPECT_EQ(d.Progress.tot, 9);
}

TEST(IELuminanceEnhancement, MatchesTheTranscription) {
    // Sizes down to 1 x 1 work because the worker always adds 8 rows and columns. The seed's
    // parity alternates photo-like and noise images.
    const int sizes[][2] = {{1, 1}, {1, 5}, {5, 1}, {7, 3}, {13, 11}, {20, 9}, {33, 17}, {4, 30}};
    const double gammas[] = {0.35, 1.0, 2.5};
    const int saturations[] = {80, 100, 0, -100, 200};
    uint32_t seed = 9;
    for (const auto& s : sizes)
        for (double g : gammas)
            for (int sat : saturations) {
                SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1] << " gamma " << g << " sat " << sat);
                auto img = (seed & 1) ? testimg::PhotoLike(s[0], s[1], seed) : testimg::Noise(s[0], s[1], ie24RGB, seed);
                ++seed;
                Dup want(*img);
                std::vector<int> wantProgress, gotProgress;
                RefEnhance(want, g, sat, &wantProgress);
                // The worker returns nothing to check; its effect is compared as bytes, and its
                // full progress list is compared against the transcription's.
                IELuminanceEnhancement(*img, g, sat, TIEProgressEvent([&](TObject*, int p) { gotProgress.push_back(p); }),
                                       nullptr);
                ASSERT_EQ("", testimg::CompareBitmaps(*img, want));
                ASSERT_EQ(gotProgress, wantProgress);
            }
}

// Past the threading threshold the maps' rows and column strips and the restoration run on many
// threads; the sums stay in row order: the transcription's bytes and progress, on one thread too.
TEST(IELuminanceEnhancement, OneAndManyThreadsMatchTheTranscription) {
    // A wide, short image exercises the bands along the other axis.
    for (const auto& s : {std::pair{1031, 1019}, std::pair{2050, 509}}) {
        SCOPED_TRACE(testing::Message() << s.first << "x" << s.second);
        auto img = testimg::PhotoLike(s.first, s.second, 11);
        Dup want(*img), one(*img);
        std::vector<int> wantProgress, gotProgress, oneProgress;
        RefEnhance(want, 0.35, 80, &wantProgress);
        {
            TIEThreadCount threads(1);
            IELuminanceEnhancement(one, 0.35, 80, TIEProgressEvent([&](TObject*, int p) { oneProgress.push_back(p); }),
                                   nullptr);
        }
        TIEThreadCount threads(8);
        IELuminanceEnhancement(*img, 0.35, 80, TIEProgressEvent([&](TObject*, int p) { gotProgress.push_back(p); }),
                               nullptr);
        ASSERT_EQ("", testimg::CompareBitmaps(*img, want));
        ASSERT_EQ("", testimg::CompareBitmaps(one, want));
        ASSERT_EQ(gotProgress, wantProgress);
        ASSERT_EQ(oneProgress, wantProgress);
    }
}

// Saturation 100 must give the same bytes as skipping the saturation step entirely.
TEST(IELuminanceEnhancement, SaturationHundredIsNeutral) {
    auto img = testimg::PhotoLike(17, 12, 3);
    Dup want(*img);
    RefEnhance(want, 0.35, 100, nullptr, false);
    IELuminanceEnhancement(*img, 0.35, 100, {}, nullptr);
    EXPECT_EQ("", testimg::CompareBitmaps(*img, want));
    // 80 (the catalogue's) is not.
    auto eighty = testimg::PhotoLike(17, 12, 3);
    IELuminanceEnhancement(*eighty, 0.35, 80, {}, nullptr);
    EXPECT_NE("", testimg::CompareBitmaps(*eighty, want));
}

TEST(IELuminanceEnhancement, ProgressSequence) {
    // 12 x 12, enlarged 20 x 20: ten steps of 9 (the column pass two of them), then the saturation step.
    auto img = testimg::PhotoLike(12, 12, 5);
    std::vector<int> progress;
    // The sender is only compared, never dereferenced, so any distinct pointer value works.
    TObject* sender = reinterpret_cast<TObject*>(0x42);
    IELuminanceEnhancement(*img, 0.35, 80, TIEProgressEvent([&](TObject* s, int p) {
                               progress.push_back(p);
                               EXPECT_EQ(s, sender);
                           }),
                           sender);
    // Luminance map 20 rows, rows 20, columns causal 20 and anticausal 19, adaptation 20: twice,
    // then the restoration 20 and the saturation 20.
    ASSERT_EQ(progress.size(), 20u + 2 * (20 + 20 + 19 + 20) + 20 + 20);
    EXPECT_EQ(progress[0], 0);
    // With 20 rows, the last luminance row reports trunc(19/19 * 9) = 9.
    EXPECT_EQ(progress[19], 9);  // r = H - 1 of the luminance map
    EXPECT_EQ(progress[20], 9);  // the row pass starts at 9
    EXPECT_EQ(progress[20 + 20 + 20], 18 + 9 + 0); // the anticausal half, from its bottom row H - 2: 27 + trunc(1/19 * 9)
    EXPECT_EQ(progress[20 + 20 + 20 + 19 - 1], 36); // its top row: 27 + 9
    const size_t sat = progress.size() - 20;
    // Two rounds of four steps plus the luminance and the restoration make 10 bands, so 9 * 10 =
    // 90 at the restoration's last row; the saturation's first row reports 90 again.
    EXPECT_EQ(progress[sat - 1], 90);
    EXPECT_EQ(progress[sat], 90);
    // The saturation's last row reports 90 + trunc(19/20 * 9) = 90 + 8 = 98, since it divides by
    // the row count rather than H - 1.
    EXPECT_EQ(progress.back(), 90 + static_cast<int>(19.0 / 20 * 0.09 * 100));
    for (size_t i = 1; i < progress.size(); ++i) EXPECT_LE(progress[i - 1], progress[i]) << i;
}

TEST(IELuminanceEnhancement, AlphaKeptAbsentStaysAbsent) {
    auto img = testimg::PhotoLike(15, 10, 6);
    testimg::AddRandomAlpha(*img, 7);
    Dup before(*img);
    IELuminanceEnhancement(*img, 0.35, 80, {}, nullptr);
    ASSERT_TRUE(img->HasAlphaChannel());
    EXPECT_EQ("", testimg::CompareBitmaps(*img->AlphaChannel(), *before.AlphaChannel()));
    // Alpha is compared on its own, and the colours must differ, which shows the enhancement did
    // run.
    EXPECT_NE("", testimg::CompareBitmaps(*img, before, false));

    auto plain = testimg::PhotoLike(15, 10, 6);
    IELuminanceEnhancement(*plain, 0.35, 80, {}, nullptr);
    EXPECT_FALSE(plain->HasAlphaChannel());
}

TEST(IELuminanceEnhancement, FailureMidwayLeavesImageAndAlpha) {
    // A progress handler that gives up half-way: the image is written only at the end, and the alpha
    // is put back on the way out.
    auto img = testimg::PhotoLike(15, 10, 8);
    testimg::AddRandomAlpha(*img, 9);
    Dup before(*img);
    EXPECT_THROW(IELuminanceEnhancement(*img, 0.35, 80, TIEProgressEvent([](TObject*, int p) {
                                            // The first report of 45 comes from the first
                                            // adaptation's last row (36 + 9), before the
                                            // restoration writes anything.
                                            if (p >= 45) throw std::runtime_error("stop");
                                        }),
                                        nullptr),
                 std::runtime_error);
    // The image and its alpha are exactly as before the call.
    EXPECT_EQ("", testimg::CompareBitmaps(*img, before));
    ASSERT_TRUE(img->HasAlphaChannel());
}

TEST(IELuminanceEnhancement, BadInputChangesNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Each case has one bad property: a format other than 24-bit, a zero side, or a gamma that is
    // zero, negative, NaN or infinite.
    struct Case {
        TIEPixelFormat f;
        int w, h;
        double gamma;
    } cases[] = {{ie8g, 6, 5, 0.35},     {ie48RGB, 6, 5, 0.35}, {ie24RGB, 0, 5, 0.35}, {ie24RGB, 5, 0, 0.35},
                 {ie24RGB, 6, 5, 0.0},   {ie24RGB, 6, 5, -1.0}, {ie24RGB, 6, 5, nan},  {ie24RGB, 6, 5, inf},
                 {ie24RGB, 6, 5, -inf}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << int(k.f) << " " << k.w << "x" << k.h << " gamma " << k.gamma);
        auto img = std::make_unique<TIEBitmap>(k.w, k.h, ie24RGB);
        testimg::FillRandom(*img, 4);
        // The pixels are filled while 24-bit and then converted, so the rejected formats carry
        // real content.
        if (k.f != ie24RGB) img->ConvertTo(k.f);
        Dup before(*img);
        int calls = 0;
        IELuminanceEnhancement(*img, k.gamma, 80, TIEProgressEvent([&](TObject*, int) { ++calls; }), nullptr);
        EXPECT_EQ("", testimg::CompareBitmaps(*img, before));
        // A rejected call must not report progress at all.
        EXPECT_EQ(calls, 0);
    }
    // Any saturation is safe: results are clamped.
    for (int sat : {INT_MIN, -100000, 100000, INT_MAX}) {
        auto img = testimg::PhotoLike(9, 7, 2);
        Dup want(*img);
        // Extremes down to INT_MIN and up to INT_MAX must still match the transcription byte for
        // byte.
        RefEnhance(want, 0.35, sat, nullptr);
        IELuminanceEnhancement(*img, 0.35, sat, {}, nullptr);
        EXPECT_EQ("", testimg::CompareBitmaps(*img, want)) << sat;
    }
}

// The processor's operation must give the same bytes as calling the worker directly. It must also
// record one undo step under its caption, finish once with a last progress of 100, and name itself
// as the sender.
TEST(AutoImageEnhance3, RunsInTheProcessingFrame) {
    auto img = testimg::PhotoLike(21, 14, 13);
    Dup want(*img);
    IELuminanceEnhancement(want, 0.35, 80, {}, nullptr);
    perpixel::ViewFixture f(std::move(img));
    perpixel::EventLog log;
    log.Hook(f.Proc());
    f.Proc().AutoImageEnhance3(0.35, 80);
    EXPECT_EQ("", testimg::CompareBitmaps(f.Bitmap(), want));
    EXPECT_EQ(f.Proc().UndoCaptions(0), "Auto-Enhance");
    EXPECT_EQ(log.finished, 1);
    EXPECT_EQ(log.progress.back(), 100);
    for (TObject* s : log.senders) EXPECT_EQ(s, &f.Proc());

    perpixel::ViewFixture g(testimg::Noise(10, 10, ie8g, 2));
    // Gamma 0 is among the inputs the worker rejects, yet the grey image still comes back 24-bit
    // with one undo step recorded.
    g.Proc().AutoImageEnhance3(0.0, 80);
    EXPECT_EQ(g.Bitmap().PixelFormat(), ie24RGB);
    EXPECT_EQ(g.Proc().UndoCount(), 1);
}
