// The device base against a simulated module: connection handling, the periodic worker,
// the family's commands, the settings read and moving between addresses.

#include "bus_fixture.h"

#include "busmaster/window_hooks.h"
#include "protocol/builders.h"
#include "sim/klv05_device.h"

namespace klv05::busmaster::test {
namespace {

class DeviceTest : public BusMasterTest
{
protected:
    void SetUp() override
    {
        BusMasterTest::SetUp();
        if (HasFatalFailure())
            return;
        // Low values make the master ask often, both while a device answers and while it is lost,
        // so tests that silence a module and bring it back do not have to wait long.
        master->SetCoIleGetID_OK(200);
        master->SetCoIleGetID_Lost(200);
        // Answers may be slow on a loaded machine; these tests are not about counting.
        link->SetTimeOut(150);
        link->SetRetrans(2);
        // The installed set is copied and only WarningBox is replaced, so the other hooks stay as
        // they were.
        WindowHooks hooks = WindowHooks::Installed();
        hooks.WarningBox = [this](const QString& text) {
            std::lock_guard guard(warningsLock);
            warnings << text;
        };
        WindowHooks::Install(hooks);
    }
    void TearDown() override
    {
        // The hook captures this fixture, so it has to be removed before the fixture is destroyed.
        WindowHooks hooks = WindowHooks::Installed();
        hooks.WarningBox = {};
        WindowHooks::Install(hooks);
        BusMasterTest::TearDown();
    }
    // Returns a copy made under the lock, so the caller can sort or count it while further
    // warnings come in.
    QStringList Warnings()
    {
        std::lock_guard guard(warningsLock);
        return warnings;
    }

    std::mutex warningsLock;
    QStringList warnings;
};

TEST_F(DeviceTest, ConnectionRunsOnceAndWarnsAsAsked)
{
    sim::Klv05Config other = sim::DefaultKlv05Config(2);
    // ModulUrz expects program 01.0047.02; a module that reports 3 in the last place is therefore
    // rejected with usBadID.
    other.ProgInfo.ID_Program = 3;
    ASSERT_TRUE(bus.AddKlv05(1));
    ASSERT_TRUE(bus.AddKlv05(other));

    // Every connection report is appended, so a comparison with a one-element list checks the
    // result and also that it came only once.
    std::vector<bool> conn1, conn2;
    ModulUrz m1, m2;
    m1.OnUrzConn = [&](TQVZentUrz*, bool ok) { conn1.push_back(ok); };
    m2.OnUrzConn = [&](TQVZentUrz*, bool ok) { conn2.push_back(ok); };
    // An old version only leads to a warning. The device still connects, which is why conn1
    // expects true.
    m1.SetMinWersja(4); // the module has version 3
    m1.SetShowMessages(smOldProgVer | smBadID);
    m2.SetShowMessages(smBadID);
    m1.SetAdres(1);
    m2.SetAdres(2);
    m1.SetAdrISServer(master.get());
    m2.SetAdrISServer(master.get());
    ASSERT_TRUE(PumpEventsUntil([&] { return m1.UrzOK() && m2.UrzSts() == TUrzSts::usBadID; }, 10s));
    PumpEventsFor(100ms);
    EXPECT_EQ(conn1, std::vector<bool>{true});
    EXPECT_EQ(conn2, std::vector<bool>{false});
    // The two devices connect in either order: one warning each.
    QStringList warned = Warnings();
    // After sorting, the text starting with "Pod " comes before the one starting with "Podł",
    // because a space sorts before a letter. The expected list is written in that order.
    warned.sort();
    EXPECT_EQ(warned,
              (QStringList{QStringLiteral("Pod adresem 0x02 wykryto nieobsługiwane urządzenie o "
                                          "identyfikatorze 01.0047.03/1.0!"),
                           QStringLiteral("Podłączone urządzenie ma oprogramowanie układowe w wersji 3. Ten "
                                          "program wymaga wersji 4 lub nowszej. Pewne funkcje mogą nie działać "
                                          "prawidłowo!")}));

    // A device reset brings another connection report from the master: no second
    // connection, no second warning.
    bus.SetResetFlag(1, true);
    // The flag of the simulated module goes back to false once the master has dealt with the
    // reset, and only then can a repeated report be expected. The local flag starts as true, so
    // the wait cannot end unless the module was really looked at.
    ASSERT_TRUE(PumpEventsUntil([&] {
        bool flag = true;
        bus.WithDevice(1, [&](sim::Device& d) { flag = d.ResetFlag(); });
        return !flag && master->Sts_UrzOK(1);
    }, 5s));
    PumpEventsFor(300ms);
    EXPECT_EQ(conn1, std::vector<bool>{true});
    // Still the two warnings from the first connection.
    EXPECT_EQ(Warnings().size(), 2);
}

TEST_F(DeviceTest, WithoutMinimumVersionNoWarning)
{
    ASSERT_TRUE(bus.AddKlv05(1));
    ModulUrz m;
    // Both kinds of message are switched on but no minimum version is set, so the module's version
    // 3 has nothing to fall short of.
    m.SetShowMessages(smOldProgVer | smBadID);
    m.SetAdres(1);
    m.SetAdrISServer(master.get());
    ASSERT_TRUE(PumpEventsUntil([&] { return m.UrzOK(); }, 10s));
    EXPECT_TRUE(Warnings().isEmpty());
}

TEST_F(DeviceTest, PeriodicWorkerRunsWhileConnected)
{
    ASSERT_TRUE(bus.AddKlv05(1));
    ModulUrz m;
    m.SetAutoTransInt(20);
    m.SetAutoTrans(true); // not connected yet: nothing runs
    m.SetAdres(1);
    PumpEventsFor(100ms);
    EXPECT_EQ(m.ticks, 0);
    m.SetAdrISServer(master.get());
    ASSERT_TRUE(PumpEventsUntil([&] { return m.ticks >= 3; }, 10s));

    // One missing answer is now enough for the device to count as lost, which shortens the wait
    // for usBrak.
    master->SetIleMaxZlychOdp(1);
    bus.SetSilent(1, true);
    ASSERT_TRUE(PumpEventsUntil([&] { return m.UrzSts() == TUrzSts::usBrak; }, 5s));
    // Taken after usBrak is seen; the worker must already have stopped by then, since a single
    // later tick would break the comparison.
    const int ticks = m.ticks;
    PumpEventsFor(200ms);
    EXPECT_EQ(m.ticks, ticks) << "the worker stops when the device is lost";

    bus.SetSilent(1, false);
    ASSERT_TRUE(PumpEventsUntil([&] { return m.ticks > ticks + 2; }, 10s)) << "and starts again when it is back";
}

TEST_F(DeviceTest, ModeClockAndUserDataCommandsReachTheModule)
{
    ASSERT_TRUE(bus.AddKlv05(1));
    ModulUrz m;
    m.SetAdres(1);
    m.SetAdrISServer(master.get());
    ASSERT_TRUE(PumpEventsUntil([&] { return m.UrzOK(); }, 10s));

    std::vector<bool> ei;
    m.OnUrzSetTrybEI = [&](TQVZentUrz*, bool ok) { ei.push_back(ok); };
    m.SetTrybEI();
    ASSERT_TRUE(PumpEventsUntil([&] { return ei.size() == 1; }, 5s));
    EXPECT_TRUE(ei[0]);
    EXPECT_TRUE(m.SetTrybEI_OK());
    bool tryb = false;
    // Read from the simulated module itself, so the test does not rely only on what the device
    // object believes it has sent.
    bus.With<sim::Klv05Device>(1, [&](sim::Klv05Device& d) { tryb = d.TrybEI(); });
    EXPECT_TRUE(tryb);

    // The clock: set, then read back.
    std::vector<bool> set;
    std::vector<std::pair<bool, TAdrISRec_RTC_DT>> got;
    m.OnUrzRTCSet = [&](TQVZentUrz*, bool ok) { set.push_back(ok); };
    m.OnUrzRTCGet = [&](TQVZentUrz*, bool ok, const TAdrISRec_RTC_DT& rtc) { got.push_back({ok, rtc}); };
    const framework::TDateTime when = framework::EncodeDateTime({2030, 6, 2}, {10, 20, 30, 0});
    // The set and the read are queued one after the other without waiting. The read returns the
    // new time only if the two go out in this order.
    m.Wyslij_RTCSet(when);
    m.Wyslij_RTCGet();
    ASSERT_TRUE(PumpEventsUntil([&] { return set.size() == 1 && got.size() == 1; }, 5s));
    EXPECT_TRUE(set[0]);
    EXPECT_TRUE(got[0].first);
    // The year is held without its century, so 2030 reads as 30, while the month counts from 1.
    EXPECT_EQ(got[0].second.Y, 30);
    EXPECT_EQ(got[0].second.M, 6);
    EXPECT_EQ(got[0].second.H, 10);
    // 2 June 2030 is a Sunday and is expected as 6, so the days count from Monday as 0.
    EXPECT_EQ(got[0].second.WeekDay, 6) << "a Sunday";

    // New user data: written, then read back by the master, which notifies the device.
    std::vector<TUrzNotifyType> notes;
    m.OnUrzNotify = [&](TQVZentUrz*, TUrzNotifyType t) { notes.push_back(t); };
    // Starting from the data just read keeps all other fields, so only the serial number changes
    // in the module.
    TAdrISRec_UserData ud = m.UrzProgInfo().UserData;
    ud.Serial = 777;
    WindowHooks hooks = WindowHooks::Installed();
    // Stands in for the editing window: it hands over the new record, and returning true accepts
    // it.
    hooks.UserDataEditor = [&](TAdrISRec_UserData& rec) {
        rec = ud;
        return true;
    };
    WindowHooks::Install(hooks);
    EXPECT_TRUE(m.UserData_Edytuj(true));
    // The hook refers to the local ud, so it is removed before any check that could leave the test
    // early. The fixture's WarningBox is part of the same copied set and stays installed.
    hooks.UserDataEditor = {};
    WindowHooks::Install(hooks);
    // The serial number alone is not enough; the wait also requires that the data count as valid
    // again and that at least two change notices have come.
    ASSERT_TRUE(PumpEventsUntil([&] {
        return m.UrzProgInfo().UserDataOK && m.UrzProgInfo().UserData.Serial == 777 &&
               std::count(notes.begin(), notes.end(), TUrzNotifyType::ntUserDataChange) >= 2;
    }, 5s));
    uint32_t serial = 0;
    bus.With<sim::Klv05Device>(1, [&](sim::Klv05Device& d) { serial = d.Config().UserData.Serial; });
    EXPECT_EQ(serial, 777u);
}

TEST_F(DeviceTest, ReadsSettingsOnConnectionAndReportsEmptyAndFailedReads)
{
    sim::Klv05Config withSettings = sim::DefaultKlv05Config(1);
    // With 16 bytes to a page, 16 + 3 = 19 bytes need a second page, so the read has to join two
    // parts and cut the last one to its length.
    withSettings.Settings = QByteArray("0123456789abcdefXYZ"); // 19 bytes: two pages
    ASSERT_TRUE(bus.AddKlv05(withSettings));
    ASSERT_TRUE(bus.AddKlv05(2)); // erased EEPROM

    ModulUrz m1, m2;
    std::vector<TUrzSettings_Status> read1, read2;
    m1.OnUrzGetSettings = [&](TQVZentUrz*, TUrzSettings_Status s) { read1.push_back(s); };
    m2.OnUrzGetSettings = [&](TQVZentUrz*, TUrzSettings_Status s) { read2.push_back(s); };
    StatusLog log1;
    log1.Attach(m1);
    // Set only for m1. The second device must not read by itself, so read2 stays empty until the
    // test asks.
    m1.SetSettingsAutoRead(true); // read on connection
    m1.SetAdres(1);
    m2.SetAdres(2);
    m1.SetAdrISServer(master.get());
    m2.SetAdrISServer(master.get());
    ASSERT_TRUE(PumpEventsUntil([&] { return read1.size() == 1 && m1.UrzOK() && m2.UrzOK(); }, 10s));
    EXPECT_EQ(read1[0], TUrzSettings_Status::ussOK);
    const TUrzSettings s1 = m1.UrzSettings();
    EXPECT_EQ(s1.DataRAW, withSettings.Settings);
    EXPECT_EQ(s1.InfoPage.DataSize, 19);
    EXPECT_EQ(s1.FreeSizeBytes, 255 * 16);
    EXPECT_FALSE(s1.Busy);
    const auto statuses = log1.Statusy();
    // Makes sure that there is an element before the last one to index.
    ASSERT_GE(statuses.size(), 2u);
    // The read belongs to the connection: the device passes through usReadSettings and becomes
    // usOK only afterwards.
    EXPECT_EQ(statuses[statuses.size() - 2], TUrzSts::usReadSettings);
    EXPECT_EQ(statuses.back(), TUrzSts::usOK);

    m2.CzytajNastawy();
    ASSERT_TRUE(PumpEventsUntil([&] { return read2.size() == 1; }, 5s));
    EXPECT_EQ(read2[0], TUrzSettings_Status::ussEmpty);
    EXPECT_TRUE(m2.UrzSettings().DataRAW.isEmpty());

    // A device that cannot answer: the read ends with an error.
    bus.Refuse(2, 0xE2, 9);
    // The same call as before, now against a refused command, so an error is told apart from an
    // empty memory.
    m2.CzytajNastawy();
    ASSERT_TRUE(PumpEventsUntil([&] { return read2.size() == 2; }, 5s));
    EXPECT_EQ(read2[1], TUrzSettings_Status::ussError);
}

TEST_F(DeviceTest, MovingToAnotherAddress)
{
    ASSERT_TRUE(bus.AddKlv05(1));
    ASSERT_TRUE(bus.AddKlv05(4));
    ModulUrz m;
    m.SetAdres(1);
    m.SetAdrISServer(master.get());
    ASSERT_TRUE(PumpEventsUntil([&] { return m.UrzOK(); }, 10s));

    // While loading, the old address stays attached.
    m.BeginLoading();
    // Between BeginLoading and Loaded the new address is only noted. The record of address 1 must
    // still be polled and still point to this device.
    m.SetAdres(4);
    EXPECT_TRUE(master->Sts_PodajStatusUrz(1).FPytajCzyJest);
    EXPECT_EQ(master->Sts_PodajTransObj(1), &m);
    m.SetAdres(1);
    m.Loaded();
    ASSERT_TRUE(PumpEventsUntil([&] { return m.UrzOK(); }, 10s));

    // Later the old address is detached: its record reset, polling stopped there.
    m.SetAdres(4);
    // A copy of the record as it stands right after the move, with no events processed in between,
    // so the detaching has to happen within SetAdres itself.
    const TStatusUrzadzenia old = master->Sts_PodajStatusUrz(1);
    EXPECT_FALSE(old.FPytajCzyJest);
    // In a record that has been reset the count of bad answers is 255, not 0.
    EXPECT_EQ(old.FIleZlychOdp, 255);
    EXPECT_EQ(old.FTransObject, nullptr);
    EXPECT_EQ(master->Sts_PodajTransObj(4), &m);
    ASSERT_TRUE(PumpEventsUntil([&] { return m.UrzOK(); }, 10s));
    // The address comes from the user data of the module, which shows that the data was read anew
    // at address 4 and is not left over from address 1.
    EXPECT_EQ(m.UrzProgInfo().UserData.Adres, 4);
}

} // namespace
} // namespace klv05::busmaster::test
