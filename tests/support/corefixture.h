/*
 * Gives each test a clean core inside the test process. CoreTest moves the process into a
 * temporary folder, points the home variables there, resets the core's global state and installs a
 * RecordingFrontend, which stores the core's calls under one mutex because they can come from
 * other threads. TearDown ends those threads before it removes the front-end. Working directory,
 * environment and core state belong to the whole process, so two such tests must not run at the
 * same time in one process.
 */
#pragma once
// In-process test fixture: a fresh temporary working directory, empty line
// files and output, default settings, and a front-end that records what the
// core tells it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/compute.h"
#include "core/frontend.h"
#include "core/linefile.h"
#include "core/output.h"
#include "core/settings.h"
#include "core/state.h"
#include "tests/support/tempdir.h"

namespace isopow::test {

class RecordingFrontend : public Frontend {
public:
    bool CreateMainWindow() override { return true; }
    void PrepareFirstShow(ShowState state, const std::optional<WindowRect>& rect) override {
        std::lock_guard<std::mutex> l(m);
        firstShow = state;
        placement = rect;
    }
    void SetIconChecks(bool, bool) override {}
    void UpdateInstallMenu(int) override {}
    void UpdateNetworkMenu(bool enabled) override {
        std::lock_guard<std::mutex> l(m);
        networkMenu.push_back(enabled);
    }
    int RunMainLoop() override { return 0; }
    std::optional<WindowRect> NormalPlacement() override { return std::nullopt; }
    // A completed line "abc" is stored as "~abc" when the update overwrites, but onLine receives
    // it without the mark. The lock is released before onLine runs, since a callback that uses
    // Lines or HasLine would otherwise lock the same non-recursive mutex twice.
    void OutputChanged(const OutputUpdate& u) override {
        {
            std::lock_guard<std::mutex> l(m);
            for (const auto& line : u.completed) lines.push_back((u.overwrite ? "~" : "") + line);
        }
        if (onLine)
            for (const auto& line : u.completed) onLine(line);
    }
    void TitleChanged(const std::string& t) override {
        std::lock_guard<std::mutex> l(m);
        titles.push_back(t);
    }
    void TrayChanged(int action, bool busy, const std::string& tip) override {
        std::lock_guard<std::mutex> l(m);
        tray.push_back(std::to_string(action) + (busy ? " busy " : " idle ") + tip);
    }
    void RunMenuChanged(int item, bool) override {
        std::lock_guard<std::mutex> l(m);
        runItems.push_back(item);
    }
    // Tasks are stored and not run; a test that needs their effect must call them itself.
    void Post(std::function<void()> task) override {
        std::lock_guard<std::mutex> l(m);
        posted.push_back(std::move(task));
    }
    void PostCommand(int command) override {
        std::lock_guard<std::mutex> l(m);
        commands.push_back(command);
    }
    void Quit(int) override {}
    void ShowMessage(const std::string& text, const std::string& caption, MessageIcon) override {
        std::lock_guard<std::mutex> l(m);
        messages.push_back(caption + ": " + text);
    }
    void ActivateWindow() override {}

    // Returns a copy, so the caller can walk it without the lock while other threads go on
    // printing.
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> l(m);
        return lines;
    }
    bool HasLine(const std::string& line) {
        for (const auto& l : Lines())
            if (l == line) return true;
        return false;
    }

    // Guards the recorded values below. A test that reads them directly while threads still run
    // must hold it. onLine is read without it, so it has to be set before printing starts.
    std::mutex m;
    std::vector<std::string> lines, titles, tray, messages;
    std::vector<int> runItems, commands;
    std::vector<bool> networkMenu;
    std::vector<std::function<void()>> posted;
    std::optional<ShowState> firstShow;
    // Called for every completed line, on the printing thread.
    std::function<void(const std::string&)> onLine;
    std::optional<WindowRect> placement;
};

class CoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The user's key (platform/secret.h) is made in the test's own home.
        SaveEnvironment("HOME", savedHome);
        SaveEnvironment("XDG_CONFIG_HOME", savedConfigHome);
        // Both variables are saved before this check because gtest runs TearDown even after a
        // fatal failure here, and TearDown restores them.
        ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
        ::setenv("HOME", dir.File("home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", dir.File("home/.config").c_str(), 1);
        // This comes after the change of folder because it loads the settings, and the new folder
        // has no ISOPOW.INI yet, so the defaults apply.
        ResetCore();
        SetCurrentFrontend(&frontend);
    }
    void TearDown() override {
        // The order matters: the stop request lets the computation end, then the threads are
        // waited for and joined, and only then is the front-end taken away, since a running thread
        // could still call it. The process also leaves the temporary folder before the destructor
        // of dir removes it.
        Computation.workSignals = StopRequested;
        WaitForThreads();
        JoinComputationThreads();
        SetCurrentFrontend(nullptr);
        ResetCore();
        ::chdir("/");
        RestoreEnvironment("HOME", savedHome);
        RestoreEnvironment("XDG_CONFIG_HOME", savedConfigHome);
    }
    // An unset variable is kept as nullopt, apart from an empty one, so that it can be unset
    // again. The text is copied because a later setenv may invalidate the pointer from getenv.
    static void SaveEnvironment(const char* name, std::optional<std::string>& saved) {
        const char* value = std::getenv(name);
        saved = value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void RestoreEnvironment(const char* name, const std::optional<std::string>& saved) {
        if (saved)
            ::setenv(name, saved->c_str(), 1);
        else
            ::unsetenv(name);
    }
    static void ResetCore() {
        ResetLineFiles();
        ResetOutput();
        ShuttingDown = 0;
        Computation.Reset();
        // Loading comes last so that it reads the files afresh and not the lines cached by the
        // previous test.
        LoadSettings();
    }
    std::string Read(const std::string& name) const { return ReadFile(dir.File(name)); }
    // Writes a file as another program would; the line files are read again.
    void Write(const std::string& name, const std::string& content) const {
        WriteFile(dir.File(name), content);
        // Without this the core would go on using its cached lines. A test that wants exactly that
        // calls WriteFile directly.
        ResetLineFiles();
    }

    // Waits (at most 20 s) until `done` holds.
    static bool WaitFor(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            // On a timeout the caller only gets false, so a test that depends on the condition
            // must check the result.
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // Members are destroyed in reverse order, so the front-end goes before the folder is removed.
    TempDir dir;
    RecordingFrontend frontend;
    std::optional<std::string> savedHome, savedConfigHome;
};

}  // namespace isopow::test
