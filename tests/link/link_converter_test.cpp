// The link over a converter: the converter library's stand-in carries the frames to the
// simulated bus on its far end. A converter announces received bytes through the port's
// receive handler, and its reads may wait for missing bytes.

#include "link_fixture.h"

#include "fake_converters.h"

#include "serial/D2XXUnit_qv.h"

#include <QElapsedTimer>
#include <QFile>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace klv05::protocol::test {
namespace {

using Ev = TQVAdrISEventSt;
using klv05::test::FakeConverters;

class LinkOverConverter : public LinkTest
{
protected:
    void OpenPort(const QString& ptyPath) override
    {
        serial::d2xx::UseLibrary(QStringLiteral(KLV05_FAKE_FTD2XX));
        fake.Reset();
        const int wire =
            ::open(QFile::encodeName(ptyPath).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(wire, 0);
        termios t{};
        ASSERT_EQ(::tcgetattr(wire, &t), 0);
        ::cfmakeraw(&t);
        ASSERT_EQ(::tcsetattr(wire, TCSANOW, &t), 0);
        ASSERT_EQ(fake.Plug(kSerial, "Bus", wire, 0), 0); // the stand-in closes it
        port->SetPortData(QStringLiteral("USB;%1;Bus").arg(QLatin1String(kSerial)));
        port->Open();
    }
    void TearDown() override
    {
        LinkTest::TearDown();
        fake.Reset();
    }

    static constexpr const char* kSerial = "LNK1";
    FakeConverters& fake = FakeConverters::Get();
};

TEST_F(LinkOverConverter, AnswersArriveThroughTheReceiveNotification)
{
    ASSERT_EQ(port->PodajTypBiezPortu(), serial::tpUSB);
    auto answer = std::make_unique<TPaczka>();
    EXPECT_EQ(link->NadajPaczke(ProgInfoRequest(1, 4), *answer), Ev::aeAnswer);
    EXPECT_EQ(answer->Adres, 0x81);
    EXPECT_EQ(answer->Data, 4);

    // A long answer in many pieces.
    ASSERT_TRUE(bus.AddDevice(std::make_unique<BulkDevice>(9, 300)));
    bus.SetByteGap(1ms);
    TPaczka request;
    request.Adres = 9;
    request.Komenda = BulkDevice::kBulk;
    EXPECT_EQ(link->NadajPaczke(request, *answer), Ev::aeAnswer);
    EXPECT_EQ(answer->IleDanych, 300);
    EXPECT_EQ(answer->Dane[299], uint8_t(299 * 7));
}

TEST_F(LinkOverConverter, EchoIsDiscardedBeforeTheAnswer)
{
    ExpectEchoDiscarded();
}

// The converter's read waits up to its read time-out for all the bytes asked for; the wait
// for an echo that does not come still ends with Echo_Timeout.
TEST_F(LinkOverConverter, MissingEchoCostsEchoTimeoutNotTheConvertersReadTimeout)
{
    port->SetUSBReadTimeOut(600);
    ASSERT_TRUE(port->UstawParametryPortu());
    bus.SetSilent(1, true);
    link->SetEcho_Odrzuc(true);
    link->SetEcho_Timeout(100);
    link->SetTimeOut(50);
    link->SetRetrans(0);
    QElapsedTimer t;
    t.start();
    auto answer = std::make_unique<TPaczka>();
    EXPECT_EQ(link->NadajPaczke(ProgInfoRequest(1), *answer), Ev::aeTimeOut);
    EXPECT_GE(t.elapsed(), 100 + 50 - 5);
    EXPECT_LT(t.elapsed(), Slack(500ms).count());
}

TEST_F(LinkOverConverter, ConverterPulledOutDuringAnExchangeEndsItWithPrzerwano)
{
    bus.SetSilent(1, true);
    link->SetTimeOut(5000);
    ASSERT_TRUE(link->Nadaj(ProgInfoRequest(1, 8), QString()));
    ASSERT_TRUE(bus.WaitFor([](const sim::BusCounters& c) { return c.frames >= 1; }, Slack(2s)));
    QElapsedTimer t;
    t.start();
    ASSERT_EQ(fake.Unplug(kSerial, 0), 0);
    ASSERT_TRUE(events.WaitFor(1, 3s));
    EXPECT_LT(t.elapsed(), Slack(1500ms).count());
    EXPECT_EQ(events.Entries()[0].ev, Ev::aePrzerwano);
    EXPECT_EQ(events.Entries()[0].tag, 8);
    EXPECT_EQ(link->IleTxTr(), 1u) << "not transmitted again";
    EXPECT_FALSE(port->Connected());
}

} // namespace
} // namespace klv05::protocol::test
