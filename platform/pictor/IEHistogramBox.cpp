/*
 * Implements the histogram control. Update asks the attached processing object for counts per
 * level and folds deeper histograms into Levels() bins. Paint scales each shown channel to its own
 * highest count. The selected levels fMinSel..fMaxSel are kept in range and in order by the
 * setters and by mouse drags; a drag starts at an anchor level on a left press and reports each
 * change through OnSelectionChange. LevelAtX and XOfLevel map between columns and levels, so
 * painting and hit-testing agree. The attached object is tracked by free notification, so the box
 * drops its pointer when that object is removed.
 */
#include "IEHistogramBox.h"

#include <algorithm>

#include "processing/IEColorConv.h"
#include "processing/PictorProc.h"

namespace pictor {

THistogramBox::THistogramBox(rtl::TComponent* owner) : vcl::TCustomControl(owner) {}

// Drops the free-notification link made in SetAttachedProc before the box goes away.
THistogramBox::~THistogramBox() {
    if (fProc) RemoveFreeNotification(fProc);
}

void THistogramBox::SetAttachedProc(TPictorProc* proc) {
    if (proc == fProc) return;
    // Unhooks the previous object before hooking the new one; attaching the same object again
    // returns early, so its link is not removed.
    if (fProc) RemoveFreeNotification(fProc);
    fProc = proc;
    if (fProc) FreeNotification(fProc);
}

void THistogramBox::Notification(rtl::TComponent* c, rtl::TOperation op) {
    // The attached object is being removed, so the pointer is forgotten and Update never calls
    // through it.
    if (op == rtl::opRemove && c == fProc) fProc = nullptr;
    vcl::TCustomControl::Notification(c, op);
}

void THistogramBox::SetHistogramKind(THistogramKind kind) {
    // An empty set (0) would show nothing, so it falls back to grey alone.
    if (kind == 0) kind = HistKind({hkGray});
    if (kind == fKind) return;
    const bool wasHue = IsHue();
    fKind = kind;
    // Switching between hue (360 levels) and the other kinds (256) leaves the stored counts the
    // wrong length, so they are dropped until the next Update; other changes keep them.
    if (wasHue != IsHue()) fHist.clear(); // other levels: measure again
    // Only the upper end needs clamping: a maximum of 300 with hue on becomes 255 once hue is
    // turned off.
    fMinSel = std::min(fMinSel, Levels() - 1);
    fMaxSel = std::min(fMaxSel, Levels() - 1);
    Changed();
}

void THistogramBox::Update() {
    fHist.clear();
    TPictorProc* proc = fProc;
    if (proc && proc->IEBitmap()) {
        // Hue needs only its own channel; the other kinds measure all four channels, so switching
        // among them needs no new measurement.
        const TIEHistogramContent content =
            IsHue() ? IEHistContent({iehcHue}) : IEHistContent({iehcRed, iehcGreen, iehcBlue, iehcGray});
        try {
            TIEHistogram h = proc->GetHistogram(content);
            const size_t levels = static_cast<size_t>(Levels());
            // An equal size is taken as it is; a smaller histogram matches neither branch and
            // leaves fHist empty.
            if (h.size() == levels) {
                fHist = std::move(h);
            } else if (h.size() > levels) {
                // Deeper channels (16 bits) fold into 256 levels.
                fHist.assign(levels, THistogramItem{});
                for (size_t i = 0; i < h.size(); ++i) {
                    // Input level i lands in bin i*levels/size: with 65536 input levels, level 513
                    // goes to 513*256/65536 = 2.
                    THistogramItem& d = fHist[i * levels / h.size()];
                    d.R += h[i].R;
                    d.G += h[i].G;
                    d.B += h[i].B;
                    d.Gray += h[i].Gray;
                    d.Hue += h[i].Hue;
                }
            }
        } catch (const EIEException&) {
            // No image to measure: the box shows an empty histogram.
            fHist.clear();
        }
    }
    Repaint();
}

uint32_t THistogramBox::Count(THistogramKindItem channel, int level) const {
    // Negative or past-the-end levels, and every level of an empty histogram, read as zero; Paint
    // relies on this when it scans all levels.
    if (level < 0 || level >= static_cast<int>(fHist.size())) return 0;
    const THistogramItem& it = fHist[static_cast<size_t>(level)];
    switch (channel) {
    case hkRed: return it.R;
    case hkGreen: return it.G;
    case hkBlue: return it.B;
    case hkGray: return it.Gray;
    case hkHue: return it.Hue;
    }
    // Reached only for a channel value outside the enumeration.
    return 0;
}

void THistogramBox::SetMinSelected(int v) {
    // A new minimum above the maximum drags the maximum up with it: minimum 200 with maximum 100
    // gives 200..200.
    v = std::clamp(v, 0, Levels() - 1);
    fMinSel = v;
    fMaxSel = std::max(fMaxSel, v);
    Changed();
}

void THistogramBox::SetMaxSelected(int v) {
    // A new maximum below the minimum drags the minimum down: maximum 50 with minimum 100 gives
    // 50..50.
    v = std::clamp(v, 0, Levels() - 1);
    fMaxSel = v;
    fMinSel = std::min(fMinSel, v);
    Changed();
}

// Only schedules a repaint; the histogram itself is not measured again.
void THistogramBox::Changed() { Invalidate(); }

int THistogramBox::LevelAtX(int x) const {
    const int w = ClientWidth();
    // With no width there is no column to map, so every position reads as level 0.
    if (w <= 0) return 0;
    x = std::clamp(x, 0, w - 1);
    // Columns split the levels evenly, with a 64-bit product: width 512 and 256 levels map x = 511
    // to 511*256/512 = 255.
    return static_cast<int>(int64_t(x) * Levels() / w);
}

// With width 512 and 256 levels, level 3 gives (1536+255)/256 = 6, and LevelAtX(6) is 3 again.
int THistogramBox::XOfLevel(int level) const {
    const int w = ClientWidth();
    level = std::clamp(level, 0, Levels() - 1);
    // The first column whose level is this one: ceil(level * w / L).
    return static_cast<int>((int64_t(level) * w + Levels() - 1) / Levels());
}

void THistogramBox::UserSelect(int level) {
    // Picking one value collapses the range to that level; range mode spans from the press anchor
    // to the current level, in either direction.
    if (MouseInteract == mhSelectValue) {
        fMinSel = fMaxSel = level;
    } else {
        fMinSel = std::min(fAnchor, level);
        fMaxSel = std::max(fAnchor, level);
    }
    Changed();
    // Fires on every change the user makes, the press included; SetMinSelected and SetMaxSelected
    // do not fire it.
    OnSelectionChange(this);
}

void THistogramBox::MouseDown(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) {
    // A zero-width client has no columns to map, so no drag begins.
    if (button == vcl::mbLeft && MouseInteract != mhNone && ClientWidth() > 0) {
        fDragging = true;
        // The pressed level is the fixed end of a range drag.
        fAnchor = LevelAtX(x);
        UserSelect(fAnchor);
    }
    vcl::TCustomControl::MouseDown(button, shift, x, y);
}

void THistogramBox::MouseMove(vcl::TShiftState shift, int x, int y) {
    if (fDragging && (shift & vcl::ssLeft) && MouseInteract != mhNone) {
        const int level = LevelAtX(x);
        const int oldMin = fMinSel, oldMax = fMaxSel;
        // UserSelect runs only when the selection would change, so moving within one level raises
        // no OnSelectionChange.
        if (MouseInteract == mhSelectValue ? level != fMinSel
                                           : (std::min(fAnchor, level) != oldMin || std::max(fAnchor, level) != oldMax))
            UserSelect(level);
    }
    vcl::TCustomControl::MouseMove(shift, x, y);
}

void THistogramBox::MouseUp(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) {
    // A left release ends the drag; a move without the left button held is ignored as well.
    if (button == vcl::mbLeft) fDragging = false;
    vcl::TCustomControl::MouseUp(button, shift, x, y);
}

void THistogramBox::Paint() {
    vcl::TCanvas* c = Canvas();
    const int w = ClientWidth(), h = ClientHeight();
    c->Pen.Style = vcl::psSolid;
    c->Pen.Mode = vcl::pmCopy;
    c->Brush.Style = vcl::bsSolid;
    c->Brush.Color = Background;
    c->FillRect(ClientRect());
    if (w <= 0 || h <= 0) return;
    const int levels = Levels();
    // A selected range shows behind the bars while ranges are picked.
    if (MouseInteract == mhSelectRange) {
        c->Brush.Color = SelectionBackground;
        // The band's right edge is the first column of the level after the range, or the full
        // width when the range reaches the last level.
        c->FillRect(rtl::Rect(XOfLevel(fMinSel), 0, fMaxSel + 1 >= levels ? w : XOfLevel(fMaxSel + 1), h));
    }
    if (!fHist.empty()) {
        // Each column shows the largest count of the levels it covers, scaled to the highest.
        auto columnValue = [&](THistogramKindItem ch, int x) {
            // Column x covers levels lo..hi-1; when columns outnumber levels, hi is forced to lo+1
            // so each column shows at least one level.
            const int lo = static_cast<int>(int64_t(x) * levels / w);
            const int hi = std::max(lo + 1, static_cast<int>(int64_t(x + 1) * levels / w));
            uint32_t m = 0;
            // Taking the largest count keeps a single high level visible when several levels share
            // a column.
            for (int l = lo; l < hi && l < levels; ++l) m = std::max(m, Count(ch, l));
            return m;
        };
        auto barHeight = [&](uint32_t v, uint32_t top) {
            // Heights are scaled so the highest count reaches h-1; a channel whose counts are all
            // zero draws nothing.
            return top == 0 ? 0 : static_cast<int>(int64_t(v) * (h - 1) / top);
        };
        std::vector<THistogramKindItem> channels;
        if (IsHue()) channels = {hkHue};
        else
            for (THistogramKindItem ch : {hkGray, hkRed, hkGreen, hkBlue})
                if ((fKind >> ch) & 1u) channels.push_back(ch);
        for (THistogramKindItem ch : channels) {
            uint32_t top = 0;
            // The top is taken over all levels of this channel, so each channel is scaled to its
            // own peak.
            for (int l = 0; l < levels; ++l) top = std::max(top, Count(ch, l));
            if (ch == hkGray || ch == hkHue) {
                // Filled bars; hue bars in their own colour.
                for (int x = 0; x < w; ++x) {
                    const int bh = barHeight(columnValue(ch, x), top);
                    if (bh <= 0) continue;
                    rtl::TColor col = GrayColor;
                    if (ch == hkHue) {
                        TRGB rgb{};
                        // The column's level is the hue degree, given to HSV2RGB with saturation
                        // and value 99.
                        HSV2RGB(rgb, LevelAtX(x), 99, 99);
                        // Packs the colour as r | g<<8 | b<<16 to make the TColor value.
                        col = static_cast<rtl::TColor>(rgb.r | (rgb.g << 8) | (rgb.b << 16));
                    }
                    c->Brush.Color = col;
                    c->FillRect(rtl::Rect(x, h - bh, x + 1, h));
                }
            } else {
                // Colour channels as curves over the bars.
                c->Pen.Color = ch == hkRed ? RedColor : ch == hkGreen ? GreenColor : BlueColor;
                for (int x = 0; x < w; ++x) {
                    const int y = h - 1 - barHeight(columnValue(ch, x), top);
                    if (x == 0) c->MoveTo(x, y);
                    else c->LineTo(x, y);
                }
                // Extends the curve to the right edge with the last column's value.
                c->LineTo(w, h - 1 - barHeight(columnValue(ch, w - 1), top));
            }
        }
    }
    // The single picked value is a one-pixel line drawn last, over the bars.
    if (MouseInteract == mhSelectValue) {
        c->Brush.Color = SelectionColor;
        c->FillRect(rtl::Rect(XOfLevel(fMinSel), 0, XOfLevel(fMinSel) + 1, h));
    }
    vcl::TCustomControl::Paint();
}

} // namespace pictor
