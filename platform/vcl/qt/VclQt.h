// The Qt backend of the forms library: widgets that mirror the controls, the message loop,
// dialogs, cursors and styles. Only programs' main and the offscreen smoke tests link it.
#pragma once

#include <functional>

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include "platform/vcl/Controls.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Menus.h"

class QFileDialog;

namespace vclqt {

// Installs the backend into the forms library; a QApplication must exist. Done undoes it.
void InitVclQt();
void DoneVclQt();
// The desktop's pen events for the tablet driver module (VclQtTablet.cpp); Init and Done call them.
void InstallTabletFeed();
void RemoveTabletFeed();
// While the GUI thread waits for the decoding helper, the windows repaint and answer the window
// manager under the busy cursor, and nothing of the program's own runs until the wait is over
// (VclQtDecodeWait.cpp); Init and Done call them.
void InstallDecodeWaitHandler();
void RemoveDecodeWaitHandler();
// True on the GUI thread while such a wait holds the program's own work back.
bool DecodeWaitHolds();
// Runs f on the GUI thread from its message loop, behind the exception guard: the way the peers
// queue the program's work. Work that comes up during a decode wait runs after it, in order.
void PostToMainLoop(std::function<void()> f);

// Peers of further control classes (the image view, thumbnails...). A creator returns null for
// controls it does not know; creators registered later are asked first. It makes the widget
// (inside ParentWidgetFor(control)) and a TWidgetPeer for it; the control then takes the peer
// and the peer's MirrorAll runs.
using TPeerCreator = std::function<vcl::TControlPeer*(vcl::TControl*)>;
void RegisterPeerCreator(TPeerCreator creator);

// The widget that shows a control (null when it has no peer yet).
QWidget* WidgetOf(const vcl::TControl* control);
// The widget a new peer of control is placed in: its parent's widget (null for a form).
QWidget* ParentWidgetFor(const vcl::TControl* control);

// The platform's key code of a Qt key (0 when there is none) and the shift state of Qt's flags.
uint16_t VirtualKey(int qtKey, Qt::KeyboardModifiers mods = Qt::NoModifier);
vcl::TShiftState ShiftState(Qt::KeyboardModifiers mods, Qt::MouseButtons buttons = Qt::NoButton);
vcl::TMouseButton MouseButton(Qt::MouseButton b);
// The desktop font a TFont stands for: the family from the font table, the pixel size at the
// screen's resolution, the styles. Widgets showing a control's text use it, as does the text
// service, so what the model measures is what the widget draws.
QFont QtFont(const vcl::TFont& font);
QColor QtColor(rtl::TColor color);
// A view of the bitmap's rows (no copy): BGR888 for pf24bit, RGB32 for pf32bit, real stride.
QImage ImageOf(const rtl::TBitmap& bitmap);
// Draws the part of a control's painted surface within `exposed` at the same place, unscaled, in
// a format the window takes as it is: Qt converts any other format on its thread pool and waits
// for it, for good when no thread can start. A pf32bit surface is drawn from its own rows; a
// pf24bit one (or straight alpha, drawn over what lies beneath) is converted here, on the
// painting thread, the exposed part only. It is drawn a row at a time, which Qt blends on the
// painting thread too: the rows of a larger image it spreads over its pool and waits for as well.
void DrawSurface(QPainter& painter, const rtl::TBitmap& surface, const QRect& exposed, bool alpha = false);
// A window icon of a pf32bit picture with straight alpha (its own copy of the pixels); a null
// icon for an empty bitmap or another format.
QIcon IconOf(const rtl::TBitmap& icon);
// Shows the form's own icon on its window, or the application's while it has none. Qt keeps a
// window's icon once set (even a null one), so a window that had its own follows the
// application's by copy: the application's icon change calls this again for such forms.
void MirrorFormIcon(vcl::TCustomForm* form);
// Fills a Qt menu with the visible children of a menu item (lines as separators, submenus as
// submenus, a shortcut shown beside its caption; the model's key handling fires it).
void BuildMenu(class QMenu& menu, vcl::TMenuItem* item);
// Where a form's client area starts in its window: below its menu bar, when it has one.
int ClientTop(const QWidget* formWidget);
// A file dialog set up from the model's: a dialog's frame, mode, overwrite prompt, filters and
// the chosen entry, starting folder and name. ReadFileDialog takes an accepted dialog's answer into the model
// (FileName, Files, FilterIndex); false when nothing was chosen.
void SetUpFileDialog(QFileDialog& fd, const vcl::TOpenDialog& dialog, bool save);
bool ReadFileDialog(const QFileDialog& fd, vcl::TOpenDialog& dialog);
// The window hints of a dialog (forms with a dialog border, message boxes, the input box, file
// dialogs):
// a title and a close button, no minimise or maximise.
Qt::WindowFlags DialogWindowFlags();
// The window a modal window opening now belongs to: the innermost modal window that is up (a
// nested one stacks on it), else the owner's window when the owner is a shown form, else the
// active form's, else the main form's; null when none is shown. A window never belongs to itself.
QWidget* ModalOwnerWindow(const rtl::TComponent* owner = nullptr, const QWidget* opening = nullptr);
// Before a top-level widget is shown: makes it transient for owner's window (null: for none), so
// the window manager keeps it above that window and groups the two. Qt takes a window's
// modality only before it is shown, so whoever shows it modally sets that first too.
void SetTransientOwner(QWidget* window, QWidget* owner);
// The message boxes, input box and file dialogs InitVclQt installs.
vcl::TDialogBackend* QtDialogBackend();
// Holds threads of Qt's global pool for the program's life (at most `most`, as many as the machine
// has cores): Qt spreads painting work (a styled scroll bar's track, large conversions) over that
// pool and waits for it, so once the threads are held no paint needs a new thread, which a process
// short of room may fail to start, leaving the window waiting for good. The pool is capped at the
// threads that started; returns their number (0: none could start).
int ReservePaintThreads(int most = 4);
// ReservePaintThreads at a program's start: false, after telling the user in a message box, when
// not one thread could start (the program then exits instead of hanging in its first paint).
bool ReservePaintThreadsOrSay(const std::string& program);
// Runs f behind the application's exception guard (every call from Qt into a model does).
void Guarded(rtl::TObject* sender, const std::function<void()>& f);

// Base of the peers: owns nothing of the model, mirrors bounds, visibility, enabledness, cursor
// and z-order, and hands mouse input to the control. The peer is a child of its widget: when Qt
// deletes the widget, the peer goes with it and tells the control.
class TWidgetPeer : public QObject, public vcl::TControlPeer {
    Q_OBJECT
public:
    TWidgetPeer(vcl::TControl* control, QWidget* widget);
    ~TWidgetPeer() override;
    vcl::TControl* Control() const { return fControl; }
    QWidget* Widget() const { return fWidget; }
    void ModelChanged(vcl::TControl* control, vcl::TPeerChange what) override;
    void ModelDestroying(vcl::TControl* control) override;
    // Applies the whole model state (after creation).
    void MirrorAll();

protected:
    // Kind-specific mirroring; the base handles the common changes first.
    virtual void Mirror(vcl::TPeerChange) {}
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Turns the widget's mouse tracking on when the control has an OnMouseMove handler (never off:
    // some widgets track for themselves).
    void TrackMouseIfHeard();
    // Mouse input reaches the model through the event filter unless a peer takes it itself.
    bool ForwardMouse = true;
    // The left button released over the control clicks it (controls without their own click signal).
    bool ClickOnRelease = false;
    bool fMirroring = false;

private:
    vcl::TControl* fControl;
    QPointer<QWidget> fWidget;
};

} // namespace vclqt
