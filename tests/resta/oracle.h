#pragma once
// Identities of one shape found by plain enumeration over 128-bit integers,
// written as the verifier writes them: each side by decreasing terms, then
// " (divisible by g)" when the terms share a factor g.
#include <algorithm>
#include <cstdint>
#include <numeric>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace isopow::test {

class RestaOracle {
public:
    using Wide = unsigned __int128;

    // Right terms run over the bases 0 .. `bases` - 1.
    RestaOracle(int k, int m, int n, uint32_t bases) : k_(k), m_(m), n_(n) {
        power_.resize(bases);
        for (uint32_t b = 0; b < bases; ++b) {
            Wide p = 1;
            for (int i = 0; i < k; ++i) p *= b;
            power_[b] = p;
        }
        // The sums of two powers (zero allowed), for the last two terms.
        if (bases <= 200)
            for (uint32_t y = 1; y < bases; ++y)
                for (uint32_t z = 0; z <= y; ++z) pairs_[power_[y] + power_[z]].push_back({y, z});
    }

    // Every identity with largest left term x1: left terms x1 >= x2 >= ...,
    // right terms never equal to a left one, at most one of them 0 (an
    // identity with one term fewer), all below x1 when m = 1.
    std::set<std::string> Position(uint32_t x1) {
        found_.clear();
        left_.assign(1, x1);
        Left(power_[x1]);
        return found_;
    }

    // Every identity that starts with `prefix` (the m left terms, then right
    // terms) and whose further right terms are at most the prefix's last.
    std::set<std::string> Below(const std::vector<uint32_t>& prefix) {
        found_.clear();
        left_.assign(prefix.begin(), prefix.begin() + m_);
        right_.assign(prefix.begin() + m_, prefix.end());
        Wide residual = 0;
        for (uint32_t x : left_) residual += power_[x];
        for (uint32_t y : right_) residual -= power_[y];
        Right(residual, n_ - static_cast<int>(right_.size()), prefix.back());
        return found_;
    }

private:
    void Left(Wide sum) {
        if (static_cast<int>(left_.size()) == m_) {
            right_.clear();
            const uint32_t high = m_ == 1 ? left_[0] - 1 : static_cast<uint32_t>(power_.size() - 1);
            return Right(sum, n_, high);
        }
        for (uint32_t x = 1; x <= left_.back(); ++x) {
            left_.push_back(x);
            Left(sum + power_[x]);
            left_.pop_back();
        }
    }

    bool IsLeft(uint32_t y) const {
        for (uint32_t x : left_)
            if (x == y) return true;
        return false;
    }

    // The largest base at most `high` whose power is at most `value`.
    uint32_t Root(Wide value, uint32_t high) const {
        uint32_t lo = 0, hi = high;
        while (lo < hi) {
            const uint32_t mid = lo + (hi - lo + 1) / 2;
            if (power_[mid] <= value)
                lo = mid;
            else
                hi = mid - 1;
        }
        return lo;
    }

    // `terms` right terms, none above `high` and in falling order, add up to
    // `residual`.
    void Right(Wide residual, int terms, uint32_t high) {
        if (terms == 1) {
            const uint32_t y = Root(residual, high);
            if (power_[y] != residual || (y != 0 && IsLeft(y))) return;
            right_.push_back(y);
            Record();
            right_.pop_back();
            return;
        }
        if (residual == 0) return;
        if (terms == 2 && !pairs_.empty()) {
            const auto it = pairs_.find(residual);
            if (it == pairs_.end()) return;
            for (const auto& [y, z] : it->second) {
                if (y > high || IsLeft(y) || (z != 0 && IsLeft(z))) continue;
                right_.push_back(y);
                right_.push_back(z);
                Record();
                right_.resize(right_.size() - 2);
            }
            return;
        }
        for (uint32_t y = Root(residual, high); y > 0; --y) {
            if (power_[y] * static_cast<unsigned>(terms) < residual) break;
            if (IsLeft(y)) continue;
            right_.push_back(y);
            Right(residual - power_[y], terms - 1, y);
            right_.pop_back();
        }
    }

    void Record() {
        std::vector<uint32_t> left = left_, right = right_;
        std::sort(left.rbegin(), left.rend());
        std::sort(right.rbegin(), right.rend());
        std::ostringstream text;
        uint32_t g = 0;
        for (size_t i = 0; i < left.size(); ++i) {
            text << (i == 0 ? "" : "+") << left[i];
            g = std::gcd(g, left[i]);
        }
        // A right term 0 stands for an identity with one term fewer.
        for (size_t j = 0; j < right.size() && right[j] != 0; ++j) {
            text << (j == 0 ? "=" : "+") << right[j];
            g = std::gcd(g, right[j]);
        }
        if (g != 1) text << " (divisible by " << g << ")";
        found_.insert(text.str());
    }

    struct Hash {
        size_t operator()(Wide v) const {
            return std::hash<uint64_t>()(static_cast<uint64_t>(v) ^
                                         static_cast<uint64_t>(v >> 64) * 0x9E3779B97F4A7C15u);
        }
    };

    int k_, m_, n_;
    std::vector<Wide> power_;
    std::unordered_map<Wide, std::vector<std::pair<uint32_t, uint32_t>>, Hash> pairs_;
    std::vector<uint32_t> left_, right_;
    std::set<std::string> found_;
};

}  // namespace isopow::test
