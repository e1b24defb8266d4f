#ifndef KLV05_TESTS_BUSMASTER_BUS_FIXTURE_H
#define KLV05_TESTS_BUSMASTER_BUS_FIXTURE_H

#include "pump_events.h"

#include "busmaster/QVAdrISServer.h"
#include "busmaster/QVCustomAdrISClient.h"
#include "busmaster/device_base.h"
#include "link/adris_link.h"
#include "serial/Comms.h"
#include "sim/bus.h"

#include <QString>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace klv05::busmaster::test {

using namespace std::chrono_literals;
using protocol::TPaczka;
using protocol::TQVAdrISEventSt;

using klv05::test::PumpEventsFor;
using klv05::test::PumpEventsUntil;
using klv05::test::Slack;

// The KLV05 module as the configurator knows it: by its program identifier 01.0047.02.
class ModulUrz : public TQVZentUrz
{
public:
    using TQVZentUrz::TQVZentUrz;
    ~ModulUrz() override { DetachBeforeDeletion(); }
    std::atomic<int> ticks{0};

protected:
    TProgID GetProgID() override { return {1, 47, 2}; }
    void AutoTransKrok() override { ++ticks; }
};

// A plain device known by its type identifier.
class InfoUrz : public TQVZentUrz
{
public:
    InfoUrz(uint16_t id, QObject* owner = nullptr) : TQVZentUrz(owner), FId(id) {}

protected:
    uint16_t GetID() override { return FId; }
    TProgID GetProgID() override { return {}; }

private:
    uint16_t FId;
};

// Every status change of a device, in order, with the thread it came on.
class StatusLog
{
public:
    void Attach(TQVZentUrz& urz);
    std::vector<TUrzSts> Statusy() const;
    int Ile(TUrzSts s) const;
    int bledy() const { return FBledy.load(); }
    int resety() const { return FResety.load(); }
    int utraty() const { return FUtraty.load(); }
    int polaczenia() const { return FPolaczenia.load(); } // OnUrzConn with IDOK

    bool allOnMainThread() const { return FAllMain.load(); }

private:
    mutable std::mutex FLock;
    std::vector<TUrzSts> FStatusy;
    std::atomic<int> FBledy{0}, FResety{0}, FUtraty{0}, FPolaczenia{0};
    std::atomic<bool> FAllMain{true};
};

// A simulated bus on a pty, a real port on it through the COM port map, a link as the main
// window sets it up (events delivered in the link's own threads) and a master on it.
class BusMasterTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Frames the bus received whose log line starts with `prefix` ("01 A0 01 02").
    int Frames(const QString& prefix) const;
    // A module at address 1, watched by the master (no device object), identified and the
    // master's own queries done with; one transmission per exchange.
    void ModulObecny();
    // A module device attached at `adres`.
    std::unique_ptr<ModulUrz> Modul(uint8_t busAddress);

    sim::Bus bus;
    std::unique_ptr<serial::TComPort> port;
    std::unique_ptr<klv05::link::TQVAdrIS> link;
    std::unique_ptr<TQVAdrISServer> master;
};

} // namespace klv05::busmaster::test

#endif
