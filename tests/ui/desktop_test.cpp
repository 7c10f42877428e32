// The desktop window in-process on the offscreen platform: its menus and
// accelerators, the run item during a search, the output area's pixels, the
// placement and the tray behaviour.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "core/compute.h"
#include "core/contact.h"
#include "core/dialogs.h"
#include "core/install.h"
#include "core/linefile.h"
#include "core/password.h"
#include "core/settings.h"
#include "core/startup.h"
#include "core/workqueue.h"
#include "tests/ui/qtmain.h"
#include "tests/support/corefixture.h"
#include "tests/ui/mainloop.h"
#include "tests/ui/modal.h"
#include "tests/support/testsearch.h"
#include "ui/desktop/centring.h"
#include "ui/desktop/commandtable.h"
#include "ui/desktop/dialogs/numberform.h"
#include "ui/desktop/desktopfrontend.h"
#include "ui/desktop/mainwindow.h"
#include "ui/desktop/morpionwindow.h"
#include "ui/desktop/outputview.h"

namespace isopow::test {
namespace {

using ui::DesktopFrontend;
using ui::MainWindow;

// Each test gets its own main window, driven in-process. The settings it reads and changes are
// process-wide globals, so SetUp and TearDown bracket them. A test sets globals or writes an INI
// file, acts through a menu action or a key, lets Drain or Pump deliver queued work, and then
// compares globals, menu state and files. Work that ends in another thread needs Pump, while work
// already in the event queue needs just Drain.
class DesktopTest : public CoreTest {
protected:
    // The order matters: the base set-up comes first, then the environment and the globals, then
    // the window, and last the menu marks that mirror the globals. A fatal failure in here makes
    // the test framework skip the test body, so a body can count on having a window.
    void SetUp() override {
        // The base set-up goes first so that the values assigned below are the ones the test
        // starts with. The two environment variables then lead the autostart entry to the path
        // Autostart() names instead of the home of whoever runs the tests.
        CoreTest::SetUp();
        ::setenv("HOME", dir.Path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", dir.File("config").c_str(), 1);
        // The counters are globals shared by the tests of this process. Tests compare them with
        // exact numbers, such as 38 values or 2 runs, so each test has to start them from zero.
        TestSearchRuns = 0;
        TestSearchValues = 0;
        // The search has to be slow enough for a test to press Escape in the middle: the run item
        // test wants at least 3 of its 38 values done and the rest still to come.
        TestSearchMsPerValue = 20;
        Priority = 9;  // normal scheduling: a busy machine must not starve the worker
        // Work of this kind now runs the counting test search. TearDown takes the registration
        // away again with nullptr.
        RegisterSearch(WorkSum, PollingTestSearch);
        ASSERT_TRUE(desktop.CreateMainWindow());
        // This hands out the address of the member, so whoever makes another frontend current has
        // to put this one back before the test ends, as the placement test does.
        SetCurrentFrontend(&desktop);
        ReadAutostartState();
        // The menu keeps check marks and greyed items of its own. They are set from the globals
        // here, and again by each test that assigns the globals directly.
        desktop.SetIconChecks(TrayIcon != 0, HideIcon != 0);
        desktop.UpdateInstallMenu(Installed);
    }
    // Stop, wait, join, deliver, and only then the base tear-down. The window is a member and
    // still exists throughout, because members are destroyed after TearDown returns.
    void TearDown() override {
        // The request has to come before the wait. Some tests leave a search up to 100000 running,
        // and waiting for it without a stop would mean sitting through the whole range.
        Computation.workSignals = StopRequested;
        WaitForThreads();
        JoinComputationThreads();
        // The workers' queued calls reach this window, not the next test's.
        Drain();
        CoreTest::TearDown();
        // A second round handles whatever the base tear-down itself put in the queue, while the
        // window is still there to receive it.
        Drain();
        // The test search is unregistered last, when the workers have been joined and none can
        // still be inside it.
        RegisterSearch(WorkSum, nullptr);
    }
    // Handling one event may post another, so a single pass is not enough. Three passes cover
    // short chains, and the fixed count keeps a handler that reposts itself from looping for ever.
    static void Drain() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    // Processes events until `done` holds (at most 20 s).
    static bool Pump(const std::function<bool()>& done) {
        // The steady clock is not moved by changes of the system time, so the limit stays at 20
        // seconds of real waiting.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            // The condition is tested before the deadline, so a result that arrives late but is
            // there still counts. On a timeout the result is false and nothing is reported, which
            // is why callers wrap the call in ASSERT_TRUE or EXPECT_TRUE.
            if (std::chrono::steady_clock::now() > deadline) return false;
            // Events are handled for at most about 5 ms a turn, and the 1 ms sleep after them
            // gives the worker threads the processor instead of spinning.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    MainWindow& Window() { return *desktop.Window(); }
    // Shortcuts reach a window only while it is the active one, so tests that press keys call this
    // first.
    void ShowActive() {
        Window().show();
        Window().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&Window()));
    }
    // Turns a text such as "Ctrl+E" into key E with the Control modifier and sends it to the main
    // window. Just the first chord of the sequence is used, and the text must not be empty, since
    // element 0 is read unchecked.
    void Key(const char* sequence) {
        const QKeyCombination key = QKeySequence(sequence)[0];
        QTest::keyClick(&Window(), key.key(), key.keyboardModifiers());
    }
    QString RunText() { return Window().RunAction()->text(); }
    // Follows from XDG_CONFIG_HOME in SetUp: the "config" directory there and the "autostart"
    // directory below it. Change both together.
    std::string Autostart() { return dir.File("config/autostart/isopow.desktop"); }

    // Held by value so that it outlives the calls in TearDown that still deliver events to its
    // window.
    DesktopFrontend desktop;
};

// ---------------------------------------------------------------------------
// 1. Menus, accelerators and what each command does.

// The items of a menu: their texts, "-" for a separator, ">Name" opening a
// sub-menu whose items follow and "<" closing it.
void CollectItems(const QMenu* menu, std::vector<std::string>& out) {
    // Flattening the tree into one list lets a single vector comparison check texts, order and
    // nesting together. The Install sub-menu, for example, becomes ">&Install", "Normal Install",
    // "Service Install", "<".
    for (QAction* a : menu->actions()) {
        if (a->isSeparator()) {
            out.push_back("-");
        } else if (a->menu()) {
            out.push_back(a->text().prepend(">").toStdString());
            CollectItems(a->menu(), out);
            out.push_back("<");
        } else {
            out.push_back(a->text().toStdString());
        }
    }
}

// Compares both menus with complete lists, so an added, dropped, renamed or moved item fails the
// test. The bar is checked once, and the popup once for each of the three states of the run item.
TEST_F(DesktopTest, TheMenuBarAndThePopupHoldTheirItemsAndThePopupRunItemAlwaysReadsContinue) {
    // The texts are compared raw: "&" marks the underlined letter and the part after the tab is
    // the key shown beside the item. A change to either in the window has to be repeated here.
    const std::vector<std::pair<std::string, std::vector<std::string>>> bar = {
        {"Test",
         {"&Enter IsopowNet\tCtrl+E", "&New\tCtrl+N", "&Compute with AVL\tCtrl+C", "Co&mpute Sum\tCtrl+M",
          "Sc&her search\tCtrl+H", "&Resta search\tCtrl+R", "&Fast Computation\tCtrl+F", "M&ac Lean\tCtrl+A",
          "&Prime search\tCtrl+P", "-", "&Status\tCtrl+S", "&User Information\tCtrl+U", "-", "C&ontinue\tCtrl+O", "-",
          "E&xit\tAlt+F4"}},
        {"Options",
         {"&Preferences", "P&riority", ">&Install", "Normal Install", "Service Install", "<", "&Uninstall", "-",
          "&Tray Icon", "&No Icon"}},
        {"Help", {"&Help Topics", "-", "&About Isopow..."}},
        {"&Game", {"&Play Morpion"}},
    };
    const QList<QAction*> menus = Window().menuBar()->actions();
    // Fatal, because the loop below uses an index of `bar` to reach into `menus`.
    ASSERT_EQ(menus.size(), static_cast<qsizetype>(bar.size()));
    for (size_t i = 0; i < bar.size(); ++i) {
        SCOPED_TRACE(bar[i].first);
        EXPECT_EQ(menus[i]->text().toStdString(), bar[i].first);
        ASSERT_NE(menus[i]->menu(), nullptr);
        std::vector<std::string> items;
        CollectItems(menus[i]->menu(), items);
        EXPECT_EQ(items, bar[i].second);
    }
    EXPECT_FALSE(Window().ActionOf(ui::CmdHelpTopics)->isEnabled());

    // The popup leaves out Enter IsopowNet, Fast, Mac Lean, Prime and Game,
    // and is built afresh: while the bar says Stop, its run item says
    // Continue; it shows the bar's checks and greyed items.
    desktop.SetIconChecks(true, false);
    // Zero stands for not installed and greys Uninstall, which the popup is expected to copy
    // further down.
    desktop.UpdateInstallMenu(0);
    for (int item : {RunItemContinue, RunItemStop, RunItemStopping}) {
        SCOPED_TRACE(item);
        // The second argument decides whether Compute Sum is enabled, so here it is greyed for
        // Stop and for Stopping. The popup must show the same state.
        Window().SetRunItem(item, item == RunItemContinue);
        // The popup is deleted at the end of each round, so every state is checked on a newly
        // built menu.
        std::unique_ptr<QMenu> popup(Window().BuildPopup());
        std::vector<std::string> items;
        CollectItems(popup.get(), items);
        EXPECT_EQ(items, (std::vector<std::string>{">Test",
                                                   "&New\tCtrl+N",
                                                   "&Compute with AVL\tCtrl+C",
                                                   "Co&mpute Sum\tCtrl+M",
                                                   "Sc&her search\tCtrl+H",
                                                   "&Resta search\tCtrl+R",
                                                   "-",
                                                   "&Status\tCtrl+S",
                                                   "&User Information\tCtrl+U",
                                                   "-",
                                                   "C&ontinue\tCtrl+O",
                                                   "-",
                                                   "E&xit\tAlt+F4",
                                                   "<",
                                                   ">Options",
                                                   "&Preferences",
                                                   "P&riority",
                                                   ">&Install",
                                                   "Normal Install",
                                                   "Service Install",
                                                   "<",
                                                   "&Uninstall",
                                                   "-",
                                                   "&Tray Icon",
                                                   "&No Icon",
                                                   "<",
                                                   ">Help",
                                                   "&Help Topics",
                                                   "-",
                                                   "&About Isopow...",
                                                   "<"}));
        // The run item constants serve as indexes into RunItemTexts, so the order of that table
        // and the values of the constants have to agree.
        EXPECT_EQ(RunText().toStdString(), ui::RunItemTexts[item]);
        // Checks and greyed items as on the bar.
        std::map<std::string, QAction*> byText;
        // A std::function rather than a plain lambda, because the body calls itself for sub-menus.
        // Sub-menu titles and separators are left out of the map, and the keys are the full texts
        // with "&" and the tab part.
        std::function<void(QMenu*)> index = [&](QMenu* m) {
            for (QAction* a : m->actions()) {
                if (a->menu())
                    index(a->menu());
                else if (!a->isSeparator())
                    byText[a->text().toStdString()] = a;
            }
        };
        index(popup.get());
        EXPECT_TRUE(byText["&Tray Icon"]->isChecked());
        EXPECT_FALSE(byText["&No Icon"]->isChecked());
        EXPECT_FALSE(byText["&Uninstall"]->isEnabled());
        EXPECT_FALSE(byText["&Help Topics"]->isEnabled());
        EXPECT_EQ(byText["Co&mpute Sum\tCtrl+M"]->isEnabled(), item == RunItemContinue);
        // Even while the bar reads Stop or Stopping, the popup's Continue item can be chosen.
        EXPECT_TRUE(byText["C&ontinue\tCtrl+O"]->isEnabled());
    }
}

// Each value chooses two things in MenuCommandTest: the state to set up before the command, and
// the checks to make after it. A new value that needs no preparation falls into the default of the
// first switch, but the second switch has no default, so without a case there nothing would be
// checked.
enum class Effect {
    Box,          // a modal box with this title, nothing else
    Nothing,      // no box, no output, no settings written, no thread
    UserLine,     // the dialog, cancelled; then the "User:" line in SOLUTION.TXT
    Frequencies,  // the dialog, cancelled; then both frequencies at least 1 and written
    PriorityOut,  // the dialog, cancelled; then Priority written
    TrayOn,       // TrayIcon set, HideIcon cleared, checks, both written
    TrayOff,
    NoIconOn,  // the warning; HideIcon set, TrayIcon cleared
    NoIconOff,
    Install,     // the autostart entry appears; Uninstall enabled
    Uninstall,   // the entry goes; Uninstall greyed
    Starts,      // the computation starts
    Stops,       // a running computation stops
    GameWindow,  // no box; the Morpion window shown
};

// One row of the command table. The last two members have defaults, so a row may stop after its
// effect, and the members must keep this order because the rows are filled in by position.
struct MenuCase {
    const char* name;
    int command;
    // Must not be null, since Routes() reads its first character to see whether there is a key.
    const char* key;  // "" when the command has no key
    Effect effect;
    // The title expected for the box or dialog. Effects that open none leave it empty.
    const char* title = "";
    bool network = true;  // UpdateNetworkMenu's argument
};

// A command may have several rows that differ in their starting state, such as the tray icon going
// on and off. Names have to be unique and made of letters and digits, because they become part of
// the test names.
const MenuCase MenuCases[] = {
    {"EnterNet", ui::CmdEnterNet, "Ctrl+E", Effect::Box, "IsopowNet"},
    {"EnterNetGreyed", ui::CmdEnterNet, "Ctrl+E", Effect::Nothing, "", false},
    {"New", ui::CmdNew, "Ctrl+N", Effect::Box, "General computation"},
    {"Avl", ui::CmdAvl, "Ctrl+C", Effect::Box, "Compute with AVL"},
    {"ComputeSum", ui::CmdComputeSum, "Ctrl+M", Effect::Box, "Compute Sum"},
    {"Scher", ui::CmdScher, "Ctrl+H", Effect::Box, "Scher's algorithm"},
    {"Resta", ui::CmdResta, "Ctrl+R", Effect::Box, "Resta's algorithm"},
    {"Fast", ui::CmdFast, "Ctrl+F", Effect::Box, "FAST computation"},
    {"MacLean", ui::CmdMacLean, "Ctrl+A", Effect::Box, "MacLean's algorithm"},
    {"Prime", ui::CmdPrime, "Ctrl+P", Effect::Box, "Prime search"},
    {"Status", ui::CmdStatus, "Ctrl+S", Effect::Box, "Status"},
    {"UserInformation", ui::CmdUserInformation, "Ctrl+U", Effect::UserLine, "User Information"},
    {"Continue", ui::CmdContinue, "Ctrl+O", Effect::Starts},
    {"Stop", ui::CmdStop, "Escape", Effect::Stops},
    {"Preferences", ui::CmdPreferences, "", Effect::Frequencies, "Preferences"},
    {"Priority", ui::CmdPriority, "", Effect::PriorityOut, "Set Priority"},
    {"NormalInstall", ui::CmdNormalInstall, "", Effect::Install},
    {"ServiceInstall", ui::CmdServiceInstall, "", Effect::Install},
    {"Uninstall", ui::CmdUninstall, "", Effect::Uninstall},
    {"TrayIconOn", ui::CmdTrayIcon, "", Effect::TrayOn},
    {"TrayIconOff", ui::CmdTrayIcon, "", Effect::TrayOff},
    {"NoIconOn", ui::CmdNoIcon, "", Effect::NoIconOn, "Warning"},
    {"NoIconOff", ui::CmdNoIcon, "", Effect::NoIconOff},
    {"HelpTopics", ui::CmdHelpTopics, "", Effect::Nothing},
    {"About", ui::CmdAbout, "F1", Effect::Box, "About Isopow"},
    {"ContextHelp", ui::CmdContextHelp, "Shift+F1", Effect::Nothing},
    {"Morpion", ui::CmdMorpion, "", Effect::GameWindow},
};

// A row of the table together with the way the command is given. The pointer stays valid because
// MenuCases lives as long as the program.
struct Route {
    const MenuCase* c;
    bool byKey;
};

// The test framework finds this by its name and argument type and uses it to show the parameter in
// messages, in place of a dump of the bytes.
void PrintTo(const Route& r, std::ostream* os) { *os << r.c->name << (r.byKey ? " by key" : " by menu"); }

// Makes one or two routes from each row. The 27 rows give 26 menu routes, all but ContextHelp, and
// 16 key routes, so 42 tests; "New" gives both, while "Preferences" has no key and gives just the
// menu one.
std::vector<Route> Routes() {
    std::vector<Route> routes;
    for (const MenuCase& c : MenuCases) {
        // The run item stands for Continue and Stop; Shift+F1 has no item.
        if (c.command != ui::CmdContextHelp) routes.push_back({&c, false});
        if (*c.key) routes.push_back({&c, true});
    }
    return routes;
}

class MenuCommandTest : public DesktopTest, public ::testing::WithParamInterface<Route> {
protected:
    // Gives the command the way a user would, by key or through the item's action. An ASSERT that
    // fails in here marks the test as failed but returns from this helper alone.
    void Carry(const MenuCase& c, bool byKey) {
        if (byKey) {
            Key(c.key);
            return;
        }
        // Stop has no action under its own command number: the run item changes its text and
        // meaning instead. Triggering a disabled action does nothing, which is what the greyed
        // rows rely on.
        QAction* action = c.command == ui::CmdStop ? Window().RunAction() : Window().ActionOf(c.command);
        ASSERT_NE(action, nullptr);
        action->trigger();
    }
};

// Three phases: bring globals, files and menu into the state the effect starts from, give the
// command while a script closes whatever box opens, then check the effect. Both routes go through
// the same checks, so a key and its item cannot drift apart unnoticed.
TEST_P(MenuCommandTest, TheItemAndTheKeyReachTheCommand) {
    const MenuCase& c = *GetParam().c;
    ShowActive();
    // Done before the check of the enabled state below, as this call is what greys or enables
    // Enter IsopowNet.
    desktop.UpdateNetworkMenu(c.network);
    if (c.command == ui::CmdEnterNet || c.command == ui::CmdHelpTopics) {
        // Help Topics is expected to be greyed even with the network on, so its half of the
        // condition is false in every row.
        EXPECT_EQ(Window().ActionOf(c.command)->isEnabled(), c.network && c.command != ui::CmdHelpTopics);
    }

    // The state each command starts from.
    switch (c.effect) {
        // A known name, so that the line expected in SOLUTION.TXT can be spelled out.
        case Effect::UserLine: UserName.Set("bob"); break;
        case Effect::Frequencies:
            // Both starting values lie below the minimum of 1. That shows the correction happening
            // although the dialog is cancelled.
            DisplayFrequency = 0;
            SaveFrequency = -3;
            break;
        // Differs from the 9 of SetUp, so finding 7 in the file proves that this value was
        // written.
        case Effect::PriorityOut: Priority = 7; break;
        // Starts with the opposite setting on, to show that switching the tray icon on also clears
        // HideIcon. NoIconOn below does the reverse.
        case Effect::TrayOn:
            TrayIcon = 0;
            HideIcon = 1;
            break;
        case Effect::TrayOff:
        case Effect::NoIconOn:
            TrayIcon = 1;
            HideIcon = 0;
            break;
        case Effect::NoIconOff:
            TrayIcon = 0;
            HideIcon = 1;
            break;
        case Effect::Uninstall:
            // The entry is created through the program's own function, and the two assertions make
            // sure there is something to remove. Otherwise the checks after Uninstall could pass
            // without it having done anything.
            SetAutostart(1);
            desktop.UpdateInstallMenu(Installed);
            ASSERT_TRUE(FileExists(Autostart()));
            ASSERT_TRUE(Window().ActionOf(ui::CmdUninstall)->isEnabled());
            break;
        // Continue needs queued work. The range up to 100000 is long enough for the search still
        // to be running when the run item is checked.
        case Effect::Starts: Write("WORKSUM.INI", "SUM=5,2,100000,2,2\r\n"); break;
        case Effect::Stops:
            Write("WORKSUM.INI", "SUM=5,2,100000,2,2\r\n");
            StartComputation();
            // Waits for both signs, because they come from different threads: the counter from the
            // worker and the text from an event handled here. Escape is then sure to meet a
            // running search.
            ASSERT_TRUE(Pump([&] { return RunText() == "Stop\tESC" && TestSearchRuns > 0; }));
            break;
        default: break;
    }
    // The check marks are brought in line with the globals just assigned, so that the click
    // toggles from the right side.
    desktop.SetIconChecks(TrayIcon != 0, HideIcon != 0);
    Drain();
    // Taken after the preparation and its queued events, so that a later difference can come only
    // from the command.
    const std::string settingsBefore = Read("ISOPOW.INI");
    const std::string lineBefore = OutputLine(1);

    // Has to exist before the command is given: a modal box runs its own event loop, and without
    // something to close it the call below would not return. With no steps given it closes each
    // box and keeps its title and text.
    ModalScript closer;
    Carry(c, GetParam().byKey);
    Drain();

    // Read again after the drain, so that writes made by queued calls are seen too.
    const std::string settings = Read("ISOPOW.INI");
    auto boxTitles = [&] {
        std::vector<std::string> titles;
        for (const auto& b : closer.boxes) titles.push_back(b.title.toStdString());
        return titles;
    };
    const std::vector<std::string> none;
    switch (c.effect) {
        case Effect::Box:
            // Comparing the whole list also catches a second box that should not have come up.
            EXPECT_EQ(boxTitles(), std::vector<std::string>{c.title});
            EXPECT_EQ(settings, settingsBefore);
            break;
        case Effect::Nothing:
            EXPECT_EQ(boxTitles(), none);
            EXPECT_EQ(settings, settingsBefore);
            EXPECT_EQ(OutputLine(1), lineBefore);
            // The value 2 stands for no active thread and is not a count. The waits for the end of
            // a search use it the same way.
            EXPECT_EQ(AnyThreadActive(), 2);
            break;
        case Effect::UserLine:
            EXPECT_EQ(boxTitles(), std::vector<std::string>{c.title});
            // The line end belongs to the pattern: with no mail address and no team set, nothing
            // may follow the name.
            EXPECT_NE(Read("SOLUTION.TXT").find("User: Name bob\r\n"), std::string::npos) << Read("SOLUTION.TXT");
            break;
        case Effect::Frequencies:
            EXPECT_EQ(boxTitles(), std::vector<std::string>{c.title});
            EXPECT_EQ(DisplayFrequency, 1);
            EXPECT_EQ(SaveFrequency, 1);
            // One search string for both lines, so their order and adjacency are checked as well.
            EXPECT_NE(settings.find("SaveFrequency=1\r\nDisplayFrequency=1\r\n"), std::string::npos) << settings;
            break;
        case Effect::PriorityOut:
            EXPECT_EQ(boxTitles(), std::vector<std::string>{c.title});
            // The value did not change and the dialog was cancelled, yet the line must be there.
            EXPECT_NE(settings.find("Priority=7\r\n"), std::string::npos) << settings;
            break;
        case Effect::TrayOn:
        case Effect::TrayOff:
        case Effect::NoIconOn:
        case Effect::NoIconOff: {
            // At most one of the two settings ends up on. For TrayOff and NoIconOff both are
            // false, so the expected text below is "HideIcon=0" followed by "TrayIcon=0".
            const bool tray = c.effect == Effect::TrayOn;
            const bool hide = c.effect == Effect::NoIconOn;
            EXPECT_EQ(boxTitles(), c.effect == Effect::NoIconOn ? std::vector<std::string>{"Warning"} : none);
            // Guards the access to the first recorded box, since the other three effects open
            // none.
            if (c.effect == Effect::NoIconOn) {
                EXPECT_EQ(closer.boxes[0].text.toStdString(),
                          "WARNING: It is recommended that you create a shortcut to Isopow.exe and define a "
                          "shortcut key.  If you do not do this you will be unable to activate Isopow once you "
                          "minimize it.");
            }
            EXPECT_EQ(TrayIcon, tray ? 1 : 0);
            EXPECT_EQ(HideIcon, hide ? 1 : 0);
            EXPECT_EQ(Window().ActionOf(ui::CmdTrayIcon)->isChecked(), tray);
            EXPECT_EQ(Window().ActionOf(ui::CmdNoIcon)->isChecked(), hide);
            // HideIcon first, then TrayIcon.
            const std::string written =
                std::string("HideIcon=") + (hide ? "1" : "0") + "\r\nTrayIcon=" + (tray ? "1" : "0") + "\r\n";
            // Looks for the two lines as one string, with whatever stands before or after them
            // left open.
            EXPECT_NE(settings.find(written), std::string::npos) << settings;
            // Switching No Icon off brings no icon back.
            if (c.effect != Effect::TrayOn) {
                EXPECT_FALSE(Window().Tray()->isVisible());
            }
            break;
        }
        // Normal Install and Service Install share these checks: either way the autostart entry
        // appears and the mark is on Normal Install, never on Service Install.
        case Effect::Install:
            EXPECT_EQ(boxTitles(), none);
            EXPECT_TRUE(FileExists(Autostart()));
            EXPECT_EQ(Installed, 1);
            EXPECT_TRUE(Window().ActionOf(ui::CmdUninstall)->isEnabled());
            EXPECT_TRUE(Window().ActionOf(ui::CmdNormalInstall)->isChecked());
            EXPECT_FALSE(Window().ActionOf(ui::CmdServiceInstall)->isChecked());
            EXPECT_EQ(OutputLine(1), "You can disable this by clicking on Options/Uninstall");
            break;
        // The mirror image of Install: file, global, greyed item, check mark and output line all
        // go back.
        case Effect::Uninstall:
            EXPECT_EQ(boxTitles(), none);
            EXPECT_FALSE(FileExists(Autostart()));
            EXPECT_EQ(Installed, 0);
            EXPECT_FALSE(Window().ActionOf(ui::CmdUninstall)->isEnabled());
            EXPECT_FALSE(Window().ActionOf(ui::CmdNormalInstall)->isChecked());
            EXPECT_EQ(OutputLine(1), "You can enable this by clicking on Options/Install");
            break;
        case Effect::Starts:
            EXPECT_EQ(boxTitles(), none);
            // The command returns before the worker has begun, so both signs of a start are waited
            // for, the search's own counter first.
            EXPECT_TRUE(Pump([] { return TestSearchRuns > 0; }));
            EXPECT_TRUE(Pump([&] { return RunText() == "Stop\tESC"; })) << RunText().toStdString();
            break;
        case Effect::Stops:
            EXPECT_EQ(boxTitles(), none);
            EXPECT_TRUE(StopChosen());
            // Escape just asks for the stop. The worker ends at a point of its own choosing, and
            // the text follows by event, so both are awaited together.
            EXPECT_TRUE(Pump([&] { return AnyThreadActive() == 2 && RunText() == "C&ontinue\tCtrl+O"; }))
                << RunText().toStdString();
            // Stopped work must stay in the queue file, or Continue would have nothing to resume.
            EXPECT_NE(Read("WORKSUM.INI").find("SUM=5,"), std::string::npos);
            break;
        case Effect::GameWindow:
            EXPECT_EQ(boxTitles(), none);
            EXPECT_EQ(settings, settingsBefore);
            // Fatal, because the next two checks use the pointer.
            ASSERT_NE(Window().Morpion(), nullptr);
            EXPECT_TRUE(Window().Morpion()->isVisible());
            // A window of its own, not an area inside the main window.
            EXPECT_TRUE(Window().Morpion()->isWindow());
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, MenuCommandTest, ::testing::ValuesIn(Routes()),
                         [](const ::testing::TestParamInfo<Route>& info) {
                             // Builds names such as "StopByKey". The suffix keeps the two routes
                             // of one row apart, as the framework refuses duplicate names.
                             return std::string(info.param.c->name) + (info.param.byKey ? "ByKey" : "ByMenu");
                         });

// ---------------------------------------------------------------------------
// 2. The run item during a real search.

TEST_F(DesktopTest, TheRunItemFollowsTheSearchAndComputeSumIsGreyedWhileItRuns) {
    ShowActive();
    QAction* sum = Window().ActionOf(ui::CmdComputeSum);
    std::vector<std::string> texts;
    // The signal fires for a change of any property, such as the enabled state, so a text equal to
    // the last one is not recorded again.
    QObject::connect(Window().RunAction(), &QAction::changed, [&] {
        const std::string t = RunText().toStdString();
        if (texts.empty() || texts.back() != t) texts.push_back(t);
    });
    // The values searched are 2 to 39, that is 38 of them, which is the number the counts below
    // are compared with.
    Write("WORKSUM.INI", "SUM=5,2,40,2,2\r\n");
    ASSERT_EQ(RunText(), "C&ontinue\tCtrl+O");
    ASSERT_TRUE(sum->isEnabled());

    ModalScript closer;
    // Started, stopped by Esc while it runs, then started again and run to its end.
    Key("Ctrl+O");
    ASSERT_TRUE(Pump([&] { return RunText() == "Stop\tESC"; }));
    EXPECT_FALSE(sum->isEnabled());
    Key("Ctrl+M");  // greyed: its key does nothing
    Drain();
    EXPECT_TRUE(closer.boxes.empty());
    // Lets a few values pass first, so that Escape arrives in the middle of the range and not
    // before the search has done anything.
    ASSERT_TRUE(Pump([] { return TestSearchValues >= 3; }));
    Key("Escape");
    ASSERT_TRUE(Pump([&] { return AnyThreadActive() == 2 && RunText() == "C&ontinue\tCtrl+O"; }));
    EXPECT_TRUE(sum->isEnabled());
    // Copied once the thread has ended, when the counter no longer moves. Being below 38 proves
    // that the stop cut the run short.
    const int stoppedAfter = TestSearchValues;
    EXPECT_LT(stoppedAfter, 38);
    EXPECT_EQ(TestSearchRuns, 1);

    Key("Ctrl+O");
    // The run count belongs to the condition: right after the key the old state, no thread and the
    // text Continue, still holds and would end the wait at once.
    ASSERT_TRUE(
        Pump([&] { return AnyThreadActive() == 2 && TestSearchRuns == 2 && RunText() == "C&ontinue\tCtrl+O"; }));
    Drain();
    EXPECT_TRUE(sum->isEnabled());
    // The counter is not reset between the runs, so this is the sum of both. If the first run
    // counted 5, the second has to count 33.
    EXPECT_EQ(TestSearchValues, 38);  // 2..39, the stopped value searched again
    // Work that ran to its end leaves the queue, so the file is empty, in contrast to the stopped
    // work before.
    EXPECT_EQ(Read("WORKSUM.INI"), "");
    // Stopping appears once, for the run that Escape ended. The second run goes from Stop straight
    // to Continue.
    EXPECT_EQ(texts, (std::vector<std::string>{"Stop\tESC", "Stopping\tESC", "C&ontinue\tCtrl+O", "Stop\tESC",
                                               "C&ontinue\tCtrl+O"}));
    EXPECT_TRUE(closer.boxes.empty());
}

// ---------------------------------------------------------------------------
// 3. The output area.

// Dark pixels of output line `i` (1 = newest) in an image of the area.
int InkOfLine(const QImage& image, int i, int lineHeight) {
    const int bottom = image.height() - 4 - (i - 1) * lineHeight;
    int ink = 0;
    // The lower bound of 0 keeps a line that sticks out at the top from reading rows outside the
    // image. A line entirely above it gives an empty loop and no ink.
    for (int y = std::max(0, bottom - lineHeight); y < bottom; ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128) ++ink;
    return ink;
}

QImage LineStrip(const QImage& image, int i, int lineHeight) {
    // The same geometry as in InkOfLine; the two have to change together.
    const int bottom = image.height() - 4 - (i - 1) * lineHeight;
    return image.copy(0, bottom - lineHeight, image.width(), lineHeight);
}

// What the screen shows of a widget: the window's painted surface, which
// changes only where the widget asked for a repaint.
QImage OnScreen(QWidget* w) {
    // The grab works on a top-level window, so the widget's position inside that window is worked
    // out first and just its rectangle is taken.
    QWidget* top = w->window();
    const QPoint at = w->mapTo(top, QPoint(0, 0));
    return top->screen()
        ->grabWindow(top->winId(), at.x(), at.y(), w->width(), w->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// Makes the widget paint itself afresh, whether or not it asked for it. If this differs from
// OnScreen, a repaint was not requested. Both convert to the same pixel format, so that comparing
// two images compares their colours.
QImage Painted(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_RGB32); }

// Checks the text model and the pixels side by side: what PrintText stores, what the view would
// paint, and what has really reached the window.
TEST_F(DesktopTest, TheOutputAreaShowsTheNewestLinesAtTheBottomAndRedrawsAnOverwrittenLine) {
    ShowActive();
    ui::OutputView* view = Window().Output();
    const int h = view->LineHeight();
    ASSERT_GT(h, 4);
    // The area starts without ink, so what is measured later comes from the lines printed here.
    EXPECT_EQ(InkOfLine(view->grab().toImage(), 1, h), 0);

    for (const char* line : {"First line 111\n", "Second line 222\n", "Third line 333\n"}) PrintText(line);
    Drain();
    // Kept as the reference for the comparison line by line after the overwrite.
    const QImage before = Painted(view);
    // The queued calls repainted what they changed.
    EXPECT_TRUE(Pump([&] { return OnScreen(view) == before; }));
    // The threshold of 20 dark pixels tells a line of text from stray dots without depending on
    // the font.
    for (int i = 1; i <= 3; ++i) EXPECT_GT(InkOfLine(before, i, h), 20) << i;
    EXPECT_EQ(InkOfLine(before, 4, h), 0);

    // Makes the next PrintText replace the newest line instead of adding one below it.
    OverwriteLastLine = 1;
    PrintText("Replaced WWWWWWWWWWWWWWWWWWWWWWWW\n");
    Drain();
    EXPECT_EQ(OutputLine(1), "Replaced WWWWWWWWWWWWWWWWWWWWWWWW");
    EXPECT_EQ(OutputLine(2), "Second line 222");
    const QImage after = Painted(view);
    EXPECT_TRUE(Pump([&] { return OnScreen(view) == after; }));
    EXPECT_NE(LineStrip(after, 1, h), LineStrip(before, 1, h));
    // The row of wide letters has more dark pixels than the line it replaces, so old text left in
    // place or a half-drawn line would show.
    EXPECT_GT(InkOfLine(after, 1, h), InkOfLine(before, 1, h));
    // The lines above must be identical pixel for pixel, as an overwrite does not scroll.
    EXPECT_EQ(LineStrip(after, 2, h), LineStrip(before, 2, h));
    EXPECT_EQ(LineStrip(after, 3, h), LineStrip(before, 3, h));
}

TEST_F(DesktopTest, TheOutputAreaShowsAtMost47Lines) {
    ui::OutputView* view = Window().Output();
    const int h = view->LineHeight();
    // Room for more lines than are expected to appear, with some extra for the menu bar.
    Window().resize(720, 56 * h + 60);
    ShowActive();
    ASSERT_GE(view->height(), 52 * h + 8);
    for (int i = 1; i <= 60; ++i) PrintText("Line " + std::to_string(i) + " =====\n");
    Drain();
    const QImage image = view->grab().toImage();
    for (int i = 1; i <= 52; ++i) {
        SCOPED_TRACE(i);
        if (i <= 47) {
            EXPECT_GT(InkOfLine(image, i, h), 20);
        } else {
            EXPECT_EQ(InkOfLine(image, i, h), 0);
        }
    }
    // Of 60 lines the newest is number 60, so the 47th from the bottom is 60 - 46 = 14.
    EXPECT_EQ(OutputLine(47), "Line 14 =====");
}

TEST_F(DesktopTest, AnAreaThatHoldsNoWholeLineMoreLeavesItsTopBlank) {
    // Room for three lines and half of a fourth: the fourth is not drawn
    // cut in half under the menu bar.
    ui::OutputView view;
    const int h = view.LineHeight();
    // Lifts any minimum size, which could otherwise keep the resize below from giving the exact
    // height.
    view.setMinimumSize(0, 0);
    // With lines of 16 pixels this is 4 + 48 + 8 = 60: the lower margin, three lines and half of
    // another.
    view.resize(400, 4 + 3 * h + h / 2);
    for (int i = 1; i <= 10; ++i) PrintText("Line " + std::to_string(i) + " WWWWWWWW\n");
    const QImage image = view.grab().toImage();
    // Guards the arithmetic: the rows looked at below are right only if the image has exactly the
    // height asked for.
    ASSERT_EQ(image.height(), 4 + 3 * h + h / 2);
    for (int i = 1; i <= 3; ++i) EXPECT_GT(InkOfLine(image, i, h), 20) << i;
    // The fourth line would end at row h / 2, which is the height minus 4 minus three lines. Its
    // lower half would therefore fall into the rows counted here.
    int ink = 0;
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < image.width(); ++x) ink += qGray(image.pixel(x, y)) < 128;
    EXPECT_EQ(ink, 0);
}

// ---------------------------------------------------------------------------
// 4. Placement.

struct PlacementCase {
    // A remembered rectangle offered at the first show, and whether the window is expected to take
    // it.
    const char* name;
    ShowState state;
    // Given as left, top, right and bottom, with the right and bottom edges just outside the
    // window: 100 to 600 is a width of 500.
    WindowRect rect;
    bool placed;
};

// Carries each rectangle through the whole cycle: offered at the first show, reported by
// NormalPlacement, written to the file at shutdown.
TEST_F(DesktopTest, APlacementOnTheScreenIsTakenKeptAndWrittenAtShutdown) {
    const PlacementCase cases[] = {
        {"normal", ShowState::Normal, {100, 80, 600, 480}, true},
        {"minimised", ShowState::Minimised, {120, 60, 520, 400}, true},
        {"offScreen", ShowState::Normal, {3000, 2000, 3500, 2400}, false},
        {"tooSmall", ShowState::Normal, {10, 10, 60, 40}, false},
    };
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case needs a window that has never been shown, so it gets a frontend of its own,
        // which is made current in place of the fixture's.
        DesktopFrontend fe;
        ASSERT_TRUE(fe.CreateMainWindow());
        // Read before the first show, to tell later whether a refused rectangle changed the size
        // after all.
        const QSize initial = fe.Window()->size();
        SetCurrentFrontend(&fe);
        // Emptied so that the lines of the case before cannot satisfy the search at the end.
        Write("ISOPOW.INI", "");
        LoadSettings();
        fe.PrepareFirstShow(c.state, c.rect);
        Drain();
        EXPECT_TRUE(fe.Window()->isVisible());
        EXPECT_EQ(fe.Window()->isMinimized(), c.state == ShowState::Minimised);
        // For the minimised case this must be the rectangle the window returns to, not that of its
        // minimised form.
        auto placement = fe.NormalPlacement();
        ASSERT_TRUE(placement.has_value());
        // A rect that is refused leaves the window its own size where the
        // system puts it, on the screen.
        const QRect own = fe.Window()->normalGeometry();
        // The right edge is computed as left plus width because QRect::right() gives the last
        // column inside, which is one less.
        const WindowRect expected =
            c.placed ? c.rect : WindowRect{own.left(), own.top(), own.left() + own.width(), own.top() + own.height()};
        if (!c.placed) {
            EXPECT_EQ(own.size(), initial);
            EXPECT_NE(QGuiApplication::screenAt(own.center()), nullptr);
        }
        EXPECT_EQ(placement->left, expected.left);
        EXPECT_EQ(placement->top, expected.top);
        EXPECT_EQ(placement->right, expected.right);
        EXPECT_EQ(placement->bottom, expected.bottom);
        PrepareShutdown();
        const std::string settings = Read("ISOPOW.INI");
        // Every edge is looked for as a complete line with its line end, so "Left=10" would not
        // pass for "Left=100".
        for (const auto& [key, value] : {std::pair{"Left", expected.left}, std::pair{"Top", expected.top},
                                         std::pair{"Right", expected.right}, std::pair{"Bottom", expected.bottom}})
            EXPECT_NE(settings.find(std::string(key) + "=" + std::to_string(value) + "\r\n"), std::string::npos)
                << key << " in " << settings;
        EXPECT_EQ(CurrentFrontend(), nullptr);
        // The shutdown flag is a global and would carry over into the next case and the tear-down.
        ShuttingDown = 0;
        // Delivers what is queued for this window before `fe` goes out of scope at the end of the
        // round.
        Drain();
    }
    // The frontends of the loop are gone, and the tear-down expects the fixture's own to be
    // current.
    SetCurrentFrontend(&desktop);
}

// The same shutdown as above, but reached the way a user does it, through the Exit item and a
// running main loop.
TEST_F(DesktopTest, ExitWritesThePlacementAndEndsTheMainLoopWithZero) {
    desktop.PrepareFirstShow(ShowState::Normal, WindowRect{50, 40, 650, 500});
    ShowActive();
    // Queued, so that the action fires once the loop runs. A quit requested before the loop starts
    // would have no effect on it.
    QTimer::singleShot(0, [&] { Window().ActionOf(ui::CmdExit)->trigger(); });
    EXPECT_EQ(RunMainLoopGuarded(desktop), 0);
    const std::string settings = Read("ISOPOW.INI");
    for (const char* line : {"Left=50\r\n", "Top=40\r\n", "Right=650\r\n", "Bottom=500\r\n"})
        EXPECT_NE(settings.find(line), std::string::npos) << line << " in " << settings;
    EXPECT_EQ(CurrentFrontend(), nullptr);
}

// ---------------------------------------------------------------------------
// 5. Minimising and the tray.

TEST_F(DesktopTest, MinimisingHidesTheWindowOnlyWhereItCanBeFoundAgainAndToggleShownShowsIt) {
    // Runs the same steps for the three icon modes. `hidden` tells whether minimising should take
    // the window away altogether.
    struct Case {
        int trayIcon, hideIcon;
        bool hidden;
    };
    // Without a tray (the offscreen platform has none) a tray mode would lose
    // the window: it stays minimised and in the task list.
    const bool tray = QSystemTrayIcon::isSystemTrayAvailable();
    // Without either setting the window stays minimised, with the tray icon it vanishes if there
    // is a tray to bring it back from, and with No Icon it vanishes in any case.
    const Case cases[] = {{0, 0, false}, {1, 0, tray}, {0, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "TrayIcon " << c.trayIcon << " HideIcon " << c.hideIcon);
        TrayIcon = c.trayIcon;
        HideIcon = c.hideIcon;
        // Every case starts from a normal, shown window, whatever the case before left behind.
        Window().showNormal();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&Window()));
        Window().showMinimized();
        Drain();
        // A minimised window still counts as visible in Qt, so this tells minimised and hidden
        // apart.
        EXPECT_EQ(!Window().isVisible(), c.hidden);
        if (!c.hidden) {
            EXPECT_TRUE(Window().isMinimized());
        }

        // The tray's double click: hidden -> shown normally; shown -> hidden.
        if (c.hidden) {
            Window().ToggleShown();
            Drain();
            EXPECT_TRUE(Window().isVisible());
            EXPECT_FALSE(Window().isMinimized());
        }
        // In the cases that did not hide, the window is still minimised here. It counts as shown,
        // so the first toggle hides it and the second brings it back at normal size.
        Window().ToggleShown();
        Drain();
        EXPECT_FALSE(Window().isVisible());
        Window().ToggleShown();
        Drain();
        EXPECT_TRUE(Window().isVisible());
        EXPECT_FALSE(Window().isMinimized());
    }
}

// Guards against a window that wanders a little each time it comes back from the tray.
TEST_F(DesktopTest, AWindowShownFromTheTrayStandsWhereItWasHiddenAndKeepsThatPlace) {
    Window().setGeometry(100, 120, 640, 400);
    ShowActive();
    // Read back after the show, so the comparison uses the place the window really got.
    const QRect place = Window().geometry();
    // Three rounds, because a shift of a few pixels would add up from one round to the next.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        Window().ToggleShown();
        Drain();
        ASSERT_FALSE(Window().isVisible());
        // Moved while hidden, as a window manager that places every window
        // it maps anew would move it (some cascade them by 24 pixels).
        Window().move(Window().pos() + QPoint(24, 24));
        // Asked for while hidden: the remembered place must be reported, not the one it has just
        // been moved to, since this is what a shutdown would write.
        const auto kept = desktop.NormalPlacement();
        ASSERT_TRUE(kept);
        // A QRect made from two points includes both, hence the minus one: a window from 100 with
        // width 640 has its right edge at 740 and its last column at 739.
        EXPECT_EQ(QRect(QPoint(kept->left, kept->top), QPoint(kept->right - 1, kept->bottom - 1)), place);
        Window().ToggleShown();
        Drain();
        ASSERT_TRUE(Window().isVisible());
        EXPECT_EQ(Window().geometry(), place);
    }
}

// ---------------------------------------------------------------------------
// 6. The dialogs.

template <class T>
T* Control(QWidget* dialog, int id) {
    // Controls are found by object name, so id 1000 means "field1000". The expectation records a
    // missing one but lets the test go on, so callers have to check for null.
    T* control = dialog->findChild<T*>(QString("field%1").arg(id));
    EXPECT_NE(control, nullptr) << "field" << id << " in " << dialog->objectName().toStdString();
    return control;
}
std::string Text(QWidget* dialog, int id) {
    QLineEdit* edit = Control<QLineEdit>(dialog, id);
    // The marker tells a missing field from an empty one, which gives an empty string.
    return edit ? edit->text().toStdString() : "<none>";
}
void Enter(QWidget* dialog, int id, const std::string& text) {
    if (QLineEdit* edit = Control<QLineEdit>(dialog, id)) edit->setText(QString::fromStdString(text));
}
void Choose(QWidget* dialog, int id) {
    if (QRadioButton* radio = Control<QRadioButton>(dialog, id)) radio->setChecked(true);
}
bool Chosen(QWidget* dialog, int id) {
    QRadioButton* radio = Control<QRadioButton>(dialog, id);
    // A missing button reads as not chosen, in addition to the failure that Control records.
    return radio && radio->isChecked();
}
// OK (1) or Cancel (2), pressed from the event queue.
void Press(QWidget* dialog, int button) {
    QPushButton* b = dialog->findChild<QPushButton*>(QString("button%1").arg(button));
    ASSERT_NE(b, nullptr) << dialog->objectName().toStdString();
    // The click is queued because it may close the dialog or open a message box with an event loop
    // of its own. The script step that pressed it can return first.
    QMetaObject::invokeMethod(b, "click", Qt::QueuedConnection);
}

// The fields a dialog shows, named "field<id>", with their texts.
std::map<int, std::string> Fields(QWidget* dialog) {
    std::map<int, std::string> out;
    // Skipping the 5 letters of "field" leaves the number, so "field1008" gives 1008. Buttons and
    // radio buttons do not appear, as just line edits are collected.
    for (QLineEdit* e : dialog->findChildren<QLineEdit*>())
        if (e->objectName().startsWith("field")) out[e->objectName().mid(5).toInt()] = e->text().toStdString();
    return out;
}

// One pass through a work dialog: what to enter, and either the queue line or the refusal that
// must come of it. Fields not listed in `entered` keep their zeros.
struct WorkDialogCase {
    const char* name;
    int command;
    const char* dialog;  // objectName
    const char* title;
    std::vector<std::pair<int, std::string>> entered;
    int mode;             // the mode button to choose, or 0
    const char* outcome;  // the appended line, or the message of a refusal
    bool accepted;
};

// Lets a failure show the row's name as its parameter.
void PrintTo(const WorkDialogCase& c, std::ostream* os) { *os << c.name; }

const char* const Power256 = "Please enter a power between 2 and 256";

// In the SUM, FAST, MACLEAN and PRIME lines the first five fields are followed by the mode, the
// start again and field 1005. "PrimeExact" has button 1022, so mode 1022 - 1020 = 2, then start
// 10, then 4: "PRIME=7,10,50,3,3,2,10,4". The other three kinds list just their fields. The
// refusals sit on the limits: powers 257 and 1, end 6000 beside the accepted 5999, and a start
// equal to the end.
const WorkDialogCase WorkDialogCases[] = {
    {"GeneralSame",
     ui::CmdNew,
     "dialog154",
     "General computation",
     {{1000, "5"}, {1001, "1"}, {1002, "100"}, {1003, "2"}, {1004, "3"}, {1005, "0"}},
     1021,
     "SUM=5,1,100,2,3,1,1,0",
     true},
    {"GeneralPower257",
     ui::CmdNew,
     "dialog154",
     "General computation",
     {{1000, "257"}, {1001, "1"}, {1002, "100"}},
     0,
     Power256,
     false},
    {"GeneralStartNotBelowEnd",
     ui::CmdNew,
     "dialog154",
     "General computation",
     {{1000, "5"}, {1001, "10"}, {1002, "10"}},
     0,
     "Please enter a start lower than an end",
     false},
    {"GeneralLeftAboveRight",
     ui::CmdNew,
     "dialog154",
     "General computation",
     {{1000, "5"}, {1001, "1"}, {1002, "9"}, {1003, "3"}, {1004, "2"}},
     0,
     "Number of left terms must be lower than number of right terms",
     false},
    {"FastBest",
     ui::CmdFast,
     "dialog161",
     "FAST computation",
     {{1000, "4"}, {1001, "2"}, {1002, "300"}, {1003, "2"}, {1004, "2"}, {1005, "6"}},
     0,
     "FAST=4,2,300,2,2,0,2,6",
     true},
    {"MacLeanEnd6000",
     ui::CmdMacLean,
     "dialog164",
     "MacLean's algorithm",
     {{1000, "5"}, {1001, "1"}, {1002, "6000"}},
     1022,
     "Please enter an end range lower than 6000",
     false},
    {"MacLeanEnd5999",
     ui::CmdMacLean,
     "dialog164",
     "MacLean's algorithm",
     {{1000, "5"}, {1001, "1"}, {1002, "5999"}, {1003, "3"}, {1004, "3"}, {1005, "8"}},
     1022,
     "MACLEAN=5,1,5999,3,3,2,1,8",
     true},
    {"PrimeExact",
     ui::CmdPrime,
     "dialog165",
     "Prime search",
     {{1000, "7"}, {1001, "10"}, {1002, "50"}, {1003, "3"}, {1004, "3"}, {1005, "4"}},
     1022,
     "PRIME=7,10,50,3,3,2,10,4",
     true},
    {"PrimePower1", ui::CmdPrime, "dialog165", "Prime search", {{1000, "1"}, {1002, "50"}}, 0, Power256, false},
    {"Avl",
     ui::CmdAvl,
     "dialog155",
     "Compute with AVL",
     {{1000, "4"}, {1001, "1"}, {1002, "1000"}, {1003, "3"}, {1004, "64"}},
     0,
     "ADD=4,1,1000,3,64",
     true},
    {"Scher",
     ui::CmdScher,
     "dialog157",
     "Scher's algorithm",
     {{1000, "4"}, {1001, "10"}, {1002, "20"}, {1003, "1"}},
     0,
     "SCHER=4,10,20,1",
     true},
    {"Resta",
     ui::CmdResta,
     "dialog158",
     "Resta's algorithm",
     {{1000, "2"}, {1001, "100"}, {1002, "200"}, {1003, "5"}},
     0,
     "RESTA=2,100,200,5",
     true},
};

// A type of its own, since the parameter type differs from that of MenuCommandTest.
class DesktopWorkDialogTest : public DesktopTest, public ::testing::WithParamInterface<WorkDialogCase> {};

// Builds a script for the boxes to come, triggers the command and compares. An accepted entry
// takes one step; a refused one takes three, for the dialog, the message, and the same dialog
// again.
TEST_P(DesktopWorkDialogTest, OpensWithZerosAppendsTheLineOrShowsTheMessageAndStaysOpen) {
    const WorkDialogCase& c = GetParam();
    ShowActive();
    // A long search runs first, so the new line waits in the queue.
    const std::string running = "SUM=5,2,100000,2,2";
    Write("WORKSUM.INI", running + "\r\n");
    StartComputation();
    // From here on the running line is the first in the queue, so a new line can be looked for in
    // second place.
    ASSERT_TRUE(Pump([] { return TestSearchRuns > 0; }));
    // The queue's lines (the running one rewrites its progress).
    const auto lines = [&] {
        std::vector<std::string> out;
        const std::string text = Read("WORKSUM.INI");
        // Takes complete lines only: `end` is the next line end, and the search goes on 2
        // characters behind it. A last piece without a line end is ignored.
        for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
            out.push_back(text.substr(at, end - at));
        return out;
    };
    ASSERT_EQ(lines().size(), 1u);

    // Adding 6 skips the word "dialog", so "dialog154" gives 154, the number under which the form
    // is looked up.
    const bool modes = ui::FormOf(std::atoi(c.dialog + 6))->modes;
    // Becomes null by itself if the dialog is deleted, so the later comparison cannot meet a stale
    // address.
    QPointer<QWidget> opened;
    std::string boxText;
    QMessageBox::Icon boxIcon = QMessageBox::NoIcon;
    bool openBehindBox = false;
    // The steps run one per box, in the order the boxes open, from inside the trigger call below.
    // The references they capture are to locals that outlive it.
    std::vector<ModalScript::Step> steps = {[&](QWidget* d) {
        opened = d;
        EXPECT_EQ(d->objectName().toStdString(), c.dialog);
        const std::map<int, std::string> fields = Fields(d);
        // The comparison with the form's own definition catches a field that was defined but not
        // created.
        EXPECT_EQ(fields.size(), ui::FormOf(std::atoi(c.dialog + 6))->fields.size());
        for (const auto& [id, text] : fields) EXPECT_EQ(text, "0") << id;
        if (modes) {
            // The first mode is chosen at the start, so a row with mode 0 leaves it standing.
            EXPECT_TRUE(Chosen(d, 1020));
            EXPECT_FALSE(Chosen(d, 1021));
            EXPECT_FALSE(Chosen(d, 1022));
        }
        for (const auto& [id, text] : c.entered) Enter(d, id, text);
        if (c.mode) Choose(d, c.mode);
        Press(d, 1);
    }};
    if (!c.accepted) {
        steps.push_back([&](QWidget* box) {
            auto* mb = qobject_cast<QMessageBox*>(box);
            ASSERT_NE(mb, nullptr);
            boxText = mb->text().toStdString();
            boxIcon = mb->icon();
            // Recorded while the message is up: the dialog has to stay open behind it, not close
            // and open again.
            openBehindBox = opened && opened->isVisible();
            mb->accept();
        });
        steps.push_back([&](QWidget* d) {
            // The same dialog again, with what was entered.
            EXPECT_EQ(d, opened.data());
            for (const auto& [id, text] : c.entered) EXPECT_EQ(Text(d, id), text) << id;
            // Cancel, because after a refusal the dialog would otherwise stay open and the trigger
            // call would not return.
            Press(d, 2);
        });
    }
    // Made before the trigger, which comes back only when the last box is closed.
    ModalScript script(steps);
    Window().ActionOf(c.command)->trigger();
    Drain();
    // Catches the case of too few boxes, where the checks inside the remaining steps would
    // silently not have run.
    EXPECT_TRUE(script.AllRun());
    if (c.accepted) {
        EXPECT_EQ(script.titles, std::vector<std::string>{c.title});
        const std::vector<std::string> queue = lines();
        // Fatal, because the next line reads the second element.
        ASSERT_EQ(queue.size(), 2u) << Read("WORKSUM.INI");
        EXPECT_EQ(queue[1], c.outcome);
    } else {
        // The dialog's title appears twice, as it becomes the active box again once the message is
        // closed.
        EXPECT_EQ(script.titles, (std::vector<std::string>{c.title, DialogCaption, c.title}));
        EXPECT_EQ(boxText, c.outcome);
        EXPECT_EQ(boxIcon, QMessageBox::Warning);
        EXPECT_TRUE(openBehindBox);
        // A refused entry must leave the queue with just the running line.
        EXPECT_EQ(lines().size(), 1u) << Read("WORKSUM.INI");
    }
}

INSTANTIATE_TEST_SUITE_P(Dialogs, DesktopWorkDialogTest, ::testing::ValuesIn(WorkDialogCases),
                         [](const ::testing::TestParamInfo<WorkDialogCase>& info) { return info.param.name; });

// The settings dialogs: what they show, and what OK writes.
struct SettingsDialogCase {
    const char* name;
    int command;
    const char* dialog;
    // Sets the globals the dialog is to show. It runs right before the dialog opens, so a case
    // does not depend on the one before.
    std::function<void()> before;
    std::map<int, std::string> shown;
    std::vector<std::pair<int, std::string>> entered;
    std::vector<std::string> written;  // lines of ISOPOW.INI
    // Checks the globals after OK, so that file and memory are both known to hold the new value.
    std::function<bool()> stored;
};

// Each case enters a value at or beyond a limit, so the corrections show in the result: ranges 1
// and 1000 become 4 and 128, frequency 0 becomes 1, and priorities 15 and 0 become 10 and 1.
TEST_F(DesktopTest, TheSettingsDialogsShowTheSettingsAndOkWritesThem) {
    const SettingsDialogCase cases[] = {
        {"IsopowNetSmall",
         ui::CmdEnterNet,
         "dialog159",
         [] {
             // The field shows a power of -1 as 0, as the expected fields of this row tell.
             WorkPower = -1;
             Ranges = 10;
         },
         {{1000, "0"}, {1001, "10"}},
         {{1000, "5"}, {1001, "1"}},
         {"WorkPower=5", "Ranges=4"},
         [] { return WorkPower == 5 && Ranges == 4; }},
        {"IsopowNetLarge",
         ui::CmdEnterNet,
         "dialog159",
         [] {
             WorkPower = 6;
             Ranges = 20;
         },
         {{1000, "6"}, {1001, "20"}},
         {{1000, "0"}, {1001, "1000"}},
         {"WorkPower=0", "Ranges=128"},
         [] { return WorkPower == 0 && Ranges == 128; }},
        {"Preferences",
         ui::CmdPreferences,
         "dialog152",
         [] {
             SaveFrequency = 7;
             DisplayFrequency = 3;
         },
         {{1000, "7"}, {1001, "3"}},
         {{1000, "0"}, {1001, "15"}},
         {"SaveFrequency=1\r\nDisplayFrequency=15"},
         [] { return SaveFrequency == 1 && DisplayFrequency == 15; }},
        {"PriorityHigh",
         ui::CmdPriority,
         "dialog153",
         [] { Priority = 7; },
         {{1030, "7"}},
         {{1030, "15"}},
         {"Priority=10"},
         [] { return Priority == 10; }},
        {"PriorityZero",
         ui::CmdPriority,
         "dialog153",
         [] { Priority = 4; },
         {{1030, "4"}},
         {{1030, "0"}},
         {"Priority=1"},
         [] { return Priority == 1; }},
    };
    ShowActive();
    // Enter IsopowNet has to be enabled for its two cases, as triggering a greyed item does
    // nothing.
    desktop.UpdateNetworkMenu(true);
    for (const SettingsDialogCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        ModalScript script({[&](QWidget* d) {
            EXPECT_EQ(d->objectName().toStdString(), c.dialog);
            // Compares the complete map, so an extra or missing field fails as well as a wrong
            // text.
            EXPECT_EQ(Fields(d), c.shown);
            for (const auto& [id, text] : c.entered) Enter(d, id, text);
            Press(d, 1);
        }});
        Window().ActionOf(c.command)->trigger();
        Drain();
        EXPECT_TRUE(script.AllRun());
        EXPECT_EQ(script.titles.size(), 1u);
        EXPECT_TRUE(c.stored());
        const std::string settings = Read("ISOPOW.INI");
        for (const std::string& line : c.written)
            EXPECT_NE(settings.find(line + "\r\n"), std::string::npos) << line << " in " << settings;
    }
}

// Follows an entry from the dialog to the counting and on to the result line in SOLUTION.TXT.
TEST_F(DesktopTest, ComputeSumStartsTheCountingWithTheEnteredSum) {
    ShowActive();
    ModalScript script({[&](QWidget* d) {
        EXPECT_EQ(d->objectName().toStdString(), "dialog156");
        EXPECT_EQ(Fields(d), (std::map<int, std::string>{{1000, "0"}, {1001, "0"}, {1002, "0"}}));
        // The sum's field is the wide one.
        EXPECT_GT(Control<QLineEdit>(d, 1002)->width(), 2 * Control<QLineEdit>(d, 1000)->width());
        // Squares and two terms, so the sum 50 has the two solutions named below.
        Enter(d, 1000, "2");
        Enter(d, 1001, "2");
        Enter(d, 1002, "50");
        Press(d, 1);
    }});
    Window().ActionOf(ui::CmdComputeSum)->trigger();
    // The trigger returns when the dialog has closed, so the script can be checked at once. The
    // counting itself has to be waited for.
    EXPECT_TRUE(script.AllRun());
    // 50 = 1 + 49 = 25 + 25.
    EXPECT_TRUE(Pump([&] { return Read("SOLUTION.TXT").find("Found 2 sums of 50 with 2 terms") != std::string::npos; }))
        << Read("SOLUTION.TXT");
    EXPECT_EQ(script.titles, std::vector<std::string>{"Compute Sum"});
}

// Every setting gets a distinct value, so a field tied to the wrong one shows up. Some fields are
// then changed and others left, to see that both kinds come through OK.
TEST_F(DesktopTest, UserInformationShowsTheSettingsAndOkWritesThemTheUserLineAndTheOldPassword) {
    ShowActive();
    UserName.Set("ann");
    UserEmailAddr.Set("ann@example.org");
    TeamName.Set("reds");
    ServerName.Set("127.0.0.1");
    ServerPort.Set("3000");
    ProxyName.Set("proxy.local");
    ProxyPort.Set("8080");
    // The password in force before the change. After OK it must be found again as the old one.
    StorePassword("old1");
    CpuSpeed = 450;
    CpuNumber = 1;
    Cpus = 2;
    CpuType = 3;
    DIALUP = 1;
    ModalScript script({[&](QWidget* d) {
        EXPECT_EQ(d->objectName().toStdString(), "dialog151");
        EXPECT_EQ(Fields(d), (std::map<int, std::string>{{1000, "ann"},
                                                         {1001, "ann@example.org"},
                                                         {1002, "reds"},
                                                         {1003, "450"},
                                                         {1004, "1"},
                                                         {1005, "2"},
                                                         {1006, ""},
                                                         {1007, "127.0.0.1"},
                                                         {1008, "3000"},
                                                         {1009, "proxy.local"},
                                                         {1010, "8080"},
                                                         {1011, "old1"}}));
        // Masks the display alone: text() still returns the real password, which is how the map
        // above can hold "old1".
        EXPECT_EQ(Control<QLineEdit>(d, 1011)->echoMode(), QLineEdit::Password);
        EXPECT_EQ(Control<QLineEdit>(d, 1008)->maxLength(), 5);
        EXPECT_EQ(Control<QLineEdit>(d, 1000)->maxLength(), 254);
        // Exactly one button of each group may be chosen. The processor buttons do not follow the
        // numbers in a row: type 3 is button 1035, and button 1040 is saved as type 7 further
        // down.
        for (int id : {1031, 1032, 1033, 1034, 1035, 1036, 1040, 1041}) EXPECT_EQ(Chosen(d, id), id == 1035) << id;
        // Here the button is 1037 plus DIALUP, so 1 gives 1038.
        for (int id : {1037, 1038, 1039}) EXPECT_EQ(Chosen(d, id), id == 1038) << id;
        Enter(d, 1000, "bob");
        Enter(d, 1008, "65000");
        Enter(d, 1011, "new2");
        Choose(d, 1040);
        Press(d, 1);
    }});
    Window().ActionOf(ui::CmdUserInformation)->trigger();
    Drain();
    EXPECT_TRUE(script.AllRun());
    // The connection stayed Dial-up: no IsopowNet dialog.
    EXPECT_EQ(script.titles, std::vector<std::string>{"User Information"});
    const std::string settings = Read("ISOPOW.INI");
    for (const char* line : {"UserName=bob\r\n", "ServerPort=65000\r\n", "Dialup=1\r\n", "CpuType=7\r\n"})
        EXPECT_NE(settings.find(line), std::string::npos) << line << " in " << settings;
    EXPECT_EQ(Password.Get(), "new2");
    EXPECT_EQ(GetOldPassword(), std::optional<std::string>("old1"));
    // The name is the new one while mail and team are unchanged, so the line has to be made from
    // the settings after OK.
    EXPECT_NE(Read("SOLUTION.TXT").find("User: Name bob Mail ann@example.org Team reds\r\n"), std::string::npos)
        << Read("SOLUTION.TXT");
}

TEST_F(DesktopTest, AChangeOfConnectionToOneNotManualOpensIsopowNetNext) {
    struct Case {
        int from, button;
        bool opens;
    };
    // Leaving connection 0 for either of the others opens the dialog. From 2, going to 0 does not,
    // and neither does choosing 2 again, which is no change.
    const Case cases[] = {{0, 1039, true}, {0, 1038, true}, {2, 1037, false}, {2, 1039, false}};
    ShowActive();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.from << " to " << c.button);
        DIALUP = c.from;
        // The menu is set to match the starting connection, since the last check looks at how it
        // changed.
        desktop.UpdateNetworkMenu(c.from != 0);
        ModalScript script({[&](QWidget* d) {
            Choose(d, c.button);
            Press(d, 1);
        }});
        Window().ActionOf(ui::CmdUserInformation)->trigger();
        // The IsopowNet dialog comes from the event queue, after this one closed.
        EXPECT_TRUE(Pump([&] { return script.titles.size() == (c.opens ? 2u : 1u); }));
        Drain();
        const std::vector<std::string> titles = c.opens ? std::vector<std::string>{"User Information", "IsopowNet"}
                                                        : std::vector<std::string>{"User Information"};
        EXPECT_EQ(script.titles, titles);
        EXPECT_EQ(Window().ActionOf(ui::CmdEnterNet)->isEnabled(), DIALUP != 0);
    }
}

TEST_F(DesktopTest, RandomPasswordFillsTenLettersOrDigitsAndTheDialogStaysOpen) {
    ShowActive();
    StorePassword("secret");
    std::vector<std::string> passwords;
    bool stayed = true;
    ModalScript script({[&](QWidget* d) {
        // This button carries a field name and not "button<n>", so Press cannot reach it.
        auto* button = d->findChild<QPushButton*>("field1012");
        ASSERT_NE(button, nullptr);
        for (int i = 0; i < 2; ++i) {
            // Clicked directly and not through the queue, because the new text is read on the next
            // line and the dialog is not meant to close.
            button->click();
            passwords.push_back(Text(d, 1011));
            stayed = stayed && d->isVisible() && QApplication::activeModalWidget() == d;
        }
        Press(d, 2);
    }});
    Window().ActionOf(ui::CmdUserInformation)->trigger();
    Drain();
    EXPECT_TRUE(script.AllRun());
    EXPECT_TRUE(stayed);
    ASSERT_EQ(passwords.size(), 2u);
    const QRegularExpression ten("^[0-9A-Za-z]{10}$");
    for (const std::string& p : passwords) EXPECT_TRUE(ten.match(QString::fromStdString(p)).hasMatch()) << p;
    // Two equal results in a row would point to a fixed or restarted sequence, not to chance, with
    // 62 characters for each of ten places.
    EXPECT_NE(passwords[0], passwords[1]);
    // Cancelled: the password stays.
    EXPECT_EQ(Password.Get(), "secret");
}

TEST_F(DesktopTest, TheAboutBoxShowsTheVersionTheContactAndTheIcon) {
    ShowActive();
    std::vector<std::string> texts;
    bool icon = false;
    ModalScript script({[&](QWidget* d) {
        EXPECT_EQ(d->objectName().toStdString(), "dialog150");
        // Labels serve for both text and picture: one with a pixmap counts as the icon, and the
        // others give their texts in the order they are found.
        for (QLabel* l : d->findChildren<QLabel*>()) {
            if (!l->pixmap().isNull())
                icon = true;
            else
                texts.push_back(l->text().toStdString());
        }
        Press(d, 1);
    }});
    Window().ActionOf(ui::CmdAbout)->trigger();
    EXPECT_TRUE(script.AllRun());
    EXPECT_TRUE(icon);
    ASSERT_FALSE(texts.empty());
    // Depends on the version label being the first text label in the dialog.
    EXPECT_EQ(texts[0], "Isopow Version 4.19");
    bool contact = false;
    // The address may stand inside a longer text, so each label is searched instead of compared.
    for (const std::string& t : texts) contact = contact || t.find(ContactAddress) != std::string::npos;
    EXPECT_TRUE(contact);
}

// ---------------------------------------------------------------------------
// 7. Centring.

TEST(DesktopCentringTest, TheTopLeftCentresTheBoxRoundingTowardsZero) {
    struct Case {
        QRect main;
        QSize box;
        QPoint expected;
    };
    // The first row worked out: (600 - 200) / 2 = 200 to the right of 100 gives 300, and (400 -
    // 100) / 2 = 150 below 50 gives 200. The third has a box larger than the window, so the
    // differences are negative and the rounding direction shows.
    const Case cases[] = {
        {{100, 50, 600, 400}, {200, 100}, {300, 200}},
        {{10, 10, 101, 101}, {50, 50}, {35, 35}},      // odd differences: 51 / 2 = 25
        {{0, 0, 300, 200}, {401, 301}, {-50, -50}},    // -101 / 2 = -50, not -51
        {{-40, 20, 100, 100}, {100, 100}, {-40, 20}},  // same size
    };
    for (const Case& c : cases)
        EXPECT_EQ(ui::CentredTopLeft(c.main, c.box), c.expected) << c.main.x() << "," << c.main.y();
}

// Uses one refused entry to get two boxes, the dialog and its message, and compares both frames
// with the main window's. The second half repeats the command with the window hidden.
TEST_F(DesktopTest, DialogsAndTheirMessagesOpenCentredOverTheShownWindowAndWhereTheSystemPutsThemWhenHidden) {
    // Partly off the screen's right and bottom: the system alone would keep
    // the boxes on the screen.
    Window().setGeometry(480, 520, 701, 501);
    ShowActive();
    std::vector<std::pair<QRect, QRect>> seen;  // main and box frames
    // Both frames are taken at the moment the box is up, title bar and border included, since it
    // is the frames that are centred on each other.
    const auto record = [&](QWidget* w) { seen.emplace_back(Window().frameGeometry(), w->frameGeometry()); };
    {
        ModalScript script({[&](QWidget* d) {
                                record(d);
                                // A power of 1 is refused, which brings up the message box the
                                // second step measures.
                                Enter(d, 1000, "1");
                                Press(d, 1);
                            },
                            [&](QWidget* box) {
                                record(box);
                                // Queued like Press, so that the step is finished before the box
                                // closes.
                                QMetaObject::invokeMethod(box, "accept", Qt::QueuedConnection);
                            },
                            [&](QWidget* d) { Press(d, 2); }});
        Window().ActionOf(ui::CmdNew)->trigger();
        Drain();
        EXPECT_TRUE(script.AllRun());
    }
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& [main, box] : seen) {
        // Integer division as in CentredTopLeft. The odd width 701 makes a difference of one pixel
        // in rounding visible.
        EXPECT_EQ(box.left(), main.left() + (main.width() - box.width()) / 2);
        EXPECT_EQ(box.top(), main.top() + (main.height() - box.height()) / 2);
    }

    // Hidden (in the tray): the system's place, whatever the window's.
    Window().hide();
    // A small window in the corner, so that the centred place lies far from where the system would
    // put a dialog.
    Window().setGeometry(0, 0, 200, 150);
    QRect hiddenBox;
    {
        ModalScript script({[&](QWidget* d) {
            hiddenBox = d->frameGeometry();
            // With the main window hidden the dialog has no parent, so its place and visibility do
            // not hang on a window that is not shown.
            EXPECT_EQ(d->parentWidget(), nullptr);
            Press(d, 2);
        }});
        // Called directly, as the commands must also work while the window and its menu bar are
        // hidden.
        Window().RunCommand(ui::CmdNew);
        Drain();
        EXPECT_TRUE(script.AllRun());
    }
    // The system's choice is not known in advance, so the check is merely that the place is not
    // the centred one.
    EXPECT_NE(hiddenBox.topLeft(), ui::CentredTopLeft(Window().frameGeometry(), hiddenBox.size()));
}

}  // namespace
}  // namespace isopow::test

// The platform has to be settled before the application object is created, because Qt picks its
// platform plugin at that moment.
int main(int argc, char** argv) {
    // Test discovery runs this at build time without the tests' environment:
    // offscreen unless told otherwise, so that no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return isopow::test::RunWindowTests(argc, argv, "desktop-test");
}
