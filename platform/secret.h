#pragma once
// Short secrets kept at rest enciphered with a key of the user's own: 32
// random bytes in "$XDG_CONFIG_HOME/isopow/secret.key" (XDG_CONFIG_HOME,
// when unset or not absolute, is $HOME/.config). The folder is made private
// (0700) and the key file is created once, readable by its owner only
// (0600); two processes starting together end up with the same key.
//
// A key file that is there but cannot be trusted (not a regular file,
// another owner, readable or writable by group or others, not 32 bytes) is
// neither used nor replaced: the values it enciphered may still be wanted,
// so its owner is told and decides.
//
// The cipher is libsodium's secretbox (XSalsa20 with Poly1305), with a fresh
// random nonce for each value; the text form is "~1" followed by the
// unpadded URL-safe base64 of nonce and ciphertext.
#include <cstddef>
#include <optional>
#include <string>

namespace isopow::platform {

// The mark that begins every enciphered text.
inline constexpr const char* SecretMark = "~1";

// The length of the text that Encipher makes of `plainLength` characters.
constexpr size_t EncipheredLength(size_t plainLength) {
    // Mark, then base64 of 24 nonce bytes, 16 tag bytes and the plain text.
    const size_t bytes = 24 + 16 + plainLength;
    return 2 + (bytes * 4 + 2) / 3;
}

// Where the key is kept; empty when there is no home folder to put it in.
std::string SecretKeyPath();

// Why no key can be had, in a few words with the file's name (for a message
// line); empty when the key is there or has been made now.
std::string SecretKeyProblem();

// `plain` enciphered with the user's key; none when no key can be had.
std::optional<std::string> Encipher(const std::string& plain);

// The plain text of what Encipher made; none when `text` is not in that
// form, was made with another key or has been altered, or when no key can
// be had.
std::optional<std::string> Decipher(const std::string& text);

// True when `text` has the form Encipher gives (the mark, then enough
// characters of the URL-safe base64 alphabet); it may still fail to
// decipher. A plain value of that form is taken as enciphered.
bool IsEnciphered(const std::string& text);

}  // namespace isopow::platform
