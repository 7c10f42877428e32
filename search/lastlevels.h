#pragma once
// The last right level, for the kernel of generalkernel.h: the term equal to
// the whole remainder, after the remainder's residue test, and the level
// above it when no candidate there can leave such a term. Included at the
// end of generalkernel.h; the definitions are inline, as they would be in
// the class, which the compiler weighs when it inlines them into the loops.

namespace isopow {

// The last level: one term equal to the whole remainder. A remainder
// whose residue is not a k-th power residue is no power at all.
// The remainders that one level hands to the last level below it grow
// as its candidates shrink, so the base whose power fits the remainder
// is looked for upwards from the one found for the previous candidate.
template <int W, KernelRow R>
inline void GeneralKernel<W, R>::LastLevel(int j, uint32_t start) {
    ++candidates_;
    const uint32_t* value = Right(j - 1) + L::Remainder;
    if (residues_ && !residues_->MayBePower<W>(value)) return;
    if (RootFits(j, start, value)) Report(j);
}

// The residue test of the remainder `value` that candidate y leaves to
// the last level, the remainder above having residue `above` where the
// entries hold their residues.
template <int W, KernelRow R>
inline bool GeneralKernel<W, R>::MayBeLastTerm(uint32_t y, const uint32_t* value, uint32_t above) const {
    if (!residues_) return true;
    if constexpr (L::TermResidues) {
        (void)value;
        return residues_->Admits(residues_->Difference(above, Entry(y)[L::TermResidue]));
    } else {
        (void)y;
        (void)above;
        return residues_->MayBePower<W>(value);
    }
}

// Whether `value`, the remainder above last level j, is the power of a
// base at most `start`, which then becomes the level's term.
template <int W, KernelRow R>
inline bool GeneralKernel<W, R>::RootFits(int j, uint32_t start, const uint32_t* value) {
    uint32_t& root = root_[static_cast<size_t>(j)];
    if (root == 0 || Int::Less(value, Power(root))) {
        root = LargestFitting(1, top_, value);
    } else {
        uint32_t lo = root, hi = top_ + 1, step = 1;
        while (lo + step <= top_) {
            if (Int::Less(value, Power(lo + step))) {
                hi = lo + step;
                break;
            }
            lo += step;
            step <<= 1;
        }
        while (hi - lo > 1) {
            const uint32_t mid = lo + (hi - lo) / 2;
            if (Int::Less(value, Power(mid)))
                hi = mid;
            else
                lo = mid;
        }
        root = lo;
    }
    // Nothing at or below the level's start matches when the fitting
    // base lies above it.
    if (root >= 1 && root <= start && Int::Equal(Power(root), value)) {
        Right(j)[L::Entry] = root;
        return true;
    }
    return false;
}

// The level above the last, from candidate y down, when the residue of
// its remainder is no sum of two k-th power residues: no candidate
// leaves a remainder that passes the last-term test, so the level only
// counts the candidates that its loop would count, and returns true.
// False, with nothing counted, where the loop must run all the same:
// when a saved path is re-entered, where a budget applies, where the
// count passes a poll (the polls fall on the same counts) and where the
// loop would find its level out of step.
template <int W, KernelRow R>
inline bool GeneralKernel<W, R>::CountedOnly(int j, uint32_t y, uint32_t low, uint32_t resumed, const uint32_t* prev,
                                             const uint32_t* bound) {
    if (resumed != 0) return false;
    if constexpr (R.options)
        if (budgetStart_ != 0) return false;
    if constexpr (!ManyLeft && !Filtered)
        if (j == 1 && depth_ != 1) return false;
    uint64_t counted = candidates_;
    for (; y >= low; --y) {
        if ((++counted & (PollInterval - 1)) == 0) return false;
        if (Int::Less(Power(y), bound)) break;
        if constexpr (ManyLeft)
            if (IsLeftTerm(j, y)) continue;
        if constexpr (Filtered)
            if (Negative(prev[L::Count] - Residues(y))) continue;
        ++counted;  // the last level's
    }
    candidates_ = counted;
    return true;
}

}  // namespace isopow
