#ifndef KLV05_SIM_IDENTITY_H
#define KLV05_SIM_IDENTITY_H

#include "sim/device.h"

#include "protocol/records.h"

namespace klv05::sim {

// The identity request every device of the family knows (0xF5): sub-code 0 gives the
// identity block, 1 the assembly time; anything else is unknown.
Reply AnswerIdentity(const protocol::TPaczka& request, protocol::TPaczka& answer,
                     const protocol::TAdrISRec_Info& info, const protocol::TAdrISRec_Info2& info2);

} // namespace klv05::sim

#endif
