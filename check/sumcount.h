#pragma once
// Counting the representations of a number as a sum of like powers: every
// S = x1^k + ... + xj^k with x1 >= ... >= xj >= 1 and j <= m, then every pair
// of them whose t-th power sums are equal, for t = 1 .. k*k - 1.
#include <cstdint>
#include <array>
#include <optional>
#include <string>

namespace isopow {

// The request of the sum counting and the table it builds.
struct SumCountState {
    // Power k, at most m terms, the sum S (128 bits, least significant word
    // first). Set before CountSums runs.
    int32_t power = 0;
    int32_t terms = 0;
    uint32_t value[4] = {};
    // The k-th power table of a run: one 4-word entry per base below the
    // smallest base whose power exceeds S.
    uint32_t* powers = nullptr;

    // Releases the table and returns every field to its value at the start.
    void Reset();
};
extern SumCountState SumCount;

// The most representations kept for the pair comparison.
inline constexpr int StoredSums = 10;

// A table of k-th powers that a caller holds already: x^k for every base x
// below `bases`, four words (least significant first) at entries + x * stride.
struct PowerTableView {
    const uint32_t* entries = nullptr;
    size_t stride = 4;
    uint64_t bases = 0;
};

// Lists the representations of the request and compares them in pairs; the
// lines go to the window and SOLUTION.TXT. Leaves Computation.searchError: 300 after an
// overflow while sizing the table, 0 once a pair has been compared, else
// what the enumeration left.
void CountSums();
// CountSums reading the powers from `table` (which must hold those of the
// request's power) when it holds every base the sum needs; else as
// CountSums, with a table of its own. The lines are the same.
void CountSumsFrom(const PowerTableView& table);
// CountSums as a request of its own (Compute Sum, --sum): a long count says
// so first, and a stop of the computation or a signal ends it early (what
// was found so far stays listed, the pairs are not compared).
void CountSumsUntilStopped();

// S from decimal text: digits until the first other character (none: 0);
// nullopt when the number does not fit in 128 bits.
std::optional<std::array<uint32_t, 4>> ReadSum(const std::string& text);

// Why a request cannot be counted (power below 2, terms outside 1..255, a
// table too large), or nullopt when it can.
std::optional<std::string> CheckSumRequest(int32_t power, int32_t terms, const std::array<uint32_t, 4>& sum);

// The Compute Sum action: refused (false) while the sum counting or the
// timer thread runs; else starts CountSums on a thread of its own beside
// the timer thread.
bool StartSumCount(int32_t power, int32_t terms, const std::string& sumText);

// A "SUM" request of a later start ("POWER TERMS SUM"): the running
// instance (`serving`) starts the counting on its thread and says so; a
// start acting on the files counts here, its lines going to its output and
// SOLUTION.TXT. The answer of a refused request begins with RefusalMark.
std::string HandleSumRequest(const std::string& request, bool serving);

}  // namespace isopow
