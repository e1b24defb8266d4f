#ifndef KLV05_TESTS_SUPPORT_SIM_FLASH_H
#define KLV05_TESTS_SUPPORT_SIM_FLASH_H

#include "sim/bus.h"
#include "sim/klv05_device.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace klv05::test {

// `n` bytes of the flash of the simulated KLV05 at `adres`, from `address` on (as the
// bootloader writes it); empty, with a test failure, when no module is there.
std::vector<uint8_t> ReadSimFlash(sim::Bus& bus, uint8_t busAddress, uint32_t address, std::size_t n);
// The same of a module the test already holds (one behind a gateway).
std::vector<uint8_t> ReadSimFlash(const sim::Klv05Device& module, uint32_t address, std::size_t n);

} // namespace klv05::test

#endif
