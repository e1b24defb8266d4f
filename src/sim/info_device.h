#ifndef KLV05_SIM_INFO_DEVICE_H
#define KLV05_SIM_INFO_DEVICE_H

#include "sim/device.h"

#include "protocol/records.h"

namespace klv05::sim {

// A plain device of the family that is known by its identity record alone: it answers the
// identity request (block and assembly time) and the flag commands, and refuses every
// other command as unknown. The master's status table and device search use it on buses
// with several devices.
class InfoDevice : public Device
{
public:
    // Identity block with type identifier `id`, serial number NUM = the address.
    InfoDevice(uint8_t busAddress, uint16_t id);

    const protocol::TAdrISRec_Info& Info() const { return FInfo; }
    const protocol::TAdrISRec_Info2& Info2() const { return FInfo2; }

protected:
    Reply Execute(const protocol::TPaczka& request, protocol::TPaczka& answer) override;

private:
    protocol::TAdrISRec_Info FInfo;
    protocol::TAdrISRec_Info2 FInfo2;
};

} // namespace klv05::sim

#endif
