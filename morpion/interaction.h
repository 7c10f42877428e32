#pragma once
// The state of the game window apart from the game itself: the mouse mode,
// the hovered or pressed point and the end of the line being dragged, the
// hint switch, the window's geometry and its title. Free of any toolkit so
// that the mouse handling is tested on its own.
#include <string>

#include "morpion/game.h"

namespace isopow::morpion {

struct BoardPoint {
    int x = 0, y = 0;
    bool operator==(const BoardPoint&) const = default;
};

// The mouse modes.
enum MouseMode : int {
    ModeIdle = 0,     // the mouse is off the board
    ModeHover = 1,    // over a point (StartPoint)
    ModePressed = 2,  // the left button held on a point where a line can start
    ModeDragging = 3  // a line from StartPoint to EndPoint being drawn
};

// Cells of a client area `width` x `height`: point (x, y) stands at pixel
// (x * cw, y * ch) of the client area (integer divisions).
struct BoardGeometry {
    int cw = 0, ch = 0;
    BoardGeometry(int width, int height) : cw(width / BoardSize), ch(height / BoardSize) {}
    int PixelX(int x) const { return x * cw; }
    int PixelY(int y) const { return y * ch; }
    // The point nearest to a pixel (floor division, so that a pixel left of
    // or above the client area is never taken for row or column 0). False
    // when the client area is too small to hold a cell.
    bool NearestPoint(int mouseX, int mouseY, BoardPoint& point) const;
};

inline bool OnBoard(int x, int y) { return x >= 0 && x < BoardSize && y >= 0 && y < BoardSize; }

// The direction whose step is (sign dx, sign dy), or -1 for (0, 0).
int DirectionTowards(int dx, int dy);

class Interaction {
public:
    int Mode() const { return mode_; }
    BoardPoint StartPoint() const { return start_; }
    BoardPoint EndPoint() const { return end_; }
    bool HideHints() const { return hideHints_; }
    void ToggleHints() { hideHints_ = !hideHints_; }

    // A mouse move to (mouseX, mouseY) of a client area width x height, the
    // left button held or not. Hovering over a point selects it; holding the
    // button there, when a line can start from it, begins a drag; while
    // dragging, the end snaps to the far end of a legal line in the
    // direction of the mouse; a move with the button released plays that
    // line (recorded) or, if there is none, drops the drag. True when the
    // mode, StartPoint, EndPoint or the game changed: the window repaints.
    bool MouseMove(Game& game, int mouseX, int mouseY, bool leftHeld, int width, int height);

    // Back to the idle mode (the window is opened again).
    void ResetMode() { mode_ = ModeIdle; }
    // The first state of the run: idle, at (0, 0), hints shown.
    void Reset() { *this = Interaction(); }

    // The window title for the game as it stands.
    std::string Title(const Game& game) const;

private:
    int mode_ = ModeIdle;
    BoardPoint start_, end_;
    bool hideHints_ = false;
};

// The window's interaction, kept for the whole run beside TheGame().
Interaction& TheInteraction();

}  // namespace isopow::morpion
