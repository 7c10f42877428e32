#pragma once
// One connection of the work server: the bytes it receives cut into lines by
// its own line reader, the dialogue that answers them, the replies queued
// until the socket takes them, and the dialogue's time limits. Nothing in it
// waits: the listener's event loop drives every open connection on its one
// thread, and ServerDialogue drives a single one.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "net/linereader.h"

namespace isopow::net {

// Replies a peer leaves unread past this (beyond what its socket holds) end
// its connection.
inline constexpr size_t ReplyQueueLimit = size_t{64} << 10;
// Lines of one connection handled before the others have their turn.
inline constexpr int LinesPerTurn = 32;

// The dialogue of one connection (net/server.cpp).
class LineHandler {
public:
    virtual ~LineHandler() = default;
    // One complete line: 0, or the error code that ends the dialogue;
    // `ended` on END.
    virtual int32_t Line(const std::string& line, bool& ended) = 0;
    // The user number the dialogue has named, or -1.
    virtual int32_t User() const = 0;
};
// A dialogue with the peer at `address` whose replies are appended to
// `replies`.
std::unique_ptr<LineHandler> NewServerDialogue(std::string& replies, const std::string& address);

class ServerConnection {
public:
    using Clock = std::chrono::steady_clock;
    // `fd`: a connected non-blocking socket, left open at the end (the
    // owner closes it). `address`: the peer's, for the logs. With `report`,
    // a dialogue that fails sends "Err=%d (%s)\n" and logs it in ERRORS.LOG
    // (one that ends before the peer sent a byte is only counted in a
    // notice).
    ServerConnection(int fd, std::string address, bool report, Clock::time_point now);
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    int Fd() const { return fd_; }
    const std::string& Address() const { return address_; }

    // The socket is readable (or closed, or failed): unless bytes received
    // before still wait, reads one buffer of it and handles its lines.
    void Receive(Clock::time_point now);
    // Handles the next lines of the bytes received (LinesPerTurn at most).
    void HandleLines(Clock::time_point now);
    // Sends what the socket takes of the replies.
    void Send();
    // Ends the dialogue at its time limits.
    void CheckTime(Clock::time_point now);

    // The dialogue goes on: it reads.
    bool Talking() const { return state_ == State::Talking; }
    // Bytes received wait to be handled.
    bool HasLines() const { return Talking() && (offset_ < received_.size() || eof_); }
    bool HasReplies() const { return !replies_.empty(); }
    // Nothing is left to do: the socket may be closed.
    bool Over() const { return state_ == State::Over || (state_ == State::Closing && replies_.empty()); }
    // When CheckTime next has something to do.
    Clock::time_point Deadline() const;
    // How the dialogue ended: 0 or its error code.
    int32_t Code() const { return code_; }

private:
    enum class State { Talking, Closing, Over };
    void End(int32_t code, Clock::time_point now);

    int fd_;
    std::string address_;
    bool report_;
    ReaderLimits limits_;
    LineReader reader_{Side::Server};
    std::string replies_;
    std::unique_ptr<LineHandler> dialogue_;
    std::string received_;  // the last buffer read
    size_t offset_ = 0;     // what of it is handled
    bool spoke_ = false;    // a byte has come
    bool eof_ = false;      // the peer has closed its side
    bool broken_ = false;   // sending failed: the peer is gone
    State state_ = State::Talking;
    int32_t code_ = 0;
    Clock::time_point closeBy_{};  // Closing: the replies left go by then or not at all
};

// The peer's IPv4 address in dotted form ("local" for another kind of
// socket, "?" when it is not known).
std::string PeerAddress(int fd);

}  // namespace isopow::net
