#include "morpion/game.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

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

constexpr int LegalWords = (LineSlots + 63) / 64;

struct LegalSet {
    uint64_t words[LegalWords];
    int count;
};

inline bool OnBoard(int x, int y) {
    return static_cast<unsigned>(x) < static_cast<unsigned>(BoardSize) &&
           static_cast<unsigned>(y) < static_cast<unsigned>(BoardSize);
}

}  // namespace

Game::Game() { ResetBoard(); }

void Game::ResetBoard() {
    std::memset(occupied_, 0, sizeof occupied_);
    std::memset(lineDirs_, 0, sizeof lineDirs_);
    moveCount_ = 0;
    for (const CrossColumn& column : Cross) {
        for (int i = 0; i < column.count; ++i) occupied_[column.x][column.rows[i]] = 1;
    }
    // The legal lines of the cross are the same for every game: found once
    // by trying every line, then copied.
    static const LegalSet initial = [this] {
        LegalSet set{};
        for (int x = 0; x < BoardSize; ++x) {
            for (int y = 0; y < BoardSize; ++y) {
                for (int d = 0; d < 4; ++d) {
                    if (!IsLegal(x, y, d)) continue;
                    const int index = LineIndex(x, y, d);
                    set.words[index / 64] |= uint64_t{1} << (index % 64);
                    ++set.count;
                }
            }
        }
        return set;
    }();
    std::memcpy(legal_, initial.words, sizeof legal_);
    legalCount_ = initial.count;
}

bool Game::IsLegal(int x, int y, int d) const {
    if (!OnBoard(x, y) || static_cast<unsigned>(d) > 7u) return false;
    const int dx = StepX[d], dy = StepY[d];
    if (!OnBoard(x + 4 * dx, y + 4 * dy)) return false;
    // At most three points on the board: no line.
    if (!occupied_[x][y] && !occupied_[x + dx][y + dy]) return false;
    const uint8_t both = static_cast<uint8_t>((1u << d) | (1u << ((d + 4) & 7)));
    int present = 0;
    for (int k = 0; k < 5; ++k) {
        const int px = x + k * dx, py = y + k * dy;
        if ((lineDirs_[px][py] & both) == both) return false;
        present += occupied_[px][py];
    }
    return present == 4;
}

void Game::PlayLine(int x, int y, int d, bool record) {
    if (record && moveCount_ < MaxMoves) {
        moves_[moveCount_++] = Move{static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(d)};
    }
    const int dx = StepX[d], dy = StepY[d];
    const uint8_t forward = static_cast<uint8_t>(1u << d);
    const uint8_t backward = static_cast<uint8_t>(1u << ((d + 4) & 7));
    unsigned fresh = 0;
    for (int k = 0; k < 5; ++k) {
        const int px = x + k * dx, py = y + k * dy;
        if (!occupied_[px][py]) fresh |= 1u << k;
        occupied_[px][py] = 1;
        if (k < 4) lineDirs_[px][py] |= forward;
        if (k > 0) lineDirs_[px][py] |= backward;
    }
    UpdateLegalAround(x, y, d, fresh);
}

namespace {

// Brings the bit of one line up to date.
template <class Legal>
inline void Refresh(uint64_t* legal, int& count, int x, int y, int o, Legal&& isLegal) {
    const int index = LineIndex(x, y, o);
    uint64_t& word = legal[index / 64];
    const uint64_t mask = uint64_t{1} << (index % 64);
    const bool now = isLegal(x, y, o);
    if (now != ((word & mask) != 0)) {
        word ^= mask;
        count += now ? 1 : -1;
    }
}

}  // namespace

void Game::UpdateLegalAround(int x, int y, int d, unsigned fresh) {
    // A line of the drawn one's orientation through one of its points lies
    // along it: the windows from four steps before its start to four steps
    // after. Seen from a line of another orientation only the points put on
    // the board changed (the new bits are of the drawn orientation): the
    // lines through them, five places in each orientation.
    const auto isLegal = [this](int sx, int sy, int o) { return IsLegal(sx, sy, o); };
    const int o = d & 3;
    // The end from which the line runs in direction o: the far end for
    // directions 4..7.
    const int bx = d < 4 ? x : x + 4 * StepX[d], by = d < 4 ? y : y + 4 * StepY[d];
    const int ox = StepX[o], oy = StepY[o];
    for (int j = -4; j <= 4; ++j) {
        const int sx = bx + j * ox, sy = by + j * oy;
        if (OnBoard(sx, sy)) Refresh(legal_, legalCount_, sx, sy, o, isLegal);
    }
    for (int k = 0; k < 5; ++k) {
        if (!(fresh & (1u << k))) continue;
        const int px = x + k * StepX[d], py = y + k * StepY[d];
        for (int other = 0; other < 4; ++other) {
            if (other == o) continue;
            for (int j = 0; j < 5; ++j) {
                const int sx = px - j * StepX[other], sy = py - j * StepY[other];
                if (OnBoard(sx, sy)) Refresh(legal_, legalCount_, sx, sy, other, isLegal);
            }
        }
    }
}

int Game::CountLegalMoves() const { return legalCount_; }

void Game::TakeBack() {
    const int keep = moveCount_ > 0 ? moveCount_ - 1 : 0;
    ResetBoard();
    for (int i = 0; i < keep; ++i) PlayLine(moves_[i].x, moves_[i].y, moves_[i].d, false);
    moveCount_ = keep;
}

void Game::PlayRandomGame(Random& random) {
    while (legalCount_ > 0 && moveCount_ < MaxMoves) {
        int seen = 0;
        int chosen = 0;
        for (int w = 0; w < LegalWords; ++w) {
            for (uint64_t bits = legal_[w]; bits != 0; bits &= bits - 1) {
                ++seen;
                if (seen == 1 || random.Next() % seen == 0) chosen = w * 64 + __builtin_ctzll(bits);
            }
        }
        PlayLine(chosen / (BoardSize * 4), (chosen / 4) % BoardSize, chosen % 4, true);
    }
}

bool Game::Occupied(int x, int y) const { return OnBoard(x, y) && occupied_[x][y] != 0; }

uint8_t Game::LineDirs(int x, int y) const { return OnBoard(x, y) ? lineDirs_[x][y] : 0; }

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
