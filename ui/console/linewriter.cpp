#include "ui/console/linewriter.h"

#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/output.h"

namespace isopow::ui {

namespace {

using Clock = std::chrono::steady_clock;

// From this much queued on, a progress line takes the place of the newest
// line still queued instead of being added after it.
constexpr size_t ProgressRoom = 64 * 1024;
// The most the queue holds; past it even ordinary lines are left out, until
// the queue is down to half of it again.
constexpr size_t MaxQueued = 16 * 1024 * 1024;
// At the end the queue is written for as long as the reader takes some of it
// at least every StallLimit, and for DrainLimit at most.
constexpr auto StallLimit = std::chrono::seconds(2);
constexpr auto DrainLimit = std::chrono::seconds(10);
// The most that one write takes from the queue, and how long the writer
// waits for a batch to fill once it has a line. A reader sees a line at most
// that much later.
constexpr size_t BatchBytes = 64 * 1024;
constexpr auto GatherTime = std::chrono::milliseconds(5);
// How often a writer waiting for room looks whether it should give up.
constexpr int PollSliceMs = 50;

}  // namespace

void LineWriter::Push(Entry e) {
    e.seq = ++added_;
    const bool idle = queue_.empty();
    queued_ += Cost(e);
    queue_.push_back(std::move(e));
    // The writer gathers for a moment once it has one line: it is woken for
    // the first line, or when a batch is full, not for every line.
    if (idle || queued_ >= BatchBytes) ready_.notify_one();
}

void LineWriter::PushOmitted() {
    Entry note;
    note.text = "(";
    note.text.append(std::to_string(omitted_))
        .append(omitted_ == 1 ? " output line" : " output lines")
        .append(" not shown: the results are in ")
        .append(ResultsFileName)
        .append(")");
    omitted_ = 0;
    Push(std::move(note));
}

void LineWriter::Add(const std::string& text, bool overwrite) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_ || closing_) return;
    // A progress line replaces the newest line; while that one waits in a
    // full queue, it is simply replaced there, as a terminal would show it.
    if (overwrite && !queue_.empty() && queued_ >= ProgressRoom) {
        Entry& newest = queue_.back();
        queued_ = queued_ - newest.text.size() + text.size();
        newest.text = text;
        newest.seq = ++added_;
        return;
    }
    if (omitting_) {
        if (queued_ > MaxQueued / 2) {
            ++omitted_;
            return;
        }
        omitting_ = false;
        PushOmitted();
    } else if (queued_ + text.size() + sizeof(Entry) > MaxQueued) {
        omitting_ = true;
        ++omitted_;
        return;
    }
    Entry e;
    e.text = text;
    e.overwrite = overwrite;
    Push(std::move(e));
}

bool LineWriter::Flush(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t target = added_;
    // The writer stops gathering and writes at once.
    ++flushing_;
    ready_.notify_one();
    written_.wait_for(lock, timeout, [&] { return done_ >= target || stopped_; });
    --flushing_;
    return done_ >= target;
}

void LineWriter::Close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!closing_) {
            if (omitted_ > 0) PushOmitted();
            Entry end;
            end.last = true;
            Push(std::move(end));
            closing_ = true;
            closedAt_ = Clock::now();
            ready_.notify_one();
        }
    }
    if (thread_.joinable()) thread_.join();
}

std::string LineWriter::Render(const Entry& e) {
    if (e.last) {
        const bool open = lineOpen_;
        lineOpen_ = false;
        return open ? "\n" : "";
    }
    std::string bytes;
    if (!terminal_) {
        bytes.append(e.text).append("\n");
        return bytes;
    }
    // On a terminal the newest line stays open so that a progress line can
    // be rewritten in place.
    if (lineOpen_) bytes = e.overwrite ? "\r\033[K" : "\n";
    lineOpen_ = true;
    bytes.append(e.text);
    return bytes;
}

bool LineWriter::GiveUp(Clock::time_point lastProgress) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!closing_) return false;
    const auto now = Clock::now();
    return now - std::max(lastProgress, closedAt_) >= StallLimit || now - closedAt_ >= DrainLimit;
}

// Writes in pieces that a pipe takes whole once poll says there is room, so
// that no write waits long for the reader; false on an error, or when the
// end has come and the reader takes nothing. A piece holds whole entries
// (as many as fit in PIPE_BUF), so that a reader who stops taking them is
// left with no half line; only an entry longer than PIPE_BUF is cut.
bool LineWriter::Send(const std::string& bytes, const std::vector<size_t>& ends) {
    if (fd_ < 0) {
        std::fwrite(bytes.data(), 1, bytes.size(), out_);
        return std::fflush(out_) == 0;
    }
    size_t sent = 0;
    auto next = ends.begin();
    auto lastProgress = Clock::now();
    while (sent < bytes.size()) {
        pollfd p = {fd_, POLLOUT, 0};
        const int ready = ::poll(&p, 1, PollSliceMs);
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) {
            if (GiveUp(lastProgress)) return false;
            continue;
        }
        if (p.revents & POLLNVAL) return false;
        while (next != ends.end() && *next <= sent) ++next;
        size_t end = sent;
        for (auto e = next; e != ends.end() && *e - sent <= PIPE_BUF; ++e) end = *e;
        if (end == sent) end = std::min(bytes.size(), sent + static_cast<size_t>(PIPE_BUF));
        const ssize_t n = ::write(fd_, bytes.data() + sent, end - sent);
        if (n < 0) {
            if (errno != EINTR && errno != EAGAIN) return false;  // EPIPE among them
        } else {
            sent += static_cast<size_t>(n);
            lastProgress = Clock::now();
        }
        if (GiveUp(lastProgress)) return false;
    }
    return true;
}

void LineWriter::Run() {
    // A reader that has gone is an error of the write here, never the end of
    // the program.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ready_.wait(lock, [this] { return !queue_.empty() || closing_; });
        if (queue_.empty()) break;
        // Lines come in bursts (a result and the ways of its sum): the
        // writer waits a moment for the rest of one, so that it wakes and
        // writes once for many lines.
        ready_.wait_for(lock, GatherTime, [this] { return closing_ || flushing_ > 0 || queued_ >= BatchBytes; });
        // What has come meanwhile goes out in one write, in the order it came.
        std::string bytes;
        std::vector<size_t> ends;
        uint64_t seq = 0;
        bool last = false;
        while (!queue_.empty() && !last && bytes.size() < BatchBytes) {
            Entry e = std::move(queue_.front());
            queue_.pop_front();
            queued_ -= Cost(e);
            bytes += Render(e);
            ends.push_back(bytes.size());
            seq = e.seq;
            last = e.last;
        }
        lock.unlock();
        const bool sent = bytes.empty() || Send(bytes, ends);
        lock.lock();
        if (!sent) break;  // the rest is discarded
        done_ = seq;
        written_.notify_all();
        if (last) break;
        // Caught up after lines were left out: say so now.
        if (queue_.empty() && omitting_ && !closing_) {
            omitting_ = false;
            PushOmitted();
        }
    }
    queue_.clear();
    queued_ = 0;
    stopped_ = true;
    written_.notify_all();
}

}  // namespace isopow::ui
