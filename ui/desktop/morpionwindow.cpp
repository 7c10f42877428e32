#include "ui/desktop/morpionwindow.h"

#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <cstdlib>

#include "core/compute.h"
#include "core/state.h"
#include "morpion/game.h"
#include "morpion/interaction.h"
#include "ui/desktop/centring.h"
#include "ui/desktop/commandtable.h"

namespace isopow::ui {

namespace {

using morpion::BoardGeometry;
using morpion::BoardSize;
using morpion::Game;
using morpion::StepX;
using morpion::StepY;

const QRgb Background = qRgb(192, 192, 192);
const QRgb Black = qRgb(0, 0, 0);
const QRgb Red = qRgb(255, 0, 0);
const QRgb Blue = qRgb(0, 0, 255);
const char* FileFilter = "Morpion File (*.MOR)";

// The board is drawn pixel by pixel into an image, so that every stroke has
// exactly its pixels whatever the painter's rasterisation does.
class Canvas {
public:
    explicit Canvas(QImage& image) : image_(image) {}

    void Plot(int x, int y, QRgb colour) {
        if (x < 0 || y < 0 || x >= image_.width() || y >= image_.height()) return;
        reinterpret_cast<QRgb*>(image_.scanLine(y))[x] = colour;
    }
    // A straight stroke from (x0, y0) towards (x1, y1): its first pixel and
    // every one up to, not including, the last.
    void Stroke(int x0, int y0, int x1, int y1, QRgb colour) {
        const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
        const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
        int err = dx - dy;
        while (x0 != x1 || y0 != y1) {
            Plot(x0, y0, colour);
            const int e2 = 2 * err;
            if (e2 > -dy) {
                err -= dy;
                x0 += sx;
            }
            if (e2 < dx) {
                err += dx;
                y0 += sy;
            }
        }
    }
    // The mark of a point: two diagonals, a vertical and a horizontal of five
    // pixels through (px, py).
    void Star(int px, int py, QRgb colour) {
        Stroke(px - 2, py - 2, px + 3, py + 3, colour);
        Stroke(px - 2, py + 2, px + 3, py - 3, colour);
        Stroke(px, py - 2, px, py + 3, colour);
        Stroke(px - 2, py, px + 3, py, colour);
    }
    // The mark of the empty point of a possible line.
    void Hint(int px, int py) {
        for (const auto& [ox, oy] :
             {std::pair{-1, -1}, std::pair{-1, 1}, std::pair{0, 0}, std::pair{1, -1}, std::pair{1, 1}})
            Plot(px + ox, py + oy, Blue);
    }

private:
    QImage& image_;
};

void DrawBoard(QImage& image, const Game& game, const morpion::Interaction& interaction) {
    image.fill(Background);
    Canvas canvas(image);
    const BoardGeometry g(image.width(), image.height());
    for (int x = 0; x < BoardSize; ++x) {
        for (int y = 0; y < BoardSize; ++y) {
            if (!game.Occupied(x, y)) continue;
            const int px = g.PixelX(x), py = g.PixelY(y);
            canvas.Star(px, py, Black);
            const uint8_t dirs = game.LineDirs(x, y);
            for (int d = 0; d < 8; ++d)
                if (dirs & (1u << d)) canvas.Stroke(px, py, px + StepX[d] * g.cw, py + StepY[d] * g.ch, Black);
        }
    }
    if (!interaction.HideHints()) {
        game.ForEachLegalMove([&](int x, int y, int d) {
            for (int k = 0; k < 5; ++k) {
                const int hx = x + k * StepX[d], hy = y + k * StepY[d];
                if (!game.Occupied(hx, hy)) {
                    canvas.Hint(g.PixelX(hx), g.PixelY(hy));
                    break;
                }
            }
        });
    }
    if (interaction.Mode() != morpion::ModeIdle) {
        const morpion::BoardPoint s = interaction.StartPoint();
        canvas.Star(g.PixelX(s.x), g.PixelY(s.y), Red);
        if (interaction.Mode() == morpion::ModeDragging) {
            const morpion::BoardPoint e = interaction.EndPoint();
            canvas.Stroke(g.PixelX(s.x), g.PixelY(s.y), g.PixelX(e.x), g.PixelY(e.y), Red);
        }
    }
}

}  // namespace

MorpionWindow::MorpionWindow(QWidget* main) : QWidget(nullptr), main_(main) {
    setWindowTitle("Morpion");
    // A window of the program: its icon in the title bar and the task list.
    if (main) setWindowIcon(main->windowIcon());
    // Every move arrives, the button held or not; the whole area is painted.
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The window is made once in a run, before any move: the game starts
    // from the cross with random numbers seeded by the time, so that random
    // games differ from run to run.
    morpion::ResetGame();
}

QSize MorpionWindow::sizeHint() const { return {BoardSize * 20, BoardSize * 20}; }

void MorpionWindow::Open() {
    morpion::TheInteraction().ResetMode();
    showNormal();
    raise();
    activateWindow();
    update();
}

void MorpionWindow::paintEvent(QPaintEvent*) {
    // A close in progress, or a paint already running: nothing.
    if (ShuttingDown || Computation.morpionPainting) return;
    Computation.morpionPainting = 1;
    QImage image(size(), QImage::Format_RGB32);
    DrawBoard(image, morpion::TheGame(), morpion::TheInteraction());
    {
        QPainter painter(this);
        painter.drawImage(0, 0, image);
    }
    setWindowTitle(QString::fromStdString(morpion::TheInteraction().Title(morpion::TheGame())));
    Computation.morpionPainting = 0;
}

void MorpionWindow::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (morpion::TheInteraction().MouseMove(morpion::TheGame(), at.x(), at.y(),
                                            event->buttons().testFlag(Qt::LeftButton), width(), height()))
        update();
}

// Only the moves drive the game; the right button opens the popup.
void MorpionWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) ShowPopup(event->globalPosition().toPoint());
}
void MorpionWindow::mouseReleaseEvent(QMouseEvent*) {}
void MorpionWindow::mouseDoubleClickEvent(QMouseEvent*) {}

QMenu* MorpionWindow::BuildPopup() {
    auto* popup = new QMenu(this);
    for (const PopupCommand& c : MorpionPopupCommands) {
        const int id = c.id;
        connect(popup->addAction(c.text), &QAction::triggered, this, [this, id] { RunCommand(id); });
    }
    return popup;
}

void MorpionWindow::ShowPopup(const QPoint& global) {
    QMenu* popup = BuildPopup();
    popup->setAttribute(Qt::WA_DeleteOnClose);
    raise();
    activateWindow();
    // Right-aligned to the cursor: the menu opens to its left.
    popup->popup(global - QPoint(popup->sizeHint().width(), 0));
}

void MorpionWindow::RunCommand(int command) {
    Game& game = morpion::TheGame();
    switch (command) {
        case CmdMorpionTakeBack: game.TakeBack(); break;
        case CmdMorpionNew: morpion::ResetGame(); break;
        case CmdMorpionToggleHints: morpion::TheInteraction().ToggleHints(); break;
        case CmdMorpionSave: SaveToFile(); return;
        case CmdMorpionLoad: LoadFromFile(); break;
        case CmdMorpionRandom: game.PlayRandomGame(morpion::GameRandom()); break;
        default: return;
    }
    update();
}

void MorpionWindow::SaveToFile() {
    QFileDialog dialog(this, "Save game state", QDir::currentPath(), FileFilter);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix("MOR");
    if (ShowDialog(dialog, main_) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    // A file that cannot be written is left alone, without a word.
    morpion::SaveGame(morpion::TheGame(), QFile::encodeName(dialog.selectedFiles().first()).toStdString());
}

void MorpionWindow::LoadFromFile() {
    QFileDialog dialog(this, "Load game state", QDir::currentPath(), FileFilter);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (ShowDialog(dialog, main_) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    // A file that cannot be read or that records no game is ignored.
    morpion::LoadGame(morpion::TheGame(), QFile::encodeName(dialog.selectedFiles().first()).toStdString());
}

}  // namespace isopow::ui
