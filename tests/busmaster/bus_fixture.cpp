/*
 * Test support that runs a bus master against a simulated bus on a pseudo-terminal and records the
 * status callbacks of units. SetUp builds the chain bus, port, link, master, each layer using the
 * one before; ModulObecny then brings unit 1 on line, and Modul makes further objects bound to the
 * same master.
 */
#include "bus_fixture.h"

#include "com_number.h"
#include "sim_bus_on_pty.h"

#include "threads/main_thread.h"

namespace klv05::busmaster::test {

void StatusLog::Attach(TQVZentUrz& urz)
{
    // The handlers capture this, so the log must outlive their use by urz.
    urz.OnUrzStsChange = [this](TQVZentUrz*, TUrzSts s) {
        // Latched: one call off the main thread leaves the flag false.
        if (!threads::IsMainThread())
            FAllMain = false;
        std::lock_guard guard(FLock);
        FStatusy.push_back(s);
    };
    urz.OnUrzStsError = [this](TQVZentUrz*) { ++FBledy; };
    urz.OnUrzStsReset = [this](TQVZentUrz*) { ++FResety; };
    urz.OnUrzLost = [this](TQVZentUrz*) { ++FUtraty; };
    urz.OnUrzConn = [this](TQVZentUrz*, bool ok) {
        if (ok)
            ++FPolaczenia;
    };
}

std::vector<TUrzSts> StatusLog::Statusy() const
{
    std::lock_guard guard(FLock);
    return FStatusy;
}

int StatusLog::Ile(TUrzSts s) const
{
    std::lock_guard guard(FLock);
    return static_cast<int>(std::count(FStatusy.begin(), FStatusy.end(), s));
}

void BusMasterTest::SetUp()
{
    const QString path = klv05::test::StartOnPty(bus);
    // A failed assertion leaves SetUp early; TearDown still runs, and reset on an empty pointer
    // does nothing.
    ASSERT_FALSE(path.isEmpty());
    port = klv05::test::OpenComPort(klv05::test::MapComNumber(path));
    ASSERT_TRUE(port->Connected());

    link = std::make_unique<klv05::link::TQVAdrIS>();
    link->SetAdrEvSynch(false);
    link->SetPort(port.get());
    master = std::make_unique<TQVAdrISServer>();
    master->SetAdrIS(link.get());
}

void BusMasterTest::TearDown()
{
    // Users go before what they use: master holds a plain pointer to link, and link one to port.
    master.reset();
    link.reset();
    port.reset();
    bus.Stop();
}

int BusMasterTest::Frames(const QString& prefix) const
{
    int n = 0;
    for (const QByteArray& f : bus.FrameLog())
        if (sim::Bus::FrameLogLine(f).startsWith(prefix))
            ++n;
    return n;
}

void BusMasterTest::ModulObecny()
{
    ASSERT_TRUE(bus.AddKlv05(1));
    link->SetTimeOut(300); // long enough for answers on a loaded machine
    link->SetRetrans(0);
    master->Sts_OdpytujUrz(1, true);
    // Waits for the good status and also for an empty queue and no outstanding answer, so the test
    // goes on with the link idle.
    ASSERT_TRUE(PumpEventsUntil([&] {
        return master->Sts_UrzOK(1) && master->IleWKolejce() == 0 && !link->CzekamNaOdpowiedz();
    }, 5s));
}

std::unique_ptr<ModulUrz> BusMasterTest::Modul(uint8_t busAddress)
{
    auto urz = std::make_unique<ModulUrz>();
    urz->SetAdres(busAddress);
    // Only a plain pointer is passed, so the unit must not use it after TearDown.
    urz->SetAdrISServer(master.get());
    return urz;
}

} // namespace klv05::busmaster::test
