// Shared by the offscreen tests that read text off a grab: where a widget's text has ink,
// column by column, and how closely that ink follows the desktop's drawing of a given text.
// Enough to tell a whole caption from an elided one ("Select Regio...f Background") or a cut
// one that starts with an ellipsis, whatever the style's exact margins.
#pragma once

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <vector>

namespace qttest {

// For each column of image, how many of its pixels differ clearly from the image's most common
// colour (the background): the text's ink.
inline std::vector<int> InkColumns(const QImage& image) {
    const QImage g = image.convertToFormat(QImage::Format_RGB32);
    std::map<QRgb, int> counts;
    for (int y = 0; y < g.height(); ++y)
        for (int x = 0; x < g.width(); ++x) ++counts[g.pixel(x, y)];
    std::vector<int> columns(static_cast<size_t>(std::max(0, g.width())), 0);
    if (counts.empty()) return columns;
    const QRgb bg = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    for (int y = 0; y < g.height(); ++y)
        for (int x = 0; x < g.width(); ++x) {
            const QRgb p = g.pixel(x, y);
            if (std::max({std::abs(qRed(p) - qRed(bg)), std::abs(qGreen(p) - qGreen(bg)), std::abs(qBlue(p) - qBlue(bg))}) > 48)
                ++columns[static_cast<size_t>(x)];
        }
    return columns;
}

// The first and last inked columns, -1 when there is no ink.
inline int FirstInk(const std::vector<int>& c) {
    for (size_t x = 0; x < c.size(); ++x)
        if (c[x]) return static_cast<int>(x);
    return -1;
}
inline int LastInk(const std::vector<int>& c) {
    for (size_t x = c.size(); x-- > 0;)
        if (c[x]) return static_cast<int>(x);
    return -1;
}

// The ink of text as the desktop draws it in font, dark on white, on one line of height pixels.
inline std::vector<int> TextInk(const QFont& font, const QString& text, int height) {
    const QFontMetrics fm(font);
    QImage image(fm.horizontalAdvance(text) + 20, std::max(1, height), QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter p(&image);
        p.setFont(font);
        p.setPen(QColor(0x1f, 0x2a, 0x33));
        p.drawText(QPoint(10, (height + fm.ascent() - fm.descent()) / 2), text);
    }
    return InkColumns(image);
}

// How far shown's ink, from its first inked column, strays from want's over want's first span
// inked columns: the sum of the columns' differences at the best shift of up to two pixels
// (antialiased edges differ a little). *ink receives want's ink over the span, to compare with.
inline int InkDifference(const std::vector<int>& shown, const std::vector<int>& want, int span, int* ink) {
    const int first = FirstInk(shown), wantFirst = FirstInk(want);
    *ink = 0;
    if (first < 0 || wantFirst < 0) return INT_MAX;
    const int wantLast = LastInk(want) - wantFirst < span ? LastInk(want) : wantFirst + span - 1;
    for (int x = wantFirst; x <= wantLast; ++x) *ink += want[static_cast<size_t>(x)];
    int best = INT_MAX;
    for (int shift = -2; shift <= 2; ++shift) {
        int d = 0;
        for (int x = wantFirst; x <= wantLast; ++x) {
            const int at = first + shift + x - wantFirst;
            d += std::abs(want[static_cast<size_t>(x)] - (at >= 0 && at < static_cast<int>(shown.size()) ? shown[static_cast<size_t>(at)] : 0));
        }
        best = std::min(best, d);
    }
    return best;
}

} // namespace qttest
