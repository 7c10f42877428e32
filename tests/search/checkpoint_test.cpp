/*
 * Checks that a search interrupted at some current value can go on later from a file, and what is
 * printed and recorded at a break or a result. Tests fill the global Search and Computation by
 * hand, call the save, load or callback function, then compare those globals, the files in the
 * test directory and the lines the front-end received. Expected files are built number by number,
 * so a changed layout shows as a byte difference. Letters S, F and P store the right side as plain
 * terms; M stores value and multiplicity pairs and counts its versions separately. Where a test
 * loads what it has just saved, it wipes the path in between, so that stale memory cannot pass for
 * a restored one.
 */
#include "search/checkpoint.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "core/compute.h"
#include "core/output.h"
#include "core/settings.h"
#include "search/state.h"
#include "tests/support/corefixture.h"

namespace isopow::test {
namespace {

// Little-endian 32-bit fields, as the checkpoint files hold them.
std::string Fields(const std::vector<int32_t>& fields) {
    std::string out;
    for (int32_t f : fields) {
        // Unsigned, so that negative fields shift cleanly: 1000 (0x3E8) becomes the bytes E8 03 00
        // 00, and -1 becomes four FF bytes.
        const auto u = static_cast<uint32_t>(f);
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(u >> (8 * i)));
    }
    return out;
}

// The fields followed by their check word, as the searches write them.
std::string Checked(const std::vector<int32_t>& fields) {
    std::string out = Fields(fields);
    // Goes on after the last field. Tests of older versions use Fields alone, because those files
    // end with their terms.
    AppendCheckWord(&out);
    return out;
}

std::vector<int32_t> Concat(std::vector<int32_t> a, const std::vector<int32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Gives the checkpoint tests a running search in global state and helpers that imitate what a
// kernel leaves behind. Name and Backup follow the current Search, so they must be called after
// the shape and position are set; a name taken earlier does not change with them.
class CheckpointTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        // The default search is k = 4, m = 2, n = 5 at value 1000, so Name('S') is "S2-1000.4"
        // unless a test calls SetSearch again.
        SetSearch(4, 2, 5, 1000, ModeBest);
    }
    void TearDown() override {
        // Search and OverwriteLastLine are globals that outlive the fixture. A leftover overwrite
        // flag would let the first line of the next test replace a line instead of being added.
        Search.Reset();
        OverwriteLastLine = 0;
        CoreTest::TearDown();
    }

    static void SetSearch(int32_t k, int32_t m, int32_t n, int32_t current, int32_t mode) {
        // The shape carries n twice, as n and as n + 1; the two must change together, which the
        // tests that lower n check.
        Search.shape = SearchShape{k, m, n, n + 1, mode};
        Search.position = current;
        // Has to come before Path or PairPath, since these copy into termList without growing it.
        PrepareSearchPath(m, n);
        Search.resumeFlag = 0;
        Search.pathLength = 0;
        Computation.elapsedSeconds = 0;
    }
    // The path as a kernel leaves it before a break or a result.
    static void Path(const std::vector<int32_t>& left, const std::vector<int32_t>& right) {
        const std::vector<int32_t> all = Concat(left, right);
        // The terms go into both arrays, left side first. pathLength counts the right terms alone:
        // {1000, 999}, {1200, 500, 500} gives 3.
        std::copy(all.begin(), all.end(), Search.termList.begin());
        std::copy(all.begin(), all.end(), Search.resumePath.begin());
        Search.pathLength = static_cast<int32_t>(right.size());
    }
    // MacLean's path: left terms, then (value, multiplicity) pairs.
    static void PairPath(const std::vector<int32_t>& left, const std::vector<int32_t>& pairs) {
        const std::vector<int32_t> all = Concat(left, pairs);
        std::copy(all.begin(), all.end(), Search.termList.begin());
        Search.pathLength = 0;
        // The length is the sum of the multiplicities at the odd positions, not the number of
        // pairs: {7, 1, 5, 0, 2, 5, 1, 1} gives 1 + 0 + 5 + 1 = 7.
        for (size_t i = 1; i < pairs.size(); i += 2) Search.pathLength += pairs[i];
    }
    std::string Name(char letter) const {
        return CheckpointName(letter, Search.shape.m, Search.position, Search.shape.k);
    }
    std::string Backup(char letter) const { return BackupName(letter, Search.shape.k, Search.shape.m); }
    bool Exists(const std::string& name) const { return FileExists(dir.File(name)); }
    // Forgets what a load would restore.
    static void ForgetPath() {
        std::fill(Search.resumePath.begin(), Search.resumePath.end(), 0);
        Search.pathLength = 0;
        Search.resumeFlag = 0;
        Computation.elapsedSeconds = 0;
    }
    // Copies `count` entries whatever pathLength says, so a caller can ask for one more than the
    // terms and see the -1 that ends the path.
    static std::vector<int32_t> Resumed(size_t count) {
        return std::vector<int32_t>(Search.resumePath.begin(), Search.resumePath.begin() + count);
    }
};

TEST(CheckpointNames, LetterTermsValueAndPower) {
    // The argument order differs between the two functions: a checkpoint name takes m, value, k, a
    // backup name takes k, m. The backup name holds no current value, so all values with the same
    // letter, k and m share one backup.
    EXPECT_EQ(CheckpointName('S', 1, 1234, 5), "S1-1234.5");
    EXPECT_EQ(CheckpointName('M', 12, 7, 32), "M12-7.32");
    EXPECT_EQ(BackupName('S', 5, 1), "S5-1.BAK");
    EXPECT_EQ(BackupName('F', 4, 3), "F4-3.BAK");
}

TEST(FormatRuns, EqualNeighboursFormOneRun) {
    struct Case {
        std::vector<int32_t> terms;
        const char* separator;
        bool leading;
        std::string text;
    };
    // With `leading` the separator also stands before the first run, which lets a right side be
    // appended directly to a left side, as in "1000+999" followed by "-1200-500*2".
    const std::vector<Case> cases = {
        {{7, 7, 7}, "+", false, "7*3"},
        {{6, 6, 5}, "-", true, "-6*2-5"},
        {{1000, 999}, "+", false, "1000+999"},
        {{3, 2, 2, 3}, "+", false, "3+2*2+3"},  // only neighbours join
        {{5}, "-", true, "-5"},
        {{}, "-", true, ""},
    };
    // The empty case passes a length of 0 with a data pointer that may be null, so the pointer
    // must not be read there.
    for (const Case& c : cases)
        EXPECT_EQ(FormatRuns(c.terms.data(), static_cast<int>(c.terms.size()), c.separator, c.leading), c.text);
}

TEST_F(CheckpointTest, FileLayoutOfEachLetter) {
    SetSearch(5, 2, 3, 1234, ModeExact);
    Computation.elapsedSeconds = 75;
    Path({1234, 17}, {1000, 900});
    for (char letter : {'S', 'F', 'P'}) {
        SaveCheckpoint(letter);
        // The order is version 4, k, current, m, n, mode (Exact is 2), seconds, length, then left
        // and right terms. The three table letters differ in the file name, not in the content.
        EXPECT_EQ(Read(Name(letter)), Checked({4, 5, 1234, 2, 3, 2, 75, 2, 1234, 17, 1000, 900})) << letter;
    }
    // MacLean: version 1, then the right side as value-multiplicity pairs.
    SetSearch(4, 1, 6, 3, ModeSame);
    Computation.elapsedSeconds = 9;
    PairPath({3}, {2, 5, 1, 1});
    SaveCheckpoint('M');
    // The length field is 6 (five twos and one 1) although four numbers follow the left term, so a
    // reader must add up multiplicities to find the end.
    EXPECT_EQ(Read("M1-3.4"), Checked({1, 4, 3, 1, 6, 1, 9, 6, 3, 2, 5, 1, 1}));
}

TEST_F(CheckpointTest, WhatIsSavedIsResumed) {
    for (char letter : {'S', 'F', 'P'}) {
        SetSearch(4, 2, 5, 1000, ModeSame);
        Computation.elapsedSeconds = 75;
        Path({1000, 999}, {1200, 500, 500});
        SaveCheckpoint(letter);
        ForgetPath();
        LoadCheckpoint(letter);
        EXPECT_EQ(Search.resumeFlag, 1) << letter;
        EXPECT_EQ(Computation.elapsedSeconds, 75) << letter;
        EXPECT_EQ(Search.pathLength, 3) << letter;
        // The sixth entry is the -1 written after the last right term. ForgetPath filled the array
        // with zeros, so the load must have put it there.
        EXPECT_EQ(Resumed(6), (std::vector<int32_t>{1000, 999, 1200, 500, 500, -1})) << letter;
        EXPECT_EQ(Search.shape.n, 5);
    }
    SetSearch(4, 1, 6, 3, ModeBest);
    Computation.elapsedSeconds = 12;
    PairPath({3}, {7, 1, 2, 5});
    SaveCheckpoint('M');
    ForgetPath();
    LoadCheckpoint('M');
    EXPECT_EQ(Search.resumeFlag, 1);
    EXPECT_EQ(Computation.elapsedSeconds, 12);
    // The length comes back as 1 + 5 = 6, the number of terms and not the two pairs.
    EXPECT_EQ(Search.pathLength, 6);
    EXPECT_EQ(Resumed(5), (std::vector<int32_t>{3, 7, 1, 2, 5}));
    EXPECT_TRUE(frontend.Lines().empty());
}

TEST_F(CheckpointTest, SecondsAreStoredFromVersion2On) {
    struct Case {
        int32_t version;
        std::vector<int32_t> fields;  // after the version
        int32_t seconds;
    };
    // In versions 0 and 1 the length follows the mode directly; from version 2 on the seconds
    // stand between them. Read with the wrong layout, the length 1 would be taken for the seconds
    // and every later field would shift by one.
    const std::vector<Case> cases = {
        {0, {4, 1000, 2, 5, 0, 1, 1000, 999, 1200}, 0},
        {1, {4, 1000, 2, 5, 0, 1, 1000, 999, 1200}, 0},
        {2, {4, 1000, 2, 5, 0, 33, 1, 1000, 999, 1200}, 33},
        {3, {4, 1000, 2, 5, 0, 44, 1, 1000, 999, 1200}, 44},
    };
    // Files of these versions have no check word, and still load.
    for (const Case& c : cases) {
        Write(Name('S'), Fields(Concat({c.version}, c.fields)));
        ForgetPath();
        // A nonzero start value shows that loading a file without seconds sets the time to 0
        // rather than leaving the old one.
        Computation.elapsedSeconds = 5;
        LoadCheckpoint('S');
        EXPECT_EQ(Search.resumeFlag, 1) << c.version;
        EXPECT_EQ(Computation.elapsedSeconds, c.seconds) << c.version;
        EXPECT_EQ(Search.pathLength, 1) << c.version;
        EXPECT_EQ(Resumed(4), (std::vector<int32_t>{1000, 999, 1200, -1})) << c.version;
    }
}

TEST_F(CheckpointTest, NewerVersionsAreRejected) {
    struct Case {
        char letter;
        int32_t version;
    };
    // The message names the file.
    std::vector<std::string> messages;
    // Each version is above the one written for its letter, 4 for the table letters and 1 for M.
    // The limit depends on the letter: 2 is fine for S but too new for M.
    for (const Case& c : std::vector<Case>{{'S', 5}, {'P', 9}, {'M', 2}}) {
        Write(Name(c.letter), Fields({c.version, 4, 1000, 2, 5, 0, 10, 1, 1000, 999, 1200, 1}));
        Computation.elapsedSeconds = 5;
        LoadCheckpoint(c.letter);
        EXPECT_EQ(Search.resumeFlag, 0) << c.letter;
        EXPECT_EQ(Computation.elapsedSeconds, 0) << c.letter;
        messages.push_back("Bad file version in " + Name(c.letter));
    }
    EXPECT_EQ(messages[0], "Bad file version in S2-1000.4");
    EXPECT_EQ(frontend.Lines(), messages);
    // The message must also reach the results file, where lines end in "\r\n".
    const std::string results = Read(ResultsFileName);
    for (const auto& m : messages) EXPECT_NE(results.find(m + "\r\n"), std::string::npos) << m;
}

TEST_F(CheckpointTest, AFileWhoseCheckWordDoesNotFitIsSetAside) {
    for (char letter : {'S', 'M'}) {
        SCOPED_TRACE(letter);
        frontend.lines.clear();
        SetSearch(4, 2, 5, 1000, ModeBest);
        Computation.elapsedSeconds = 75;
        if (letter == 'M')
            PairPath({1000, 999}, {1200, 1});
        else
            Path({1000, 999}, {1200, 500, 500});
        SaveCheckpoint(letter);
        // One left term changed, 133 -> 50 say: a path that skips part of
        // the value.
        std::string file = Read(Name(letter));
        // Eight header fields of four bytes come first, so byte 32 is the low byte of the first
        // left term. Flipping 0x40 turns E8 into A8, and 1000 into 936; the file keeps its size
        // and a plausible look, so the check word has to reveal the change.
        file[4 * 8] = static_cast<char>(file[4 * 8] ^ 0x40);
        Write(Name(letter), file);
        ForgetPath();
        LoadCheckpoint(letter);
        EXPECT_EQ(Search.resumeFlag, 0);
        EXPECT_EQ(Computation.elapsedSeconds, 0);
        EXPECT_FALSE(Exists(Name(letter)));
        // The rejected file is renamed, not rewritten: its bytes must be the same under the new
        // name.
        EXPECT_EQ(Read(Name(letter) + ".BAD"), file);
        const std::string aside = "Checkpoint " + Name(letter) + " fails its check: set aside as " + Name(letter) +
                                  ".BAD, the value starts fresh";
        EXPECT_EQ(frontend.Lines(), std::vector<std::string>{aside});
        EXPECT_NE(Read(ResultsFileName).find(aside + "\r\n"), std::string::npos);
    }
}

TEST_F(CheckpointTest, AKillBetweenTheRenamesOfASaveLeavesTheNewFileToBeTaken) {
    // The save renamed the old file to the backup, then was killed before
    // the new one took its name: a whole ".TMP" is the checkpoint.
    SetSearch(4, 2, 5, 1000, ModeBest);
    Computation.elapsedSeconds = 75;
    Path({1000, 999}, {1200, 500, 500});
    SaveCheckpoint('S');
    const std::string saved = Read(Name('S'));
    // Recreates the state after the kill: no file under the real name, a complete one under the
    // temporary name.
    ASSERT_EQ(::rename(dir.File(Name('S')).c_str(), dir.File(Name('S') + ".TMP").c_str()), 0);
    ForgetPath();
    LoadCheckpoint('S');
    EXPECT_EQ(Search.resumeFlag, 1);
    EXPECT_EQ(Computation.elapsedSeconds, 75);
    EXPECT_EQ(Resumed(5), (std::vector<int32_t>{1000, 999, 1200, 500, 500}));
    // Loading also finishes the interrupted save, moving the file to its real name with its
    // content unchanged.
    EXPECT_EQ(Read(Name('S')), saved);
    EXPECT_FALSE(Exists(Name('S') + ".TMP"));
    // A ".TMP" cut short is no checkpoint: the value starts fresh.
    ASSERT_EQ(::rename(dir.File(Name('S')).c_str(), dir.File(Name('S') + ".TMP").c_str()), 0);
    // Drops the last eight bytes, so the file can neither be complete nor pass its check.
    Write(Name('S') + ".TMP", saved.substr(0, saved.size() - 8));
    ForgetPath();
    LoadCheckpoint('S');
    EXPECT_EQ(Search.resumeFlag, 0);
    // The damaged file must not be given the real name, or a later load would find it there.
    EXPECT_FALSE(Exists(Name('S')));
}

TEST_F(CheckpointTest, AnExactLineTakesNoOtherNumberOfRightTerms) {
    // Best and Same lower n as they find (a file with a smaller n lowers
    // it); Exact never does, so a file with another n does not fit its line.
    const struct {
        int32_t mode, fileN;
        bool taken;
        int32_t n;  // after the load
    } cases[] = {
        {ModeBest, 4, true, 4},   {ModeSame, 3, true, 3},  {ModeExact, 4, false, 5},
        {ModeExact, 6, false, 5}, {ModeBest, 1, false, 5},  // fewer right than left terms: no search of this line
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " n " << c.fileN);
        frontend.lines.clear();
        SetSearch(4, 2, 5, 1000, c.mode);
        // The mode written is that of the running search, so n is the one field that can make the
        // file unfit, and the check word is valid.
        Write(Name('S'), Checked({4, 4, 1000, 2, c.fileN, c.mode, 10, 1, 1000, 999, 1200}));
        ForgetPath();
        LoadCheckpoint('S');
        EXPECT_EQ(Search.resumeFlag, c.taken ? 1 : 0);
        EXPECT_EQ(Search.shape.n, c.n);
        // A refused file is set aside like a damaged one. It is removed after each case, since
        // otherwise the next accepted case would still find it.
        EXPECT_EQ(Exists(Name('S') + ".BAD"), !c.taken);
        ::unlink(dir.File(Name('S') + ".BAD").c_str());
    }
}

TEST_F(CheckpointTest, AFileOfAnotherSearchIsIgnoredSilently) {
    // version, k, current, m, n, mode, seconds, length, terms
    const std::vector<int32_t> good = {3, 4, 1000, 2, 5, 0, 10, 1, 1000, 999, 1200};
    // Field 4 is left out because a different n is allowed in Best and Same mode. The file keeps
    // the name of the running search, so the mismatch can be seen in its content alone.
    for (int field : {1, 2, 3, 5}) {  // k, current, m, mode
        std::vector<int32_t> other = good;
        other[field] += 1;
        Write(Name('S'), Fields(other));
        // Recognisable values that must survive: a load that copied terms before comparing the
        // header would overwrite 1, 2, 3.
        Path({1, 2}, {3});
        Search.resumeFlag = 0;
        LoadCheckpoint('S');
        EXPECT_EQ(Search.resumeFlag, 0) << field;
        EXPECT_EQ(Search.pathLength, 1) << field;
        EXPECT_EQ(Resumed(3), (std::vector<int32_t>{1, 2, 3})) << field;
    }
    EXPECT_TRUE(frontend.Lines().empty());
    EXPECT_EQ(Search.shape.n, 5);
}

TEST_F(CheckpointTest, ASmallerSavedNLowersTheRunningOne) {
    struct Case {
        int32_t savedN;
        int32_t n;
        bool message;
    };
    // A saved 5 against a running 6 gives 5 and a message; a saved 7 or 6 leaves 6 and says
    // nothing.
    for (const Case& c : std::vector<Case>{{5, 5, true}, {7, 6, false}, {6, 6, false}}) {
        SetSearch(4, 2, 6, 1000, ModeBest);
        frontend.lines.clear();
        Write(Name('S'), Fields({3, 4, 1000, 2, c.savedN, 0, 10, 1, 1000, 999, 1200}));
        LoadCheckpoint('S');
        EXPECT_EQ(Search.resumeFlag, 1);
        EXPECT_EQ(Search.shape.n, c.n) << c.savedN;
        EXPECT_EQ(Search.shape.nPlus1, c.n + 1) << c.savedN;
        EXPECT_EQ(frontend.HasLine("Adjusting number of right terms"), c.message) << c.savedN;
    }
    // MacLean files lower it the same way.
    SetSearch(4, 1, 9, 3, ModeBest);
    // Version 0 of an M file already has a seconds field, unlike version 0 of the table files:
    // after mode 0 come seconds 0 and length 6.
    Write("M1-3.4", Fields({0, 4, 3, 1, 6, 0, 0, 6, 3, 2, 5, 1, 1}));
    LoadCheckpoint('M');
    EXPECT_EQ(Search.shape.n, 6);
    EXPECT_EQ(Search.shape.nPlus1, 7);
}

TEST_F(CheckpointTest, TheBackupHoldsTheCheckpointReplacedLast) {
    auto saveAt = [](int32_t current, int32_t seconds) {
        Search.position = current;
        Computation.elapsedSeconds = seconds;
        Path({current, 1}, {2});
        SaveCheckpoint('S');
    };
    // Seconds are field 6, hence bytes 24 to 27. They serve as a label that tells which save a
    // file came from.
    auto seconds = [this](const std::string& name) { return Read(name).substr(24, 4); };
    const std::string backup = "S4-2.BAK";
    saveAt(101, 1);
    EXPECT_FALSE(Exists(backup));
    saveAt(100, 2);
    saveAt(100, 3);
    EXPECT_EQ(seconds(backup), Fields({2}));  // first state of 100
    EXPECT_EQ(seconds("S2-100.4"), Fields({3}));
    saveAt(101, 4);
    EXPECT_EQ(seconds(backup), Fields({1}));  // now the replaced state of 101
    EXPECT_EQ(seconds("S2-101.4"), Fields({4}));
    EXPECT_EQ(seconds("S2-100.4"), Fields({3}));
    // A value saved for the first time replaces no file, and the backup of the earlier value is
    // removed, not kept.
    saveAt(102, 5);  // nothing replaced: no backup
    EXPECT_FALSE(Exists(backup));
    EXPECT_FALSE(Exists(CheckpointTempName('S', 2, 102, 4)));

    DeleteCheckpoints('S', 2, 100, 4);
    EXPECT_FALSE(Exists("S2-100.4"));
    EXPECT_TRUE(Exists("S2-101.4"));
}

TEST_F(CheckpointTest, NothingIsSavedWithNoSaveExceptByMacLeanOrWithoutLeftTerms) {
    NoSave = 1;
    Path({1000, 999}, {1200});
    for (char letter : {'S', 'F', 'P'}) {
        SaveCheckpoint(letter);
        EXPECT_FALSE(Exists(Name(letter))) << letter;
    }
    PairPath({1000, 999}, {1200, 1});
    SaveCheckpoint('M');
    EXPECT_TRUE(Exists(Name('M')));
    NoSave = 0;
    // NoSave is off again here, so m = 0 is what prevents the files. The name changes with m, so
    // the M file written above is not found by mistake.
    SetSearch(4, 0, 5, 1000, ModeBest);
    for (char letter : {'S', 'M'}) {
        SaveCheckpoint(letter);
        EXPECT_FALSE(Exists(Name(letter))) << letter;
    }
}

TEST_F(CheckpointTest, AFailedSaveKeepsTheOldCheckpointAndBackup) {
    struct Case {
        const char* what;
        // Puts an obstacle at the temporary name and returns whether that worked, so that a case
        // cannot pass without its obstacle.
        bool (*block)(const std::string& temp);
    };
    // A directory of that name makes creating the file fail. The link to /dev/full lets it be
    // opened, but writing to that Linux device fails with "no space left", so the error shows up
    // in a later step.
    const std::vector<Case> cases = {
        {"the new file cannot be created", [](const std::string& t) { return ::mkdir(t.c_str(), 0700) == 0; }},
        {"the disk is full", [](const std::string& t) { return ::symlink("/dev/full", t.c_str()) == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string temp = dir.File(CheckpointTempName('S', 2, 1000, 4));
        Path({1000, 999}, {1200});
        Computation.elapsedSeconds = 1;
        // Two saves are needed to have both files: the second moves the state of 1 second to the
        // backup and leaves the state of 2 seconds as the checkpoint.
        SaveCheckpoint('S');
        Computation.elapsedSeconds = 2;
        SaveCheckpoint('S');
        const std::string checkpoint = Read(Name('S')), backup = Read(Backup('S'));
        ASSERT_EQ(checkpoint.substr(24, 4), Fields({2}));
        ASSERT_TRUE(c.block(temp));
        frontend.lines.clear();

        Computation.elapsedSeconds = 3;
        // Different terms and a different length, so that any part of the failed save reaching the
        // old files would be noticed.
        Path({1000, 998}, {1300, 12});
        SaveCheckpoint('S');
        EXPECT_EQ(frontend.Lines(), std::vector<std::string>{"Cannot save data"});
        EXPECT_EQ(Read(Name('S')), checkpoint);
        EXPECT_EQ(Read(Backup('S')), backup);
        // The next turn goes on from the old state.
        ForgetPath();
        LoadCheckpoint('S');
        EXPECT_EQ(Search.resumeFlag, 1);
        EXPECT_EQ(Computation.elapsedSeconds, 2);
        EXPECT_EQ(Resumed(3), (std::vector<int32_t>{1000, 999, 1200}));
        ::rmdir(temp.c_str());
        ::unlink(temp.c_str());
    }
    EXPECT_NE(Read(ResultsFileName).find("Cannot save data\r\n"), std::string::npos);
}

TEST_F(CheckpointTest, TruncatedOrInconsistentFilesStartTheTurnFresh) {
    // Both files are of versions without a check word, so a damaged one has to be recognised by
    // its fields and size alone.
    const std::string table = Fields({3, 4, 1000, 2, 5, 0, 10, 3, 1000, 999, 1200, 500, 500});
    const std::string pairs = Fields({0, 4, 1000, 2, 5, 0, 10, 3, 1000, 999, 1200, 1, 500, 2});
    struct Case {
        char letter;
        std::string content;
    };
    std::vector<Case> cases;
    // Every proper prefix is tried, from the empty file to one byte short, including cuts in the
    // middle of a field.
    for (size_t size = 0; size < table.size(); ++size) cases.push_back({'S', table.substr(0, size)});
    for (size_t size = 0; size < pairs.size(); ++size) cases.push_back({'M', pairs.substr(0, size)});
    std::vector<int32_t> tooLong = {3, 4, 1000, 2, 5, 0, 10, ResumePathSize - 1};
    // Two left terms and ResumePathSize - 1 right terms make ResumePathSize + 1, more than
    // resumePath can hold. None are missing, so a test for a short file would not catch this one.
    tooLong.resize(tooLong.size() + ResumePathSize + 1, 7);  // the terms are all there
    cases.push_back({'S', Fields(tooLong)});
    std::vector<int32_t> tooManyPairs = {0, 4, 1000, 2, 5, 0, 10, 5000, 1000, 999};
    // The multiplicities add up to the stated 5000, so length and pairs agree with each other.
    for (int i = 0; i < 5000; ++i) tooManyPairs.insert(tooManyPairs.end(), {3, 1});
    cases.push_back({'M', Fields(tooManyPairs)});
    cases.push_back({'S', Fields({3, 4, 1000, 2, 5, 0, 10, -1, 1000, 999})});  // negative length
    cases.push_back({'M', Fields({0, 4, 1000, 2, 5, 0, 10, -2, 1000, 999})});
    cases.push_back({'S', Fields({3, 4, 1000, 2, -1, 0, 10, 0, 1000, 999})});                   // negative n
    // Multiplicities of 0 never bring the sum to 3; the reader must stop at the end of the file
    // instead of waiting for the length to be reached.
    cases.push_back({'M', Fields({0, 4, 1000, 2, 5, 0, 10, 3, 1000, 999, 1200, 0, 1200, 0})});  // pairs run out

    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.letter << ", " << c.content.size() << " bytes");
        Write(Name(c.letter), c.content);
        Path({1, 2}, {3});
        // Set as if an earlier turn had resumed: a load that merely gives up early would leave the
        // flag at 1 and the time at 5.
        Search.resumeFlag = 1;
        Computation.elapsedSeconds = 5;
        LoadCheckpoint(c.letter);
        EXPECT_EQ(Search.resumeFlag, 0);
        EXPECT_EQ(Computation.elapsedSeconds, 0);
        EXPECT_EQ(Search.pathLength, 1);
        EXPECT_EQ(Search.shape.n, 5);
    }
    EXPECT_TRUE(frontend.Lines().empty());
    // The complete files are read.
    Write(Name('S'), table);
    LoadCheckpoint('S');
    EXPECT_EQ(Search.resumeFlag, 1);
    Write(Name('M'), pairs);
    LoadCheckpoint('M');
    EXPECT_EQ(Search.resumeFlag, 1);
}

TEST_F(CheckpointTest, BreakCallbackSavesPrintsAndClears) {
    struct Case {
        uint32_t signals;
        bool saved;
        std::vector<std::string> lines;
        uint32_t left;
    };
    // A progress line shows the length of the path (3) as its third number, a break line shows n
    // (5).
    const std::string progress = "4,2,3: 1000+999-1200-500*2 (75 seconds)";
    // Display and save requests are used up by the callback, while StopRequested and TimeUp stay
    // set afterwards. SaveDue alone prints progress too; TimeUp alone saves without printing. The
    // "~" marks a line that replaced the one before it.
    const std::vector<Case> cases = {
        {DisplayDue, false, {progress, "~" + progress}, 0},
        {SaveDue, true, {progress, "~" + progress}, 0},
        {DisplayDue | SaveDue, true, {progress, "~" + progress}, 0},
        {StopRequested, true, {"Break at 4,2,5: 1000+999-1200-500*2 (75 seconds)", "after"}, StopRequested},
        {StopRequested | DisplayDue,
         true,
         {"Break at 4,2,5: 1000+999-1200-500*2 (75 seconds)", "after"},
         StopRequested},
        {TimeUp, true, {"after"}, TimeUp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "signals " << c.signals);
        SetSearch(4, 2, 5, 1000, ModeBest);
        ::unlink(Name('S').c_str());
        frontend.lines.clear();
        OverwriteLastLine = 0;
        Computation.elapsedSeconds = 75;
        Path({1000, 999}, {1200, 500, 500});
        Computation.workSignals = c.signals;
        OnSearchBreak('S');
        EXPECT_EQ(Computation.workSignals, c.left);
        EXPECT_EQ(Exists(Name('S')), c.saved);
        // A progress line is replaced by the next line; a break line stays.
        if (c.signals & (StopRequested | TimeUp)) {
            PrintText("after\n");
        } else {
            Computation.workSignals = DisplayDue;
            OnSearchBreak('S');
        }
        EXPECT_EQ(frontend.Lines(), c.lines);
    }
}

// A front-end during whose output the time slice of the search ends, as the
// timer thread may end it at any moment.
class TimeUpWhilePrinting : public RecordingFrontend {
public:
    void OutputChanged(const OutputUpdate& u) override {
        // The output is recorded first, then the signal is raised, so it arrives after the
        // callback has started work on DisplayDue and before it returns.
        RecordingFrontend::OutputChanged(u);
        StoreTimeUp();
    }
};

TEST_F(CheckpointTest, TheEndOfATimeSliceDuringTheProgressLineIsKept) {
    TimeUpWhilePrinting slow;
    SetCurrentFrontend(&slow);
    Path({1000, 999}, {1200, 500, 500});
    // The callback must clear the bits it handled in the current value. Writing back what it read
    // at the start, less DisplayDue, would store 0 and lose TimeUp.
    Computation.workSignals = DisplayDue;
    OnSearchBreak('S');
    // `slow` is a local object, so the fixture's front-end is put back before it goes out of
    // scope.
    SetCurrentFrontend(&frontend);
    EXPECT_EQ(slow.Lines().size(), 1u);
    EXPECT_EQ(Computation.workSignals, TimeUp);
}

TEST_F(CheckpointTest, BreakCallbackOfMacLeanWritesPairs) {
    SetSearch(4, 1, 9, 3, ModeBest);
    Computation.elapsedSeconds = 8;
    PairPath({3}, {7, 1, 5, 0, 2, 5, 1, 1});
    Computation.workSignals = SaveDue;
    OnSearchBreak('M');
    // The pair (5, 0) is left out of the printed path but kept in the file, and the printed 7 is
    // the length while the file also holds n = 9.
    EXPECT_EQ(frontend.Lines(), std::vector<std::string>{"4,1,7: 3-7-2*5-1 (8 seconds)"});
    EXPECT_EQ(Read("M1-3.4"), Checked({1, 4, 3, 1, 9, 0, 8, 7, 3, 7, 1, 5, 0, 2, 5, 1, 1}));
}

TEST_F(CheckpointTest, BreakCallbackWhileShuttingDownSavesSilently) {
    Computation.elapsedSeconds = 75;
    Path({1000, 999}, {1200, 500, 500});
    ShuttingDown = 1;
    // While shutting down, the display request is dropped without output, the stop request stays,
    // and the path is still saved.
    Computation.workSignals = StopRequested | DisplayDue;
    OnSearchBreak('S');
    ShuttingDown = 0;
    EXPECT_EQ(Computation.workSignals, StopRequested);
    EXPECT_EQ(OverwriteLastLine, 0);
    EXPECT_TRUE(Exists(Name('S')));
    EXPECT_TRUE(frontend.Lines().empty());
}

TEST_F(CheckpointTest, ResultIsPrintedAndRecordedWithoutThePrefix) {
    SetSearch(4, 2, 2, 158, ModeExact);
    Path({158, 59}, {134, 133});
    OnSearchResult();
    EXPECT_EQ(frontend.Lines(), std::vector<std::string>{"New result: (4,2,2) 158+59=134+133"});
    const std::string results = Read(ResultsFileName);
    // The leading "\n" proves that the identity starts its line in the results file, with nothing
    // before it.
    EXPECT_NE(results.find("\n(4,2,2) 158+59=134+133\r\n"), std::string::npos);
    EXPECT_EQ(results.find("New result"), std::string::npos);

    // MacLean's pairs: 3^4 = 5 * 2^4 + 1^4.
    frontend.lines.clear();
    SetSearch(4, 1, 6, 3, ModeExact);
    PairPath({3}, {2, 5, 1, 1});
    OnSearchResult(true);
    EXPECT_EQ(frontend.Lines(), std::vector<std::string>{"New result: (4,1,6) 3=2*5+1"});
    EXPECT_NE(Read(ResultsFileName).find("\n(4,1,6) 3=2*5+1\r\n"), std::string::npos);
}

TEST_F(CheckpointTest, SearchModeDecidesTheRightTermsAfterAResult) {
    struct Case {
        int32_t mode, n, found, newN;
    };
    // Best lowers n to one less than the terms found, 6 with 4 found giving 3, but never raises
    // it. Same sets n to the number found, even upwards from 3 to 4. Exact leaves it alone.
    const std::vector<Case> cases = {
        {ModeBest, 2, 2, 1},                       // look for shorter identities only
        {ModeBest, 6, 4, 3}, {ModeBest, 2, 4, 2},  // longer than n: nothing changes
        {ModeSame, 6, 4, 4},                       // look for as short ones
        {ModeSame, 3, 4, 4}, {ModeExact, 2, 2, 2}, {ModeExact, 6, 4, 6},
    };
    for (const Case& c : cases) {
        SetSearch(3, 1, c.n, 100, c.mode);
        // The terms are all 1 and do not add up to 100^3; the number of them is what decides the
        // new n.
        std::vector<int32_t> right(static_cast<size_t>(c.found), 1);
        Path({100}, right);
        OnSearchResult();
        EXPECT_EQ(Search.shape.n, c.newN) << c.mode << " " << c.n << " " << c.found;
        EXPECT_EQ(Search.shape.nPlus1, c.newN + 1) << c.mode << " " << c.n << " " << c.found;
    }
}

TEST(SearchPath, RoomForTheLongestPath) {
    PrepareSearchPath(255, 6000);
    // Room for the left terms plus a value and a multiplicity for each of n right terms, and two
    // entries more: 255 + 12000 + 2 = 12257. resumePath keeps its fixed size for small and large
    // searches alike.
    EXPECT_GE(Search.termList.size(), 255u + 2 * 6000 + 2);
    EXPECT_EQ(Search.resumePath.size(), static_cast<size_t>(ResumePathSize));
    PrepareSearchPath(2, 3);
    EXPECT_GE(Search.termList.size(), 2u + 2 * 3 + 2);
    EXPECT_EQ(Search.resumePath.size(), static_cast<size_t>(ResumePathSize));
}

}  // namespace
}  // namespace isopow::test
