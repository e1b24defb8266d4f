#include "sim/identity.h"

#include "protocol/commands.h"

namespace klv05::sim {

using protocol::TPaczka;

namespace {

uint8_t ToBcd(int value)
{
    return static_cast<uint8_t>(((value / 10) % 10) << 4 | (value % 10));
}

} // namespace

std::array<uint8_t, protocol::TAdrISRec_Info::kWireSize> InfoWireBytes(const protocol::TAdrISRec_Info& info)
{
    return {ToBcd(info.DataProd_Y / 100),
            ToBcd(info.DataProd_Y % 100),
            ToBcd(info.DataProd_M),
            ToBcd(info.DataProd_D),
            static_cast<uint8_t>(info.ID >> 8),
            static_cast<uint8_t>(info.ID),
            static_cast<uint8_t>(info.NUM >> 8),
            static_cast<uint8_t>(info.NUM),
            static_cast<uint8_t>(info.VER >> 8),
            static_cast<uint8_t>(info.VER)};
}

std::array<uint8_t, protocol::TAdrISRec_Info2::kWireSize> Info2WireBytes(const protocol::TAdrISRec_Info2& info2)
{
    return {static_cast<uint8_t>(info2.DataAsm_Y - 2000), info2.DataAsm_M, info2.DataAsm_D,
            info2.DataAsm_H, info2.DataAsm_N, info2.DataAsm_S};
}

Reply AnswerIdentity(const TPaczka& request, TPaczka& answer, const protocol::TAdrISRec_Info& info,
                     const protocol::TAdrISRec_Info2& info2)
{
    if (request.IleDanych != 1)
        return Reply::Error(errc::BadLength);
    switch (request.Dane[0]) {
    case 0:
        answer.Rekord_Ustaw(InfoWireBytes(info));
        return Reply::Ok();
    case 1:
        answer.Rekord_Ustaw(Info2WireBytes(info2));
        return Reply::Ok();
    default:
        return Reply::Unknown();
    }
}

} // namespace klv05::sim
