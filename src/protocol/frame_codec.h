#ifndef KLV05_PROTOCOL_FRAME_CODEC_H
#define KLV05_PROTOCOL_FRAME_CODEC_H

// AdrIS frames on the wire, as pure functions over byte buffers. The master's link uses
// EncodeFrame for requests and AnswerDecoder + ClassifyExchange for answers; the device
// simulator uses the mirror: RequestDecoder for requests and EncodeFrame for answers.
//
// Frame: Adres, Komenda, length (1 byte, or 2 bytes low first), data, crc. There is no
// start marker: a frame is delimited by its length field alone.

#include "protocol/paczka.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace klv05::protocol {

// The bytes of a packet as they go on the wire: the width of p.typ, the stored crc (the
// caller computes it; the link does so when AutoObliczajCRC is on), every byte inverted
// when negate. A tpNorm packet with more than 255 data bytes is cut to 255 behind the
// length byte 255, so its crc no longer matches and the receiver rejects it.
// With a pause after the address byte the sender writes element 0 alone, then the rest.
std::vector<uint8_t> EncodeFrame(const TPaczka& p, bool negate);

// Ones' complement of every byte, in place.
void InvertBytes(std::span<uint8_t> bytes);

// Picks the length-field width of a frame once its first bytes are in.
using WidthRule = std::function<TTypPaczki(uint8_t busAddress, uint8_t command)>;

// The master's rule for the answer to `request`: commands 0xE0..0xFF always get a 1-byte
// length; otherwise by request.typOdp, where toAuto takes 2 bytes only when
// OdbierajPaczki2b is on and the answer status has bit 6 (kSts2b) set.
WidthRule AnswerWidth(const TPaczka& request, bool OdbierajPaczki2b);
TTypPaczki AnswerWidthFor(uint8_t requestCommand, TTypOdp typOdp, bool OdbierajPaczki2b,
                          uint8_t answerStatus);

// Collects the bytes of one frame as they arrive and says when it is complete. Holds a
// receive buffer of kPacketBufSize bytes (allocated once; Start reuses it). Bytes behind
// the frame are kept in the buffer but ignored. A frame whose length field announces more
// than arrives simply never completes; the caller's timeout ends it.
class FrameReceiver
{
public:
    FrameReceiver();

    // Empties the buffer and sets the rules of the next frame. negate: invert every byte
    // as it is stored.
    void Start(WidthRule rule, bool negate);

    // Zero-copy receiving: read into FreeSpace(), then Commit() the count read.
    std::span<uint8_t> FreeSpace();
    void Commit(std::size_t n);
    // Copies as much of `bytes` as fits; returns the count taken.
    std::size_t Feed(std::span<const uint8_t> bytes);

    // Raw received bytes (after inversion), as the protocol monitor shows them.
    std::span<const uint8_t> Bytes() const { return {FBuf.data(), FCount}; }
    std::size_t Count() const { return FCount; }

    // The width is decided once 4 bytes are in (the shortest frame).
    bool WidthKnown() const { return FCount >= kMinFrame; }
    TTypPaczki Width() const { return FWidth; }
    // Bytes the buffer must hold before anything more can be decided.
    std::size_t Needed() const;
    bool Complete() const { return WidthKnown() && FCount >= Needed(); }
    // Length of the complete frame; 0 while incomplete.
    std::size_t FrameLength() const { return Complete() ? Needed() : 0; }

    // The complete frame into `out`: Adres, Komenda, IleDanych, Dane (the rest zero), crc
    // and typ; out.typOdp and out.Data (the caller's tag) stay. False while incomplete.
    bool Decode(TPaczka& out) const;
    // The same for an `out` whose bytes behind IleDanych are zero already: only its used
    // bytes are cleared (the link decodes every answer this way).
    bool DecodeOverTidy(TPaczka& out) const;
    // Device side: drops the complete frame and keeps the bytes behind it.
    void DropFrame();

private:
    static constexpr std::size_t kMinFrame = 4;
    void DecideWidth();

    std::vector<uint8_t> FBuf;
    std::size_t FCount = 0;
    WidthRule FRule;
    bool FNegate = false;
    TTypPaczki FWidth = TTypPaczki::tpNorm;
};

// The master's receiver for the answer to one transmission.
class AnswerDecoder : public FrameReceiver
{
public:
    AnswerDecoder() = default;
    void Start(const TPaczka& request, bool OdbierajPaczki2b, bool BajtyRx_Negacja)
    {
        FrameReceiver::Start(AnswerWidth(request, OdbierajPaczki2b), BajtyRx_Negacja);
    }
};

// The device's receiver for requests; the device knows per address and command which
// width its requests use (the bootloader's commands are all tp2b, for instance).
class RequestDecoder : public FrameReceiver
{
public:
    RequestDecoder() = default;
    void Start(WidthRule rule, bool BajtyRx_Negacja)
    {
        FrameReceiver::Start(std::move(rule), BajtyRx_Negacja);
    }
};

// How reception of one answer ended.
enum class ReceptionEnd {
    Complete, // a whole frame arrived
    TimedOut, // the answer did not complete in time
    Stopped,  // the exchange was stopped (worker ending, port closed, stop marker)
};

// Whether an answer from answerAddress is accepted for a request to requestAddress.
bool AddressAccepted(uint8_t requestAddress, uint8_t answerAddress, TQVAdrISAdresRcv rule);

// The outcome of one transmission, checked in this order: broadcast, reception,
// checksum, address, refusal bit. `answer` is looked at only for a complete reception.
TQVAdrISEventSt ClassifyExchange(const TPaczka& request, ReceptionEnd reception,
                                 const TPaczka& answer, TQVAdrISAdresRcv rule);

} // namespace klv05::protocol

#endif
