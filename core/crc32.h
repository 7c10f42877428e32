#pragma once
// The result-line checksum: reflected polynomial 0xEDB88320, start value 0,
// no final inversion ("abc" gives CA6598D0).
#include <array>
#include <cstdint>
#include <string_view>

namespace isopow {

inline constexpr std::array<uint32_t, 256> MakeCrc32Table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
    return table;
}

inline constexpr std::array<uint32_t, 256> Crc32Table = MakeCrc32Table();

// Checksum of the bytes of `text` up to its end (or its first NUL).
uint32_t Crc32(std::string_view text);

// The common CRC-32 of every byte of `bytes` (start value and final
// inversion all ones: zero bytes do not give zero), for binary files.
uint32_t FileCrc32(std::string_view bytes);

}  // namespace isopow
