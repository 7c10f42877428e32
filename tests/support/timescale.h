#pragma once
// Time limits of the tests, times ISOPOW_TEST_TIME_SCALE (a positive number,
// default 1), which slow machines and the sanitizer run raise.
#include <chrono>
#include <cstdlib>

namespace isopow::test {

inline std::chrono::milliseconds Scaled(std::chrono::milliseconds limit) {
    static const double scale = [] {
        const char* text = std::getenv("ISOPOW_TEST_TIME_SCALE");
        const double value = text ? std::atof(text) : 1.0;
        return value > 0 ? value : 1.0;
    }();
    return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(limit.count()) * scale));
}

}  // namespace isopow::test
