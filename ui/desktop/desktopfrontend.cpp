#include "ui/desktop/desktopfrontend.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <unistd.h>

#include "core/commands.h"
#include "platform/signals.h"

#include "ui/desktop/mainwindow.h"
#include "ui/desktop/outputview.h"

namespace isopow::ui {

DesktopFrontend::DesktopFrontend() = default;
DesktopFrontend::~DesktopFrontend() = default;

void DesktopFrontend::Queue(std::function<void()> task) {
    QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection);
}

bool DesktopFrontend::CreateMainWindow() {
    window_ = std::make_unique<MainWindow>();
    return true;
}

void DesktopFrontend::PrepareFirstShow(ShowState state, const std::optional<WindowRect>& placement) {
    if (placement) {
        const QRect rect(placement->left, placement->top, placement->right - placement->left,
                         placement->bottom - placement->top);
        // A place on no screen any more (another monitor, another machine)
        // would leave the window out of reach: the default place then.
        if (rect.width() >= 200 && rect.height() >= 100 && QGuiApplication::screenAt(rect.center()))
            window_->setGeometry(rect);
    }
    switch (state) {
        case ShowState::Hidden: break;
        case ShowState::Minimised:
            // Minimised where it cannot be hidden in the tray; hidden where
            // it can.
            window_->showMinimized();
            break;
        case ShowState::Normal: window_->show(); break;
    }
}

void DesktopFrontend::SetIconChecks(bool trayIcon, bool hideIcon) { window_->SetIconChecks(trayIcon, hideIcon); }
void DesktopFrontend::UpdateInstallMenu(int installed) { window_->SetInstallMenu(installed); }
void DesktopFrontend::UpdateNetworkMenu(bool enabled) { window_->SetNetworkMenu(enabled); }

int DesktopFrontend::RunMainLoop() {
    QApplication::setQuitOnLastWindowClosed(false);
    // SIGINT, SIGTERM and SIGHUP end the program as Exit does (every search
    // saves its checkpoint); one caught during the start-up is still in the
    // pipe and is read at the loop's first turn.
    std::unique_ptr<QSocketNotifier> signalled;
    if (const int fd = platform::ShutdownSignalFd(); fd >= 0) {
        signalled = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QSocketNotifier* notifier = signalled.get();
        QObject::connect(notifier, &QSocketNotifier::activated, [fd, notifier] {
            bool caught = false;
            for (unsigned char sig; ::read(fd, &sig, 1) == 1;) caught = true;
            if (!caught) return;
            notifier->setEnabled(false);
            ExecuteCommand(CommandExit);
        });
    }
    // The end of the desktop session ends the loop; the start-up's closing
    // sequence then saves everything.
    return QApplication::exec();
}

std::optional<WindowRect> DesktopFrontend::NormalPlacement() {
    if (!window_) return std::nullopt;
    const QRect r = window_->normalGeometry().isValid() ? window_->normalGeometry() : window_->geometry();
    return WindowRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

void DesktopFrontend::OutputChanged(const OutputUpdate& update) {
    const int completed = static_cast<int>(update.completed.size());
    const bool overwrite = update.overwrite;
    Queue([this, completed, overwrite] {
        if (window_) window_->Output()->LinesChanged(completed, overwrite);
    });
}

void DesktopFrontend::TitleChanged(const std::string& title) {
    Queue([this, title] {
        if (window_) window_->setWindowTitle(QString::fromStdString(title));
    });
}

void DesktopFrontend::TrayChanged(int action, bool busy, const std::string& tip) {
    Queue([this, action, busy, tip] {
        if (window_) window_->ChangeTray(action, busy, QString::fromStdString(tip));
    });
}

void DesktopFrontend::RunMenuChanged(int item, bool computeSumEnabled) {
    Queue([this, item, computeSumEnabled] {
        if (window_) window_->SetRunItem(item, computeSumEnabled);
    });
}

void DesktopFrontend::Post(std::function<void()> task) { Queue(std::move(task)); }

void DesktopFrontend::PostCommand(int command) {
    Queue([this, command] {
        if (window_) window_->RunCommand(command);
    });
}

void DesktopFrontend::Quit(int code) {
    Queue([code] { QCoreApplication::exit(code); });
}

void DesktopFrontend::ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) {
    const QMessageBox::Icon kind = icon == MessageIcon::Error     ? QMessageBox::Critical
                                   : icon == MessageIcon::Warning ? QMessageBox::Warning
                                                                  : QMessageBox::Information;
    // Over the main window while it is shown (Qt centres a box over its
    // parent); where the system puts it while the window is hidden.
    QWidget* owner = window_ && window_->isVisible() ? window_.get() : nullptr;
    QMessageBox box(kind, QString::fromStdString(caption), QString::fromStdString(text), QMessageBox::Ok, owner);
    box.exec();
}

void DesktopFrontend::ActivateWindow() {
    if (!window_) return;
    window_->showNormal();
    window_->raise();
    window_->activateWindow();
}

int RunDesktop(int argc, char** argv, const StartOptions& options) {
    QApplication app(argc, argv);
    DesktopFrontend desktop;
    return RunProgram(desktop, options);
}

}  // namespace isopow::ui
