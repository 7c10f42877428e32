#pragma once
// The front-end for machines without a display: output lines on standard
// output, commands from a terminal on standard input, SIGINT and SIGTERM run
// the normal shutdown, and the program ends when nothing is left to run.
//
// Output lines are queued and written by a thread of their own, so that a
// reader that does not read (a pipe into a stopped program, say) holds up
// neither the computation nor the shutdown.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/frontend.h"

namespace isopow::ui {

// Exit code of a console run that ended with work it could not do: lines
// removed for errors, or lines left that no search here can run.
inline constexpr int ExitWorkLeft = 3;

class LineWriter;

class ConsoleFrontend : public Frontend {
public:
    // `out` receives the output; `terminal` rewrites progress lines in place;
    // `interactive` reads commands from standard input.
    ConsoleFrontend(std::FILE* out, bool terminal, bool interactive);
    ~ConsoleFrontend() override;

    bool CreateMainWindow() override { return true; }
    void PrepareFirstShow(ShowState, const std::optional<WindowRect>&) override {}
    void SetIconChecks(bool, bool) override {}
    void UpdateInstallMenu(int) override {}
    void UpdateNetworkMenu(bool) override {}
    int RunMainLoop() override;
    std::optional<WindowRect> NormalPlacement() override { return std::nullopt; }

    void OutputChanged(const OutputUpdate& update) override;
    void TitleChanged(const std::string&) override {}
    void TrayChanged(int, bool, const std::string&) override {}
    void RunMenuChanged(int item, bool computeSumEnabled) override;
    void Post(std::function<void()> task) override;
    void PostCommand(int command) override;
    void Quit(int code) override;
    void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) override;
    void ActivateWindow() override {}

    // Handles one line typed on the terminal (exposed for tests).
    void HandleInput(const std::string& line);

    // Waits until every line queued so far has been written; false when
    // `timeout` passes first or the output can no longer be written.
    bool Flush(std::chrono::milliseconds timeout = std::chrono::seconds(30));

private:
    // Queues a line; `overwrite` lets it take the newest line's place.
    void Write(const std::string& text, bool overwrite);
    void InputLoop();
    bool NothingLeftToRun() const;
    // The computation ended by itself: go on with the queue, or end.
    void ComputationEnded();

    bool interactive_;
    std::unique_ptr<LineWriter> writer_;

    std::mutex tasksMutex_;
    std::condition_variable tasksReady_;
    std::deque<std::function<void()>> tasks_;
    bool quit_ = false;
    bool looping_ = false;
    int code_ = 0;
    int exitCode_ = 0;
    int droppedBefore_;  // DroppedWorkItems when this front-end was made
    int droppedSeen_;    // DroppedWorkItems when the computation last restarted

    std::thread input_;
    int wakePipe_[2] = {-1, -1};
};

}  // namespace isopow::ui
