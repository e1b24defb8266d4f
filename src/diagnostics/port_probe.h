#ifndef KLV05_DIAGNOSTICS_PORT_PROBE_H
#define KLV05_DIAGNOSTICS_PORT_PROBE_H

// The port doctor's probes: one request sent as raw bytes through the real port, and what
// came back read as raw bytes, since only those show an echo or garbage. The reading of the
// bytes (ReadReply) is apart from the port, so it is tested on byte strings.

#include "protocol/paczka.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace klv05::serial {
class TComPort;
}

namespace klv05::diagnostics {

struct Reply
{
    bool echo = false;       // the request's exact bytes came back
    bool otherBytes = false; // bytes came that are neither the echo nor the answer
    // A frame from the request's address with bit 7 set, as the module answers, with a right
    // checksum.
    std::unique_ptr<protocol::TPaczka> answer;
    int delayMs = -1; // from the request written to the answer complete, when answered
    bool Answered() const { return answer != nullptr; }
};

// Reads the bytes received after sending `sent` (the frame of `request`).
Reply ReadReply(const protocol::TPaczka& request, const std::vector<uint8_t>& sent,
                const std::vector<uint8_t>& received);

// A port of the doctor's own: opened on a descriptor at one speed, 8N1, no reopening, its
// events in the calling thread.
class ProbePort
{
public:
    ProbePort();
    ~ProbePort();
    // false with the port's words in Error().
    bool Open(const QString& descriptor, uint32_t baud);
    void Close();
    QString Error() const { return FError; }

    // Sends the request and collects what comes back: until timeoutMs after the request has
    // left (longer while bytes keep coming), or until an answer is complete. With lateMs
    // longer than the time-out, an answer is waited for that long: one that comes after the
    // time-out is still taken, and its delay tells the time-out the line needs.
    Reply Probe(const protocol::TPaczka& request, uint16_t timeoutMs, uint16_t lateMs = 0);

private:
    std::unique_ptr<serial::TComPort> FPort;
    QString FError;
};

} // namespace klv05::diagnostics

#endif
