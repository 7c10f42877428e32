#pragma once
// The TCP plumbing of the IsopowNet client and server: the online check,
// the connection to the work server (directly or through an HTTP proxy's
// CONNECT tunnel), the proxy handshake, sending lines and the computer's own
// address. IPv4 stream sockets only.
#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace isopow::net {

inline constexpr int DefaultServerPort = 21;

// True when a connection may be attempted: always with DIALUP 0 or 2; with
// 1 when the network is up (see SetOnlineCheck).
bool InternetAvailable();
// Replaces the check of DIALUP 1 (tests); nullptr restores the system's.
void SetOnlineCheck(bool (*check)());

// The decimal value of a port text; 0, a negative value, a value above
// 65535 or a non-number gives 21.
int ParsePort(std::string_view text);
// Fills the IPv4 address of `address` (0 first): a dotted quad directly,
// otherwise the first address of a host-name lookup. False for an empty
// name or a failed lookup.
bool ResolveHost(const std::string& name, sockaddr_in& address);
// One line of the proxy handshake, its line feed replaced by the end of the
// text (a carriage return before it stays): its length, or ErrProxy when the
// connection ends, fails or stays silent past the reader's limits, or the
// line would need `limit` characters or more.
int ReadProxyLine(int socket, std::string& line, size_t limit);
// Sends the whole text (callers include the line feed); a partial send is
// finished, waiting a little for room. The result is not examined: a lost
// line shows as the peer's silence.
void SendLine(int socket, std::string_view text);
// Fills in the computer's own IPv4 address when the address part is 0.
void FindLocalAddress(sockaddr_in& address);

// One attempt to reach the work server and hold the client dialogue: 0 once
// a connection was tried (whatever the dialogue gave), or
// ErrAlreadyConnected, ErrNotConnected, ErrNoSocket or ErrProxy when it
// stopped before a usable connection. Client thread only.
int32_t ConnectToServer();
// Forgets the once-only messages and the failure count (tests).
void ResetConnectionGuard();

}  // namespace isopow::net
