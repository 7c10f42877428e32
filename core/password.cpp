/*
 * Keeps the password enciphered in ISOPOW.INI and queues a replaced one, enciphered too, for
 * sending. The working copy is the Password variable; loading fills it from the file, and storing
 * sets it before enciphering is tried. A missing key or an over-long value therefore ends in a
 * message line, not in a cut or unreadable record.
 */
#include "core/password.h"

#include <random>

#include "core/format.h"
#include "core/linefile.h"
#include "core/output.h"
#include "core/settings.h"
#include "platform/secret.h"

namespace isopow {

namespace {

// "Password=" and "PASSWORD=" take 9 characters of a line.
constexpr size_t KeyLength = 9;
// Pins the limit from both sides: 142 characters must fit behind the 9 of the key, and 143 must
// not. A change to the line length or the enciphered form stops the build here.
static_assert(KeyLength + platform::EncipheredLength(MaxStoredPasswordLength) <= MaxLineLength &&
                  KeyLength + platform::EncipheredLength(MaxStoredPasswordLength + 1) > MaxLineLength,
              "MaxStoredPasswordLength is the longest password whose line fits");

// Why no key can be had, for a message line.
std::string KeyProblem() {
    const std::string problem = platform::SecretKeyProblem();
    return problem.empty() ? std::string("no key") : problem;
}

// Reads the file's value, not the variable, so callers can compare the two. GetSetting keeps size
// - 1 characters, hence the + 1.
std::string StoredValue() { return GetSetting(Password.Key(), Password.MaxChars() + 1); }

}  // namespace

void LoadPassword() {
    const std::string stored = StoredValue();
    if (platform::IsEnciphered(stored)) {
        if (auto plain = platform::Decipher(stored)) {
            Password.Set(*plain);
            return;
        }
        // Another user's key, a key made anew or a damaged value: the file
        // keeps it, in case the right key comes back.
        Password.Set("");
        // An empty problem means that a key was there but did not fit the value.
        const std::string problem = platform::SecretKeyProblem();
        PrintText("The stored password cannot be read, please enter it again in User Information (" +
                  (problem.empty() ? std::string("made with another key, or damaged") : problem) + ").\n");
        return;
    }
    // Empty, or plain text from an earlier version.
    Password.Set(stored);
    if (stored.empty()) return;
    // Password is already set, so the long value serves this run; just the rewrite is skipped.
    if (stored.size() > MaxStoredPasswordLength) {
        PrintText(Format("The password in ISOPOW.INI stays in plain text: it is longer than %zu characters.\n",
                         MaxStoredPasswordLength));
        return;
    }
    if (auto text = platform::Encipher(stored)) {
        SetSetting(Password.Key(), *text);
        return;
    }
    PrintText("The password in ISOPOW.INI stays in plain text: " + KeyProblem() + ".\n");
}

void StorePassword(const std::string& plain) {
    if (plain.size() > MaxStoredPasswordLength) {
        // A cut ciphertext could never be read again.
        PrintText(Format("The password was not saved: it is longer than %zu characters.\n", MaxStoredPasswordLength));
        return;
    }
    Password.Set(plain);
    const std::string stored = StoredValue();
    if (plain.empty()) {
        // No password is no secret.
        if (!stored.empty()) SetSetting(Password.Key(), "");
        return;
    }
    // A value that cannot be deciphered yields an empty optional, which equals no password, so it
    // is replaced. So is a plain text value, even when it is the same password.
    if (platform::IsEnciphered(stored) && platform::Decipher(stored) == plain) return;
    if (auto text = platform::Encipher(plain)) {
        SetSetting(Password.Key(), *text);
        return;
    }
    // The file still has its former value, which the next start will read.
    PrintText("The password could not be saved and is kept for this run only: " + KeyProblem() + ".\n");
}

bool QueueOldPassword(const std::string& old) {
    // "PASSWORD=" is as long as "Password=", so the same limit holds.
    if (old.size() > MaxStoredPasswordLength) {
        PrintText(
            Format("The old password was not queued: it is longer than %zu characters.\n", MaxStoredPasswordLength));
        return false;
    }
    auto text = platform::Encipher(old);
    if (!text) {
        PrintText("The old password could not be queued: " + KeyProblem() + ".\n");
        return false;
    }
    return QueueForSending("PASSWORD=" + *text);
}

std::string RandomPassword() {
    static constexpr char Alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::random_device device;
    // Both bounds are inclusive and sizeof counts the terminator: 63 - 2 = 61, the index of the
    // last of 62 characters.
    std::uniform_int_distribution<size_t> pick(0, sizeof Alphabet - 2);
    std::string password;
    for (int i = 0; i < 10; ++i) password += Alphabet[pick(device)];
    return password;
}

}  // namespace isopow
