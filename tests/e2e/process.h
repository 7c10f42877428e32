#pragma once
// A program run as a child process: its standard output (unless it is to
// stay unread) and error are collected by a background thread, its standard
// input reads /dev/null, and it is killed and reaped when the object goes
// away. The output accessors may be used from any thread; Wait, Running and
// Signal from the owner's.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace isopow::test {

using Environment = std::map<std::string, std::string>;

// The environment of this process.
Environment CurrentEnvironment();

struct ProcessOptions {
    std::vector<std::string> argv;  // argv[0] is the program file
    Environment environment;        // the child's whole environment
    std::string workingDirectory;   // empty: this process's
    std::optional<uid_t> user;      // run as this user and group (needs root)
    std::optional<gid_t> group;
    std::vector<int> cpus;  // the processors it may use; empty: this process's
    // Standard output is a pipe that is held open but never read (so that it
    // fills); Stdout() stays empty.
    bool unreadStdout = false;
};

class Process {
public:
    explicit Process(const ProcessOptions& options);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // False when the program could not be started; StartError tells why.
    bool Started() const { return pid_ > 0 && startError_.empty(); }
    const std::string& StartError() const { return startError_; }
    pid_t Pid() const { return pid_; }

    std::string Stdout() const;
    std::string Stderr() const;

    // Waits until the standard output (error) holds `text`; false when
    // `timeout` passes first or the stream ends without it.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) const;
    bool WaitForError(const std::string& text, std::chrono::milliseconds timeout) const;

    // Waits for the end of the program and returns its exit status (128 + the
    // signal number when a signal ended it), or -1 when it still runs after
    // `timeout`. Once it has ended, Stdout() and Stderr() are complete.
    int Wait(std::chrono::milliseconds timeout);
    // True while the program has not ended.
    bool Running();
    // Sends `sig` to the program; false when it has already ended.
    bool Signal(int sig);

private:
    void ReadOutput();
    bool Reap(bool block);
    bool WaitFor(std::string Process::*stream, const std::string& text, std::chrono::milliseconds timeout) const;
    void FinishReading();

    pid_t pid_ = -1;
    std::string startError_;
    int outFd_ = -1;
    int errFd_ = -1;
    int unreadFd_ = -1;  // the read end of an output pipe nobody reads
    std::optional<int> status_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::string out_;
    std::string err_;
    bool streamsClosed_ = false;
    std::thread reader_;
};

}  // namespace isopow::test
