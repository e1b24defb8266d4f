/*
 * Drives the firmware programmer against a simulated module and collects what both sides saw.
 * SetUp starts the bus on a pty, puts a symlink and a COM number in front of it, and BuildChain
 * stacks port, link and programmer on that number. The programmer's callbacks fill one FlashEvents
 * record, from which Program takes its result. MakePackage writes into the programmer that
 * BuildChain created, so it belongs between SetUp and Program.
 */
#include "flash_fixture.h"

#include "com_number.h"
#include "sim_bus_on_pty.h"
#include "sim_flash.h"

#include "threads/main_thread.h"

#include <QFile>

namespace klv05::firmware::test {

void FlashEvents::Attach(TQVFirmwareFlash& flash)
{
    flash.OnFlashStatusBegin = [this](QObject*, TFlashStatus s) {
        std::lock_guard g(lock);
        // A begin has no result yet and stores ok as true, so an expected begin phase needs true
        // there to compare equal.
        phases.push_back({s, true, true});
    };
    flash.OnFlashStatusEnd = [this](QObject*, TFlashStatus s, bool ok) {
        std::lock_guard g(lock);
        phases.push_back({s, false, ok});
    };
    flash.OnFlashWork_FlashWrite = [this](QObject*, int p) {
        std::lock_guard g(lock);
        progress.push_back(p);
    };
    flash.OnChangeBaudRate = [this](QObject*, int speed) {
        std::lock_guard g(lock);
        speeds.push_back(speed);
    };
    flash.OnFlashEnd = [this](QObject*, TFlashEndStatus s, uint16_t dev) {
        std::lock_guard g(lock);
        ++ends;
        status = s;
        devError = dev;
        endOnMainThread = threads::IsMainThread();
    };
}

sim::Klv05Config FlashTest::ModuleConfig()
{
    return sim::DefaultKlv05Config(kAdres);
}

bool FlashTest::AddDevices()
{
    return bus.AddKlv05(ModuleConfig());
}

void FlashTest::SetUp()
{
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(AddDevices());
    const QString pty = klv05::test::StartOnPty(bus);
    ASSERT_FALSE(pty.isEmpty());
    portLink = dir.filePath(QStringLiteral("ttyKLV05"));
    ASSERT_TRUE(QFile::link(pty, portLink));
    comNumber = klv05::test::MapComNumber(portLink);

    BuildChain();
}

ledmodule::Klv05SessionSettings FlashTest::ChainSettings() const
{
    ledmodule::Klv05SessionSettings settings;
    settings.port.PortData = klv05::test::ComPortData(comNumber);
    settings.port.AutoReconnectInt = 300;
    settings.link.Echo_Odrzuc = false;
    return settings;
}

void FlashTest::BuildChain()
{
    using ledmodule::Klv05Session;
    const ledmodule::Klv05SessionSettings settings = ChainSettings();
    port = std::make_unique<serial::TComPort>();
    Klv05Session::Apply(settings.port, *port);
    port->Open();
    // A failed open returns from here with link and flash still null; TearDown copes, as resetting
    // an empty pointer does nothing.
    ASSERT_TRUE(port->Connected()) << port->LastErrTekst().toStdString();
    link = std::make_unique<klv05::link::TQVAdrIS>();
    Klv05Session::Apply(settings.link, *link);
    link->SetPort(port.get());

    flash = std::make_unique<TQVFirmwareFlash>();
    Klv05Session::Apply(settings.programmer, *flash);
    flash->SetAdrIS(link.get());
    events.Attach(*flash);
}

void FlashTest::TearDown()
{
    // Torn down from the top: the programmer was given a raw pointer to the link, and the link one
    // to the port.
    flash.reset();
    link.reset();
    port.reset();
    bus.Stop();
}

void FlashTest::MakePackage(const std::vector<uint8_t>& data, uint32_t at)
{
    Tpf_Firmware& fw = flash->FW();
    fw.Clear();
    fw.LoadInfo.UpdateType = utNorm;
    // Taken from ModuleConfig(), so a fixture that overrides it gets a package for the changed
    // identity.
    const protocol::TAdrISRec_ProgInfo own = ModuleConfig().ProgInfo;
    fw.ProgInfo.ID_Odbiorca = own.ID_Odbiorca;
    fw.ProgInfo.ID_Projekt = own.ID_Projekt;
    fw.ProgInfo.ID_Program = own.ID_Program;
    fw.ProgInfo.HW_Wersja_MAIN = own.HW_Wersja_MAIN;
    fw.ProgInfo.HW_Wersja_POM = own.HW_Wersja_POM;
    TFlashData& set = fw.FlashDatas.Add();
    set.FlashInfo.AddrPocz = kFlashStart;
    // With pages of 256, the default block at 0x08007C00 starts 0x7C00 bytes in, exactly on page
    // 124 counted from 0.
    set.FlashInfo.SetPageSize(256);
    set.Bloki.Add(at, data);
    fw.PrzygotujDaneDoProgramowania();
}

TFlashEndStatus FlashTest::Program()
{
    const int before = events.ends;
    flash->Execute(true);
    EXPECT_EQ(events.ends, before + 1) << "one OnFlashEnd per sequence";
    return events.status;
}

void FlashTest::Replug(const QString& pty)
{
    // A link cannot be made over an existing name, so the old one goes first; the COM number keeps
    // naming the same path.
    QFile::remove(portLink);
    ASSERT_TRUE(QFile::link(pty, portLink));
}

std::vector<uint8_t> FlashTest::FlashAt(uint32_t address, std::size_t n)
{
    return klv05::test::ReadSimFlash(bus, kAdres, address, n);
}

std::vector<QByteArray> FlashTest::Frames(uint8_t command) const
{
    std::vector<QByteArray> out;
    for (const QByteArray& f : bus.FrameLog())
        if (f.size() > 1 && uint8_t(f[1]) == command)
            out.push_back(f);
    return out;
}

std::vector<uint8_t> FlashTest::Commands() const
{
    std::vector<uint8_t> out;
    for (const QByteArray& f : bus.FrameLog())
        out.push_back(uint8_t(f[1]));
    return out;
}

std::vector<uint8_t> SampleRecord()
{
    std::vector<uint8_t> r(214);
    // Wraps at 256: byte 36 is 255 and byte 37 is 6. Bytes 1 to 213 all differ, so a shifted copy
    // shows up.
    for (std::size_t i = 0; i < r.size(); ++i)
        r[i] = uint8_t(i * 7 + 3);
    r[0] = 0xA5;
    return r;
}

} // namespace klv05::firmware::test
