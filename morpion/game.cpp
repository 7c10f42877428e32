#include "morpion/game.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "morpion/board.h"
#include "morpion/slots.h"
#include "platform/files.h"

namespace isopow::morpion {

namespace {

// The starting cross: for each column, the rows it occupies.
struct CrossColumn {
    int x;
    int count;
    int rows[8];
};
constexpr CrossColumn Cross[] = {
    {8, 4, {11, 12, 13, 14}},
    {9, 2, {11, 14}},
    {10, 2, {11, 14}},
    {11, 8, {8, 9, 10, 11, 14, 15, 16, 17}},
    {12, 2, {8, 17}},
    {13, 2, {8, 17}},
    {14, 8, {8, 9, 10, 11, 14, 15, 16, 17}},
    {15, 2, {11, 14}},
    {16, 2, {11, 14}},
    {17, 4, {11, 12, 13, 14}},
};

inline bool OnBoard(int x, int y) {
    return static_cast<unsigned>(x) < static_cast<unsigned>(BoardSize) &&
           static_cast<unsigned>(y) < static_cast<unsigned>(BoardSize);
}

inline int Point(int x, int y) { return x * BoardSize + y; }

// Five bits in the other order.
constexpr auto Reversed = [] {
    std::array<uint8_t, 32> r{};
    for (unsigned m = 0; m < 32; ++m)
        for (int k = 0; k < 5; ++k)
            if (m & (1u << k)) r[m] = static_cast<uint8_t>(r[m] | 1u << (4 - k));
    return r;
}();

}  // namespace

const Start& TheStart() {
    static const Start start = [] {
        Start s;
        for (const CrossColumn& column : Cross) {
            for (int i = 0; i < column.count; ++i) s.occupied[Point(column.x, column.rows[i])] = 1;
        }
        std::memset(s.slots, SlotDead, sizeof s.slots);
        for (int x = 0; x < BoardSize; ++x) {
            for (int y = 0; y < BoardSize; ++y) {
                for (int o = 0; o < 4; ++o) {
                    if (!OnBoard(x + 4 * StepX[o], y + 4 * StepY[o])) continue;
                    int present = 0;
                    for (int k = 0; k < 5; ++k) present += s.occupied[Point(x + k * StepX[o], y + k * StepY[o])];
                    s.slots[slots::SlotAt(x, y, o)] = static_cast<uint8_t>(present);
                    if (present != 4) continue;
                    s.legal.Flip(static_cast<unsigned>(LineIndex(x, y, o)));
#if defined(__SSE2__)
                    s.list.Insert(LineIndex(x, y, o));
#endif
                }
            }
        }
        return s;
    }();
    return start;
}

int LegalLines::Kth(int k) const {
    int w = 0;
    if (count < 128) {
        // The counts of eight words at a time, added up byte by byte (no
        // sum passes 127): past the eights whose lines all come before the
        // k-th, then to the first word whose sum reaches k.
        uint64_t upTo = slots::Load(inWord) * slots::Bytes(1);
        while (static_cast<int>(upTo >> 56) < k) {
            k -= static_cast<int>(upTo >> 56);
            w += 8;
            upTo = slots::Load(inWord + w) * slots::Bytes(1);
        }
        const uint64_t reached =
            ((upTo | slots::Bytes(0x80)) - slots::Bytes(1) * static_cast<uint64_t>(k)) & slots::Bytes(0x80);
        const int byte = __builtin_ctzll(reached) / 8;
        k -= static_cast<int>(((upTo << 8) >> (8 * byte)) & 0xff);
        w += byte;
    } else {
        while (k > inWord[w]) k -= inWord[w++];
    }
    uint64_t bits = words[w];
    while (--k > 0) bits &= bits - 1;
    return w * 64 + __builtin_ctzll(bits);
}

Game::Game() { ResetBoard(); }

void Game::ResetBoard() {
    // The cross is the same for every game: laid once, then copied.
    const Start& start = TheStart();
    std::memcpy(occupied_, start.occupied, sizeof occupied_);
    std::memset(lineDirs_, 0, sizeof lineDirs_);
    std::memcpy(slots_, start.slots, sizeof slots_);
    legal_ = start.legal;
    moveCount_ = 0;
    atCross_ = true;
}

bool Game::IsLegal(int x, int y, int d) const {
    if (!OnBoard(x, y) || static_cast<unsigned>(d) > 7u) return false;
    const int dx = StepX[d], dy = StepY[d];
    if (!OnBoard(x + 4 * dx, y + 4 * dy)) return false;
    // At most three points on the board: no line.
    if (!occupied_[Point(x, y)] && !occupied_[Point(x + dx, y + dy)]) return false;
    const uint8_t both = static_cast<uint8_t>((1u << d) | (1u << ((d + 4) & 7)));
    int present = 0;
    for (int k = 0; k < 5; ++k) {
        const int p = Point(x + k * dx, y + k * dy);
        if ((lineDirs_[p] & both) == both) return false;
        present += occupied_[p];
    }
    return present == 4;
}

void Game::PlayLine(int x, int y, int d, bool record) {
    if (record && moveCount_ < MaxMoves) {
        moves_[moveCount_++] = Move{static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(d)};
    }
    Draw(Point(x, y), d);
}

inline void Game::Draw(int start, int d) {
    atCross_ = false;
    const int step = PointStep[d];
    const uint8_t forward = static_cast<uint8_t>(1u << d);
    const uint8_t backward = static_cast<uint8_t>(1u << ((d + 4) & 7));
    unsigned fresh = 0;
    for (int k = 0; k < 5; ++k) {
        const int p = start + k * step;
        fresh |= (occupied_[p] ^ 1u) << k;
        occupied_[p] = 1;
        lineDirs_[p] |= static_cast<uint8_t>((k < 4 ? forward : 0) | (k > 0 ? backward : 0));
    }
    // From the end at which the line runs in direction o: the far end for
    // directions 4..7, the points' order and `fresh` turned round.
    if (d < 4) {
        UpdateSlots(start, d, fresh, false);
    } else {
        UpdateSlots(start + 4 * step, d - 4, Reversed[fresh], false);
    }
}

void Game::DrawLegal(int start, int o) {
    unsigned inside;
    UpdateSlots(start, o, 1u << MarkLegal(start, o, inside), true);
}

inline void Game::UpdateSlots(int b, int o, unsigned fresh, bool onePoint) {
    // Along the line: the slots through its inner points, and through an
    // end that another line of the orientation continues, are dead.
    uint64_t flips = static_cast<uint64_t>(way::DrawAlong(slots_ + slots::AroundAt[b][o], fresh, EndsInside(b, o)))
                     << 32;
    // The lines of the other orientations through the points put on the
    // board.
    const std::array<int16_t, 41>& offset = FlipOffset[o];
    do {
        int q = b;
        if (onePoint || fresh != 0) {
            q += __builtin_ctz(fresh) * PointStep[o];
            fresh &= fresh - 1;
            flips |= way::AddPoint(slots_, slots::AroundAt[q], o);
        }
        for (; flips != 0; flips &= flips - 1) {
            const int i = __builtin_ctzll(flips);
            legal_.Flip(static_cast<unsigned>((i < 32 ? 4 * q : 4 * b) + offset[i]));
        }
    } while (!onePoint && fresh != 0);
}

int Game::CountLegalMoves() const { return legal_.count; }

void Game::TakeBack() {
    const int keep = moveCount_ > 0 ? moveCount_ - 1 : 0;
    ResetBoard();
    for (int i = 0; i < keep; ++i) Draw(Point(moves_[i].x, moves_[i].y), moves_[i].d);
    moveCount_ = keep;
}

bool Game::Occupied(int x, int y) const { return OnBoard(x, y) && occupied_[Point(x, y)] != 0; }

uint8_t Game::LineDirs(int x, int y) const { return OnBoard(x, y) ? lineDirs_[Point(x, y)] : 0; }

std::string Game::SaveBytes() const {
    std::string bytes;
    bytes.reserve(static_cast<size_t>(moveCount_) * 3);
    for (int i = 0; i < moveCount_; ++i) {
        bytes.push_back(static_cast<char>(moves_[i].x));
        bytes.push_back(static_cast<char>(moves_[i].y));
        bytes.push_back(static_cast<char>(moves_[i].d));
    }
    return bytes;
}

bool Game::LoadBytes(const std::string& bytes) {
    if (bytes.size() % 3 != 0 || bytes.size() / 3 > static_cast<size_t>(MaxMoves)) return false;
    // Replayed on a copy, so that a refused file leaves this game as it was.
    Game replay;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const int x = static_cast<unsigned char>(bytes[i]);
        const int y = static_cast<unsigned char>(bytes[i + 1]);
        const int d = static_cast<unsigned char>(bytes[i + 2]);
        if (!replay.IsLegal(x, y, d)) return false;  // covers the ranges too
        replay.PlayLine(x, y, d, true);
    }
    *this = replay;
    return true;
}

bool SaveGame(const Game& game, const std::string& path) {
    const std::string bytes = game.SaveBytes();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = platform::WriteAll(fd, bytes);
    if (close(fd) != 0) ok = false;
    return ok;
}

bool LoadGame(Game& game, const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // One byte more than the longest game: a longer file is refused unread.
    constexpr size_t limit = static_cast<size_t>(MaxMoves) * 3 + 1;
    std::string bytes(limit, '\0');
    size_t got = 0;
    bool ok = true;
    while (got < limit) {
        const ssize_t n = read(fd, bytes.data() + got, limit - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (!ok) return false;
    bytes.resize(got);
    return game.LoadBytes(bytes);
}

Game& TheGame() {
    static Game game;
    return game;
}

Random& GameRandom() {
    static Random random;
    return random;
}

void ResetGame() {
    GameRandom().Seed(static_cast<uint32_t>(std::time(nullptr)));
    TheGame().ResetBoard();
}

}  // namespace isopow::morpion
