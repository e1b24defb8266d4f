#ifndef KLV05_PROTOCOL_RECORD_DATES_H
#define KLV05_PROTOCOL_RECORD_DATES_H

// Date helpers shared by the record sources of this library (not installed for others).

#include "framework/datetime.h"

#include <cstdint>

namespace klv05::protocol::detail {

// A date and time from record fields; false (out untouched) when either is impossible.
inline bool TryDateTime(int y, int m, int d, int h, int n, int s, framework::TDateTime& out)
{
    framework::TDateTime date = 0;
    framework::TDateTime time = 0;
    if (!framework::TryEncodeDate(y, m, d, date) || !framework::TryEncodeTime(h, n, s, 0, time))
        return false;
    out = date + time;
    return true;
}

// Same, 0 when impossible: record dates never fail.
inline framework::TDateTime DateTimeOrZero(int y, int m, int d, int h, int n, int s)
{
    framework::TDateTime v = 0;
    TryDateTime(y, m, d, h, n, s, v);
    return v;
}

// Devices count BCD digits as high nibble * 10 + low nibble, without checking them.
inline int Bcd(uint8_t b)
{
    return (b >> 4) * 10 + (b & 0x0F);
}

} // namespace klv05::protocol::detail

#endif
