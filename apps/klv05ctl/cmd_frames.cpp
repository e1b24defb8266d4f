// Frames from captured traffic: build a request frame byte for byte, and decode received
// bytes as the answer to a request the way the link does.

#include "cli.h"
#include "record_texts.h"

#include "protocol/builders.h"
#include "protocol/frame_codec.h"
#include "protocol/records.h"

#include <functional>
#include <memory>

namespace klv05::ctl {
namespace {

using namespace klv05::protocol;

// Builds and decodes frames from bytes given on the command line, without opening a port. Both
// commands turn the address, command and data into a TPaczka through RequestFrom. `frame` then
// prints its encoding, while `decode` feeds the given answer to an AnswerDecoder and has
// ClassifyExchange name the outcome. Decoding needs the request too, because the answer is judged
// against it. Malformed arguments leave as UsageError; a timeout or other decoded event still
// gives status 0.
QString HexLine(const std::vector<uint8_t>& bytes)
{
    QStringList parts;
    for (const uint8_t b : bytes)
        parts << QString::asprintf("%02X", b);
    return parts.join(u' ');
}

// Address, command and data from hexadecimal bytes.
std::unique_ptr<TPaczka> RequestFrom(const std::vector<uint8_t>& bytes)
{
    // Guards the two index accesses below and the unsigned subtraction in the next test, which
    // would wrap around for fewer than two bytes.
    if (bytes.size() < 2)
        throw UsageError(QStringLiteral("a request needs ADDR and CMD"));
    // The limit is on the data alone: 65537 bytes in all still pass, 65538 do not.
    if (bytes.size() - 2 > 0xFFFF)
        throw UsageError(QStringLiteral("a request carries at most 65535 data bytes"));
    auto p = std::make_unique<TPaczka>();
    *p = PodajPaczke(bytes[0], bytes[1], std::span(bytes).subspan(2));
    return p;
}

int RunFrame(const ParsedArgs& a)
{
    const std::vector<uint8_t> bytes = ParseHexBytes(a.positional);
    // With 0 or 1 bytes size() - 2 would wrap to a huge count, so the check is skipped and
    // RequestFrom refuses the input instead.
    if (bytes.size() >= 2)
        CheckRequestDataCount(bytes.size() - 2, a.Has(QStringLiteral("--2b")));
    auto request = RequestFrom(bytes);
    // The frame type must be set before EncodeFrame runs.
    request->typ = a.Has(QStringLiteral("--2b")) ? TTypPaczki::tp2b : TTypPaczki::tpNorm;
    PrintLine(HexLine(EncodeFrame(*request, a.Has(QStringLiteral("--negate")))));
    return 0;
}

int RunDecode(const ParsedArgs& a)
{
    const QString kRequest = QStringLiteral("--request");
    const QString kAnswer = QStringLiteral("--answer");
    if (!a.positional.isEmpty())
        throw UsageError(QStringLiteral("unexpected argument \"%1\"").arg(a.positional.first()));
    if (!a.values.contains(kRequest) || !a.values.contains(kAnswer))
        throw UsageError(QStringLiteral("--request and --answer are required"));

    const QString to = ParseChoice(QStringLiteral("--to"), a.Value(QStringLiteral("--to"), "auto"),
                                   {QStringLiteral("auto"), QStringLiteral("norm"),
                                    QStringLiteral("2b")});
    const QString rcv = ParseChoice(QStringLiteral("--rcv"),
                                    a.Value(QStringLiteral("--rcv"), "msb"),
                                    {QStringLiteral("same"), QStringLiteral("msb"),
                                     QStringLiteral("any")});
    // Stays empty without --record, which later means that no record line is printed. An unknown
    // name also looks up as empty and is refused before any output.
    RecordTextFn recordText;
    if (a.values.contains(QStringLiteral("--record"))) {
        const QString name = a.Value(QStringLiteral("--record"));
        recordText = RecordTexts().value(name);
        if (!recordText)
            throw UsageError(QStringLiteral("--record takes %1, not \"%2\"")
                                 .arg(RecordTexts().keys().join(u'|'), name));
    }

    auto request = RequestFrom(ParseHexText(a.Value(kRequest)));
    // ParseChoice has limited the text to three words, so the last branch stands for "auto".
    request->typOdp = to == QLatin1String("norm") ? TTypOdp::toNorm
                      : to == QLatin1String("2b") ? TTypOdp::to2b
                                                  : TTypOdp::toAuto;
    // This rule goes only to ClassifyExchange; the decoder does not get it. The last branch is the
    // default, "msb".
    const TQVAdrISAdresRcv rule = rcv == QLatin1String("same")
                                      ? TQVAdrISAdresRcv::arTakiSamJakWyslano
                                  : rcv == QLatin1String("any") ? TQVAdrISAdresRcv::arObojetne
                                                                : TQVAdrISAdresRcv::arUstNajstarszyBit;
    const std::vector<uint8_t> received = ParseHexText(a.Value(kAnswer));

    auto rx = std::make_unique<AnswerDecoder>();
    // Start comes before Feed, because it gives the decoder the request and whether 2b answers are
    // allowed.
    rx->Start(*request, !a.Has(QStringLiteral("--no-2b")), false);
    rx->Feed(received);
    auto answer = std::make_unique<TPaczka>();
    // False when the bytes do not make up a whole answer; the exchange is then classified as timed
    // out.
    const bool complete = rx->Decode(*answer);
    const TQVAdrISEventSt ev = ClassifyExchange(
        *request, complete ? ReceptionEnd::Complete : ReceptionEnd::TimedOut, *answer, rule);

    PrintLine(PodajTekstEventu(ev));
    // Nothing is read for a broadcast, and an incomplete answer is only a timeout.
    if (ev == TQVAdrISEventSt::aeBroadcastSent || !complete)
        return 0;
    PrintLine(answer->ToString());
    // Reached only with a complete answer, so the record text never works on a partial one.
    if (recordText)
        PrintLine(recordText(*answer, ev));
    return 0;
}

const CommandRegistration kFrame({QStringLiteral("frame"),
                                  QStringLiteral("[--2b] [--negate] ADDR CMD [DATA...]"),
                                  RunFrame,
                                  {},
                                  {QStringLiteral("--2b"), QStringLiteral("--negate")}});
// --request and --answer each take a whole byte string as one value, hence the quotes in the usage
// text.
const CommandRegistration kDecode(
    {QStringLiteral("decode"),
     QStringLiteral("[--to auto|norm|2b] [--no-2b] [--rcv same|msb|any] [--record NAME] "
                    "--request \"ADDR CMD [DATA...]\" --answer \"BYTES...\""),
     RunDecode,
     {},
     {QStringLiteral("--no-2b")},
     {QStringLiteral("--to"), QStringLiteral("--rcv"), QStringLiteral("--record"), QStringLiteral("--request"),
      QStringLiteral("--answer")}});

} // namespace
} // namespace klv05::ctl
