// Our style sheets by style name: "Aqua Light Slate" is a light blue-grey look of our own;
// "Windows" is the toolkit's plain look. The sheets set no fonts: each widget has its control's.
#include <QGuiApplication>
#include <QProxyStyle>
#include <QStyleOption>
#include <QString>

#include <string>

namespace vclqt {

namespace {

// Check and radio indicators in the application's colours, not the control's: under the sheet a
// caption's background is transparent (the indicator's frame and fill derive from it and vanished)
// and its text colour may be white on a dark panel (the mark would be white on white).
class TIndicatorStyle : public QProxyStyle {
public:
    void drawPrimitive(PrimitiveElement pe, const QStyleOption* opt, QPainter* p, const QWidget* w) const override {
        if ((pe == PE_IndicatorCheckBox || pe == PE_IndicatorRadioButton) && opt) {
            // The option's own kind goes on (styles read the button option's state from it).
            if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(opt)) {
                QStyleOptionButton own(*button);
                InApplicationColours(own);
                QProxyStyle::drawPrimitive(pe, &own, p, w);
            } else {
                QStyleOption own(*opt);
                InApplicationColours(own);
                QProxyStyle::drawPrimitive(pe, &own, p, w);
            }
            return;
        }
        QProxyStyle::drawPrimitive(pe, opt, p, w);
    }

private:
    static void InApplicationColours(QStyleOption& opt) {
        QPalette pal = QGuiApplication::palette();
        pal.setCurrentColorGroup(opt.palette.currentColorGroup());
        opt.palette = pal;
    }
};

} // namespace

QStyle* CreateIndicatorStyle() { return new TIndicatorStyle(); }

QString StyleSheetFor(const std::string& name) {
    if (name != "Aqua Light Slate") return QString();
    return QStringLiteral(
        "QWidget { background-color: #e9edf1; color: #1f2a33; }"
        // Captions stand on whatever their parent paints (panels of their own colour too).
        "QLabel, QCheckBox, QRadioButton { background-color: transparent; }"
        // Controls that draw only part of their area (bevels): the rest is their parent's.
        "QWidget[vclClearBackground=\"true\"] { background-color: transparent; }"
        "QPushButton, QToolButton { background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #f7f9fb,"
        " stop:1 #d5dde5); border: 1px solid #9aa8b5; border-radius: 3px; padding: 2px 8px; }"
        // Tool buttons are small glyph and arrow buttons (speed buttons, up-down arrows, the
        // tab row's scroll buttons, the file dialog's tool bar): their picture takes the room.
        "QToolButton { padding: 1px; }"
        "QPushButton:hover, QToolButton:hover { border-color: #5b8db8; }"
        "QPushButton:pressed, QToolButton:pressed, QToolButton:checked { background-color: #c3d3e2; }"
        "QPushButton:disabled, QToolButton:disabled, QLabel:disabled { color: #8c98a3; }"
        "QLineEdit, QComboBox, QListWidget { background-color: #ffffff; border: 1px solid #9aa8b5;"
        " border-radius: 2px; selection-background-color: #5b8db8; }"
        "QSlider::groove:horizontal { height: 4px; background: #b9c5d0; border-radius: 2px; }"
        "QSlider::handle:horizontal { width: 10px; margin: -6px 0; background: #5b8db8; border-radius: 3px; }"
        "QSlider::groove:vertical { width: 4px; background: #b9c5d0; border-radius: 2px; }"
        "QSlider::handle:vertical { height: 10px; margin: 0 -6px; background: #5b8db8; border-radius: 3px; }"
        "QGroupBox { border: 1px solid #b9c5d0; border-radius: 3px; margin-top: 8px; }"
        "QGroupBox::title { subcontrol-origin: margin; left: 6px; padding: 0 2px; }"
        "QTabBar::tab { background: #d5dde5; border: 1px solid #9aa8b5; padding: 3px 10px; }"
        "QTabBar::tab:selected { background: #f7f9fb; }"
        "QProgressBar { border: 1px solid #9aa8b5; border-radius: 2px; background: #ffffff; }"
        "QProgressBar::chunk { background-color: #5b8db8; }");
}

} // namespace vclqt
