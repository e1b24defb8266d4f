/*
 * Unwraps a frame from the tunnel command's data, runs it on a device behind the gateway and wraps
 * the result as the outer answer's data. Execute checks the outer lengths, then the inner
 * checksum, and then calls Handle on the first device that listens. Failures of the inner exchange
 * travel as a result code inside a normal answer; only a malformed wrapper or another command is
 * refused.
 */
#include "sim/gateway_device.h"

#include "protocol/commands.h"

namespace klv05::sim {

using protocol::TPaczka;

namespace {

constexpr uint8_t kKindNorm = 2;
constexpr uint8_t kKind2b = 3;

} // namespace

bool GatewayDevice::AddBehind(std::unique_ptr<Device> device)
{
    // Own addresses are compared here, whereas Execute finds its target with Listens.
    if (!device || Behind(device->Adres()))
        return false;
    FBehind.push_back(std::move(device));
    return true;
}

Device* GatewayDevice::Behind(uint8_t busAddress)
{
    for (auto& d : FBehind)
        if (d->Adres() == busAddress)
            return d.get();
    return nullptr;
}

Reply GatewayDevice::Execute(const TPaczka& request, TPaczka& answer)
{
    if (request.Komenda != protocol::cmd::Slave)
        return Reply::Unknown();
    const uint8_t* d = request.Dane.data();
    const std::size_t n = request.IleDanych;
    // Seven bytes are the shortest narrow frame: six of head, no data, one checksum. The test also
    // makes d[6] readable for the wide length below.
    if (n < 7 || (d[2] != kKindNorm && d[2] != kKind2b))
        return Reply::Error(errc::BadLength);
    const bool wide = d[2] == kKind2b;
    const std::size_t head = wide ? 7 : 6;
    const std::size_t count = wide ? std::size_t(d[5] | d[6] << 8) : d[5];
    // The length must match exactly: three data bytes need 6 + 3 + 1 = 10 in the narrow kind and 7
    // + 3 + 1 = 11 in the wide one.
    if (n != head + count + 1)
        return Reply::Error(errc::BadLength);

    auto inner = std::make_unique<TPaczka>();
    inner->Adres = d[3];
    inner->Komenda = d[4];
    inner->IleDanych = static_cast<uint16_t>(count);
    std::copy_n(d + head, count, inner->Dane.begin());
    inner->crc = d[head + count];
    inner->typ = wide ? protocol::TTypPaczki::tp2b : protocol::TTypPaczki::tpNorm;

    auto innerAnswer = std::make_unique<TPaczka>();
    uint8_t code = kNoAnswer;
    if (!inner->CrcOK()) {
        code = kBadCrc;
    } else {
        for (auto& device : FBehind) {
            if (device->Listens(inner->Adres)) {
                if (device->Handle(*inner, *innerAnswer)) {
                    code = kAnswered;
                    // Handle leaves address and checksum to its caller. The answer's address has
                    // the top bit set, so 0x12 becomes 0x92.
                    innerAnswer->Adres = inner->Adres | 0x80;
                    innerAnswer->UstawCrc();
                }
                device->TakeLineRequest(); // the gateway's line is not theirs to change
                break;
            }
        }
    }
    std::vector<uint8_t> out{code};
    if (code == kAnswered) {
        out.push_back(innerAnswer->Adres);
        out.push_back(innerAnswer->Komenda);
        out.push_back(uint8_t(innerAnswer->IleDanych));
        if (wide)
            out.push_back(uint8_t(innerAnswer->IleDanych >> 8));
        const auto data = innerAnswer->Bytes();
        out.insert(out.end(), data.begin(), data.end());
        out.push_back(innerAnswer->crc);
    } else {
        out.resize(5, 0); // the shortest answer the master unwraps
    }
    answer.Rekord_Ustaw(out);
    return Reply::Ok();
}

} // namespace klv05::sim
