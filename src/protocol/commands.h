#ifndef KLV05_PROTOCOL_COMMANDS_H
#define KLV05_PROTOCOL_COMMANDS_H

#include <cstdint>

// AdrIS command codes (the Komenda byte of a request) and the sub-codes that select what
// a shared command returns.
namespace klv05::protocol::cmd {

// Identity and housekeeping, understood by every device.
inline constexpr uint8_t GetInfo = 0xF5;     // data 00: identity block, 01: assembly time
inline constexpr uint8_t LdrGetInfo = 0xC5;  // bootloader identity, to kBootloaderAddress
inline constexpr uint8_t ClrError = 0xF0;
inline constexpr uint8_t ClrReset = 0xF1;
inline constexpr uint8_t SetAdres = 0xD2;
inline constexpr uint8_t SerialNumber = 0xD3; // no data: read; 2 bytes: write
// Guarded actions, told apart by the guard's length and value (firmware_shared.h): reset
// (4 bytes), EI mode (2 bytes), start the bootloader (8 bytes).
inline constexpr uint8_t Guarded = 0xEE;
inline constexpr uint8_t KalibDoEEPROMa = 0x6F;

// EEPROM: pages of 16 bytes, or byte addresses.
inline constexpr uint8_t Eeprom = 0xE2;
inline constexpr uint8_t EepromEx = 0xE3;

inline constexpr uint8_t Rtc = 0xA1;
inline constexpr uint8_t UserData = 0xA2;
inline constexpr uint8_t MyData = 0xA3;
inline constexpr uint8_t ApiInfo = 0xA4;

// Program information; without data the program record, otherwise one of the sub-codes.
inline constexpr uint8_t ProgInfo = 0xA0;
inline constexpr uint8_t ProgInfoDev = 0x00;
inline constexpr uint8_t ProgInfoProgDev = 0x01;
inline constexpr uint8_t ProgInfoBtldr = 0x02;
inline constexpr uint8_t ProgInfoProgOK = 0x04;
inline constexpr uint8_t ProgInfoProgOKData = 0x05;
inline constexpr uint8_t ProgInfoDistrib = 0x06;

inline constexpr uint8_t MyDataGet = 0x10;      // the one data byte of the read request
inline constexpr uint8_t MyDataMagicSet = 0x91; // MagicByte of a write request

// The bootloader's commands (all with a 2-byte length field, at kBootloaderAddress).
inline constexpr uint8_t BlInfo = 0x70;
inline constexpr uint8_t BlWritePage = 0x71;
inline constexpr uint8_t BlStart = 0x72;
inline constexpr uint8_t BlErase = 0x73;
inline constexpr uint8_t BlSession = 0x74;
inline constexpr uint8_t BlIdentity = 0x7D;
inline constexpr uint8_t BlBaudFast = 0x7E;
inline constexpr uint8_t BlFinish = 0x7F;

// Sub-codes of BlSession.
inline constexpr uint8_t BlSessionMarker1 = 0;
inline constexpr uint8_t BlSessionScramble = 1;
inline constexpr uint8_t BlSessionMarker2 = 2;

// A gateway's tunnel command (SLAVE_KodujPaczke).
inline constexpr uint8_t Slave = 0x80;

} // namespace klv05::protocol::cmd

#endif
