#pragma once
// The main window: the output area, the menu bar and the right-button popup
// with every command, the accelerators, and the tray icon.
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>
#include <map>

#include "core/frontend.h"

class QAction;
class QMenu;

namespace isopow::ui {

class MorpionWindow;
class OutputView;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;

    // Carries out a menu command (main thread).
    void RunCommand(int command);
    // The menu-bar action of a command (tests), or nullptr.
    QAction* ActionOf(int command) const;
    QAction* RunAction() const { return runAction_; }
    OutputView* Output() const { return output_; }
    QSystemTrayIcon* Tray() const { return tray_; }
    // The game window, once Play Morpion has made it (else nullptr).
    MorpionWindow* Morpion() const;
    // A fresh popup menu, as the right button opens it (the caller owns it).
    QMenu* BuildPopup();

    void SetRunItem(int item, bool computeSumEnabled);
    void SetIconChecks(bool trayIcon, bool hideIcon);
    void SetInstallMenu(int installed);
    void SetNetworkMenu(bool enabled);
    void ChangeTray(int action, bool busy, const QString& tip);
    // Shows or hides the window as a double click on the tray icon does.
    void ToggleShown();
    // Shows the window normally where it stood when it was hidden (a window
    // manager may place a window anew each time it is mapped).
    void ShowInPlace();
    // The window's normal rectangle, also while it is hidden.
    QRect Placement() const;
    // Runs the number form of a dialog resource; true when it was confirmed.
    bool RunForm(int resource);

    static QPixmap BusyIcon();
    static QPixmap IdleIcon();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void BuildMenus();
    void ShowPopup(const QPoint& global);
    void ToggleTrayIcon();
    void ToggleNoIcon();
    // True when minimising should hide the window: an icon mode is set and
    // the window can still be found again (a tray exists, or No Icon was
    // chosen knowingly).
    bool HidesWhenMinimised() const;
    // Hides the window, keeping its place for ShowInPlace.
    void HideInPlace();

    OutputView* output_;
    QSystemTrayIcon* tray_;
    // A top-level window of its own, made on the first Play Morpion and
    // kept until the main window closes.
    QPointer<MorpionWindow> morpion_;
    std::map<int, QAction*> actions_;
    QAction* runAction_ = nullptr;
    int runItem_ = RunItemContinue;
    bool closing_ = false;
    QRect hiddenAt_;  // the normal rectangle the window was hidden from
};

}  // namespace isopow::ui
