// End-to-end tests: the program, and its build with a slow test search, run
// as separate processes in private working directories with their own home,
// configuration and runtime folders.
#include <dirent.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/process.h"
#include "tests/e2e/sandbox.h"
#include "tests/support/tempdir.h"

namespace isopow::test {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// The processor measurement alone takes two seconds.
const auto MeasuringDeadline = Scaled(40s);

// The console shows at most this many characters of an output line.
constexpr size_t ShownWidth = 127;

const std::vector<std::string> QueueEndLines = {"There are no more work to do.",
                                                "Please send the solution.txt file to ", "Computation finished.",
                                                "Ask for a new range."};

// The end-of-queue lines must close the output; the address of the second
// one is a build setting.
void ExpectQueueEnd(const std::vector<std::string>& lines) {
    ASSERT_GE(lines.size(), QueueEndLines.size());
    const size_t first = lines.size() - QueueEndLines.size();
    EXPECT_EQ(lines[first], QueueEndLines[0]);
    EXPECT_EQ(lines[first + 1].rfind(QueueEndLines[1], 0), 0u) << lines[first + 1];
    EXPECT_GT(lines[first + 1].size(), QueueEndLines[1].size());
    EXPECT_EQ(lines[first + 2], QueueEndLines[2]);
    EXPECT_EQ(lines[first + 3], QueueEndLines[3]);
}

// How often the threads of `pid` have gone to sleep so far.
long VoluntarySwitches(pid_t pid) {
    long total = 0;
    const std::string tasks = std::string("/proc/") + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (!dir) return -1;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream status(tasks + "/" + entry->d_name + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(24));
        }
    }
    ::closedir(dir);
    return total;
}

// The account's name as the program takes it: the full name, else the login.
std::string AccountName() {
    const passwd* pw = ::getpwuid(::getuid());
    if (!pw) return {};
    std::string gecos = pw->pw_gecos ? pw->pw_gecos : "";
    gecos = gecos.substr(0, gecos.find(','));
    return gecos.empty() ? std::string(pw->pw_name) : gecos;
}

std::vector<std::string> FolderEntries(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// ---------------------------------------------------------------------------
// Command line

TEST(CommandLine, InformationAndMistakesEndAtOnceWithoutTouchingAnything) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string outRegex;
        std::string err;
    };
    const Case cases[] = {
        {{"--help"}, 0, R"(Usage: isopow [^\n]*\n(.*\n)*.*--console.*\n(.*\n)*)", ""},
        {{"--version"}, 0, R"(isopow [0-9]+\.[0-9]+\n)", ""},
        {{"--console", "--foo"},
         2,
         "",
         "isopow: unrecognized option '--foo'\nTry 'isopow --help' for more information.\n"},
        {{"--add"}, 2, "", "isopow: option '--add' requires an argument\nTry 'isopow --help' for more information.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        Sandbox box;
        const Finished f = RunToEnd(box.Command(Program, c.args));
        EXPECT_EQ(f.code, c.code);
        if (c.outRegex.empty()) {
            EXPECT_EQ(f.out, "");
        } else {
            EXPECT_TRUE(std::regex_match(f.out, std::regex(c.outRegex))) << f.out;
        }
        EXPECT_EQ(f.err, c.err);
        EXPECT_TRUE(FolderEntries(box.Dir()).empty());
        EXPECT_TRUE(FolderEntries(box.ConfigHome()).empty());
    }
}

TEST(CommandLine, UnusableWorkingDirectoryFailsWithOneLineReason) {
    Sandbox box;
    box.Write("plain.txt", "not a folder\n");
    for (const std::string& dir : {"/does/not/exist"s, box.File("plain.txt")}) {
        SCOPED_TRACE(dir);
        const Finished f = RunToEnd(box.Command(Program, {"--console", "-w", dir}, {}, false));
        EXPECT_NE(f.code, 0);
        EXPECT_NE(f.code, -1);
        EXPECT_EQ(f.out, "");
        ASSERT_FALSE(f.err.empty());
        EXPECT_EQ(f.err.find('\n'), f.err.size() - 1) << f.err;
        EXPECT_NE(f.err.find(dir), std::string::npos) << f.err;
    }
    EXPECT_EQ(FolderEntries(box.Dir()), std::vector<std::string>{"plain.txt"});
}

TEST(CommandLine, WorkingDirectoryFromTheSwitchRelativeToWhereTheProgramStarts) {
    Sandbox box;
    // Both spellings of the switch; a folder with blanks arrives as one argument.
    const std::vector<std::vector<std::string>> switches = {{"-w", "sub dir"}, {"/W", "sub dir"}, {"-wsub dir"}};
    ASSERT_EQ(::mkdir(box.File("sub dir").c_str(), 0700), 0);
    for (const auto& sw : switches) {
        SCOPED_TRACE(sw[0]);
        WriteFile(box.File("sub dir/ISOPOW.INI"), MeasuredSettings + InstalledSettings);
        WriteFile(box.File("sub dir/WORKSUM.INI"), "FOO=" + sw[0] + "\r\n");
        std::vector<std::string> args = {"--console"};
        args.insert(args.end(), sw.begin(), sw.end());
        const Finished f = RunToEnd(box.Command(Program, args, {}, false));
        EXPECT_EQ(f.code, 3) << f.err;  // the bad line could not be run
        EXPECT_NE(ReadFile(box.File("sub dir/SOLUTION.TXT")).find("Illegal line in INI file: FOO=" + sw[0]),
                  std::string::npos);
    }
    EXPECT_FALSE(FileExists(box.File("SOLUTION.TXT")));
}

// The arguments of a desktop entry's Exec value as a launcher passes them:
// the key file's escapes first, then the quoting of the Exec field.
std::vector<std::string> ExecArguments(const std::string& value) {
    std::string unescaped;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            unescaped += value[i];
            continue;
        }
        const char c = value[++i];
        unescaped += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    }
    std::vector<std::string> args;
    std::string arg;
    bool inArg = false, quoted = false;
    for (size_t i = 0; i < unescaped.size(); ++i) {
        const char c = unescaped[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < unescaped.size()) {
                arg += unescaped[++i];
            } else {
                arg += c;
            }
        } else if (c == ' ') {
            if (inArg) args.push_back(arg);
            arg.clear();
            inArg = false;
        } else if (c == '"') {
            quoted = inArg = true;
        } else if (c == '%' && i + 1 < unescaped.size() && unescaped[i + 1] == '%') {
            arg += unescaped[++i];
            inArg = true;
        } else {
            arg += c;
            inArg = true;
        }
    }
    if (inArg) args.push_back(arg);
    return args;
}

TEST(CommandLine, AbsoluteFolderWithBlanksInEveryFormAndFromTheAutostartEntry) {
    Sandbox box;
    const std::string folder = box.File("isopow runs");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const auto ranIn = [&](const std::string& mark) {
        return ReadFile(folder + "/SOLUTION.TXT").find("Illegal line in INI file: FOO=" + mark) != std::string::npos;
    };
    const std::vector<std::vector<std::string>> forms = {{"-w", folder},       {"/W", folder},
                                                         {"-w" + folder},      {"/W" + folder},
                                                         {"-w", folder, "/x"}, {"/W", folder, "--console"}};
    int n = 0;
    for (const auto& form : forms) {
        SCOPED_TRACE(form[0] + (form.size() > 1 ? " " + form[1] : ""));
        const std::string mark = std::to_string(++n);
        WriteFile(folder + "/ISOPOW.INI", MeasuredSettings + InstalledSettings);
        WriteFile(folder + "/WORKSUM.INI", "FOO=" + mark + "\r\n");
        const Finished f = RunToEnd(box.Command(Program, form, {}, false));
        // The mark is a bad line: the run removes it and ends with code 3.
        EXPECT_EQ(f.code, 3) << f.err;
        EXPECT_EQ(f.err, "isopow: 1 work line could not be run and was removed\n");
        EXPECT_TRUE(ranIn(mark));
    }
    EXPECT_FALSE(FileExists(box.File("SOLUTION.TXT")));

    // The first start there writes an autostart entry that brings the
    // program back into the same folder.
    WriteFile(folder + "/ISOPOW.INI", MeasuredSettings + "UserName=Ada\r\n");
    WriteFile(folder + "/WORKSUM.INI", "");
    ASSERT_EQ(RunToEnd(box.Command(Program, {"-w", folder}, {}, false)).code, 0);
    const std::string entry = ReadFile(box.AutostartEntry());
    std::smatch exec;
    ASSERT_TRUE(std::regex_search(entry, exec, std::regex("\nExec=([^\n]*)\n"))) << entry;
    ProcessOptions login = box.Command(Program, {}, {}, false);
    login.argv = ExecArguments(exec[1]);
    ASSERT_FALSE(login.argv.empty());
    EXPECT_EQ(login.argv[0], Program);
    login.workingDirectory = box.Home();
    WriteFile(folder + "/WORKSUM.INI", "FOO=login\r\n");
    const Finished f = RunToEnd(login);
    EXPECT_EQ(f.code, 3) << f.err;
    EXPECT_TRUE(ranIn("login")) << exec[1];
}

// ---------------------------------------------------------------------------
// The work queue

TEST(WorkQueue, RunsEveryLineReportsTheBadOnesAndEnds) {
    struct Line {
        std::string bytes;                  // as stored in WORKSUM.INI
        std::vector<std::string> messages;  // what running it reports
    };
    const std::string longStart = "FOO" + std::string(251, 'y');             // the first 254 characters
    const std::string longRest = "FAST=8,2,100,9,2" + std::string(30, 'z');  // the other 46
    const std::vector<Line> lines = {
        // Keywords match without regard to case.
        {"sum=5,1,100,5,6\r\n", {"Illegal number of left terms in INI file: sum=5,1,100,5,6"}},
        {"\r\n\n\r\n", {}},
        {"SUM=5,10,100,5,6\r\n", {"Illegal number of left terms in INI file: SUM=5,10,100,5,6"}},
        {"FAST=5,10,100,5,6\n", {"Illegal number of left terms in INI file: FAST=5,10,100,5,6"}},
        {"SUM=50,2,1200,2,2\r\n", {"Overflow on endrange in INI file: SUM=50,2,1200,2,2"}},
        {"SUM=50,1200,1300,2,2\r\n", {"Overflow on startrange in INI file: SUM=50,1200,1300,2,2"}},
        {"SUM=5,2,100,3,2\r\n", {"Illegal number of right terms in INI file: SUM=5,2,100,3,2"}},
        {"SUM=1,2,100,1,2\r\n", {"Illegal power in INI file: SUM=1,2,100,1,2"}},
        {"MACLEAN=40,2,100,2,2\r\n", {"Illegal power in INI file: MACLEAN=40,2,100,2,2"}},
        {"SCHER=4,1,10,0\r\n", {"Illegal power in INI file: SCHER=4,1,10,0"}},
        {"RESTA=3,10,10,0\r\n", {"No range in INI file: RESTA=3,10,10,0"}},
        {"ADD=5,0,0,1,0\r\n", {"Illegal number of terms in INI file: ADD=5,0,0,1,0"}},
        {"ADD=5,0,0,2,0\r\n", {"No range in INI file: ADD=5,0,0,2,0"}},
        {"FOO=1\r\n", {"Illegal line in INI file: FOO=1"}},
        // Text after a NUL is not part of the line.
        {"\x01\x02\xfe\xff"
         "BIN\0SUM=7,2,100,2,2\r\n"s,
         {"Illegal line in INI file: \x01\x02\xfe\xff"
          "BIN"}},
        {"PRIME=1,2,100,2,3\0FOO=9\r\n"s, {"Illegal power in INI file: PRIME=1,2,100,2,3"}},
        {"\n", {}},
        // An over-long line is read as two lines.
        {longStart + longRest + "\r\n",
         {"Illegal line in INI file: " + longStart, "Illegal number of left terms in INI file: " + longRest}},
        // A lone CR does not end a line; the last line has no line end.
        {"FOO=4\rSUM=11,2,100,2,2\r", {"Illegal line in INI file: FOO=4\rSUM=11,2,100,2,2"}},
    };
    std::string queue, results;
    std::vector<std::string> shown;
    for (const auto& line : lines) {
        queue += line.bytes;
        for (const auto& m : line.messages) {
            shown.push_back(m.substr(0, ShownWidth));
            results += m + "\r\n";
        }
    }

    Sandbox box;
    box.Seed(MeasuredSettings + InstalledSettings, queue);
    const Finished f = RunToEnd(box.Isopow());
    // Work it could not do ends the run with its own code.
    EXPECT_EQ(f.code, 3);
    size_t removed = 0;  // a line removed for each message
    for (const auto& line : lines) removed += line.messages.size();
    EXPECT_EQ(f.err, "isopow: " + std::to_string(removed) + " work lines could not be run and were removed\n");

    std::vector<std::string> out = SplitLines(f.out);
    ExpectQueueEnd(out);
    if (out.size() >= QueueEndLines.size()) out.resize(out.size() - QueueEndLines.size());
    EXPECT_EQ(out, shown);

    const std::string solution = box.Read("SOLUTION.TXT");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(solution, m,
                                  std::regex(R"(^\[(Mon|Tue|Wed|Thu|Fri|Sat|Sun) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|)"
                                             R"(Sep|Oct|Nov|Dec) [ 123][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] )"
                                             R"([0-9]{4}\]\r\n)")))
        << solution.substr(0, 40);
    EXPECT_EQ(solution.substr(static_cast<size_t>(m.length(0))), results);

    EXPECT_TRUE(FileExists(box.File("WORKSUM.INI")));
    EXPECT_EQ(box.Read("WORKSUM.INI"), "");
}

TEST(WorkQueue, ALineNoSearchHereCanRunHaltsTheQueueAndStays) {
    // Every work type has a search in the program: the test host leaves
    // SCHER lines without one.
    Sandbox box;
    const std::string queue = "SCHER=5,1,10,3\r\nSUM=4,2,200,2,2\r\n";
    box.Seed(MeasuredSettings + InstalledSettings, queue);
    const Finished f = RunToEnd(box.TestHostWithout(3));
    EXPECT_EQ(f.code, 3);
    EXPECT_EQ(f.err, "isopow: the computation cannot go on with 2 work lines left in WORKSUM.INI\n");
    EXPECT_EQ(SplitLines(f.out),
              (std::vector<std::string>{"UnImplemented 5 0", "Execution halted.", "Choose Test/Continue to restart."}));
    EXPECT_EQ(box.Read("WORKSUM.INI"), queue);
}

TEST(WorkQueue, ALineRemovedForAnErrorLetsTheNextOnesRun) {
    // The first line's table cannot be had; the second finds 158.
    Sandbox box;
    box.Seed(MeasuredSettings + InstalledSettings, "SUM=3,2,4000000000,2,2\r\nSUM=4,2,200,2,2\r\n");
    // (A build with AddressSanitizer must let the allocation fail too.)
    const Finished f = RunToEnd(box.Isopow({}, {{"ASAN_OPTIONS", "allocator_may_return_null=1"}}));
    EXPECT_EQ(f.code, 3);
    EXPECT_EQ(f.err, "isopow: 1 work line could not be run and was removed\n");
    EXPECT_NE(f.out.find("Not enough memory for a table of "), std::string::npos) << f.out;
    EXPECT_NE(f.out.find("Searching (4,2,2) at 158 "), std::string::npos) << f.out;
    EXPECT_NE(box.Read("SOLUTION.TXT").find("\r\n(4,2,2) 158+59=134+133\r\n"), std::string::npos);
    EXPECT_EQ(box.Read("WORKSUM.INI"), "");
}

const std::string NotRecorded =
    "A result could not be recorded (disk full?): the computation stops, its work line is kept.";

bool HasLine(const std::string& out, const std::string& line) {
    const auto lines = SplitLines(out);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(WorkQueue, UnwritableResultsStopTheQueueWithItsLineKept) {
    enum Fault { ResultsFolder, DiskFull, OutboxFolder, OutboxFifo, OutboxZero };
    struct Case {
        const char* name;
        Fault fault;
        std::string message;  // the line that tells what failed
    };
    const std::string unreadOutbox =
        "The outbox file LOG.TXT is not a regular file: it is left as it is, and its "
        "results are not sent.";
    const Case cases[] = {
        {"results path is a folder", ResultsFolder, "Error opening the results file."},
        {"results file on a full disk", DiskFull, "Error writing the results file."},
        {"outbox is a folder", OutboxFolder, "Error writing the outbox file LOG.TXT."},
        {"outbox is a FIFO", OutboxFifo, unreadOutbox},
        {"outbox links to /dev/zero", OutboxZero, unreadOutbox},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        // The first thing the search records is the identity at 158.
        const std::string queue = "SUM=4,158,160,2,2\r\nSUM=4,150,152,2,2\r\n";
        const bool outbox = c.fault == OutboxFolder || c.fault == OutboxFifo || c.fault == OutboxZero;
        box.Seed(MeasuredSettings + InstalledSettings + (outbox ? "DIALUP=1\r\n" : ""), queue);
        ProcessOptions options = box.Isopow();
        switch (c.fault) {
            case OutboxFifo: ASSERT_EQ(::mkfifo(box.File("LOG.TXT").c_str(), 0600), 0); break;
            case OutboxZero: ASSERT_EQ(::symlink("/dev/zero", box.File("LOG.TXT").c_str()), 0); break;
            case ResultsFolder: ASSERT_EQ(::mkdir(box.File("SOLUTION.TXT").c_str(), 0755), 0); break;
            case DiskFull: ASSERT_EQ(::symlink("/dev/full", box.File("SOLUTION.TXT").c_str()), 0); break;
            case OutboxFolder: ASSERT_EQ(::mkdir(box.File("LOG.TXT").c_str(), 0755), 0); break;
        }
        {
            Process p(options);
            ASSERT_TRUE(p.Started()) << p.StartError();
            EXPECT_EQ(p.Wait(EventDeadline), 1);
            EXPECT_EQ(p.Stderr(),
                      "isopow: a result could not be recorded (disk full?): the computation stopped with 2 "
                      "work lines left in WORKSUM.INI\n");
            const std::string out = p.Stdout();
            EXPECT_TRUE(HasLine(out, c.message)) << out;
            EXPECT_TRUE(HasLine(out, NotRecorded)) << out;
            EXPECT_TRUE(HasLine(out, "Execution halted.")) << out;
            EXPECT_EQ(out.find("Computation finished."), std::string::npos) << out;
            // Nothing moved past the identity: the queue is as it was, and no
            // checkpoint of a later position was stored.
            EXPECT_EQ(box.Read("WORKSUM.INI"), queue);
            EXPECT_FALSE(FileExists(box.File("S2-158.4")));
        }
        // Once there is room again, the next run records the identity.
        const std::string blocker = box.File(outbox ? "LOG.TXT" : "SOLUTION.TXT");
        struct stat st {};
        ASSERT_EQ(::lstat(blocker.c_str(), &st), 0);
        // An outbox that could not be read is left as it was.
        if (c.fault == OutboxFifo) {
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
        }
        if (c.fault == OutboxZero) {
            EXPECT_TRUE(S_ISLNK(st.st_mode));
        }
        ASSERT_EQ(S_ISDIR(st.st_mode) ? ::rmdir(blocker.c_str()) : ::unlink(blocker.c_str()), 0);
        const Finished again = RunToEnd(box.Isopow());
        EXPECT_EQ(again.code, 0) << again.out;
        EXPECT_NE(box.Read("SOLUTION.TXT").find("\r\n(4,2,2) 158+59=134+133\r\n"), std::string::npos);
        EXPECT_EQ(box.Read("WORKSUM.INI"), "");
        if (outbox) {
            EXPECT_NE(box.Read("LOG.TXT").find("(4,2,2) 159 done in "), std::string::npos);
        }
    }
}

// ---------------------------------------------------------------------------
// First start

const std::map<std::string, int> ProcessorTypes = {{"386", 1},   {"486", 1},           {"Pentium", 2},    {"AMD", 6},
                                                   {"Cyrix", 5}, {"Centaur Hauls", 8}, {"Unknown CPU", 8}};

struct Measurement {
    std::string name;
    double mhz = -1;  // not shown for a 386 or 486
    int cpuNumber = 0, cpus = 0;
};

// Reads the two measurement lines at the start of `out`.
std::optional<Measurement> MeasurementShown(const std::vector<std::string>& out) {
    if (out.size() < 2) return std::nullopt;
    Measurement m;
    std::smatch s;
    if (std::regex_match(out[0], s, std::regex(R"((.+) performing at ([0-9]+\.[0-9]{2}) Mhz detected)"))) {
        m.name = s[1];
        m.mhz = std::stod(s[2]);
    } else if (std::regex_match(out[0], s, std::regex(R"((386|486) detected)"))) {
        m.name = s[1];
    } else {
        return std::nullopt;
    }
    if (!std::regex_match(out[1], s, std::regex(R"(Running processor ([0-9]+) out of ([0-9]+) processors)")))
        return std::nullopt;
    m.cpuNumber = std::stoi(s[1]);
    m.cpus = std::stoi(s[2]);
    return m;
}

// The stored values must be those shown, and the counts those of this
// machine (the first 32 processors).
void ExpectMeasurementStored(const Measurement& m, const std::map<std::string, std::string>& ini) {
    ASSERT_TRUE(ProcessorTypes.count(m.name)) << m.name;
    EXPECT_EQ(ini.count("CpuType") ? ini.at("CpuType") : "", std::to_string(ProcessorTypes.at(m.name)));
    const int speed = ini.count("CpuSpeed") ? std::atoi(ini.at("CpuSpeed").c_str()) : -1;
    if (m.mhz >= 0) {
        // The shown value is rounded, the stored one cut.
        EXPECT_GE(speed, static_cast<int>(std::floor(m.mhz - 0.005)));
        EXPECT_LE(speed, static_cast<int>(std::floor(m.mhz + 0.005)));
        EXPECT_GT(speed, 0);
    } else {
        EXPECT_EQ(speed, 33);
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
    const int usable = std::min(CPU_COUNT(&set), 32);
    const int present = static_cast<int>(std::min<long>(::sysconf(_SC_NPROCESSORS_CONF), 32));
    EXPECT_EQ(m.cpuNumber, usable);
    EXPECT_EQ(m.cpus, present);
    EXPECT_EQ(ini.count("CpuNumber") ? ini.at("CpuNumber") : "", std::to_string(m.cpuNumber));
    EXPECT_EQ(ini.count("Cpus") ? ini.at("Cpus") : "", std::to_string(m.cpus));
}

const std::string AutostartMessage1 = "Isopow will start automatically the next time you'll restart your computer";
const std::string AutostartMessage2 = "You can disable this by clicking on Options/Uninstall";

TEST(FirstStart, MeasuresInstallsAndImportsTheProxyOnce) {
    Sandbox box;
    const Finished first = RunToEnd(box.Isopow({}, {{"http_proxy", "http://proxy.example:3128/"}}), MeasuringDeadline);
    EXPECT_EQ(first.code, 0);
    EXPECT_EQ(first.err, "");
    const std::vector<std::string> out = SplitLines(first.out);
    const auto measured = MeasurementShown(out);
    ASSERT_TRUE(measured) << first.out;
    EXPECT_EQ(std::vector<std::string>(out.begin() + 2, out.end()),
              (std::vector<std::string>{AutostartMessage1, AutostartMessage2}));

    const std::string settings = box.Read("ISOPOW.INI");
    auto ini = SettingsOf(settings);
    ExpectMeasurementStored(*measured, ini);
    for (const char* key : {"CpuType", "CpuSpeed", "CpuNumber", "Cpus"}) ini.erase(key);
    EXPECT_EQ(ini, (std::map<std::string, std::string>{{"UserName", AccountName()},
                                                       {"AutoInstall", "1"},
                                                       {"ProxyName", "proxy.example"},
                                                       {"ProxyPort", "3128"}}));

    const std::string entry = ReadFile(box.AutostartEntry());
    EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nExec=" + Program + " -w " + box.Dir() + "\n"), std::string::npos) << entry;
    EXPECT_FALSE(FileExists(box.Home() + "/.config"));

    // A later start remembers all of it, even with the entry gone and
    // another proxy.
    ASSERT_EQ(::unlink(box.AutostartEntry().c_str()), 0);
    const Finished second = RunToEnd(box.Isopow({}, {{"http_proxy", "http://other.example:8080/"}}));
    EXPECT_EQ(second.code, 0);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "");
    EXPECT_FALSE(FileExists(box.AutostartEntry()));
    EXPECT_EQ(box.Read("ISOPOW.INI"), settings);
}

// The processors in a "Cpus_allowed_list" value ("0-3,8").
std::set<int> CpuList(const std::string& text) {
    std::set<int> cpus;
    std::stringstream parts(text);
    for (std::string part; std::getline(parts, part, ',');) {
        const size_t dash = part.find('-');
        const int first = std::atoi(part.c_str());
        const int last = dash == std::string::npos ? first : std::atoi(part.c_str() + dash + 1);
        for (int cpu = first; cpu <= last; ++cpu) cpus.insert(cpu);
    }
    return cpus;
}

// The processors that each thread of `pid` may run on.
std::vector<std::set<int>> ThreadProcessors(pid_t pid) {
    std::vector<std::set<int>> threads;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& tid : FolderEntries(tasks)) {
        std::ifstream status(tasks + "/" + tid + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("Cpus_allowed_list:", 0) == 0) threads.push_back(CpuList(line.substr(18)));
    }
    return threads;
}

TEST(Processor, WorkersRunOnTheNumberedProcessorOfTheOwnMask) {
    cpu_set_t allowed;
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
    if (cpus.size() < 2) GTEST_SKIP() << "a single processor is allowed";
    struct Case {
        std::vector<int> mask;  // as "taskset -c" gives it
        std::string settings;   // without the measurement: the first start
    };
    const Case cases[] = {
        {{cpus.back()}, InstalledSettings},
        {{cpus.front(), cpus.back()}, MeasuredSettings + InstalledSettings + "CpuNumber=2\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("mask of " + std::to_string(c.mask.size()) + " ending at " + std::to_string(c.mask.back()));
        Sandbox box;
        box.Seed(c.settings, "SUM=5,2,100000,2,2\r\n");
        ProcessOptions options = box.TestHost(10);
        options.cpus = c.mask;
        Process host(options);
        ASSERT_TRUE(host.WaitForOutput("Test search from 2 to 100000\n", MeasuringDeadline)) << host.Stdout();
        EXPECT_EQ(SettingsOf(box.Read("ISOPOW.INI"))["CpuNumber"], std::to_string(c.mask.size()));
        const std::set<int> mask(c.mask.begin(), c.mask.end());
        // The computation and timer threads are bound to the last processor
        // of the mask; no thread runs outside it.
        EXPECT_TRUE(WaitUntil(
            [&] {
                int bound = 0;
                for (const auto& t : ThreadProcessors(host.Pid())) bound += t == std::set<int>{c.mask.back()};
                return bound >= 2;
            },
            EventDeadline));
        for (const auto& t : ThreadProcessors(host.Pid()))
            EXPECT_TRUE(std::includes(mask.begin(), mask.end(), t.begin(), t.end())) << *t.begin();
        ASSERT_TRUE(host.Signal(SIGTERM));
        EXPECT_EQ(host.Wait(EventDeadline), 0);
    }
}

TEST(FirstStart, UnknownSpeedOrTypeIsMeasuredAgain) {
    for (const std::string& settings : {"CpuType=2\r\nCpuSpeed=0\r\n"s, "CpuType=0\r\nCpuSpeed=1000\r\n"s}) {
        SCOPED_TRACE(settings);
        Sandbox box;
        box.Seed(settings + InstalledSettings + "UserName=Ada\r\n", "");
        const Finished f = RunToEnd(box.Isopow(), MeasuringDeadline);
        EXPECT_EQ(f.code, 0);
        EXPECT_EQ(f.err, "");
        const std::vector<std::string> out = SplitLines(f.out);
        EXPECT_EQ(out.size(), 2u) << f.out;
        const auto measured = MeasurementShown(out);
        ASSERT_TRUE(measured) << f.out;
        auto ini = SettingsOf(box.Read("ISOPOW.INI"));
        ExpectMeasurementStored(*measured, ini);
        EXPECT_EQ(ini["AutoInstall"], "1");
        EXPECT_EQ(ini["UserName"], "Ada");
        EXPECT_FALSE(FileExists(box.AutostartEntry()));
    }
}

TEST(FirstStart, ImportsTheSystemProxy) {
    struct Case {
        Environment env;
        std::optional<std::pair<std::string, std::string>> proxy;  // name, port
    };
    const Case cases[] = {
        {{{"http_proxy", "http://proxy.example:3128/"}}, {{"proxy.example", "3128"}}},
        {{{"HTTP_PROXY", "http://user:secret@cache.example.org:8080"}}, {{"cache.example.org", "8080"}}},
        {{{"http_proxy", "[2001:db8::7]:3129"}, {"HTTP_PROXY", "http://ignored.example:1/"}},
         {{"2001:db8::7", "3129"}}},
        {{{"http_proxy", "gateway.example"}}, {{"gateway.example", ""}}},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env.empty() ? "no proxy" : c.env.begin()->second);
        Sandbox box;
        box.Seed(MeasuredSettings + "UserName=Ada\r\n", "");
        const Finished f = RunToEnd(box.Isopow({}, c.env));
        EXPECT_EQ(f.code, 0);
        EXPECT_EQ(f.err, "");
        EXPECT_EQ(f.out, AutostartMessage1 + "\n" + AutostartMessage2 + "\n");
        EXPECT_TRUE(FileExists(box.AutostartEntry()));
        std::map<std::string, std::string> expected = {{"CpuType", "2"},
                                                       {"CpuSpeed", "1000"},
                                                       {"UserName", "Ada"},
                                                       {"AutoInstall", "1"}};
        if (c.proxy) {
            expected["ProxyName"] = c.proxy->first;
            expected["ProxyPort"] = c.proxy->second;
        }
        EXPECT_EQ(SettingsOf(box.Read("ISOPOW.INI")), expected);
    }
}

// ---------------------------------------------------------------------------
// Requests of later starts

TEST(Requests, WithoutRunningInstanceTheyActOnTheFiles) {
    const std::string queue = "SUM=5,2,50,2,2\r\nADD=5,0,10,2,0\r\n";
    const std::string longLine = "SUM=5,2,70,2,2," + std::string(300, '0');
    struct Case {
        std::vector<std::string> args;
        std::string queueBefore;
        std::string reply;
        std::string queueAfter;
    };
    const Case cases[] = {
        {{"--add", "SUM=5,2,60,2,2"}, queue, "Added to the work queue: SUM=5,2,60,2,2\n", queue + "SUM=5,2,60,2,2\r\n"},
        {{"--add=SUM=5,2,60,2,2"}, "", "Added to the work queue: SUM=5,2,60,2,2\n", "SUM=5,2,60,2,2\r\n"},
        {{"--add", longLine},
         "",
         "Added to the work queue: " + longLine.substr(0, 254) + "\n",
         longLine.substr(0, 254) + "\r\n"},
        {{"--status"},
         queue,
         "You have 2 queued works.\n\nk=5, from 2 to 50, m=2, n=2 (current=2)\n"
         "k=5, from 0 to 10, 2 terms, 1 megabytes\n\n",
         queue},
        {{"--status"}, "", "You have no work queued up.\n", ""},
        {{"--stop"}, queue, "No computation is running.\n", queue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        Sandbox box;
        // Not installed yet: a request must not run the first-start actions.
        box.Seed(MeasuredSettings, c.queueBefore);
        const Finished f = RunToEnd(box.Isopow(c.args));
        EXPECT_EQ(f.code, 0);
        EXPECT_EQ(f.out, c.reply);
        EXPECT_EQ(f.err, "");
        EXPECT_EQ(box.Read("WORKSUM.INI"), c.queueAfter);
        EXPECT_EQ(box.Read("ISOPOW.INI"), MeasuredSettings);
        EXPECT_FALSE(FileExists(box.File("SOLUTION.TXT")));
        EXPECT_FALSE(FileExists(box.AutostartEntry()));
    }
}

TEST(Requests, ManyAtOnceWithoutInstanceEachLandOnce) {
    Sandbox box;
    box.Seed(MeasuredSettings, "");
    std::vector<std::string> lines;
    std::vector<std::unique_ptr<Process>> adds;
    for (int i = 0; i < 50; ++i) {
        lines.push_back("SUM=5,2," + std::to_string(100 + i) + ",2,2");
        ProcessOptions add = box.Isopow();
        add.argv.push_back("--add=" + lines.back());
        adds.push_back(std::make_unique<Process>(add));
    }
    for (size_t i = 0; i < adds.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        EXPECT_EQ(adds[i]->Wait(EventDeadline), 0);
        EXPECT_EQ(adds[i]->Stdout(), "Added to the work queue: " + lines[i] + "\n");
        EXPECT_EQ(adds[i]->Stderr(), "");
    }
    std::vector<std::string> queued = SplitLines(box.Read("WORKSUM.INI"), "\r\n");
    std::sort(queued.begin(), queued.end());
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(queued, lines);
}

TEST(Requests, ContinueWithoutInstanceStartsNothing) {
    Sandbox box;
    box.Seed(MeasuredSettings, "SUM=5,2,50,2,2\r\n");
    const Finished f = RunToEnd(box.Isopow({"--continue"}));
    EXPECT_EQ(f.code, 1);
    EXPECT_EQ(f.out, "");
    EXPECT_EQ(f.err, "isopow: No instance is running in this folder; nothing was started.\n");
    EXPECT_EQ(box.Read("WORKSUM.INI"), "SUM=5,2,50,2,2\r\n");
    EXPECT_FALSE(FileExists(box.File("SOLUTION.TXT")));
}

// 128 lines: a queue that takes no more.
std::string FullQueue(const std::string& first) {
    std::string queue = first;
    for (int i = 1; i < 128; ++i) queue += "SUM=5,2," + std::to_string(10 + i) + ",2,2\r\n";
    return queue;
}

TEST(Requests, AnAddThatIsNotStoredEndsNonZeroWithItsReason) {
    struct Case {
        const char* name;
        bool readOnly;  // else the queue is full
        std::string out, reason;
    };
    const Case cases[] = {
        {"queue file is read-only", true, "",
         "The work queue file WORKSUM.INI cannot be written: nothing was added.\n"},
        {"queue is full", false, "More than 128 lines in WORKSUM.INI file\n", "The work queue is full.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        box.Seed(MeasuredSettings, c.readOnly ? "SUM=5,2,9,2,2\r\n" : FullQueue("SUM=5,2,9,2,2\r\n"));
        if (c.readOnly) {
            ASSERT_EQ(::chmod(box.File("WORKSUM.INI").c_str(), 0444), 0);
        }
        const std::string before = box.Read("WORKSUM.INI");
        const Finished f = RunToEnd(box.Isopow({"--add", "SUM=5,2,60,2,2"}));
        EXPECT_EQ(f.code, 1);
        EXPECT_EQ(f.out, c.out);
        EXPECT_EQ(f.err, c.reason);
        EXPECT_EQ(box.Read("WORKSUM.INI"), before);
    }
}

TEST(Requests, ALineTheQueueWouldRemoveIsRefusedWithItsMessageAndNotStored) {
    const std::string queue = "SUM=5,2,50,2,2\r\n";
    const std::pair<std::string, std::string> cases[] = {
        {"FOO=1", "Illegal line in INI file: FOO=1\n"},
        {"hello world", "Illegal line in INI file: hello world\n"},
        {"", "Illegal line in INI file: \n"},
        {"SUM=5,100,100,2,2", "No range in INI file: SUM=5,100,100,2,2\n"},
    };
    for (const auto& [line, reason] : cases) {
        SCOPED_TRACE(line);
        Sandbox box;
        box.Seed(MeasuredSettings, queue);
        const Finished f = RunToEnd(box.Isopow({"--add", line}));
        EXPECT_EQ(f.code, 1);
        EXPECT_EQ(f.out, "");
        EXPECT_EQ(f.err, reason);
        EXPECT_EQ(box.Read("WORKSUM.INI"), queue);
        EXPECT_FALSE(FileExists(box.File("SOLUTION.TXT")));
    }
}

TEST(Requests, SumsAreCountedHereWhenNoInstanceRuns) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out, err;  // err: the start of the reason
    };
    const Case cases[] = {
        {{"--sum", "3", "2", "1729"},
         0,
         "1729=12+1\n1729=10+9\nFound 2 sums of 1729 with 2 terms\n(3,2,2) 12+1=10+9\n",
         ""},
        {{"--sum", "2", "2", "50"}, 0, "50=7+1\n50=5*2\nFound 2 sums of 50 with 2 terms\n(2,2,2) 7+1=5+5\n", ""},
        {{"--sum", "2", "2", "0"}, 0, "Found 0 sums of 0 with 2 terms\n", ""},
        {{"--sum", "3", "2"}, 2, "", "isopow: option '--sum' requires three arguments"},
        {{"--sum", "3", "2", "17x29"}, 2, "", "isopow: --sum 3 2 17x29: the sum is not a decimal number"},
        {{"--sum", "1", "2", "5"}, 2, "", "isopow: --sum 1 2 5: the power must be 2 or more"},
        {{"--sum", "2", "256", "5"}, 2, "", "isopow: --sum 2 256 5: the number of terms must be from 1 to 255"},
        {{"--sum", "2", "2", "340282366920938463463374607431768211456"},
         2,
         "",
         "isopow: --sum 2 2 340282366920938463463374607431768211456: the sum does not fit in 128 bits"},
        {{"--sum", "2", "2", "18446744073709551616"},
         2,
         "",
         "isopow: --sum 2 2 18446744073709551616: no power table can hold this sum"},
    };
    for (const auto& c : cases) {
        Sandbox box;
        box.Seed(MeasuredSettings + InstalledSettings, "");
        const Finished f = RunToEnd(box.Isopow(c.args));
        EXPECT_EQ(f.code, c.code) << c.args.back() << f.err;
        EXPECT_EQ(f.out, c.out) << c.args.back();
        EXPECT_EQ(f.err.rfind(c.err, 0), 0u) << f.err;
        const std::string results = box.Read("SOLUTION.TXT");
        for (const auto& line : SplitLines(c.out)) EXPECT_NE(results.find(line + "\r\n"), std::string::npos) << results;
        EXPECT_EQ(box.Read("WORKSUM.INI"), "");
    }
}

TEST(Requests, ALongCountHereSaysSoAndEndsAtASignal) {
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        Sandbox box;
        box.Seed(MeasuredSettings, "");
        Process p(box.Isopow({"--sum", "2", "3", "1099511627776"}));
        ASSERT_TRUE(p.WaitForOutput("1099511627776=1048576\n", EventDeadline)) << p.Stdout();
        EXPECT_NE(p.Stdout().find("Counting 1099511627776: about 4.3e+11 candidates, which may take hours"),
                  std::string::npos)
            << p.Stdout();
        ASSERT_TRUE(p.Signal(sig));
        EXPECT_EQ(p.Wait(EventDeadline), 0);
        EXPECT_NE(p.Stdout().find("Counting stopped: 1 sums of 1099511627776 with 3 terms found so far\n"),
                  std::string::npos)
            << p.Stdout();
        EXPECT_NE(box.Read("SOLUTION.TXT").find("1099511627776=1048576\r\n"), std::string::npos);
    }
}

TEST_F(RunningInstance, PlainSecondStartLeavesItToTheInstance) {
    const Finished f = Ask({});
    EXPECT_EQ(f.code, 0);
    EXPECT_EQ(f.out, "");
    EXPECT_EQ(f.err, "");
    EXPECT_TRUE(host_->Running());
    EXPECT_EQ(host_->Stdout(), "Test search from 2 to 100000\n");
    EXPECT_EQ(box_.Read("WORKSUM.INI"), std::string(LongLine) + "\r\n");
}

TEST_F(RunningInstance, AnswersStatusAndQueuesAddedWork) {
    Finished f = Ask({"--status"});
    EXPECT_EQ(f.code, 0);
    EXPECT_EQ(f.out, "You have 1 queued work.\n\nk=5, from 2 to 100000, m=2, n=2 (current=2)\n\n");
    EXPECT_EQ(f.err, "");

    f = Ask({"--add", "SUM=5,2,50,2,3"});
    EXPECT_EQ(f.code, 0);
    EXPECT_EQ(f.out, "Added to the work queue: SUM=5,2,50,2,3\n");
    EXPECT_EQ(f.err, "");
    EXPECT_EQ(box_.Read("WORKSUM.INI"), std::string(LongLine) + "\r\nSUM=5,2,50,2,3\r\n");

    f = Ask({"--status"});
    EXPECT_EQ(f.code, 0);
    EXPECT_EQ(f.out,
              "You have 2 queued works.\n\nk=5, from 2 to 100000, m=2, n=2 (current=2)\n"
              "k=5, from 2 to 50, m=2, n=3 (current=2)\n\n");

    // The running search goes on; the added line waits its turn.
    EXPECT_TRUE(host_->Running());
    EXPECT_EQ(host_->Stdout(), "Test search from 2 to 100000\n");
}

TEST_F(RunningInstance, StopHaltsTheSearchButNotTheInstance) {
    Finished f = Ask({"--stop"});
    EXPECT_EQ(f.code, 0);
    EXPECT_EQ(f.out, "Stopping the computation.\n");
    EXPECT_EQ(f.err, "");
    ASSERT_TRUE(host_->WaitForOutput("Choose Test/Continue to restart.\n", EventDeadline)) << host_->Stdout();
    std::smatch m;
    const std::string out = host_->Stdout();
    ASSERT_TRUE(std::regex_match(out, m,
                                 std::regex("Test search from 2 to 100000\nTest search stopped at ([0-9]+)\n"
                                            "Execution halted.\nChoose Test/Continue to restart.\n")))
        << out;
    const std::string stoppedAt = m[1];
    EXPECT_EQ(box_.Read("WORKSUM.INI"), "SUM=5," + stoppedAt + ",100000,2,2,0," + stoppedAt + ",0\r\n");

    // Once every thread has ended, the instance waits, idle.
    EXPECT_TRUE(WaitUntil([&] { return Ask({"--stop"}).out == "No computation is running.\n"; }, EventDeadline));
    f = Ask({"--status"});
    EXPECT_EQ(f.out, "You have 1 queued work.\n\nk=5, from " + stoppedAt +
                         " to 100000, m=2, n=2 (current=" + stoppedAt + ")\n\n");
    EXPECT_TRUE(host_->Running());

    // Adding work starts the computation again, from the stored position.
    f = Ask({"--add", "SUM=5,2,50,2,3"});
    EXPECT_EQ(f.out, "Added to the work queue: SUM=5,2,50,2,3\n");
    EXPECT_TRUE(host_->WaitForOutput("Choose Test/Continue to restart.\nTest search from " + stoppedAt + " to 100000\n",
                                     EventDeadline))
        << host_->Stdout();

    ASSERT_TRUE(host_->Signal(SIGTERM));
    EXPECT_EQ(host_->Wait(EventDeadline), 0);
    const std::vector<std::string> saved = SplitLines(box_.Read("WORKSUM.INI"), "\r\n");
    ASSERT_EQ(saved.size(), 2u) << box_.Read("WORKSUM.INI");
    ASSERT_TRUE(std::regex_match(saved[0], m, std::regex(R"(SUM=5,([0-9]+),100000,2,2,0,([0-9]+),0)"))) << saved[0];
    EXPECT_EQ(m[1], m[2]);
    EXPECT_GE(std::stoul(m[1]), std::stoul(stoppedAt));
    EXPECT_EQ(saved[1], "SUM=5,2,50,2,3");
}

TEST_F(RunningInstance, ASumIsCountedOnlyOnceTheComputationHasStopped) {
    Finished f = Ask({"--sum", "3", "2", "1729"});
    EXPECT_EQ(f.code, 1);
    EXPECT_EQ(f.out, "");
    EXPECT_EQ(f.err, "A computation or a sum counting is running: the sums are not counted.\n");
    ASSERT_EQ(Ask({"--stop"}).code, 0);
    ASSERT_TRUE(WaitUntil([&] { return Ask({"--stop"}).out == "No computation is running.\n"; }, EventDeadline));

    f = Ask({"--sum", "3", "2", "1729"});
    EXPECT_EQ(f.code, 0) << f.err;
    EXPECT_EQ(f.out, "Counting the sums in the running instance: its window and SOLUTION.TXT get the lines.\n");
    const std::string lines = "1729=12+1\n1729=10+9\nFound 2 sums of 1729 with 2 terms\n(3,2,2) 12+1=10+9\n";
    EXPECT_TRUE(host_->WaitForOutput(lines, EventDeadline)) << host_->Stdout();
    EXPECT_TRUE(WaitUntil([&] { return box_.Read("SOLUTION.TXT").find("(3,2,2) 12+1=10+9\r\n") != std::string::npos; },
                          EventDeadline))
        << box_.Read("SOLUTION.TXT");
    EXPECT_TRUE(host_->Running());
}

TEST_F(RunningInstance, ContinueRestartsAStoppedComputation) {
    Finished f = Ask({"--continue"});
    EXPECT_EQ(f.code, 0);
    EXPECT_EQ(f.out, "The computation is already running.\n");
    f = Ask({"--stop"});
    ASSERT_EQ(f.out, "Stopping the computation.\n");
    ASSERT_TRUE(host_->WaitForOutput("Choose Test/Continue to restart.\n", EventDeadline)) << host_->Stdout();
    ASSERT_TRUE(WaitUntil([&] { return Ask({"--stop"}).out == "No computation is running.\n"; }, EventDeadline));
    std::smatch m;
    const std::string queue = box_.Read("WORKSUM.INI");
    ASSERT_TRUE(std::regex_match(queue, m, std::regex(R"(SUM=5,([0-9]+),100000,2,2,0,[0-9]+,0\r\n)"))) << queue;

    f = Ask({"--continue"});
    EXPECT_EQ(f.code, 0);
    EXPECT_EQ(f.out, "Continuing the computation.\n");
    EXPECT_EQ(f.err, "");
    EXPECT_TRUE(
        host_->WaitForOutput("Choose Test/Continue to restart.\nTest search from " + std::string(m[1]) + " to 100000\n",
                             EventDeadline))
        << host_->Stdout();
}

TEST_F(RunningInstance, AnAddThatIsNotStoredEndsNonZeroWithItsReason) {
    // The instance cannot write its queue file any more.
    ASSERT_EQ(::unlink(box_.File("WORKSUM.INI").c_str()), 0);
    ASSERT_EQ(::mkdir(box_.File("WORKSUM.INI").c_str(), 0700), 0);
    Finished f = Ask({"--add", "SUM=5,2,50,2,3"});
    EXPECT_EQ(f.code, 1);
    EXPECT_EQ(f.out, "");
    EXPECT_EQ(f.err, "The work queue file WORKSUM.INI cannot be written: nothing was added.\n");
    f = Ask({"--status"});
    EXPECT_EQ(f.code, 0);
    EXPECT_EQ(f.out, "You have 1 queued work.\n\nk=5, from 2 to 100000, m=2, n=2 (current=2)\n\n");
    EXPECT_TRUE(host_->Running());
}

TEST_F(RunningInstance, ALineTheQueueWouldRemoveIsRefusedAndNotStored) {
    const std::string before = box_.Read("WORKSUM.INI");
    const Finished f = Ask({"--add", "FOO=1"});
    EXPECT_EQ(f.code, 1);
    EXPECT_EQ(f.out, "");
    EXPECT_EQ(f.err, "Illegal line in INI file: FOO=1\n");
    EXPECT_EQ(box_.Read("WORKSUM.INI"), before);
    EXPECT_TRUE(host_->Running());
}

TEST(Instances, AFullQueueRefusesAnAddNonZero) {
    Sandbox box;
    const std::string queue = FullQueue("SUM=5,2,100000,2,2\r\n");
    box.Seed(MeasuredSettings + InstalledSettings, queue);
    Process host(box.TestHost(10));
    ASSERT_TRUE(host.WaitForOutput("Test search from 2 to 100000\n", EventDeadline)) << host.Stdout();
    const Finished f = RunToEnd(box.Isopow({"--add", "SUM=5,2,50,2,3"}));
    EXPECT_EQ(f.code, 1);
    EXPECT_EQ(f.out, "");
    EXPECT_EQ(f.err, "The work queue is full.\n");
    EXPECT_EQ(box.Read("WORKSUM.INI"), queue);
    ASSERT_TRUE(host.Signal(SIGTERM));
    EXPECT_EQ(host.Wait(EventDeadline), 0);
}

TEST(Instances, AnotherProcessorNumberIsAnotherInstance) {
    Sandbox box;
    box.Seed(MeasuredSettings + InstalledSettings + "CpuNumber=1\r\n", "SUM=5,2,100000,2,2\r\n");
    Process first(box.TestHost(10));
    ASSERT_TRUE(first.WaitForOutput("Test search from 2 to 100000\n", EventDeadline)) << first.Stdout();
    ASSERT_TRUE(box.ChangeSetting("CpuNumber", "2")) << box.Read("ISOPOW.INI");
    Process second(box.TestHost(10));
    ASSERT_TRUE(second.WaitForOutput("Test search from 2 to 100000\n", EventDeadline))
        << second.Stdout() << second.Stderr();
    EXPECT_TRUE(first.Running());
    EXPECT_TRUE(second.Running());

    // Requests reach the instance of the processor number in the settings.
    const Finished f = RunToEnd(box.Isopow({"--stop"}));
    EXPECT_EQ(f.out, "Stopping the computation.\n");
    EXPECT_TRUE(second.WaitForOutput("Execution halted.\n", EventDeadline)) << second.Stdout();
    EXPECT_EQ(first.Stdout(), "Test search from 2 to 100000\n");

    for (Process* p : {&first, &second}) {
        EXPECT_TRUE(p->Signal(SIGTERM));
        EXPECT_EQ(p->Wait(EventDeadline), 0);
    }
}

// The instance id of a folder and processor number, as the program hashes it.
int32_t InstanceIdOf(const std::string& folder, int32_t cpu) {
    uint32_t h = 0;
    for (char c : folder.substr(0, 258))
        h = h * 17u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    return static_cast<int32_t>(h + static_cast<uint32_t>(cpu));
}

TEST(Instances, FoldersWhoseNamesCollideStayApart) {
    struct Case {
        std::string a;
        int cpuA;
        std::string b;
        int cpuB;
    };
    for (const Case& c : {Case{"aB", 0, "b1", 0}, Case{"w1", 2, "w2", 1}}) {
        SCOPED_TRACE(c.a + " and " + c.b);
        Sandbox box;
        const std::string a = box.File(c.a), b = box.File(c.b);
        ASSERT_EQ(InstanceIdOf(a, c.cpuA), InstanceIdOf(b, c.cpuB));
        const auto seed = [&](const std::string& dir, int cpu, const std::string& queue) {
            ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
            WriteFile(dir + "/ISOPOW.INI",
                      MeasuredSettings + InstalledSettings + "CpuNumber=" + std::to_string(cpu) + "\r\n");
            WriteFile(dir + "/WORKSUM.INI", queue);
        };
        seed(a, c.cpuA, "SUM=5,2,100000,2,2\r\n");
        seed(b, c.cpuB, "SUM=5,2,90000,2,2\r\n");
        const auto host = [&](const std::string& dir) {
            return box.Command(TestHostPath, {"--console", "-w", dir}, {{"ISOPOW_TEST_MS_PER_VALUE", "10"}}, false);
        };
        const auto ask = [&](const std::string& dir, std::vector<std::string> args) {
            args.insert(args.begin(), {"--console", "-w", dir});
            return RunToEnd(box.Command(Program, args, {}, false));
        };
        Process first(host(a));
        ASSERT_TRUE(first.WaitForOutput("Test search from 2 to 100000\n", EventDeadline)) << first.Stdout();

        // With no instance of its own, a request acts on its own files.
        Finished f = ask(b, {"--add", "SUM=5,2,50,2,3"});
        EXPECT_EQ(f.code, 0);
        EXPECT_EQ(f.out, "Added to the work queue: SUM=5,2,50,2,3\n");
        EXPECT_EQ(ReadFile(b + "/WORKSUM.INI"), "SUM=5,2,90000,2,2\r\nSUM=5,2,50,2,3\r\n");
        EXPECT_EQ(ReadFile(a + "/WORKSUM.INI"), "SUM=5,2,100000,2,2\r\n");

        // A plain start runs as the instance of its own folder.
        Process second(host(b));
        ASSERT_TRUE(second.WaitForOutput("Test search from 2 to 90000\n", EventDeadline))
            << second.Stdout() << second.Stderr();
        EXPECT_TRUE(first.Running());

        // Each request reaches the instance of its folder.
        f = ask(a, {"--status"});
        EXPECT_EQ(f.out, "You have 1 queued work.\n\nk=5, from 2 to 100000, m=2, n=2 (current=2)\n\n");
        f = ask(b, {"--stop"});
        EXPECT_EQ(f.out, "Stopping the computation.\n");
        EXPECT_TRUE(second.WaitForOutput("Execution halted.\n", EventDeadline)) << second.Stdout();
        EXPECT_EQ(first.Stdout(), "Test search from 2 to 100000\n");
        for (Process* p : {&first, &second}) {
            EXPECT_TRUE(p->Signal(SIGTERM));
            EXPECT_EQ(p->Wait(EventDeadline), 0);
        }
    }
}

// The systemd template isopow@.service: its lines with the instance N.
std::map<std::string, std::string> ServiceLines(const std::string& instance) {
    std::map<std::string, std::string> lines;
    std::istringstream in(ReadFile(ISOPOW_SERVICE_TEMPLATE));
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || line[0] == '[' || eq == std::string::npos) continue;
        std::string value = line.substr(eq + 1);
        for (size_t at; (at = value.find("%i")) != std::string::npos;) value.replace(at, 2, instance);
        lines[line.substr(0, eq)] = value;
    }
    return lines;
}

TEST(ServiceTemplate, AnInstanceRunsInItsOwnFolderWithItsProcessorNumber) {
    const auto unit = ServiceLines("3");
    EXPECT_EQ(unit.at("StateDirectory"), "isopow/3");
    EXPECT_EQ(unit.at("WorkingDirectory"), "/var/lib/isopow/3");
    EXPECT_EQ(SplitLines(unit.at("ExecStartPre"), " "),
              (std::vector<std::string>{ISOPOW_LIBEXECDIR "/isopow-cpu-number", "/var/lib/isopow/3", "3"}));
    EXPECT_EQ(SplitLines(unit.at("ExecStart"), " "),
              (std::vector<std::string>{ISOPOW_BINDIR "/isopow", "--console", "-w", "/var/lib/isopow/3"}));

    // What the step before the start makes of the folder's settings.
    struct Case {
        const char* name;
        std::optional<std::string> before;
        std::string number;
        int code;
        std::optional<std::string> after;
    };
    const Case cases[] = {
        {"new folder", std::nullopt, "3", 0, "CpuNumber=3\r\n"},
        {"settings without the key", "UserName=u\r\nDepth=2", "3", 0, "UserName=u\r\nDepth=2\r\nCpuNumber=3\r\n"},
        {"the key set already", "CpuNumber=2\r\nUserName=u\r\n", "3", 0, "CpuNumber=2\r\nUserName=u\r\n"},
        {"no processor 0", std::nullopt, "0", 2, std::nullopt},
        {"no processor 33", "UserName=u\r\n", "33", 2, "UserName=u\r\n"},
        {"not a number", std::nullopt, "3x", 2, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        if (c.before) WriteFile(folder.File("ISOPOW.INI"), *c.before);
        ProcessOptions options;
        options.argv = {"/bin/sh", ISOPOW_DIST_DIR "/isopow-cpu-number", folder.Path(), c.number};
        options.environment = CurrentEnvironment();
        Process step(options);
        EXPECT_EQ(step.Wait(EventDeadline), c.code) << step.Stderr();
        EXPECT_EQ(FileExists(folder.File("ISOPOW.INI")), c.after.has_value());
        if (c.after) {
            EXPECT_EQ(ReadFile(folder.File("ISOPOW.INI")), *c.after);
        }
    }
}

TEST(Instances, AProcessorNumberSetBeforeTheFirstStartStays) {
    // As isopow@1 starts in a new folder: the measurement keeps the number.
    Sandbox box;
    box.Seed(InstalledSettings + "UserName=Ada\r\nCpuNumber=1\r\n", "");
    const Finished f = RunToEnd(box.Isopow(), MeasuringDeadline);
    EXPECT_EQ(f.code, 0) << f.err;
    const auto settings = SettingsOf(box.Read("ISOPOW.INI"));
    EXPECT_NE(settings.at("CpuSpeed"), "0");
    EXPECT_EQ(settings.at("CpuNumber"), "1");
}

TEST(Instances, AFirstStartIsFoundUnderTheProcessorNumberItMeasured) {
    Sandbox box;
    box.Seed(InstalledSettings + "UserName=Ada\r\n", "SUM=5,2,100000,2,2\r\n");
    Process first(box.TestHost(10));
    ASSERT_TRUE(first.WaitForOutput("Test search from 2 to 100000\n", MeasuringDeadline)) << first.Stdout();
    const std::string cpu = SettingsOf(box.Read("ISOPOW.INI"))["CpuNumber"];
    ASSERT_NE(cpu, "");
    ASSERT_NE(cpu, "0");

    // A plain start with the new number leaves it to the running one.
    const Finished plain = RunToEnd(box.TestHost(10), Scaled(10s));
    EXPECT_EQ(plain.code, 0);
    EXPECT_EQ(plain.out, "");
    EXPECT_EQ(box.Read("WORKSUM.INI"), "SUM=5,2,100000,2,2\r\n");

    const Finished f = RunToEnd(box.Isopow({"--stop"}));
    EXPECT_EQ(f.code, 0);
    EXPECT_EQ(f.out, "Stopping the computation.\n");
    EXPECT_TRUE(first.WaitForOutput("Execution halted.\n", EventDeadline)) << first.Stdout();
    ASSERT_TRUE(first.Signal(SIGTERM));
    EXPECT_EQ(first.Wait(EventDeadline), 0);
}

// ---------------------------------------------------------------------------
// Shutdown by signal

struct SignalledSearch {
    int code = -1;
    std::string out, err;
    std::string queue;      // WORKSUM.INI afterwards
    std::string stoppedAt;  // the position stored in it
};

// Runs the test host on a long range until its search has moved on, then
// ends it with `sig`.
SignalledSearch StopSearchBySignal(const Sandbox& box, int sig) {
    SignalledSearch result;
    Process host(box.TestHost(1));
    EXPECT_TRUE(host.WaitForOutput("Test search from 2 to 1000000\n", EventDeadline)) << host.Stdout();
    // The search sleeps a millisecond per value: forty more sleeps of the
    // host mean it has passed a few values.
    const long before = VoluntarySwitches(host.Pid());
    EXPECT_GE(before, 0);
    EXPECT_TRUE(WaitUntil([&] { return VoluntarySwitches(host.Pid()) >= before + 40; }, EventDeadline));
    EXPECT_TRUE(host.Signal(sig));
    result.code = host.Wait(EventDeadline);
    result.out = host.Stdout();
    result.err = host.Stderr();
    result.queue = box.Read("WORKSUM.INI");
    std::smatch m;
    if (std::regex_match(result.queue, m, std::regex("SUM=5,([0-9]+),1000000,2,2,0,([0-9]+),0\r\n")) && m[1] == m[2])
        result.stoppedAt = m[1];
    return result;
}

TEST(Shutdown, SignalSavesTheSearchPositionForTheNextStart) {
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        Sandbox box;
        box.Seed(MeasuredSettings + InstalledSettings, "SUM=5,2,1000000,2,2\r\n");
        const SignalledSearch stopped = StopSearchBySignal(box, sig);
        EXPECT_EQ(stopped.code, 0);
        EXPECT_EQ(stopped.err, "");
        ASSERT_FALSE(stopped.stoppedAt.empty()) << stopped.queue;
        EXPECT_GT(std::stoul(stopped.stoppedAt), 2u);

        Process again(box.TestHost(1));
        EXPECT_TRUE(again.WaitForOutput("Test search from " + stopped.stoppedAt + " to 1000000\n", EventDeadline))
            << again.Stdout();
        EXPECT_EQ(again.Stdout().find("Test search from 2 "), std::string::npos);
        ASSERT_TRUE(again.Signal(SIGTERM));
        EXPECT_EQ(again.Wait(EventDeadline), 0);
    }
}

TEST(Shutdown, SignalDuringTheFirstMeasurementEndsTheProgramNormally) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        Sandbox box;
        box.Seed(InstalledSettings + "UserName=Ada\r\n", "SUM=5,2,100000,2,2\r\n");
        Process host(box.TestHost(10));
        ASSERT_TRUE(host.Started()) << host.StartError();
        // It answers later starts (a thread of its own) before it measures.
        ASSERT_TRUE(
            WaitUntil([&] { return FolderEntries("/proc/" + std::to_string(host.Pid()) + "/task").size() >= 2; },
                      EventDeadline));
        ASSERT_TRUE(host.Signal(sig));
        EXPECT_EQ(host.Wait(MeasuringDeadline), 0);
        // The measurement ends and is kept; the queue does not start.
        const std::vector<std::string> out = SplitLines(host.Stdout());
        EXPECT_EQ(out.size(), 2u) << host.Stdout();
        const auto measured = MeasurementShown(out);
        ASSERT_TRUE(measured) << host.Stdout();
        ExpectMeasurementStored(*measured, SettingsOf(box.Read("ISOPOW.INI")));
        EXPECT_EQ(box.Read("WORKSUM.INI"), "SUM=5,2,100000,2,2\r\n");
    }
}

TEST(Start, RemovesTheTemporaryFilesOfWritesThatAKillCutShort) {
    Sandbox box;
    box.Seed(MeasuredSettings + InstalledSettings, "");
    const pid_t ended = ::fork();
    ASSERT_GE(ended, 0);
    if (ended == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const std::string dead = std::to_string(ended), alive = std::to_string(::getpid());
    struct Entry {
        std::string name;
        bool old;  // last written two minutes ago
        bool kept;
    };
    const Entry entries[] = {
        {".WORKSUM.INI.tmp" + dead + "." + dead, false, false},
        {".LOG.TXT.tmp" + dead + ".7", true, false},
        {".ISOPOW.INI.tmp" + alive + ".1", true, true},  // a write still going on
        {"S2-158.4.TMP", true, false},
        {"R20-1005.TMP", true, false},
        {"R20-1006.TMP", false, true},  // a checkpoint being written
        {"S2-158.4", true, true},
        {"R20-1005", true, true},
        {"NOTES.TMP", true, true},
        {"s2-158.4.TMP", true, true},
        {"WORKSUM.INI.tmp" + dead + ".1", true, true},
        {".WORKSUM.INI.tmp" + dead, true, true},
    };
    for (const auto& e : entries) {
        box.Write(e.name, "x");
        if (e.old) {
            const timespec times[2] = {{::time(nullptr) - 120, 0}, {::time(nullptr) - 120, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, box.File(e.name).c_str(), times, 0), 0);
        }
    }
    const Finished f = RunToEnd(box.Isopow());
    EXPECT_EQ(f.code, 0) << f.err;
    std::vector<std::string> left = FolderEntries(box.Dir()), expected = {"ISOPOW.INI", "WORKSUM.INI"};
    for (const auto& e : entries)
        if (e.kept) expected.push_back(e.name);
    std::sort(left.begin(), left.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
}

TEST(Shutdown, NothingIsPrintedWhileClosing) {
    Sandbox box;
    box.Seed(MeasuredSettings + InstalledSettings, "SUM=5,2,1000000,2,2\r\n");
    const SignalledSearch stopped = StopSearchBySignal(box, SIGTERM);
    EXPECT_EQ(stopped.code, 0);
    ASSERT_FALSE(stopped.stoppedAt.empty()) << stopped.queue;
    // The search's own stop line and the halt lines are not shown once the
    // program is closing; the position is in the queue line.
    EXPECT_EQ(stopped.out, "Test search from 2 to 1000000\n");
}

// ---------------------------------------------------------------------------
// The general computation in the program

TEST(SumSearch, FindsTheFourthPowersOf158AndEmptiesTheQueue) {
    Sandbox box;
    box.Seed(MeasuredSettings + InstalledSettings + "UserName=tester\r\n", "SUM=4,150,160,2,2\r\n");
    const Finished f = RunToEnd(box.Isopow());
    EXPECT_EQ(f.code, 0) << f.err;
    EXPECT_NE(f.out.find("Searching (4,2,2) at 158 (30.2"), std::string::npos) << f.out;
    EXPECT_NE(f.out.find("New result: (4,2,2) 158+59=134+133\nNew result: (4,2,2) 158+59=133+134\n"), std::string::npos)
        << f.out;
    EXPECT_TRUE(std::regex_search(f.out, std::regex(R"(\n\(4,2,2\) 159 done in [0-9]+ seconds S3:)"))) << f.out;
    const std::string results = box.Read("SOLUTION.TXT");
    EXPECT_NE(results.find("\r\n(4,2,2) 158+59=134+133\r\n"), std::string::npos) << results;
    EXPECT_NE(results.find(" tester\r\n"), std::string::npos) << results;
    EXPECT_EQ(box.Read("WORKSUM.INI"), "");
}

TEST(SumSearch, ATerminatedOrKilledRunGoesOnAfterARestart) {
    const std::string line = "SUM=3,2,150,1,5,2\r\n";
    Sandbox whole;
    whole.Seed(MeasuredSettings + InstalledSettings, line);
    ASSERT_EQ(RunToEnd(whole.Isopow(), Scaled(60s)).code, 0);
    const std::set<std::string> expected = RecordedIdentities(whole.Read("SOLUTION.TXT"));
    ASSERT_GT(expected.size(), 100u);

    for (const int sig : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(strsignal(sig));
        Sandbox box;
        box.Seed(MeasuredSettings + InstalledSettings, line);
        {
            Process first(box.Isopow());
            ASSERT_TRUE(first.WaitForOutput("Searching (3,1,5) at 100 ", EventDeadline)) << first.Stdout();
            ASSERT_TRUE(first.Signal(sig));
            EXPECT_EQ(first.Wait(EventDeadline), sig == SIGTERM ? 0 : 128 + SIGKILL);
        }
        const std::string queue = box.Read("WORKSUM.INI");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(queue, m, std::regex(R"(SUM=3,([0-9]+),150,1,5,2,([0-9]+),0\r\n)"))) << queue;
        // A kill may leave the line up to a second behind: values are
        // searched again, none is skipped.
        if (sig == SIGTERM) {
            EXPECT_GE(std::stoi(m[2]), 100);
            // The value the line stands at has its checkpoint, unless the
            // stop came before its search began (while the table grew for
            // it): then no value has one.
            std::set<std::string> checkpoints;
            for (const auto& entry : std::filesystem::directory_iterator(box.Dir()))
                if (std::regex_match(entry.path().filename().string(), std::regex(R"(S1-[0-9]+\.3)")))
                    checkpoints.insert(entry.path().filename().string());
            if (!checkpoints.empty()) {
                EXPECT_EQ(checkpoints, std::set<std::string>{"S1-" + std::string(m[2]) + ".3"});
            }
        }
        const Finished rest = RunToEnd(box.Isopow(), Scaled(60s));
        EXPECT_EQ(rest.code, 0) << rest.err;
        EXPECT_EQ(RecordedIdentities(box.Read("SOLUTION.TXT")), expected);
        EXPECT_EQ(box.Read("WORKSUM.INI"), "");
    }
}

// The values that the done lines of `results` report for the shape `shape`
// ("(2,1,2)").
std::set<int> DoneValues(const std::string& results, const std::string& shape) {
    std::set<int> done;
    for (const auto& text : SplitLines(results, "\r\n"))
        if (text.rfind(shape + " ", 0) == 0 && text.find(" done in ") != std::string::npos)
            done.insert(std::stoi(text.substr(shape.size() + 1)));
    return done;
}

// The number that follows the newest `announce` in `out` (the value or
// position a search announced last), or -1.
int NewestAnnounced(const std::string& out, const std::string& announce) {
    const size_t at = out.rfind(announce);
    if (at == std::string::npos) return -1;
    return std::atoi(out.c_str() + at + announce.size());
}

TEST(SumSearch, KillsAtRandomMomentsLeaveWholeFilesThatNeverRunAheadOfTheResults) {
    // Thousands of values a second, each with its done line, and results
    // all along; one run goes through uninterrupted meanwhile. Each kill
    // comes once the run has announced a value a random number of values
    // past where it began.
    const std::string line = "SUM=2,2,12000,1,2,2\r\n";
    const std::string settings = MeasuredSettings + InstalledSettings + "UserName=tester\r\n";
    Sandbox whole;
    whole.Seed(settings, line);
    Process uninterrupted(whole.Isopow());

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    Sandbox box;
    box.Seed(settings, line);
    int start = 2;
    for (int kill = 0; kill < 3; ++kill) {
        const int target = start + std::uniform_int_distribution<int>(1, 3000)(random);
        SCOPED_TRACE("killed at value " + std::to_string(target));
        {
            Process p(box.Isopow());
            // A run that ends first is fine: the queue tells below.
            WaitUntil([&] { return NewestAnnounced(p.Stdout(), "Searching (2,1,2) at ") >= target || !p.Running(); },
                      EventDeadline);
            p.Signal(SIGKILL);
            p.Wait(EventDeadline);
        }
        EXPECT_EQ(box.Read("ISOPOW.INI"), settings);
        const std::string queue = box.Read("WORKSUM.INI");
        if (queue.empty()) break;  // the search ended before the kill
        std::smatch m;
        ASSERT_TRUE(std::regex_match(queue, m, std::regex(R"(SUM=2,([0-9]+),12000,1,2,2,([0-9]+),0\r\n)"))) << queue;
        EXPECT_EQ(m[1], m[2]);
        start = std::stoi(m[1]);
        const std::set<int> done = DoneValues(box.Read("SOLUTION.TXT"), "(2,1,2)");
        for (int value = 2; value < start; ++value)
            ASSERT_TRUE(done.count(value)) << "the queue stands at " << start << ", " << value << " has no done line";
    }
    const Finished rest = RunToEnd(box.Isopow(), 60s);
    EXPECT_EQ(rest.code, 0) << rest.err;
    EXPECT_EQ(box.Read("WORKSUM.INI"), "");
    ASSERT_EQ(uninterrupted.Wait(60s), 0);
    const std::set<std::string> expected = RecordedIdentities(whole.Read("SOLUTION.TXT"));
    EXPECT_GT(expected.size(), 5000u);
    EXPECT_EQ(RecordedIdentities(box.Read("SOLUTION.TXT")), expected);
}

TEST(RestaSearch, ForceDisplaySearchesTheFirstPositionOnceAndHalts) {
    Sandbox box;
    const std::string queue = "RESTA=20,1000,1010,0\r\n";
    box.Seed(MeasuredSettings + InstalledSettings + "ForceDisplay=1\r\n", queue);
    const Finished f = RunToEnd(box.Isopow());
    EXPECT_EQ(f.code, 3) << f.err;
    EXPECT_EQ(SplitLines(f.out), (std::vector<std::string>{"Searching Resta20 on 1000", "Execution halted.",
                                                           "Choose Test/Continue to restart."}));
    EXPECT_EQ(box.Read("WORKSUM.INI"), queue);
}

TEST(RestaSearch, EveryTypeRunsItsKernelOrPrintsItsKnownIdentity) {
    // A line of each of the 30 types, then the position of the (6,1,7)
    // identity 1141.
    std::string queue;
    for (int type = 0; type < 30; ++type) queue += std::string("RESTA=") + std::to_string(type) + ",10,13,0\r\n";
    queue += "RESTA=0,1141,1142,0\r\n";
    Sandbox box;
    box.Seed(MeasuredSettings + InstalledSettings + "UserName=tester\r\n", queue);
    const Finished f = RunToEnd(box.Isopow(), Scaled(120s));
    EXPECT_EQ(f.code, 0) << f.err;
    const std::string results = box.Read("SOLUTION.TXT");
    const std::set<int> known = {1, 5, 7, 9, 10, 11, 12, 13, 14, 19};
    size_t finished = 0;
    for (size_t at = f.out.find("Search finished\n"); at != std::string::npos;
         at = f.out.find("Search finished\n", at + 1))
        ++finished;
    EXPECT_EQ(finished, known.size()) << f.out;
    EXPECT_NE(f.out.find("(8,1,8) 1409=1324+1190+1088+748+524+478+223+90 ("), std::string::npos) << f.out;
    // A known type's range is answered by its done line, as a searched one.
    for (int type = 0; type < 30; ++type)
        EXPECT_NE(results.find(std::string("Resta") + std::to_string(type) + " 10-12 done in "), std::string::npos)
            << type;
    EXPECT_NE(results.find("(6,1,7) 1141-74-359-149-117-79-67-13 S3:"), std::string::npos) << results;
    EXPECT_NE(results.find("Verified solution: 1141=1077+894+702+474+402+234+74"), std::string::npos) << results;
    // The seconds depend on the machine (and on a sanitizer build).
    EXPECT_TRUE(std::regex_search(results, std::regex(R"(\r\nResta0 1141 done in [0-9]+ seconds \(1 solutions\) S3:)")))
        << results;
    EXPECT_EQ(box.Read("WORKSUM.INI"), "");
}

// The positions that the done lines of `results` report for `type`.
std::set<int> DonePositions(const std::string& results, int type) {
    std::set<int> done;
    const std::regex line("^Resta" + std::to_string(type) + " ([0-9]+)(-([0-9]+))? done in ");
    for (const auto& text : SplitLines(results, "\r\n")) {
        std::smatch m;
        if (!std::regex_search(text, m, line)) continue;
        const int first = std::stoi(m[1]);
        const int last = m[3].matched ? std::stoi(m[3]) : first;
        for (int p = first; p <= last; ++p) done.insert(p);
    }
    return done;
}

TEST(RestaSearch, AKillAtAnyMomentLeavesEveryPositionTheQueuePassedReported) {
    // A range no run gets through: each run is ended once it has gone a
    // number of positions past where it began, whatever the machine's speed.
    Sandbox box;
    box.Seed(MeasuredSettings + InstalledSettings, "RESTA=20,600,5000,0\r\n");
    // Each run goes on from where the one before ended; the last one is
    // stopped in order, and reports its positions so far.
    const std::pair<int, int> ends[] = {{1, SIGKILL}, {3, SIGKILL}, {10, SIGKILL}, {30, SIGKILL}, {20, SIGTERM}};
    int start = 600;
    for (const auto& [positions, sig] : ends) {
        SCOPED_TRACE(std::to_string(positions) + " positions from " + std::to_string(start));
        {
            Process p(box.Isopow());
            ASSERT_TRUE(
                WaitUntil([&, target =
                                  start +
                                  positions] { return NewestAnnounced(p.Stdout(), "Searching Resta20 on ") >= target; },
                          EventDeadline))
                << p.Stdout();
            p.Signal(sig);
            EXPECT_EQ(p.Wait(EventDeadline), sig == SIGKILL ? 128 + SIGKILL : 0);
        }
        const std::string queue = box.Read("WORKSUM.INI");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(queue, m, std::regex(R"(RESTA=20,([0-9]+),5000,0\r\n)"))) << queue;
        start = std::stoi(m[1]);
        const std::set<int> done = DonePositions(box.Read("SOLUTION.TXT"), 20);
        for (int position = 600; position < start; ++position)
            ASSERT_TRUE(done.count(position))
                << "the queue stands at " << start << ", " << position << " has no done line";
        if (sig == SIGTERM) {
            EXPECT_GT(start, 600) << queue;
        }
    }
}

TEST(RestaSearch, KillsNeitherSearchNorReportAgainWhatWasFinishedBeforeThem) {
    // Type 0 at 1141 holds the (6,1,7) identity (and 1645 another one, which
    // a fast machine reaches too); no save tick comes in these runs, so
    // nothing but the finished positions kept on disk tells a restart how
    // far the block got.
    Sandbox box;
    box.Seed(MeasuredSettings + InstalledSettings + "UserName=tester\r\n", "RESTA=0,1100,200000,0\r\n");
    // The identity lines recorded, each with how often it was.
    const auto identities = [&] {
        std::map<std::string, int> lines;
        for (const auto& line : SplitLines(box.Read("SOLUTION.TXT"), "\r\n"))
            if (line.rfind("(6,1,7) ", 0) == 0) ++lines[line];
        return lines;
    };
    int past = 1141;  // each run is ended once it has gone past this
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE(run);
        Process p(box.Isopow());
        ASSERT_TRUE(
            WaitUntil([&] { return NewestAnnounced(p.Stdout(), "Searching Resta0 on ") > past; }, EventDeadline))
            << p.Stdout();
        const int first = std::atoi(p.Stdout().c_str() + p.Stdout().find("Searching Resta0 on ") + 20);
        if (run > 0) {
            // Not from the line's start again: after what the run before kept.
            EXPECT_GT(first, 1141) << p.Stdout();
        }
        past = NewestAnnounced(p.Stdout(), "Searching Resta0 on ") + 50;
        p.Signal(run < 3 ? SIGKILL : SIGTERM);
        EXPECT_EQ(p.Wait(EventDeadline), run < 3 ? 128 + SIGKILL : 0);
        const auto found = identities();
        EXPECT_EQ(found.count("(6,1,7) 1141-74-359-149-117-79-67-13 S3:0216F39D tester"), 1u);
        for (const auto& [line, times] : found) EXPECT_EQ(times, 1) << line;
    }
    // The stop's done line covers the positions of every run, with their
    // solutions, and the line goes on after them.
    const std::string results = box.Read("SOLUTION.TXT");
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(results, m,
                          std::regex(R"(\r\nResta0 1100-([0-9]+) done in [0-9]+ seconds \(([0-9]+) solutions\) S3:)")))
        << results;
    // Those of the positions it names: a stop may come in a position after
    // its solution was found, which the next run's done line counts.
    const int last = std::stoi(m[1]);
    size_t within = 0;
    for (const auto& [line, times] : identities()) within += std::atoi(line.c_str() + 8) <= last ? 1 : 0;
    EXPECT_EQ(std::stoul(m[2]), within) << results;
    const std::string queue = box.Read("WORKSUM.INI");
    EXPECT_EQ(queue, "RESTA=0," + std::to_string(std::stoi(m[1]) + 1) + ",200000,0\r\n");
    EXPECT_EQ(DonePositions(results, 0).size(), static_cast<size_t>(std::stoi(m[1]) - 1100 + 1));
}

// ---------------------------------------------------------------------------
// The fast computation, the prime search and MacLean's algorithm

// An identity as the searches write it, "(k,m,n) left=right", each side
// runs "v" or "v*count" joined by "+", expanded here term by term.
struct Identity {
    int k = 0, m = 0, n = 0;
    std::vector<uint64_t> left, right;
};

bool ExpandRuns(const std::string& side, std::vector<uint64_t>& terms) {
    static const std::regex run(R"(([0-9]+)(\*([0-9]+))?)");
    for (const auto& text : SplitLines(side, "+")) {
        std::smatch m;
        if (!std::regex_match(text, m, run)) return false;
        const int count = m[3].matched ? std::stoi(m[3]) : 1;
        if (count < 1 || count > 10000) return false;
        terms.insert(terms.end(), static_cast<size_t>(count), std::stoull(m[1]));
    }
    return true;
}

std::optional<Identity> ParseIdentity(const std::string& text) {
    static const std::regex shape(R"(\(([0-9]+),([0-9]+),([0-9]+)\) ([0-9*+]+)=([0-9*+]+))");
    std::smatch m;
    if (!std::regex_match(text, m, shape)) return std::nullopt;
    Identity id;
    id.k = std::stoi(m[1]);
    id.m = std::stoi(m[2]);
    id.n = std::stoi(m[3]);
    if (!ExpandRuns(m[4], id.left) || !ExpandRuns(m[5], id.right)) return std::nullopt;
    return id;
}

// The sum of the k-th powers of `terms`; nullopt when it does not fit.
std::optional<unsigned __int128> PowerSum(const std::vector<uint64_t>& terms, int k) {
    unsigned __int128 sum = 0;
    for (const uint64_t t : terms) {
        unsigned __int128 power = 1;
        for (int i = 0; i < k; ++i) {
            if (t != 0 && power > (~static_cast<unsigned __int128>(0) >> 8) / t) return std::nullopt;
            power *= t;
        }
        sum += power;
        if (sum >> 120) return std::nullopt;
    }
    return sum;
}

// Both sides hold as many terms as the shape says and have equal sums of
// k-th powers.
::testing::AssertionResult Holds(const Identity& id) {
    if (static_cast<int>(id.left.size()) != id.m || static_cast<int>(id.right.size()) != id.n)
        return ::testing::AssertionFailure() << "term counts " << id.left.size() << ", " << id.right.size();
    const auto left = PowerSum(id.left, id.k), right = PowerSum(id.right, id.k);
    if (!left || !right) return ::testing::AssertionFailure() << "too large to check";
    if (*left != *right) return ::testing::AssertionFailure() << "the sums differ";
    return ::testing::AssertionSuccess();
}

// The identity with both sides sorted from the largest term down, so that
// the same identity written in another order compares equal.
std::string Canonical(Identity id) {
    std::sort(id.left.rbegin(), id.left.rend());
    std::sort(id.right.rbegin(), id.right.rend());
    std::ostringstream text;
    text << '(' << id.k << ',' << id.m << ',' << id.right.size() << ") ";
    for (size_t i = 0; i < id.left.size(); ++i) text << (i ? "+" : "") << id.left[i];
    text << '=';
    for (size_t i = 0; i < id.right.size(); ++i) text << (i ? "+" : "") << id.right[i];
    return text.str();
}

bool IsPrime(uint64_t v) {
    if (v < 2) return false;
    for (uint64_t d = 2; d * d <= v; ++d)
        if (v % d == 0) return false;
    return true;
}

uint64_t PowerOf(uint64_t base, int k) {
    uint64_t p = 1;
    for (int i = 0; i < k; ++i) p *= base;
    return p;
}

// Every a^k + b^k = c^k + d^k with from <= a < to, b <= a, {c, d} not
// {a, b}, all terms at least 1 and, for the prime search, prime or 1.
std::set<std::string> TwoByTwoIdentities(int k, int from, int to, bool primes) {
    std::map<uint64_t, std::vector<std::pair<uint64_t, uint64_t>>> bySum;
    const auto admissible = [&](uint64_t v) { return !primes || v == 1 || IsPrime(v); };
    // c^k < a^k + b^k < 2 to^k keeps c below 2 to.
    for (uint64_t c = 1; c < 2u * static_cast<uint64_t>(to); ++c)
        for (uint64_t d = 1; d <= c; ++d)
            if (admissible(c) && admissible(d)) bySum[PowerOf(c, k) + PowerOf(d, k)].push_back({c, d});
    std::set<std::string> found;
    for (uint64_t a = static_cast<uint64_t>(from); a < static_cast<uint64_t>(to); ++a)
        for (uint64_t b = 1; b <= a; ++b) {
            if (!admissible(a) || !admissible(b)) continue;
            for (const auto& [c, d] : bySum[PowerOf(a, k) + PowerOf(b, k)])
                if (c != a) found.insert(Canonical({k, 2, 2, {a, b}, {c, d}}));
        }
    return found;
}

// x^k = the sum of at most n terms below x, where the terms from 3 up are
// free and the rest is as many 2s as fit, then 1s: the right sides that
// MacLean's method lists for one left term.
void ListMacLeanSides(int k, uint64_t x, int n, uint64_t v, uint64_t remainder, std::vector<uint64_t>& right,
                      std::set<std::string>& found) {
    if (v < 3) {
        const uint64_t twos = remainder >> k, ones = remainder & ((uint64_t{1} << k) - 1);
        if (right.size() + twos + ones > static_cast<size_t>(n)) return;
        Identity id{k, 1, 0, {x}, right};
        id.right.insert(id.right.end(), twos, 2);
        id.right.insert(id.right.end(), ones, 1);
        found.insert(Canonical(id));
        return;
    }
    const uint64_t power = PowerOf(v, k);
    size_t taken = 0;
    for (uint64_t left = remainder; right.size() <= static_cast<size_t>(n); left -= power) {
        ListMacLeanSides(k, x, n, v - 1, left, right, found);
        if (left < power) break;
        right.push_back(v);
        ++taken;
    }
    right.resize(right.size() - taken);
}

std::set<std::string> MacLeanOneLeftIdentities(int k, int from, int to, int n) {
    std::set<std::string> found;
    std::vector<uint64_t> right;
    for (int x = std::max(from, 3); x < to; ++x)
        ListMacLeanSides(k, static_cast<uint64_t>(x), n, static_cast<uint64_t>(x - 1),
                         PowerOf(static_cast<uint64_t>(x), k), right, found);
    return found;
}

// A FAST, PRIME or MACLEAN line in Exact mode.
struct TableItem {
    const char* keyword;  // "FAST"
    int k, from, to, m, n;
    int lines = 0;  // about how many lines a run of the whole line prints

    std::string Line() const {
        std::ostringstream s;
        s << keyword << '=' << k << ',' << from << ',' << to << ',' << m << ',' << n << ",2";
        return s.str();
    }
    bool MacLean() const { return std::strcmp(keyword, "MACLEAN") == 0; }
    // "k,m,n"
    std::string Numbers() const {
        std::ostringstream s;
        s << k << ',' << m << ',' << n;
        return s.str();
    }
    std::string Shape() const { return '(' + Numbers() + ')'; }
    // The line that opens the search of each value, up to the value.
    std::string Searching() const {
        return std::string(MacLean() ? "Searching MacLean " : "Searching ") + Shape() + " at ";
    }
    std::string Checkpoint(int current) const {
        std::ostringstream s;
        s << keyword[0] << m << '-' << current << '.' << k;
        return s.str();
    }
    // The queue line of a stopped run; the regex captures the start and the
    // current value.
    std::regex Stored() const {
        std::ostringstream s;
        s << keyword << '=' << k << ",([0-9]+)," << to << ',' << m << ',' << n << ",2,([0-9]+),0\r\n";
        return std::regex(s.str());
    }
};

void PrintTo(const TableItem& item, std::ostream* os) { *os << item.Line(); }

struct RunToEndCase {
    TableItem item;
    std::string known;  // an identity the range holds, as Canonical writes it
    std::function<std::set<std::string>()> enumerate;
};

TEST(TableSearches, EachLineRunsToItsEndWithTheIdentitiesOfAPlainEnumeration) {
    const RunToEndCase cases[] = {
        {{"FAST", 4, 2, 200, 2, 2}, "(4,2,2) 158+59=134+133", [] { return TwoByTwoIdentities(4, 2, 200, false); }},
        {{"PRIME", 2, 2, 60, 2, 2}, "(2,2,2) 7+1=5+5", [] { return TwoByTwoIdentities(2, 2, 60, true); }},
        {{"MACLEAN", 4, 2, 16, 1, 10}, "(4,1,6) 3=2+2+2+2+2+1", [] { return MacLeanOneLeftIdentities(4, 2, 16, 10); }},
    };
    for (const auto& c : cases) {
        const TableItem& item = c.item;
        SCOPED_TRACE(item.Line());
        const std::set<std::string> expected = c.enumerate();
        ASSERT_TRUE(expected.count(c.known)) << "the enumeration misses " << c.known;

        Sandbox box;
        box.Seed(MeasuredSettings + InstalledSettings + "UserName=tester\r\n", item.Line() + "\r\n");
        const Finished f = RunToEnd(box.Isopow(), Scaled(60s));
        EXPECT_EQ(f.code, 0) << f.err;
        EXPECT_EQ(f.err, "");
        const std::vector<std::string> out = SplitLines(f.out);
        ExpectQueueEnd(out);
        EXPECT_EQ(box.Read("WORKSUM.INI"), "");

        // Every value opens with its line and closes with its done line;
        // the results in between start with the value.
        const std::regex done(std::string("\\(") + item.Numbers() + "\\) ([0-9]+) done in [0-9]+ seconds" +
                              (item.MacLean() ? " S3:[0-9A-F]{8} tester" : ""));
        std::set<std::string> printed;
        int current = -1, next = item.from;
        for (const auto& line : out) {
            std::smatch m;
            if (line.rfind(item.Searching(), 0) == 0) {
                current = std::atoi(line.c_str() + item.Searching().size());
                EXPECT_EQ(current, next) << line;
                EXPECT_NE(line.find(" bits, "), std::string::npos) << line;
            } else if (line.rfind("New result: ", 0) == 0) {
                const auto id = ParseIdentity(line.substr(12));
                ASSERT_TRUE(id) << line;
                EXPECT_TRUE(Holds(*id)) << line;
                EXPECT_EQ(id->left.front(), static_cast<uint64_t>(current)) << line;
                printed.insert(Canonical(*id));
            } else if (std::regex_match(line, m, done)) {
                EXPECT_EQ(std::stoi(m[1]), current) << line;
                next = current + 1;
            }
        }
        EXPECT_EQ(next, item.to) << f.out;
        EXPECT_EQ(printed, expected);

        // The results file holds the same identities; the done lines of
        // MacLean's method with no time limit go there too, those of the
        // fast and prime searches do not.
        const std::string results = box.Read("SOLUTION.TXT");
        std::set<std::string> recorded;
        for (const auto& line : RecordedIdentities(results)) {
            const auto id = ParseIdentity(line);
            ASSERT_TRUE(id) << line;
            recorded.insert(Canonical(*id));
        }
        EXPECT_EQ(recorded, expected);
        const std::string firstDone = item.Shape() + " " + std::to_string(item.from) + " done in ";
        EXPECT_EQ(results.find(firstDone) != std::string::npos, item.MacLean()) << results;
    }
}

// Long lines whose values take a good part of a second each, all in Exact
// mode, with a progress display every second.
class InterruptedTableSearch : public ::testing::TestWithParam<TableItem> {
protected:
    static std::string Settings() {
        return MeasuredSettings + InstalledSettings + "UserName=tester\r\nDisplayFrequency=1\r\n";
    }

    // Waits until the program searches a value, then until it has printed
    // a random number of further lines, up to `most` (a value's announcement,
    // its results, its done line): a moment within the line placed by what
    // the run has reached.
    void SearchAWhile(const Process& p, int most) {
        ASSERT_TRUE(p.WaitForOutput(GetParam().Searching(), EventDeadline)) << p.Stdout();
        auto lines = [&p] {
            const std::string out = p.Stdout();
            return std::count(out.begin(), out.end(), '\n');
        };
        const auto target = lines() + std::uniform_int_distribution<int>(1, most)(random_);
        SCOPED_TRACE("at line " + std::to_string(target));
        ASSERT_TRUE(WaitUntil([&] { return lines() >= target; }, EventDeadline)) << p.Stdout();
    }

    // The current value stored in the queue line of a stopped run. Its
    // checkpoint holds the path reached in it, unless the stop came before
    // the value's search began (while its table was being made): then there
    // is none, and the value is searched from its start. `begun` tells which.
    int StoppedAt(const Sandbox& box, bool* begun = nullptr) {
        const std::string queue = box.Read("WORKSUM.INI");
        std::smatch m;
        EXPECT_TRUE(std::regex_match(queue, m, GetParam().Stored())) << queue;
        if (m.empty()) return -1;
        EXPECT_EQ(m[1], m[2]);
        const int current = std::stoi(m[2]);
        if (begun) *begun = FileExists(box.File(GetParam().Checkpoint(current)));
        return current;
    }

    void SetUp() override {
        const unsigned seed = std::random_device{}();
        random_.seed(seed);
        trace_.emplace(__FILE__, __LINE__, "seed " + std::to_string(seed));
    }

    std::mt19937 random_;
    std::optional<::testing::ScopedTrace> trace_;
};

TEST_P(InterruptedTableSearch, StopsAndContinuesLoseOrRepeatNoIdentityAndKillsLoseNone) {
    const TableItem& item = GetParam();
    Sandbox whole;
    whole.Seed(Settings(), item.Line() + "\r\n");
    Process uninterrupted(whole.Isopow());

    // The program's stop and continue in one run, ended by a signal, then
    // a second run to the end.
    Sandbox box;
    box.Seed(Settings(), item.Line() + "\r\n");
    {
        Process p(box.Isopow());
        SearchAWhile(p, item.lines / 8);
        ASSERT_EQ(RunToEnd(box.Isopow({"--stop"})).out, "Stopping the computation.\n");
        ASSERT_TRUE(p.WaitForOutput("Choose Test/Continue to restart.\n", EventDeadline)) << p.Stdout();
        bool begun = false;
        const int stopped = StoppedAt(box, &begun);
        ASSERT_GE(stopped, item.from);
        if (begun) {
            // The path reached, from the value on, on the line before the halt.
            EXPECT_TRUE(std::regex_search(p.Stdout(),
                                          std::regex("\nBreak at " + item.Numbers() + ": " + std::to_string(stopped) +
                                                     "[-+*0-9]* \\([0-9]+ seconds\\)\nExecution halted\\.\n")))
                << p.Stdout();
        } else {
            // Stopped before the value's search began: the halt follows the
            // line that announced the value.
            const std::string announced = item.Searching() + std::to_string(stopped) + " (";
            const size_t at = p.Stdout().rfind(announced);
            ASSERT_NE(at, std::string::npos) << p.Stdout();
            const size_t end = p.Stdout().find('\n', at);
            ASSERT_NE(end, std::string::npos) << p.Stdout();
            const std::string halt = "\nExecution halted.\n";
            EXPECT_EQ(p.Stdout().compare(end, halt.size(), halt), 0) << p.Stdout();
        }
        ASSERT_TRUE(WaitUntil([&] { return RunToEnd(box.Isopow({"--stop"})).out == "No computation is running.\n"; },
                              EventDeadline));

        ASSERT_EQ(RunToEnd(box.Isopow({"--continue"})).out, "Continuing the computation.\n");
        EXPECT_TRUE(
            p.WaitForOutput("Choose Test/Continue to restart.\n" + item.Searching() + std::to_string(stopped) + " (",
                            EventDeadline))
            << p.Stdout();
        SearchAWhile(p, item.lines / 8);
        ASSERT_TRUE(p.Signal(SIGTERM));
        EXPECT_EQ(p.Wait(EventDeadline), 0);
        // What was recorded on the way to the stop was shown as well.
        for (const auto& line : RecordedIdentityLines(box.Read("SOLUTION.TXT")))
            EXPECT_NE(p.Stdout().find(line + "\n"), std::string::npos) << line;
    }
    if (!box.Read("WORKSUM.INI").empty()) {
        EXPECT_GE(StoppedAt(box), item.from);
        const Finished rest = RunToEnd(box.Isopow(), Scaled(60s));
        EXPECT_EQ(rest.code, 0) << rest.err;
    }
    EXPECT_EQ(box.Read("WORKSUM.INI"), "");

    // A kill at a random moment: values may be searched again after the
    // restart, none is skipped.
    Sandbox killed;
    killed.Seed(Settings(), item.Line() + "\r\n");
    {
        Process p(killed.Isopow());
        SearchAWhile(p, item.lines / 4);
        ASSERT_TRUE(p.Signal(SIGKILL));
        EXPECT_EQ(p.Wait(EventDeadline), 128 + SIGKILL);
    }
    const Finished rest = RunToEnd(killed.Isopow(), Scaled(60s));
    EXPECT_EQ(rest.code, 0) << rest.err;
    EXPECT_EQ(killed.Read("WORKSUM.INI"), "");

    ASSERT_EQ(uninterrupted.Wait(Scaled(60s)), 0);
    const std::multiset<std::string> expected = RecordedIdentityLines(whole.Read("SOLUTION.TXT"));
    EXPECT_GT(expected.size(), 20u);
    for (const auto& line : expected) {
        const auto id = ParseIdentity(line);
        ASSERT_TRUE(id) << line;
        EXPECT_TRUE(Holds(*id)) << line;
    }
    EXPECT_EQ(RecordedIdentityLines(box.Read("SOLUTION.TXT")), expected);
    EXPECT_EQ(RecordedIdentities(killed.Read("SOLUTION.TXT")), std::set<std::string>(expected.begin(), expected.end()));
}

INSTANTIATE_TEST_SUITE_P(Lines, InterruptedTableSearch,
                         ::testing::Values(TableItem{"FAST", 4, 120, 200, 1, 6, 2569},
                                           TableItem{"PRIME", 3, 500, 700, 2, 5, 1473},
                                           TableItem{"MACLEAN", 6, 40, 50, 1, 12, 175}),
                         [](const ::testing::TestParamInfo<TableItem>& info) { return info.param.keyword; });

// ---------------------------------------------------------------------------
// ADD lines

// Every sum of two cubes below end^3 with r >= 2 ways, r - 1 times: what an
// ADD line of two terms reports, ascending.
std::vector<std::string> TwoCubeCollisions(int end) {
    std::map<uint64_t, int> ways;
    const uint64_t top = static_cast<uint64_t>(end) * end * end;
    for (uint64_t x = 1; x < static_cast<uint64_t>(end); ++x)
        for (uint64_t y = 1; y <= x && x * x * x + y * y * y < top; ++y) ++ways[x * x * x + y * y * y];
    std::vector<std::string> out;
    for (const auto& [sum, n] : ways)
        for (int i = 1; i < n; ++i) out.push_back("(3,2,2) at " + std::to_string(sum));
    return out;
}

TEST(AvlComputation, ALineRunsToItsEndWithTheCollisionsOfAPlainEnumeration) {
    Sandbox box;
    box.Seed(MeasuredSettings + InstalledSettings + "UserName=tester\r\n", "ADD=3,2,150,2,64\r\n");
    const Finished f = RunToEnd(box.Isopow(), Scaled(60s));
    EXPECT_EQ(f.code, 0) << f.err;
    EXPECT_EQ(f.err, "");
    const std::vector<std::string> out = SplitLines(f.out);
    ExpectQueueEnd(out);
    EXPECT_EQ(box.Read("WORKSUM.INI"), "");
    const std::regex done("\\(3,2\\) ([0-9]+) done in [0-9]+ seconds S3:[0-9A-F]{8} tester");
    std::vector<std::string> reports;
    int next = 3;
    for (const auto& line : out) {
        std::smatch m;
        if (std::regex_match(line, m, done)) {
            EXPECT_EQ(std::stoi(m[1]), next) << line;
            ++next;
        } else if (line.find(") at ") != std::string::npos) {
            reports.push_back(line);
        }
    }
    EXPECT_EQ(next, 151);
    std::sort(reports.begin(), reports.end());
    std::vector<std::string> expected = TwoCubeCollisions(150);
    std::sort(expected.begin(), expected.end());
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(reports, expected);
    // The results file keeps them with their sum counting.
    const std::string results = box.Read("SOLUTION.TXT");
    for (const auto& r : expected) EXPECT_NE(results.find(r + "\r\n"), std::string::npos) << r;
    EXPECT_NE(results.find("Found 2 sums of 1729 with 2 terms\r\n"), std::string::npos);
    EXPECT_FALSE(FileExists(box.File("A3-2")));
}

TEST(AvlComputation, ASignalInsideAValueLeavesItForTheNextStartToRepeat) {
    Sandbox box;
    box.Seed(MeasuredSettings + InstalledSettings + "UserName=tester\r\n", "ADD=3,3000,1000000,2,64\r\n");
    std::string stoppedAt;
    {
        Process p(box.Isopow());
        ASSERT_TRUE(p.WaitForOutput("(3,2) 3004 done in ", EventDeadline)) << p.Stdout();
        ASSERT_TRUE(p.Signal(SIGTERM));
        EXPECT_EQ(p.Wait(EventDeadline), 0);
        // The value after the last one done is where the line stands.
        int last = 0;
        const std::regex done("\\(3,2\\) ([0-9]+) done in .*");
        for (const auto& line : SplitLines(p.Stdout())) {
            std::smatch m;
            if (std::regex_match(line, m, done)) last = std::stoi(m[1]);
        }
        ASSERT_GE(last, 3004);
        stoppedAt = std::to_string(last);
        EXPECT_EQ(box.Read("WORKSUM.INI"), "ADD=3," + stoppedAt + ",1000000,2,64\r\n");
    }
    // The next start begins that value from its first sum.
    const uint64_t c = std::stoull(stoppedAt);
    Process again(box.Isopow());
    const std::string first = "Range: " + std::to_string(c * c * c) + "-";
    ASSERT_TRUE(again.WaitForOutput("\n(3,2) " + std::to_string(c + 1) + " done in ", EventDeadline)) << again.Stdout();
    ASSERT_TRUE(again.Signal(SIGTERM));
    EXPECT_EQ(again.Wait(EventDeadline), 0);
    const auto lines = SplitLines(again.Stdout());
    const auto range =
        std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Range: ", 0) == 0; });
    ASSERT_NE(range, lines.end());
    EXPECT_EQ(*range, first + std::to_string((c + 1) * (c + 1) * (c + 1)) + " (0 seconds on " + stoppedAt + ")");
}

TEST(AvlComputation, APoolLargerThanTheMachineRunsSmallerAndTheQueueGoesOn) {
    Sandbox box;
    box.Seed(MeasuredSettings + InstalledSettings + "UserName=tester\r\n",
             "ADD=3,12,13,2,2147483647\r\nSUM=5,2,50,2,2\r\n");
    const Finished f = RunToEnd(box.Isopow(), Scaled(60s));
    EXPECT_EQ(f.code, 0) << f.out << f.err;
    EXPECT_NE(f.out.find("The AVL computation asked for 2147483647 megabytes; it runs with "), std::string::npos)
        << f.out;
    const std::string results = box.Read("SOLUTION.TXT");
    EXPECT_NE(results.find("(3,2) 13 done in "), std::string::npos) << results;
    EXPECT_NE(results.find("(5,2,2) 49 done in "), std::string::npos) << results;
    EXPECT_EQ(box.Read("WORKSUM.INI"), "");
}

// Type 16 over 1028..1035: two positions to search (x = 0 mod 4, not a
// multiple of 5), about a second in all.
const std::string ScherWorkLine = "SCHER=5,1028,1036,16\r\n";

// The candidate lines of an output, without their stamps.
std::vector<std::string> Candidates(const std::string& out, const std::string& end = "\n") {
    std::vector<std::string> found;
    const std::regex candidate(R"((Scher16: +[0-9]+\^5 [+-] +[0-9]+\^5 [+-] +[0-9]+\^5 [+-] +[0-9]+\^5) S3:.*)");
    for (const auto& line : SplitLines(out, end)) {
        std::smatch m;
        if (std::regex_match(line, m, candidate)) found.push_back(m[1]);
    }
    return found;
}

// True when the signed sum of the candidate's fifth powers is a fifth
// power modulo p.
bool FifthPowerModulo(const std::string& line, int64_t p) {
    std::istringstream in(line.substr(line.find(':') + 1));
    __int128 sum = 0;
    char sign = '+';
    for (int term = 0; term < 4; ++term) {
        int64_t v = 0;
        std::string power;
        in >> v >> power;  // "1028^5"
        if (power.empty()) in >> power;
        __int128 fifth = 1;
        for (int i = 0; i < 5; ++i) fifth *= v;
        sum += sign == '+' ? fifth : -fifth;
        if (term < 3) in >> sign;
    }
    const auto r = static_cast<int64_t>(((sum % p) + p) % p);
    for (int64_t b = 0; b < p; ++b) {
        int64_t f = 1;
        for (int i = 0; i < 5; ++i) f = f * b % p;
        if (f == r) return true;
    }
    return false;
}

TEST(ScherSearch, ALineRunsToItsEndWithOneDoneLineAndCheckedCandidates) {
    Sandbox box;
    box.Seed(MeasuredSettings + InstalledSettings + "UserName=tester\r\n", ScherWorkLine);
    const Finished f = RunToEnd(box.Isopow());
    EXPECT_EQ(f.code, 0) << f.err;
    const auto lines = SplitLines(f.out);
    for (const char* p : {"1028", "1032", "1035"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Searching 5 5's on "s + p + " Scher16"), lines.end()) << p;
    const auto candidates = Candidates(f.out);
    const std::regex done(R"(\(5,16\) 1028-1035 done in [0-9]+ seconds \(([0-9]+) candidates\) S3:[0-9A-F]{8} tester)");
    int doneLines = 0;
    for (const auto& line : lines) {
        std::smatch m;
        if (!std::regex_match(line, m, done)) continue;
        ++doneLines;
        EXPECT_EQ(std::stoul(m[1]), candidates.size()) << line;
        EXPECT_NE(box.Read("SOLUTION.TXT").find("\r\n" + line + "\r\n"), std::string::npos);
    }
    EXPECT_EQ(doneLines, 1) << f.out;
    // Every candidate passes the residue tests that type 16 makes.
    for (const auto& c : candidates)
        for (int64_t p : {251, 241, 211, 191, 181, 151, 131, 101, 71, 61, 41, 31, 11})
            EXPECT_TRUE(FifthPowerModulo(c, p)) << c << " modulo " << p;
    EXPECT_EQ(box.Read("WORKSUM.INI"), "");
}

TEST(ScherSearch, AStopInTheMiddleThenARestartFindsWhatOneRunFinds) {
    std::set<std::string> once;
    {
        Sandbox box;
        box.Seed(MeasuredSettings + InstalledSettings, ScherWorkLine);
        const Finished f = RunToEnd(box.Isopow());
        ASSERT_EQ(f.code, 0) << f.err;
        for (const auto& c : Candidates(f.out)) once.insert(c);
    }
    Sandbox box;
    box.Seed(MeasuredSettings + InstalledSettings, ScherWorkLine);
    std::string first;
    {
        Process p(box.Isopow());
        // Stopped while the second position runs.
        ASSERT_TRUE(p.WaitForOutput("Searching 5 5's on 1032 Scher16\n", EventDeadline)) << p.Stdout();
        ASSERT_TRUE(p.Signal(SIGTERM));
        EXPECT_EQ(p.Wait(EventDeadline), 0);
        first = p.Stdout();
    }
    const std::string queue = box.Read("WORKSUM.INI");
    // Unless the position ended before the signal, the line stands at it,
    // after the done line of the one before.
    if (queue != "") {
        EXPECT_EQ(queue, "SCHER=5,1032,1036,16\r\n");
        // (Nothing is printed while the program closes: the results file has it.)
        EXPECT_NE(box.Read("SOLUTION.TXT").find("\r\n(5,16) 1028-1031 done in "), std::string::npos) << first;
    }
    const Finished again = RunToEnd(box.Isopow());
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(box.Read("WORKSUM.INI"), "");
    // The results file has the candidates of both runs, also those found
    // while the first closed.
    std::set<std::string> both;
    for (const auto& c : Candidates(box.Read("SOLUTION.TXT"), "\r\n")) both.insert(c);
    EXPECT_EQ(both, once);
    EXPECT_FALSE(once.empty());
}

}  // namespace
}  // namespace isopow::test
