/*
 * Turns short strings into marked, URL-safe text and back, with libsodium's secretbox and a key
 * file in the user's configuration folder. Encipher and Decipher both go through GetKey, which
 * starts the library, settles the folder, reads the key file and makes one only when it is
 * missing. The key is read from disk again whenever it is needed and held in a Key that wipes
 * itself, so none is cached between calls. Encipher and Decipher report failure as an empty
 * optional; SecretKeyProblem runs the same GetKey to hand out the reason.
 */
#include "platform/secret.h"

#include "platform/files.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace isopow::platform {
namespace {

constexpr int Base64Variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
// Must match both the length of SecretMark and the 2 that EncipheredLength adds.
constexpr size_t MarkLength = 2;
constexpr size_t Overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
// The header writes 24 and 16 as plain numbers; other sizes must stop the build, or IsEnciphered
// would measure against a wrong minimum.
static_assert(crypto_secretbox_NONCEBYTES == 24 && crypto_secretbox_MACBYTES == 16,
              "EncipheredLength counts a 24-byte nonce and a 16-byte tag");

// The key in memory, wiped when it goes.
struct Key {
    std::array<unsigned char, crypto_secretbox_KEYBYTES> bytes{};
    Key() = default;
    // No copies, so that the destructor wipes the only array holding the key.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    // A plain memset just before the object ends could be optimised away; sodium_memzero is not.
    ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

// sodium_init gives 0 the first time, 1 when already started and -1 on failure, hence the test for
// 0 or more.
bool SodiumReady() {
    // sodium_init is run once, whichever thread comes first.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::string KeyFolder() {
    const std::string config = UserConfigFolder();
    return config.empty() ? std::string() : config + "/isopow";
}

std::string Reason(const std::string& what, const std::string& path, int error) {
    return what + " " + path + " (" + std::strerror(error) + ")";
}

// The key's own folder exists, belongs to the user and is theirs alone.
bool MakeKeyFolder(const std::string& folder, std::string& problem) {
    if (std::string part; !MakePrivateFolders(folder, &part)) {
        problem = Reason("cannot create the folder", part, errno);
        return false;
    }
    // lstat looks at the name itself, so a symbolic link is refused even when it leads to a
    // folder.
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        problem = "the folder " + folder + " is not a plain folder";
        return false;
    }
    if (info.st_uid != geteuid()) {
        problem = "the folder " + folder + " belongs to another user";
        return false;
    }
    // The mask 07777 takes in the set-id and sticky bits too: a folder of mode 02700 is also
    // brought back to 0700.
    if ((info.st_mode & 07777) != 0700 && chmod(folder.c_str(), 0700) != 0) {
        problem = Reason("cannot make private the folder", folder, errno);
        return false;
    }
    return true;
}

enum class KeyFile { Missing, Refused, Read };

// Reads the key file when it is there and can be trusted.
KeyFile ReadKey(const std::string& path, Key& key, std::string& problem) {
    // O_NOFOLLOW makes a symbolic link fail to open, and O_NONBLOCK keeps a FIFO of this name from
    // hanging the open; the regular-file test below then refuses it.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // Missing is what lets GetKey make a new key, so just an absent name may give it; other
        // open errors are refusals.
        if (errno == ENOENT) return KeyFile::Missing;
        problem = Reason("cannot read the key file", path, errno);
        return KeyFile::Refused;
    }
    struct stat info {};
    KeyFile result = KeyFile::Refused;
    // The checks use the open descriptor, so they describe the very file that is read even if the
    // name changes hands meanwhile.
    if (fstat(fd, &info) != 0) {
        problem = Reason("cannot read the key file", path, errno);
    } else if (!S_ISREG(info.st_mode)) {
        problem = "the key file " + path + " is not a plain file";
    } else if (info.st_uid != geteuid()) {
        // Bits for group and others must be clear: 0640 & 077 leaves 040 and is refused, while
        // 0400 passes.
        problem = "the key file " + path + " belongs to another user";
    } else if ((info.st_mode & 077) != 0) {
        problem = "the key file " + path + " is open to other users (its mode must be 0600)";
    } else if (info.st_size != static_cast<off_t>(key.bytes.size())) {
        problem = "the key file " + path + " does not hold a key of " + std::to_string(key.bytes.size()) + " bytes";
    } else {
        size_t got = 0;
        // A read may return fewer bytes than asked, so the loop gathers them; an early end or an
        // error leaves `got` short and the key refused.
        while (got < key.bytes.size()) {
            const ssize_t n = read(fd, key.bytes.data() + got, key.bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (got == key.bytes.size())
            result = KeyFile::Read;
        else
            problem = "cannot read the key file " + path;
    }
    close(fd);
    return result;
}

// The mode is narrowed before a key byte is written, and the sync comes last, so the name is
// linked only to finished contents.
bool WriteKeyTo(int fd, const Key& key) {
    const std::string_view bytes(reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size());
    return fchmod(fd, 0600) == 0 && WriteAll(fd, bytes) && SyncFile(fd);
}

// Makes a new key file at `path` unless another process makes one first.
// The key is written whole to a temporary file and linked to its name,
// which fails when the name is taken: nobody reads a half-written key, and
// an existing key is never replaced.
bool MakeKey(const std::string& folder, const std::string& path, std::string& problem) {
    Key fresh;
    randombytes_buf(fresh.bytes.data(), fresh.bytes.size());
    // The temporary file sits in the key's own folder because a hard link cannot cross file
    // systems; mkostemp overwrites the X's in place.
    std::string temp = folder + "/secret.key.XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        problem = Reason("cannot create a key file in", folder, errno);
        return false;
    }
    const bool written = WriteKeyTo(fd, fresh);
    // Saved at once, since close and unlink may change errno.
    const int writeError = errno;
    close(fd);
    if (!written) {
        unlink(temp.c_str());
        problem = Reason("cannot write the key file", path, writeError);
        return false;
    }
    // EEXIST counts as success: another process's key is in place, and the fresh one is dropped
    // with its temporary file.
    bool made = link(temp.c_str(), path.c_str()) == 0 || errno == EEXIST;
    const int linkError = errno;
    unlink(temp.c_str());
    if (!made) {
        // A file system without hard links: create the name exclusively.
        const int direct = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (direct < 0) {
            if (errno == EEXIST) return true;
            problem = Reason("cannot create the key file", path, linkError);
            return false;
        }
        made = WriteKeyTo(direct, fresh);
        const int directError = errno;
        close(direct);
        if (!made) {
            // A partial file left under this name would be refused for its size from then on, and
            // no new key would be made.
            unlink(path.c_str());
            problem = Reason("cannot write the key file", path, directError);
            return false;
        }
    }
    SyncFolder(folder);
    return true;
}

// The user's key, read or made now; none (with the reason) when it cannot
// be had.
bool GetKey(Key& key, std::string& problem) {
    if (!SodiumReady()) {
        problem = "the cipher library cannot start";
        return false;
    }
    const std::string folder = KeyFolder();
    if (folder.empty()) {
        problem = "there is no home folder to keep the key in";
        return false;
    }
    if (!MakeKeyFolder(folder, problem)) return false;
    const std::string path = folder + "/secret.key";
    switch (ReadKey(path, key, problem)) {
        case KeyFile::Read: return true;
        case KeyFile::Refused: return false;
        case KeyFile::Missing: break;
    }
    if (!MakeKey(folder, path, problem)) return false;
    // The key is read back rather than taken from MakeKey, because another process's may have won
    // the name; both then use the one on disk.
    switch (ReadKey(path, key, problem)) {
        case KeyFile::Read: return true;
        case KeyFile::Refused: return false;
        case KeyFile::Missing: break;
    }
    problem = "the key file " + path + " went away as it was made";
    return false;
}

bool IsBase64UrlCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::string SecretKeyPath() {
    const std::string folder = KeyFolder();
    return folder.empty() ? std::string() : folder + "/secret.key";
}

std::string SecretKeyProblem() {
    Key key;
    std::string problem;
    return GetKey(key, problem) ? std::string() : problem;
}

std::optional<std::string> Encipher(const std::string& plain) {
    Key key;
    std::string problem;
    if (!GetKey(key, problem)) return std::nullopt;
    // The box is the nonce (24 bytes), the tag (16) and as many cipher bytes as plain ones. Five
    // characters make 45 bytes, 60 base64 characters and, with the mark, a text of 62.
    std::vector<unsigned char> box(Overhead + plain.size());
    unsigned char* nonce = box.data();
    // The nonce need not be secret, but it must not repeat under one key, or two texts could be
    // compared through their ciphers.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                          plain.size(), nonce, key.bytes.data());
    std::string text(sodium_base64_ENCODED_LEN(box.size(), Base64Variant), '\0');
    sodium_bin2base64(text.data(), text.size(), box.data(), box.size(), Base64Variant);
    // The encoded length counts a closing NUL, which must not stay in the string.
    text.resize(std::strlen(text.c_str()));
    return SecretMark + text;
}

std::optional<std::string> Decipher(const std::string& text) {
    if (!IsEnciphered(text) || !SodiumReady()) return std::nullopt;
    const char* const begin = text.data() + MarkLength;
    const size_t length = text.size() - MarkLength;
    std::vector<unsigned char> box(length);
    size_t size = 0;
    const char* end = nullptr;
    // Decoding can succeed and yet stop early, so `end` must reach the end of the text. The
    // minimum of 40 bytes keeps the subtractions below from wrapping.
    if (sodium_base642bin(box.data(), box.size(), begin, length, nullptr, &size, &end, Base64Variant) != 0 ||
        end != begin + length || size < Overhead)
        return std::nullopt;
    Key key;
    std::string problem;
    if (!GetKey(key, problem)) return std::nullopt;
    std::string plain(size - Overhead, '\0');
    const unsigned char* nonce = box.data();
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), nonce + crypto_secretbox_NONCEBYTES,
                                   size - crypto_secretbox_NONCEBYTES, nonce, key.bytes.data()) != 0)
        return std::nullopt;
    return plain;
}

bool IsEnciphered(const std::string& text) {
    // The least length is 2 + (40 * 4 + 2) / 3 = 56; passing it also lets Decipher take off the
    // mark without underflow.
    if (text.size() < EncipheredLength(0) || text.compare(0, MarkLength, SecretMark) != 0) return false;
    for (size_t i = MarkLength; i < text.size(); ++i)
        if (!IsBase64UrlCharacter(text[i])) return false;
    return true;
}

}  // namespace isopow::platform
