#pragma once
// The listener's event loop: accepts connections on the listening socket
// and serves every open one at once, each by its own ServerConnection, all
// on the listener thread (so that one thread alone changes the records). It
// holds the number of connections open at once to MaxConnections, and to
// MaxConnectionsPerAddress from one address, and runs the expiry pass when
// it is due.
namespace isopow::net {

// Serves a bound, listening, non-blocking socket until ShuttingDown; the
// connections still open then are closed.
void ServeConnections(int listener);

}  // namespace isopow::net
