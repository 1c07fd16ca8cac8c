// The text service of the forms library on Qt: measures with QFontMetrics and draws with
// QPainter on an image wrapping the target's rows, so a caption the model measures and the
// widgets' text are one font.
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <vector>

#include "VclQt.h"
#include "platform/vcl/Fonts.h"

namespace vclqt {

namespace {

int ScreenPixelsPerInch() {
    const QScreen* s = QGuiApplication::primaryScreen();
    const double dpi = s ? s->logicalDotsPerInchY() : 0.0;
    return dpi > 0 ? static_cast<int>(std::nearbyint(dpi)) : 96;
}

// The desktop's families, looked up once on the main thread when the service is installed.
QString gSans = QStringLiteral("Sans Serif"), gMono = QStringLiteral("Monospace");

QString FamilyFor(const vcl::TFontRequest& r) {
    switch (r.Kind) {
    case vcl::TFontFamilyKind::Sans: return gSans;
    case vcl::TFontFamilyKind::Mono: return gMono;
    case vcl::TFontFamilyKind::Serif: return QStringLiteral("Serif");
    case vcl::TFontFamilyKind::AsNamed: break;
    }
    return QString::fromStdString(r.Family);
}

QFont::StyleHint HintFor(vcl::TFontFamilyKind k) {
    switch (k) {
    case vcl::TFontFamilyKind::Serif: return QFont::Serif;
    case vcl::TFontFamilyKind::Mono: return QFont::Monospace;
    default: return QFont::SansSerif;
    }
}

// The line's height: ascent plus descent, or more where the font's descenders reach lower, so
// that no ink falls on a label's last row.
int LineHeight(const QFontMetrics& fm) {
    const QRect ink = fm.tightBoundingRect(QStringLiteral("gjpqy_|"));
    return std::max(fm.height(), fm.ascent() + ink.bottom() + 2);
}

class TQtTextService : public vcl::TTextService {
public:
    int PixelsPerInch() const override { return ScreenPixelsPerInch(); }

    vcl::TTextMetrics Measure(const vcl::TFont& font, const std::string& text) const override {
        const QFontMetrics fm(QtFont(font));
        vcl::TTextMetrics m;
        m.Height = LineHeight(fm);
        m.Ascent = fm.ascent();
        if (text.empty()) return m;
        const QString q = QString::fromStdString(text);
        const QRect ink = fm.boundingRect(q);
        // Ink past the advance (italics, a last glyph's overhang) widens the measure, with one
        // clear column after the ink.
        m.Width = std::max(fm.horizontalAdvance(q), ink.x() + ink.width() + 1);
        return m;
    }

    void Draw(const vcl::TTextTarget& t, const vcl::TRect& clip, int x, int y, const vcl::TFont& font,
              const std::string& text) const override {
        if (!t.Rows || text.empty()) return;
        const QRect area = QRect(clip.Left, clip.Top, clip.Width(), clip.Height()) & QRect(0, 0, t.Width, t.Height);
        if (area.isEmpty()) return;
        const bool b32 = t.BytesPerPixel == 4;
        QImage image(t.Rows, t.Width, t.Height, t.Stride, b32 ? QImage::Format_RGB32 : QImage::Format_BGR888);
        // The painter sets a 32-bit pixel's fourth byte; the target keeps its own.
        std::vector<uint8_t> fourth;
        if (b32) {
            fourth.reserve(static_cast<size_t>(area.width()) * static_cast<size_t>(area.height()));
            for (int yy = area.top(); yy <= area.bottom(); ++yy)
                for (int xx = area.left(); xx <= area.right(); ++xx) fourth.push_back(t.Rows[yy * t.Stride + xx * 4 + 3]);
        }
        {
            const QFont f = QtFont(font);
            QPainter p(&image);
            p.setClipRect(area);
            p.setFont(f);
            p.setPen(QtColor(font.Color));
            p.drawText(QPoint(x, y + QFontMetrics(f).ascent()), QString::fromStdString(text));
        }
        if (b32) {
            size_t k = 0;
            for (int yy = area.top(); yy <= area.bottom(); ++yy)
                for (int xx = area.left(); xx <= area.right(); ++xx) t.Rows[yy * t.Stride + xx * 4 + 3] = fourth[k++];
        }
    }
};

TQtTextService gTextService;

} // namespace

QFont QtFont(const vcl::TFont& font) {
    const vcl::TFontRequest r = vcl::ResolveFont(font, ScreenPixelsPerInch());
    QFont f(FamilyFor(r));
    f.setStyleHint(HintFor(r.Kind));
    int px = r.PixelSize;
    if (r.CellHeight) {
        // A cell height: the character height whose ascent plus descent comes closest to it.
        QFont probe = f;
        probe.setPixelSize(100);
        const QFontMetrics fm(probe);
        px = std::max(1, static_cast<int>(std::nearbyint(r.PixelSize * 100.0 / std::max(1, fm.height()))));
    }
    f.setPixelSize(std::max(1, px));
    f.setBold(r.Bold);
    f.setItalic(r.Italic);
    f.setUnderline(r.Underline);
    f.setStrikeOut(r.StrikeOut);
    return f;
}

void InstallTextService(bool on) {
    if (on) {
        gSans = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
        gMono = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    }
    vcl::SetTextService(on ? &gTextService : nullptr);
}

} // namespace vclqt
