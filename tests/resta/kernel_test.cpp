#include <array>
#include <functional>
#include <set>
#include <sstream>
#include <utility>

#include "core/format.h"
#include "core/workqueue.h"
#include "resta/driver.h"
#include "resta/kernel.h"
#include "resta/kernels.h"
#include "resta/members.h"
#include "resta/restatypes.h"
#include "resta/state.h"
#include "search/state.h"
#include "core/wideint.h"
#include "tests/resta/oracle.h"
#include "tests/resta/restafixture.h"
#include "tests/resta/watched.h"
#include "tests/support/corefixture.h"

namespace isopow::test {
namespace {

class RestaKernelTest : public RestaTest {
protected:
    // Runs the type's kernel on one position, as the driver does.
    void SearchAt(int32_t type, int32_t position, int32_t depth = 0) {
        WorkItem item = Queue(type, position, position + 1, depth);
        EXPECT_EQ(RunResta(item), 0) << frontend.Lines().back();
    }
};

TEST_F(RestaKernelTest, PositionsThatCannotHoldAnIdentityFinishAtOnce) {
    // Asked for progress, a kernel that reached a check would print.
    // (Type 0 searches x1 = 77: seven right terms can all be prime to 7.)
    const std::pair<int32_t, int32_t> cases[] = {{23, 1408}, {24, 1000}, {3, 99}, {0, 98}, {0, 75}, {3, 77}};
    for (const auto& [type, position] : cases) {
        frontend.lines.clear();
        Computation.workSignals = DisplayDue;
        SearchAt(type, position);
        for (const auto& line : frontend.Lines()) EXPECT_NE(line.front(), '<') << type << " " << line;
    }
    Computation.workSignals = 0;
}

TEST_F(RestaKernelTest, ACheckpointWithTooFewTermsIsSetAside) {
    struct Case {
        int32_t type, count, error;
    };
    const Case cases[] = {{21, 2, 1400}, {22, 4, 1400}, {20, 2, 1401}, {25, 4, 1400}};
    for (const auto& c : cases) {
        frontend.lines.clear();
        // A checkpoint of the position with too few terms.
        std::string bytes;
        for (int32_t f : {0, c.type, 5, c.count, 30, 2, 1, 1})
            for (int b = 0; b < 4; ++b) bytes += static_cast<char>((static_cast<uint32_t>(f) >> (8 * b)) & 0xFF);
        WriteFile(dir.File(Format("R%d-30", c.type)), bytes.substr(0, 16 + 4 * static_cast<size_t>(c.count)));
        WorkItem item = Queue(c.type, 30, 31);
        // The checkpoint is set aside and the position searched afresh.
        EXPECT_EQ(RunResta(item), 0);
        // The message replaces the position's status line.
        const std::string name = Format("R%d-30", c.type);
        EXPECT_TRUE(
            frontend.HasLine(Format("~Checkpoint %s does not fit its work line (error %d): set aside as %s.BAD, "
                                    "the value starts fresh",
                                    name.c_str(), c.error, name.c_str())))
            << c.type << ": " << frontend.Lines().back();
        for (const auto& line : frontend.Lines()) EXPECT_EQ(line.find("Internal error"), std::string::npos) << line;
        EXPECT_TRUE(FileExists(dir.File(name + ".BAD")));
        EXPECT_FALSE(FileExists(dir.File(name)));
        EXPECT_NE(Read("SOLUTION.TXT").find(Format("Resta%d 30 done in ", c.type)), std::string::npos);
        EXPECT_EQ(Read("WORKSUM.INI"), "");
    }
}

TEST_F(RestaKernelTest, TheLastLevelsOfThe1409IdentityUseTheRootTableAndTheLastTermSearch) {
    // 1409^8 = 1324^8 + 1190^8 + 1088^8 + 748^8 + 524^8 + 478^8 + 223^8 + 90^8.
    // 223 is the one odd right term (from the 256 table); the rest is
    // divided by 2^8: 662, 595, 544, 374, 262, 239 and 45. Below 374 the
    // search must scan to 262, take 239 from the 5^8 table (the one term
    // prime to 5), divide by 5^8 and find 9 as the last term.
    WorkItem item;
    item.type = WorkResta;
    item.variant = 23;
    item.start = 1409;
    item.end = 1410;
    InitResta(item);
    ASSERT_EQ(Computation.searchError, 0);
    Resta.type = 23;
    Search.depth = 0;
    using Int = WideInt<3>;
    uint32_t r[3], p[3];
    Int::Power(r, 1409, 8);
    Int::Power(p, 223, 8);
    Int::Subtract(r, r, p);
    ASSERT_EQ(Int::DivideSmall(r, r, 256), 0u);
    for (uint32_t y : {662u, 595u, 544u, 374u}) {
        Int::Power(p, y, 8);
        ASSERT_FALSE(Int::Subtract(r, r, p));
    }
    const uint32_t prefix[] = {1409, 223, 662, 595, 544, 374};
    static_assert(RestaMembers[17].type == 23);
    // With a depth budget of one the first candidate (275, the largest that
    // fits) ends every loop, and the identity is not reached.
    Search.depth = 1;
    RestaSearch<RestaMembers[17]>().ContinueFrom(prefix, 6, r, 3, 374);
    EXPECT_TRUE(Verified().empty());
    Search.depth = 0;
    RestaSearch<RestaMembers[17]> search;
    search.ContinueFrom(prefix, 6, r, 3, 374);
    EXPECT_EQ(Computation.searchError, 0);
    EXPECT_EQ(Verified(), std::vector<std::string>{"Verified solution: 1409=1324+1190+1088+748+524+478+223+90"});
    EXPECT_NE(Read("SOLUTION.TXT").find("(8,1,8) 1409-223-662-595-544-374-262-239-9 S3:"), std::string::npos);
    EXPECT_EQ(Computation.solutionCount, 1);
    FreeResta();
}

TEST_F(RestaKernelTest, TypeZeroFindsThe1141IdentityWhoseRightTermsAreAllPrimeTo7) {
    // 1141 = 7 * 163: no right term is divisible by 7, 74 is the one prime
    // to 3 (from the 3^6 table), and the rest is divided by 3^6.
    SearchAt(0, 1141);
    EXPECT_EQ(Computation.searchError, 0);
    EXPECT_EQ(Verified(), std::vector<std::string>{"Verified solution: 1141=1077+894+702+474+402+234+74"});
    EXPECT_NE(Read("SOLUTION.TXT").find("(6,1,7) 1141-74-359-149-117-79-67-13 S3:"), std::string::npos);
    EXPECT_NE(Read("SOLUTION.TXT").find("Resta0 1141 done in "), std::string::npos);
}

TEST_F(RestaKernelTest, DepthsOf2To31AndMoreAreBudgetsLargerThanAPosition) {
    // The line's depth is unsigned: 2147483648 and 4294967295 count down like
    // any budget, so the whole position is searched.
    for (const uint32_t depth : {2147483648u, 4294967295u}) {
        frontend.lines.clear();
        SearchAt(0, 1141, static_cast<int32_t>(depth));
        EXPECT_EQ(Computation.searchError, 0) << depth;
        EXPECT_EQ(Verified(), std::vector<std::string>{"Verified solution: 1141=1077+894+702+474+402+234+74"}) << depth;
    }
}

TEST_F(RestaKernelTest, SmallRangesHoldNoIdentityAndRaiseNoError) {
    // No identity of these shapes has terms this small; every member must
    // search its positions without an error or a false report.
    for (int32_t type : {26, 15, 21, 16, 22, 17, 3, 0, 20, 2, 6, 24, 23, 8, 4, 25}) {
        frontend.lines.clear();
        WorkItem item = Queue(type, 2, 22);
        EXPECT_EQ(RunResta(item), 0) << type;
        EXPECT_EQ(Computation.searchError, 0) << type;
        EXPECT_TRUE(Verified().empty()) << type;
        EXPECT_EQ(Read("WORKSUM.INI"), "") << type;
    }
}

// One position of each member, in member order: position, End.
constexpr std::pair<uint32_t, int32_t> WatchedCases[] = {
    {20, 21}, {18, 19},    {20, 21},   {18, 19},     {14, 15},     {13, 14}, {10, 11},
    {10, 11}, {8, 9},      {8, 9},     {1837, 1838}, {1141, 1142}, {24, 25}, {20, 21},
    {18, 19}, {18, 58400}, {131, 132}, {131, 132},   {20, 21},     {18, 19}, {14, 15},
};
static_assert(std::size(WatchedCases) == std::size(RestaMembers));

// A line of member i's watched position.
WorkItem WatchedItem(size_t i) {
    WorkItem item;
    item.type = WorkResta;
    item.variant = RestaMembers[i].type;
    item.start = static_cast<int32_t>(WatchedCases[i].first);
    item.end = WatchedCases[i].second;
    return item;
}

struct WatchedRun {
    std::vector<std::string> prefixes;
    std::vector<std::string> verified;
};

TEST_F(RestaKernelTest, AStopAtAProgressCheckThenAResumeSearchesWhatOneRunSearches) {
    // One position of every kernel, searched once as a whole, then stopped
    // at a check halfway and resumed from its checkpoint. The kernels with
    // m = 1 search the position again from its start, the others from the
    // first level of the stored left and top right terms.
    for (size_t i = 0; i < std::size(RestaMembers); ++i) {
        const RestaMember& member = RestaMembers[i];
        const uint32_t position = WatchedCases[i].first;
        InitResta(WatchedItem(i));
        ASSERT_EQ(Computation.searchError, 0);
        ASSERT_EQ(Resta.valueWords, member.words) << member.type;
        Search.depth = 0;
        // One position as the driver runs it, the checkpoint read first.
        auto run = [&](size_t stopAt) {
            frontend.lines.clear();
            Checks = {{}, stopAt};
            Computation.workSignals = DisplayDue;
            Computation.elapsedSeconds = 0;
            Search.position = static_cast<int32_t>(position);
            LoadRestaCheckpoint();
            Watched[i]();
            EXPECT_EQ(Computation.searchError, 0) << member.type;
            WatchedRun r{Checks.prefixes, Verified()};
            Computation.workSignals = 0;
            return r;
        };
        const WatchedRun one = run(0);
        ASSERT_GE(one.prefixes.size(), 3u) << member.type;
        const std::string checkpoint = dir.File(Format("R%d-%u", member.type, position));
        EXPECT_FALSE(FileExists(checkpoint));

        const size_t stopAt = one.prefixes.size() / 2;
        const WatchedRun first = run(stopAt);
        ASSERT_EQ(first.prefixes.size(), stopAt + 1) << member.type;
        ASSERT_TRUE(FileExists(checkpoint)) << member.type;
        const WatchedRun second = run(0);

        // Where the resumed search starts in the uninterrupted one.
        size_t from = 0;
        if (member.resumeMinimum > 0) {
            std::string top;
            std::stringstream stored(first.prefixes.back());
            for (int t = 0; t < member.m + member.top; ++t) {
                std::string term;
                std::getline(stored, term, ',');
                top.append(t ? "," : "").append(term);
            }
            while (from < one.prefixes.size() && one.prefixes[from] != top) ++from;
            ASSERT_LT(from, stopAt + 1) << member.type << ": " << top;
        }
        EXPECT_EQ(second.prefixes,
                  std::vector<std::string>(one.prefixes.begin() + static_cast<long>(from), one.prefixes.end()))
            << member.type;
        std::vector<std::string> both = first.verified;
        both.insert(both.end(), second.verified.begin(), second.verified.end());
        std::sort(both.begin(), both.end());
        both.erase(std::unique(both.begin(), both.end()), both.end());
        EXPECT_EQ(both, one.verified) << member.type;
        DeleteRestaCheckpoint();
        FreeResta();
    }
}

TEST_F(RestaKernelTest, ADepthBudgetFollowsTheWholeSearchLongerTheLargerItIs) {
    // A budget of d lets a kernel go as the unlimited search goes until d - 1
    // candidates of its scan and root-table levels have been searched; after
    // that every such loop ends after its first candidate. So the checks of a
    // limited search agree with the unlimited one's for a start that is never
    // shorter with a larger budget, and a budget larger than the position is
    // no limit at all.
    size_t whole = 0, agreeOne = 0, agreeTwo = 0, agreeSixteen = 0;
    for (size_t i = 0; i < std::size(RestaMembers); ++i) {
        const RestaMember& member = RestaMembers[i];
        const uint32_t position = WatchedCases[i].first;
        InitResta(WatchedItem(i));
        ASSERT_EQ(Computation.searchError, 0);
        auto checks = [&](int32_t depth) {
            Checks = {{}, 0};
            Search.depth = depth;
            Computation.workSignals = DisplayDue;
            Search.position = static_cast<int32_t>(position);
            Search.resumeFlag = 0;
            Resta.resumeCount = 0;
            Watched[i]();
            EXPECT_EQ(Computation.searchError, 0) << member.type;
            Computation.workSignals = 0;
            return Checks.prefixes;
        };
        const std::vector<std::string> all = checks(0);
        size_t before = 0;
        for (const int32_t depth : {1, 2, 4, 16}) {
            const std::vector<std::string> some = checks(depth);
            const size_t agree = static_cast<size_t>(
                std::mismatch(some.begin(), some.end(), all.begin(), all.end()).first - some.begin());
            EXPECT_GE(agree, before) << member.type << " " << depth;
            before = agree;
            if (depth == 1) agreeOne += agree;
            if (depth == 2) agreeTwo += agree;
            if (depth == 16) agreeSixteen += agree;
        }
        EXPECT_EQ(checks(1 << 30), all) << member.type;
        whole += all.size();
        FreeResta();
    }
    Search.depth = 0;
    // The budgets count down: two departs from the whole search, sixteen
    // follows it further than one.
    EXPECT_LT(agreeTwo, whole);
    EXPECT_GT(agreeSixteen, agreeOne);
}

TEST_F(RestaKernelTest, TypesWithFiveLeftTermsTestTheTopResidualsModulo25) {
    // Sums of r tenth powers modulo 25, by brute force.
    auto reachable = [](int terms) {
        std::set<uint32_t> sums = {0};
        for (int t = 0; t < terms; ++t) {
            std::set<uint32_t> next;
            for (uint32_t s : sums)
                for (uint32_t x = 0; x < 25; ++x) {
                    uint64_t p = 1;
                    for (int i = 0; i < 10; ++i) p = p * x % 25;
                    next.insert(static_cast<uint32_t>((s + p) % 25));
                }
            sums = next;
        }
        return sums;
    };
    const std::set<uint32_t> five = reachable(5), six = reachable(6), seven = reachable(7);
    ASSERT_EQ(six.size() - five.size(), 2u);
    ASSERT_TRUE(six.count(6) && six.count(19) && !five.count(6) && !five.count(19));

    using Wide = unsigned __int128;
    auto power = [](uint32_t b) {
        Wide p = 1;
        for (int i = 0; i < 10; ++i) p *= b;
        return p;
    };
    const uint32_t x1 = 9, end = 12;  // Resta.powerCount for End = x1 + 1
    for (size_t member : {size_t{8}, size_t{9}}) {
        const int32_t type = RestaMembers[member].type;
        // The table the residual after y1, y2 and y3 must pass.
        const std::set<uint32_t>* tests[3] = {type == 28 ? &seven : nullptr, type == 28 ? &five : &seven, &five};
        const size_t sixLeft = type == 28 ? 2 : 3;  // top terms chosen when six remain
        // Every left side and four top right terms (loops upward, no larger
        // than the term before, y1 over the table, never a left term, until
        // the residual turns negative) whose residuals pass.
        std::vector<std::string> expected;
        int rejectedAtSix = 0;
        std::vector<uint32_t> x = {x1}, y;
        std::function<void(Wide)> top = [&](Wide r) {
            if (y.size() == 4) {
                std::string line;
                for (uint32_t v : x) line.append(line.empty() ? "" : ",").append(std::to_string(v));
                for (uint32_t v : y) line.append(",").append(std::to_string(v));
                expected.push_back(line);
                return;
            }
            const uint32_t high = y.empty() ? end - 1 : y.back();
            for (uint32_t v = 1; v <= high; ++v) {
                if (std::find(x.begin(), x.end(), v) != x.end()) continue;
                if (power(v) > r) break;
                const Wide rest = r - power(v);
                const uint32_t residue = static_cast<uint32_t>(rest % 25);
                if (y.size() < 3 && tests[y.size()] && !tests[y.size()]->count(residue)) {
                    if (y.size() + 1 == sixLeft && six.count(residue)) ++rejectedAtSix;
                    continue;
                }
                y.push_back(v);
                top(rest);
                y.pop_back();
            }
        };
        std::function<void(Wide)> left = [&](Wide s) {
            if (x.size() == 5) return top(s);
            for (uint32_t v = 1; v <= x.back(); ++v) {
                x.push_back(v);
                left(s + power(v));
                x.pop_back();
            }
        };
        left(power(x1));
        ASSERT_GT(rejectedAtSix, 0) << type;

        // The first level checks its progress with the nine terms fixed.
        WorkItem item;
        item.type = WorkResta;
        item.variant = type;
        item.start = static_cast<int32_t>(x1);
        item.end = static_cast<int32_t>(x1 + 1);
        InitResta(item);
        ASSERT_EQ(Resta.powerCount, static_cast<int32_t>(end));
        Checks = {};
        Computation.workSignals = DisplayDue;
        Search.position = static_cast<int32_t>(x1);
        Search.depth = 0;
        Search.resumeFlag = 0;
        Watched[member]();
        Computation.workSignals = 0;
        EXPECT_EQ(Computation.searchError, 0);
        std::vector<std::string> firstLevel;
        for (const std::string& prefix : Checks.prefixes)
            if (std::count(prefix.begin(), prefix.end(), ',') == 8) firstLevel.push_back(prefix);
        EXPECT_EQ(firstLevel, expected) << type;
        FreeResta();
    }
}

// The member of a type (three value words).
template <int32_t Type, size_t I = 0>
constexpr size_t MemberIndex() {
    if constexpr (RestaMembers[I].type == Type) {
        return I;
    } else {
        return MemberIndex<Type, I + 1>();
    }
}

struct KnownCase {
    int32_t type;
    std::vector<uint32_t> prefix;  // the left terms, then right terms found by loops or scans
    std::string verified;
};

template <int32_t Type>
void SearchBelowPrefix(const KnownCase& c) {
    constexpr RestaMember M = RestaMembers[MemberIndex<Type>()];
    WorkItem item;
    item.type = WorkResta;
    item.variant = Type;
    item.start = static_cast<int32_t>(c.prefix[0]);
    item.end = item.start + 1;
    InitResta(item);
    ASSERT_EQ(Computation.searchError, 0);
    Resta.type = Type;
    Search.depth = 0;
    using Int = WideInt<M.words>;
    uint32_t r[M.words] = {}, p[M.words];
    for (int i = 0; i < M.m; ++i) {
        Int::Power(p, c.prefix[static_cast<size_t>(i)], M.k);
        ASSERT_FALSE(Int::Add(r, p));
    }
    const int fixed = static_cast<int>(c.prefix.size());
    for (int t = M.m; t < fixed; ++t) {
        Int::Power(p, c.prefix[static_cast<size_t>(t)], M.k);
        ASSERT_FALSE(Int::Subtract(r, r, p));
    }
    RestaSearch<M>().ContinueFrom(c.prefix.data(), fixed, r, M.m + M.n - fixed, c.prefix.back());
    EXPECT_EQ(Computation.searchError, 0);
    FreeResta();
}

TEST_F(RestaKernelTest, KnownIdentitiesAreFoundBelowTheirTopTerms) {
    // The first level and everything below it, for the left side and top
    // right terms of each known identity: the kernel reports what plain
    // enumeration finds below the same terms, the known identity among them.
    const KnownCase cases[] = {
        {16, {112, 99, 109}, "112+99=109+103+83+79+72+59+59+52+20+15+5+5"},
        {17, {120, 44, 22, 116, 102}, "120+44+22=116+102+90+85+65+51+51+41+37+23+5+2"},
        {18, {264, 209, 99, 66, 252, 240, 196}, "264+209+99+66=252+240+196+184+150+140+81+76+62+56+29"},
        {29, {139, 127, 124, 87, 67, 137, 137, 72, 71}, "139+127+124+87+67=137+137+72+71+66+66+66+33+8"},
        {25, {966, 539, 81, 954, 725}, "966+539+81=954+725+481+310+158"},
        {4, {129, 95, 128}, "129+95=128+92+86+82+74+57+55+20"},
        // One left term: the first scan levels take 210, 204, ..., 122.
        {15, {228, 210, 204, 187, 179, 128, 122}, "228=210+204+187+179+128+122+85+73+59+57+49+13+6"},
    };
    for (const auto& c : cases) {
        frontend.lines.clear();
        switch (c.type) {
            case 16: SearchBelowPrefix<16>(c); break;
            case 17: SearchBelowPrefix<17>(c); break;
            case 18: SearchBelowPrefix<18>(c); break;
            case 29: SearchBelowPrefix<29>(c); break;
            case 25: SearchBelowPrefix<25>(c); break;
            case 4: SearchBelowPrefix<4>(c); break;
            case 15: SearchBelowPrefix<15>(c); break;
        }
        const RestaShape shape = RestaShapeOf(c.type);
        RestaOracle oracle(shape.k, shape.m, shape.n, *std::max_element(c.prefix.begin(), c.prefix.end()) + 1);
        const std::set<std::string> expected = oracle.Below(c.prefix);
        EXPECT_EQ(expected.count(c.verified), 1u) << c.type;
        std::set<std::string> found;
        for (const std::string& line : Verified()) found.insert(line.substr(std::string("Verified solution: ").size()));
        EXPECT_EQ(found, expected) << c.type;
        EXPECT_EQ(Verified().size(), expected.size()) << c.type;
    }
}

TEST_F(RestaKernelTest, LeftTermsAreComparedWithTheTermsThatReducedCandidatesStandFor) {
    // Below a fixed prefix of type 8, (8,2,7), with the residual
    // 2^8 (13^8 + 11^8 + 3^8): the parity count takes 2^8 out, so the scan's
    // candidate 13 stands for the term 26. It is a left term when x2 is 26
    // and not when x2 is 13. (The prefix is made up, so the identity does
    // not verify; what matters is whether the kernel reaches it.)
    constexpr RestaMember M = RestaMembers[MemberIndex<8>()];
    using Int = WideInt<M.words>;
    for (const uint32_t x2 : {13u, 26u}) {
        frontend.lines.clear();
        WorkItem item;
        item.type = WorkResta;
        item.variant = 8;
        item.start = 200;
        item.end = 201;
        InitResta(item);
        ASSERT_EQ(Computation.searchError, 0);
        Resta.type = 8;
        Search.depth = 0;
        uint32_t r[M.words] = {}, p[M.words];
        for (const uint32_t y : {13u, 11u, 3u}) {
            Int::Power(p, 2 * y, 8);
            ASSERT_FALSE(Int::Add(r, p));
        }
        const uint32_t prefix[] = {200, x2, 100, 90, 80, 13};
        RestaSearch<M>().ContinueFrom(prefix, 6, r, 3, 13);
        EXPECT_EQ(Computation.searchError, 0);
        const bool reached =
            Read("SOLUTION.TXT").find(Format("(8,2,7) 200+%u-100-90-80-13-13-11-3 S3:", x2)) != std::string::npos;
        EXPECT_EQ(reached, x2 == 13) << x2;
        FreeResta();
    }
}

}  // namespace
}  // namespace isopow::test
