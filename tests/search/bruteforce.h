#pragma once
// Plain enumeration of what the FAST, PRIME and MACLEAN searches must report
// for one current value, and the reading of their output lines. Nothing here
// uses the search code: powers are 128-bit products, sides are walked term
// by term.
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/workqueue.h"
#include "tests/search/sumsupport.h"

namespace isopow::test {

using Wide = unsigned __int128;

inline Wide PowerOf(int base, int k) {
    Wide p = 1;
    for (int i = 0; i < k; ++i) p *= static_cast<Wide>(base);
    return p;
}

inline bool IsPrime(int b) {
    if (b < 2) return false;
    for (int d = 2; d * d <= b; ++d)
        if (b % d == 0) return false;
    return true;
}

// The bases a search may use, ascending, up to `top`.
inline std::vector<int> AllBases(int top) {
    std::vector<int> out;
    for (int b = 1; b <= top; ++b) out.push_back(b);
    return out;
}

inline std::vector<int> PrimeBases(int top, bool oneIsPrime) {
    std::vector<int> out;
    for (int b = 1; b <= top; ++b)
        if ((b == 1 && oneIsPrime) || IsPrime(b)) out.push_back(b);
    return out;
}

// Every left side current = x1 >= x2 >= ... >= xm with terms from `bases`.
inline void ForEachLeft(const std::vector<int>& bases, int current, int m,
                        const std::function<void(const std::vector<int>&)>& visit) {
    std::vector<int> left = {current};
    std::function<void()> walk = [&] {
        if (static_cast<int>(left.size()) == m) return visit(left);
        for (auto it = bases.rbegin(); it != bases.rend(); ++it) {
            if (*it > left.back()) continue;
            left.push_back(*it);
            walk();
            left.pop_back();
        }
    };
    walk();
}

inline Wide SumOf(const std::vector<int>& terms, int k) {
    Wide s = 0;
    for (int t : terms) s += PowerOf(t, k);
    return s;
}

struct TableOptions {
    bool hidden = false, distinct = false, consecutive = false;
};

// The FAST / PRIME search without a budget, mode Exact: right sides
// y1 >= y2 >= ... >= yj (j <= n) from `bases` whose powers make up the left
// sum. A term placed before level n is no left term; with Hidden y1 is above
// the current value; with Distinct those terms strictly decrease; with
// Consecutive y2 .. y(n-1) are the previous base or the next smaller one in
// `bases`. Level n is free of all of it.
inline std::vector<Identity> TableOracle(int k, int m, int n, int current, const std::vector<int>& bases,
                                         TableOptions o = {}) {
    std::vector<Identity> out;
    if (std::find(bases.begin(), bases.end(), current) == bases.end()) return out;
    ForEachLeft(bases, current, m, [&](const std::vector<int>& left) {
        const Wide sum = SumOf(left, k);
        std::vector<int> right;
        auto isLeft = [&](int y) { return std::find(left.begin(), left.end(), y) != left.end(); };
        std::function<void(int, size_t, Wide)> level = [&](int j, size_t top, Wide rest) {
            for (size_t i = top + 1; i-- > 0;) {
                const int y = bases[i];
                const Wide p = PowerOf(y, k);
                if (p * static_cast<Wide>(n - j + 1) < rest) return;  // no completion with terms <= y
                if (p > rest) continue;
                if (j < n) {
                    if (isLeft(y)) continue;
                    if (o.hidden && j == 1 && y <= current) continue;
                    if (o.distinct && j >= 2 && i == top) continue;
                    if (o.consecutive && j >= 2 && i + 1 < top) return;
                } else if (p != rest) {
                    continue;
                }
                right.push_back(y);
                if (p == rest)
                    out.push_back({left, right});
                else if (j < n)
                    level(j + 1, i, rest - p);
                right.pop_back();
            }
        };
        level(1, bases.size() - 1, sum);
    });
    std::sort(out.begin(), out.end());
    return out;
}

// MacLean's right sides: distinct values v >= 3 that are no left terms, each
// taken at least once, then the rest R as R / 2^k twos and R mod 2^k ones,
// all of it at most n terms.
inline std::vector<Identity> MacLeanOracle(int k, int m, int n, int current) {
    std::vector<Identity> out;
    if (current < 3) return out;
    ForEachLeft(AllBases(current), current, m, [&](const std::vector<int>& left) {
        const Wide sum = SumOf(left, k);
        std::vector<int> right;
        int top = 1;
        while (PowerOf(top + 1, k) <= sum) ++top;
        std::function<void(int, Wide)> value = [&](int v, Wide rest) {
            const int used = static_cast<int>(right.size());
            if (v < 3) {
                const Wide twos = rest >> k, ones = rest & ((Wide{1} << k) - 1);
                if (Wide(used) + twos + ones > Wide(n)) return;
                std::vector<int> all = right;
                all.insert(all.end(), static_cast<size_t>(twos), 2);
                all.insert(all.end(), static_cast<size_t>(ones), 1);
                out.push_back({left, all});
                return;
            }
            // Every term still to come is at most v.
            if (PowerOf(v, k) * static_cast<Wide>(n - used) < rest) return;
            value(v - 1, rest);
            if (std::find(left.begin(), left.end(), v) != left.end()) return;
            const Wide p = PowerOf(v, k);
            Wide r = rest;
            int c = 0;
            while (p <= r && used + c < n) {
                r -= p;
                ++c;
                right.push_back(v);
                value(v - 1, r);
            }
            right.resize(static_cast<size_t>(used));
        };
        value(top, sum);
    });
    std::sort(out.begin(), out.end());
    return out;
}

// "New result: (k,m,j) left=right" lines grouped by the current value of the
// "Searching (" or "Searching MacLean (" line before them; each side sorted
// largest first, every reported line kept (so repeats show).
inline std::map<int, std::vector<Identity>> ReportedByCurrent(const std::vector<std::string>& lines) {
    std::map<int, std::vector<Identity>> found = ResultsByCurrent(lines);
    for (auto& [c, ids] : found) std::sort(ids.begin(), ids.end());
    return found;
}

// "FAST=...", "PRIME=..." (last field the depth) and "MACLEAN=..." (last
// field the duration) lines.
inline std::string SearchLine(const char* keyword, int k, int from, int to, int m, int n, int mode, int current,
                              int last) {
    return Format("%s=%d,%d,%d,%d,%d,%d,%d,%d", keyword, k, from, to, m, n, mode, current, last);
}

// Raw little-endian checkpoint bytes.
inline std::string RawFields(const std::vector<int32_t>& fields) {
    std::string bytes;
    for (int32_t f : fields)
        for (int b = 0; b < 4; ++b) bytes += static_cast<char>((static_cast<uint32_t>(f) >> (8 * b)) & 0xFF);
    return bytes;
}

}  // namespace isopow::test
