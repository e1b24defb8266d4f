/*
 * Folds bytes into a CRC register one at a time, so Crc32Update can take data in pieces.
 */
#include "firmware/crc_32.h"

namespace klv05::firmware {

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
