// Broken F, P and M checkpoints: read no further than the file and the path
// arrays, and either start the value afresh (setting the file aside when
// its path cannot be followed) or end the line with the code of the fault;
// the other queue lines stay.
#include <filesystem>
#include <set>

#include "search/driver.h"
#include "tests/search/bruteforce.h"

namespace isopow::test {
namespace {

// Header of a checkpoint for k, current, m, n, mode Exact, 0 seconds.
std::vector<int32_t> Header(int32_t version, int32_t k, int32_t current, int32_t m, int32_t n, int32_t length) {
    // The length counts the right terms only, so a whole F or P file carries m + length terms.
    // With m = 1 and length 1, the terms {6, 5} are the left 6 and the right 5.
    return {version, k, current, m, n, ModeExact, 0, length};
}

// Appends the terms to its own copy of the header and does not compare their number with the
// length field, so a case can make the two disagree on purpose.
std::string File(std::vector<int32_t> header, const std::vector<int32_t>& terms) {
    header.insert(header.end(), terms.begin(), terms.end());
    return RawFields(header);
}

// Negative, so it cannot be mistaken for a listed fault code; RunCases then accepts whatever
// nonzero code was printed.
constexpr int Any = -1;  // any code of a re-entered path that is inconsistent

// One checkpoint file and the outcome RunCases demands of it; the letter picks the work line it is
// laid under.
struct Case {
    const char* name;
    char letter;
    std::string file;
    std::set<int> codes;  // {0}: read and followed, or ignored; else the codes allowed
    const char* message = nullptr;
};

// Lays each broken file beside a matching work line, runs the search in this thread and judges it
// by the lines printed, the files left behind and the identities found.
class BrokenResumeTest : public CoreTest {
protected:
    void RunCases(const std::vector<Case>& cases) {
        // The line under test, the line queued behind it, the checkpoint's name, and the
        // identities a search of the value from scratch must report.
        struct Line {
            std::string line, next, name;
            int type, current;
            std::vector<Identity> fresh;
        };
        const std::map<char, Line> lines = {
            {'F',
             {"FAST=3,6,7,1,3,2,6,0", "FAST=3,2,9,1,2", "F1-6.3", WorkFast, 6, TableOracle(3, 1, 3, 6, AllBases(7))}},
            {'P',
             {"PRIME=2,7,8,2,3,2,7,0", "PRIME=2,2,9,1,2", "P2-7.2", WorkPrime, 7,
              TableOracle(2, 2, 3, 7, PrimeBases(13, true))}},
            {'M',
             {"MACLEAN=4,5,6,1,8,2,5,0", "MACLEAN=4,3,5,1,6", "M1-5.4", WorkMacLean, 5, MacLeanOracle(4, 1, 8, 5)}},
        };
        // With an empty list, a resume that skipped part of the value would compare equal to a
        // full search, and the checks below would prove nothing.
        for (const auto& [letter, l] : lines) ASSERT_FALSE(l.fresh.empty()) << letter;  // something to lose
        for (const auto& c : cases) {
            const Line& l = lines.at(c.letter);
            frontend.lines.clear();
            ResetOutput();
            // The cases share one directory, so a .BAD file from an earlier case could otherwise
            // pass for this one's.
            std::filesystem::remove(dir.File(l.name + ".BAD"));
            WriteFile(dir.File(l.name), c.file);
            Write("WORKSUM.INI", l.line + "\r\n" + l.next + "\r\n");
            WorkItem item;
            ASSERT_EQ(ParseWorkItem(0, item), l.type) << c.name;
            const int rc = l.type == WorkFast    ? RunFastComputation(item)
                           : l.type == WorkPrime ? RunPrimeSearch(item)
                                                 : RunMacLean(item);
            // The other line stays, whatever happened to the first.
            EXPECT_EQ(Read("WORKSUM.INI"), l.next + "\r\n") << c.name;
            // Stays 0 when neither message is printed; std::stoi reads the digits after the prefix
            // and stops at the first other character.
            int code = 0;
            bool ended = false, setAside = false;
            const std::string asidePrefix = "Checkpoint " + l.name + " does not fit its work line (error ";
            for (const auto& line : frontend.Lines()) {
                if (line.rfind("Internal error ", 0) == 0) {
                    ended = true;
                    code = std::stoi(line.substr(15));
                } else if (line.rfind(asidePrefix, 0) == 0) {
                    setAside = true;
                    code = std::stoi(line.substr(asidePrefix.size()));
                    EXPECT_EQ(line, asidePrefix + std::to_string(code) + "): set aside as " + l.name +
                                        ".BAD, the value starts fresh")
                        << c.name;
                }
            }
            // A 0 among the codes means silence: neither a line ended by an error nor a file set
            // aside. A truncated file therefore has to be ignored without either message.
            const bool followed = c.codes.count(0) != 0;
            if (followed) {
                EXPECT_FALSE(ended || setAside) << c.name << ": code " << code;
            } else {
                EXPECT_TRUE(ended || setAside) << c.name;
                EXPECT_TRUE(c.codes.count(code) != 0 || (c.codes.count(Any) != 0 && code != 0))
                    << c.name << ": " << code;
            }
            if (c.message) {
                EXPECT_TRUE(frontend.HasLine(c.message)) << c.name;
            }
            // A line ended by an error has no full result to compare, so only its return code is
            // checked.
            if (ended) {
                EXPECT_EQ(rc, 1) << c.name;
                continue;
            }
            // Started afresh or followed: the value is searched in full, once.
            EXPECT_EQ(rc, 0) << c.name;
            const auto found = ReportedByCurrent(frontend.Lines());
            auto it = found.find(l.current);
            // A followed path must lose nothing either. The F path {6, 5} resumes at 5, the
            // largest base below 6, so 216 = 125 + 64 + 27 still lies ahead.
            EXPECT_EQ(it == found.end() ? std::vector<Identity>{} : it->second, l.fresh) << c.name;
            EXPECT_FALSE(FileExists(dir.File(l.name))) << c.name;
            // The file set aside must hold the very bytes of the broken checkpoint, not a
            // rewritten one.
            if (setAside) {
                EXPECT_EQ(Read(l.name + ".BAD"), c.file) << c.name;
            }
            Computation.searchError = 0;
        }
    }
};

TEST_F(BrokenResumeTest, BrokenCheckpointsNeverReachPastTheirArrays) {
    // F: FAST=3,6,7,1,3,2,6,0 (6^3 = 5^3 + 4^3 + 3^3); P: PRIME=2,7,8,2,3,2,7,0;
    // M: MACLEAN=4,5,6,1,8,2,5,0.
    const std::string fGood = File(Header(3, 3, 6, 1, 3, 1), {6, 5});
    // After the left 5, the right side is stored as pairs of value and multiplicity: 4 taken once.
    // The length is the sum of the multiplicities.
    const std::string mGood = File(Header(0, 4, 5, 1, 8, 1), {5, 4, 1});
    // Most cases change one thing in a path that fits. In the M cases with multiplicity 0 or -1
    // the sums 0 + 1 and -1 + 2 still equal the length 1, so a check of the total alone would miss
    // them. For the remainder below zero, 3 * 4^4 = 768 exceeds 5^4 = 625.
    const std::vector<Case> cases = {
        {"F path that fits", 'F', fGood, {0}},
        {"F truncated", 'F', fGood.substr(0, fGood.size() - 3), {0}},
        {"F version above 4", 'F', File(Header(5, 3, 6, 1, 3, 1), {6, 5}), {0}, "Bad file version in F1-6.3"},
        {"F path longer than the path arrays", 'F', File(Header(3, 3, 6, 1, 3, 100000), {6, 5}), {0}},
        {"F negative path length", 'F', File(Header(3, 3, 6, 1, 3, -4), {6, 5}), {0}},
        {"F path within the arrays, longer than n",
         'F',
         File(Header(3, 3, 6, 1, 3, 6000),
              [] {
                  // One left term and 6000 right ones, so the file is as long as its header says,
                  // and only n = 3 rules the path out.
                  std::vector<int32_t> t(6001, 1);
                  t[0] = 6;
                  return t;
              }()),
         {401}},
        {"F term past the table", 'F', File(Header(3, 3, 6, 1, 3, 1), {6, 900}), {2}},
        {"F term 0", 'F', File(Header(3, 3, 6, 1, 3, 1), {6, 0}), {405}},
        {"F negative term", 'F', File(Header(3, 3, 6, 1, 3, 1), {6, -5}), {405}},
        {"F left term not the current value", 'F', File(Header(3, 3, 6, 1, 3, 1), {5, 4}), {408}},
        {"P path that fits", 'P', File(Header(3, 2, 7, 2, 3, 0), {7, 7}), {0}},
        {"P left base not in the prime table", 'P', File(Header(3, 2, 7, 2, 3, 0), {7, 4}), {2}},
        {"P right base not in the prime table", 'P', File(Header(3, 2, 7, 2, 3, 1), {7, 5, 4}), {2}},
        {"P truncated", 'P', File(Header(3, 2, 7, 2, 3, 1), {7, 5}), {0}},
        {"P huge path length", 'P', File(Header(3, 2, 7, 2, 3, 0x7FFFFFFF), {7, 5, 5}), {0}},
        {"P left terms out of order", 'P', File(Header(3, 2, 7, 2, 3, 0), {7, 11}), {408, 2}},
        {"M path that fits", 'M', mGood, {0}},
        {"M left side only", 'M', File(Header(0, 4, 5, 1, 8, 0), {5}), {0}},
        {"M truncated", 'M', mGood.substr(0, mGood.size() - 2), {0}},
        {"M version above 1", 'M', File(Header(2, 4, 5, 1, 8, 1), {5, 4, 1}), {0}, "Bad file version in M1-5.4"},
        {"M huge path length", 'M', File(Header(0, 4, 5, 1, 8, 1 << 30), {5, 4, 1}), {0}},
        {"M more right terms than n", 'M', File(Header(0, 4, 5, 1, 8, 5000), {5, 4, 5000}), {401, 411}},
        {"M multiplicity 0", 'M', File(Header(0, 4, 5, 1, 8, 1), {5, 4, 0, 3, 1}), {410}},
        {"M negative multiplicity", 'M', File(Header(0, 4, 5, 1, 8, 1), {5, 4, -1, 3, 2}), {410}},
        {"M remainder below zero", 'M', File(Header(0, 4, 5, 1, 8, 3), {5, 4, 3}), {411}},
        {"M value past the table", 'M', File(Header(0, 4, 5, 1, 8, 1), {5, 900, 1}), {2}},
        {"M value below 3", 'M', File(Header(0, 4, 5, 1, 8, 2), {5, 2, 2}), {2, 410}},
        {"M value that is a left term", 'M', File(Header(0, 4, 5, 1, 8, 1), {5, 5, 1}), {410, Any}},
        {"M values out of order", 'M', File(Header(0, 4, 5, 1, 8, 2), {5, 3, 1, 4, 1}), {410, Any}},
        {"M left term past the table", 'M', File(Header(0, 4, 5, 1, 8, 0), {900}), {2, 408}},
    };
    RunCases(cases);
}

// No search saves right terms that grow: such a path is not followed.
TEST_F(BrokenResumeTest, RightTermsOutOfOrderAreNotFollowed) {
    // Only the order is wrong here: 3^3 + 5^3 = 152 stays below 6^3 = 216, and 3^2 + 5^2 = 34
    // below 7^2 + 5^2 = 74. Two right terms are also within n = 3, so 408 is the one code allowed.
    RunCases({
        {"F right terms out of order", 'F', File(Header(3, 3, 6, 1, 3, 2), {6, 3, 5}), {408}},
        {"P right terms out of order", 'P', File(Header(3, 2, 7, 2, 3, 2), {7, 5, 3, 5}), {408}},
    });
}

}  // namespace
}  // namespace isopow::test
