#include "firmware/crc_32.h"

namespace klv05::firmware {

namespace {

constexpr std::array<uint32_t, 256> BuildTable()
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

constexpr std::array<uint32_t, 256> kTable = BuildTable();

} // namespace

const std::array<uint32_t, 256>& Crc32Table()
{
    return kTable;
}

uint32_t Crc32Update(uint32_t reg, QByteArrayView data)
{
    for (const char c : data)
        reg = Crc32Step(reg, static_cast<uint8_t>(c));
    return reg;
}

uint32_t Crc32(QByteArrayView data)
{
    return ~Crc32Update(0xFFFFFFFFu, data);
}

} // namespace klv05::firmware
