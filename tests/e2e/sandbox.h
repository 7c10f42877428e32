#pragma once
// The pieces that the end-to-end tests share: time limits scaled for slow
// builds, the sandbox that a run of the program gets (working directory,
// home, configuration and runtime folders), runs to the end, and an
// instance kept busy by the test search.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/process.h"
#include "tests/support/tempdir.h"
#include "tests/support/timescale.h"

namespace isopow::test {

inline const std::string Program = ISOPOW_BINARY;
inline const std::string TestHostPath = ISOPOW_TESTHOST;

// Generous limits for conditions that are expected within milliseconds,
// and for whole runs of the program that take seconds on an idle machine
// (a busy one may take ten times as long).
inline const auto EventDeadline = Scaled(std::chrono::seconds(20));
inline const auto RunDeadline = Scaled(std::chrono::seconds(90));

// Settings that skip the processor measurement, and the first-run actions.
inline const std::string MeasuredSettings = "CpuType=2\r\nCpuSpeed=1000\r\n";
inline const std::string InstalledSettings = "AutoInstall=1\r\n";

inline std::vector<std::string> SplitLines(const std::string& text, const std::string& end = "\n") {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t next = text.find(end, pos);
        if (next == std::string::npos) {
            lines.push_back(text.substr(pos));
            break;
        }
        lines.push_back(text.substr(pos, next - pos));
        pos = next + end.size();
    }
    return lines;
}

// Key/value pairs of a settings file, which must use CR LF line ends.
// The identities recorded in SOLUTION.TXT (lines "(k,m,n) left=right"),
// each as often as it was recorded.
inline std::multiset<std::string> RecordedIdentityLines(const std::string& results) {
    std::multiset<std::string> found;
    for (const auto& line : SplitLines(results, "\r\n"))
        if (line.rfind("(", 0) == 0 && line.find('=') != std::string::npos) found.insert(line);
    return found;
}

inline std::set<std::string> RecordedIdentities(const std::string& results) {
    const std::multiset<std::string> lines = RecordedIdentityLines(results);
    return {lines.begin(), lines.end()};
}

inline std::map<std::string, std::string> SettingsOf(const std::string& content) {
    std::map<std::string, std::string> values;
    EXPECT_TRUE(content.empty() || (content.size() >= 2 && content.compare(content.size() - 2, 2, "\r\n") == 0))
        << content;
    for (const auto& line : SplitLines(content, "\r\n")) {
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        const size_t eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// Polls `condition` every 20 ms until it holds or `timeout` passes.
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

struct Finished {
    int code = -1;
    std::string out, err;
};

// A working directory and a private home for the program.
class Sandbox {
public:
    Sandbox() {
        for (const auto& dir : {Home(), ConfigHome(), RuntimeDir()}) ::mkdir(dir.c_str(), 0700);
    }

    const std::string& Dir() const { return work_.Path(); }
    std::string File(const std::string& name) const { return work_.File(name); }
    std::string Read(const std::string& name) const { return ReadFile(File(name)); }
    void Write(const std::string& name, const std::string& content) const { WriteFile(File(name), content); }

    std::string Home() const { return private_.File("home"); }
    std::string ConfigHome() const { return private_.File("config"); }
    std::string RuntimeDir() const { return private_.File("runtime"); }
    std::string AutostartEntry() const { return ConfigHome() + "/autostart/isopow.desktop"; }

    // Settings and queue files before a start.
    void Seed(const std::string& settings, const std::string& queue) const {
        Write("ISOPOW.INI", settings);
        Write("WORKSUM.INI", queue);
    }

    // Rewrites one setting of ISOPOW.INI; false when the key is missing.
    bool ChangeSetting(const std::string& key, const std::string& value) const {
        std::string content = Read("ISOPOW.INI");
        const size_t at = content.find(key + "=");
        if (at == std::string::npos || (at != 0 && content[at - 1] != '\n')) return false;
        const size_t end = content.find("\r\n", at);
        content.replace(at, end == std::string::npos ? std::string::npos : end - at, key + "=" + value);
        Write("ISOPOW.INI", content);
        return true;
    }

    // Hands every folder to another account (for runs under it).
    void GiveTo(uid_t uid, gid_t gid) const {
        for (const auto& dir : {Dir(), private_.Path(), Home(), ConfigHome(), RuntimeDir()})
            EXPECT_EQ(::chown(dir.c_str(), uid, gid), 0) << dir;
    }

    // `program -w DIR args...` run in the sandbox (without "-w DIR" when
    // `inDir` is false). `extra` adds to or overrides the environment.
    ProcessOptions Command(const std::string& program, std::vector<std::string> args, const Environment& extra = {},
                           bool inDir = true) const {
        ProcessOptions o;
        o.argv.push_back(program);
        if (inDir) {
            o.argv.push_back("-w");
            o.argv.push_back(Dir());
        }
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.environment = CurrentEnvironment();
        for (const char* key : {"http_proxy", "HTTP_PROXY", "ISOPOW_TEST_MS_PER_VALUE", "ISOPOW_TEST_NO_SEARCH",
                                "ISOPOW_TEST_HOLD_STOP", "ISOPOW_FAIL_WRITE_MARKER", "ISOPOW_FAIL_WRITE_FILE"})
            o.environment.erase(key);
        o.environment["HOME"] = Home();
        o.environment["XDG_CONFIG_HOME"] = ConfigHome();
        o.environment["XDG_RUNTIME_DIR"] = RuntimeDir();
        o.environment["PWD"] = Dir();
        for (const auto& [key, value] : extra) o.environment[key] = value;
        o.workingDirectory = Dir();
        return o;
    }

    // The program on the console.
    ProcessOptions Isopow(std::vector<std::string> args = {}, const Environment& extra = {}) const {
        args.insert(args.begin(), "--console");
        return Command(Program, args, extra);
    }

    // The build with the test search, spending `msPerValue` on each value.
    ProcessOptions TestHost(int msPerValue) const {
        return Command(TestHostPath, {"--console"}, {{"ISOPOW_TEST_MS_PER_VALUE", std::to_string(msPerValue)}});
    }

    // The build with the test search, with no search for work `type`.
    ProcessOptions TestHostWithout(int type) const {
        return Command(TestHostPath, {"--console"}, {{"ISOPOW_TEST_NO_SEARCH", std::to_string(type)}});
    }

private:
    TempDir work_;
    TempDir private_;
};

inline Finished RunToEnd(const ProcessOptions& options, std::chrono::milliseconds timeout = RunDeadline) {
    Process p(options);
    EXPECT_TRUE(p.Started()) << p.StartError();
    Finished f;
    f.code = p.Wait(timeout);
    f.out = p.Stdout();
    f.err = p.Stderr();
    return f;
}

// A test host busy with a long search in its own sandbox.
class RunningInstance : public ::testing::Test {
protected:
    static constexpr const char* LongLine = "SUM=5,2,100000,2,2";

    // The settings it starts with; fixtures built on this one add theirs.
    virtual std::string Settings() const { return MeasuredSettings + InstalledSettings; }

    void SetUp() override {
        box_.Seed(Settings(), std::string(LongLine) + "\r\n");
        host_.emplace(box_.TestHost(10));
        ASSERT_TRUE(host_->Started()) << host_->StartError();
        ASSERT_TRUE(host_->WaitForOutput("Test search from 2 to 100000\n", EventDeadline)) << host_->Stdout();
    }

    // A request of the program started in the same folder.
    Finished Ask(std::vector<std::string> args) const { return RunToEnd(box_.Isopow(std::move(args))); }

    Sandbox box_;
    std::optional<Process> host_;
};

}  // namespace isopow::test
