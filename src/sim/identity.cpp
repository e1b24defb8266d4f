/*
 * Turns one of two records into answer data; the length check comes first, so an empty request
 * gets BadLength, while sub-code 2 gets the refusal without data.
 */
#include "sim/identity.h"

#include "protocol/commands.h"

namespace klv05::sim {

using protocol::TPaczka;

Reply AnswerIdentity(const TPaczka& request, TPaczka& answer, const protocol::TAdrISRec_Info& info,
                     const protocol::TAdrISRec_Info2& info2)
{
    if (request.IleDanych != 1)
        return Reply::Error(errc::BadLength);
    switch (request.Dane[0]) {
    case 0:
        answer.Rekord_Ustaw(info.ToWireBytes());
        return Reply::Ok();
    case 1:
        answer.Rekord_Ustaw(info2.ToWireBytes());
        return Reply::Ok();
    default:
        return Reply::Unknown();
    }
}

} // namespace klv05::sim
