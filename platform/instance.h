#pragma once
// One running instance per name: the holder owns an abstract Unix socket of
// that name and answers one-line requests from later starts. Only processes
// of the same user are answered.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace isopow::platform {

class InstanceChannel {
public:
    // Handler called on the channel's own thread for each request line (no
    // line end); its result is sent back as the reply.
    using Handler = std::function<std::string(const std::string& request)>;

    ~InstanceChannel();

    // Tries to become the holder of `name`. None when another process holds
    // it already (or the socket cannot be made).
    static std::unique_ptr<InstanceChannel> Acquire(const std::string& name, bool* heldByOther);

    // Starts answering requests with `handler` on a thread of the channel.
    void Serve(Handler handler);

    // Stops answering and joins the thread; the name is released when the
    // channel is destroyed.
    void Close();

    // Sends `request` to the holder of `name` and returns its reply, or none
    // when no holder answers within `timeout`.
    static std::optional<std::string> Send(const std::string& name, const std::string& request,
                                           std::chrono::milliseconds timeout);

private:
    InstanceChannel() = default;
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace isopow::platform
