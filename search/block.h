#pragma once
// The positions of a RESTA or SCHER line finished since its last done line.
// The queue line's start moves only with a done line (so that it never
// stands past a position the results do not report), and a done line is
// recorded only at a save tick or a stop: the finished positions of the open
// block are kept in a file of their own ("R20-1005.BLK": the search's prefix,
// then the block's first position, which is the line's start), so that a
// restart after a kill neither searches nor reports them again.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace isopow {

// A position that a search thread finished past the first one not
// finished: it joins the block when the positions before it do.
struct FinishedAhead {
    int32_t position = 0;
    int32_t seconds = 0;
    int32_t results = 0;
};

struct FinishedBlock {
    int32_t first = 0;    // the block's first position
    int32_t next = 0;     // the first position not finished
    int32_t seconds = 0;  // spent on the finished positions
    int32_t results = 0;  // identities or candidates found in them
    // Finished positions after next, in increasing order (several threads).
    std::vector<FinishedAhead> ahead;
};

class BlockFile {
public:
    // `prefix` names the search and its type: "R20" for Resta type 20.
    explicit BlockFile(std::string prefix) : prefix_(std::move(prefix)) {}

    std::string Name(int32_t first) const;
    // The block of a line whose start is `first` and whose end is `end`, as
    // a run before this one left it; none when there is none. A file that
    // does not fit (its check word, its positions) is set aside. A block
    // may be empty (next == first) when positions after it are finished.
    std::optional<FinishedBlock> Load(int32_t first, int32_t end);
    // Keeps `block` on disk: at once when `now` (a position with results),
    // else once a second has passed since the last write. False when it
    // could not be written.
    bool Keep(const FinishedBlock& block, bool now);
    // The block has its done line: its file goes.
    void Forget(int32_t first);
    // The first positions of every block file of this prefix in the folder.
    std::vector<int32_t> Firsts() const;

private:
    std::string prefix_;
    std::optional<std::chrono::steady_clock::time_point> written_;
};

}  // namespace isopow
