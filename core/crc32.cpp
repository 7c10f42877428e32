/*
 * Both checksums run the same table-driven loop, one byte at a time; only start value, final
 * inversion and the stop at a NUL differ.
 */
#include "core/crc32.h"

namespace isopow {

uint32_t Crc32(std::string_view text) {
    uint32_t c = 0;
    for (char ch : text) {
        if (ch == '\0') break;
        c = (c >> 8) ^ Crc32Table[(c ^ static_cast<unsigned char>(ch)) & 0xFF];
    }
    return c;
}

uint32_t FileCrc32(std::string_view bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (char ch : bytes) c = (c >> 8) ^ Crc32Table[(c ^ static_cast<unsigned char>(ch)) & 0xFF];
    return c ^ 0xFFFFFFFFu;
}

}  // namespace isopow
