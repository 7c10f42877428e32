#pragma once
// The desktop front-end: the main window on Qt. Every call from a worker
// thread reaches the window through queued calls, so that no worker ever
// waits for the window.
#include <memory>

#include "core/frontend.h"
#include "core/startup.h"

namespace isopow::ui {

class MainWindow;

class DesktopFrontend : public Frontend {
public:
    DesktopFrontend();
    ~DesktopFrontend() override;

    bool CreateMainWindow() override;
    void PrepareFirstShow(ShowState state, const std::optional<WindowRect>& placement) override;
    void SetIconChecks(bool trayIcon, bool hideIcon) override;
    void UpdateInstallMenu(int installed) override;
    void UpdateNetworkMenu(bool enabled) override;
    int RunMainLoop() override;
    std::optional<WindowRect> NormalPlacement() override;

    void OutputChanged(const OutputUpdate& update) override;
    void TitleChanged(const std::string& title) override;
    void TrayChanged(int action, bool busy, const std::string& tip) override;
    void RunMenuChanged(int item, bool computeSumEnabled) override;
    void Post(std::function<void()> task) override;
    void PostCommand(int command) override;
    void Quit(int code) override;
    void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) override;
    void ActivateWindow() override;

    MainWindow* Window() const { return window_.get(); }

private:
    // Runs `task` on the main thread, later (never waiting for it).
    void Queue(std::function<void()> task);
    std::unique_ptr<MainWindow> window_;
};

// Runs the program with the desktop window (a QApplication on argc/argv).
int RunDesktop(int argc, char** argv, const StartOptions& options);

}  // namespace isopow::ui
