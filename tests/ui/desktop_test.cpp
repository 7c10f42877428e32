// The desktop window, drawn offscreen: menus, keys, the run item, the
// output area, placement and the icon modes.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <functional>

#include "core/compute.h"
#include "core/format.h"
#include "core/install.h"
#include "core/settings.h"
#include "tests/support/corefixture.h"
#include "tests/support/testsearch.h"
#include "ui/desktop/commandtable.h"
#include "ui/desktop/desktopfrontend.h"
#include "ui/desktop/mainwindow.h"
#include "ui/desktop/outputview.h"

namespace isopow::test {
namespace {

using ui::MainWindow;

class Desktop : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        ::setenv("XDG_CONFIG_HOME", dir.File("config").c_str(), 1);
        Write("ISOPOW.INI", "CpuType=2\r\nCpuSpeed=100\r\nAutoInstall=1\r\nUserName=Ann\r\n");
        LoadSettings();
        ASSERT_TRUE(desktop.CreateMainWindow());
        SetCurrentFrontend(&desktop);
        Window()->show();
        Settle();
    }
    void TearDown() override {
        StopComputation();
        WaitForThreads();
        Settle();
        SetCurrentFrontend(nullptr);
        CoreTest::TearDown();
    }
    MainWindow* Window() const { return desktop.Window(); }
    static void Settle() {
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
    }
    // Processes events until `done` (at most 10 s).
    static bool Until(const std::function<bool()>& done) {
        for (int i = 0; i < 5000 && !done(); ++i) {
            QApplication::processEvents();
            QTest::qWait(2);
        }
        return done();
    }
    // Runs `act`, closing every modal box it opens; the boxes' titles.
    static std::vector<std::string> Boxes(const std::function<void()>& act) {
        std::vector<std::string> titles;
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&titles] {
            if (QWidget* box = QApplication::activeModalWidget()) {
                titles.push_back(box->windowTitle().toStdString());
                box->close();
            }
        });
        closer.start(5);
        act();
        Settle();
        return titles;
    }

    ui::DesktopFrontend desktop;
};

// Every text of a menu and its sub-menus.
void Collect(const QMenu* menu, std::vector<std::string>& texts) {
    for (const QAction* a : menu->actions()) {
        if (a->isSeparator()) continue;
        texts.push_back(a->text().toStdString());
        if (a->menu()) Collect(a->menu(), texts);
    }
}

bool Has(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

TEST_F(Desktop, EveryDialogCommandAnswersItsMenuItemAndItsKey) {
    struct Case {
        int command;
        const char* key;  // "" when the command has none
        const char* dialog;
    };
    const Case cases[] = {
        {ui::CmdNew, "Ctrl+N", "General computation"},     {ui::CmdAvl, "Ctrl+C", "Compute with AVL"},
        {ui::CmdComputeSum, "Ctrl+M", "Compute Sum"},      {ui::CmdScher, "Ctrl+H", "Scher's algorithm"},
        {ui::CmdResta, "Ctrl+R", "Resta's algorithm"},     {ui::CmdFast, "Ctrl+F", "Fast computation"},
        {ui::CmdMacLean, "Ctrl+A", "MacLean's algorithm"}, {ui::CmdPrime, "Ctrl+P", "Prime search"},
        {ui::CmdUserInformation, "Ctrl+U", "User Information"}, {ui::CmdAbout, "F1", "About Isopow"},
        {ui::CmdPreferences, "", "Preferences"},           {ui::CmdPriority, "", "Set Priority"},
        {ui::CmdMorpion, "", "Morpion"},                   {ui::CmdEnterNet, "Ctrl+E", "Enter IsopowNet"},
    };
    Window()->SetNetworkMenu(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialog);
        QAction* item = Window()->ActionOf(c.command);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(Boxes([item] { item->trigger(); }), std::vector<std::string>{c.dialog});
        if (*c.key) {
            const QKeySequence key(c.key);
            EXPECT_EQ(Boxes([this, key] { QTest::keySequence(Window(), key); }), std::vector<std::string>{c.dialog});
        }
    }
    // Cancelled or not, the User Information dialog records the names.
    EXPECT_NE(Read("SOLUTION.TXT").find("User: Name Ann\r\n"), std::string::npos);
    // Greyed: Enter IsopowNet in the manual mode, Help Topics always.
    Window()->SetNetworkMenu(false);
    EXPECT_TRUE(Boxes([this] { QTest::keySequence(Window(), QKeySequence("Ctrl+E")); }).empty());
    EXPECT_FALSE(Window()->ActionOf(ui::CmdHelpTopics)->isEnabled());
    EXPECT_TRUE(Boxes([this] { Window()->RunCommand(ui::CmdHelpTopics); }).empty());
}

TEST_F(Desktop, TheMenusHoldTheirItemsAndThePopupLeavesSomeOut) {
    std::vector<std::string> bar;
    for (const QAction* a : Window()->menuBar()->actions()) {
        bar.push_back(a->text().toStdString());
        Collect(a->menu(), bar);
    }
    for (const ui::MenuCommand& c : ui::MenuCommands) {
        if (*c.text) EXPECT_TRUE(Has(bar, c.text)) << c.text;
    }
    for (const char* title : {"Test", "Options", "Help", "&Game", "&Install"}) EXPECT_TRUE(Has(bar, title)) << title;

    std::unique_ptr<QMenu> popup(Window()->BuildPopup());
    std::vector<std::string> items;
    Collect(popup.get(), items);
    for (const char* gone : {"&Enter IsopowNet\tCtrl+E", "&Fast Computation\tCtrl+F", "M&ac Lean\tCtrl+A",
                             "&Prime search\tCtrl+P", "&Play Morpion", "&Game"})
        EXPECT_FALSE(Has(items, gone)) << gone;
    for (const char* kept : {"&New\tCtrl+N", "&Status\tCtrl+S", "C&ontinue\tCtrl+O", "&Tray Icon", "Normal Install"})
        EXPECT_TRUE(Has(items, kept)) << kept;
}

TEST_F(Desktop, TheRunItemFollowsARealSearch) {
    RegisterSearch(WorkSum, PollingTestSearch);
    TestSearchMsPerValue = 20;
    Write("WORKSUM.INI", "SUM=4,100,400,2,2\r\n");
    QAction* run = Window()->RunAction();
    QAction* sum = Window()->ActionOf(ui::CmdComputeSum);
    EXPECT_EQ(run->text().toStdString(), "C&ontinue\tCtrl+O");
    QTest::keySequence(Window(), QKeySequence("Ctrl+O"));
    ASSERT_TRUE(Until([&] { return run->text() == "Stop\tESC"; }));
    EXPECT_FALSE(sum->isEnabled());
    // The popup's run item always reads Continue.
    std::unique_ptr<QMenu> popup(Window()->BuildPopup());
    std::vector<std::string> items;
    Collect(popup.get(), items);
    EXPECT_TRUE(Has(items, "C&ontinue\tCtrl+O"));

    std::vector<std::string> seen;
    QObject::connect(run, &QAction::changed, [&] { seen.push_back(run->text().toStdString()); });
    QTest::keyClick(Window(), Qt::Key_Escape);
    ASSERT_TRUE(Until([&] { return run->text() == "C&ontinue\tCtrl+O"; }));
    EXPECT_TRUE(Has(seen, "Stopping\tESC"));
    EXPECT_TRUE(sum->isEnabled());
    EXPECT_NE(Read("WORKSUM.INI").find("SUM=4,"), std::string::npos);
    RegisterSearch(WorkSum, nullptr);
}

TEST_F(Desktop, TheOutputAreaShowsTheNewestLinesAtTheBottomAndRewritesTheLastOne) {
    ui::OutputView* view = Window()->Output();
    const int h = view->LineHeight();
    const auto strip = [view, h](int fromBottom) {
        const QImage image = view->grab().toImage();
        return image.copy(0, image.height() - 4 - h * (fromBottom + 1), image.width(), h);
    };
    const auto inked = [](const QImage& img) {
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (qGray(img.pixel(x, y)) < 128) return true;
        return false;
    };
    EXPECT_FALSE(inked(strip(0)));
    PrintText("first line\nsecond line\n");
    Settle();
    const QImage last = strip(0), above = strip(1);
    EXPECT_TRUE(inked(last));
    EXPECT_TRUE(inked(above));
    OverwriteLastLine = 1;
    PrintText("a replaced line, longer than the one before\n");
    Settle();
    EXPECT_EQ(OutputLine(1), "a replaced line, longer than the one before");
    EXPECT_EQ(OutputLine(2), "first line");
    EXPECT_NE(strip(0), last);
    EXPECT_EQ(strip(1), above);
    // Forty-eight more lines: the oldest are gone, 47 at most are drawn.
    for (int i = 0; i < 48; ++i) PrintText(Format("line %d\n", i));
    Settle();
    EXPECT_EQ(OutputLine(47), "line 1");
    EXPECT_EQ(OutputLine(48), "");
}

TEST_F(Desktop, ThePlaceIsKeptAndOneOffEveryScreenIgnored) {
    desktop.PrepareFirstShow(ShowState::Normal, WindowRect{30, 40, 530, 440});
    Settle();
    auto place = desktop.NormalPlacement();
    ASSERT_TRUE(place);
    EXPECT_EQ(place->left, 30);
    EXPECT_EQ(place->top, 40);
    EXPECT_EQ(place->right, 530);
    EXPECT_EQ(place->bottom, 440);
    PrepareShutdown();
    for (const char* line : {"Left=30\r\n", "Top=40\r\n", "Right=530\r\n", "Bottom=440\r\n"})
        EXPECT_NE(Read("ISOPOW.INI").find(line), std::string::npos) << line;
    SetCurrentFrontend(&desktop);
    ShuttingDown = 0;
    desktop.PrepareFirstShow(ShowState::Normal, WindowRect{-5000, -5000, -4000, -4500});
    Settle();
    EXPECT_EQ(desktop.NormalPlacement()->left, 30);
}

TEST_F(Desktop, TheIconModesFlipTheirSettingsInOrder) {
    QAction* tray = Window()->ActionOf(ui::CmdTrayIcon);
    QAction* none = Window()->ActionOf(ui::CmdNoIcon);
    EXPECT_TRUE(Boxes([tray] { tray->trigger(); }).empty());
    EXPECT_EQ(TrayIcon.load(), 1);
    EXPECT_TRUE(tray->isChecked());
    const std::string written = Read("ISOPOW.INI");
    ASSERT_NE(written.find("HideIcon=0\r\n"), std::string::npos) << written;
    EXPECT_LT(written.find("HideIcon=0\r\n"), written.find("TrayIcon=1\r\n")) << written;
    // No Icon: the tray icon goes, with the warning, once.
    EXPECT_EQ(Boxes([none] { none->trigger(); }), std::vector<std::string>{"Warning"});
    EXPECT_EQ(HideIcon.load(), 1);
    EXPECT_EQ(TrayIcon.load(), 0);
    EXPECT_TRUE(none->isChecked());
    EXPECT_FALSE(tray->isChecked());
    EXPECT_FALSE(Window()->Tray()->isVisible());
    // Off again: no icon comes back.
    EXPECT_TRUE(Boxes([none] { none->trigger(); }).empty());
    EXPECT_EQ(HideIcon.load(), 0);
    EXPECT_EQ(TrayIcon.load(), 0);
    EXPECT_NE(Read("ISOPOW.INI").find("HideIcon=0\r\nTrayIcon=0\r\n"), std::string::npos);
    // Tray Icon on clears No Icon.
    none->trigger();
    Boxes([] {});
    tray->trigger();
    EXPECT_EQ(HideIcon.load(), 0);
    EXPECT_EQ(TrayIcon.load(), 1);
}

TEST_F(Desktop, InstallAndUninstallChangeTheAutostartEntryAndTheMenu) {
    const std::string entry = dir.File("config") + "/autostart/isopow.desktop";
    ReadAutostartState();
    Window()->SetInstallMenu(Installed);
    EXPECT_FALSE(Window()->ActionOf(ui::CmdUninstall)->isEnabled());
    Window()->ActionOf(ui::CmdNormalInstall)->trigger();
    EXPECT_TRUE(FileExists(entry));
    EXPECT_TRUE(Window()->ActionOf(ui::CmdUninstall)->isEnabled());
    EXPECT_TRUE(Window()->ActionOf(ui::CmdNormalInstall)->isChecked());
    Window()->ActionOf(ui::CmdUninstall)->trigger();
    EXPECT_FALSE(FileExists(entry));
    EXPECT_FALSE(Window()->ActionOf(ui::CmdUninstall)->isEnabled());
}

TEST_F(Desktop, MinimisingKeepsTheWindowReachableWithoutATray) {
    TrayIcon = 1;
    Window()->showMinimized();
    Settle();
    // The offscreen desktop has no tray: the window is not hidden.
    EXPECT_EQ(Window()->isVisible(), !QSystemTrayIcon::isSystemTrayAvailable());
    Window()->ToggleShown();
    Settle();
    const bool shown = Window()->isVisible();
    Window()->ToggleShown();
    Settle();
    EXPECT_NE(Window()->isVisible(), shown);
}

}  // namespace
}  // namespace isopow::test

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
