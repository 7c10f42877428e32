#pragma once
// What the program core tells the front-end (the desktop window or the
// console), and what it asks of it. Notifications may come from any thread
// and must never block on the front-end's own thread; the start-up and
// shutdown calls are made on the main thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace isopow {

enum class ShowState { Hidden, Minimised, Normal };

struct WindowRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// One output call: the lines it completed, in order, and whether they
// replaced the newest line instead of being added below it.
struct OutputUpdate {
    std::vector<std::string> completed;
    bool overwrite = false;
};

enum class MessageIcon { Information, Warning, Error };

// The tray icon actions of TrayChanged (and UpdateTrayIcon).
enum TrayAction : int { TrayAdd = 0, TrayModify = 1, TrayDelete = 2 };
// The run item of the Test menu that RunMenuChanged shows.
enum RunMenuEntry : int { RunItemContinue = 0, RunItemStop = 1, RunItemStopping = 2 };
// The run states of SetRunMenuState.
enum RunState : int { RunIdle = 0, RunRunning = 1, RunStopping = 2 };

class Frontend {
public:
    virtual ~Frontend() = default;

    // Start-up (main thread). False ends the program at once with exit code 0.
    virtual bool CreateMainWindow() = 0;
    virtual void PrepareFirstShow(ShowState state, const std::optional<WindowRect>& placement) = 0;
    virtual void SetIconChecks(bool trayIcon, bool hideIcon) = 0;
    virtual void UpdateInstallMenu(int installed) = 0;
    virtual void UpdateNetworkMenu(bool enabled) = 0;
    // Runs the main loop until Quit; returns its exit code.
    virtual int RunMainLoop() = 0;

    // Shutdown (main thread): the window's normal rectangle, when there is a
    // window whose placement should be kept.
    virtual std::optional<WindowRect> NormalPlacement() = 0;

    // Any thread, never blocking.
    virtual void OutputChanged(const OutputUpdate& update) = 0;
    virtual void TitleChanged(const std::string& title) = 0;
    // action: a TrayAction; busy selects the busy icon.
    virtual void TrayChanged(int action, bool busy, const std::string& tip) = 0;
    // The run item of the Test menu, a RunMenuEntry: RunItemContinue
    // "C&ontinue\tCtrl+O", RunItemStop "Stop\tESC", RunItemStopping
    // "Stopping\tESC"; and whether "Compute Sum" is enabled.
    virtual void RunMenuChanged(int item, bool computeSumEnabled) = 0;
    // Runs `task` on the main thread as soon as its loop gets to it.
    virtual void Post(std::function<void()> task) = 0;
    // Posts a menu command to the main loop.
    virtual void PostCommand(int command) = 0;
    virtual void Quit(int code) = 0;

    // Main thread.
    virtual void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) = 0;
    // A second start asked this instance to show itself.
    virtual void ActivateWindow() = 0;
};

// The front-end in use; none before start-up and after the main window is
// forgotten at shutdown.
Frontend* CurrentFrontend();
void SetCurrentFrontend(Frontend* frontend);

}  // namespace isopow
