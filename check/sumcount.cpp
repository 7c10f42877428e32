#include "check/sumcount.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <numeric>
#include <vector>

#include "core/compute.h"
#include "core/format.h"
#include "core/output.h"
#include "core/startup.h"
#include "core/wideint.h"
#include "platform/signals.h"
#include "platform/system.h"

namespace isopow {

SumCountState SumCount;

void SumCountState::Reset() {
    delete[] powers;
    *this = SumCountState{};
}

namespace {

using Int = WideInt<4>;
// The pair comparison: powers in 256 bits, their difference in 288.
using Power256 = WideInt<8>;
using Accumulator = WideInt<9>;

constexpr int32_t ErrorSumOverflow = 300;
// Internal checks of the enumeration.
constexpr int32_t ErrorSumEntry = 1;       // an entry outside the table
constexpr int32_t ErrorSumDifference = 6;  // S minus the powers is not 0

// The most bases a table may hold.
constexpr uint64_t MostBases = 0xFFFFFFFFull;

// The smallest base whose k-th power exceeds `sum` (a power past 128 bits
// exceeds every sum); 0 when that base is 2^32 or more.
uint64_t FirstBaseAbove(const uint32_t* sum, int k) {
    uint32_t p[4];
    auto above = [&](uint64_t x, bool* overflow) {
        *overflow = x > MostBases;
        return *overflow || Int::Power(p, static_cast<uint32_t>(x), k) || Int::Less(sum, p);
    };
    // An estimate from the double value of the sum, then exact steps.
    double value = 0;
    for (int i = 3; i >= 0; --i) value = value * 4294967296.0 + sum[i];
    uint64_t x = static_cast<uint64_t>(std::max(1.0, std::floor(std::pow(value, 1.0 / k))));
    x = std::min<uint64_t>(x, MostBases);
    bool overflow = false;
    while (x > 1 && above(x - 1, &overflow)) --x;
    while (!above(x, &overflow)) ++x;
    return overflow ? 0 : x;
}

void PowerOf(uint32_t* out, uint32_t x, int k) {
    if (Int::Power(out, x, k)) Int::Load(out, 0);  // not reached: x^k <= S
}

struct Representation {
    int count = 0;
    std::vector<uint32_t> bases;
};

// One run of the enumeration: the table, the frames, the stored
// representations. The table is the run's own (SumCount.powers, filled by
// Enumerate) or a caller's.
class SumCounter {
public:
    SumCounter(int k, int m, const uint32_t* sum, uint32_t bases, bool mayStop, const uint32_t* table, size_t stride,
               bool ownTable)
        : k_(k),
          m_(m),
          bases_(bases),
          mayStop_(mayStop),
          table_(table),
          stride_(stride),
          ownTable_(ownTable),
          chosen_(static_cast<size_t>(m) + 1),
          rest_(static_cast<size_t>(m) + 1) {
        Int::Copy(sum_, sum);
    }

    void Enumerate() {
        if (ownTable_)
            for (uint32_t x = 0; x < bases_; ++x) PowerOf(SumCount.powers + 4 * static_cast<size_t>(x), x, k_);
        Int::Copy(rest_[0].data(), sum_);
        Level(1, bases_ - 1);
    }

    const std::vector<Representation>& Stored() const { return stored_; }
    // The enumeration ended early for a stop.
    bool Stopped() const { return stopped_; }

private:
    const uint32_t* Entry(uint32_t x) const { return table_ + stride_ * x; }
    Uint128 Power(uint32_t x) const { return ToUint128(Entry(x)); }

    // The largest base in [1, high] whose power is at most `value`; 0 when
    // there is none.
    uint32_t Fitting(uint32_t high, const uint32_t* value) const {
        uint32_t lo = 1, hi = high + 1;  // the answer lies in [lo - 1, hi - 1]
        if (high == 0 || Int::Less(value, Entry(1))) return 0;
        while (hi - lo > 1) {
            const uint32_t mid = lo + (hi - lo) / 2;
            if (Int::Less(value, Entry(mid)))
                hi = mid;
            else
                lo = mid;
        }
        return lo;
    }

    // A stop of the computation, or a signal to a count run in a start of
    // its own, looked for every few thousand terms.
    bool StopAsked() {
        if (!mayStop_ || (++polls_ & 0xFFF) != 0) return stopped_;
        if ((Computation.workSignals.load(std::memory_order_relaxed) & StopRequested) != 0 ||
            platform::CaughtShutdownSignal() != 0)
            stopped_ = true;
        return stopped_;
    }

    // Level d from the base `start` down.
    void Level(int d, uint32_t start) {
        if (Computation.searchError != 0 || stopped_) return;
        const uint32_t* rest = rest_[static_cast<size_t>(d) - 1].data();
        uint32_t* next = rest_[static_cast<size_t>(d)].data();
        const int r = m_ + 1 - d;
        if (d >= 2 && r <= 1) {
            // The last term: the one base whose power is the remainder.
            const uint32_t x = Fitting(start, rest);
            if (x != 0 && Int::Equal(Entry(x), rest)) {
                chosen_[static_cast<size_t>(d)] = x;
                Report(d);
            }
            return;
        }
        uint32_t bound[4];
        Int::DivideSmall(bound, rest, static_cast<uint32_t>(d == 1 ? m_ : r));
        if (r == 2) {
            LastTwo(d, start, rest, bound);
            return;
        }
        // Terms whose power exceeds the remainder are passed over at once.
        for (uint32_t x = Fitting(start, rest); x >= 1; --x) {
            if (Int::Less(Entry(x), bound)) break;
            Int::Subtract(next, rest, Entry(x));
            chosen_[static_cast<size_t>(d)] = x;
            if (Int::IsZero(next)) {
                Report(d);
                // A level below the first goes on: smaller terms leave a
                // remainder for more terms. The first level's remainder is
                // the whole sum less x^k, which smaller x keep non-zero.
            } else if (d < m_) {
                Level(d + 1, x);
            }
            if (Computation.searchError != 0 || StopAsked()) return;
        }
    }

    // Level d with two terms left, the terms x taken as Level takes them. The
    // last term is the one base whose power is the remainder rest - x^k,
    // which grows as x goes down: the base to try only ever moves up, one
    // step of a walk up the table instead of a search for every x.
    void LastTwo(int d, uint32_t start, const uint32_t* rest, const uint32_t* bound) {
        const Uint128 whole = ToUint128(rest), least = ToUint128(bound);
        const size_t stride = stride_;
        const uint32_t* const end = Entry(bases_);
        uint32_t y = 0;                   // the largest base whose power is at most the remainder
        const uint32_t* above = nullptr;  // the entry of y + 1
        uint32_t x = Fitting(start, rest);
        for (const uint32_t* px = Entry(x); x >= 1; --x, px -= stride) {
            const Uint128 power = ToUint128(px);
            if (power < least) break;
            const Uint128 left = whole - power;
            chosen_[static_cast<size_t>(d)] = x;
            if (left == 0) {
                Report(d);
            } else {
                if (!above) {
                    uint32_t words[4];
                    StoreUint128(words, left);
                    y = Fitting(bases_ - 1, words);
                    above = Entry(y + 1);
                }
                for (; above != end && ToUint128(above) <= left; above += stride) ++y;
                if (y >= 1 && y <= x && ToUint128(above - stride) == left) {
                    chosen_[static_cast<size_t>(d) + 1] = y;
                    Report(d + 1);
                }
            }
            if (Computation.searchError != 0 || StopAsked()) return;
        }
    }

    void Report(int d) {
        uint32_t check[4];
        Int::Copy(check, sum_);
        for (int i = 1; i <= d; ++i) {
            const uint32_t x = chosen_[static_cast<size_t>(i)];
            if (x == 0 || x >= bases_) {
                Computation.searchError = ErrorSumEntry;
                return;
            }
            if (Int::Subtract(check, check, Entry(x))) {
                Computation.searchError = ErrorSumDifference;
                return;
            }
        }
        if (!Int::IsZero(check)) {
            Computation.searchError = ErrorSumDifference;
            return;
        }
        ReportSum(d);
    }

    // Prints the representation in frames 1 .. j and stores it. The ways of a
    // sum, their count and the equal pairs are records of identities: one
    // that SOLUTION.TXT does not take stops the computation (RecordLine).
    void ReportSum(int j) {
        std::string line = DecimalText<4>(sum_) + "=";
        for (int i = 1; i <= j;) {
            int end = i + 1;
            while (end <= j && chosen_[static_cast<size_t>(end)] == chosen_[static_cast<size_t>(i)]) ++end;
            if (i > 1) line += "+";
            line += Format("%u", chosen_[static_cast<size_t>(i)]);
            if (end - i > 1) line += Format("*%d", end - i);
            i = end;
        }
        RecordLine(line + "\n");
        if (stored_.size() >= static_cast<size_t>(StoredSums)) {
            PrintAndLog(Format("Unable to verify: more than %d sums found !!!\n", StoredSums));
            return;
        }
        Representation rep;
        rep.count = j;
        rep.bases.assign(chosen_.begin() + 1, chosen_.begin() + 1 + j);
        stored_.push_back(std::move(rep));
    }

    int k_, m_;
    uint32_t bases_;
    bool mayStop_;
    const uint32_t* table_;
    size_t stride_;
    bool ownTable_;
    bool stopped_ = false;
    uint32_t polls_ = 0;
    uint32_t sum_[4];
    std::vector<uint32_t> chosen_;
    std::vector<std::array<uint32_t, 4>> rest_;
    std::vector<Representation> stored_;
};

// acc += x^t (or -= with `subtract`); false when x^t exceeds 256 bits.
bool AddPower(uint32_t* acc, uint32_t x, int t, bool subtract) {
    uint32_t power[9] = {};
    if (x <= 1) {
        power[0] = x;
    } else if (Power256::Power(power, x, t)) {
        return false;
    }
    if (subtract)
        Accumulator::Subtract(acc, acc, power);  // two's complement: the borrow is dropped
    else
        Accumulator::Add(acc, power);
    return true;
}

// For t = 1 .. k*k - 1. Above t = 256 every power of a base from 2 up
// exceeds 256 bits, so no pair can be compared there.
void ComparePairs(int k, const std::vector<Representation>& reps) {
    const int top = static_cast<int>(std::min<int64_t>(int64_t{k} * k - 1, 256));
    for (int t = 1; t <= top; ++t) {
        for (size_t i = 0; i < reps.size(); ++i) {
            for (size_t j = i + 1; j < reps.size(); ++j) {
                uint32_t acc[9] = {};
                Computation.searchError = 0;
                bool fits = true;
                for (uint32_t x : reps[i].bases) fits = fits && AddPower(acc, x, t, false);
                for (uint32_t y : reps[j].bases) fits = fits && AddPower(acc, y, t, true);
                if (!fits) {
                    // Too large for this power: the rest of this row waits
                    // for the next power.
                    Computation.searchError = 0;
                    break;
                }
                if (!Accumulator::IsZero(acc)) continue;
                uint32_t g = 0;
                std::string line = Format("(%d,%d,%d) ", t, reps[i].count, reps[j].count);
                for (size_t b = 0; b < reps[i].bases.size(); ++b) {
                    line += Format(b ? "+%u" : "%u", reps[i].bases[b]);
                    g = std::gcd(g, reps[i].bases[b]);
                }
                line += "=";
                for (size_t b = 0; b < reps[j].bases.size(); ++b) {
                    line += Format(b ? "+%u" : "%u", reps[j].bases[b]);
                    g = std::gcd(g, reps[j].bases[b]);
                }
                if (g != 1) line += Format(" (divisible by %u)", g);
                RecordLine(line + "\n");
            }
        }
    }
}

}  // namespace

namespace {

// About how many terms the enumeration tries for S with at most m k-th
// powers: the ordered (m-1)-tuples whose powers sum to at most S, each
// followed by a search for the last term, from the volume of the region
// x1^k + ... + x(m-1)^k <= S.
double EstimatedTries(int k, int m, const uint32_t* sum) {
    double value = 0;
    for (int i = 3; i >= 0; --i) value = value * 4294967296.0 + sum[i];
    if (m <= 1 || value < 1) return 1;
    const double n = m - 1, kk = k;
    const double logVolume =
        n / kk * std::log(value) + n * std::lgamma(1 + 1 / kk) - std::lgamma(1 + n / kk) - std::lgamma(n + 1);
    return std::exp(std::min(logVolume, 700.0));
}

// What a count of `tries` takes at about 10^8 tries a second, in words.
std::string RoughDuration(double tries) {
    const double seconds = tries / 1e8;
    if (seconds < 3600) return "minutes";
    if (seconds < 86400) return "hours";
    if (seconds < 86400 * 365.0) return "days";
    return "years";
}

// From here on the count says first that it will take long.
constexpr double LongCount = 1e10;

void Count(bool mayStop, const PowerTableView* shared) {
    const int k = SumCount.power, m = SumCount.terms;
    const uint64_t bases = FirstBaseAbove(SumCount.value, k);
    if (bases == 0) {
        PrintText("Internal error\n");
        Computation.searchError = ErrorSumOverflow;
        return;
    }
    const bool own = !shared || !shared->entries || shared->bases < bases;
    if (own) {
        if (SumCount.powers) {
            PrintAndLog("PtrCheckPowers not Null\n");
            delete[] SumCount.powers;
            SumCount.powers = nullptr;
        }
        SumCount.powers = new (std::nothrow) uint32_t[4 * static_cast<size_t>(bases)];
        if (!SumCount.powers) {
            PrintAndLog(
                Format("Not enough memory for a table of %llu powers\n", static_cast<unsigned long long>(bases)));
            return;
        }
    }
    if (const double tries = EstimatedTries(k, m, SumCount.value); mayStop && tries >= LongCount)
        PrintText("Counting " + DecimalText<4>(SumCount.value) +
                  Format(": about %.1e candidates, which may take %s; a stop ends it.\n", tries,
                         RoughDuration(tries).c_str()));
    SumCounter counter(k, m, SumCount.value, static_cast<uint32_t>(bases), mayStop,
                       own ? SumCount.powers : shared->entries, own ? 4 : shared->stride, own);
    counter.Enumerate();
    if (counter.Stopped()) {
        RecordLine(Format("Counting stopped: %d sums of ", static_cast<int>(counter.Stored().size())) +
                   DecimalText<4>(SumCount.value) + Format(" with %d terms found so far\n", m));
    } else {
        RecordLine(Format("Found %d sums of ", static_cast<int>(counter.Stored().size())) +
                   DecimalText<4>(SumCount.value) + Format(" with %d terms\n", m));
        ComparePairs(k, counter.Stored());
    }
    if (own) {
        delete[] SumCount.powers;
        SumCount.powers = nullptr;
    }
}

}  // namespace

void CountSums() { Count(false, nullptr); }

void CountSumsFrom(const PowerTableView& table) { Count(false, &table); }

void CountSumsUntilStopped() { Count(true, nullptr); }

std::optional<std::array<uint32_t, 4>> ReadSum(const std::string& text) {
    std::array<uint32_t, 4> sum{};
    for (char c : text) {
        if (c < '0' || c > '9') break;
        if (Int::MultiplySmall(sum.data(), 10)) return std::nullopt;
        uint32_t digit[4] = {static_cast<uint32_t>(c - '0'), 0, 0, 0};
        if (Int::Add(sum.data(), digit)) return std::nullopt;
    }
    return sum;
}

std::optional<std::string> CheckSumRequest(int32_t power, int32_t terms, const std::array<uint32_t, 4>& sum) {
    if (power < 2) return "the power must be 2 or more.";
    if (terms < 1 || terms > 255) return "the number of terms must be from 1 to 255.";
    const uint64_t bases = FirstBaseAbove(sum.data(), power);
    if (bases == 0) return std::string("no power table can hold this sum: it needs bases of 2^32 or more.");
    const uint64_t bytes = 16 * bases, memory = platform::PhysicalMemoryBytes();
    if (memory != 0 && bytes > memory / 2)
        return Format("its table of %llu powers (%llu megabytes) is more than this machine can hold.",
                      static_cast<unsigned long long>(bases), static_cast<unsigned long long>(bytes >> 20));
    return std::nullopt;
}

bool StartSumCount(int32_t power, int32_t terms, const std::string& sumText) {
    const auto sum = ReadSum(sumText);
    if (!sum) {
        PrintText("Cannot count the sums: the sum does not fit in 128 bits.\n");
        return false;
    }
    if (const auto why = CheckSumRequest(power, terms, *sum)) {
        PrintText("Cannot count the sums: " + *why + "\n");
        return false;
    }
    // The request may change only while no counting runs.
    if (Computation.sumActive || Computation.timerActive || Computation.computeActive) return false;
    SumCount.power = power;
    SumCount.terms = terms;
    std::copy(sum->begin(), sum->end(), SumCount.value);
    return StartSumCountThread(CountSumsUntilStopped);
}

std::string HandleSumRequest(const std::string& request, bool serving) {
    int32_t power = 0, terms = 0;
    char sumText[64] = {};
    char rest = 0;
    if (std::sscanf(request.c_str(), "%d %d %63[0-9]%c", &power, &terms, sumText, &rest) != 3)
        return Refusal("The sum request must be POWER TERMS SUM, in decimal.\n");
    const auto sum = ReadSum(sumText);
    if (!sum) return Refusal("Cannot count the sums: the sum does not fit in 128 bits.\n");
    if (const auto why = CheckSumRequest(power, terms, *sum)) return Refusal("Cannot count the sums: " + *why + "\n");
    if (serving) {
        if (!StartSumCount(power, terms, sumText))
            return Refusal("A computation or a sum counting is running: the sums are not counted.\n");
        return "Counting the sums in the running instance: its window and SOLUTION.TXT get the lines.\n";
    }
    SumCount.power = power;
    SumCount.terms = terms;
    std::copy(sum->begin(), sum->end(), SumCount.value);
    Computation.searchError = 0;
    CountSumsUntilStopped();
    return {};
}

}  // namespace isopow
