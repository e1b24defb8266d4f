/*
 * Converts packets to wire bytes and back, and judges how an exchange ended. On the receiving side
 * Start sets the width rule, bytes arrive through Feed or through FreeSpace and Commit, and once
 * the head is in, the rule fixes whether the length has one byte or two. Needed then gives the
 * full frame size, Decode copies a complete frame out and DropFrame makes room for the next.
 * ClassifyExchange turns the outcome into one result code.
 */
#include "protocol/frame_codec.h"

#include <algorithm>
#include <cstring>

namespace klv05::protocol {

std::vector<uint8_t> EncodeFrame(const TPaczka& p, bool negate)
{
    const bool dwa = p.typ == TTypPaczki::tp2b;
    // A one-byte length cannot tell more than 255, so longer data is cut: 300 bytes go out as 255,
    // with the length to match.
    const std::size_t n = dwa ? p.IleDanych : std::min<std::size_t>(p.IleDanych, 255);
    std::vector<uint8_t> frame;
    frame.reserve(n + 5);
    frame.push_back(p.Adres);
    frame.push_back(p.Komenda);
    frame.push_back(static_cast<uint8_t>(n));
    if (dwa)
        frame.push_back(static_cast<uint8_t>(n >> 8));
    frame.insert(frame.end(), p.Dane.begin(), p.Dane.begin() + static_cast<std::ptrdiff_t>(n));
    frame.push_back(p.crc);
    // Inverted last, so that address, length and checksum are covered as well as the data.
    if (negate)
        InvertBytes(frame);
    return frame;
}

void InvertBytes(std::span<uint8_t> bytes)
{
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(~b);
}

TTypPaczki AnswerWidthFor(uint8_t requestCommand, TTypOdp typOdp, bool OdbierajPaczki2b,
                          uint8_t answerStatus)
{
    // Commands from 0xE0 up have one-byte answers whatever typOdp says, so this test comes first.
    // Below that, toAuto needs both the link's setting and the status bit for a two-byte length.
    if (requestCommand >= 0xE0)
        return TTypPaczki::tpNorm;
    switch (typOdp) {
    case TTypOdp::toNorm:
        return TTypPaczki::tpNorm;
    case TTypOdp::to2b:
        return TTypPaczki::tp2b;
    case TTypOdp::toAuto:
        break;
    }
    return OdbierajPaczki2b && (answerStatus & kSts2b) ? TTypPaczki::tp2b : TTypPaczki::tpNorm;
}

WidthRule AnswerWidth(const TPaczka& request, bool OdbierajPaczki2b)
{
    // Captures values, not the request, so the rule may outlive the packet.
    return [command = request.Komenda, typOdp = request.typOdp,
            OdbierajPaczki2b](uint8_t, uint8_t status) {
        return AnswerWidthFor(command, typOdp, OdbierajPaczki2b, status);
    };
}

FrameReceiver::FrameReceiver() : FBuf(kPacketBufSize, 0) {}

void FrameReceiver::Start(WidthRule rule, bool negate)
{
    FRule = std::move(rule);
    FNegate = negate;
    // Old bytes stay in the buffer; FCount alone says how many are valid.
    FCount = 0;
    FWidth = TTypPaczki::tpNorm;
}

std::span<uint8_t> FrameReceiver::FreeSpace()
{
    return {FBuf.data() + FCount, FBuf.size() - FCount};
}

void FrameReceiver::Commit(std::size_t n)
{
    n = std::min(n, FBuf.size() - FCount);
    // Inverts just the new bytes; earlier ones were already turned when they came in.
    if (FNegate)
        InvertBytes({FBuf.data() + FCount, n});
    // The width is decided once per frame, at the moment the head becomes complete.
    const bool hadWidth = WidthKnown();
    FCount += n;
    if (!hadWidth && WidthKnown())
        DecideWidth();
}

std::size_t FrameReceiver::Feed(std::span<const uint8_t> bytes)
{
    const std::size_t n = std::min(bytes.size(), FBuf.size() - FCount);
    if (n == 0) // an empty span may carry no pointer at all
        return 0;
    std::memcpy(FBuf.data() + FCount, bytes.data(), n);
    Commit(n);
    return n;
}

void FrameReceiver::DecideWidth()
{
    FWidth = FRule ? FRule(FBuf[0], FBuf[1]) : TTypPaczki::tpNorm;
}

// Head, data and checksum: a one-byte length of 3 gives 3 + 3 + 1 = 7, the two-byte length 00 01
// gives 4 + 256 + 1 = 261.
std::size_t FrameReceiver::Needed() const
{
    if (!WidthKnown())
        return kMinFrame;
    if (FWidth == TTypPaczki::tp2b)
        return 4 + std::size_t(FBuf[2] | (FBuf[3] << 8)) + 1;
    return 3 + std::size_t(FBuf[2]) + 1;
}

bool FrameReceiver::Decode(TPaczka& out) const
{
    if (!Complete())
        return false;
    out.Clear_Data();
    return DecodeOverTidy(out);
}

bool FrameReceiver::DecodeOverTidy(TPaczka& out) const
{
    if (!Complete())
        return false;
    const std::size_t h = FWidth == TTypPaczki::tp2b ? 4 : 3;
    const std::size_t n = Needed() - h - 1;
    out.Clear_DataUsed();
    out.Adres = FBuf[0];
    out.Komenda = FBuf[1];
    out.IleDanych = static_cast<uint16_t>(n);
    std::memcpy(out.Dane.data(), FBuf.data() + h, n);
    out.crc = FBuf[h + n];
    out.typ = FWidth;
    return true;
}

void FrameReceiver::DropFrame()
{
    const std::size_t len = FrameLength();
    if (len == 0)
        return;
    // Bytes behind the frame begin the next one, so they move to the front and, if they suffice,
    // get their own width. The ranges may overlap, hence memmove.
    std::memmove(FBuf.data(), FBuf.data() + len, FCount - len);
    FCount -= len;
    if (WidthKnown())
        DecideWidth();
}

bool AddressAccepted(uint8_t requestAddress, uint8_t answerAddress, TQVAdrISAdresRcv rule)
{
    if (requestAddress == kWildcardAddress)
        return true;
    const bool same = answerAddress == requestAddress;
    // Request 0x05 matches answer 0x85.
    const bool topBit = answerAddress == (requestAddress | 0x80);
    switch (rule) {
    case TQVAdrISAdresRcv::arTakiSamJakWyslano:
        return same;
    case TQVAdrISAdresRcv::arUstNajstarszyBit:
        return topBit;
    case TQVAdrISAdresRcv::arObojetne:
        return same || topBit;
    }
    return false;
}

// The order matters: the answer is examined only after a completed reception, and its address and
// status only once the checksum holds. A refusal without data means aeNieZnam, one with data
// aeError.
TQVAdrISEventSt ClassifyExchange(const TPaczka& request, ReceptionEnd reception,
                                 const TPaczka& answer, TQVAdrISAdresRcv rule)
{
    if (request.Adres == kBroadcastAddress)
        return TQVAdrISEventSt::aeBroadcastSent;
    if (reception == ReceptionEnd::Stopped)
        return TQVAdrISEventSt::aePrzerwano;
    if (reception == ReceptionEnd::TimedOut)
        return TQVAdrISEventSt::aeTimeOut;
    if (!answer.CrcOK())
        return TQVAdrISEventSt::aeRxdError;
    if (!AddressAccepted(request.Adres, answer.Adres, rule))
        return TQVAdrISEventSt::aeZlyAddr;
    if ((answer.Komenda & kStsRefusal) == 0)
        return TQVAdrISEventSt::aeAnswer;
    return answer.IleDanych == 0 ? TQVAdrISEventSt::aeNieZnam : TQVAdrISEventSt::aeError;
}

} // namespace klv05::protocol
