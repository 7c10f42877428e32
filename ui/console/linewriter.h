#pragma once
// The console's output lines on their way to the reader: a bounded queue and
// the thread that writes it, so that a reader that does not read (a pipe into
// a stopped program, say) holds up neither the computation nor the end of
// the program.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace isopow::ui {

// Add never waits for the reader; Flush waits until what was added before
// it is written.
class LineWriter {
public:
    LineWriter(std::FILE* out, bool terminal)
        : out_(out), fd_(::fileno(out)), terminal_(terminal), thread_(&LineWriter::Run, this) {}
    ~LineWriter() { Close(); }
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    void Add(const std::string& text, bool overwrite);
    bool Flush(std::chrono::milliseconds timeout);
    // Ends the open line, writes what is queued while the reader takes it
    // (for a bounded time), then stops; later lines are discarded.
    void Close();

private:
    struct Entry {
        std::string text;
        bool overwrite = false;
        bool last = false;  // ends the output: closes the open line
        uint64_t seq = 0;   // the Add that this entry's text came from
    };
    static size_t Cost(const Entry& e) { return e.text.size() + sizeof(Entry); }

    void Push(Entry e);  // under mutex_
    void PushOmitted();  // under mutex_
    void Run();
    std::string Render(const Entry& e);
    // `ends`: where each entry's bytes end, in order.
    bool Send(const std::string& bytes, const std::vector<size_t>& ends);
    bool GiveUp(std::chrono::steady_clock::time_point lastProgress);

    std::FILE* const out_;
    const int fd_;  // -1 for a stream without a file descriptor
    const bool terminal_;
    bool lineOpen_ = false;  // writer thread: a line is shown without its end

    std::mutex mutex_;
    std::condition_variable ready_;    // for the writer: an entry, or the end
    std::condition_variable written_;  // for Flush: an entry written, or the writer gone
    std::deque<Entry> queue_;
    size_t queued_ = 0;      // Cost of the entries in queue_
    uint64_t added_ = 0;     // seq of the newest accepted text
    uint64_t done_ = 0;      // seq of the newest text written
    bool omitting_ = false;  // over MaxQueued: ordinary lines are left out
    int omitted_ = 0;
    bool closing_ = false;
    int flushing_ = 0;  // Flush calls waiting: no gathering
    std::chrono::steady_clock::time_point closedAt_;
    bool stopped_ = false;  // the writer has ended: nothing more is written
    std::thread thread_;    // last: starts once the rest is set
};

}  // namespace isopow::ui
