#ifndef KLV05_SIM_GATEWAY_DEVICE_H
#define KLV05_SIM_GATEWAY_DEVICE_H

#include "sim/device.h"

#include <memory>
#include <vector>

namespace klv05::sim {

// A gateway device with devices of its own behind it, reached by the tunnel command 0x80:
// its data carry the inner device's address and group, the inner frame kind (2: 1-byte
// length, 3: 2-byte length) and the inner frame. The gateway hands a sound inner frame to
// the device behind it that listens at its address and answers with its result code
// (0 answered, 1 no answer, 2 bad inner checksum), the inner answer's address and status,
// its length in the inner request's width, its data and its checksum.
class GatewayDevice : public Device
{
public:
    static constexpr uint8_t kAnswered = 0;
    static constexpr uint8_t kNoAnswer = 1;
    static constexpr uint8_t kBadCrc = 2;

    explicit GatewayDevice(uint8_t busAddress) : Device(busAddress) {}

    // false when a device behind it has that address already.
    bool AddBehind(std::unique_ptr<Device> device);
    // The device behind the gateway with this own address, or nullptr.
    Device* Behind(uint8_t busAddress);

protected:
    Reply Execute(const protocol::TPaczka& request, protocol::TPaczka& answer) override;

private:
    std::vector<std::unique_ptr<Device>> FBehind;
};

} // namespace klv05::sim

#endif
