#pragma once
// MacLean's right side, for the kernel of generalkernel.h: the right terms as
// distinct values from the top of the table down, each taken 1, 2, ... times
// and then not at all, one record per value taken; what remains once the
// values from 3 up are chosen is split into as many 2s as fit and 1s.
// Included at the end of generalkernel.h.

namespace isopow {

// Record j with the values from v down; `used` right terms are in records 1
// to j - 1. Requests are looked at when a record is entered, where the saved
// path (the records above) tells exactly where the search is.
template <int W, KernelRow R>
void GeneralKernel<W, R>::MacLeanRecord(int j, uint32_t v, int64_t used) {
    const uint32_t* prev = Right(j - 1) + L::Remainder;
    uint32_t* rec = Right(j);
    if (resuming_ && static_cast<size_t>(j) > resumeValues_.size()) resuming_ = false;
    if (!resuming_) {
        // Nothing left to fill: the split would take no 2s and no 1s.
        if (Int::IsZero(prev)) return ReportPairs(j - 1, used);
        if (MacLeanPoll(j, used)) return;
    } else {
        // The saved record: its value with its multiplicity, then the rest
        // of that value's multiplicities and the values below.
        const uint32_t value = resumeValues_[static_cast<size_t>(j) - 1];
        const uint32_t count = resumeCounts_[static_cast<size_t>(j) - 1];
        if (InUse(value) != 0) return Fail(ErrorResumedValueInUse);
        uint32_t taken[W];
        Int::Copy(taken, Power(value));
        if (Int::MultiplySmall(taken, count) || Int::Subtract(rec + L::Remainder, prev, taken))
            return Fail(ErrorResumedRecordBorrowed);
        rec[L::Entry] = value;
        rec[L::Multiplicity] = count;
        MacLeanRecord(j + 1, value - 1, used + count);
        if (aborted_) return;
        MacLeanMultiplicities(j, value, used, count + 1);
        if (aborted_) return;
        v = value - 1;
    }
    // Values whose power exceeds the remainder take no copy: the first one
    // that fits is found at once.
    v = LargestFitting(3, v, prev);
    for (; v >= 3; --v) {
        ++candidates_;
        if (InUse(v) != 0) continue;  // a left term
        if (MacLeanCannotFill(v, used, prev)) return;
        Int::Copy(rec + L::Remainder, prev);
        MacLeanMultiplicities(j, v, used, 1);
        if (aborted_) return;
    }
    MacLeanSplit(j, used);
}

// Takes copies `from`, from + 1, ... of v in record j, whose remainder holds
// from - 1 copies taken, and searches the records below after each.
template <int W, KernelRow R>
void GeneralKernel<W, R>::MacLeanMultiplicities(int j, uint32_t v, int64_t used, uint32_t from) {
    uint32_t* rec = Right(j);
    rec[L::Entry] = v;
    for (uint32_t c = from; used + c <= Search.shape.n; ++c) {
        if (Int::Subtract(rec + L::Remainder, rec + L::Remainder, Power(v))) return;
        rec[L::Multiplicity] = c;
        MacLeanRecord(j + 1, v - 1, used + c);
        if (aborted_) return;
    }
}

// Whether the n - used terms still free, none above v, cannot make up the
// remainder: v^k (n - used) below it, in exact arithmetic.
template <int W, KernelRow R>
bool GeneralKernel<W, R>::MacLeanCannotFill(uint32_t v, int64_t used, const uint32_t* remainder) const {
    const int64_t free = int64_t{Search.shape.n} - used;
    if (free <= 0) return true;
    uint32_t most[W];
    Int::Copy(most, Power(v));
    if (Int::MultiplySmall(most, static_cast<uint32_t>(free))) return false;
    return Int::Less(most, remainder);
}

// The remainder before record j as c2 2s and c1 1s: c2 = R / 2^k and
// c1 = R mod 2^k, by shifts.
template <int W, KernelRow R>
void GeneralKernel<W, R>::MacLeanSplit(int j, int64_t used) {
    const uint32_t* rest = Right(j - 1) + L::Remainder;
    for (int i = 2; i < W; ++i)
        if (rest[i] != 0) return;  // c2 would not fit in 32 bits
    const int k = Search.shape.k;
    const uint64_t low = rest[0] | (uint64_t{rest[1]} << 32);
    const uint64_t twos = low >> k;
    const uint64_t ones = k >= 32 ? rest[0] : rest[0] & ((1u << k) - 1);
    if (twos > 0xFFFFFFFFu || used + static_cast<int64_t>(twos + ones) > Search.shape.n) return;
    uint32_t* rec = Right(j);
    uint32_t* next = Right(j + 1);
    rec[L::Entry] = 2;
    rec[L::Multiplicity] = static_cast<uint32_t>(twos);
    next[L::Entry] = 1;
    next[L::Multiplicity] = static_cast<uint32_t>(ones);
    ReportPairs(j + 1, used + static_cast<int64_t>(twos + ones));
}

template <int W, KernelRow R>
bool GeneralKernel<W, R>::MacLeanPoll(int j, int64_t used) {
    const uint32_t signals = Worker().workSignals.load(std::memory_order_relaxed);
    if (signals == 0) return false;
    if (!CollectPairs(j - 1)) {
        Fail(ErrorPathNotCollected);
        return true;
    }
    Search.pathLength = static_cast<int32_t>(used);
    return Break(signals);
}

// The left terms, then the value and multiplicity of records 1 .. records
// that hold copies, into Search.termList; false on a value past the table end.
template <int W, KernelRow R>
bool GeneralKernel<W, R>::CollectPairs(int records) {
    size_t at = 0;
    for (int i = 1; i <= m_; ++i) {
        const uint32_t x = Left(i)[L::Entry];
        if (x > top_) return false;
        Search.termList[at++] = static_cast<int32_t>(x);
    }
    for (int j = 1; j <= records; ++j) {
        const uint32_t* rec = Right(j);
        if (rec[L::Entry] > top_) return false;
        if (rec[L::Multiplicity] == 0) continue;
        if (at + 2 > Search.termList.size()) return false;
        Search.termList[at++] = static_cast<int32_t>(rec[L::Entry]);
        Search.termList[at++] = static_cast<int32_t>(rec[L::Multiplicity]);
    }
    return true;
}

// Reports the identity of records 1 .. records, after checking that its
// copies add up to the left sum.
template <int W, KernelRow R>
void GeneralKernel<W, R>::ReportPairs(int records, int64_t length) {
    if (!CollectPairs(records)) return Fail(ErrorPathNotCollected);
    uint32_t sum[W];
    Int::Copy(sum, Left(m_) + L::Remainder);
    for (int j = 1; j <= records; ++j) {
        const uint32_t* rec = Right(j);
        uint32_t copies[W];
        Int::Copy(copies, Power(rec[L::Entry]));
        if (Int::MultiplySmall(copies, rec[L::Multiplicity]) || Int::Subtract(sum, sum, copies))
            return Fail(ErrorCheckBorrowed);
    }
    if (!Int::IsZero(sum)) return Fail(ErrorCheckRemainder);
    Search.pathLength = static_cast<int32_t>(length);
    OnSearchResult(true);
}

// The saved right side after the left terms: pairs of a value and its
// multiplicity whose multiplicities add up to Search.pathLength, the values
// decreasing from the top of the table down to 3.
template <int W, KernelRow R>
bool GeneralKernel<W, R>::PrepareResumePairs() {
    resumeValues_.clear();
    resumeCounts_.clear();
    int64_t used = 0;
    uint32_t above = top_ + 1;
    for (size_t at = static_cast<size_t>(m_); used < Search.pathLength; at += 2) {
        if (at + 1 >= Search.resumePath.size()) return FailResume(410);
        const int32_t value = Search.resumePath[at], count = Search.resumePath[at + 1];
        if (count <= 0 || used + count > Search.pathLength) return FailResume(410);
        if (value < 3 || static_cast<uint32_t>(value) > top_) return FailResume(2);
        if (static_cast<uint32_t>(value) >= above) return FailResume(410);
        above = static_cast<uint32_t>(value);
        resumeValues_.push_back(above);
        resumeCounts_.push_back(static_cast<uint32_t>(count));
        used += count;
    }
    return true;
}

}  // namespace isopow
