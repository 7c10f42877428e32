#pragma once
// The depth-first search of the general computation over the sorted power
// table, for one current value: the left terms from the current value down,
// then the right terms from large to small, reporting every path whose
// remainder reaches zero. One template serves every row at every width: the
// general computation's four (one or several left terms, with or without the
// residue filter), the fast and prime searches (several left terms with the
// budget, Distinct and Consecutive options; the prime table holds only
// admissible bases, and terms are the bases stored in its entries) and
// MacLean's algorithm (the same left side, a right side of values with
// multiplicities, macleanlevels.h).
#include <algorithm>
#include <vector>

#include "core/compute.h"
#include "core/settings.h"
#include "search/checkpoint.h"
#include "search/filter.h"
#include "search/kernelerrors.h"
#include "search/layout.h"
#include "search/powerresidue.h"
#include "search/sortedtable.h"
#include "search/state.h"

namespace isopow {

template <int W, KernelRow R>
class GeneralKernel {
    using L = Layout<W, R>;
    using Int = typename L::Int;
    static constexpr bool ManyLeft = R.manyLeft;
    static constexpr bool Filtered = R.filtered;

public:
    void Run() {
        if (Search.position >= Search.tableLimit) return Fail(ErrorPositionPastTable);
        if (Search.position < (R.maclean ? 3 : 2)) return;
        table_ = Search.powers;
        // The thread's search state, looked up once (it is thread-local).
        state_ = &Search;
        right_ = Search.rightLevels;
        left_ = Search.leftLevels;
        signals_ = &Worker().workSignals;
        if constexpr (R.primes) {
            // The current value is searched only when it is in the table.
            top_ = static_cast<uint32_t>((Search.powersFilled - Search.powers) / L::Stride) - 1;
            if (!Find(static_cast<uint32_t>(Search.position), &current_)) return;
        } else {
            top_ = static_cast<uint32_t>(Search.tableLimit) - 1;
            current_ = static_cast<uint32_t>(Search.position);
        }
        m_ = Search.shape.m;
        hidden_ = Hidden != 0;
        if constexpr (R.options) {
            budgetStart_ = std::max<int32_t>(0, Search.depth);  // a negative depth is no budget
            budget_ = budgetStart_;
            depthSetting_ = Depth;
            budgetLevel_ = std::max<int32_t>(2, depthSetting_);
            distinct_ = Distinct != 0;
            consecutive_ = Consecutive != 0;
        }
        for (int j = 0; j < 4; ++j) {
            modulus_[j] = Search.filter.modulus[static_cast<size_t>(j)];
            prime_[j] = Search.filter.prime[static_cast<size_t>(j)];
            divisor_[j] = Search.filter.power[static_cast<size_t>(j)];
            exponent_[j] = Search.filter.exponent[static_cast<size_t>(j)];
        }
        mask_ = Search.filter.mask;
        residues_ = LastTermResidues.Power() == Search.shape.k ? &LastTermResidues : nullptr;
        if constexpr (Filtered) {
            divided_.assign(static_cast<size_t>(Search.shape.nPlus1) + 2, -1);
            scale_.assign(static_cast<size_t>(Search.shape.nPlus1) + 2, 1);
        }
        exact_ = Search.shape.mode == ModeExact;
        root_.assign(static_cast<size_t>(Search.shape.nPlus1) + 2, 0);
        resuming_ = Search.resumeFlag != 0;
        if (resuming_ && !PrepareResume()) return;
        if constexpr (ManyLeft) {
            LeftLevel(1, current_);
            if (!aborted_ && Worker().searchError == 0) CheckInUseCounters();
        } else {
            StartRight(Power(current_), Residues(current_), 0);
        }
        Search.candidates += candidates_;
    }

private:
    // --- table and records -------------------------------------------------
    // Positions in the table stand for terms: the base itself, or in the
    // prime table the base stored in the entry.
    uint32_t* Entry(uint32_t base) const { return L::EntryAt(table_, base); }
    const uint32_t* Power(uint32_t base) const { return Entry(base); }
    uint32_t Term(uint32_t position) const {
        if constexpr (R.primes) return Entry(position)[L::Base];
        return position;
    }
    // The position of a term; false when it is not in the table.
    bool Find(uint32_t term, uint32_t* position) const {
        if constexpr (R.primes) {
            uint32_t lo = 0, hi = top_ + 1;
            while (lo < hi) {
                const uint32_t mid = lo + (hi - lo) / 2;
                if (Term(mid) < term)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            *position = lo;
            return lo <= top_ && Term(lo) == term;
        } else {
            *position = term;
            return term <= top_;
        }
    }
    uint32_t Residues(uint32_t base) const {
        if constexpr (Filtered) return Entry(base)[L::Residues];
        return 0;
    }
    uint32_t PowerResidue(uint32_t base) const {
        if constexpr (ManyLeft && Filtered) return Entry(base)[L::PowerResidue];
        return 0;
    }
    uint32_t& InUse(uint32_t base) const { return Entry(base)[L::InUse]; }
    uint32_t* Right(int j) const { return right_ + static_cast<size_t>(j) * L::Record; }
    uint32_t* Left(int i) const { return left_ + static_cast<size_t>(i - 1) * L::Record; }

    static bool Negative(uint32_t count) { return (count & 0x80808080u) != 0; }
    static uint32_t Byte(uint32_t word, int j) { return (word >> (8 * j)) & 0xFF; }

    void Fail(int32_t code) {
        Worker().searchError = code;
        aborted_ = true;
    }

    // The largest base in [low, high] whose power is at most `value`, or
    // low - 1 when there is none.
    uint32_t LargestFitting(uint32_t low, uint32_t high, const uint32_t* value) const {
        return LargestFittingBase<W>(table_, L::Stride, low, high, value);
    }

    // --- left side -----------------------------------------------------------
    // Left level i takes x(i) from `start` down to 1 (level 1: the current
    // value alone), adding its power to the running sum.
    void LeftLevel(int i, uint32_t start) {
        uint32_t* rec = Left(i);
        uint32_t low = i == 1 ? current_ : 1;
        uint32_t x = start;
        if (resuming_) x = resume_[static_cast<size_t>(i - 1)];
        for (; x >= low && x >= 1; --x) {
            rec[L::Entry] = x;
            if (i == 1) {
                Int::Copy(rec + L::Remainder, Power(x));
                if constexpr (Filtered) {
                    rec[L::Count] = Residues(x);
                    rec[L::Residue] = PowerResidue(x);
                }
            } else {
                const uint32_t* prev = Left(i - 1);
                Int::Copy(rec + L::Remainder, prev + L::Remainder);
                if (Int::Add(rec + L::Remainder, Power(x)))
                    return Fail(resuming_ ? ErrorResumedSumOverflow : ErrorLeftSumOverflow);
                if constexpr (Filtered) rec[L::Count] = prev[L::Count] + Residues(x);
                if constexpr (Filtered && ManyLeft)
                    rec[L::Residue] = static_cast<uint32_t>(
                        (static_cast<uint64_t>(prev[L::Residue]) + PowerResidue(x)) % divisor_[0]);
            }
            ++InUse(x);
            if (i == m_) {
                if constexpr (Filtered)
                    StartRight(rec + L::Remainder, rec[L::Count], rec[L::Residue]);
                else
                    StartRight(rec + L::Remainder, 0, 0);
            } else
                LeftLevel(i + 1, x);
            --InUse(x);
            if (aborted_) return;
            if (i == 1) break;
        }
    }

    void CheckInUseCounters() {
        for (uint32_t b = 0; b <= top_; ++b)
            if (InUse(b) != 0) return Fail(ErrorTermsStillInUse);
    }

    // --- right side ------------------------------------------------------------
    void StartRight(const uint32_t* sum, uint32_t count, uint32_t residue) {
        if constexpr (Filtered) {
            // A left side whose terms all share a filter prime is not searched.
            const uint32_t c = count | mask_;
            if (Byte(c, 0) == 0 || Byte(c, 1) == 0 || Byte(c, 2) == 0 || Byte(c, 3) == 0) {
                resuming_ = false;
                return;
            }
        }
        uint32_t* rec0 = Right(0);
        rec0[L::Entry] = current_;
        Int::Copy(rec0 + L::Remainder, sum);
        if constexpr (Filtered) {
            rec0[L::Count] = count;
            rec0[L::Residue] = residue;
        }
        depth_ = 0;
        if constexpr (R.maclean) {
            MacLeanRecord(1, top_, 0);
        } else {
            // Rows with several left terms start the right side at the top
            // of the table, the others just below the one left term.
            RightLevel(1, ManyLeft ? top_ : current_ - 1, Filtered);
        }
    }

    // What right level j sets up on entry, below the level above.
    void EnterLevel(int j) {
        if constexpr (ManyLeft && Filtered) {
            // The terms of this level are quotients by every prime divided
            // out above it.
            const int e = divided_[static_cast<size_t>(j) - 1];
            scale_[static_cast<size_t>(j)] = scale_[static_cast<size_t>(j) - 1] * (e < 0 ? 1 : prime_[e]);
        }
        root_[static_cast<size_t>(j) + 1] = 0;  // a new run of remainders below
    }

    // Right level j; `start` is where an unfiltered level begins (the
    // previous term, or the first unfiltered level's start).
    void RightLevel(int j, uint32_t start, bool filtered) {
        ++depth_;
        EnterLevel(j);
        const int32_t r = state_->shape.nPlus1 - j;
        if (r <= 1)
            LastLevel(j, filtered ? (ManyLeft ? top_ : current_ - 1) : start);
        else if (!filtered)
            OpenLevel(j, start, static_cast<uint32_t>(r));
        else if constexpr (Filtered && ManyLeft)
            FilteredLevelMany(j, start, static_cast<uint32_t>(r));
        else if constexpr (Filtered)
            FilteredLevelOne(j, static_cast<uint32_t>(r));
        --depth_;
    }

    // --- the last level and the level above it (lastlevels.h) ----------------
    void LastLevel(int j, uint32_t start);
    [[gnu::always_inline]] bool MayBeLastTerm(uint32_t y, const uint32_t* value, uint32_t above) const;
    bool RootFits(int j, uint32_t start, const uint32_t* value);
    bool CountedOnly(int j, uint32_t y, uint32_t low, uint32_t resumed, const uint32_t* prev, const uint32_t* bound);

    // Whether the term that candidate y of right level j stands for is on
    // the path already: a left term, or with Distinct a right term above the
    // last level. After a division step y is a quotient.
    bool IsLeftTerm(int j, uint32_t y) const {
        if constexpr (ManyLeft && Filtered) {
            const uint64_t term = uint64_t{y} * scale_[static_cast<size_t>(j)];
            return term <= current_ && InUse(static_cast<uint32_t>(term)) != 0;
        } else {
            (void)j;
            return InUse(y) != 0;
        }
    }

    // Polls the requests at a level entry; true when the search must stop.
    // At level 1 the saved path is the left side alone.
    bool PollAt(int j) {
        if (!BudgetKnownAt(j)) return false;
        const uint32_t signals = signals_->load(std::memory_order_relaxed);
        if (signals == 0) return false;
        SavePath(j);
        return Break(signals);
    }

    // Within the candidates of a level, the requests are polled once every
    // PollInterval candidates, so that no level runs long without a look.
    // The path saved there ends with candidate y, which the resumed search
    // takes first. While a saved path is being re-entered nothing is saved:
    // the path would end above the point already reached.
    static constexpr uint64_t PollInterval = 1u << 16;
    bool PollAtCandidate(int j, uint32_t y) { return (++candidates_ & (PollInterval - 1)) == 0 && PollDue(j, y); }
    // The poll of candidate y once its count is due.
    bool PollDue(int j, uint32_t y) {
        if (resuming_ || !BudgetKnownAt(j + 1)) return false;
        const uint32_t signals = signals_->load(std::memory_order_relaxed);
        if (signals == 0) return false;
        SavePath(j, y);
        return Break(signals);
    }

    bool Break(uint32_t signals) {
        if (aborted_) return true;
        OnSearchBreak(R.letter);
        if (signals & (StopRequested | TimeUp)) aborted_ = true;
        return aborted_;
    }

    // Takes the saved term of this level when a checkpoint is being
    // re-entered; 0 when the level runs normally.
    uint32_t ResumedTerm(int j) {
        if (!resuming_) return 0;
        if (j > state_->pathLength) {
            resuming_ = false;
            return 0;
        }
        return resume_[static_cast<size_t>(m_ + j - 1)];
    }

    // A saved path does not hold the budget counter. Where the budget is in
    // use, the counter is known to be full only down to the entry of the
    // first level it applies to, so paths are saved only there and above.
    bool BudgetKnownAt(int j) const {
        if constexpr (R.options) return budgetStart_ == 0 || j <= budgetLevel_;
        return true;
    }

    // The budget after candidate y of level j >= 2 has been searched below;
    // true when the level must return. Each spent candidate costs one; the
    // last one leaves the counter at 1, so that every enclosing budgeted
    // level returns after its own candidate as well.
    bool SpendBudget(int j) {
        if (j < depthSetting_) {
            budget_ = budgetStart_;
            return false;
        }
        if (budget_ == 0) return false;
        if (--budget_ != 0) return false;
        budget_ = 1;
        return true;
    }

    // A count kept in a register for the length of one level's loop: the
    // member it stands for takes it back when the loop ends, however it
    // ends, and around the levels below, which count into the member.
    struct LocalCount {
        uint64_t& member;
        uint64_t value;
        explicit LocalCount(uint64_t& counter) : member(counter), value(counter) {}
        ~LocalCount() { member = value; }
        LocalCount(const LocalCount&) = delete;
        LocalCount& operator=(const LocalCount&) = delete;
        template <class Levels>
        void Around(Levels levels) {
            member = value;
            levels();
            value = member;
        }
    };

    // An unfiltered level with r >= 2 terms still to place. With r = 2 the
    // level below is the last one (n only shrinks, so it stays the last):
    // its term is looked for in this loop, or, when no pair of k-th power
    // residues makes up the residue of the remainder, the level is only
    // counted.
    void OpenLevel(int j, uint32_t start, uint32_t r) {
        const uint32_t* prev = Right(j - 1);
        uint32_t* rec = Right(j);
        Int::DivideSmall(rec + L::Bound, prev + L::Remainder, r);
        const uint32_t resumed = ResumedTerm(j);
        if (!resumed && PollAt(j)) return;
        uint32_t low = (ManyLeft && j == 1 && hidden_) ? current_ + 1 : 1;
        // Consecutive: a level below the first takes the previous term or
        // the one just below it.
        if constexpr (R.options)
            if (consecutive_ && j >= 2) low = std::max(low, start - 1);
        uint32_t y = LargestFitting(low, resumed ? resumed : start, prev + L::Remainder);
        const bool lastBelow = r == 2;
        uint32_t above = 0;  // the residue of the remainder above the last level
        if (lastBelow) {
            EnterLevel(j + 1);
            if (residues_) {
                above = residues_->Residue<W>(prev + L::Remainder);
                if (!residues_->AdmitsPair(above) && CountedOnly(j, y, low, resumed, prev, rec + L::Bound)) return;
            }
        }
        LocalCount counted(candidates_);
        for (; y >= low; --y) {
            if ((++counted.value & (PollInterval - 1)) == 0 && PollDue(j, y)) return;
            const uint32_t* power = Power(y);
            if (Int::Less(power, rec + L::Bound)) break;
            if (resuming_ && y != resumed) resuming_ = false;  // the saved path is left
            if constexpr (ManyLeft) {
                if (IsLeftTerm(j, y)) continue;
            }
            uint32_t count = 0;
            if constexpr (Filtered) {
                count = prev[L::Count] - Residues(y);
                if (Negative(count)) continue;
            }
            if (Int::Subtract(rec + L::Remainder, prev + L::Remainder, power)) {
                if constexpr (!ManyLeft && !Filtered) {
                    if (j == 1) return Fail(ErrorFirstRightTooLarge);
                }
                continue;
            }
            rec[L::Entry] = y;
            rec[L::Count] = count;
            if (Int::IsZero(rec + L::Remainder)) {
                resuming_ = false;
                Report(j);
                // Exact goes on to the identities of n terms past this one.
                if (exact_ && !aborted_) continue;
                break;
            }
            if constexpr (R.options) {
                if (j == 1) budget_ = budgetStart_;
                // Distinct: the next levels, which start at y, pass over it.
                if (distinct_) ++InUse(y);
            }
            if (lastBelow) {
                ++counted.value;
                if (MayBeLastTerm(y, rec + L::Remainder, above) && RootFits(j + 1, y, rec + L::Remainder)) {
                    ++depth_;
                    Report(j + 1);
                    --depth_;
                }
            } else {
                counted.Around([&] { RightLevel(j + 1, y, false); });
            }
            if constexpr (R.options)
                if (distinct_) --InUse(y);
            resuming_ = false;
            if (aborted_) return;
            if constexpr (!ManyLeft && !Filtered) {
                if (j == 1 && depth_ != 1) return Fail(ErrorFirstLevelLeft);
            }
            if constexpr (R.options)
                if (j >= 2 && SpendBudget(j)) return;
        }
    }

    // Divides `rem` by p^k of filter slot e; false when it does not divide.
    bool DivideOut(uint32_t* rem, int e) const {
        for (uint32_t t = 0; t < exponent_[e]; ++t)
            if (Int::DivideSmall(rem, rem, divisor_[e]) != 0) return false;
        return true;
    }

    // Count bytes recomputed from a remainder; false when one reaches r.
    bool Recount(const uint32_t* rem, uint32_t r, uint32_t* count) const {
        uint32_t word = 0;
        for (int i = 0; i < 4; ++i) {
            if (modulus_[i] == 1) continue;
            const uint32_t c = Int::RemainderSmall(rem, modulus_[i]);
            if (c >= r) return false;
            word |= c << (8 * i);
        }
        *count = word;
        return true;
    }

    // A filtered level of the one-left-term row: the last term prime to
    // filter prime j - 1 is placed, and the rest is divided by its p^k.
    void FilteredLevelOne(int j, uint32_t r) {
        const uint32_t* prev = Right(j - 1);
        uint32_t* rec = Right(j);
        const uint32_t resumed = ResumedTerm(j);
        uint32_t y = LargestFitting(1, resumed ? resumed : current_ - 1, prev + L::Remainder);
        for (; y >= 1; --y) {
            if (resuming_ && y != resumed) resuming_ = false;
            if (PollAtCandidate(j, y)) return;
            const uint32_t count = prev[L::Count] - Residues(y);
            if (Negative(count)) continue;
            if (j > 4) return Fail(ErrorPrimeLevelBytes);
            if (Byte(count, j - 1) != 0) continue;
            if (Int::Subtract(rec + L::Remainder, prev + L::Remainder, Power(y))) continue;
            if (!DivideOut(rec + L::Remainder, j - 1)) continue;
            if (!Recount(rec + L::Remainder, r, &rec[L::Count])) continue;
            rec[L::Entry] = y;
            const bool next = j < 4 && prime_[j] != 1;
            divided_[static_cast<size_t>(j)] = static_cast<int8_t>(j - 1);
            RightLevel(j + 1, current_ - 1, next);
            divided_[static_cast<size_t>(j)] = -1;
            resuming_ = false;
            if (aborted_) return;
        }
    }

    // A filtered level of the several-left-terms row: the first m right
    // terms hold every term prime to the first filter prime, each later
    // filtered level the last term prime to the next one.
    void FilteredLevelMany(int j, uint32_t prevTerm, uint32_t r) {
        const uint32_t* prev = Right(j - 1);
        uint32_t* rec = Right(j);
        const uint32_t resumed = ResumedTerm(j);
        if (!resumed && PollAt(j)) return;
        const uint32_t start = j <= m_ ? (j == 1 ? top_ : prevTerm) : top_;
        const uint32_t low = (j == 1 && hidden_) ? current_ + 1 : 1;
        uint32_t y = LargestFitting(low, resumed ? resumed : start, prev + L::Remainder);
        for (; y >= low; --y) {
            if (resuming_ && y != resumed) resuming_ = false;
            if (PollAtCandidate(j, y)) return;
            if (IsLeftTerm(j, y)) continue;
            const uint32_t count = prev[L::Count] - Residues(y);
            if (Negative(count)) continue;
            if (j <= m_) {
                // Every term prime to the first filter prime lies among the
                // first m right terms.
                if (Byte(count, 0) > static_cast<uint32_t>(m_ - j)) continue;
            } else {
                if (j - m_ >= 4) return Fail(ErrorFilteredLevelBytes);
                if (Byte(count, j - m_) != 0) continue;
            }
            if (Int::Subtract(rec + L::Remainder, prev + L::Remainder, Power(y))) continue;
            rec[L::Entry] = y;
            rec[L::Count] = count;
            if (Int::IsZero(rec + L::Remainder)) {
                resuming_ = false;
                Report(j);
                if (exact_ && !aborted_) continue;
                break;
            }
            const uint32_t p0 = divisor_[0];
            rec[L::Residue] =
                static_cast<uint32_t>((static_cast<uint64_t>(prev[L::Residue]) + p0 - PowerResidue(y) % p0) % p0);
            if (j < m_) {
                RightLevel(j + 1, y, true);
            } else {
                const int e = j - m_;
                if (e >= 4) return Fail(ErrorQuotientLevelBytes);
                if (e == 0 && rec[L::Residue] != 0) continue;
                if (!DivideOut(rec + L::Remainder, e)) continue;
                if (!Recount(rec + L::Remainder, r, &rec[L::Count])) continue;
                // A filtered level places the one quotient prime to the next
                // filter prime; with more of them the quotients are searched
                // unfiltered.
                const bool next = e < 3 && prime_[e + 1] != 1 && Byte(rec[L::Count], e + 1) <= 1;
                divided_[static_cast<size_t>(j)] = static_cast<int8_t>(e);
                RightLevel(j + 1, next ? y : top_, next);
                divided_[static_cast<size_t>(j)] = -1;
            }
            resuming_ = false;
            if (aborted_) return;
        }
    }

    // --- MacLean's right side (macleanlevels.h) ------------------------------
    void MacLeanRecord(int j, uint32_t v, int64_t used);
    void MacLeanMultiplicities(int j, uint32_t v, int64_t used, uint32_t from);
    bool MacLeanCannotFill(uint32_t v, int64_t used, const uint32_t* remainder) const;
    void MacLeanSplit(int j, int64_t used);
    bool MacLeanPoll(int j, int64_t used);
    bool CollectPairs(int records);
    void ReportPairs(int records, int64_t length);
    bool PrepareResumePairs();

    // --- saving and reporting ----------------------------------------------
    // Writes the left terms and right records 1 .. count into Search.termList (and
    // Search.resumePath when saving); false on a term past the table end.
    bool CollectPath(int count, bool save) {
        size_t at = 0;
        auto put = [&](uint32_t position) {
            if (position > top_) return false;
            const auto term = static_cast<int32_t>(Term(position));
            Search.termList[at] = term;
            if (save) Search.resumePath[at] = term;
            ++at;
            return true;
        };
        if constexpr (ManyLeft) {
            for (int i = 1; i <= m_; ++i)
                if (!put(Left(i)[L::Entry])) return false;
        } else {
            if (!put(Right(0)[L::Entry])) return false;
        }
        for (int j = 1; j <= count; ++j)
            if (!put(Right(j)[L::Entry])) return false;
        return true;
    }

    // The path at the entry of level j, or with candidate y of level j next.
    void SavePath(int j, uint32_t y = 0) {
        if (depth_ != j) return Fail(ErrorSaveAtOtherDepth);
        if (!CollectPath(j - 1, true)) return Fail(ErrorPathNotCollected);
        Search.pathLength = j - 1;
        if (y == 0) return;
        const size_t at = static_cast<size_t>(m_ + j - 1);
        Search.termList[at] = Search.resumePath[at] = static_cast<int32_t>(Term(y));
        Search.pathLength = j;
    }

    void Report(int j) {
        if (depth_ != j) return Fail(ErrorReportAtOtherDepth);
        if (!CollectPath(j, false)) return Fail(ErrorPathNotCollected);
        Search.pathLength = j;
        int32_t* right = Search.termList.data() + m_;
        if constexpr (Filtered) {
            // Terms found after a division step are quotients: multiply back.
            for (int level = 1; level < j; ++level) {
                const int e = divided_[static_cast<size_t>(level)];
                if (e < 0) continue;
                for (int t = level; t < j; ++t)
                    right[t] = static_cast<int32_t>(static_cast<uint32_t>(right[t]) * prime_[e]);
            }
        }
        uint32_t sum[W];
        if constexpr (ManyLeft)
            Int::Copy(sum, Left(m_) + L::Remainder);
        else
            Int::Copy(sum, Power(current_));
        for (int t = 0; t < j; ++t) {
            uint32_t power[W];
            if constexpr (Filtered && ManyLeft) {
                if (Int::Power(power, static_cast<uint32_t>(right[t]), Search.shape.k))
                    return Fail(ErrorReportPowerOverflow);
            } else if constexpr (Filtered) {
                const uint32_t base = static_cast<uint32_t>(right[t]);
                if (base > top_) return Fail(ErrorPathNotCollected);
                Int::Copy(power, Power(base));
            } else {
                Int::Copy(power, Power(Right(t + 1)[L::Entry]));
            }
            if (Int::Subtract(sum, sum, power)) return Fail(ErrorCheckBorrowed);
        }
        if (!Int::IsZero(sum)) return Fail(ErrorCheckRemainder);
        OnSearchResult();
    }

    // --- re-entering a saved path -----------------------------------------------
    // Checks the saved path and turns its terms into table positions before
    // the levels take them.
    bool PrepareResume() {
        if (Search.pathLength < 0 || Search.pathLength > Search.shape.n) return FailResume(401);
        resume_.assign(static_cast<size_t>(m_) + (R.maclean ? 0 : static_cast<size_t>(Search.pathLength)), 0);
        for (size_t t = 0; t < resume_.size(); ++t) {
            const int32_t base = Search.resumePath[t];
            if (base < 1) return FailResume(405);
            if (!Find(static_cast<uint32_t>(base), &resume_[t])) return FailResume(2);
        }
        for (int i = 1; i < m_; ++i)
            if (resume_[static_cast<size_t>(i)] > resume_[static_cast<size_t>(i - 1)]) return FailResume(408);
        if (resume_[0] != current_) return FailResume(408);
        if constexpr (R.maclean) return PrepareResumePairs();
        if constexpr (!Filtered) {
            // Right terms never grow along a path (after division steps the
            // filtered rows' terms are quotients, which may); in the
            // one-left-term row they lie below the left term.
            uint32_t above = ManyLeft ? top_ : current_ - 1;
            for (size_t t = static_cast<size_t>(m_); t < resume_.size(); ++t) {
                if (resume_[t] > above) return FailResume(408);
                above = resume_[t];
            }
        }
        return true;
    }

    bool FailResume(int32_t code) {
        Fail(code);
        return false;
    }

    uint32_t* table_ = nullptr;
    SearchState* state_ = nullptr;
    uint32_t* right_ = nullptr;  // the level records
    uint32_t* left_ = nullptr;
    const std::atomic<uint32_t>* signals_ = nullptr;  // the thread's request word
    uint32_t top_ = 0;
    uint32_t current_ = 0;
    int m_ = 1;
    bool hidden_ = false;
    bool aborted_ = false;
    bool resuming_ = false;
    int depth_ = 0;
    uint64_t candidates_ = 0;
    // The filter slot whose p^k divided the remainder after each right level
    // of the path, or -1.
    std::vector<int8_t> divided_;
    // The product of the primes divided out above each right level.
    std::vector<uint32_t> scale_;
    bool exact_ = false;
    // The base last found to fit the remainder at each last level.
    std::vector<uint32_t> root_;
    // The saved path as table positions (MacLean: the left terms).
    std::vector<uint32_t> resume_;
    // MacLean: the saved right side, one value and multiplicity per record.
    std::vector<uint32_t> resumeValues_, resumeCounts_;
    // The fast and prime options: the budget D, its counter, the setting
    // Depth and the first level the budget applies to.
    int32_t budgetStart_ = 0, budget_ = 0, depthSetting_ = 0, budgetLevel_ = 2;
    bool distinct_ = false, consecutive_ = false;
    // The residue test of the last level's remainder, when the table's
    // power has one.
    const PowerResidueTest* residues_ = nullptr;
    uint32_t modulus_[4] = {1, 1, 1, 1}, prime_[4] = {1, 1, 1, 1}, divisor_[4] = {1, 1, 1, 1},
             exponent_[4] = {1, 1, 1, 1};
    uint32_t mask_ = 0;
};

template <int W, KernelRow R>
void RunGeneralKernel() {
    GeneralKernel<W, R> kernel;
    kernel.Run();
}

}  // namespace isopow

#include "search/lastlevels.h"
#include "search/macleanlevels.h"
