#pragma once
// The password at rest: ISOPOW.INI and the outbox LOG.TXT keep it
// enciphered with a key of the user's own, kept outside the working
// directory. Values that earlier versions wrote in plain text still read.
#include <cstddef>
#include <optional>
#include <string>

namespace isopow {

// The longest password that can be stored: "Password=" or "PASSWORD=" and
// its enciphered form fill a line of 254 characters.
inline constexpr size_t MaxStoredPasswordLength = 142;

// At start: Password from ISOPOW.INI; a plain value is rewritten enciphered.
// A value that cannot be deciphered leaves Password empty (with a message
// line) and stays in the file.
void LoadPassword();
// Password = plain, written to ISOPOW.INI enciphered. Without a key the
// password is kept for this run only; a password longer than
// MaxStoredPasswordLength is refused and Password keeps its value. Either
// way nothing is written and a message line tells why.
void StorePassword(const std::string& plain);
// Queues "PASSWORD=" with the old password, enciphered, in LOG.TXT for the
// client to present to the server; false when it was not stored (too long,
// no key, the outbox cannot be written), with a message line.
bool QueueOldPassword(const std::string& old);
// Ten characters drawn from 0-9, A-Z, a-z (the User Information dialog's
// Random Password, and the password a network client makes for itself).
std::string RandomPassword();

}  // namespace isopow
