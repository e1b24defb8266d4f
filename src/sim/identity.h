#ifndef KLV05_SIM_IDENTITY_H
#define KLV05_SIM_IDENTITY_H

#include "sim/device.h"

#include "protocol/records.h"

#include <array>

namespace klv05::sim {

// The identity request every device of the family knows (0xF5): sub-code 0 gives the
// identity block, 1 the assembly time; anything else is unknown.
Reply AnswerIdentity(const protocol::TPaczka& request, protocol::TPaczka& answer,
                     const protocol::TAdrISRec_Info& info, const protocol::TAdrISRec_Info2& info2);

// LOCAL HELPER, to be replaced by the protocol library's encoders once it has them: the
// wire bytes of the two identity records (the library has only their decoders so far).
// Identity block: century, year, month, day in BCD, then ID, NUM, VER high byte first.
std::array<uint8_t, protocol::TAdrISRec_Info::kWireSize> InfoWireBytes(const protocol::TAdrISRec_Info& info);
// Assembly time in binary: year - 2000, month, day, hour, minute, second.
std::array<uint8_t, protocol::TAdrISRec_Info2::kWireSize> Info2WireBytes(const protocol::TAdrISRec_Info2& info2);

} // namespace klv05::sim

#endif
