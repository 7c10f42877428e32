#pragma once
// The IsopowNet work server: a listener thread that serves many connections
// at once from the work files and user records (one event loop, so that one
// thread alone changes the records), and a clock thread that asks for the
// expiry pass once an hour.
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace isopow::net {

// Starts the clock and listener threads unless either runs.
void StartServer();

// One dialogue on an accepted non-blocking socket, as the listener serves
// each of its connections: 0 or an error code (not sent: see
// ReportServerError).
int32_t ServerDialogue(int socket);
// "Err=%d (%s)\n" to the client, and the same after the time and the peer's
// address to ERRORS.LOG.
void ReportServerError(int socket, int32_t code);
// A stamped-to-be work line for `user` of power `power` (0: any), reserved
// for the user; none when there is no free range.
std::optional<std::string> HandOutWork(int32_t user, int64_t power);
// True when the range of a "RESTA=t,s,e,..." text stays with `user`.
bool ConfirmRange(int32_t user, const std::string& text);
// A RESULT= text of `user`: a correctly stamped one is logged, and a done
// line ("Resta<t> <s> done in ..." or, for a block, "Resta<t> <s>-<e> done
// in ...") marks done those of its positions that are reserved to the user,
// adding its seconds to the user's total. 0, or the stamp's error code.
int32_t RecordResult(const std::string& text, int32_t user);
// Frees the reservations older than 30 counted days (or dated ahead of
// now).
void ExpireReservations();

// Most a dialogue may append to the user's log and WORKDONE.TXT together;
// a line beyond it ends the dialogue with ErrClient.
inline constexpr size_t DialogueLogLimit = 1 << 20;

// What strangers may hold of the server. Connections open at once, in all
// and from one address: one more is closed as soon as it is accepted.
inline constexpr int MaxConnections = 1024;
inline constexpr int MaxConnectionsPerAddress = 64;
// Ranges one dialogue may reserve (the most a client asks for is its
// Ranges setting, at most 128), and ranges one user may hold reserved and
// not done at once. Past them GETWORK= is answered as when no work is left.
inline constexpr int32_t MaxRangesPerDialogue = 128;
inline constexpr int32_t MaxRangesPerUser = 128;

// Tests: listen on 127.0.0.1 and on the port given (0: any free one)
// instead of every address and ServerPort.
void SetServerTestBinding(std::optional<int> port);
// The port the listener is bound to, once it listens (else 0).
int ServerBoundPort();

}  // namespace isopow::net
