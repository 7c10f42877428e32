/*
 * Keeps one instance per folder and processor number, and lets a later start hand its command to
 * the one already running. Meet first tries Presence::Take; when the lock is held, Deliver asks
 * along a chain of names, and the Reply of each holder runs the handler only for a folder and
 * processor it owns. The lock decides ownership, while the names, which instances of different
 * folders can share, only serve to reach the owner. mutex_ guards the handler and the lists of a
 * Presence in use.
 */
#include "core/instances.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <random>
#include <thread>

#include "core/format.h"
#include "core/startup.h"

namespace isopow {
namespace {

using Clock = std::chrono::steady_clock;
using platform::InstanceChannel;

constexpr const char* Mine = "MINE\n";
constexpr const char* NotMine = "NOTMINE\n";

// Device and inode stand for the folder, so two paths to the same directory meet at one lock.
std::string LockName(const FolderKey& folder, int32_t cpu) {
    return Format("isopow folder %" PRIx64 " %" PRIx64 " %d", folder.device, folder.inode, cpu);
}

std::chrono::milliseconds Left(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

}  // namespace

std::optional<FolderKey> FolderKeyOf(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return std::nullopt;
    return FolderKey{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

std::string ChainName(int32_t instanceId, int index) {
    const long id = static_cast<long>(instanceId);
    return index == 0 ? Format("SUM %ld", id) : Format("SUM %ld #%d", id, index + 1);
}

std::string FrameRequest(const FramedRequest& r) {
    return Format("FOLDER %" PRIu64 " %" PRIu64 "\nCPU %d\n", r.folder.device, r.folder.inode, r.cpu) + r.command;
}

std::optional<FramedRequest> UnframeRequest(const std::string& text) {
    FramedRequest r;
    const size_t first = text.find('\n');
    if (first == std::string::npos) return std::nullopt;
    const size_t second = text.find('\n', first + 1);
    if (second == std::string::npos) return std::nullopt;
    const std::string folder = text.substr(0, first), cpu = text.substr(first + 1, second - first - 1);
    int used = 0;
    // %n stores how many characters were read and is not counted in the result, so comparing it
    // with the length refuses a line with trailing text, such as "FOLDER 5 12x".
    if (std::sscanf(folder.c_str(), "FOLDER %" SCNu64 " %" SCNu64 "%n", &r.folder.device, &r.folder.inode, &used) !=
            2 ||
        static_cast<size_t>(used) != folder.size())
        return std::nullopt;
    used = 0;
    if (std::sscanf(cpu.c_str(), "CPU %" SCNd32 "%n", &r.cpu, &used) != 1 || static_cast<size_t>(used) != cpu.size())
        return std::nullopt;
    // Only the first two line ends were used up, so the command may hold line ends of its own.
    r.command = text.substr(second + 1);
    return r;
}

// The lock comes before the name, so an instance asks for a name only once it owns the folder and
// processor. If no name can be had, p is destroyed on return and the lock object with it.
std::unique_ptr<Presence> Presence::Take(const FolderKey& folder, const std::string& directory, int32_t cpu,
                                         bool lockOnly, bool* held) {
    *held = false;
    auto lock = InstanceChannel::Acquire(LockName(folder, cpu), held, false);
    if (!lock) return nullptr;
    std::unique_ptr<Presence> p(new Presence);
    p->folder_ = folder;
    p->directory_ = directory;
    p->locks_.push_back(std::move(lock));
    p->cpus_.insert(cpu);
    if (!lockOnly && !p->TakeName(cpu)) return nullptr;
    return p;
}

bool Presence::TakeName(int32_t cpu) {
    const int32_t id = ComputeInstanceId(directory_, cpu);
    for (int i = 0; i < ChainLength; ++i) {
        bool held = false;
        auto channel = InstanceChannel::Acquire(ChainName(id, i), &held);
        if (channel) {
            std::lock_guard<std::mutex> lock(mutex_);
            // When AddProcessor takes a name after Serve has run, the new name must start
            // answering here; before that, Serve itself starts it.
            if (handler_) channel->Serve([this](const std::string& r) { return Reply(r); });
            names_.push_back(std::move(channel));
            return true;
        }
        if (!held) return false;
    }
    return false;  // the whole chain is held by instances of other folders
}

bool Presence::AddProcessor(int32_t cpu) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (cpus_.count(cpu)) return true;
    }
    // A request acting on the files for that processor ends soon.
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    std::unique_ptr<InstanceChannel> exact;
    // Only a held lock is worth waiting for; another failure ends the loop at once. mutex_ stays
    // free meanwhile, so Reply can go on answering.
    for (;;) {
        bool held = false;
        exact = InstanceChannel::Acquire(LockName(folder_, cpu), &held, false);
        if (exact || !held || Clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!exact) return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        locks_.push_back(std::move(exact));
        cpus_.insert(cpu);
    }
    return TakeName(cpu);
}

std::string Presence::Reply(const std::string& request) {
    const auto r = UnframeRequest(request);
    std::function<std::string(const std::string&)> handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!r || !(r->folder == folder_) || !cpus_.count(r->cpu) || !handler_) return NotMine;
        // The copy lets the handler run without mutex_, so it may call AddProcessor, which locks
        // it.
        handler = handler_;
    }
    return Mine + handler(r->command);
}

// Setting handler_ and starting the names under one lock leaves no gap: a name added at the same
// time either finds handler_ set or is already in names_.
void Presence::Serve(std::function<std::string(const std::string& command)> handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
    for (auto& name : names_) name->Serve([this](const std::string& r) { return Reply(r); });
}

void Presence::Close() {
    std::vector<platform::InstanceChannel*> channels;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& c : names_) channels.push_back(c.get());
    }
    // Closed without mutex_, which a Reply under way may need. The pointers stay good because
    // names_ only grows while the Presence lives.
    for (auto* c : channels) c->Close();
}

Delivery Deliver(int32_t instanceId, const FramedRequest& request, Clock::time_point deadline) {
    const std::string framed = FrameRequest(request);
    for (int i = 0; i < ChainLength; ++i) {
        const auto exchange = InstanceChannel::Ask(ChainName(instanceId, i), framed, Left(deadline));
        switch (exchange.outcome) {
            case InstanceChannel::Outcome::NoHolder:
            case InstanceChannel::Outcome::Refused: continue;
            case InstanceChannel::Outcome::NotTaken: return {};
            case InstanceChannel::Outcome::Silent: return {Delivery::Silent, {}};
            case InstanceChannel::Outcome::Broken: return {Delivery::Broken, {}};
            case InstanceChannel::Outcome::Answered:
                // The test is for a prefix, since "NOTMINE" also contains "MINE"; 5 is the length
                // of "MINE" with its line end.
                if (exchange.reply.rfind(Mine, 0) == 0) return {Delivery::Answered, exchange.reply.substr(5)};
                continue;  // another folder's instance under a colliding name
        }
    }
    return {};
}

Meeting Meet(const FolderKey& folder, const std::string& directory, int32_t cpu, const std::string& command,
             bool lockOnly, std::chrono::milliseconds timeout, const std::function<void()>& beforeAsking) {
    const auto deadline = Clock::now() + timeout;
    // Seeded by process id, so that starts waiting on the same lock retry after differing pauses
    // of 2 to 19 ms.
    std::minstd_rand jitter(static_cast<unsigned>(getpid()));
    bool asked = false;
    for (;;) {
        bool held = false;
        Meeting m;
        m.presence = Presence::Take(folder, directory, cpu, lockOnly, &held);
        if (m.presence || !held) return m;
        if (!asked && beforeAsking) beforeAsking();
        asked = true;
        // The one of this folder may be between its lock and its name, or
        // just ending: look again until it answers or the lock is free.
        Delivery d = Deliver(ComputeInstanceId(directory, cpu), {folder, cpu, command}, deadline);
        if (d.result == Delivery::NotFound && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2 + jitter() % 18));
            continue;
        }
        // The lock is held, so somebody is there: running out of time without reaching them counts
        // as Silent, not NotFound.
        if (d.result == Delivery::NotFound) d.result = Delivery::Silent;
        m.delivery = d;
        return m;
    }
}

}  // namespace isopow
