#pragma once
// The 32-bit little-endian fields of the binary files (checkpoints),
// whatever the byte order of the machine.
#include <cstdint>
#include <string>

namespace isopow::platform {

// Appends the four bytes of `value`, lowest first.
inline void PutLittleEndian32(std::string* out, int32_t value) {
    const auto u = static_cast<uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8) out->push_back(static_cast<char>((u >> shift) & 0xFF));
}

// The field whose four bytes start at `bytes`.
inline int32_t GetLittleEndian32(const char* bytes) {
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return static_cast<int32_t>(u);
}

// Writes the four bytes of `value` at `bytes`, lowest first.
inline void SetLittleEndian32(char* bytes, int32_t value) {
    const auto u = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((u >> (8 * i)) & 0xFF);
}

}  // namespace isopow::platform
