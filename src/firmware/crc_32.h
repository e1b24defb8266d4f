#ifndef KLV05_FIRMWARE_CRC_32_H
#define KLV05_FIRMWARE_CRC_32_H

// CRC-32, the reflected form with polynomial 0xEDB88320, table driven.

#include <QByteArrayView>

#include <array>
#include <cstdint>

namespace klv05::firmware {

inline constexpr uint32_t kCrc32Polynomial = 0xEDB88320u;

// The 256-entry table, built once at compile time.
const std::array<uint32_t, 256>& Crc32Table();

// One byte through the register; no inversion.
inline uint32_t Crc32Step(uint32_t reg, uint8_t byte)
{
    return (reg >> 8) ^ Crc32Table()[(reg ^ byte) & 0xFFu];
}

// Every byte through the register, starting from `reg`; no inversion.
uint32_t Crc32Update(uint32_t reg, QByteArrayView data);

// The usual checksum: register started at all ones, inverted at the end
// (Crc32("123456789") == 0xCBF43926).
uint32_t Crc32(QByteArrayView data);

} // namespace klv05::firmware

#endif
