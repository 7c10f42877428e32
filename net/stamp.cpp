#include "net/stamp.h"

#include <cstdio>

#include "core/crc32.h"
#include "net/errors.h"
#include "net/text.h"

namespace isopow::net {

namespace {

// CRC-32 over every byte of `text` (a NUL included: a line's bytes are what
// the peer stamped).
uint32_t CrcOf(std::string_view text) {
    uint32_t crc = 0;
    for (unsigned char c : text) crc = Crc32Table[(crc ^ c) & 0xFFu] ^ (crc >> 8);
    return crc;
}

}  // namespace

std::string StampLine(std::string_view text) {
    char stamp[24];
    std::snprintf(stamp, sizeof stamp, " S%d:%08X\n", StampVersion, static_cast<unsigned>(CrcOf(text)));
    std::string line(text);
    line += stamp;
    return line;
}

int32_t CheckLineStamp(std::string_view line) {
    if (line.empty()) return ErrNoChecksum;
    size_t p = 0;
    for (;; ++p) {
        if (line.size() - p < 11) return ErrNoChecksum;
        if (line[p] == ' ' && line[p + 1] == 'S' && line[p + 3] == ':') break;
    }
    uint32_t value = 0;
    for (size_t i = p + 4; i < p + 12; ++i) {
        // Fewer than eight characters after the colon: the missing ones are
        // not hexadecimal digits.
        const int d = i < line.size() ? HexDigit(line[i]) : -1;
        if (d < 0) return ErrBadChecksum;
        value = value << 4 | static_cast<uint32_t>(d);
    }
    if (line[p + 2] != '0' + StampVersion) return ErrBadVersion;
    return CrcOf(line.substr(0, p)) == value ? 0 : ErrBadChecksum;
}

uint32_t PasswordCheckValue(std::string_view password) { return CrcOf(password); }

}  // namespace isopow::net
