#ifndef KLV05_FIRMWARE_CRC_32_H
#define KLV05_FIRMWARE_CRC_32_H

// CRC-32, the reflected form with polynomial 0xEDB88320, table driven.

#include <QByteArrayView>

#include <array>
#include <cstdint>

namespace klv05::firmware {

inline constexpr uint32_t kCrc32Polynomial = 0xEDB88320u;

namespace detail {
constexpr std::array<uint32_t, 256> BuildCrc32Table()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1u) != 0 ? kCrc32Polynomial ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}
} // namespace detail

// The 256-entry table, built at compile time (the key schedule steps it some 60 000
// times per key, so it stays inline).
inline constexpr std::array<uint32_t, 256> kCrc32Table = detail::BuildCrc32Table();
inline const std::array<uint32_t, 256>& Crc32Table()
{
    return kCrc32Table;
}

// One byte through the register; no inversion.
constexpr uint32_t Crc32Step(uint32_t reg, uint8_t byte)
{
    return (reg >> 8) ^ kCrc32Table[(reg ^ byte) & 0xFFu];
}

// Every byte through the register, starting from `reg`; no inversion.
uint32_t Crc32Update(uint32_t reg, QByteArrayView data);

// The usual checksum: register started at all ones, inverted at the end
// (Crc32("123456789") == 0xCBF43926).
uint32_t Crc32(QByteArrayView data);

} // namespace klv05::firmware

#endif
