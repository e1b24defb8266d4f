/*
 * Fills two fixed identity records in the constructor and leaves the GetInfo request to
 * AnswerIdentity. The flag commands never reach Execute, because Device::Handle deals with them
 * first.
 */
#include "sim/info_device.h"

#include "sim/identity.h"

#include "protocol/commands.h"

namespace klv05::sim {

InfoDevice::InfoDevice(uint8_t busAddress, uint16_t id) : Device(busAddress)
{
    FInfo.DataProd_Y = 2023;
    FInfo.DataProd_M = 11;
    FInfo.DataProd_D = 20;
    FInfo.ID = id;
    FInfo.NUM = busAddress;
    FInfo.VER = 1;
    FInfo2.DataAsm_Y = 2023;
    FInfo2.DataAsm_M = 11;
    FInfo2.DataAsm_D = 21;
    FInfo2.DataAsm_H = 8;
    FInfo2.DataAsm_N = 30;
}

Reply InfoDevice::Execute(const protocol::TPaczka& request, protocol::TPaczka& answer)
{
    if (request.Komenda == protocol::cmd::GetInfo)
        return AnswerIdentity(request, answer, FInfo, FInfo2);
    return Reply::Unknown();
}

} // namespace klv05::sim
