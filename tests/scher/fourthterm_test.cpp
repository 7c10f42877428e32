/*
 * Checks ScherFourthTerm, which turns a type, a pattern and the terms x, a and b into an
 * arithmetic progression of values for c. Worked cases fix its ends and step, and a random test
 * over all 39 types checks each c against the congruence of its rule in exact integers. The tables
 * of fifth roots are built once from their definition and given to types from 21 up; lower types
 * get empty ones.
 */
#include "scher/fourthterm.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace isopow {
namespace {

using U128 = unsigned __int128;
using I128 = __int128;

// Values of c come near 200000, and 200000^5 = 3.2e26 is far beyond 64 bits. The type is signed
// because the sums below carry signs.
I128 Fifth(int64_t v) {
    const I128 b = v;
    return b * b * b * b * b;
}

std::vector<int32_t> Values(const ScherProgression& p) {
    std::vector<int32_t> out;
    for (int32_t c = p.start; c < p.end; c += p.step) {
        bool skipped = false;
        for (int i = 0; i < p.skips; ++i) skipped = skipped || p.skip[i] == c;
        if (!skipped) out.push_back(c);
    }
    return out;
}

// The 3125 tables of types 21..38, from their definitions.
struct RootTables {
    std::vector<int32_t> residues, roots;
    RootTables() : residues(200000), roots(9375, 2147483647) {
        for (int64_t b = 0; b < 200000; ++b) residues[b] = static_cast<int32_t>(Fifth(b) % 3125);
        // Runs downwards so that the smallest root is written last and stays: 1 and 626 both have
        // residue 1, and roots[1] ends as 1. Residues without a root keep the filler.
        for (int32_t b = 3124; b >= 0; --b) roots[static_cast<size_t>(residues[b])] = b;
        // Two more copies, so that an index up to 9374 works unreduced: roots[3126] equals
        // roots[1].
        for (int i = 3125; i < 9375; ++i) roots[i] = roots[i - 3125];
    }
    ScherRootTables Get() const { return {residues.data(), roots.data()}; }
};
// One shared object, because Get hands out pointers into its vectors and they must stay valid for
// each use.
const RootTables& Tables() {
    static const RootTables t;
    return t;
}
ScherRootTables TablesFor(int type) { return type >= 21 ? Tables().Get() : ScherRootTables{}; }

// first and last are the ends after the skips, and a count of 0 leaves the number of values
// unchecked.
struct Worked {
    int type, pattern;
    int32_t x, a, b;
    int32_t first, step, last;
    size_t count;
};

class WorkedValues : public ::testing::TestWithParam<Worked> {};

TEST_P(WorkedValues, ProgressionOfC) {
    const Worked& w = GetParam();
    ScherProgression p;
    ASSERT_TRUE(ScherFourthTerm(w.type, w.pattern, w.x, w.a, w.b, TablesFor(w.type), &p));
    const std::vector<int32_t> c = Values(p);
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(c.front(), w.first);
    EXPECT_EQ(c.back(), w.last);
    EXPECT_EQ(p.step, w.step);
    if (w.count != 0) {
        EXPECT_EQ(c.size(), w.count);
    }
}

// The rows can be followed by hand. In the first, 1003 + 9 * 20000 = 181003 makes 10 values. For
// type 12 with b = 1, c = 95 is a multiple of 5 and 1 + 95 = 96 = 3 * 32.
INSTANTIATE_TEST_SUITE_P(
    Scher, WorkedValues,
    ::testing::Values(
        Worked{30, 0, 1001, 1, 3, 1003, 20000, 181003, 10}, Worked{0, 0, 1002, 23, 9, 534, 1250, 99284, 0},
        Worked{0, 1, 1002, 23, 9, 716, 1250, 99466, 0}, Worked{21, 0, 1002, 23, 9, 534, 1250, 199284, 0},
        Worked{21, 1, 1002, 23, 9, 716, 1250, 199466, 0}, Worked{3, 0, 1001, 119, 76, 44, 1250, 44, 1},
        Worked{24, 0, 1001, 119, 76, 44, 1250, 44, 1}, Worked{34, 0, 1001, 119, 76, 44, 1250, 44, 1},
        Worked{7, 0, 1001, 9, 1, 6611, 20000, 86611, 5}, Worked{25, 0, 1001, 9, 1, 6611, 20000, 186611, 10},
        Worked{12, 0, 1004, 6, 1, 95, 160, 95 + 160 * 624, 0}, Worked{12, 0, 1004, 6, 3, 285, 160, 285 + 160 * 623, 0},
        Worked{13, 0, 1004, 16, 1, 95, 320, 95 + 320 * 312, 0},
        Worked{13, 1, 1004, 16, 1, 4095, 5120, 4095 + 5120 * 18, 0},
        Worked{15, 0, 1004, 6, 1, 65, 160, 65 + 160 * 624, 0}, Worked{17, 0, 1002, 18, 1, 225, 160, 225 + 160 * 623, 0},
        Worked{16, 0, 1004, 16, 1, 225, 320, 225 + 320 * 311, 0},
        Worked{16, 1, 1004, 16, 1, 1025, 5120, 1025 + 5120 * 19, 0}));

TEST(ScherFourthTerm, SkipsTheNamedTerms) {
    // Type 30 leaves out c = x and c = b: choose b on the progression.
    ScherProgression p;
    ASSERT_TRUE(ScherFourthTerm(30, 0, 1001, 1, 3, TablesFor(30), &p));
    const std::vector<int32_t> all = Values(p);
    // 21003 is 3 plus the step 20000, which changes neither its fifth power modulo 3125 nor its
    // remainder modulo 32, so the class of c stays 1003, 21003 and so on. Now 21003 equals b and
    // has to be missing.
    ASSERT_TRUE(ScherFourthTerm(30, 0, 1001, 1, 21003 + 0, TablesFor(30), &p));
    for (int32_t c : Values(p)) EXPECT_NE(c, 21003);
    EXPECT_EQ(all.size(), 10u);
}

TEST(ScherFourthTerm, NoSecondPatternWhereTheMemberHasOne) {
    ScherProgression p;
    EXPECT_FALSE(ScherFourthTerm(30, 1, 1001, 1, 3, TablesFor(30), &p));
    EXPECT_FALSE(ScherFourthTerm(39, 0, 1001, 1, 3, {}, &p));
}

TEST(ScherFourthTerm, TableAndLiftingGiveTheSameClass) {
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i) {
        const int32_t x = static_cast<int32_t>(rng() % 99999 + 1), a = static_cast<int32_t>(rng() % 99999 + 1),
                      b = static_cast<int32_t>(rng() % 99999 + 1);
        // Empty tables make ScherRho lift the root, full ones let it look the root up. A residue
        // can have several roots, and both ways have to pick the same one.
        for (const ScherLeg& leg : {ScherMembers[21].leg[0], ScherMembers[28].leg[0], ScherMembers[37].leg[0]}) {
            const int32_t lifted = ScherRho(leg, x, a, b, {});
            const int32_t looked = ScherRho(leg, x, a, b, Tables().Get());
            ASSERT_EQ(lifted, looked) << x << " " << a << " " << b;
        }
    }
}

// The start of a of a member, as its rules state it.
int32_t FirstA(const ScherMember& m, int32_t x, int32_t* step) {
    // Scans up from 1 after bringing a negative cls into range: for x = 1002, -1002 modulo 5
    // becomes 3, so the answer is 3 for odd and 8 for even parity. A parity of -1 asks for none.
    auto smallest = [](int32_t cls, int32_t mod, int parity) {
        for (int32_t a = 1;; ++a)
            if (a % mod == ((cls % mod) + mod) % mod && (parity < 0 || a % 2 == parity)) return a;
    };
    switch (m.aStart) {
        case AStart::MinusX5: *step = 10; return smallest(-x, 5, m.aParity);
        case AStart::X5: *step = 10; return smallest(x, 5, m.aParity);
        case AStart::MinusX160: *step = 160; return 160 - x % 160;
        case AStart::X160: *step = 160; return x % 160;
        case AStart::TenMinusX20: *step = 20; return smallest(10 - x, 20, -1);
        case AStart::MinusX20: *step = 20; return 20 - x % 20;
    }
    return 0;
}

// Every c built for admissible (x, a, b) satisfies the congruence its rule
// promises, checked on the exact integers.
TEST(ScherFourthTerm, EveryValueMeetsItsCongruence) {
    std::mt19937 rng(11);
    for (int type = 0; type < 39; ++type) {
        const ScherMember& m = ScherMembers[type];
        for (int trial = 0; trial < 40; ++trial) {
            int32_t x = static_cast<int32_t>(rng() % 20000 + 1000);
            while (x % 5 == 0 || (m.x == XClass::EvenX && x % 2) || (m.x == XClass::OddX && x % 2 == 0) ||
                   (m.x == XClass::Zero4 && x % 4 != 0) || (m.x == XClass::Two4 && x % 4 != 2))
                ++x;
            int32_t step = 0;
            const int32_t a = FirstA(m, x, &step) + step * static_cast<int32_t>(rng() % 5);
            int32_t b = static_cast<int32_t>(rng() % 3000 + 1);
            if (m.bStart == BStart::EvenB) b += b % 2;
            if (m.bStart == BStart::OddB) b += 1 - b % 2;
            if (m.bStart == BStart::A32) b = a % 32 + 32 * (b % 50);
            if (m.bStart == BStart::MinusA32) b = 32 - a % 32 + 32 * (b % 50);
            // Neither 32 nor 2 is a multiple of 5, so one move is enough, and it keeps b's
            // remainder modulo 32 or its parity. It also replaces a b of 0, possible when a is a
            // multiple of 32.
            if (b % 5 == 0) b += m.bStart == BStart::A32 || m.bStart == BStart::MinusA32 ? 32 : 2;
            for (int pattern = 0; pattern < m.legs; ++pattern) {
                const ScherLeg& leg = m.leg[pattern];
                ScherProgression p;
                ASSERT_TRUE(ScherFourthTerm(type, pattern, x, a, b, TablesFor(type), &p))
                    << type << " " << x << " " << a << " " << b;
                int checked = 0;
                for (int32_t c : Values(p)) {
                    ASSERT_LT(c, m.n);
                    ++checked;
                    const I128 sum = Fifth(x) + leg.sa * Fifth(a) + leg.sb * Fifth(b) + leg.sc * Fifth(c);
                    const int64_t plain = int64_t{x} + leg.sa * int64_t{a} + leg.sb * int64_t{b} + leg.sc * int64_t{c};
                    const int64_t bc = leg.sb * int64_t{b} + leg.sc * int64_t{c};
                    switch (leg.rule) {
                        case CRule::R1250:
                            // Adding 625 to c leaves its fifth power modulo 3125 unchanged;
                            // together with an even c this gives the step 1250.
                            ASSERT_EQ(sum % 3125, 0) << type << " " << x << " " << a << " " << b << " " << c;
                            ASSERT_EQ(c % 2, 0);
                            break;
                        case CRule::R20000:
                            ASSERT_EQ(sum % 3125, 0) << type << " " << x << " " << a << " " << b << " " << c;
                            // The remainder of a negative sum is negative in C++, so 32 is added
                            // and reduced again: -3 becomes 29.
                            ASSERT_EQ(((plain % 32) + 32) % 32, 0);
                            break;
                        case CRule::F160:
                            ASSERT_EQ(c % 5, 0);
                            ASSERT_EQ(((bc % 32) + 32) % 32, 0);
                            break;
                        case CRule::F320:
                            ASSERT_EQ(c % 5, 0);
                            // A multiple of 32 but not of 64: for type 13 with b = 1, c = 95 gives
                            // 96 = 64 + 32. The second pattern starts at 4095, giving 4096 = 4 *
                            // 1024.
                            ASSERT_EQ(((bc % 64) + 64) % 64, 32);
                            break;
                        case CRule::F5120:
                            ASSERT_EQ(c % 5, 0);
                            ASSERT_EQ(((bc % 1024) + 1024) % 1024, 0);
                            break;
                    }
                }
                (void)checked;
            }
        }
    }
}

}  // namespace
}  // namespace isopow
