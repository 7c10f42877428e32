/*
 * Turns menu items, accelerators and tray clicks into commands, and mirrors the program's state
 * back into the menus and the tray icon. BuildMenus walks the MenuCommands table once and fills
 * actions_, which BuildPopup and the setters look up later, so it runs in the constructor. The
 * menu bar, the popup and the shortcuts all meet in RunCommand, which drops a command whose
 * menu-bar action is greyed. TrayIcon and HideIcon, of which at most one is on after either
 * toggle, decide whether minimising hides the window. Closing runs one ordered shutdown, once.
 */
#include "ui/desktop/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QMenuBar>
#include <QMessageBox>
#include <QShortcut>
#include <QTimer>
#include <chrono>
#include <thread>

#include "core/commands.h"
#include "core/compute.h"
#include "core/contact.h"
#include "core/dialogs.h"
#include "core/install.h"
#include "core/settings.h"
#include "core/startup.h"
#include "core/state.h"
#include "ui/desktop/centring.h"
#include "ui/desktop/commandtable.h"
#include "ui/desktop/dialogs/about.h"
#include "ui/desktop/dialogs/numberform.h"
#include "ui/desktop/dialogs/userinformation.h"
#include "ui/desktop/morpionwindow.h"
#include "ui/desktop/outputview.h"

namespace isopow::ui {

namespace {

#include "ui/desktop/icons/busy.xpm"
#include "ui/desktop/icons/idle.xpm"

const char* NoIconWarning =
    "WARNING: It is recommended that you create a shortcut to Isopow.exe and define a shortcut key.  If you do "
    "not do this you will be unable to activate Isopow once you minimize it.";

// The dialog of each command that opens a number form.
int FormOfCommand(int command) {
    // Zero means that the command has no number form; the default branch of RunCommand tests for
    // it before running one.
    switch (command) {
        case CmdEnterNet: return 159;
        case CmdNew: return 154;
        case CmdAvl: return 155;
        case CmdComputeSum: return 156;
        case CmdScher: return 157;
        case CmdResta: return 158;
        case CmdFast: return 161;
        case CmdMacLean: return 164;
        case CmdPrime: return 165;
        case CmdPreferences: return 152;
        case CmdPriority: return 153;
        default: return 0;
    }
}

// Stores the value the setting holds now, so callers change the variable first and write it
// afterwards.
void WriteFlag(IntSetting& var, const char* key) { SetSettingInt(key, var.load()); }

}  // namespace

QPixmap MainWindow::BusyIcon() { return QPixmap(busy_xpm); }
QPixmap MainWindow::IdleIcon() { return QPixmap(idle_xpm); }

// The view and the tray icon are children of the window, so Qt deletes them with it. The tray icon
// gets its picture here but stays hidden until ToggleTrayIcon or ChangeTray shows it.
MainWindow::MainWindow() : output_(new OutputView(this)), tray_(new QSystemTrayIcon(this)) {
    setWindowTitle(ProgramTitle);
    setWindowIcon(IdleIcon());
    setCentralWidget(output_);
    BuildMenus();
    // Whole lines from top to bottom at the first size.
    resize(sizeHint());
    connect(output_, &OutputView::PopupRequested, this, &MainWindow::ShowPopup);
    tray_->setIcon(IdleIcon());
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            ToggleShown();
        else if (reason == QSystemTrayIcon::Context)
            ShowPopup(QCursor::pos());
    });
}

// The game window has no Qt parent, so it must be deleted by hand. After closeEvent has done so
// the QPointer is null, and deleting null does nothing.
MainWindow::~MainWindow() { delete morpion_.data(); }

MorpionWindow* MainWindow::Morpion() const { return morpion_; }

void MainWindow::BuildMenus() {
    QMenu* test = menuBar()->addMenu("Test");
    QMenu* options = menuBar()->addMenu("Options");
    QMenu* help = menuBar()->addMenu("Help");
    QMenu* game = menuBar()->addMenu("&Game");
    QMenu* install = nullptr;
    for (const MenuCommand& c : MenuCommands) {
        if (*c.accelerator) {
            // Accelerators belong to the window, as the menu items do not
            // show them by their own key sequences; a greyed item's key does
            // nothing (RunCommand checks).
            auto* key = new QShortcut(QKeySequence(c.accelerator), this);
            const int id = c.id;
            connect(key, &QShortcut::activated, this, [this, id] { RunCommand(id); });
        }
        // An entry without text is a key and no more: its shortcut is already connected, and it
        // gets no menu item and no place in actions_.
        if (!*c.text) continue;
        QMenu* menu = c.group == MenuGroup::Test      ? test
                      : c.group == MenuGroup::Options ? options
                      : c.group == MenuGroup::Help    ? help
                      : c.group == MenuGroup::Game    ? game
                                                      : nullptr;
        // The submenu is made at the first Install entry, so it stands in Options where that entry
        // comes in the table.
        if (c.group == MenuGroup::Install) {
            if (!install) install = options->addMenu("&Install");
            menu = install;
        }
        if (c.separatorBefore) menu->addSeparator();
        QAction* action = menu->addAction(c.text);
        const int id = c.id;
        // This one item serves two commands. It asks runItem_ at the moment of the click: with
        // RunItemContinue it sends CmdContinue, with any other value CmdStop.
        if (id == CmdContinue) {
            runAction_ = action;
            connect(action, &QAction::triggered, this,
                    [this] { RunCommand(runItem_ == RunItemContinue ? CmdContinue : CmdStop); });
        } else {
            connect(action, &QAction::triggered, this, [this, id] { RunCommand(id); });
        }
        actions_[id] = action;
    }
    auto* stop = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(stop, &QShortcut::activated, this, [this] { RunCommand(CmdStop); });
    // Indexing actions_ with a missing id would insert a null pointer, so the table must give a
    // menu text to each command named here and in the setters below.
    for (int id : {CmdTrayIcon, CmdNoIcon, CmdNormalInstall, CmdServiceInstall}) actions_[id]->setCheckable(true);
    actions_[CmdHelpTopics]->setEnabled(false);
}

QAction* MainWindow::ActionOf(int command) const {
    auto it = actions_.find(command);
    return it == actions_.end() ? nullptr : it->second;
}

QMenu* MainWindow::BuildPopup() {
    // Made afresh each time: its run item always reads Continue.
    auto* popup = new QMenu(this);
    QMenu* sub[3] = {popup->addMenu("Test"), popup->addMenu("Options"), popup->addMenu("Help")};
    QMenu* install = nullptr;
    for (const MenuCommand& c : MenuCommands) {
        if (!*c.text || !c.inPopup) continue;
        // Any group other than Test, Help and Install lands in Options here, as the popup has no
        // Game menu.
        QMenu* menu = c.group == MenuGroup::Test ? sub[0] : c.group == MenuGroup::Help ? sub[2] : sub[1];
        if (c.group == MenuGroup::Install) {
            if (!install) install = sub[1]->addMenu("&Install");
            menu = install;
        }
        if (c.separatorBefore) menu->addSeparator();
        QAction* action = menu->addAction(c.text);
        // The menu-bar action holds the state of record; the popup copies its check mark and
        // greying when it is built and does not follow later changes.
        const QAction* bar = actions_.at(c.id);
        action->setCheckable(bar->isCheckable());
        action->setChecked(bar->isChecked());
        // Continue is never greyed here, yet RunCommand still checks the menu-bar item, so a click
        // does nothing while that one is disabled.
        action->setEnabled(c.id == CmdContinue || bar->isEnabled());
        const int id = c.id;
        connect(action, &QAction::triggered, this, [this, id] { RunCommand(id); });
    }
    return popup;
}

// popup() returns at once, so the menu frees itself on closing. With a menu 180 pixels wide and
// the cursor at x = 500, its left edge is placed at 320.
void MainWindow::ShowPopup(const QPoint& global) {
    QMenu* popup = BuildPopup();
    popup->setAttribute(Qt::WA_DeleteOnClose);
    activateWindow();
    // Right-aligned to the cursor: the menu opens to its left.
    popup->popup(global - QPoint(popup->sizeHint().width(), 0));
}

void MainWindow::RunCommand(int command) {
    // A greyed item does nothing, by its menu or by its key.
    if (QAction* action = ActionOf(command); action && !action->isEnabled()) return;
    switch (command) {
        case CmdContinue:
        case CmdStop:
        case CmdStatus:
        case CmdExit: ExecuteCommand(command); return;
        case CmdUserInformation: {
            UserInformationDialog dialog(this);
            // OpensNetwork is read only after OK. The follow-up goes through a zero timer, so this
            // call returns and destroys its dialog before the next one opens, and RunCommand then
            // checks whether CmdEnterNet is greyed.
            const bool network = ShowDialog(dialog, this) == QDialog::Accepted && dialog.OpensNetwork();
            // Confirmed or cancelled, the user's names go to the results.
            FinishUserInformation();
            // A new connection other than Manual: the IsopowNet dialog next.
            if (network) QTimer::singleShot(0, this, [this] { RunCommand(CmdEnterNet); });
            return;
        }
        case CmdPreferences:
            // The result is not looked at: the finishing step runs after a cancel too, here and
            // for CmdPriority.
            RunForm(FormOfCommand(command));
            FinishPreferences();
            return;
        case CmdPriority:
            RunForm(FormOfCommand(command));
            FinishPriority();
            return;
        case CmdNormalInstall:
        case CmdServiceInstall:
        case CmdUninstall:
            // The codes are 0 for none, 1 for normal and 2 for service, as SetInstallMenu reads
            // them. Qt flips a checkable item's mark on the click itself, so the marks are set
            // again from Installed afterwards.
            SetAutostart(command == CmdUninstall ? 0 : command == CmdNormalInstall ? 1 : 2);
            SetInstallMenu(Installed);
            return;
        case CmdTrayIcon: ToggleTrayIcon(); return;
        case CmdNoIcon: ToggleNoIcon(); return;
        case CmdAbout: {
            AboutDialog about(this);
            ShowDialog(about, this);
            return;
        }
        case CmdHelpTopics:
        case CmdContextHelp: return;
        case CmdMorpion:
            if (!morpion_) morpion_ = new MorpionWindow(this);
            morpion_->Open();
            return;
        default:
            if (FormOfCommand(command) != 0) RunForm(FormOfCommand(command));
            return;
    }
}

// False covers both a cancelled form and a resource that has no form.
bool MainWindow::RunForm(int resource) {
    const FormSpec* spec = FormOf(resource);
    if (!spec) return false;
    NumberForm form(*spec, this);
    return ShowDialog(form, this) == QDialog::Accepted;
}

void MainWindow::ToggleTrayIcon() {
    const bool was = TrayIcon != 0;
    TrayIcon = was ? 0 : 1;
    if (was) {
        tray_->hide();
    } else {
        // The two icon modes exclude each other, so showing the tray icon ends No Icon. That is
        // why both flags are written below, whichever was toggled.
        HideIcon = 0;
        tray_->setIcon(AnyThreadActive() == 1 ? BusyIcon() : IdleIcon());
        tray_->setToolTip(ProgramTitle);
        tray_->show();
    }
    SetIconChecks(TrayIcon != 0, HideIcon != 0);
    WriteFlag(HideIcon, "HideIcon");
    WriteFlag(TrayIcon, "TrayIcon");
}

void MainWindow::ToggleNoIcon() {
    HideIcon = HideIcon != 0 ? 0 : 1;
    // Turning the mode on takes the tray icon away: TrayIcon 1 and HideIcon 0 become 0 and 1.
    // Turning it off again leaves TrayIcon at 0, so the icon does not come back by itself.
    if (HideIcon != 0) {
        tray_->hide();
        TrayIcon = 0;
        ShowMessage(this, QMessageBox::Information, "Warning", NoIconWarning);
    }
    SetIconChecks(TrayIcon != 0, HideIcon != 0);
    WriteFlag(HideIcon, "HideIcon");
    WriteFlag(TrayIcon, "TrayIcon");
}

void MainWindow::SetRunItem(int item, bool computeSumEnabled) {
    runItem_ = item;
    // The item indexes RunItemTexts, hence the range check; a value outside it is still kept in
    // runItem_ but leaves the text as it was.
    if (runAction_ && item >= RunItemContinue && item <= RunItemStopping) runAction_->setText(RunItemTexts[item]);
    actions_[CmdComputeSum]->setEnabled(computeSumEnabled);
}

void MainWindow::SetIconChecks(bool trayIcon, bool hideIcon) {
    actions_[CmdTrayIcon]->setChecked(trayIcon);
    actions_[CmdNoIcon]->setChecked(hideIcon);
}

// With 2, for example, Uninstall is enabled, the service item is checked and the normal one is
// not; 0 greys Uninstall and clears both marks.
void MainWindow::SetInstallMenu(int installed) {
    actions_[CmdUninstall]->setEnabled(installed != 0);
    actions_[CmdNormalInstall]->setChecked(installed == 1);
    actions_[CmdServiceInstall]->setChecked(installed == 2);
}

void MainWindow::SetNetworkMenu(bool enabled) { actions_[CmdEnterNet]->setEnabled(enabled); }

void MainWindow::ChangeTray(int action, bool busy, const QString& tip) {
    if (action == TrayDelete) {
        tray_->hide();
        return;
    }
    // Anything but a delete refreshes the picture and the tip, but only TrayAdd shows the icon, so
    // a mere change leaves a hidden one hidden.
    tray_->setIcon(busy ? BusyIcon() : IdleIcon());
    tray_->setToolTip(tip);
    if (action == TrayAdd) tray_->show();
}

void MainWindow::ToggleShown() {
    if (isVisible()) {
        HideInPlace();
    } else {
        ShowInPlace();
    }
}

QRect MainWindow::Placement() const {
    if (!isVisible() && hiddenAt_.isValid()) return hiddenAt_;
    // The normal geometry leaves out a maximised or minimised state; the current geometry stands
    // in when there is none yet.
    return normalGeometry().isValid() ? normalGeometry() : geometry();
}

void MainWindow::HideInPlace() {
    // The place is taken before hide(), while the window still counts as visible and Placement
    // reads its real geometry.
    hiddenAt_ = Placement();
    hide();
}

void MainWindow::ShowInPlace() {
    // The kept rectangle is cleared at once, so that it serves one showing only. The geometry is
    // set before showNormal, and a window already visible is not moved.
    const QRect place = hiddenAt_;
    hiddenAt_ = QRect();
    if (place.isValid() && !isVisible()) setGeometry(place);
    showNormal();
    raise();
    activateWindow();
}

bool MainWindow::HidesWhenMinimised() const {
    return HideIcon != 0 || (TrayIcon != 0 && QSystemTrayIcon::isSystemTrayAvailable());
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // The hide waits for the event loop, so it does not happen in the middle of the state change
    // being handled.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && HidesWhenMinimised())
        QTimer::singleShot(0, this, [this] { HideInPlace(); });
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!closing_) {
        closing_ = true;
        // The order matters. ShuttingDown comes first, as the game window's paintEvent returns at
        // once when it is set, so no new paint begins. Then the work is told to stop, the game
        // window goes, and a paint still marked as running is waited for before PrepareShutdown.
        ShuttingDown = 1;
        Computation.workSignals = StopRequested;
        delete morpion_.data();
        while (Computation.morpionPainting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        PrepareShutdown();
        QCoreApplication::exit(0);
    }
    // A repeated close event skips the shutdown, as closing_ is set, and is simply accepted.
    event->accept();
}

}  // namespace isopow::ui
