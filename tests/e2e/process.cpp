/*
 * Starts a program with a chosen environment, folder, processors and user, collects its output and
 * waits for its end. The constructor forks and learns through a close-on-exec pipe whether exec
 * worked, then a reader thread gathers both output streams until they close. That thread shares
 * the collected text and streamsClosed_ with the waiting methods under mutex_, and signals
 * changed_ as they grow. The exit status is outside that lock: it is collected by Reap, on which
 * Wait, Running, Signal and the destructor rely, so those calls belong on one thread.
 */
#include "tests/e2e/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

extern char** environ;

namespace isopow::test {

namespace {

using Clock = std::chrono::steady_clock;

// Writes errno to the error pipe and ends the child; only calls that are safe
// between fork and exec.
[[noreturn]] void ChildFailed(int errorFd) {
    // Saved first, because a later call may overwrite errno.
    const int error = errno;
    [[maybe_unused]] auto n = ::write(errorFd, &error, sizeof error);
    ::_exit(127);
}

// Setting the descriptor to -1 makes a second call do nothing, so the constructor and the
// destructor may both close it.
void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

Environment CurrentEnvironment() {
    Environment env;
    for (char** p = environ; p && *p; ++p) {
        const std::string entry = *p;
        // The first equals sign splits the entry: A=b=c gives the key A and the value b=c. An
        // entry without one is dropped.
        const size_t eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    return env;
}

Process::Process(const ProcessOptions& options) {
    if (options.argv.empty()) {
        startError_ = "no program given";
        return;
    }
    // Everything the child needs is prepared before fork: after it, only
    // async-signal-safe calls are allowed.
    std::vector<std::string> envStrings;
    for (const auto& [key, value] : options.environment) envStrings.push_back(key + "=" + value);
    // These arrays point into options.argv and envStrings, so envStrings must be complete before
    // its pointers are taken: growth could move the strings.
    std::vector<char*> argv, envp;
    for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    const char* dir = options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str();

    // Close-on-exec shuts these pipes at exec; the copies made by dup2 lack the flag, so the
    // program keeps them as its descriptors 1 and 2.
    int outPipe[2], errPipe[2], execPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        startError_ = std::strerror(errno);
        return;
    }
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        startError_ = std::strerror(errno);
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return;
    }
    if (::pipe2(execPipe, O_CLOEXEC) != 0) {
        startError_ = std::strerror(errno);
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) ::close(fd);
        return;
    }
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    for (int cpu : options.cpus) CPU_SET(cpu, &cpus);

    pid_ = ::fork();
    if (pid_ == 0) {
        // Child.
        ::close(execPipe[0]);
        if (devNull < 0 || ::dup2(devNull, 0) < 0 || ::dup2(outPipe[1], 1) < 0 || ::dup2(errPipe[1], 2) < 0)
            ChildFailed(execPipe[1]);
        // A signal mask and ignored signals survive exec, so the test runner's settings would
        // otherwise decide how the program reacts to SIGTERM.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
        if (dir && ::chdir(dir) != 0) ChildFailed(execPipe[1]);
        if (!options.cpus.empty() && ::sched_setaffinity(0, sizeof cpus, &cpus) != 0) ChildFailed(execPipe[1]);
        // Raw system calls: the library wrappers synchronise threads that
        // the child does not have.
        if (options.group && (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setgid, *options.group) != 0))
            ChildFailed(execPipe[1]);
        // The user changes last: once root is given up, the group calls above would be refused.
        if (options.user && ::syscall(SYS_setuid, *options.user) != 0) ChildFailed(execPipe[1]);
        ::execve(argv[0], argv.data(), envp.data());
        ChildFailed(execPipe[1]);
    }

    const int forkError = errno;
    // The parent has to drop its write ends, or the reads below would never see the end of the
    // pipes.
    if (devNull >= 0) ::close(devNull);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    ::close(execPipe[1]);
    (options.unreadStdout ? unreadFd_ : outFd_) = outPipe[0];
    errFd_ = errPipe[0];
    if (pid_ < 0) {
        startError_ = std::string("fork: ") + std::strerror(forkError);
        ::close(execPipe[0]);
        CloseFd(outFd_);
        CloseFd(errFd_);
        CloseFd(unreadFd_);
        return;
    }
    // The exec pipe closes without data when exec succeeds.
    int childError = 0;
    // The read blocks until the child execs or fails: 0 bytes mean a successful exec, a whole int
    // is the errno sent by ChildFailed.
    ssize_t n;
    while ((n = ::read(execPipe[0], &childError, sizeof childError)) < 0 && errno == EINTR) {}
    ::close(execPipe[0]);
    if (n == static_cast<ssize_t>(sizeof childError)) {
        startError_ = options.argv[0] + ": " + std::strerror(childError);
        Reap(true);
    }
    // Started after a failed exec too: the reader then meets the end of the pipes and sets
    // streamsClosed_, which frees waiters before their timeout.
    reader_ = std::thread(&Process::ReadOutput, this);
}

// The kill comes before the join, since the reader ends when the write ends are closed; the
// descriptors are closed last, when the reader no longer polls them.
Process::~Process() {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        Reap(true);
    }
    FinishReading();
    CloseFd(outFd_);
    CloseFd(errFd_);
    CloseFd(unreadFd_);
}

void Process::ReadOutput() {
    bool outOpen = outFd_ >= 0, errOpen = errFd_ >= 0;
    char buffer[4096];
    while (outOpen || errOpen) {
        // A stream that has ended is passed as -1, which poll ignores and reports with revents 0.
        pollfd fds[2] = {{outOpen ? outFd_ : -1, POLLIN, 0}, {errOpen ? errFd_ : -1, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up without data also sets revents; the read then returns 0, which marks the
            // stream as ended.
            if (fds[i].revents == 0) continue;
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                (i == 0 ? outOpen : errOpen) = false;
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            (i == 0 ? out_ : err_).append(buffer, static_cast<size_t>(got));
            changed_.notify_all();
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    streamsClosed_ = true;
    changed_.notify_all();
}

void Process::FinishReading() {
    if (reader_.joinable()) reader_.join();
}

// True once the status is known. It is stored because waitpid yields it a single time. An exit
// with 3 gives 3, a death by SIGKILL gives 128 + 9 = 137. Without `block`, false means the program
// still runs or waitpid failed.
bool Process::Reap(bool block) {
    if (status_) return true;
    if (pid_ <= 0) return false;
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &status, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {}
    if (r != pid_) return false;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : status;
    return true;
}

std::string Process::Stdout() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return out_;
}

std::string Process::Stderr() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return err_;
}

bool Process::WaitFor(std::string Process::*stream, const std::string& text, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return (this->*stream).find(text) != std::string::npos || streamsClosed_; });
    // Searched again because the wait may also end by timeout or closed streams; text that came
    // with the last bytes still counts.
    return (this->*stream).find(text) != std::string::npos;
}

bool Process::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) const {
    return WaitFor(&Process::out_, text, timeout);
}

bool Process::WaitForError(const std::string& text, std::chrono::milliseconds timeout) const {
    return WaitFor(&Process::err_, text, timeout);
}

namespace {

// The first line of a /proc file, without its line end.
std::string FirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Where each thread of `pid` stands: its name, state, kernel wait channel
// and system call, from /proc.
std::string ThreadsOf(pid_t pid) {
    std::string text;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    // With the error code, a process that is already gone gives an empty loop instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(tasks, error)) {
        const std::string dir = entry.path().string();
        const std::string stat = FirstLine(dir + "/stat");
        // The name in parentheses may itself hold spaces or a parenthesis, so the last one is
        // sought: in "12 (a) b) S 1" the state S stands two characters after it.
        const size_t close = stat.rfind(')');
        const std::string state =
            close != std::string::npos && close + 2 < stat.size() ? stat.substr(close + 2, 1) : "?";
        text += "  thread " + entry.path().filename().string() + " (" + FirstLine(dir + "/comm") + ") state " + state +
                " wchan " + FirstLine(dir + "/wchan") + " syscall " + FirstLine(dir + "/syscall") + "\n";
    }
    return text;
}

}  // namespace

// Returns the status as Reap encodes it, or -1 when nothing was started or the time runs out; a
// timeout leaves the program running, for the destructor to kill.
int Process::Wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return -1;
    const auto deadline = Clock::now() + timeout;
    while (!Reap(false)) {
        if (Clock::now() >= deadline) {
            // Said at once, while the program still stands where it hangs.
            std::fprintf(stderr, "Process %d still runs after %lld ms:\n%s", static_cast<int>(pid_),
                         static_cast<long long>(timeout.count()), ThreadsOf(pid_).c_str());
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The pipes reach their end once the program is gone.
    FinishReading();
    return *status_;
}

bool Process::Running() { return pid_ > 0 && !Reap(false); }

bool Process::Signal(int sig) {
    // A child that has ended but is not yet collected keeps its pid, so after this check the
    // signal cannot reach an unrelated process.
    if (!Running()) return false;
    return ::kill(pid_, sig) == 0;
}

}  // namespace isopow::test
