#include "VclQt.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QEvent>
#include <QEventLoop>
#include <QIcon>
#include <QPixmap>
#include <QFileDialog>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/Themes.h"
#include "VclQtItemViews.h"

// Qt's font set-up keeps a fontconfig block for the life of the process, and on an X display its
// session-bus connection keeps a D-Bus buffer; neither is ours. Leak checks of every program and
// test that links the Qt peers leave them out. The sanitizer build's test programs define their
// own list (strong, so it replaces this weak one) and append these entries to it.
extern "C" const char* VclQtLeakSuppressions() {
    return "leak:libfontconfig\nleak:libdbus-1\n";
}

extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
    return VclQtLeakSuppressions();
}

namespace vclqt {

// Defined with the peers and the style.
vcl::TControlPeer* CreateBuiltInPeer(vcl::TControl* control);
QString StyleSheetFor(const std::string& name);
QStyle* CreateIndicatorStyle();
QCursor QtCursor(vcl::TCursor c);
void InstallTextService(bool on);

QIcon IconOf(const rtl::TBitmap& icon) {
    if (icon.Empty() || icon.PixelFormat() != rtl::TPixelFormat::pf32bit) return QIcon();
    QImage image = ImageOf(icon).copy(); // owns its pixels: the icon outlives the bitmap
    image.reinterpretAsFormat(QImage::Format_ARGB32);
    return QIcon(QPixmap::fromImage(image));
}

void MirrorFormIcon(vcl::TCustomForm* form) {
    QWidget* w = WidgetOf(form);
    if (!w) return;
    const char* const own = "vclOwnIconSet";
    if (!form->Icon().Empty()) {
        w->setWindowIcon(IconOf(form->Icon()));
        w->setProperty(own, true);
    } else if (w->property(own).toBool()) {
        w->setWindowIcon(QGuiApplication::windowIcon());
    }
}

namespace {

std::vector<TPeerCreator>& Creators() {
    static std::vector<TPeerCreator> creators;
    return creators;
}

// The control takes the new peer at once (so its children find their parent widget), and the
// peer shows the control's whole state.
vcl::TControlPeer* CreatePeer(vcl::TControl* control) {
    vcl::TControlPeer* p = nullptr;
    for (auto it = Creators().rbegin(); it != Creators().rend() && !p; ++it) p = (*it)(control);
    if (!p) p = CreateBuiltInPeer(control);
    control->SetPeer(p);
    if (auto* wp = dynamic_cast<TWidgetPeer*>(p)) wp->MirrorAll();
    return p;
}

// The message loop's toolkit side, with a heartbeat that keeps timers and synchronised calls
// going while a nested Qt loop (a message box) runs.
class TQtLoop : public vcl::TMessageLoopBackend {
public:
    TQtLoop() {
        fHeartbeat.setInterval(10);
        QObject::connect(&fHeartbeat, &QTimer::timeout, [] { RunPending(); });
        fHeartbeat.start();
        fWake.setSingleShot(true);
    }
    void ProcessEvents() override { QCoreApplication::processEvents(QEventLoop::AllEvents); }
    void ProcessEventsExcludingInput() override {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    // Windows without an icon of their own show the application's.
    void ShowApplicationIcon(const rtl::TBitmap& icon) override {
        QGuiApplication::setWindowIcon(IconOf(icon));
        if (vcl::Screen)
            for (int i = 0; i < vcl::Screen->FormCount(); ++i)
                if (vcl::Screen->Forms(i)->Icon().Empty()) MirrorFormIcon(vcl::Screen->Forms(i));
    }
    void WaitForEvents(int timeoutMs) override {
        fWake.start(timeoutMs);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        fWake.stop();
    }
    // The window system's side only: the heartbeat's pass over our own queue is held back
    // meanwhile, so no timer or synchronised call runs before start-up reaches its loop.
    void Flush() override {
        const bool was = Running();
        Running() = true;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible()) w->repaint();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QGuiApplication::sync();
        Running() = was;
    }
    // Nothing runs while a decode wait holds: its heartbeat and wakes come round again after it.
    static void RunPending() {
        if (Running() || DecodeWaitHolds() || !vcl::Application) return;
        Running() = true;
        vcl::Application->ProcessPendingWork();
        Running() = false;
    }
    static bool& Running() {
        static bool running = false;
        return running;
    }
private:
    QTimer fHeartbeat;
    QTimer fWake;
};


} // namespace

namespace {
constexpr int FileTypeListChars = 40;

// The file dialog's side bar ("Computer", the home folder) keeps room for its widest entry:
// the splitter, and a width the toolkit saved from an earlier dialog, made it narrow enough to
// cut "Computer" short. It stays resizable above that, and never takes more than a quarter of
// the screen, whatever a folder's name.
void FitSideBar(QFileDialog& fd) {
    auto* side = fd.findChild<QAbstractItemView*>("sidebar");
    if (!side) return;
    const int small = side->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, side);
    const int entries = WidestItemWidth(*side, 0, QSize(small, small));
    if (entries <= 0) return;
    int width = entries + 2 * side->frameWidth() + side->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, side);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        width = std::min(width, screen->availableGeometry().width() / 4);
    side->setMinimumWidth(width);
}
} // namespace

void SetUpFileDialog(QFileDialog& fd, const vcl::TOpenDialog& dialog, bool save) {
    // A dialog's frame: without the hints the window manager adds minimise and maximise.
    fd.setWindowFlags(DialogWindowFlags());
    fd.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    fd.setFileMode(save ? QFileDialog::AnyFile
                        : (dialog.Options & vcl::ofAllowMultiSelect ? QFileDialog::ExistingFiles
                                                                    : QFileDialog::ExistingFile));
    if (!(dialog.Options & vcl::ofOverwritePrompt)) fd.setOption(QFileDialog::DontConfirmOverwrite);
    // The type list shows each entry's description as the filter gives it; the descriptions of
    // the picture dialogs already name their patterns, which Qt would otherwise repeat.
    fd.setOption(QFileDialog::HideNameFilterDetails);
    QStringList filters;
    for (const std::string& f : vcl::FilterToQt(dialog.Filter)) filters << QString::fromStdString(f);
    if (!filters.isEmpty()) {
        fd.setNameFilters(filters);
        fd.selectNameFilter(filters.value(dialog.EffectiveFilterIndex() - 1));
    }
    // An entry that lists every picture format runs to thousands of pixels: sized to it, the
    // type list pushed the dialog, its buttons and its frame past the screen's edge.
    if (auto* types = fd.findChild<QComboBox*>("fileTypeCombo")) {
        types->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        types->setMinimumContentsLength(FileTypeListChars);
        // Its drop-down may be as wide as the screen; an entry wider still reads from its start
        // (the toolkit's menu-like items cut out its middle whatever the view's mode).
        types->setItemDelegate(new QStyledItemDelegate(types));
        types->view()->setTextElideMode(Qt::ElideRight);
    }
    FitSideBar(fd);
    if (!dialog.InitialDir.empty()) fd.setDirectory(QString::fromStdString(dialog.InitialDir));
    if (!dialog.FileName.empty()) fd.selectFile(QString::fromStdString(dialog.FileName));
}

bool ReadFileDialog(const QFileDialog& fd, vcl::TOpenDialog& dialog) {
    if (fd.selectedFiles().isEmpty()) return false;
    dialog.FilterIndex = vcl::FilterIndexFromQt(dialog.Filter, fd.selectedNameFilter().toStdString());
    dialog.Files.clear();
    for (const QString& f : fd.selectedFiles()) dialog.Files.push_back(f.toStdString());
    dialog.FileName = dialog.Files.front();
    return true;
}

namespace {

class TQtDialogs : public vcl::TDialogBackend {
public:
    void ShowMessage(const std::string& caption, const std::string& text, vcl::TMsgDlgType type) override {
        QMessageBox box(type == vcl::mtError ? QMessageBox::Critical : QMessageBox::NoIcon,
                        QString::fromStdString(caption), QString::fromStdString(text), QMessageBox::Ok);
        box.setWindowFlags(DialogWindowFlags());
        box.setTextFormat(Qt::PlainText); // a file name or a decoder's message shows as it is
        SetTransientOwner(&box, ModalOwnerWindow());
        box.exec();
    }
    int MessageDlg(const std::string& caption, const std::string& text, vcl::TMsgDlgType type,
                   vcl::TMsgDlgButtons buttons) override {
        QMessageBox box(QString::fromStdString(caption).isEmpty() ? QMessageBox::Question : QMessageBox::NoIcon,
                        QString::fromStdString(caption), QString::fromStdString(text));
        box.setWindowFlags(DialogWindowFlags());
        box.setTextFormat(Qt::PlainText);
        switch (type) {
        case vcl::mtWarning: box.setIcon(QMessageBox::Warning); break;
        case vcl::mtError: box.setIcon(QMessageBox::Critical); break;
        case vcl::mtInformation: box.setIcon(QMessageBox::Information); break;
        case vcl::mtConfirmation: box.setIcon(QMessageBox::Question); break;
        default: box.setIcon(QMessageBox::NoIcon); break;
        }
        struct B {
            vcl::TMsgDlgButtons flag;
            QMessageBox::StandardButton qt;
            int result;
        };
        const B map[] = {{vcl::mbYes, QMessageBox::Yes, vcl::mrYes},       {vcl::mbNo, QMessageBox::No, vcl::mrNo},
                         {vcl::mbOK, QMessageBox::Ok, vcl::mrOk},          {vcl::mbCancel, QMessageBox::Cancel, vcl::mrCancel},
                         {vcl::mbAbort, QMessageBox::Abort, vcl::mrAbort}, {vcl::mbRetry, QMessageBox::Retry, vcl::mrRetry},
                         {vcl::mbIgnore, QMessageBox::Ignore, vcl::mrIgnore}, {vcl::mbAll, QMessageBox::YesToAll, vcl::mrAll},
                         {vcl::mbNoToAll, QMessageBox::NoToAll, vcl::mrNoToAll}, {vcl::mbYesToAll, QMessageBox::YesToAll, vcl::mrYesToAll},
                         {vcl::mbClose, QMessageBox::Close, vcl::mrClose}};
        QMessageBox::StandardButtons qb;
        for (const B& b : map)
            if (buttons & b.flag) qb |= b.qt;
        if (!qb) qb = QMessageBox::Ok;
        box.setStandardButtons(qb);
        SetTransientOwner(&box, ModalOwnerWindow());
        const int r = box.exec();
        for (const B& b : map)
            if (r == b.qt) return b.result;
        return vcl::mrCancel;
    }
    bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) override {
        QInputDialog box;
        box.setWindowFlags(DialogWindowFlags());
        box.setInputMode(QInputDialog::TextInput);
        box.setWindowTitle(QString::fromStdString(caption));
        box.setLabelText(QString::fromStdString(prompt));
        box.setTextValue(QString::fromStdString(value));
        // Wide enough for the whole prompt and the whole title beside the frame's icon and
        // buttons (the window manager's title font runs a little larger than ours).
        // The dialog's layout sets its own minimum size, so the room goes to the prompt's label.
        constexpr int TitleBarRoom = 140, SideMargins = 48;
        const QFontMetrics fm(box.font());
        const int title = fm.horizontalAdvance(box.windowTitle()) * 5 / 4 + TitleBarRoom - SideMargins;
        const int text = fm.horizontalAdvance(box.labelText());
        if (auto* label = box.findChild<QLabel*>()) {
            label->setTextFormat(Qt::PlainText);
            label->setMinimumWidth(std::max(title, text));
        }
        SetTransientOwner(&box, ModalOwnerWindow());
        if (box.exec() != QDialog::Accepted) return false;
        value = box.textValue().toStdString();
        return true;
    }
    bool SelectDirectory(const std::string& caption, const std::string&, std::string& directory) override {
        QFileDialog fd(nullptr, QString::fromStdString(caption), QString::fromStdString(directory));
        fd.setFileMode(QFileDialog::Directory);
        fd.setOption(QFileDialog::ShowDirsOnly);
        SetTransientOwner(&fd, ModalOwnerWindow());
        if (fd.exec() != QDialog::Accepted || fd.selectedFiles().isEmpty()) return false;
        directory = fd.selectedFiles().front().toStdString();
        return true;
    }
    bool FileDialog(vcl::TOpenDialog& dialog, bool save) override {
        QFileDialog fd(nullptr, QString::fromStdString(dialog.Title));
        SetUpFileDialog(fd, dialog, save);
        SetTransientOwner(&fd, ModalOwnerWindow());
        return fd.exec() == QDialog::Accepted && ReadFileDialog(fd, dialog);
    }
};

// The application's cursor: one override while Screen.Cursor is not crDefault, always paired.
class TQtScreen : public vcl::TScreenPeer {
public:
    ~TQtScreen() override { Restore(); }
    void CursorChanged(vcl::TCursor c) override {
        if (c == vcl::crDefault) {
            Restore();
            return;
        }
        if (fOverride) QGuiApplication::changeOverrideCursor(QtCursor(c));
        else QGuiApplication::setOverrideCursor(QtCursor(c));
        fOverride = true;
    }
private:
    void Restore() {
        if (fOverride) QGuiApplication::restoreOverrideCursor();
        fOverride = false;
    }
    bool fOverride = false;
};

// Keys go to the model's form first (preview, shortcuts, dialog keys); a key the model ate
// goes no further. Pointer moves feed the global cursor position.
class TAppFilter : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::MouseMove) {
            const QPointF g = static_cast<QMouseEvent*>(e)->globalPosition();
            rtl::SetCursorPos(rtl::Point(static_cast<int>(g.x()), static_cast<int>(g.y())));
        } else if (e->type() == QEvent::KeyPress && watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(watched);
            // A key a widget ignores propagates to its parents as the same event object: only
            // its first receiver counts.
            if (e == fLastKey && fLastKeyReceiver && fLastKeyReceiver != w && w->isAncestorOf(fLastKeyReceiver))
                return false;
            fLastKey = e;
            fLastKeyReceiver = w;
            auto* ke = static_cast<QKeyEvent*>(e);
            vcl::TCustomForm* form = FormOf(w->window());
            const uint16_t vk = VirtualKey(ke->key(), ke->modifiers());
            if (!form || vk == 0) return false;
            bool taken = false;
            Guarded(form, [&] { taken = form->SendKey(vk, ShiftState(ke->modifiers())); });
            return taken;
        }
        return false;
    }
    const QEvent* fLastKey = nullptr;
    QPointer<QWidget> fLastKeyReceiver;
    static vcl::TCustomForm* FormOf(QWidget* window) {
        if (!vcl::Screen) return nullptr;
        for (int i = 0; i < vcl::Screen->FormCount(); ++i)
            if (WidgetOf(vcl::Screen->Forms(i)) == window) return vcl::Screen->Forms(i);
        return nullptr;
    }
};

struct TState {
    TQtLoop* loop = nullptr;
    TQtDialogs* dialogs = nullptr;
    TQtScreen* screen = nullptr;
    TAppFilter* filter = nullptr;
};
TState gState;

} // namespace

Qt::WindowFlags DialogWindowFlags() {
    return Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
           Qt::WindowCloseButtonHint;
}

vcl::TDialogBackend* QtDialogBackend() { return gState.dialogs; }

QWidget* ModalOwnerWindow(const rtl::TComponent* owner, const QWidget* opening) {
    const auto usable = [opening](QWidget* w) { return w && w->isVisible() && w != opening ? w->window() : nullptr; };
    const auto formWindow = [&](const vcl::TCustomForm* f) { return f ? usable(WidgetOf(f)) : nullptr; };
    // Only the innermost modal window takes input: whatever opens now was opened from it.
    if (QWidget* modal = usable(QApplication::activeModalWidget())) return modal;
    if (const auto* c = dynamic_cast<const vcl::TControl*>(owner))
        if (QWidget* w = formWindow(c->ParentForm())) return w;
    if (vcl::Screen)
        if (QWidget* w = formWindow(vcl::Screen->ActiveForm())) return w;
    if (vcl::Application)
        if (QWidget* w = formWindow(vcl::Application->MainForm())) return w;
    return nullptr;
}

void SetTransientOwner(QWidget* window, QWidget* owner) {
    if (!window) return;
    QWidget* top = owner ? owner->window() : nullptr;
    if (top == window) top = nullptr;
    if (!window->windowHandle()) {
        if (!top) return; // nothing to undo on a window that was never made
        window->winId();  // makes the window, which holds the transient parent until it shows
    }
    if (top && !top->windowHandle()) top->winId();
    window->windowHandle()->setTransientParent(top ? top->windowHandle() : nullptr);
}

void BuildMenu(QMenu& menu, vcl::TMenuItem* item) {
    for (int i = 0; i < item->Count(); ++i) {
        vcl::TMenuItem* sub = item->Items(i);
        if (!sub->Visible) continue;
        if (sub->IsLine()) {
            menu.addSeparator();
            continue;
        }
        if (sub->Count() > 0) {
            QMenu* child = menu.addMenu(QString::fromStdString(sub->Caption));
            BuildMenu(*child, sub);
            continue;
        }
        std::string text = sub->Caption;
        if (sub->ShortCut) text += "\t" + vcl::ShortCutToText(sub->ShortCut);
        QAction* a = menu.addAction(QString::fromStdString(text));
        a->setEnabled(sub->Enabled);
        a->setCheckable(sub->Checked || sub->AutoCheck);
        a->setChecked(sub->Checked);
        rtl::TLifetimeToken alive = sub->LifetimeToken();
        QObject::connect(a, &QAction::triggered, [sub, alive] {
            if (alive.Alive()) Guarded(sub, [&] { sub->Click(); });
        });
    }
}

int ClientTop(const QWidget* formWidget) {
    return formWidget ? formWidget->property("vclClientTop").toInt() : 0;
}

void Guarded(rtl::TObject* sender, const std::function<void()>& f) {
    if (vcl::Application) vcl::Application->Guard(sender, f);
    else f();
}

void RegisterPeerCreator(TPeerCreator creator) { Creators().push_back(std::move(creator)); }

QWidget* WidgetOf(const vcl::TControl* control) {
    if (!control) return nullptr;
    auto* p = dynamic_cast<TWidgetPeer*>(control->Peer());
    return p ? p->Widget() : nullptr;
}

QWidget* ParentWidgetFor(const vcl::TControl* control) { return control ? WidgetOf(control->Parent()) : nullptr; }

void InitVclQt() {
    if (gState.loop) return;
    rtl::SetMainThread();
    gState.loop = new TQtLoop();
    gState.dialogs = new TQtDialogs();
    gState.screen = new TQtScreen();
    gState.filter = new TAppFilter();
    qApp->installEventFilter(gState.filter);
    InstallTabletFeed();
    InstallDecodeWaitHandler();
    vcl::Application->SetBackend(gState.loop);
    vcl::SetDialogBackend(gState.dialogs);
    vcl::Screen->Peer = gState.screen;
    // Centred windows are placed on the real screen, inside the part the desktop's panels leave.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect all = screen->geometry(), free = screen->availableGeometry();
        vcl::Screen->Width = all.width();
        vcl::Screen->Height = all.height();
        vcl::Screen->WorkArea = rtl::Rect(free.left(), free.top(), free.right() + 1, free.bottom() + 1);
    }
    InstallTextService(true);
    vcl::SetPeerFactory(CreatePeer);
    // One queued wake-up per burst of synchronised calls; the queue itself is guarded by rtl.
    rtl::TThread::SetWakeMainThread([] {
        QMetaObject::invokeMethod(qApp, [] { TQtLoop::RunPending(); }, Qt::QueuedConnection);
    });
    qApp->setStyle(CreateIndicatorStyle()); // the application owns it
    vcl::TStyleManager::SetStyleApplier([](const std::string& name) { qApp->setStyleSheet(StyleSheetFor(name)); });
    vcl::TPopupMenu::SetPopupHandler([](vcl::TPopupMenu* m, rtl::TPoint p) {
        QMenu menu;
        BuildMenu(menu, m->Items());
        menu.exec(QPoint(p.X, p.Y));
    });
}

void DoneVclQt() {
    if (!gState.loop) return;
    RemoveTabletFeed();
    RemoveDecodeWaitHandler();
    rtl::TThread::SetWakeMainThread(nullptr);
    vcl::TStyleManager::SetStyleApplier(nullptr);
    vcl::TPopupMenu::SetPopupHandler(nullptr);
    vcl::SetPeerFactory(nullptr);
    InstallTextService(false);
    vcl::Screen->Peer = nullptr;
    vcl::SetDialogBackend(nullptr);
    vcl::Application->SetBackend(nullptr);
    qApp->removeEventFilter(gState.filter);
    delete gState.filter;
    delete gState.screen;
    delete gState.dialogs;
    delete gState.loop;
    gState = TState{};
}

uint16_t VirtualKey(int k, Qt::KeyboardModifiers mods) {
    if (k >= Qt::Key_A && k <= Qt::Key_Z) return static_cast<uint16_t>('A' + (k - Qt::Key_A));
    if (k >= Qt::Key_0 && k <= Qt::Key_9) return static_cast<uint16_t>('0' + (k - Qt::Key_0));
    if (k >= Qt::Key_F1 && k <= Qt::Key_F12) return static_cast<uint16_t>(vcl::VK_F1 + (k - Qt::Key_F1));
    const bool keypad = mods & Qt::KeypadModifier;
    switch (k) {
    case Qt::Key_Backspace: return vcl::VK_BACK;
    case Qt::Key_Tab: case Qt::Key_Backtab: return vcl::VK_TAB;
    case Qt::Key_Return: case Qt::Key_Enter: return vcl::VK_RETURN;
    case Qt::Key_Shift: return vcl::VK_SHIFT;
    case Qt::Key_Control: return vcl::VK_CONTROL;
    case Qt::Key_Alt: return vcl::VK_MENU;
    case Qt::Key_Escape: return vcl::VK_ESCAPE;
    case Qt::Key_Space: return vcl::VK_SPACE;
    case Qt::Key_PageUp: return vcl::VK_PRIOR;
    case Qt::Key_PageDown: return vcl::VK_NEXT;
    case Qt::Key_End: return vcl::VK_END;
    case Qt::Key_Home: return vcl::VK_HOME;
    case Qt::Key_Left: return vcl::VK_LEFT;
    case Qt::Key_Up: return vcl::VK_UP;
    case Qt::Key_Right: return vcl::VK_RIGHT;
    case Qt::Key_Down: return vcl::VK_DOWN;
    case Qt::Key_Insert: return vcl::VK_INSERT;
    case Qt::Key_Delete: return vcl::VK_DELETE;
    case Qt::Key_Plus: return keypad ? vcl::VK_ADD : vcl::VK_OEM_PLUS;
    case Qt::Key_Equal: return vcl::VK_OEM_PLUS;
    case Qt::Key_Minus: return keypad ? vcl::VK_SUBTRACT : vcl::VK_OEM_MINUS;
    case Qt::Key_BracketLeft: case Qt::Key_BraceLeft: return vcl::VK_OEM_4;
    case Qt::Key_BracketRight: case Qt::Key_BraceRight: return vcl::VK_OEM_6;
    default: return 0;
    }
}

vcl::TShiftState ShiftState(Qt::KeyboardModifiers mods, Qt::MouseButtons buttons) {
    vcl::TShiftState s = 0;
    if (mods & Qt::ShiftModifier) s |= vcl::ssShift;
    if (mods & Qt::ControlModifier) s |= vcl::ssCtrl;
    if (mods & Qt::AltModifier) s |= vcl::ssAlt;
    if (buttons & Qt::LeftButton) s |= vcl::ssLeft;
    if (buttons & Qt::RightButton) s |= vcl::ssRight;
    if (buttons & Qt::MiddleButton) s |= vcl::ssMiddle;
    return s;
}

vcl::TMouseButton MouseButton(Qt::MouseButton b) {
    switch (b) {
    case Qt::RightButton: return vcl::mbRight;
    case Qt::MiddleButton: return vcl::mbMiddle;
    default: return vcl::mbLeft;
    }
}

QImage ImageOf(const rtl::TBitmap& bitmap) {
    if (bitmap.Width() <= 0 || bitmap.Height() <= 0) return QImage();
    const bool b32 = bitmap.PixelFormat() == rtl::TPixelFormat::pf32bit;
    return QImage(bitmap.ScanLine(0), bitmap.Width(), bitmap.Height(), bitmap.RowBytes(),
                  b32 ? QImage::Format_RGB32 : QImage::Format_BGR888);
}

namespace {
void DrawSurfaceBand(QPainter& painter, const rtl::TBitmap& surface, const QRect& part, bool alpha);
} // namespace

void DrawSurface(QPainter& painter, const rtl::TBitmap& surface, const QRect& exposed, bool alpha) {
    const QRect part = exposed.intersected(QRect(0, 0, surface.Width(), surface.Height()));
    if (part.isEmpty()) return;
    // One row at a time: Qt spreads the rows of a larger blend over its thread pool.
    for (int y = part.top(); y <= part.bottom(); ++y)
        DrawSurfaceBand(painter, surface, QRect(part.left(), y, part.width(), 1), alpha);
}

namespace {

void DrawSurfaceBand(QPainter& painter, const rtl::TBitmap& surface, const QRect& part, bool alpha) {
    const bool b32 = surface.PixelFormat() == rtl::TPixelFormat::pf32bit;
    if (b32 && !alpha) {
        const QImage rows(surface.ScanLine(part.top()) + size_t(part.left()) * 4, part.width(), part.height(),
                          surface.RowBytes(), QImage::Format_RGB32);
        painter.drawImage(part.topLeft(), rows);
        return;
    }
    QImage own(part.size(), alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (own.isNull()) return; // no memory for it: the part stays as it was
    const size_t step = b32 ? 4 : 3;
    for (int y = 0; y < part.height(); ++y) {
        const uint8_t* s = surface.ScanLine(part.top() + y) + size_t(part.left()) * step;
        auto* d = reinterpret_cast<uint32_t*>(own.scanLine(y));
        for (int x = 0; x < part.width(); ++x, s += step) {
            const uint32_t a = alpha ? s[3] : 255u;
            // Premultiplied, rounded as Qt rounds: c * a / 255.
            const auto pm = [a](uint32_t c) { return (c * a + 127u) / 255u; };
            d[x] = a << 24 | pm(s[2]) << 16 | pm(s[1]) << 8 | pm(s[0]);
        }
    }
    painter.drawImage(part.topLeft(), own);
}

} // namespace

// ---- TWidgetPeer ----

QColor QtColor(rtl::TColor color) {
    const auto c = static_cast<uint32_t>(rtl::ColorToRGB(color)); // 0x00bbggrr
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

namespace {

// The control's font, and its colour where it is not the default text colour (the style's own
// text colour stays for those; a colour set before goes back to the application's).
void MirrorFont(QWidget* w, const vcl::TFont& font) {
    w->setFont(QtFont(font));
    const char* const mark = "vclFontColor";
    const bool own = font.Color != rtl::clWindowText;
    if (!own && !w->property(mark).isValid()) return;
    // Under a style sheet the sheet's text colour wins over the palette: the control's own
    // colour goes into the widget's sheet as well. First, since a sheet removed gives the
    // widget back the palette it had before the sheet.
    w->setStyleSheet(own ? QString("color: %1;").arg(QtColor(font.Color).name()) : QString());
    QPalette pal = w->palette();
    const QPalette app = QGuiApplication::palette();
    for (QPalette::ColorRole r : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive})
            pal.setColor(g, r, own ? QtColor(font.Color) : app.color(g, r));
    w->setPalette(pal);
    w->setProperty(mark, own ? QVariant(true) : QVariant());
}

} // namespace

TWidgetPeer::TWidgetPeer(vcl::TControl* control, QWidget* widget) : QObject(widget), fControl(control), fWidget(widget) {
    widget->installEventFilter(this);
    widget->setObjectName(QString::fromStdString(control->Name));
}

TWidgetPeer::~TWidgetPeer() {
    if (fControl && fControl->Peer() == this) fControl->SetPeer(nullptr);
}

void TWidgetPeer::MirrorAll() {
    using vcl::TPeerChange;
    if (fControl && fWidget && fControl->ShowHint) fWidget->setToolTip(QString::fromStdString(fControl->Hint));
    TrackMouseIfHeard();
    for (TPeerChange c : {TPeerChange::Bounds, TPeerChange::Enabled, TPeerChange::Font, TPeerChange::Text, TPeerChange::Cursor,
                          TPeerChange::State, TPeerChange::Items, TPeerChange::Icon, TPeerChange::Visible})
        ModelChanged(fControl, c);
}

void TWidgetPeer::ModelChanged(vcl::TControl*, vcl::TPeerChange what) {
    if (!fControl || !fWidget) return;
    using vcl::TPeerChange;
    const bool old = fMirroring;
    fMirroring = true;
    const QSignalBlocker block(fWidget);
    switch (what) {
    case TPeerChange::Bounds:
        if (fControl->Parent()) {
            // A form's menu bar stands above its client area.
            const int top = dynamic_cast<vcl::TCustomForm*>(fControl->Parent()) ? ClientTop(fWidget->parentWidget()) : 0;
            fWidget->setGeometry(fControl->Left(), fControl->Top() + top, fControl->Width(), fControl->Height());
        } else {
            fWidget->move(fControl->Left(), fControl->Top());
            fWidget->resize(fControl->Width(), fControl->Height() + ClientTop(fWidget));
        }
        break;
    case TPeerChange::Visible: fWidget->setVisible(fControl->Visible()); break;
    case TPeerChange::Font: MirrorFont(fWidget, fControl->Font); break;
    case TPeerChange::Enabled: fWidget->setEnabled(fControl->Enabled()); break;
    case TPeerChange::Cursor:
        if (fControl->Cursor() == vcl::crDefault) fWidget->unsetCursor();
        else fWidget->setCursor(QtCursor(vcl::Screen ? vcl::Screen->ResolveCursor(fControl->Cursor()) : vcl::crArrow));
        break;
    case TPeerChange::ZOrder: {
        // Stack the siblings' widgets in the model's order.
        if (vcl::TWinControl* p = fControl->Parent())
            for (int i = 0; i < p->ControlCount(); ++i)
                if (QWidget* w = WidgetOf(p->Controls(i))) w->raise();
        break;
    }
    case TPeerChange::Invalidate: fWidget->update(); break;
    case TPeerChange::Repaint: fWidget->repaint(); break;
    case TPeerChange::Focus:
        if (auto* wc = dynamic_cast<vcl::TWinControl*>(fControl); wc && wc->ParentForm() &&
                                                                    wc->ParentForm()->ActiveControl() == wc)
            fWidget->setFocus();
        break;
    default: break;
    }
    Mirror(what);
    fMirroring = old;
}

void TWidgetPeer::ModelDestroying(vcl::TControl*) {
    fControl = nullptr;
    if (fWidget) {
        fWidget->hide();
        fWidget->deleteLater();
    }
}

void TWidgetPeer::TrackMouseIfHeard() {
    // Qt reports moves without a button only to widgets that track the mouse; a control that
    // listens to moves (a crosshair following the pointer) needs them all.
    if (fControl && fWidget && ForwardMouse && fControl->OnMouseMove.Assigned() && !fWidget->hasMouseTracking())
        fWidget->setMouseTracking(true);
}

bool TWidgetPeer::eventFilter(QObject* watched, QEvent* e) {
    if (watched != fWidget || !fControl || !ForwardMouse) return false;
    vcl::TControl* c = fControl;
    switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto* me = static_cast<QMouseEvent*>(e);
        vcl::TShiftState s = ShiftState(me->modifiers(), me->buttons());
        if (e->type() == QEvent::MouseButtonDblClick) s |= vcl::ssDouble;
        const QPointF p = me->position();
        Guarded(c, [&] {
            if (e->type() == QEvent::MouseButtonDblClick) c->DblClick();
            c->MouseDown(MouseButton(me->button()), s, static_cast<int>(p.x()), static_cast<int>(p.y()));
        });
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto* me = static_cast<QMouseEvent*>(e);
        const QPointF p = me->position();
        const bool inside = fWidget->rect().contains(p.toPoint());
        Guarded(c, [&] {
            c->MouseUp(MouseButton(me->button()), ShiftState(me->modifiers(), me->buttons()), static_cast<int>(p.x()),
                       static_cast<int>(p.y()));
        });
        if (ClickOnRelease && fControl && me->button() == Qt::LeftButton && inside && fControl->Enabled())
            Guarded(c, [&] { c->Click(); });
        break;
    }
    case QEvent::MouseMove: {
        auto* me = static_cast<QMouseEvent*>(e);
        const QPointF p = me->position();
        Guarded(c, [&] {
            c->MouseMove(ShiftState(me->modifiers(), me->buttons()), static_cast<int>(p.x()), static_cast<int>(p.y()));
        });
        break;
    }
    case QEvent::Wheel: {
        auto* we = static_cast<QWheelEvent*>(e);
        const QPointF g = we->globalPosition();
        bool handled = false;
        Guarded(c, [&] {
            handled = c->MouseWheel(ShiftState(we->modifiers(), we->buttons()), we->angleDelta().y(),
                                    rtl::Point(static_cast<int>(g.x()), static_cast<int>(g.y())));
        });
        return handled;
    }
    case QEvent::Enter:
        TrackMouseIfHeard(); // a handler may have been assigned after the peer was made
        Guarded(c, [&] { c->MouseEnter(); });
        break;
    case QEvent::Leave: Guarded(c, [&] { c->MouseLeave(); }); break;
    default: break;
    }
    return false;
}

int ReservePaintThreads(int most) {
    QThreadPool* pool = QThreadPool::globalInstance();
    // An idle thread is reused and a held one never ends, so the pool starts no thread later.
    pool->setExpiryTimeout(-1);
    const int want = std::clamp(QThread::idealThreadCount(), 1, std::max(1, most));
    pool->setMaxThreadCount(want);
    struct TGate {
        std::mutex m;
        std::condition_variable cv;
        int started = 0, done = 0;
    };
    auto gate = std::make_shared<TGate>();
    // Each task waits until all have started (or a short while has passed), so each holds its own thread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (int i = 0; i < want; ++i)
        pool->start([gate, want, deadline] {
            std::unique_lock lock(gate->m);
            ++gate->started;
            gate->cv.notify_all();
            gate->cv.wait_until(lock, deadline, [&] { return gate->started >= want; });
            ++gate->done;
            gate->cv.notify_all();
        });
    int started = 0;
    {
        std::unique_lock lock(gate->m);
        gate->cv.wait_until(lock, deadline + std::chrono::milliseconds(200),
                            [&] { return gate->started >= want; });
        started = gate->started;
        gate->cv.wait(lock, [&] { return gate->done >= started; });
    }
    // A thread that failed to start stays counted as busy for good: it keeps its place in the cap,
    // so the threads that did start remain the ones that run the work.
    // (Not waitForDone: it ends the pool's threads.) A thread counts as busy until it waits for work.
    for (int i = 0; i < 200 && pool->activeThreadCount() > 0; ++i) QThread::msleep(1);
    const int dead = std::max(0, pool->activeThreadCount());
    pool->setMaxThreadCount(std::max(1, started + dead));
    return started;
}

bool ReservePaintThreadsOrSay(const std::string& program) {
    if (ReservePaintThreads() > 0) return true;
    // The message boxes are InitVclQt's.
    QtDialogBackend()->ShowMessage(program, "Not enough system resources to start " + program + ".", vcl::mtError);
    return false;
}

} // namespace vclqt
