/*
 * Runs link tests against a simulated bus: requests go from the link through a real port and a pty
 * to the simulator, and answers return the same way. Events raised on the way are copied into a
 * mutex-guarded log, which a test can wait on while the main thread's event loop keeps running.
 * The bus must be up before the port opens, and the port before the link uses it; teardown runs in
 * reverse.
 */
#include "link_fixture.h"

#include "com_number.h"
#include "sim_bus_on_pty.h"

#include "protocol/builders.h"
#include "threads/main_thread.h"

#include <atomic>
#include <thread>

namespace klv05::protocol::test {
using namespace klv05::link;

sim::Reply BulkDevice::Execute(const TPaczka& request, TPaczka& answer)
{
    if (request.Komenda != kBulk)
        return sim::Reply::Unknown();
    answer.IleDanych = FSize;
    // The pattern wraps at a byte: index 36 gives 252, index 37 gives 259, stored as 3.
    for (uint16_t i = 0; i < FSize; ++i)
        answer.Dane[i] = uint8_t(i * 7);
    return sim::Reply::Ok();
}

void EventLog::Attach(TQVAdrIS& link)
{
    link.SetOnAdrisEvent([this](QObject*, TQVAdrISEventSt ev, const TPaczka& in) {
        // The handler runs in whichever thread raises the event, so the main-thread flag is taken
        // here and not when the log is read.
        std::lock_guard lock(FLock);
        FEntries.push_back({ev, in.Data, in.IleDanych, threads::IsMainThread()});
    });
}

std::vector<EventLog::Entry> EventLog::Entries() const
{
    std::lock_guard lock(FLock);
    return FEntries;
}

bool EventLog::WaitFor(size_t n, std::chrono::milliseconds timeout) const
{
    return PumpEventsUntil([&] { return Entries().size() >= n; }, timeout);
}

void LinkTest::SetUp()
{
    const QString path = klv05::test::StartOnPty(bus);
    ASSERT_FALSE(path.isEmpty());
    ASSERT_TRUE(bus.AddKlv05(1));
    port = std::make_unique<serial::TComPort>();
    port->SetAutoReconnect(false);
    OpenPort(path);
    // A fatal assertion inside an OpenPort override leaves only that override, so setup has to
    // stop here itself.
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(port->Connected()) << port->LastErrTekst().toStdString();

    link = std::make_unique<TQVAdrIS>();
    link->SetAdrEvSynch(false);
    link->SetPort(port.get());
    events.Attach(*link);
}

void LinkTest::OpenPort(const QString& ptyPath)
{
    comNumber = klv05::test::MapComNumber(ptyPath);
    port->SetPortData(klv05::test::ComPortData(comNumber));
    port->Open();
}

void LinkTest::TearDown()
{
    // The link holds a raw pointer to the port, so it goes first.
    link.reset();
    port.reset();
    bus.Stop();
}

TPaczka LinkTest::ProgInfoRequest(uint8_t busAddress, int32_t tag)
{
    TPaczka p = PodajPaczke_GetProgInfo(busAddress);
    p.Data = tag;
    return p;
}

size_t LinkTest::FramesSeen() const
{
    return bus.FrameLog().size();
}

void LinkTest::ExpectEchoDiscarded()
{
    bus.SetEcho(true);
    link->SetEcho_Odrzuc(true);
    auto answer = std::make_unique<TPaczka>();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(link->NadajPaczke(ProgInfoRequest(1), *answer), TQVAdrISEventSt::aeAnswer);
        EXPECT_EQ(answer->Adres, 0x81);
    }
    // Counts from the start of the test, so it holds only if nothing was sent before and nothing
    // was retransmitted.
    EXPECT_EQ(FramesSeen(), 3u);
}

TQVAdrISEventSt LinkTest::SendFromWorker(const TPaczka& request, TPaczka& answer)
{
    std::atomic<bool> done{false};
    TQVAdrISEventSt result = TQVAdrISEventSt::aeAnswer;
    std::thread sender([&] {
        result = link->NadajPaczke(request, answer);
        done = true;
    });
    PumpEventsUntil([&] { return done.load(); }, 10s);
    // Joining also makes the plain `result` readable here, as the worker's write is then complete.
    sender.join();
    return result;
}

} // namespace klv05::protocol::test
