/*
 * Turns mouse positions and the button state into moves on the board, and words the window title
 * from the game. MouseMove maps the pixel to a grid point, then either tracks the hovered point
 * or, once pressed, keeps start_ fixed and follows the drag. The line is played on the call that
 * finds the button released.
 */
#include "morpion/interaction.h"

#include <cstdio>

namespace isopow::morpion {

namespace {

// Plain division truncates towards zero and would fold pixels beyond the edge into column 0: with
// cw = 20, pixel -11 gives -1 / 20 = 0, corrected here to -1.
int FloorDiv(int a, int b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }
int Sign(int v) { return (v > 0) - (v < 0); }

bool AnyLegalFrom(const Game& game, int x, int y) {
    for (int d = 0; d < 8; ++d)
        if (game.IsLegal(x, y, d)) return true;
    return false;
}

}  // namespace

bool BoardGeometry::NearestPoint(int mouseX, int mouseY, BoardPoint& point) const {
    if (cw <= 0 || ch <= 0) return false;
    point = {FloorDiv(mouseX + cw / 2, cw), FloorDiv(mouseY + ch / 2, ch)};
    return true;
}

// Only the signs count, so the mouse need not be exactly in line: an offset of (7, 1) gives step
// (1, 1), direction 3.
int DirectionTowards(int dx, int dy) {
    const int sx = Sign(dx), sy = Sign(dy);
    for (int d = 0; d < 8; ++d)
        if (StepX[d] == sx && StepY[d] == sy) return d;
    return -1;
}

bool Interaction::MouseMove(Game& game, int mouseX, int mouseY, bool leftHeld, int width, int height) {
    const int oldMode = mode_;
    const BoardPoint oldStart = start_, oldEnd = end_;
    BoardPoint p;
    const bool onBoard = BoardGeometry(width, height).NearestPoint(mouseX, mouseY, p) && OnBoard(p.x, p.y);
    bool played = false;
    if (mode_ == ModeIdle || mode_ == ModeHover) {
        if (onBoard) {
            mode_ = ModeHover;
            start_ = p;
            if (leftHeld && AnyLegalFrom(game, p.x, p.y)) mode_ = ModePressed;
        } else {
            mode_ = ModeIdle;
        }
    } else {
        mode_ = ModeDragging;
        // The raw point, possibly off the board; it stays unless a legal line snaps it below.
        end_ = p;
        if (onBoard) {
            const int d = DirectionTowards(p.x - start_.x, p.y - start_.y);
            if (d >= 0 && game.IsLegal(start_.x, start_.y, d)) {
                if (leftHeld) {
                    end_ = {start_.x + 4 * StepX[d], start_.y + 4 * StepY[d]};
                } else {
                    mode_ = ModeIdle;
                    game.PlayLine(start_.x, start_.y, d, true);
                    played = true;
                }
            }
        }
        if (!leftHeld) mode_ = ModeIdle;
    }
    return played || mode_ != oldMode || !(start_ == oldStart) || !(end_ == oldEnd);
}

std::string Interaction::Title(const Game& game) const {
    char text[96];
    const int lines = game.CountLegalMoves();
    if (lines == 0)
        std::snprintf(text, sizeof text, "Finished: (Score= %d  Moves= %d)", game.MoveCount(), 0);
    else
        std::snprintf(text, sizeof text, "Morpion: Score= %d  Moves= %d Pos=%d,%d", game.MoveCount(), lines, start_.x,
                      start_.y);
    return text;
}

Interaction& TheInteraction() {
    static Interaction interaction;
    return interaction;
}

}  // namespace isopow::morpion
