#pragma once
// How the starts in one working directory meet. The one process of a folder
// and processor holds an exact lock on them (the folder's device and inode
// and the processor number), so that two of them can never both run. To be
// found it also holds the first free name of the chain that starts with
// "SUM %ld" of its instance id: names of other folders may collide in that
// chain, so every request carries its folder and processor, and a holder
// answers only those that are its own. A later start walks the chain until
// its own instance answers.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/instance.h"

namespace isopow {

// The identity of a folder: its device and inode.
struct FolderKey {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FolderKey&) const = default;
};
std::optional<FolderKey> FolderKeyOf(const std::string& path);

// Names in the chain of an instance id: "SUM %ld" first, then "SUM %ld #2"...
constexpr int ChainLength = 32;
std::string ChainName(int32_t instanceId, int index);

// A request with the folder and processor of the start that sends it; the
// command (any bytes) follows two lines of numbers.
struct FramedRequest {
    FolderKey folder;
    int32_t cpu = 0;
    std::string command;
};
std::string FrameRequest(const FramedRequest& request);
std::optional<FramedRequest> UnframeRequest(const std::string& text);

// The names that this process holds as the one of its folder.
class Presence {
public:
    // Takes the lock of (folder, cpu) and, unless `lockOnly`, the first free
    // name of the chain of the instance id of (directory, cpu). None when
    // another process holds the lock (`*held` set) or a name cannot be had.
    ~Presence() { Close(); }

    static std::unique_ptr<Presence> Take(const FolderKey& folder, const std::string& directory, int32_t cpu,
                                          bool lockOnly, bool* held);

    // Becomes the one of processor `cpu` too (lock and chain name), waiting a
    // little for a holder of its lock to end; false when it cannot.
    bool AddProcessor(int32_t cpu);

    // Answers requests of its folder and processors with `handler` (on the
    // channels' threads), all others with "not mine".
    void Serve(std::function<std::string(const std::string& command)> handler);
    void Close();

    // The reply to a framed request (exposed for tests).
    std::string Reply(const std::string& request);

private:
    bool TakeName(int32_t cpu);

    FolderKey folder_;
    std::string directory_;
    std::vector<std::unique_ptr<platform::InstanceChannel>> locks_;  // one per processor
    std::vector<std::unique_ptr<platform::InstanceChannel>> names_;  // served names, one per processor
    std::mutex mutex_;
    std::set<int32_t> cpus_;
    std::function<std::string(const std::string&)> handler_;
};

// What became of a request handed to the one of a folder.
struct Delivery {
    enum Result {
        Answered,  // `answer` is its reply
        NotFound,  // no holder took it as its own (safe to try again)
        Silent,    // a holder took nothing in time
        Broken,    // taken, but its answer was lost
    } result = NotFound;
    std::string answer;
};

// One walk along the chain with `request`, until the time limit.
Delivery Deliver(int32_t instanceId, const FramedRequest& request, std::chrono::steady_clock::time_point deadline);

// Either this process becomes the one of (folder, cpu) (`presence`), or its
// command is handed to the one that is (`delivery`); `beforeAsking` runs
// once before the first request goes out. Neither when the names cannot be
// made.
struct Meeting {
    std::unique_ptr<Presence> presence;
    std::optional<Delivery> delivery;
};
Meeting Meet(const FolderKey& folder, const std::string& directory, int32_t cpu, const std::string& command,
             bool lockOnly, std::chrono::milliseconds timeout, const std::function<void()>& beforeAsking);

}  // namespace isopow
