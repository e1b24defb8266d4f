// The device side goes away in the middle of an exchange, and a new one appears behind the
// same COM number.

#include "link_fixture.h"

#include "com_number.h"

#include "protocol/builders.h"
#include "serial/port_map.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>

namespace klv05::protocol::test {
using namespace klv05::link;
namespace {

using Ev = TQVAdrISEventSt;

TEST(LinkPortLoss, HangUpDuringExchangeThenReopenBehindTheSameNumber)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link_path = dir.filePath(QStringLiteral("ttyKLV"));

    sim::Bus first;
    const QString firstPty = first.Start();
    ASSERT_TRUE(first.AddKlv05(1));
    ASSERT_TRUE(QFile::link(firstPty, link_path));
    const int com = klv05::test::MapComNumber(link_path);

    // Declared before the port and the link: their threads call into these until they go.
    std::atomic<int> opened{0}, closed{0};
    EventLog events;
    serial::TComPort port;
    port.SetPortData(klv05::test::ComPortData(com));
    port.SetAutoReconnect(true);
    port.SetAutoReconnectInt(300);
    port.SetEventSynchronize({}); // open/close events in the port's own threads
    port.SetOnOpen([&](serial::TComPort*) { ++opened; });
    port.SetOnClose([&](serial::TComPort*) { ++closed; });
    port.Open();
    ASSERT_TRUE(port.Connected()) << port.LastErrTekst().toStdString();

    TQVAdrIS link;
    link.SetAdrEvSynch(false);
    link.SetPort(&port);
    link.SetTimeOut(3000);
    events.Attach(link);

    first.SetAnswerDelay(1000ms);
    TPaczka request = PodajPaczke_GetProgInfo(1);
    request.Data = 17;
    ASSERT_TRUE(link.Nadaj(request, QString()));
    ASSERT_TRUE(first.WaitFor([](const sim::BusCounters& c) { return c.frames >= 1; }, Slack(2s)));
    first.HangUp();

    ASSERT_TRUE(events.WaitFor(1, 2s));
    EXPECT_EQ(events.Entries()[0].ev, Ev::aePrzerwano);
    EXPECT_EQ(events.Entries()[0].tag, 17);
    EXPECT_EQ(link.IleTxTr(), 1u) << "a lost port is not retransmitted to";
    ASSERT_TRUE(PumpEventsUntil([&] { return closed.load() == 1; }, 5s));
    EXPECT_FALSE(port.Connected());

    // A new device behind the same name.
    sim::Bus second;
    const QString secondPty = second.Start();
    ASSERT_TRUE(second.AddKlv05(1));
    ASSERT_TRUE(QFile::remove(link_path));
    ASSERT_TRUE(QFile::link(secondPty, link_path));
    const int openedBefore = opened.load();
    QElapsedTimer sinceReplug;
    sinceReplug.start();
    // Reopening tries every 300 ms; the slack is for a loaded (or sanitised) test machine.
    ASSERT_TRUE(PumpEventsUntil([&] { return opened.load() > openedBefore; }, 300ms + 3000ms))
        << "not reopened";
    RecordProperty("reopen_ms", int(sinceReplug.elapsed()));
    EXPECT_TRUE(port.Connected());

    auto answer = std::make_unique<TPaczka>();
    EXPECT_EQ(link.NadajPaczke(PodajPaczke_GetProgInfo(1), *answer), Ev::aeAnswer);
}

} // namespace
} // namespace klv05::protocol::test
