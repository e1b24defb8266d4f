#ifndef KLV05_MONITOR_PCAP_CAPTURE_H
#define KLV05_MONITOR_PCAP_CAPTURE_H

// Captures of the bus for Wireshark: a pcap file (microsecond time stamps, link type USER0)
// with one record per monitor entry: each first transmission, each retransmission and each
// end of an exchange. tools/wireshark/adris.lua decodes the records.
//
// Record payload, all fields one byte unless said:
//   0      format version (2)
//   1      direction: 1 first transmission, 2 retransmission, 0 end of exchange
//   2      result of the exchange (aeAnswer 0 ... aeError 7; 0 for transmissions)
//   3      content: 0 none, 1 frame with a one-byte length, 2 frame with a two-byte length
//          (low byte first), 3 raw bytes received (timeout, receive error)
//   4..8   the sender's device name, Latin-1, padded with spaces
//   9      the address the exchange went to (an end without an answer has no frame of its
//          own to tell it)
//   10..   the frame as on the wire (address, command or status, length, data, checksum),
//          or the raw bytes
// Version 1 records had no address byte: the frame or the raw bytes began at 9.
// The time stamp is the link's own, to the microsecond.

#include "monitor/monitor_line.h"

class QIODevice;

namespace klv05::monitor {

inline constexpr uint32_t kPcapTypLacza = 147; // LINKTYPE_USER0
inline constexpr uint8_t kPcapRecordVersion = 2;
inline constexpr int kPcapRecordHeaderSize = 10;

QByteArray PcapFileHeader();
QByteArray PcapRecord(const TWpisMonitora& Wpis);

// Write to any device: a framework::OutputFile for a saved log, a file flushed after each record for a
// live capture. False when the device refused the bytes.
bool WritePcapHeader(QIODevice& Plik);
bool WritePcapRecord(QIODevice& Plik, const TWpisMonitora& Wpis);

} // namespace klv05::monitor

#endif
