#pragma once
// The verifier's two 256-bit registers: the accumulator A, which also holds
// negative intermediate values in two's complement, and the power register
// B. Each is eight 32-bit words, least significant word first. Every
// operation works on the pair in place and never allocates.
#include <cstdint>

namespace isopow {

struct Wide256Pair {
    static constexpr int Words = 8;
    uint32_t a[Words] = {};
    uint32_t b[Words] = {};

    // A = 0.
    void Clear() {
        for (uint32_t& w : a) w = 0;
    }

    // B = x^power: B = x, then power - 1 multiplications by x. Returns false
    // when a carry leaves the top word; the multiplying then stops and B
    // keeps that truncated product.
    bool LoadPower(uint32_t x, int power) {
        b[0] = x;
        for (int i = 1; i < Words; ++i) b[i] = 0;
        for (int step = 1; step < power; ++step) {
            uint64_t carry = 0;
            for (uint32_t& w : b) {
                const uint64_t p = static_cast<uint64_t>(w) * x + carry;
                w = static_cast<uint32_t>(p);
                carry = p >> 32;
            }
            if (carry != 0) return false;
        }
        return true;
    }

    // A = A + B; the carry out of the top word is dropped.
    void Add() {
        uint64_t carry = 0;
        for (int i = 0; i < Words; ++i) {
            const uint64_t s = static_cast<uint64_t>(a[i]) + b[i] + carry;
            a[i] = static_cast<uint32_t>(s);
            carry = s >> 32;
        }
    }

    // A = A - B, borrowing through every word (wraps below zero).
    void Subtract() {
        uint32_t borrow = 0;
        for (int i = 0; i < Words; ++i) {
            const uint64_t d = static_cast<uint64_t>(a[i]) - b[i] - borrow;
            a[i] = static_cast<uint32_t>(d);
            borrow = static_cast<uint32_t>(d >> 63);
        }
    }

    // A = A + v^power for v >= 0, A = A - (-v)^power for v < 0. Returns
    // LoadPower's result.
    bool AddSignedPower(int32_t v, int power) {
        const uint32_t magnitude = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
        const bool fits = LoadPower(magnitude, power);
        if (v < 0)
            Subtract();
        else
            Add();
        return fits;
    }

    // A mod d; A is unchanged.
    uint32_t Remainder(uint32_t d) const {
        uint64_t rem = 0;
        for (int i = Words - 1; i >= 0; --i) rem = ((rem << 32) | a[i]) % d;
        return static_cast<uint32_t>(rem);
    }

    // A = A / d (unsigned, truncating); returns the remainder.
    uint32_t Divide(uint32_t d) {
        uint64_t rem = 0;
        for (int i = Words - 1; i >= 0; --i) {
            const uint64_t cur = (rem << 32) | a[i];
            a[i] = static_cast<uint32_t>(cur / d);
            rem = cur % d;
        }
        return static_cast<uint32_t>(rem);
    }

    bool IsZero() const {
        for (uint32_t w : a)
            if (w != 0) return false;
        return true;
    }

    uint32_t TopWord() const { return a[Words - 1]; }

    // -1, 0 or 1 as A is below, equal to or above B (unsigned).
    int Compare() const {
        for (int i = Words - 1; i >= 0; --i)
            if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        return 0;
    }
};

}  // namespace isopow
