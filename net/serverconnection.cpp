/*
 * Drives one client connection as a state machine that never waits: received bytes are cut into
 * lines, each line goes to the dialogue, and its answers collect in replies_ until the socket
 * takes them. A connection starts in Talking, moves to Closing through End, and is over once the
 * replies are gone, sending has failed or closeBy_ has passed. The caller supplies the readiness
 * events and the current time, and calls HandleLines again while HasLines is true. ServerDialogue
 * is such a caller for a single socket, built on poll.
 */
#include "net/serverconnection.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "core/format.h"
#include "core/output.h"
#include "core/state.h"
#include "net/boundedlog.h"
#include "net/connection.h"
#include "net/errors.h"
#include "net/heldranges.h"
#include "net/server.h"

namespace isopow::net {

// The limits are fetched once here, so a connection keeps them to its end. Both time limits count
// from now, before a byte has come. The dialogue is handed replies_ itself and appends to it,
// which is why that member is declared before dialogue_ and outlives it.
ServerConnection::ServerConnection(int fd, std::string address, bool report, Clock::time_point now)
    : fd_(fd), address_(std::move(address)), report_(report), limits_(CurrentReaderLimits()) {
    reader_.Begin();
    reader_.start = reader_.lastData = now;
    dialogue_ = NewServerDialogue(replies_, address_);
}

void ServerConnection::Receive(Clock::time_point now) {
    // Bytes not yet handled must stay, because the assign below replaces the whole buffer; the
    // socket simply stays readable until they are done.
    if (!Talking() || HasLines()) return;
    // A peer that keeps sending is cut at the total limit all the same (the
    // silence limit is for when nothing comes).
    if (now - reader_.start >= limits_.total) {
        PrintText("Server: too long connection\n");
        End(ErrTimeout, now);
        return;
    }
    char buffer[ReceiveBufferSize];
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) {
        received_.assign(buffer, static_cast<size_t>(got));
        offset_ = 0;
        reader_.lastData = now;
        spoke_ = true;
    } else if (got == 0) {
        // Only noted here: HandleLines turns it into ErrClient, and not after an END, since the
        // dialogue has then stopped Talking.
        eof_ = true;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        broken_ = true;
        End(ErrClient, now);
        return;
    }
    HandleLines(now);
}

void ServerConnection::HandleLines(Clock::time_point now) {
    // With 40 short lines in one buffer, 32 are handled now and 8 stay from offset_ on; HasLines
    // then stays true and the caller comes back for them.
    for (int n = 0; n < LinesPerTurn && Talking(); ++n) {
        if (offset_ >= received_.size()) {
            // The lines before the end of the stream are handled; the end
            // without END is a failed dialogue, at once.
            if (eof_) End(ErrClient, now);
            break;
        }
        size_t used = 0;
        ReadResult got = NextLineFromBytes(reader_, received_.data() + offset_, received_.size() - offset_, &used);
        offset_ += used;
        if (got.kind == ReadResult::Error) {
            End(got.code, now);
        } else if (got.kind == ReadResult::Line) {
            bool ended = false;
            if (const int32_t code = dialogue_->Line(got.text, ended))
                End(code, now);
            else if (ended)
                End(0, now);
        }
    }
    if (offset_ >= received_.size()) {
        received_.clear();
        offset_ = 0;
    }
    Send();
    // Measured after Send, so only what the socket refused counts against the 65536 bytes. The
    // queue is dropped and broken_ set before End, which therefore sends no error line but still
    // logs it when report_ is on.
    if (Talking() && replies_.size() > ReplyQueueLimit) {
        NoticeBound(Bound::Replies,
                    Format("Server: %s leaves more than %zu bytes of replies unread; its connection "
                           "is closed\n",
                           address_.c_str(), ReplyQueueLimit),
                    true, address_, dialogue_->User());
        replies_.clear();
        broken_ = true;
        End(ErrClient, now);
    }
}

void ServerConnection::Send() {
    while (!replies_.empty() && !broken_) {
        const ssize_t sent = ::send(fd_, replies_.data(), replies_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            replies_.erase(0, static_cast<size_t>(sent));
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else {
            broken_ = true;
        }
    }
    if (broken_) {
        replies_.clear();
        // Only a Closing connection is finished by a failed send; one still Talking loses its
        // replies and goes on reading until something calls End.
        if (state_ == State::Closing) state_ = State::Over;
    }
}

void ServerConnection::CheckTime(Clock::time_point now) {
    if (state_ == State::Closing && now >= closeBy_) {
        state_ = State::Over;
        return;
    }
    // Lines already received are served before a limit is applied.
    if (!Talking() || HasLines()) return;
    if (now - reader_.start >= limits_.total) {
        PrintText("Server: too long connection\n");
        End(ErrTimeout, now);
    } else if (now - reader_.lastData >= limits_.delay) {
        PrintText("Server: too long delay\n");
        End(ErrTimeout, now);
    }
}

ServerConnection::Clock::time_point ServerConnection::Deadline() const {
    switch (state_) {
        case State::Talking: return std::min(reader_.start + limits_.total, reader_.lastData + limits_.delay);
        case State::Closing: return closeBy_;
        case State::Over: break;
    }
    return Clock::time_point::min();
}

void ServerConnection::End(int32_t code, Clock::time_point now) {
    // The state changes before Send runs, because Send turns only a Closing connection into Over
    // when the peer is gone.
    state_ = State::Closing;
    code_ = code;
    // What is still queued (and the error line) goes within the silence
    // limit, or not at all.
    closeBy_ = now + limits_.delay;
    if (!spoke_ && code == ErrClient && report_) {
        // Closed (or reset) before a byte came: no dialogue to log. A flood
        // of them would fill ERRORS.LOG and push out what matters.
        NoticeBound(Bound::Silent,
                    Format("Server: a connection from %s ended before it sent anything; such connections are "
                           "counted here, not logged one by one\n",
                           address_.c_str()),
                    true, address_);
        return;
    }
    if (code != 0 && report_) {
        const std::string text = Format("Err=%d (%s)\n", code, ErrorText(code));
        if (!broken_) replies_ += text;
        AppendErrorsLog(ErrorsLinePrefix(address_, dialogue_->User()) + text);
    }
    Send();
}

std::string PeerAddress(int fd) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return "?";
    if (peer.ss_family != AF_INET) return "local";
    char text[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr, text, sizeof text);
    return text;
}

int32_t ServerDialogue(int socket) {
    // The reserved ranges are counted from the rows as they are now.
    RebuildHeldRanges();
    using Clock = ServerConnection::Clock;
    ServerConnection connection(socket, PeerAddress(socket), false, Clock::now());
    while (!connection.Over()) {
        if (ShuttingDown) return 0;
        const auto now = Clock::now();
        connection.CheckTime(now);
        if (connection.Over()) break;
        if (connection.HasLines()) {
            connection.HandleLines(now);
            continue;
        }
        // Wait for the socket, at most until the next limit, and look at
        // ShuttingDown at least ten times a second.
        const auto wait = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(connection.Deadline() - now),
                                     std::chrono::milliseconds(1), std::chrono::milliseconds(100));
        pollfd fd{socket,
                  static_cast<short>((connection.Talking() ? POLLIN : 0) | (connection.HasReplies() ? POLLOUT : 0)), 0};
        // A timeout and an interrupted poll both just go round again, where CheckTime looks at the
        // clock. The wait is rounded up and at least 1 ms, so 0.3 ms left does not become a poll
        // of 0 that spins.
        if (::poll(&fd, 1, static_cast<int>(wait.count())) <= 0) continue;
        if (fd.revents & POLLOUT) connection.Send();
        if (fd.revents & (POLLIN | POLLHUP | POLLERR)) {
            if (connection.Talking())
                connection.Receive(Clock::now());
            else
                connection.Send();
        }
    }
    return connection.Code();
}

void ReportServerError(int socket, int32_t code) {
    const std::string text = Format("Err=%d (%s)\n", code, ErrorText(code));
    SendLine(socket, text);
    AppendErrorsLog(ErrorsLinePrefix(PeerAddress(socket), -1) + text);
}

}  // namespace isopow::net
