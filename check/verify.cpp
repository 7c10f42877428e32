#include "check/verify.h"

#include <cstdarg>
#include <cstdio>

#include "check/wide256.h"
#include "core/compute.h"
#include "core/output.h"

namespace isopow {
namespace {

constexpr int MaxTerms = 100;
constexpr int TextSize = 1024;

// The primes whose k-th powers the kernels take out of the residual, and the
// index of each in ExponentCounts.
enum PrimeIndex { Two, Three, Five, Seven, Eleven, PrimeKinds };
constexpr uint32_t Primes[PrimeKinds] = {2, 3, 5, 7, 11};

// Everything the verifier works on is static, one set per search thread: it
// runs inside a kernel's callback and must not allocate.
thread_local Wide256Pair Registers;
// ExponentCounts[p][i]: how often Primes[p]^k was taken out of the partial
// sum just before term i was added.
thread_local uint8_t ExponentCounts[PrimeKinds][MaxTerms];
thread_local int32_t RebuiltTerms[MaxTerms];
thread_local char ResultText[TextSize];

// B = x^k; a power beyond 256 bits is reported through Worker().searchError and the
// check goes on with the truncated value.
void LoadPower(uint32_t x, int k) {
    if (!Registers.LoadPower(x, k)) Worker().searchError = ErrorVerifyPowerOverflow;
}

void AddSignedPower(int32_t v, int k) {
    if (!Registers.AddSignedPower(v, k)) Worker().searchError = ErrorVerifyPowerOverflow;
}

// While A is divisible by `test`, divides it by `divisor` `divisions` times
// and counts one. A zero accumulator (a right-hand partial sum that cancels
// the left side exactly) is divisible by everything and is left alone.
void TakeOut(uint32_t test, uint32_t divisor, int divisions, uint8_t& count) {
    while (!Registers.IsZero() && Registers.Remainder(test) == 0) {
        for (int d = 0; d < divisions; ++d) Registers.Divide(divisor);
        ++count;
    }
}

// Takes out of A the prime powers that the kernels divide out before term
// i, with `remaining` terms still to be added (term i included). False for
// a power the kernels do not reduce.
bool TakeOutFactors(int k, int i, int remaining) {
    switch (k) {
        case 6:
            TakeOut(64, 64, 1, ExponentCounts[Two][i]);
            TakeOut(729, 729, 1, ExponentCounts[Three][i]);
            // With seven terms to come, all of them may be prime to 7.
            if (remaining < 7) TakeOut(117649, 117649, 1, ExponentCounts[Seven][i]);
            return true;
        case 8:
            if (remaining < 16) TakeOut(256, 256, 1, ExponentCounts[Two][i]);
            if (remaining < 5) TakeOut(390625, 390625, 1, ExponentCounts[Five][i]);
            return true;
        case 10:
            if (remaining < 8) TakeOut(1024, 1024, 1, ExponentCounts[Two][i]);
            // 11^10 does not fit in 32 bits: the test is by 11^5, the
            // division by 11^5 twice.
            if (remaining < 11) TakeOut(161051, 161051, 2, ExponentCounts[Eleven][i]);
            return true;
        default: return false;
    }
}

// The result text, filled from the start; what does not fit is cut off.
class TextWriter {
public:
    TextWriter() { ResultText[0] = '\0'; }
    void Append(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        const size_t room = sizeof ResultText - used_;
        if (room <= 1) return;
        va_list args;
        va_start(args, fmt);
        const int written = std::vsnprintf(ResultText + used_, room, fmt, args);
        va_end(args);
        if (written > 0) used_ += static_cast<size_t>(written) < room ? static_cast<size_t>(written) : room - 1;
    }

private:
    size_t used_ = 0;
};

int64_t GreatestCommonDivisor(int64_t a, int64_t b) {
    while (b != 0) {
        const int64_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

}  // namespace

const char* VerifyIdentity(int count, int32_t* terms) {
    if (count < 1 || count > MaxTerms) {
        PrintAndLog("Out of precision\n");
        return nullptr;
    }
    const int k = Computation.searchPower.load();

    for (auto& counts : ExponentCounts)
        for (uint8_t& c : counts) c = 0;
    Registers.Clear();
    TextWriter text;

    // Reduction starts at the m-th right-hand term, where m is the number of
    // left-hand terms (the position of the first negative term).
    int threshold = -1;
    for (int i = 0; i < count - 1; ++i) {
        if (terms[i] < 0) {
            if (threshold < 0) threshold = 2 * i - 1;
            if (i >= threshold && !TakeOutFactors(k, i, count - i)) {
                PrintAndLog("Odd power\n");
                return nullptr;
            }
        }
        AddSignedPower(terms[i], k);
    }

    // The sum must be non-negative and below 2^224.
    if (Registers.TopWord() != 0) {
        PrintAndLog("Out of precision\n");
        return nullptr;
    }

    // The last term is the k-th root of what is left.
    uint32_t root = 0;
    LoadPower(root, k);
    while (Registers.Compare() > 0) {
        ++root;
        LoadPower(root, k);
    }
    terms[count - 1] = static_cast<int32_t>(0u - root);
    Registers.Subtract();
    if (!Registers.IsZero()) {
        PrintAndLog("Doesn't sum to zero\n");
        return nullptr;
    }

    // A factor p^k taken out before term l means term l and every later term
    // is stored divided by p.
    uint32_t factor = 1;
    for (int t = 0; t < count; ++t) {
        for (int p = 0; p < PrimeKinds; ++p)
            for (int c = 0; c < ExponentCounts[p][t]; ++c) factor *= Primes[p];
        RebuiltTerms[t] = static_cast<int32_t>(static_cast<uint32_t>(terms[t]) * factor);
    }

    // Non-negative terms first, then the negative ones, each side by
    // decreasing magnitude (for a list in the kernels' order).
    for (int t = 0; t < count; ++t) {
        const bool positive = RebuiltTerms[t] >= 0;
        for (int u = t + 1; u < count; ++u) {
            if (positive ? RebuiltTerms[u] > RebuiltTerms[t] : RebuiltTerms[u] < RebuiltTerms[t]) {
                const int32_t swap = RebuiltTerms[t];
                RebuiltTerms[t] = RebuiltTerms[u];
                RebuiltTerms[u] = swap;
            }
        }
    }

    bool equalsWritten = false;
    int64_t divisor = 0;
    for (int t = 0; t < count; ++t) {
        if (RebuiltTerms[t] < 0 && !equalsWritten) {
            text.Append("=");
            equalsWritten = true;
        } else if (t > 0) {
            text.Append("+");
        }
        const int64_t value = RebuiltTerms[t];
        const int64_t magnitude = value < 0 ? -value : value;
        text.Append("%lld", static_cast<long long>(magnitude));
        divisor = t == 0 ? magnitude : GreatestCommonDivisor(divisor, magnitude);
    }
    if (divisor != 1) text.Append(" (divisible by %lld)", static_cast<long long>(divisor));
    return ResultText;
}

}  // namespace isopow
