#include "ui/desktop/desktopfrontend.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>
#include <unistd.h>

#include "core/commands.h"
#include "core/settings.h"
#include "core/state.h"
#include "platform/signals.h"

#include "ui/desktop/centring.h"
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
    // Hidden for the tray only where there is a tray (or No Icon was
    // chosen); else minimised, so that the window can be found again.
    if (state == ShowState::Hidden && HideIcon == 0 && !QSystemTrayIcon::isSystemTrayAvailable())
        state = ShowState::Minimised;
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
    if (!platform::CatchShutdownSignals()) return 1;
    // SIGINT, SIGTERM and SIGHUP (the end of the session among them) run
    // the closing sequence as Exit does, also when one came during the
    // start-up.
    const int fd = platform::ShutdownSignalFd();
    QSocketNotifier notifier(fd, QSocketNotifier::Read);
    const auto drain = [fd] {
        bool caught = false;
        for (unsigned char sig; ::read(fd, &sig, 1) == 1;) caught = true;
        return caught;
    };
    QObject::connect(&notifier, &QSocketNotifier::activated, [drain] {
        if (drain() && !ShuttingDown) ExecuteCommand(CommandExit);
    });
    if (drain()) Queue([] { ExecuteCommand(CommandExit); });
    // The end of the desktop session ends the loop; the start-up's closing
    // sequence then saves everything.
    const int code = QApplication::exec();
    platform::ReleaseShutdownSignals(false);
    return code;
}

std::optional<WindowRect> DesktopFrontend::NormalPlacement() {
    if (!window_) return std::nullopt;
    const QRect r = window_->Placement();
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
    // A command may open a box centred over the window: the first start's
    // User Information comes before the window manager has placed it.
    Queue([this, command] {
        if (!window_) return;
        WhenPlaced(window_.get(), [this, command] {
            if (window_) window_->RunCommand(command);
        });
    });
}

void DesktopFrontend::Quit(int code) {
    Queue([code] { QCoreApplication::exit(code); });
}

void DesktopFrontend::ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) {
    const QMessageBox::Icon kind = icon == MessageIcon::Error     ? QMessageBox::Critical
                                   : icon == MessageIcon::Warning ? QMessageBox::Warning
                                                                  : QMessageBox::Information;
    ui::ShowMessage(window_.get(), kind, QString::fromStdString(caption), QString::fromStdString(text));
}

void DesktopFrontend::ActivateWindow() {
    if (window_) window_->ShowInPlace();
}

int RunDesktop(int argc, char** argv, const StartOptions& options) {
    QApplication app(argc, argv);
    DesktopFrontend desktop;
    return RunProgram(desktop, options);
}

}  // namespace isopow::ui
