/*
 * Builds SUM work items for tests and turns the lines a search prints into values that can be
 * compared. SumItem fills an item and SumLine gives its queue text; ResultsByCurrent reads
 * captured output, expands both sides of a result with ExpandRuns and files them as Identity
 * values under the position being searched. Both sides are sorted the same way, so the order in
 * which terms were printed does not matter.
 */
#pragma once
// Running SUM work items in-process and reading back what they reported.
#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "core/format.h"
#include "core/workqueue.h"
#include "search/general.h"
#include "search/powers.h"
#include "search/state.h"
#include "tests/support/corefixture.h"

namespace isopow::test {

// An identity as sorted multisets of both sides.
struct Identity {
    // Equality compares term by term, so an identity written by hand must list each side in
    // descending order, as ResultsByCurrent does.
    std::vector<int> left, right;
    bool operator<(const Identity& o) const { return std::tie(left, right) < std::tie(o.left, o.right); }
    bool operator==(const Identity& o) const { return left == o.left && right == o.right; }
};

inline std::ostream& operator<<(std::ostream& os, const Identity& id) {
    for (size_t i = 0; i < id.left.size(); ++i) os << (i ? "+" : "") << id.left[i];
    os << "=";
    for (size_t i = 0; i < id.right.size(); ++i) os << (i ? "+" : "") << id.right[i];
    return os;
}

// "a+b*2+c" back into terms.
inline std::vector<int> ExpandRuns(const std::string& text) {
    std::vector<int> terms;
    std::stringstream in(text);
    std::string run;
    while (std::getline(in, run, '+')) {
        // A term without a star counts once: "5+3*2" gives 5, 3, 3.
        const size_t star = run.find('*');
        const int value = std::stoi(run.substr(0, star));
        const int times = star == std::string::npos ? 1 : std::stoi(run.substr(star + 1));
        for (int i = 0; i < times; ++i) terms.push_back(value);
    }
    return terms;
}

// Parses "New result: (k,m,j) left=right" lines, grouped by the current
// value of the "Searching (k,m,n) at c" (or "Searching MacLean (") line
// before them.
inline std::map<int, std::vector<Identity>> ResultsByCurrent(const std::vector<std::string>& lines) {
    std::map<int, std::vector<Identity>> found;
    // Results printed before a search line are filed under -1.
    int current = -1;
    for (const auto& line : lines) {
        if (line.rfind("Searching (", 0) == 0 || line.rfind("Searching MacLean (", 0) == 0) {
            // The 4 skips " at " itself; stoi stops at the first character after the number, so
            // text behind it does no harm.
            current = std::stoi(line.substr(line.find(" at ") + 4));
        } else if (line.rfind("New result: (", 0) == 0) {
            const std::string body = line.substr(line.find(") ") + 2);
            const size_t eq = body.find('=');
            Identity id{ExpandRuns(body.substr(0, eq)), ExpandRuns(body.substr(eq + 1))};
            // Sorting through reverse iterators leaves the largest term first.
            std::sort(id.left.rbegin(), id.left.rend());
            std::sort(id.right.rbegin(), id.right.rend());
            found[current].push_back(id);
        }
    }
    return found;
}

inline WorkItem SumItem(int k, int from, int to, int m, int n, int mode = 2, int duration = 0) {
    WorkItem item;
    item.type = WorkSum;
    item.power = k;
    item.start = from;
    item.end = to;
    item.left = m;
    item.right = n;
    item.variant = mode;
    // A fresh item has its position at the start of its range.
    item.current = from;
    item.duration = duration;
    return item;
}

inline std::string SumLine(const WorkItem& w) {
    // SumItem(5, 2, 9, 2, 2) becomes "SUM=5,2,9,2,2,2,2,0": the last three are the mode, the
    // position and the duration.
    return Format("SUM=%d,%d,%d,%d,%d,%d,%d,%d", w.power, w.start, w.end, w.left, w.right, w.variant, w.current,
                  w.duration);
}

}  // namespace isopow::test
