// The widgets of the standard controls. Each mirrors its model with the widget's signals blocked
// and reports only what the user does (clicked, activated, textEdited, actionTriggered...).
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMoveEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QSlider>
#include <QStyle>
#include <QStyleOption>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "VclQt.h"
#include "VclQtItemViews.h"
#include "platform/vcl/Buttons.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/ImgList.h"
#include "platform/vcl/Spin.h"
#include "platform/vcl/StdCtrls.h"

namespace vclqt {

QCursor QtCursor(vcl::TCursor c) {
    using namespace vcl;
    if (Screen)
        if (const TCursorImage* img = Screen->Cursors(c)) {
            const QImage i = ImageOf(img->Image).convertToFormat(QImage::Format_ARGB32);
            return QCursor(QPixmap::fromImage(i), img->HotSpot.X, img->HotSpot.Y);
        }
    switch (c) {
    case crNone: return QCursor(Qt::BlankCursor);
    case crCross: return QCursor(Qt::CrossCursor);
    case crIBeam: return QCursor(Qt::IBeamCursor);
    case crSizeNESW: return QCursor(Qt::SizeBDiagCursor);
    case crSizeNS: return QCursor(Qt::SizeVerCursor);
    case crSizeNWSE: return QCursor(Qt::SizeFDiagCursor);
    case crSizeWE: return QCursor(Qt::SizeHorCursor);
    case crUpArrow: return QCursor(Qt::UpArrowCursor);
    case crHourGlass: case crSQLWait: return QCursor(Qt::WaitCursor);
    case crDrag: case crMultiDrag: return QCursor(Qt::DragCopyCursor);
    case crNoDrop: case crNo: return QCursor(Qt::ForbiddenCursor);
    case crHSplit: return QCursor(Qt::SplitHCursor);
    case crVSplit: return QCursor(Qt::SplitVCursor);
    case crAppStart: return QCursor(Qt::BusyCursor);
    case crHelp: return QCursor(Qt::WhatsThisCursor);
    case crHandPoint: return QCursor(Qt::PointingHandCursor);
    case crSizeAll: return QCursor(Qt::SizeAllCursor);
    default: return QCursor(Qt::ArrowCursor);
    }
}

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Buttons, check boxes and the like show their caption without the accelerator marks' escapes.
QString Caption(const std::string& s) { return Q(s); }

// ---- Forms ----

class TFormWidget : public QWidget {
public:
    vcl::TCustomForm* Form = nullptr;
    bool* Mirroring = nullptr;
    // The model's client area starts below the menu bar: a screen point the model turns into
    // client coordinates (the pointer a stroke samples) must land where the widget under it is.
    void PublishClientOrigin() {
        if (!Form) return;
        const QPoint origin = mapToGlobal(QPoint(0, ClientTop(this)));
        Form->SetScreenClientOrigin(rtl::Point(origin.x(), origin.y()));
    }
protected:
    void closeEvent(QCloseEvent* e) override {
        // The model decides: it hides the form (and the peer the window) when it closes.
        e->ignore();
        if (Form) Guarded(Form, [&] { Form->Close(); });
    }
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        if (auto* bar = findChild<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly)) bar->resize(e->size().width(), bar->height());
        // The window's own position goes with its new size: the model's may still be the one
        // before a maximise, and handing that back would move (and so un-maximise) the window.
        if (Form && Mirroring && !*Mirroring)
            Guarded(Form, [&] {
                Form->SetBounds(pos().x(), pos().y(), e->size().width(), e->size().height() - ClientTop(this));
            });
    }
    void moveEvent(QMoveEvent* e) override {
        QWidget::moveEvent(e);
        if (!Form) return;
        Guarded(Form, [&] {
            if (Mirroring && !*Mirroring) Form->SetBounds(pos().x(), pos().y(), Form->Width(), Form->Height());
            PublishClientOrigin();
        });
    }
    void changeEvent(QEvent* e) override {
        QWidget::changeEvent(e);
        if (Form && e->type() == QEvent::WindowStateChange)
            Form->WindowState = isMinimized() ? vcl::wsMinimized : isMaximized() ? vcl::wsMaximized : vcl::wsNormal;
        if (Form && e->type() == QEvent::ActivationChange)
            Guarded(Form, [&] {
                if (isActiveWindow()) Form->Activate();
                else Form->Deactivate();
            });
    }
};

class TFormPeer : public TWidgetPeer {
public:
    TFormPeer(vcl::TCustomForm* f, TFormWidget* w) : TWidgetPeer(f, w), fForm(w) {
        w->Form = f;
        w->Mirroring = &fMirroring;
    }
    void ModelDestroying(vcl::TControl* c) override {
        // The window may still hear of focus changes until Qt deletes it.
        if (fForm) fForm->Form = nullptr;
        TWidgetPeer::ModelDestroying(c);
    }
    void ModelChanged(vcl::TControl* c, vcl::TPeerChange what) override {
        auto* f = static_cast<vcl::TCustomForm*>(Control());
        if (f && Widget() && what == vcl::TPeerChange::Visible && f->Visible() && !Widget()->isVisible())
            PrepareWindow(*f);
        // A maximised window's place is the desktop's: the model's bounds are its normal ones.
        if (f && Widget() && what == vcl::TPeerChange::Bounds && (Widget()->isMaximized() || Widget()->isFullScreen()))
            return;
        TWidgetPeer::ModelChanged(c, what);
    }
protected:
    void Mirror(vcl::TPeerChange what) override {
        auto* f = static_cast<vcl::TCustomForm*>(Control());
        if (what == vcl::TPeerChange::Text) Widget()->setWindowTitle(Q(f->Caption()));
        if (what == vcl::TPeerChange::Icon) MirrorFormIcon(f);
        if (what == vcl::TPeerChange::Visible && f->Visible()) {
            SyncMenuBar(f);
            if (QGuiApplication::platformName() != "offscreen") Widget()->raise();
            Widget()->activateWindow();
        }
        if (what == vcl::TPeerChange::Visible && !f->Visible()) Widget()->setWindowModality(Qt::NonModal);
    }
private:
    // Before the window is shown: the frame its border style asks for, and its window state
    // last, after the position and size the model gave it (centring included), so that a
    // maximised form opens maximised and keeps its normal bounds for when it is restored.
    // A modal form's modality and owner go in before it shows too: Qt ignores a change of
    // modality on a shown window, and a window manager keeps a window above only the window it
    // was mapped transient for.
    void PrepareWindow(const vcl::TCustomForm& f) {
        QWidget* w = Widget();
        const Qt::WindowFlags flags = FrameFlags(f.BorderStyle, f.Modal());
        if (w->windowFlags() != flags) w->setWindowFlags(flags);
        const Qt::WindowModality modality = f.Modal() ? Qt::ApplicationModal : Qt::NonModal;
        if (w->windowModality() != modality) w->setWindowModality(modality);
        SetTransientOwner(w, f.Modal() ? ModalOwnerWindow(f.Owner(), w) : nullptr);
        w->setWindowState(f.WindowState == vcl::wsMaximized   ? Qt::WindowMaximized
                          : f.WindowState == vcl::wsMinimized ? Qt::WindowMinimized
                                                              : Qt::WindowNoState);
    }
    // A modal window is a dialog to the desktop, with the frame buttons of its style: the
    // desktop writes the owner of dialogs and tool windows only, never of a plain window.
    static Qt::WindowFlags FrameFlags(vcl::TFormBorderStyle style, bool modal) {
        switch (style) {
        case vcl::bsNone: return (modal ? Qt::Dialog : Qt::Window) | Qt::FramelessWindowHint;
        case vcl::bsDialog: return DialogWindowFlags();
        case vcl::bsToolWindow: case vcl::bsSizeToolWin: return (DialogWindowFlags() & ~Qt::Dialog) | Qt::Tool;
        default:
            return modal ? DialogWindowFlags() | Qt::WindowMinMaxButtonsHint : Qt::Window;
        }
    }
    // The form's main menu as a bar above the client area, built anew at every showing; the
    // client's widgets move down by its height and the window grows by it.
    void SyncMenuBar(vcl::TCustomForm* f) {
        QWidget* w = Widget();
        delete w->findChild<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly);
        int top = 0;
        if (f->Menu) {
            auto* bar = new QMenuBar(w);
            bar->setObjectName("MainMenuBar");
            vcl::TMenuItem* root = f->Menu->Items();
            for (int i = 0; i < root->Count(); ++i) {
                vcl::TMenuItem* item = root->Items(i);
                if (!item->Visible || item->IsLine()) continue;
                QMenu* menu = bar->addMenu(Q(item->Caption));
                menu->setEnabled(item->Enabled);
                BuildMenu(*menu, item);
            }
            top = bar->sizeHint().height();
            bar->setGeometry(0, 0, f->Width(), top);
            bar->show();
        }
        if (top == ClientTop(w)) return;
        w->setProperty("vclClientTop", top);
        // A window shown again where it was hears no move: the origin follows the bar here.
        if (fForm) fForm->PublishClientOrigin();
        ModelChanged(f, vcl::TPeerChange::Bounds);
        for (int i = 0; i < f->ControlCount(); ++i)
            if (auto* p = dynamic_cast<TWidgetPeer*>(f->Controls(i)->Peer())) p->ModelChanged(f->Controls(i), vcl::TPeerChange::Bounds);
    }
    QPointer<TFormWidget> fForm;
};

// ---- Self-drawn controls ----

// Shows the control's painted surface; an expose repaints it unless the model just did.
class TCanvasWidget : public QWidget {
public:
    explicit TCanvasWidget(QWidget* parent) : QWidget(parent) {}
    vcl::TControl* Control = nullptr;
    bool Fresh = false;
protected:
    void paintEvent(QPaintEvent* e) override {
        if (!Control) return;
        const rtl::TBitmap* surface = nullptr;
        bool alpha = false;
        if (auto* cc = dynamic_cast<vcl::TCustomControl*>(Control)) {
            if (!Fresh) Guarded(cc, [&] { cc->PaintControl(); });
            surface = &cc->Surface();
        } else if (auto* gc = dynamic_cast<vcl::TGraphicControl*>(Control)) {
            if (!Fresh) Guarded(gc, [&] { gc->PaintControl(); });
            surface = &gc->Surface();
            alpha = gc->SurfaceHasAlpha() && surface->PixelFormat() == rtl::TPixelFormat::pf32bit;
        }
        Fresh = false;
        if (!surface) return;
        QPainter p(this);
        // Clear pixels leave what the parent painted beneath (the widget fills no background).
        DrawSurface(p, *surface, e->rect(), alpha);
    }
};

class TCanvasPeer : public TWidgetPeer {
public:
    TCanvasPeer(vcl::TControl* c, TCanvasWidget* w, bool clicks) : TWidgetPeer(c, w), fCanvas(w) {
        w->Control = c;
        ClickOnRelease = clicks;
    }
    void ModelDestroying(vcl::TControl* c) override {
        fCanvas->Control = nullptr;
        TWidgetPeer::ModelDestroying(c);
    }
protected:
    void Mirror(vcl::TPeerChange what) override {
        if (what == vcl::TPeerChange::Repaint) fCanvas->Fresh = true;
        if (what == vcl::TPeerChange::Text || what == vcl::TPeerChange::State || what == vcl::TPeerChange::Items)
            Widget()->update();
    }
private:
    TCanvasWidget* fCanvas;
};

// ---- Buttons ----

// The first of a glyph's pictures (up, disabled, ...) as an icon. A 32-bit glyph with alpha is
// drawn with it; any other is transparent where it has the colour of its lower-left pixel, as
// the class library draws glyphs.
QIcon GlyphIcon(const rtl::TBitmap& glyph, int numGlyphs, QSize& size) {
    const int w = glyph.Width() / std::max(1, numGlyphs), h = glyph.Height();
    size = QSize(w, h);
    if (w <= 0 || h <= 0) return QIcon();
    bool alpha = false;
    if (glyph.PixelFormat() == rtl::TPixelFormat::pf32bit)
        for (int y = 0; y < h && !alpha; ++y)
            for (int x = 0; x < w && !alpha; ++x) alpha = glyph.ScanLine(y)[4 * x + 3] != 0;
    QImage image = ImageOf(glyph).copy(0, 0, w, h);
    if (alpha) {
        image.reinterpretAsFormat(QImage::Format_ARGB32);
    } else {
        image = image.convertToFormat(QImage::Format_ARGB32);
        const QRgb key = image.pixel(0, h - 1);
        for (int y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < w; ++x)
                if ((row[x] & 0xFFFFFF) == (key & 0xFFFFFF)) row[x] = 0;
        }
    }
    return QIcon(QPixmap::fromImage(image));
}

class TButtonPeer : public TWidgetPeer {
public:
    TButtonPeer(vcl::TButton* b, QPushButton* w) : TWidgetPeer(b, w) {
        QObject::connect(w, &QPushButton::clicked, this, [this] {
            if (Control()) Guarded(Control(), [&] { Control()->Click(); });
        });
    }
protected:
    void Mirror(vcl::TPeerChange what) override {
        auto* w = static_cast<QPushButton*>(Widget());
        if (what == vcl::TPeerChange::Text) w->setText(Caption(Control()->Caption()));
        if (what == vcl::TPeerChange::Text || what == vcl::TPeerChange::State)
            if (auto* bb = dynamic_cast<vcl::TBitBtn*>(Control()); bb && bb->Glyph.Width() > 0) {
                QSize size;
                w->setIcon(GlyphIcon(bb->Glyph, bb->NumGlyphs, size));
                w->setIconSize(size);
            }
    }
};

// A check box that keeps its indicator and caption inside its own bounds: the desktop's
// indicator is larger than the one the forms were laid out for, so it is scaled down to the
// control's height and, where the caption would not fit beside it, further (not below
// MinIndicator); the caption follows at the style's spacing, narrowed the same way, and ends
// EndGap short of the right edge where it can.
class TCheckWidget : public QCheckBox {
public:
    explicit TCheckWidget(QWidget* parent) : QCheckBox(parent) {}
    // EndGap keeps a caption off a neighbour placed right beside the box.
    static constexpr int MinIndicator = 9, MinSpacing = 3, EndGap = 3;
    // The indicator's and the caption's rectangles in a control of the widget's size.
    void Layout(QRect& indicatorRect, QRect& captionRect) const {
        QStyleOptionButton opt;
        initStyleOption(&opt);
        const int natural = style()->pixelMetric(QStyle::PM_IndicatorWidth, &opt, this);
        int side = std::min(natural, height());
        int spacing = style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &opt, this);
        const int caption = text().isEmpty() ? 0 : fontMetrics().horizontalAdvance(text());
        if (caption > 0 && side + spacing + caption + EndGap > width()) {
            spacing = std::min(spacing, MinSpacing);
            side = std::clamp(width() - spacing - caption - EndGap, std::min(MinIndicator, side), side);
        }
        side = std::max(1, side);
        indicatorRect = QRect(0, (height() - side) / 2, side, side);
        captionRect = QRect(side + spacing, 0, std::max(0, width() - side - spacing), height());
    }
protected:
    void paintEvent(QPaintEvent*) override {
        QRect indicator, caption;
        Layout(indicator, caption);
        QPainter p(this);
        QStyleOptionButton opt;
        initStyleOption(&opt);
        opt.rect = indicator;
        style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &opt, &p, this);
        opt.rect = caption;
        opt.icon = QIcon();
        style()->drawControl(QStyle::CE_CheckBoxLabel, &opt, &p, this);
        if (hasFocus()) {
            QStyleOptionFocusRect focus;
            focus.initFrom(this);
            focus.rect = caption.intersected(QRect(caption.topLeft(), QSize(fontMetrics().horizontalAdvance(text()) + 2, height())));
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
        }
    }
    // The whole control takes the click, as the caption beside a small indicator would.
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

class TCheckPeer : public TWidgetPeer {
public:
    TCheckPeer(vcl::TCheckBox* b, QCheckBox* w) : TWidgetPeer(b, w) {
        QObject::connect(w, &QCheckBox::clicked, this, [this] {
            if (auto* cb = static_cast<vcl::TCheckBox*>(Control())) {
                Guarded(cb, [&] { cb->UserToggle(); });
                Mirror(vcl::TPeerChange::State); // the widget shows the model's state, not its own guess
            }
        });
    }
protected:
    void Mirror(vcl::TPeerChange what) override {
        auto* cb = static_cast<vcl::TCheckBox*>(Control());
        auto* w = static_cast<QCheckBox*>(Widget());
        if (!cb) return;
        const QSignalBlocker block(w);
        if (what == vcl::TPeerChange::Text) w->setText(Caption(cb->Caption()));
        if (what == vcl::TPeerChange::State) {
            w->setTristate(cb->AllowGrayed);
            w->setCheckState(cb->State() == vcl::cbChecked ? Qt::Checked
                             : cb->State() == vcl::cbGrayed ? Qt::PartiallyChecked
                                                           : Qt::Unchecked);
        }
    }
};

class TRadioPeer : public TWidgetPeer {
public:
    TRadioPeer(vcl::TRadioButton* b, QRadioButton* w) : TWidgetPeer(b, w) {
        w->setAutoExclusive(false); // the model unchecks the neighbours
        QObject::connect(w, &QRadioButton::clicked, this, [this] {
            if (auto* rb = static_cast<vcl::TRadioButton*>(Control())) {
                Guarded(rb, [&] { rb->UserClick(); });
                Mirror(vcl::TPeerChange::State);
            }
        });
    }
protected:
    void Mirror(vcl::TPeerChange what) override {
        auto* rb = static_cast<vcl::TRadioButton*>(Control());
        auto* w = static_cast<QRadioButton*>(Widget());
        if (!rb) return;
        const QSignalBlocker block(w);
        if (what == vcl::TPeerChange::Text) w->setText(Caption(rb->Caption()));
        if (what == vcl::TPeerChange::State) w->setChecked(rb->Checked());
    }
};

class TSpeedPeer : public TWidgetPeer {
public:
    TSpeedPeer(vcl::TControl* b, QToolButton* w) : TWidgetPeer(b, w) {
        QObject::connect(w, &QToolButton::clicked, this, [this] {
            if (auto* sb = dynamic_cast<vcl::TSpeedButton*>(Control())) Guarded(sb, [&] { sb->UserClick(); });
            else if (auto* tb = dynamic_cast<vcl::TToolButton*>(Control())) Guarded(tb, [&] { tb->UserClick(); });
            Mirror(vcl::TPeerChange::State);
        });
    }
protected:
    void Mirror(vcl::TPeerChange what) override {
        auto* w = static_cast<QToolButton*>(Widget());
        if (!Control()) return;
        const QSignalBlocker block(w);
        if (what == vcl::TPeerChange::Text) w->setText(Caption(Control()->Caption()));
        if (what == vcl::TPeerChange::State || what == vcl::TPeerChange::Text) {
            bool down = false, checkable = false;
            if (auto* sb = dynamic_cast<vcl::TSpeedButton*>(Control())) {
                down = sb->Down();
                checkable = sb->GroupIndex() != 0;
                if (sb->Glyph.Width() > 0) {
                    QSize size;
                    w->setIcon(GlyphIcon(sb->Glyph, sb->NumGlyphs, size));
                    w->setIconSize(size);
                }
            } else if (auto* tb = dynamic_cast<vcl::TToolButton*>(Control())) {
                down = tb->Down();
                checkable = tb->Style == vcl::tbsCheck;
                // The tool bar's image list gives the button its picture.
                rtl::TBitmap image;
                auto* bar = dynamic_cast<vcl::TToolBar*>(tb->Parent());
                if (bar && bar->Images && bar->Images->GetBitmap(tb->ImageIndex, image)) {
                    w->setIcon(QIcon(QPixmap::fromImage(ImageOf(image).copy())));
                    w->setIconSize(QSize(bar->Images->Width, bar->Images->Height));
                }
            }
            w->setCheckable(checkable);
            w->setChecked(down);
        }
    }
};

// ---- Text ----

// Draws the model's lines where the model places them, in the widget's font (the control's,
// mirrored), so the label's auto size and the text on screen agree; the text stays in the
// QLabel for whoever reads it.
class TLabelWidget : public QLabel {
public:
    // Plain text for its readers too: a caption may name a file.
    explicit TLabelWidget(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }
    vcl::TLabel* Label = nullptr;
protected:
    void paintEvent(QPaintEvent*) override {
        if (!Label) return;
        // The parent's background shows through, as it did with the plain label.
        QPainter p(this);
        p.setFont(font());
        p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
        Guarded(Label, [&] {
            const int h = Label->LineHeight();
            const int ascent = QFontMetrics(font()).ascent();
            std::vector<int> marks;
            const std::vector<std::string> lines = Label->Lines(&marks);
            int y = 0;
            for (size_t i = 0; i < lines.size(); ++i) {
                const int left = Label->LineLeft(lines[i]);
                p.drawText(QPoint(left, y + ascent), Q(lines[i]));
                if (const auto [from, to] = Label->AccelUnderline(lines[i], marks[i]); to > from)
                    p.drawLine(left + from, y + ascent + 1, left + to - 1, y + ascent + 1);
                y += h;
            }
        });
    }
};

class TLabelPeer : public TWidgetPeer {
public:
    TLabelPeer(vcl::TLabel* l, TLabelWidget* w) : TWidgetPeer(l, w), fLabel(w) {
        ClickOnRelease = true;
        w->Label = l;
    }
    void ModelDestroying(vcl::TControl* c) override {
        fLabel->Label = nullptr;
        TWidgetPeer::ModelDestroying(c);
    }
protected:
    void Mirror(vcl::TPeerChange what) override {
        auto* l = static_cast<vcl::TLabel*>(Control());
        if (!l) return;
        if (what == vcl::TPeerChange::Text) fLabel->setText(Q(l->Caption()));
        if (what == vcl::TPeerChange::Text || what == vcl::TPeerChange::Font || what == vcl::TPeerChange::Color)
            fLabel->update();
    }
private:
    TLabelWidget* fLabel;
};

class TEditPeer : public TWidgetPeer {
public:
    TEditPeer(vcl::TCustomEdit* e, QLineEdit* w) : TWidgetPeer(e, w) {
        QObject::connect(w, &QLineEdit::textEdited, this, [this](const QString& t) {
            if (auto* ed = static_cast<vcl::TCustomEdit*>(Control())) {
                Guarded(ed, [&] { ed->UserEdit(t.toStdString()); });
                Mirror(vcl::TPeerChange::Text);
            }
        });
    }
protected:
    void Mirror(vcl::TPeerChange what) override {
        auto* ed = static_cast<vcl::TCustomEdit*>(Control());
        auto* w = static_cast<QLineEdit*>(Widget());
        if (!ed) return;
        const QSignalBlocker block(w);
        if (what == vcl::TPeerChange::Text && w->text() != Q(ed->Text())) w->setText(Q(ed->Text()));
        if (what == vcl::TPeerChange::State || what == vcl::TPeerChange::Text) {
            w->setReadOnly(ed->ReadOnly);
            w->setMaxLength(ed->MaxLength > 0 ? ed->MaxLength : 32767);
        }
    }
};

// ---- Lists ----

// The drop-down list is at least as wide as its longest item (the box itself keeps the width
// the form gives it), with room for the list's scroll bar when not every item shows at once.
// The items are drawn by a plain item delegate, whose size hint is what it paints (the toolkit's
// menu-like one asked for less than it drew under the style sheet, and elided the middle of the
// longest item), and a list still too narrow (wider than the screen) cuts at the right. Every
// item is measured: the view's own column hint looks only at the rows it shows.
void FitListToItems(QComboBox* w) {
    QAbstractItemView* view = w->view();
    if (!view || w->count() == 0) return;
    view->setFont(w->font());
    int width = WidestItemWidth(*view, w->modelColumn(), w->iconSize()) + 2 * view->frameWidth();
    if (w->count() > w->maxVisibleItems()) width += w->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
    view->setMinimumWidth(width);
}

class TComboWidget : public QComboBox {
public:
    explicit TComboWidget(QWidget* parent) : QComboBox(parent) {
        setItemDelegate(new QStyledItemDelegate(this));
        view()->setTextElideMode(Qt::ElideRight);
    }
    // Measured when it drops down: the style sheet and the font may have changed the items' size
    // since they were filled.
    void showPopup() override {
        FitListToItems(this);
        QComboBox::showPopup();
    }
};

class TComboPeer : public TWidgetPeer {
public:
    TComboPeer(vcl::TComboBox* c, QComboBox* w) : TWidgetPeer(c, w) {
        // activated: the user's choice only, never a programmatic index.
        QObject::connect(w, &QComboBox::activated, this, [this](int i) {
            if (auto* cb = static_cast<vcl::TComboBox*>(Control())) {
                Guarded(cb, [&] { cb->UserSelect(i); });
                Mirror(vcl::TPeerChange::State);
            }
        });
    }
protected:
    void Mirror(vcl::TPeerChange what) override {
        auto* cb = static_cast<vcl::TComboBox*>(Control());
        auto* w = static_cast<QComboBox*>(Widget());
        if (!cb) return;
        const QSignalBlocker block(w);
        if (what == vcl::TPeerChange::Items) {
            w->clear();
            for (int i = 0; i < cb->Items.Count(); ++i) w->addItem(Q(cb->Items[i]));
        }
        if (what == vcl::TPeerChange::Items || what == vcl::TPeerChange::Font) FitListToItems(w);
        if (what == vcl::TPeerChange::Items || what == vcl::TPeerChange::State || what == vcl::TPeerChange::Text) {
            const bool editable = cb->Style == vcl::csDropDown || cb->Style == vcl::csSimple;
            if (w->isEditable() != editable) {
                w->setEditable(editable);
                if (editable && w->lineEdit())
                    QObject::connect(w->lineEdit(), &QLineEdit::textEdited, this, [this](const QString& t) {
                        if (auto* c2 = static_cast<vcl::TComboBox*>(Control())) Guarded(c2, [&] { c2->UserEdit(t.toStdString()); });
                    });
            }
            w->setCurrentIndex(cb->ItemIndex());
            if (editable) w->setEditText(Q(cb->Text()));
        }
    }
};

class TListPeer : public TWidgetPeer {
public:
    TListPeer(vcl::TListBox* l, QListWidget* w) : TWidgetPeer(l, w) {
        QObject::connect(w, &QListWidget::itemClicked, this, [this, w](QListWidgetItem* item) {
            if (auto* lb = static_cast<vcl::TListBox*>(Control())) {
                const int i = w->row(item);
                Guarded(lb, [&] { lb->UserClickItem(i, ShiftState(QGuiApplication::keyboardModifiers())); });
                Mirror(vcl::TPeerChange::State);
            }
        });
    }
protected:
    void Mirror(vcl::TPeerChange what) override {
        auto* lb = static_cast<vcl::TListBox*>(Control());
        auto* w = static_cast<QListWidget*>(Widget());
        if (!lb) return;
        const QSignalBlocker block(w);
        if (what == vcl::TPeerChange::Items) {
            w->clear();
            for (int i = 0; i < lb->Items.Count(); ++i) w->addItem(Q(lb->Items[i]));
        }
        if (what == vcl::TPeerChange::Items || what == vcl::TPeerChange::State) {
            w->setSelectionMode(lb->MultiSelect ? QAbstractItemView::MultiSelection : QAbstractItemView::SingleSelection);
            for (int i = 0; i < lb->Items.Count() && i < w->count(); ++i) w->item(i)->setSelected(lb->Selected(i));
            if (lb->ItemIndex() >= 0 && lb->ItemIndex() < w->count()) w->setCurrentRow(lb->ItemIndex());
        }
    }
};

// ---- Bars ----

class TTrackPeer : public TWidgetPeer {
public:
    TTrackPeer(vcl::TTrackBar* t, QSlider* w) : TWidgetPeer(t, w) {
        // Every user move (drag, keys, page clicks) ends in valueChanged; mirroring blocks it.
        QObject::connect(w, &QSlider::valueChanged, this, [this](int v) {
            if (auto* tb = static_cast<vcl::TTrackBar*>(Control())) {
                Guarded(tb, [&] { tb->UserSetPosition(v); });
                Mirror(vcl::TPeerChange::State);
            }
        });
    }
protected:
    void Mirror(vcl::TPeerChange what) override {
        auto* tb = static_cast<vcl::TTrackBar*>(Control());
        auto* w = static_cast<QSlider*>(Widget());
        if (!tb || what != vcl::TPeerChange::State) return;
        const QSignalBlocker block(w);
        w->setOrientation(tb->Orientation == vcl::trHorizontal ? Qt::Horizontal : Qt::Vertical);
        w->setRange(tb->Min(), tb->Max());
        w->setValue(tb->Position());
        w->setPageStep(tb->PageSize);
        w->setSingleStep(tb->LineSize);
        w->setTickInterval(tb->Frequency);
        w->setTickPosition(tb->TickStyle == vcl::tsNone ? QSlider::NoTicks
                           : tb->TickMarks == vcl::tmBoth ? QSlider::TicksBothSides
                           : tb->TickMarks == vcl::tmTopLeft ? QSlider::TicksAbove
                                                             : QSlider::TicksBelow);
    }
};

class TUpDownPeer : public TWidgetPeer {
public:
    TUpDownPeer(vcl::TUpDown* u, QWidget* w) : TWidgetPeer(u, w) {
        auto* layout = new QVBoxLayout(w);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        fUp = new QToolButton(w);
        fUp->setArrowType(Qt::UpArrow);
        fUp->setObjectName("up");
        fDown = new QToolButton(w);
        fDown->setArrowType(Qt::DownArrow);
        fDown->setObjectName("down");
        layout->addWidget(fUp);
        layout->addWidget(fDown);
        for (QToolButton* b : {fUp, fDown}) b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        QObject::connect(fUp, &QToolButton::clicked, this, [this] { Press(vcl::btNext); });
        QObject::connect(fDown, &QToolButton::clicked, this, [this] { Press(vcl::btPrev); });
    }
private:
    void Press(vcl::TUDBtnType b) {
        if (auto* u = static_cast<vcl::TUpDown*>(Control())) Guarded(u, [&] { u->UserClick(b); });
    }
    QToolButton* fUp;
    QToolButton* fDown;
};

class TProgressPeer : public TWidgetPeer {
public:
    TProgressPeer(vcl::TProgressBar* p, QProgressBar* w) : TWidgetPeer(p, w) { w->setTextVisible(false); }
protected:
    void Mirror(vcl::TPeerChange what) override {
        auto* pb = static_cast<vcl::TProgressBar*>(Control());
        auto* w = static_cast<QProgressBar*>(Widget());
        if (!pb || what != vcl::TPeerChange::State) return;
        w->setRange(pb->Min(), pb->Max());
        w->setValue(pb->Position());
    }
};

// ---- Containers ----

class TGroupPeer : public TWidgetPeer {
public:
    TGroupPeer(vcl::TControl* g, QGroupBox* w) : TWidgetPeer(g, w) {}
protected:
    void Mirror(vcl::TPeerChange what) override {
        if (what == vcl::TPeerChange::Text) static_cast<QGroupBox*>(Widget())->setTitle(Q(Control()->Caption()));
    }
};

class TRadioGroupPeer : public TWidgetPeer {
public:
    TRadioGroupPeer(vcl::TRadioGroup* g, QGroupBox* w) : TWidgetPeer(g, w) { new QVBoxLayout(w); }
protected:
    void Mirror(vcl::TPeerChange what) override {
        auto* g = static_cast<vcl::TRadioGroup*>(Control());
        auto* w = static_cast<QGroupBox*>(Widget());
        if (!g) return;
        if (what == vcl::TPeerChange::Text) w->setTitle(Q(g->Caption()));
        if (what == vcl::TPeerChange::Items) {
            for (QRadioButton* b : fButtons) delete b;
            fButtons.clear();
            for (int i = 0; i < g->Items.Count(); ++i) {
                auto* b = new QRadioButton(Q(g->Items[i]), w);
                b->setAutoExclusive(false);
                w->layout()->addWidget(b);
                QObject::connect(b, &QRadioButton::clicked, this, [this, i] {
                    if (auto* rg = static_cast<vcl::TRadioGroup*>(Control())) Guarded(rg, [&] { rg->UserClickItem(i); });
                    Mirror(vcl::TPeerChange::State);
                });
                fButtons.push_back(b);
            }
        }
        if (what == vcl::TPeerChange::Items || what == vcl::TPeerChange::State)
            for (int i = 0; i < static_cast<int>(fButtons.size()); ++i) {
                const QSignalBlocker block(fButtons[static_cast<size_t>(i)]);
                fButtons[static_cast<size_t>(i)]->setChecked(i == g->ItemIndex());
            }
    }
private:
    std::vector<QRadioButton*> fButtons;
};

// One row of tabs in Qt's tab bar (scroll buttons when it is too long), or, for a multi-line
// page control, one checkable button per tab where the model lays the rows out (Qt's tab bar
// has a single row).
class TPagePeer : public TWidgetPeer {
public:
    TPagePeer(vcl::TPageControl* pc, QWidget* w) : TWidgetPeer(pc, w) {
        fTabs = new QTabBar(w);
        fTabs->setObjectName("tabs");
        QObject::connect(fTabs, &QTabBar::tabBarClicked, this, [this](int i) { Select(i); });
    }
protected:
    void Mirror(vcl::TPeerChange what) override {
        auto* pc = static_cast<vcl::TPageControl*>(Control());
        if (!pc) return;
        const QSignalBlocker block(fTabs);
        if (what == vcl::TPeerChange::Items || what == vcl::TPeerChange::State || what == vcl::TPeerChange::Text) {
            while (fTabs->count() > 0) fTabs->removeTab(0);
            for (int i = 0; i < pc->PageCount(); ++i) fTabs->addTab(Q(pc->Pages(i)->Caption()));
            fTabs->setCurrentIndex(pc->ActivePageIndex());
        }
        if (what == vcl::TPeerChange::Bounds) fTabs->setGeometry(0, 0, pc->Width(), pc->TabHeight);
        fTabs->setVisible(!pc->MultiLine());
        if (pc->MultiLine()) LayOutRows(*pc);
        else {
            for (QToolButton* b : fRowTabs) b->hide();
            FitTabs(*pc);
        }
    }
    // Narrower tab margins when the tabs would not fit side by side: a scrolled tab row would
    // start with a cut tab.
    // Captions padded with blanks lose the outer blanks first.
    void FitTabs(vcl::TPageControl& pc) {
        const int width = pc.Width();
        for (int i = 0; i < fTabs->count() && i < pc.PageCount(); ++i) fTabs->setTabText(i, Q(pc.Pages(i)->Caption()));
        const QFontMetrics fm(fTabs->font());
        const int n = std::max(1, fTabs->count());
        constexpr int DefaultPadding = 10, MinPadding = 2, Border = 2;
        const auto textWidth = [&] {
            int text = 0;
            for (int i = 0; i < fTabs->count(); ++i) text += fm.horizontalAdvance(fTabs->tabText(i));
            return text;
        };
        if (textWidth() + n * 2 * (MinPadding + Border) > width)
            for (int i = 0; i < fTabs->count(); ++i) fTabs->setTabText(i, fTabs->tabText(i).trimmed());
        const int padding = std::clamp((width - textWidth()) / n / 2 - Border, MinPadding, DefaultPadding);
        if (padding != fPadding) {
            fPadding = padding;
            fTabs->setStyleSheet(QString("QTabBar::tab { padding-left: %1px; padding-right: %1px; }").arg(padding));
        }
    }
    // The model's tab rectangles, one button each; the active page's is down.
    void LayOutRows(vcl::TPageControl& pc) {
        const std::vector<rtl::TRect> rects = pc.TabRects();
        while (fRowTabs.size() < rects.size()) {
            auto* b = new QToolButton(Widget());
            const int i = static_cast<int>(fRowTabs.size());
            b->setObjectName(QString("tab%1").arg(i));
            b->setCheckable(true);
            b->setAutoRaise(pc.Style == vcl::tsFlatButtons);
            // The caption fills the tab the model measured for it: no padding beyond the frame.
            b->setStyleSheet("QToolButton { padding: 0px; }");
            QObject::connect(b, &QToolButton::clicked, this, [this, i] { Select(i); });
            fRowTabs.push_back(b);
        }
        for (size_t i = 0; i < fRowTabs.size(); ++i) {
            QToolButton* b = fRowTabs[i];
            const QSignalBlocker blockTab(b);
            if (i >= rects.size() || rects[i].Width() <= 0) {
                b->hide();
                continue;
            }
            const rtl::TRect& r = rects[i];
            b->setText(Q(pc.Pages(static_cast<int>(i))->Caption()));
            b->setGeometry(r.Left, r.Top, r.Width(), r.Height());
            b->setChecked(static_cast<int>(i) == pc.ActivePageIndex());
            b->show();
        }
    }
private:
    void Select(int i) {
        if (auto* p = static_cast<vcl::TPageControl*>(Control())) Guarded(p, [&] { p->UserSelectPage(i); });
        Mirror(vcl::TPeerChange::State);
    }
    QTabBar* fTabs;
    std::vector<QToolButton*> fRowTabs;
    int fPadding = -1;
};

class TPlainPeer : public TWidgetPeer {
public:
    TPlainPeer(vcl::TControl* c, QWidget* w) : TWidgetPeer(c, w) {}
};

template <typename W>
W* Make(vcl::TControl* c) {
    return new W(ParentWidgetFor(c));
}

} // namespace

vcl::TControlPeer* CreateBuiltInPeer(vcl::TControl* c) {
    using namespace vcl;
    TWidgetPeer* peer = nullptr;
    if (auto* f = dynamic_cast<TCustomForm*>(c)) {
        auto* w = new TFormWidget();
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        peer = new TFormPeer(f, w);
    } else if (auto* b = dynamic_cast<TButton*>(c)) {
        peer = new TButtonPeer(b, Make<QPushButton>(c));
    } else if (auto* cb = dynamic_cast<TCheckBox*>(c)) {
        peer = new TCheckPeer(cb, Make<TCheckWidget>(c));
    } else if (auto* rb = dynamic_cast<TRadioButton*>(c)) {
        peer = new TRadioPeer(rb, Make<QRadioButton>(c));
    } else if (dynamic_cast<TSpeedButton*>(c) || dynamic_cast<TToolButton*>(c)) {
        peer = new TSpeedPeer(c, Make<QToolButton>(c));
    } else if (auto* l = dynamic_cast<TLabel*>(c)) {
        peer = new TLabelPeer(l, Make<TLabelWidget>(c));
    } else if (auto* e = dynamic_cast<TCustomEdit*>(c)) {
        peer = new TEditPeer(e, Make<QLineEdit>(c));
    } else if (auto* co = dynamic_cast<TComboBox*>(c)) {
        peer = new TComboPeer(co, Make<TComboWidget>(c));
    } else if (auto* lb = dynamic_cast<TListBox*>(c)) {
        peer = new TListPeer(lb, Make<QListWidget>(c));
    } else if (auto* tb = dynamic_cast<TTrackBar*>(c)) {
        peer = new TTrackPeer(tb, Make<QSlider>(c));
    } else if (auto* ud = dynamic_cast<TUpDown*>(c)) {
        peer = new TUpDownPeer(ud, Make<QWidget>(c));
    } else if (auto* pb = dynamic_cast<TProgressBar*>(c)) {
        peer = new TProgressPeer(pb, Make<QProgressBar>(c));
    } else if (auto* rg = dynamic_cast<TRadioGroup*>(c)) {
        peer = new TRadioGroupPeer(rg, Make<QGroupBox>(c));
    } else if (dynamic_cast<TGroupBox*>(c)) {
        peer = new TGroupPeer(c, Make<QGroupBox>(c));
    } else if (auto* pc = dynamic_cast<TPageControl*>(c)) {
        peer = new TPagePeer(pc, Make<QWidget>(c));
    } else if (dynamic_cast<TCustomControl*>(c) || dynamic_cast<TGraphicControl*>(c)) {
        auto* w = Make<TCanvasWidget>(c);
        // Before the style sheet first reaches the widget: no background of its own.
        if (auto* gc = dynamic_cast<TGraphicControl*>(c); gc && gc->SurfaceHasAlpha()) w->setProperty("vclClearBackground", true);
        peer = new TCanvasPeer(c, w, true);
    } else {
        peer = new TPlainPeer(c, Make<QWidget>(c));
    }
    return peer;
}

} // namespace vclqt
