#ifndef KLV05_PROTOCOL_FIRMWARE_SHARED_H
#define KLV05_PROTOCOL_FIRMWARE_SHARED_H

// Values that the module's firmware and bootloader hold as well. Changing any of them
// breaks the link to modules in the field: they are fixed once, here, and the device
// simulator takes them from here too.

#include <array>
#include <cstdint>
#include <string_view>

namespace klv05::protocol::firmware {

// Guard bytes that the device checks before it acts on a guarded command (cmd::Guarded,
// cmd::KalibDoEEPROMa); a wrong or missing guard is refused. Reset and EI mode share
// their command and differ in length.
inline constexpr std::array<uint8_t, 4> kGuardReset{0x5A, 0xA5, 0x52, 0x53};
inline constexpr std::array<uint8_t, 2> kGuardEIMode{0x45, 0x49};
inline constexpr std::array<uint8_t, 2> kGuardKalibDoEEPROMa{0x4B, 0xA1};
// The application program restarts into its bootloader on this 8-byte guard.
inline constexpr std::array<uint8_t, 8> kGuardStartBootloader{0x42, 0x4F, 0x4F, 0x54,
                                                                0xB0, 0x07, 0x4C, 0x44};

// Page data of a programming session travel XOR this byte. Both sides derive it from the
// session's random number (below 2^31); it is never 0, so a session with a scramble
// number is always scrambled.
constexpr uint8_t ScrambleByte(uint32_t sessionRandom)
{
    const uint32_t mixed = sessionRandom * 0x9E3779B1u; // every input bit reaches the top
    const auto b = static_cast<uint8_t>((mixed >> 24) ^ (mixed >> 8));
    return b != 0 ? b : uint8_t{0x5A};
}

// Texts that firmware images carry; the programmer tells the bootloader where they lie.
inline constexpr std::string_view kMarker1 = "<KLV05 PROGINFO>";
inline constexpr std::string_view kMarker2 = "<KLV05 USERCFG>";
static_assert(kMarker1.size() == 16 && kMarker2.size() == 15);

} // namespace klv05::protocol::firmware

#endif
