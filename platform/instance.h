#pragma once
// One holder per name: the holder owns an abstract Unix socket of that name
// and may answer requests of later starts. A request is the bytes the sender
// writes before it shuts its side down; the holder first sends a mark that
// it has taken the request, then the reply and a closing NUL, so that the
// sender can tell a request that was never taken (safe to send again) from
// one whose answer was lost. Only processes of the same user are answered.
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
    // it already (or the socket cannot be made). A name taken without
    // `listen` is a lock only: requests to it find no holder.
    static std::unique_ptr<InstanceChannel> Acquire(const std::string& name, bool* heldByOther, bool listen = true);

    // Starts answering requests with `handler` on a thread of the channel.
    void Serve(Handler handler);

    // Stops answering and joins the thread; the name is released when the
    // channel is destroyed.
    void Close();

    // What became of a request.
    enum class Outcome {
        NoHolder,  // nobody holds the name (or only as a lock)
        Refused,   // the holder does not answer this account
        NotTaken,  // the holder closed the connection before taking it
        Silent,    // the holder took nothing within the time limit
        Broken,    // taken, but the reply did not arrive whole
        Answered,
    };
    struct Exchange {
        Outcome outcome = Outcome::NoHolder;
        std::string reply;  // when Answered
    };

    // Sends `request` to the holder of `name`; within `timeout` as a whole.
    static Exchange Ask(const std::string& name, const std::string& request, std::chrono::milliseconds timeout);

    // The reply of Ask, or none when it was not Answered.
    static std::optional<std::string> Send(const std::string& name, const std::string& request,
                                           std::chrono::milliseconds timeout);

private:
    InstanceChannel() = default;
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace isopow::platform
