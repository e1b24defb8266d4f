// Arbitrary bytes into the master's incremental answer decoder and the classifier, and
// into the device's request decoder. The first bytes pick the request and link settings;
// the rest arrive in pieces whose sizes the input also picks.
//
// Input: adres, komenda, flags, piece seed, then the received bytes.
//   flags: bits 0-1 typOdp (3 = toAuto), bit 2 OdbierajPaczki2b, bit 3 receive negation,
//          bits 4-5 address rule (3 = arObojetne), bit 6 answer timed out, bit 7 2-byte
//          requests on the device side.

#include "protocol/frame_codec.h"
#include "protocol/records.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace klv05::protocol;

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// A complete frame reads back to exactly the bytes it was decoded from.
void CheckFrame(const FrameReceiver& rx, TPaczka& out)
{
    Check(rx.Decode(out));
    const std::size_t len = rx.FrameLength();
    Check(len >= 4 && len <= rx.Count() && len <= kMaxFrameSize);
    const auto again = EncodeFrame(out, false);
    Check(again.size() == len && std::memcmp(again.data(), rx.Bytes().data(), len) == 0);
}

void Feed(FrameReceiver& rx, const uint8_t* data, std::size_t size, uint8_t seed)
{
    std::size_t pos = 0;
    while (pos < size) {
        std::size_t n = std::size_t(seed % 7) + 1 + (pos % 13 == 0 ? std::size_t(seed) * 37 : 0);
        n = n < size - pos ? n : size - pos;
        if (seed & 1) {
            const std::size_t took = rx.Feed({data + pos, n});
            Check(took <= n);
        } else {
            auto space = rx.FreeSpace();
            const std::size_t m = n < space.size() ? n : space.size();
            std::memcpy(space.data(), data + pos, m);
            rx.Commit(m);
        }
        Check(rx.Count() <= kPacketBufSize);
        Check(rx.WidthKnown() == (rx.Count() >= 4));
        pos += n;
        seed = static_cast<uint8_t>(seed * 5 + 1);
    }
}

void DecodeRecords(const TPaczka& p, TQVAdrISEventSt ev)
{
    TAdrISRec_Info info;
    p.DekodujRec_Info(info);
    TAdrISRec_Info2 info2;
    p.DekodujRec_Info2(info2, p.IleDanych > 0 ? p.Dane[0] : 0);
    TAdrISRec_LdrInfo ldr;
    p.DekodujRec_LdrInfo(ldr);
    TAdrISRec_RTC_DT rtc;
    p.DekodujRec_RTC_Data(rtc);
    rtc.WeekDayShortStr();
    TAdrISRec_ProgDevInfo progDev;
    p.DekodujRec_ProgDevInfo(progDev);
    progDev.ToString();
    TAdrISRec_ProgOKData ok;
    p.DekodujRec_ProgOKData(ok, ev);
    ok.ToString(true);
    TAdrISRec_UserData user;
    p.DekodujRec_UserData(user);
    user.PodajKoment();
    TAdrISRec_AdrIS_MyData my;
    p.DekodujRec_myData(my);
    TAdrISRec_DistribInfo distrib;
    p.DekodujRec_DistribInfo(distrib, ev);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    static AnswerDecoder master;
    static RequestDecoder device;
    static TPaczka request;
    static TPaczka answer;
    static TPaczka inner;

    const uint8_t flags = data[2];
    const uint8_t seed = data[3];
    request.Clear();
    request.Adres = data[0];
    request.Komenda = data[1];
    request.typOdp = (flags & 3) == 3 ? TTypOdp::toAuto : static_cast<TTypOdp>(flags & 3);
    const bool odbieraj2b = flags & 0x04;
    const bool negate = flags & 0x08;
    const auto rule = ((flags >> 4) & 3) == 3 ? TQVAdrISAdresRcv::arObojetne
                                                : static_cast<TQVAdrISAdresRcv>((flags >> 4) & 3);
    data += 4;
    size -= 4;

    master.Start(request, odbieraj2b, negate);
    Feed(master, data, size, seed);

    ReceptionEnd end = master.Complete() ? ReceptionEnd::Complete : ReceptionEnd::TimedOut;
    if (end == ReceptionEnd::Complete && (flags & 0x40))
        end = ReceptionEnd::Stopped;
    answer.Clear();
    if (end == ReceptionEnd::Complete)
        CheckFrame(master, answer);
    const TQVAdrISEventSt ev = ClassifyExchange(request, end, answer, rule);
    if (ev == TQVAdrISEventSt::aeAnswer || ev == TQVAdrISEventSt::aeError ||
        ev == TQVAdrISEventSt::aeNieZnam) {
        Check(end == ReceptionEnd::Complete && answer.CrcOK() &&
              AddressAccepted(request.Adres, answer.Adres, rule));
        Check((ev == TQVAdrISEventSt::aeAnswer) == ((answer.Komenda & kStsRefusal) == 0));
    }
    answer.ToString();
    DecodeRecords(answer, ev);
    TQVAdrISEventSt innerEv = ev;
    SLAVE_DekodujPaczke(answer, inner, innerEv, flags & 0x80);

    // The same bytes as requests arriving at a device, frame after frame.
    const bool wide = flags & 0x80;
    device.Start([wide](uint8_t, uint8_t command) {
        return wide && command < 0xE0 ? TTypPaczki::tp2b : TTypPaczki::tpNorm;
    },
                 negate);
    Feed(device, data, size, static_cast<uint8_t>(seed ^ 0x5A));
    while (device.Complete()) {
        CheckFrame(device, request);
        device.DropFrame();
    }
    return 0;
}
