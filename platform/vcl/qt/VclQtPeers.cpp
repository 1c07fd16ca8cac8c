// The widgets of the standard controls. Each mirrors its model with the widget's signals blocked
// and reports only what the user does (clicked, activated, textEdited, actionTriggered...).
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
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "VclQt.h"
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
protected:
    void closeEvent(QCloseEvent* e) override {
        // The model decides: it hides the form (and the peer the window) when it closes.
        e->ignore();
        if (Form) Guarded(Form, [&] { Form->Close(); });
    }
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        if (auto* bar = findChild<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly)) bar->resize(e->size().width(), bar->height());
        if (Form && Mirroring && !*Mirroring)
            Guarded(Form, [&] {
                Form->SetBounds(Form->Left(), Form->Top(), e->size().width(), e->size().height() - ClientTop(this));
            });
    }
    void moveEvent(QMoveEvent* e) override {
        QWidget::moveEvent(e);
        if (!Form) return;
        const QPoint origin = mapToGlobal(QPoint(0, 0));
        Guarded(Form, [&] {
            if (Mirroring && !*Mirroring) Form->SetBounds(pos().x(), pos().y(), Form->Width(), Form->Height());
            Form->SetScreenClientOrigin(rtl::Point(origin.x(), origin.y()));
        });
    }
    void changeEvent(QEvent* e) override {
        QWidget::changeEvent(e);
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
protected:
    void Mirror(vcl::TPeerChange what) override {
        auto* f = static_cast<vcl::TCustomForm*>(Control());
        if (what == vcl::TPeerChange::Text) Widget()->setWindowTitle(Q(f->Caption()));
        if (what == vcl::TPeerChange::Icon) MirrorFormIcon(f);
        if (what == vcl::TPeerChange::Visible && f->Visible()) {
            SyncMenuBar(f);
            if (f->Modal()) Widget()->setWindowModality(Qt::ApplicationModal);
            if (f->WindowState == vcl::wsMaximized) Widget()->showMaximized();
            if (QGuiApplication::platformName() != "offscreen") Widget()->raise();
            Widget()->activateWindow();
        }
        if (what == vcl::TPeerChange::Visible && !f->Visible()) Widget()->setWindowModality(Qt::NonModal);
    }
private:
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
    void paintEvent(QPaintEvent*) override {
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
        QImage image = ImageOf(*surface);
        // Clear pixels leave what the parent painted beneath (the widget fills no background).
        if (alpha) image.reinterpretAsFormat(QImage::Format_ARGB32);
        p.drawImage(0, 0, image);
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
    explicit TLabelWidget(QWidget* parent) : QLabel(parent) {}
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

class TPagePeer : public TWidgetPeer {
public:
    TPagePeer(vcl::TPageControl* pc, QWidget* w) : TWidgetPeer(pc, w) {
        fTabs = new QTabBar(w);
        fTabs->setObjectName("tabs");
        QObject::connect(fTabs, &QTabBar::tabBarClicked, this, [this](int i) {
            if (auto* p = static_cast<vcl::TPageControl*>(Control())) Guarded(p, [&] { p->UserSelectPage(i); });
            Mirror(vcl::TPeerChange::State);
        });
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
        FitTabs(*pc);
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
private:
    QTabBar* fTabs;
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
        peer = new TCheckPeer(cb, Make<QCheckBox>(c));
    } else if (auto* rb = dynamic_cast<TRadioButton*>(c)) {
        peer = new TRadioPeer(rb, Make<QRadioButton>(c));
    } else if (dynamic_cast<TSpeedButton*>(c) || dynamic_cast<TToolButton*>(c)) {
        peer = new TSpeedPeer(c, Make<QToolButton>(c));
    } else if (auto* l = dynamic_cast<TLabel*>(c)) {
        peer = new TLabelPeer(l, Make<TLabelWidget>(c));
    } else if (auto* e = dynamic_cast<TCustomEdit*>(c)) {
        peer = new TEditPeer(e, Make<QLineEdit>(c));
    } else if (auto* co = dynamic_cast<TComboBox*>(c)) {
        peer = new TComboPeer(co, Make<QComboBox>(c));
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
