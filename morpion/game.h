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
inline constexpr int LegalWords = (LineSlots + 63) / 64;
static_assert(LegalWords <= 64);
// The bytes of Game's slots: four planes of 32-byte rows (26, 51, 26 and 51
// rows), and room for a word read past the last row.
inline constexpr int SlotBytes = (26 + 51 + 26 + 51) * 32 + 16;
inline constexpr uint8_t SlotDead = 0x40;

// The recurrence of the game's random numbers.
inline constexpr uint32_t RandomMul = 214013u, RandomAdd = 2531011u;

// The divisibility test of the random choice without a division: for a
// number r below 2^15 and a divisor k from 2 to 4096, r % k == 0 exactly
// when Divides(r, DivisorMagic(k)) (the magic is 2^32 / k rounded up).
inline constexpr uint32_t DivisorMagic(uint32_t k) { return 0xffffffffu / k + 1; }
inline constexpr bool Divides(uint32_t r, uint32_t magic) { return r * magic < magic; }

// The game's random numbers, 0..32767, from a seed: the recurrence of the C
// library's rand, so that one seed replays one game on every machine.
class Random {
public:
    explicit Random(uint32_t seed = 1) : state_(seed) {}
    void Seed(uint32_t seed) { state_ = seed; }
    uint32_t State() const { return state_; }
    int Next() {
        state_ = state_ * RandomMul + RandomAdd;
        return static_cast<int>((state_ >> 16) & 0x7fff);
    }
    // The reservoir choice among n candidates (1 <= n <= LineSlots): the
    // first is taken, then each i-th from 2 to n replaces it when Next() %
    // i == 0. Returns the chosen one's rank, 1..n, and leaves the numbers
    // where those n - 1 calls of Next() leave them (0 and nothing drawn for
    // n < 1).
    int Choose(int n);

private:
    uint32_t state_;
};

// The legal lines of directions 0..3: one bit per LineIndex, and how many
// there are in each 64-bit word and in all.
struct LegalLines {
    uint64_t words[LegalWords];
    uint8_t inWord[48];  // 0 past LegalWords
    int count;

    // Adds the line `index` to the set or takes it out.
    void Flip(unsigned index) {
        const unsigned w = index / 64, bit = index % 64;
        const uint64_t word = words[w] ^ uint64_t { 1 } << bit;
        words[w] = word;
        const int change = static_cast<int>((word >> bit) & 1) * 2 - 1;
        inWord[w] = static_cast<uint8_t>(inWord[w] + change);
        count += change;
    }
    // The LineIndex of the k-th legal line (1 <= k <= count) in the
    // enumeration order.
    int Kth(int k) const;
};
static_assert(LegalWords <= 48);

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
    // is 1 or random.Next() % i == 0 (Random::Choose); the choice is played
    // and recorded. Allocates nothing.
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
    // PlayRandomGame while the legal lines are kept as a sorted list,
    // with the choices of `chooser` (morpion/choice.h); afterwards the
    // legal lines are as bits again.
    template <class Chooser>
    void PlayListed(uint32_t& state, Chooser& chooser);
    void PlayListedAvx2(uint32_t& state);
    // Draws the line from the point x * BoardSize + y in direction d
    // without recording it: the points, their bits, the slots and the
    // legal lines.
    void Draw(int start, int d);
    // Draw for a legal line of direction o (0..3), from the point start.
    void DrawLegal(int start, int o);
    int MarkLegal(int start, int o, unsigned& inside);
    unsigned EndsInside(int b, int o) const;
    // The slots and the legal lines after the line from the point b in
    // direction o (0..3) was drawn; bit k of `fresh` for each point it put
    // on the board, k steps from b; `onePoint` when there is one.
    void UpdateSlots(int b, int o, unsigned fresh, bool onePoint);

    // Point (x, y) at x * BoardSize + y.
    uint8_t occupied_[BoardSize * BoardSize];
    uint8_t lineDirs_[BoardSize * BoardSize];
    LegalLines legal_;
    // One byte per line of directions 0..3 (a slot): the number of its
    // points on the board, plus SlotDead once one of them lies inside a
    // line of the same orientation or when the line leaves the board. A
    // slot is legal when its byte is 4. Laid out so that the five slots of
    // one orientation through a point are five bytes in a row (game.cpp).
    uint8_t slots_[SlotBytes];
    Move moves_[MaxMoves];
    int moveCount_ = 0;
    // No line drawn since ResetBoard: the cross.
    bool atCross_ = true;
};

template <class F>
void Game::ForEachLegalMove(F&& f) const {
    for (int w = 0; w < LegalWords; ++w) {
        for (uint64_t bits = legal_.words[w]; bits != 0; bits &= bits - 1) {
            const int index = w * 64 + __builtin_ctzll(bits);
            f(index / (BoardSize * 4), (index / 4) % BoardSize, index % 4);
        }
    }
}

// How PlayRandomGame keeps the legal lines: the same games in every way.
// Fastest (the default): as a sorted list while they are few, with AVX2
// where the processor has it; the others for tests and benchmarks: the
// list without AVX2 (ListAvx2 insists on it, falling back to List
// without), or the bits alone.
enum class RandomGameWay { Fastest, ListAvx2, List, Bits };
void SetRandomGameWay(RandomGameWay way);
// False for a way that this build or processor lacks (it then plays as the
// nearest one that it has).
bool RandomGameWayAvailable(RandomGameWay way);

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
