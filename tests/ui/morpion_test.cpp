// The Morpion window: the mouse modes and the titles on their own, then the
// window in-process on the offscreen platform (opening, the mouse, the popup,
// the file dialogs and the painted pixels).
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/compute.h"
#include "core/state.h"
#include "morpion/game.h"
#include "morpion/interaction.h"
#include "tests/support/corefixture.h"
#include "tests/ui/mainloop.h"
#include "tests/ui/modal.h"
#include "ui/desktop/commandtable.h"
#include "ui/desktop/desktopfrontend.h"
#include "ui/desktop/mainwindow.h"
#include "ui/desktop/morpionwindow.h"

namespace isopow::test {
namespace {

using morpion::BoardPoint;
using morpion::Game;
using morpion::Interaction;

// ---------------------------------------------------------------------------
// 1. The interaction without a window: a client area of 520 x 520, so that
// point (x, y) stands at pixel (20x, 20y).

constexpr int Side = 520, Cell = Side / morpion::BoardSize;

// One mouse move and the state expected right after it. The end point is compared only when the
// mode is ModeDragging, so rows of other modes leave it empty.
struct Step {
    int x, y;  // the mouse, in pixels
    bool held;
    int mode;  // expected afterwards
    BoardPoint start, end;
};

// Moves the mouse through `steps` and checks the mode and the points after
// each move.
void Walk(Interaction& in, Game& game, const std::vector<Step>& steps) {
    // The steps share one Interaction and one Game, so each row starts from what the row before it
    // left behind; reordering rows changes what they test.
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE(testing::Message() << "move " << i << " to " << s.x << "," << s.y << (s.held ? " held" : ""));
        in.MouseMove(game, s.x, s.y, s.held, Side, Side);
        EXPECT_EQ(in.Mode(), s.mode);
        EXPECT_EQ(in.StartPoint(), s.start);
        // Outside a drag the end point has no expected value, so it is not looked at.
        if (s.mode == morpion::ModeDragging) {
            EXPECT_EQ(in.EndPoint(), s.end);
        }
    }
}

// Turns a board coordinate into a pixel: Px(11) is 11 * 20 = 220. Small offsets added to it stay
// on the same point as long as that point remains the nearest one.
int Px(int point) { return point * Cell; }

// Takes one line from hover to release. Direction 0 runs leftwards, so the snapped end lies four
// steps from the start, at 11 - 4 = 7 in the same row, wherever along that row the mouse is.
TEST(MorpionInteraction, ADragInALegalDirectionSnapsToTheLineAndPlaysItOnRelease) {
    Game game;
    Interaction in;
    // (11, 11) ends the row 8..11 of the cross: the line leftwards to (7, 11).
    Walk(in, game,
         {{-15, -15, false, morpion::ModeIdle, {0, 0}, {}},
          {Px(11), Px(11), false, morpion::ModeHover, {11, 11}, {}},
          {Px(11) + 3, Px(11) - 2, true, morpion::ModePressed, {11, 11}, {}},
          // Two points to the left, a little below: snapped to the far end.
          {Px(9), Px(11) + 4, true, morpion::ModeDragging, {11, 11}, {7, 11}},
          {Px(10), Px(11), true, morpion::ModeDragging, {11, 11}, {7, 11}}});
    // While the button is held the line is only a proposal, so the game must not have changed yet.
    EXPECT_EQ(game.MoveCount(), 0);
    EXPECT_FALSE(game.Occupied(7, 11));
    // The button released over the same direction: the line is played.
    EXPECT_TRUE(in.MouseMove(game, Px(9), Px(11), false, Side, Side));
    // MouseMove learns of the release from a move with held false. It plays the line and falls
    // back to idle, although the mouse stands on a board point, where a plain move would hover.
    EXPECT_EQ(in.Mode(), morpion::ModeIdle);
    ASSERT_EQ(game.MoveCount(), 1);
    EXPECT_EQ(game.MoveAt(0), (morpion::Move{11, 11, 0}));
    EXPECT_TRUE(game.Occupied(7, 11));
}

TEST(MorpionInteraction, IllegalDirectionsAndReleasesOffTheBoardPlayNothing) {
    struct Case {
        const char* name;
        std::vector<Step> drag;  // from the press on (11, 11)
        int releaseX, releaseY;
    };
    const Case cases[] = {
        // Up and right from (11, 11) only (14, 8) is on the board: the end
        // follows the mouse.
        {"illegal direction",
         {{Px(13), Px(9), true, morpion::ModeDragging, {11, 11}, {13, 9}},
          {Px(14), Px(8), true, morpion::ModeDragging, {11, 11}, {14, 8}}},
         Px(14),
         Px(8)},
        {"back on the start point",
         {{Px(9), Px(11), true, morpion::ModeDragging, {11, 11}, {7, 11}},
          {Px(11), Px(11), true, morpion::ModeDragging, {11, 11}, {11, 11}}},
         Px(11),
         Px(11)},
        {"released left of the board",
         {{Px(9), Px(11), true, morpion::ModeDragging, {11, 11}, {7, 11}}},
         -Cell,
         Px(11)},
        {"released below the board", {{Px(9), Px(11), true, morpion::ModeDragging, {11, 11}, {7, 11}}}, Px(9), Px(26)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game game;
        Interaction in;
        Walk(in, game,
             {{Px(11), Px(11), false, morpion::ModeHover, {11, 11}, {}},
              {Px(11), Px(11), true, morpion::ModePressed, {11, 11}, {}}});
        Walk(in, game, c.drag);
        EXPECT_TRUE(in.MouseMove(game, c.releaseX, c.releaseY, false, Side, Side));
        EXPECT_EQ(in.Mode(), morpion::ModeIdle);
        EXPECT_EQ(game.MoveCount(), 0);
        EXPECT_EQ(game.CountLegalMoves(), 28);
    }
}

// Goes through the modes with one Interaction. The start point outlives a move off the board:
// after (25, 25) the idle rows still expect (25, 25), and only a new hover replaces it.
TEST(MorpionInteraction, TheModesGoFromIdleToHoverToPressedToDraggingAndBack) {
    Game game;
    Interaction in;
    // A pixel belongs to the nearest point, half a cell being 10 px. Thus 509 is still column 25
    // and 510 is off the board, while -10 is column 0 and -11 is off. In the last drag no line
    // leads upwards from (8, 10), so the end follows the mouse to row -2, the point nearest to
    // pixel -50.
    Walk(in, game,
         {// Nearest points: 29 px is still column 1, 30 px is column 2.
          {29, 30, false, morpion::ModeHover, {1, 2}, {}},
          // The button held where no line starts: still hovering.
          {0, 0, true, morpion::ModeHover, {0, 0}, {}},
          {Px(25) + 9, Px(25) + 9, true, morpion::ModeHover, {25, 25}, {}},
          // Off the board (right of column 25, left of column 0): idle.
          {Px(25) + 10, Px(3), false, morpion::ModeIdle, {25, 25}, {}},
          {-11, Px(3), false, morpion::ModeIdle, {25, 25}, {}},
          {-10, Px(3), false, morpion::ModeHover, {0, 3}, {}},
          // (8, 10) starts the column x = 8 downwards: pressed, then dragging.
          {Px(8), Px(10), false, morpion::ModeHover, {8, 10}, {}},
          {Px(8), Px(10), true, morpion::ModePressed, {8, 10}, {}},
          {Px(8), Px(12), true, morpion::ModeDragging, {8, 10}, {8, 14}},
          // Dragging stays dragging off the board while the button is held.
          {Px(8), -50, true, morpion::ModeDragging, {8, 10}, {8, -2}},
          {Px(8), -50, false, morpion::ModeIdle, {8, 10}, {}}});
    EXPECT_EQ(game.MoveCount(), 0);

    // A repaint only when something changed.
    EXPECT_TRUE(in.MouseMove(game, Px(5), Px(5), false, Side, Side));
    // Pixel (102, 97) is still nearest to (5, 5) and the mode stays hover, so nothing has to be
    // redrawn; the move to (6, 5) changes the point and does need it.
    EXPECT_FALSE(in.MouseMove(game, Px(5) + 2, Px(5) - 3, false, Side, Side));
    EXPECT_TRUE(in.MouseMove(game, Px(6), Px(5), false, Side, Side));
    in.ResetMode();
    EXPECT_EQ(in.Mode(), morpion::ModeIdle);

    // Cells of another shape: 260 x 520 gives 10 x 20; a client area
    // narrower than the board holds no point.
    in.MouseMove(game, 45, 45, false, 260, 520);
    EXPECT_EQ(in.StartPoint(), (BoardPoint{5, 2}));
    // 25 / 26 is 0 in integer division, so the cells have no width and no column can be worked
    // out; the hover of the move before must end in idle.
    in.MouseMove(game, 10, 10, false, 25, 520);
    EXPECT_EQ(in.Mode(), morpion::ModeIdle);
}

// The title is built on request from the game and the start point, so the test changes one of the
// two and asks again. Before any mouse move the position reads 0,0.
TEST(MorpionInteraction, TheTitleGivesTheScoreTheLinesAndThePointOrTheEndOfTheGame) {
    Game game;
    Interaction in;
    EXPECT_EQ(in.Title(game), "Morpion: Score= 0  Moves= 28 Pos=0,0");
    in.MouseMove(game, Px(11), Px(11), false, Side, Side);
    game.PlayLine(11, 11, 0, true);
    // The number of legal moves is read from the game, since a played line uses up some possible
    // lines and opens others. The next check makes sure it differs from the opening count, so that
    // a stale 28 in the title could not pass.
    EXPECT_EQ(in.Title(game), "Morpion: Score= 1  Moves= " + std::to_string(game.CountLegalMoves()) + " Pos=11,11");
    EXPECT_NE(game.CountLegalMoves(), 28);

    morpion::Random random(17);
    // The random game goes on from the line already on the board and stops when no legal line is
    // left. That is what switches the title to its finished form, which gives no position.
    game.PlayRandomGame(random);
    ASSERT_EQ(game.CountLegalMoves(), 0);
    ASSERT_GT(game.MoveCount(), 1);
    EXPECT_EQ(in.Title(game), "Finished: (Score= " + std::to_string(game.MoveCount()) + "  Moves= 0)");

    // Toggling the hints and resetting.
    EXPECT_FALSE(in.HideHints());
    in.ToggleHints();
    EXPECT_TRUE(in.HideHints());
    // At this point the hints are hidden and the mode is still hover from the move to (11, 11), so
    // one Reset has to undo both.
    in.Reset();
    EXPECT_FALSE(in.HideHints());
    EXPECT_EQ(in.Mode(), morpion::ModeIdle);
}

// ---------------------------------------------------------------------------
// 2. The window.

class MorpionWindowTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        ASSERT_TRUE(desktop.CreateMainWindow());
        SetCurrentFrontend(&desktop);
        morpion::TheGame().ResetBoard();
        morpion::TheInteraction().Reset();
        Computation.morpionPainting = 0;
    }
    void TearDown() override {
        Drain();
        CoreTest::TearDown();
        morpion::TheGame().ResetBoard();
        morpion::TheInteraction().Reset();
    }
    static void Drain() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    ui::MainWindow& Main() { return *desktop.Window(); }
    // Play Morpion from the Game menu; the window painted once.
    ui::MorpionWindow* Open() {
        Main().ActionOf(ui::CmdMorpion)->trigger();
        ui::MorpionWindow* w = Main().Morpion();
        EXPECT_NE(w, nullptr);
        if (!w) return nullptr;
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
        Paint(w);
        return w;
    }
    static void Paint(QWidget* w) {
        w->repaint();
        Drain();
    }
    static std::string Title(QWidget* w) { return w->windowTitle().toStdString(); }
    // The pixel of a board point.
    static QPoint At(QWidget* w, int x, int y) {
        return {x * (w->width() / morpion::BoardSize), y * (w->height() / morpion::BoardSize)};
    }
    static void Move(QWidget* w, QPoint at, bool held) {
        QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(w->mapToGlobal(at)), Qt::NoButton,
                         held ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(w, &move);
    }
    static void Button(QWidget* w, QEvent::Type type, Qt::MouseButton button, QPoint at) {
        QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), button,
                      type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::MouseButtons(Qt::NoButton),
                      Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
    static QImage Grab(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    static std::string Colour(const QImage& image, QPoint p) {
        const QRgb c = image.pixel(p);
        return std::to_string(qRed(c)) + "," + std::to_string(qGreen(c)) + "," + std::to_string(qBlue(c));
    }
    // Plays `count` lines, each the first legal one.
    static void PlayFirstLines(int count) {
        Game& game = morpion::TheGame();
        for (int i = 0; i < count; ++i) {
            int mx = -1, my = 0, md = 0;
            game.ForEachLegalMove([&](int x, int y, int d) {
                if (mx < 0) mx = x, my = y, md = d;
            });
            ASSERT_GE(mx, 0);
            game.PlayLine(mx, my, md, true);
        }
    }

    ui::DesktopFrontend desktop;
};

TEST_F(MorpionWindowTest, PlayMorpionOpensTheWindowAndOpeningItAgainKeepsTheWindowAndTheGame) {
    ui::MorpionWindow* w = Open();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->isWindow());
    EXPECT_EQ(w->parentWidget(), nullptr);
    EXPECT_TRUE(w->hasMouseTracking());
    EXPECT_EQ(Title(w), "Morpion: Score= 0  Moves= 28 Pos=0,0");
    // The program's icon, as the main window has it.
    ASSERT_FALSE(w->windowIcon().isNull());
    EXPECT_EQ(w->windowIcon().pixmap(16).toImage(), Main().windowIcon().pixmap(16).toImage());

    // A line, the mouse over a point, then the window closed: the game stays.
    morpion::TheGame().PlayLine(11, 11, 0, true);
    Move(w, At(w, 12, 17), false);
    EXPECT_EQ(morpion::TheInteraction().Mode(), morpion::ModeHover);
    w->close();
    Drain();
    EXPECT_FALSE(w->isVisible());

    const QPointer<ui::MorpionWindow> first = w;
    w = Open();
    EXPECT_EQ(w, first.data());
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(morpion::TheInteraction().Mode(), morpion::ModeIdle);
    EXPECT_EQ(morpion::TheGame().MoveCount(), 1);
    EXPECT_EQ(Title(w),
              "Morpion: Score= 1  Moves= " + std::to_string(morpion::TheGame().CountLegalMoves()) + " Pos=12,17");

    // Closing the main window destroys the game window, not the game. It
    // ends the main loop: run one for it.
    bool goneAtClose = false;
    QTimer::singleShot(0, [&] {
        Main().close();
        goneAtClose = first.isNull();
    });
    EXPECT_EQ(RunMainLoopGuarded(desktop), 0);
    EXPECT_TRUE(goneAtClose);
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(morpion::TheGame().MoveCount(), 1);
    ShuttingDown = 0;
    SetCurrentFrontend(&desktop);
}

TEST_F(MorpionWindowTest, MouseMovesWithTheButtonHeldPlayALegalLineAndNothingElse) {
    struct Case {
        const char* name;
        BoardPoint from, over;
        bool plays;
        morpion::Move move;
    };
    const Case cases[] = {
        {"legal, snapped", {11, 11}, {10, 11}, true, {11, 11, 0}},
        {"legal, downwards", {8, 10}, {8, 13}, true, {8, 10, 2}},
        {"illegal direction", {11, 11}, {13, 9}, false, {}},
    };
    ui::MorpionWindow* w = Open();
    ASSERT_NE(w, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        morpion::TheGame().ResetBoard();
        const QPoint from = At(w, c.from.x, c.from.y), over = At(w, c.over.x, c.over.y);
        // Presses and releases alone do nothing.
        Button(w, QEvent::MouseButtonPress, Qt::LeftButton, from);
        Button(w, QEvent::MouseButtonRelease, Qt::LeftButton, from);
        EXPECT_EQ(morpion::TheInteraction().Mode(), morpion::ModeIdle);
        Move(w, from, false);
        Move(w, from, true);
        EXPECT_EQ(morpion::TheInteraction().Mode(), morpion::ModePressed);
        Move(w, over, true);
        EXPECT_EQ(morpion::TheInteraction().Mode(), morpion::ModeDragging);
        Button(w, QEvent::MouseButtonRelease, Qt::LeftButton, over);
        EXPECT_EQ(morpion::TheGame().MoveCount(), 0);
        Move(w, over, false);
        EXPECT_EQ(morpion::TheInteraction().Mode(), morpion::ModeIdle);
        ASSERT_EQ(morpion::TheGame().MoveCount(), c.plays ? 1 : 0);
        if (c.plays) {
            EXPECT_EQ(morpion::TheGame().MoveAt(0), c.move);
        }
        Paint(w);
        EXPECT_EQ(Title(w), "Morpion: Score= " + std::to_string(c.plays ? 1 : 0) +
                                "  Moves= " + std::to_string(morpion::TheGame().CountLegalMoves()) +
                                " Pos=" + std::to_string(c.from.x) + "," + std::to_string(c.from.y));
    }
}

TEST_F(MorpionWindowTest, ThePopupHoldsItsItemsAndEachCarriesOutItsCommand) {
    ui::MorpionWindow* w = Open();
    ASSERT_NE(w, nullptr);
    std::unique_ptr<QMenu> popup(w->BuildPopup());
    std::vector<std::string> texts;
    for (QAction* a : popup->actions()) texts.push_back(a->text().toStdString());
    EXPECT_EQ(texts, (std::vector<std::string>{"&Take Back", "&New", "Toggle Show &Moves", "&Save Game", "&Load Game",
                                               "&Play Random Game"}));
    auto item = [&](const char* text) {
        for (QAction* a : popup->actions())
            if (a->text() == text) return a;
        ADD_FAILURE() << "no item " << text;
        return popup->addAction("none");
    };
    Game& game = morpion::TheGame();

    // Take Back with no move leaves the cross; after three moves, the first two.
    item("&Take Back")->trigger();
    EXPECT_EQ(game.MoveCount(), 0);
    EXPECT_EQ(game.CountLegalMoves(), 28);
    PlayFirstLines(3);
    const morpion::Move first = game.MoveAt(0), second = game.MoveAt(1), third = game.MoveAt(2);
    item("&Take Back")->trigger();
    ASSERT_EQ(game.MoveCount(), 2);
    EXPECT_EQ(game.MoveAt(0), first);
    EXPECT_EQ(game.MoveAt(1), second);
    EXPECT_TRUE(game.IsLegal(third.x, third.y, third.d));

    item("&Play Random Game")->trigger();
    EXPECT_EQ(game.CountLegalMoves(), 0);
    EXPECT_GT(game.MoveCount(), 2);
    Paint(w);
    EXPECT_EQ(Title(w), "Finished: (Score= " + std::to_string(game.MoveCount()) + "  Moves= 0)");

    item("&New")->trigger();
    EXPECT_EQ(game.MoveCount(), 0);
    EXPECT_EQ(game.CountLegalMoves(), 28);

    item("Toggle Show &Moves")->trigger();
    EXPECT_TRUE(morpion::TheInteraction().HideHints());
    item("Toggle Show &Moves")->trigger();
    EXPECT_FALSE(morpion::TheInteraction().HideHints());

    // The right button opens the popup itself.
    Button(w, QEvent::MouseButtonPress, Qt::RightButton, At(w, 3, 3));
    auto* shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shown->actions().size(), 6);
    EXPECT_EQ(shown->actions()[5]->text(), "&Play Random Game");
    shown->close();
    Drain();
    EXPECT_EQ(game.MoveCount(), 0);
}

TEST_F(MorpionWindowTest, SaveGameAndLoadGameGoThroughTheirFileDialogs) {
    ui::MorpionWindow* w = Open();
    ASSERT_NE(w, nullptr);
    Game& game = morpion::TheGame();
    PlayFirstLines(10);
    const std::string saved = game.SaveBytes();
    std::vector<std::string> titles;
    auto answer = [&](const QString& name, bool accept) {
        return [&titles, name, accept](QWidget* d) {
            auto* dialog = qobject_cast<QFileDialog*>(d);
            ASSERT_NE(dialog, nullptr);
            titles.push_back(dialog->windowTitle().toStdString());
            EXPECT_EQ(dialog->nameFilters(), QStringList{"Morpion File (*.MOR)"});
            EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir::current().canonicalPath());
            EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
            if (dialog->acceptMode() == QFileDialog::AcceptSave) {
                EXPECT_EQ(dialog->defaultSuffix(), "MOR");
            }
            // The name and the answer in one go: the dialog's folder view,
            // filled from another thread, may clear a name typed earlier.
            if (!name.isEmpty()) dialog->selectFile(name);
            if (!accept) {
                dialog->reject();
                return;
            }
            ASSERT_FALSE(dialog->selectedFiles().isEmpty());
            static_cast<QDialog*>(dialog)->accept();
            EXPECT_FALSE(dialog->isVisible());
        };
    };

    {
        ModalScript steps({answer("ten", true)});
        w->RunCommand(ui::CmdMorpionSave);
        EXPECT_TRUE(steps.AllRun());
    }
    EXPECT_EQ(Read("ten.MOR").size(), 30u);
    EXPECT_EQ(Read("ten.MOR"), saved);

    // A cancelled load, then a file that is not whole records: nothing.
    Write("odd.MOR", saved + "x");
    game.ResetBoard();
    {
        ModalScript steps({answer("ten.MOR", false), answer("odd.MOR", true)});
        w->RunCommand(ui::CmdMorpionLoad);
        w->RunCommand(ui::CmdMorpionLoad);
        EXPECT_TRUE(steps.AllRun());
    }
    EXPECT_EQ(game.MoveCount(), 0);
    EXPECT_EQ(game.CountLegalMoves(), 28);

    {
        ModalScript steps({answer("ten.MOR", true)});
        w->RunCommand(ui::CmdMorpionLoad);
        EXPECT_TRUE(steps.AllRun());
    }
    EXPECT_EQ(game.MoveCount(), 10);
    EXPECT_EQ(game.SaveBytes(), saved);
    EXPECT_EQ(titles,
              (std::vector<std::string>{"Save game state", "Load game state", "Load game state", "Load game state"}));
    Paint(w);
    EXPECT_EQ(Title(w), "Morpion: Score= 10  Moves= " + std::to_string(game.CountLegalMoves()) + " Pos=0,0");
}

TEST_F(MorpionWindowTest, ThePaintingShowsTheStarsTheLinesTheHintsAndTheSelection) {
    ui::MorpionWindow* w = Open();
    ASSERT_NE(w, nullptr);
    const std::string black = "0,0,0", grey = "192,192,192", blue = "0,0,255", red = "255,0,0";
    const QPoint star[] = {{-2, -2}, {-1, -1}, {0, 0}, {1, 1}, {2, 2},  {-2, 2}, {-1, 1}, {1, -1}, {2, -2},
                           {0, -2},  {0, -1},  {0, 1}, {0, 2}, {-2, 0}, {-1, 0}, {1, 0},  {2, 0}};
    const QPoint outside[] = {{3, 3}, {-3, -3}, {3, -3}, {0, 3}, {3, 0}, {-3, 0}, {0, -3}, {1, 2}, {-2, 1}};
    // A star's pixels, and (for a point that no line leaves) the grey ring
    // around it: each stroke ends one pixel short.
    auto expectStar = [&](const QImage& image, int x, int y, const std::string& colour, bool alone = true) {
        const QPoint p = At(w, x, y);
        for (QPoint o : star)
            EXPECT_EQ(Colour(image, p + o), colour) << "star " << x << "," << y << " + " << o.x() << "," << o.y();
        if (!alone) return;
        for (QPoint o : outside)
            EXPECT_EQ(Colour(image, p + o), grey) << "around " << x << "," << y << " + " << o.x() << "," << o.y();
    };
    auto blueCount = [](const QImage& image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) n += image.pixel(x, y) == qRgb(0, 0, 255);
        return n;
    };
    // The empty points of the possible lines.
    std::set<std::pair<int, int>> hints;
    morpion::TheGame().ForEachLegalMove([&](int x, int y, int d) {
        for (int k = 0; k < 5; ++k) {
            const int hx = x + k * morpion::StepX[d], hy = y + k * morpion::StepY[d];
            if (!morpion::TheGame().Occupied(hx, hy)) hints.insert({hx, hy});
        }
    });

    QImage image = Grab(w);
    ASSERT_GE(w->width() / morpion::BoardSize, 8);
    ASSERT_GE(w->height() / morpion::BoardSize, 8);
    EXPECT_EQ(Colour(image, At(w, 3, 3)), grey);
    expectStar(image, 8, 11, black);
    expectStar(image, 14, 17, black);
    // (7, 11) is the empty point of the line leftwards from (11, 11).
    const QPoint h = At(w, 7, 11);
    for (QPoint o : {QPoint(-1, -1), QPoint(-1, 1), QPoint(0, 0), QPoint(1, -1), QPoint(1, 1)})
        EXPECT_EQ(Colour(image, h + o), blue);
    for (QPoint o : {QPoint(0, 1), QPoint(1, 0), QPoint(-1, 0), QPoint(0, -1)}) EXPECT_EQ(Colour(image, h + o), grey);
    EXPECT_EQ(blueCount(image), 5 * static_cast<int>(hints.size()));

    morpion::TheInteraction().ToggleHints();
    image = Grab(w);
    EXPECT_EQ(blueCount(image), 0);
    morpion::TheInteraction().ToggleHints();

    // Hovering draws the point's star in red; dragging, a red line.
    Move(w, At(w, 11, 11), false);
    image = Grab(w);
    expectStar(image, 11, 11, red);
    Move(w, At(w, 11, 11), true);
    Move(w, At(w, 13, 11), true);  // up against the cross: follows the mouse
    image = Grab(w);
    const QPoint s = At(w, 11, 11), e = At(w, 13, 11);
    EXPECT_EQ(Colour(image, (s + e) / 2), red);
    EXPECT_EQ(Colour(image, e - QPoint(1, 0)), red);
    EXPECT_NE(Colour(image, e), red);  // the stroke stops short of its end
    Move(w, At(w, 9, 11), true);       // leftwards: snapped to (7, 11)
    image = Grab(w);
    EXPECT_EQ(Colour(image, (At(w, 7, 11) + At(w, 8, 11)) / 2), red);

    // The played line: unit strokes between its points, in black.
    Move(w, At(w, 9, 11), false);
    ASSERT_EQ(morpion::TheGame().MoveCount(), 1);
    image = Grab(w);
    for (int x = 7; x < 11; ++x) {
        const QPoint mid = (At(w, x, 11) + At(w, x + 1, 11)) / 2;
        EXPECT_EQ(Colour(image, mid), black) << x;
        EXPECT_EQ(Colour(image, mid + QPoint(0, 3)), grey) << x;
    }
    expectStar(image, 7, 11, black, false);
    EXPECT_EQ(Colour(image, At(w, 7, 11) + QPoint(3, 0)), black);
    EXPECT_EQ(Colour(image, At(w, 7, 11) + QPoint(-3, 0)), grey);

    // A paint while one is running is skipped: the title stays.
    const std::string before = Title(w);
    morpion::TheGame().PlayLine(8, 10, 2, true);
    Computation.morpionPainting = 1;
    Paint(w);
    EXPECT_EQ(Title(w), before);
    Computation.morpionPainting = 0;
    Paint(w);
    EXPECT_NE(Title(w), before);
    EXPECT_EQ(Title(w).rfind("Morpion: Score= 2  ", 0), 0u) << Title(w);
}

}  // namespace
}  // namespace isopow::test
