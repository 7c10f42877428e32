#pragma once
// Morpion solitaire on a grid of 26 x 26 points. The game starts from a
// cross of 36 points; each move draws a straight line through five points,
// four of them on the board already, and puts the fifth on it. Lines of one
// orientation may touch end to end but never share a stretch; lines of
// different orientations cross freely. The score is the number of lines.
#include <cstdint>
#include <string>

namespace isopow::morpion {

inline constexpr int BoardSize = 26;
inline constexpr int MaxMoves = 1000;

// Directions d = 0..7 as steps (dx, dy), y growing downwards; (d + 4) % 8 is
// the opposite direction.
inline constexpr int StepX[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
inline constexpr int StepY[8] = {0, 1, 1, 1, 0, -1, -1, -1};

// A move: the line from (x, y) in direction d. As stored in a .MOR file.
struct Move {
    uint8_t x = 0, y = 0, d = 0;
    bool operator==(const Move&) const = default;
};

// Every possible line is found once by walking x from 0 to 25, within it y
// from 0 to 25, within it d from 0 to 3: the enumeration order, in which the
// random game counts the lines. A line's index in that order:
inline constexpr int LineIndex(int x, int y, int d) { return (x * BoardSize + y) * 4 + d; }
inline constexpr int LineSlots = BoardSize * BoardSize * 4;

// The game's random numbers, 0..32767, from a seed: the recurrence of the C
// library's rand, so that one seed replays one game on every machine.
class Random {
public:
    explicit Random(uint32_t seed = 1) : state_(seed) {}
    void Seed(uint32_t seed) { state_ = seed; }
    int Next() {
        state_ = state_ * 214013u + 2531011u;
        return static_cast<int>((state_ >> 16) & 0x7fff);
    }

private:
    uint32_t state_;
};

class Game {
public:
    // The initial cross, no moves.
    Game();

    // Clears the points, the lines and the moves and places the initial cross.
    void ResetBoard();

    // True when a line of five points can be drawn from (x, y) in direction
    // d (0..7): its far end is on the board, no point of it lies inside a
    // line of the same orientation, and exactly four of its points are on
    // the board. False for a start point off the board or a d outside 0..7.
    bool IsLegal(int x, int y, int d) const;

    // Draws the line (x, y, d): its five points are occupied, the first gets
    // bit d, the three inner ones bits d and d+4, the last bit d+4 (mod 8).
    // With `record` the move is appended to the move list. The line must lie
    // on the board; its legality is not checked.
    void PlayLine(int x, int y, int d, bool record);

    // The number of legal lines now (directions 0..3 of the enumeration).
    int CountLegalMoves() const;
    // Calls f(x, y, d) for each legal line in the enumeration order.
    template <class F>
    void ForEachLegalMove(F&& f) const;

    // One move fewer: the cross and the first MoveCount()-1 moves again (the
    // cross when there is no move).
    void TakeBack();

    // Plays until no line is legal: each time the legal lines are walked in
    // the enumeration order and the i-th (from 1) becomes the choice when i
    // is 1 or random.Next() % i == 0; the choice is played and recorded.
    // Allocates nothing.
    void PlayRandomGame(Random& random);

    bool Occupied(int x, int y) const;
    uint8_t LineDirs(int x, int y) const;
    int MoveCount() const { return moveCount_; }
    const Move& MoveAt(int i) const { return moves_[i]; }

    // The .MOR content: the moves in play order, three bytes each (x, y, d).
    std::string SaveBytes() const;
    // Replaces the game by the one that `bytes` records, replayed from the
    // cross. Refused (false, the game unchanged) when the size is not a
    // multiple of 3, a record lies outside 0..25, 0..25, 0..7, a record's
    // line is not legal where it stands, or there are more than MaxMoves.
    bool LoadBytes(const std::string& bytes);

private:
    // Re-examines the legality of the lines through the five points of the
    // line just drawn; `fresh` has bit k set when its point k was empty
    // before. Only the lines along the drawn one and the lines through the
    // points it put on the board can have changed.
    void UpdateLegalAround(int x, int y, int d, unsigned fresh);

    uint8_t occupied_[BoardSize][BoardSize];
    uint8_t lineDirs_[BoardSize][BoardSize];
    Move moves_[MaxMoves];
    int moveCount_ = 0;
    // The legal lines of directions 0..3, one bit per LineIndex, kept up to
    // date as lines are drawn.
    uint64_t legal_[(LineSlots + 63) / 64];
    int legalCount_ = 0;
};

template <class F>
void Game::ForEachLegalMove(F&& f) const {
    for (int w = 0; w < (LineSlots + 63) / 64; ++w) {
        for (uint64_t bits = legal_[w]; bits != 0; bits &= bits - 1) {
            const int index = w * 64 + __builtin_ctzll(bits);
            f(index / (BoardSize * 4), (index / 4) % BoardSize, index % 4);
        }
    }
}

// Writes the game's .MOR file (created or truncated, owner read and write);
// false when it cannot be written.
bool SaveGame(const Game& game, const std::string& path);
// Loads a .MOR file into the game; false, with the game unchanged, when the
// file cannot be read or LoadBytes refuses it.
bool LoadGame(Game& game, const std::string& path);

// The game of the window, kept for the whole run, and its random numbers
// (seeded with the time by ResetGame).
Game& TheGame();
Random& GameRandom();
// ResetBoard of the window's game, the random numbers seeded with the time.
void ResetGame();

}  // namespace isopow::morpion
