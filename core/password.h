#pragma once
// The password at rest: ISOPOW.INI and the outbox LOG.TXT keep it
// enciphered with a key of the user's own, kept outside the working
// directory. Values that earlier versions wrote in plain text still read.
#include <cstddef>
#include <optional>
#include <string>

namespace isopow {

// The longest password that is stored: its enciphered form must fit one
// line of the settings file.
inline constexpr size_t MaxStoredPasswordLength = 142;

// At start: Password from ISOPOW.INI; a plain value is rewritten enciphered.
void LoadPassword();
// Password = plain, written to ISOPOW.INI enciphered.
void StorePassword(const std::string& plain);
// Queues "PASSWORD=" with the old password, enciphered, in LOG.TXT for the
// client to present to the server; false when it was not stored.
bool QueueOldPassword(const std::string& old);

}  // namespace isopow
