/*
 * Runs the console front-end around one queue of tasks. Other threads and the terminal reader put
 * work in through Post, and RunMainLoop takes it out in order, one task at a time on its own
 * thread, until Quit is seen. When the queue is empty, the loop asks whether computing has ended
 * and lets ComputationEnded restart it or close the program. tasksMutex_ guards the queue and the
 * quit state, while output goes through writer_, which has its own lock. The wake pipe exists to
 * get InputLoop out of its poll so that it can be joined.
 */
#include "ui/console/console.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string>

#include "core/commands.h"
#include "core/compute.h"
#include "core/linefile.h"
#include "core/startup.h"
#include "core/state.h"
#include "core/workqueue.h"
#include "platform/signals.h"
#include "ui/console/linewriter.h"

namespace isopow::ui {

namespace {

// Blank text must return early, since b would be npos as well. For "  stop\r", a is 2 and b is 5,
// so four characters from index 2 are kept.
std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return {};
    const size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

}  // namespace

// droppedSeen_ is copied from droppedBefore_, so droppedBefore_ must stay declared ahead of it in
// the class.
ConsoleFrontend::ConsoleFrontend(std::FILE* out, bool terminal, bool interactive)
    : interactive_(interactive),
      writer_(std::make_unique<LineWriter>(out, terminal)),
      droppedBefore_(DroppedWorkItems()),
      droppedSeen_(droppedBefore_) {}

// input_ is still joinable only if RunMainLoop started it and did not get as far as its own join.
// The pipe is closed after the join because the reader polls it.
ConsoleFrontend::~ConsoleFrontend() {
    if (input_.joinable()) {
        [[maybe_unused]] auto n = ::write(wakePipe_[1], "x", 1);
        input_.join();
    }
    writer_->Close();
    for (int fd : wakePipe_)
        if (fd >= 0) ::close(fd);
}

void ConsoleFrontend::Write(const std::string& text, bool overwrite) { writer_->Add(text, overwrite); }

bool ConsoleFrontend::Flush(std::chrono::milliseconds timeout) { return writer_->Flush(timeout); }

void ConsoleFrontend::OutputChanged(const OutputUpdate& update) {
    for (const auto& line : update.completed) Write(line, update.overwrite);
}

// Trailing newlines are stripped first so they make no blank lines: "a\nb\n" gives "a" and "b". An
// empty text still writes one empty line.
void ConsoleFrontend::ShowMessage(const std::string& text, const std::string&, MessageIcon) {
    std::string rest = text;
    while (!rest.empty() && rest.back() == '\n') rest.pop_back();
    size_t start = 0;
    for (;;) {
        const size_t nl = rest.find('\n', start);
        Write(rest.substr(start, nl == std::string::npos ? std::string::npos : nl - start), false);
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
}

void ConsoleFrontend::RunMenuChanged(int, bool) {
    // A worker started or ended: let the loop look whether anything is left.
    Post([] {});
}

void ConsoleFrontend::Post(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(tasksMutex_);
    tasks_.push_back(std::move(task));
    tasksReady_.notify_one();
}

void ConsoleFrontend::PostCommand(int command) {
    // The user-information dialog and the other window commands have no
    // console form.
    Post([command] { ExecuteCommand(command); });
}

// A task already running finishes; those still queued are discarded by RunMainLoop.
void ConsoleFrontend::Quit(int code) {
    std::lock_guard<std::mutex> lock(tasksMutex_);
    quit_ = true;
    code_ = code;
    tasksReady_.notify_one();
}

// After a chosen stop this stays false, so the program waits for further commands instead of
// ending.
bool ConsoleFrontend::NothingLeftToRun() const { return !ShuttingDown && AnyThreadActive() == 2 && !StopChosen(); }

// InputLoop calls this on the reader thread, so commands are posted to the main loop rather than
// executed here.
void ConsoleFrontend::HandleInput(const std::string& typed) {
    const std::string command = Trim(typed);
    if (command.empty()) return;
    if (command == "status") {
        PostCommand(CommandStatus);
    } else if (command == "stop") {
        PostCommand(CommandStop);
    } else if (command == "continue") {
        PostCommand(CommandContinue);
    } else if (command == "connect") {
        Post([this] {
            std::string answer = HandleRequest("CONNECT");
            if (!answer.empty() && answer.front() == RefusalMark) answer.erase(0, 1);
            Write(Trim(answer), false);
        });
    } else if (command == "quit" || command == "exit") {
        PostCommand(CommandExit);
    } else {
        Write("Commands: status, stop, continue, connect, quit", false);
    }
}

void ConsoleFrontend::InputLoop() {
    std::string pending;
    bool readStdin = interactive_;
    for (;;) {
        // poll skips a negative descriptor, so clearing readStdin is enough to stop watching
        // standard input. At its end it would otherwise be reported ready again and again, and the
        // loop would spin.
        pollfd fds[3] = {{wakePipe_[0], POLLIN, 0},
                         {platform::ShutdownSignalFd(), POLLIN, 0},
                         {readStdin ? 0 : -1, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The byte is left unread: one write is enough to end the thread, whatever else is ready.
        if (fds[0].revents) return;
        if (fds[1].revents & POLLIN) {
            unsigned char sig = 0;
            if (::read(fds[1].fd, &sig, 1) == 1) PostCommand(CommandExit);
        }
        if (fds[2].revents) {
            char buf[512];
            const ssize_t n = ::read(0, buf, sizeof buf);
            if (n <= 0) {
                readStdin = false;  // end of input: keep running
                continue;
            }
            pending.append(buf, static_cast<size_t>(n));
            // A read may end mid-line or hold several lines. After "sta", then "tus\nstop\n", this
            // handles "status" and "stop" and leaves pending empty.
            for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
                HandleInput(pending.substr(0, nl));
                pending.erase(0, nl + 1);
            }
        }
    }
}

void ConsoleFrontend::ComputationEnded() {
    // A line dropped for an error leaves the rest of the queue to run, as a
    // user at the window would press Continue. A run that dropped nothing and
    // left lines cannot get further with them.
    const int droppedNow = DroppedWorkItems();
    const int dropped = droppedNow - droppedBefore_;  // by this run
    const int left = CountWorkItems();
    // Tested before the restart below, so that dropped lines cannot set the queue going again
    // while storing fails.
    if (RecordFailureLatched() || QueueFailureLatched()) {
        // Said on the output already; the lines wait for a start once they
        // can be stored.
        std::string why =
            RecordFailureLatched() ? "a result could not be recorded (disk full?)" : WorkQueueWriteProblem();
        // The cast matters because tolower is undefined for negative char values.
        why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
        std::string line = "isopow: " + why + ": the computation stopped";
        if (left > 0) {
            line +=
                " with " + std::to_string(left) + " work line" + (left == 1 ? "" : "s") + " left in " + WorkFileName;
            // A lost record ends with 1 (set where the program ends).
            if (!RecordFailureLatched()) exitCode_ = ExitWorkLeft;
        }
        std::fprintf(stderr, "%s\n", line.c_str());
        ExecuteCommand(CommandExit);
        return;
    }
    // Starting from 0 dropped, a run that drops 1 and leaves 2 restarts with droppedSeen_ at 1. If
    // the next drops none, 1 equals 1 and the program ends with ExitWorkLeft.
    if (left > 0 && droppedNow != droppedSeen_) {
        droppedSeen_ = droppedNow;
        ExecuteCommand(CommandContinue);
        return;
    }
    if (dropped > 0)
        std::fprintf(stderr, "isopow: %d work line%s could not be run and %s removed\n", dropped,
                     dropped == 1 ? "" : "s", dropped == 1 ? "was" : "were");
    if (left > 0)
        std::fprintf(stderr, "isopow: the computation cannot go on with %d work line%s left in %s\n", left,
                     left == 1 ? "" : "s", WorkFileName);
    if (dropped > 0 || left > 0) exitCode_ = ExitWorkLeft;
    ExecuteCommand(CommandExit);
}

int ConsoleFrontend::RunMainLoop() {
    if (::pipe2(wakePipe_, O_CLOEXEC) != 0 || !platform::CatchShutdownSignals()) return 1;
    std::unique_lock<std::mutex> lock(tasksMutex_);
    // A signal that came during the start-up closes the program before
    // anything queued runs.
    bool signalled = false;
    // Done before the reader starts, as InputLoop would take these bytes itself and post the exit
    // behind the tasks already queued.
    for (unsigned char sig; ::read(platform::ShutdownSignalFd(), &sig, 1) == 1;) signalled = true;
    if (signalled) tasks_.push_front([] { ExecuteCommand(CommandExit); });
    input_ = std::thread(&ConsoleFrontend::InputLoop, this);
    looping_ = true;
    while (!quit_) {
        if (tasks_.empty()) {
            lock.unlock();
            // Asked without the mutex, so a task or Quit may arrive meanwhile; both are checked
            // again before acting on the answer.
            const bool done = NothingLeftToRun();
            lock.lock();
            if (done && tasks_.empty() && !quit_) {
                lock.unlock();
                ComputationEnded();
                lock.lock();
                continue;
            }
            tasksReady_.wait(lock, [this] { return quit_ || !tasks_.empty(); });
            continue;
        }
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        // Unlocked so that the task can itself call Post or Quit, which take this non-recursive
        // mutex.
        lock.unlock();
        task();
        lock.lock();
    }
    looping_ = false;
    tasks_.clear();
    lock.unlock();

    platform::ReleaseShutdownSignals(false);
    [[maybe_unused]] auto n = ::write(wakePipe_[1], "x", 1);
    input_.join();
    // What the reader has not taken by now is given up after a short while.
    writer_->Close();
    // A nonzero code from Quit wins; Quit(0) after work was left returns exitCode_.
    return code_ != 0 ? code_ : exitCode_;
}

}  // namespace isopow::ui
