/*
 * Handle turns a request into an answer in a fixed order: silence and Ignores first, then the
 * listed refusals, the two flag commands, and last the derived class's Execute. The outcome is a
 * Reply, which is folded with the two flags into the status byte. A listed refusal therefore also
 * blocks ClrError and ClrReset, and their flags stay set.
 */
#include "sim/device.h"

#include "protocol/commands.h"

namespace klv05::sim {

using protocol::TPaczka;
using protocol::TTypPaczki;
namespace cmd = protocol::cmd;

// A second call for the same command replaces its earlier entry.
void Device::Refuse(uint8_t command, std::optional<uint8_t> errorCode)
{
    FRefusals[command] = errorCode;
}

bool Device::Handle(const TPaczka& request, TPaczka& answer)
{
    if (FSilent || Ignores(request))
        return false;
    ++FRequestCount;
    answer.Clear();

    Reply reply;
    if (const auto refused = FRefusals.find(request.Komenda); refused != FRefusals.end()) {
        reply = refused->second ? Reply::Error(*refused->second) : Reply::Unknown();
    } else if (request.Komenda == cmd::ClrError) {
        FErrorFlag = false;
    } else if (request.Komenda == cmd::ClrReset) {
        FResetFlag = false;
    } else {
        reply = Execute(request, answer);
    }

    uint8_t status = (FErrorFlag ? protocol::kStsError : 0) | (FResetFlag ? protocol::kStsReset : 0);
    switch (reply.kind) {
    case Reply::Kind::Answer:
        break;
    case Reply::Kind::Unknown:
        status |= protocol::kStsRefusal;
        answer.Clear_Data();
        break;
    case Reply::Kind::Error:
        // Data that Execute had already written are dropped: with only the error flag set,
        // Error(2) gives status 0x81 and the single data byte 2.
        status |= protocol::kStsRefusal;
        answer.Clear_Data();
        answer.IleDanych = 1;
        answer.Dane[0] = reply.errorCode;
        break;
    }
    // The master reads a 1-byte length for commands 0xE0 and above whatever the status
    // says, so only lower commands may announce a 2-byte length.
    if (answer.IleDanych > 255 && request.Komenda < 0xE0) {
        status |= protocol::kSts2b;
        answer.typ = TTypPaczki::tp2b;
    } else {
        answer.typ = TTypPaczki::tpNorm;
    }
    answer.Komenda = status;
    AfterAnswer();
    return true;
}

} // namespace klv05::sim
