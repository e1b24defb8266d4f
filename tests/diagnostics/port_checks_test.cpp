// The doctor's checks of a device node: what is present, what an open says, who holds it,
// and the words of each finding.

#include "diagnostics/port_checks.h"

#include "sim/bus.h"
#include "sim_bus_on_pty.h"
#include "tool_run.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace klv05::diagnostics {
namespace {

void WriteFile(const QString& path, const QByteArray& content = {})
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(content);
}

// A device folder and the kernel's tty class as the doctor reads them: two adapters, a
// ttyS with a UART, one without, a console that is no serial port, and a by-id name.
class DeviceTree : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        for (const char* node : {"ttyUSB1", "ttyUSB0", "ttyACM0", "ttyS0", "ttyS1", "tty0", "null"})
            WriteFile(Dev() + u'/' + QLatin1String(node));
        WriteFile(Sys() + QStringLiteral("/ttyS0/type"), "4\n");
        WriteFile(Sys() + QStringLiteral("/ttyS1/type"), "0\n");
        QDir().mkpath(Dev() + QStringLiteral("/serial/by-id"));
        ASSERT_TRUE(QFile::link(QStringLiteral("../../ttyUSB1"),
                                Dev() + QStringLiteral("/serial/by-id/usb-FTDI_FT232R_A10K1234-if00-port0")));
        // A stale name of an adapter unplugged since: it leads nowhere and is not listed.
        ASSERT_TRUE(QFile::link(QStringLiteral("../../ttyUSB7"),
                                Dev() + QStringLiteral("/serial/by-id/usb-gone-if00-port0")));
    }
    QString Dev() const { return tmp.path() + QStringLiteral("/dev"); }
    QString Sys() const { return tmp.path() + QStringLiteral("/sys"); }

    QTemporaryDir tmp;
};

TEST_F(DeviceTree, SerialDevicesPresentListsAdaptersUartsAndStableNames)
{
    const QStringList present = SerialDevicesPresent(Dev(), Sys());
    const QStringList expected = {
        Dev() + QStringLiteral("/ttyUSB0"),
        Dev() + QStringLiteral("/ttyUSB1"),
        Dev() + QStringLiteral("/ttyS0"),
        Dev() + QStringLiteral("/ttyACM0"),
        Dev() + QStringLiteral("/serial/by-id/usb-FTDI_FT232R_A10K1234-if00-port0 -> ") + Dev() +
            QStringLiteral("/ttyUSB1"),
    };
    EXPECT_EQ(present, expected);
}

TEST_F(DeviceTree, UsbIdsComeFromTheUsbDeviceAboveTheTty)
{
    // sysfs: the tty's device is the adapter's interface, the identifiers sit one level up.
    const QString usb = tmp.path() + QStringLiteral("/devices/usb1/1-1");
    WriteFile(usb + QStringLiteral("/idVendor"), "0403\n");
    WriteFile(usb + QStringLiteral("/idProduct"), "6001\n");
    QDir().mkpath(usb + QStringLiteral("/1-1:1.0"));
    QDir().mkpath(Sys() + QStringLiteral("/ttyUSB1"));
    ASSERT_TRUE(QFile::link(usb + QStringLiteral("/1-1:1.0"), Sys() + QStringLiteral("/ttyUSB1/device")));

    EXPECT_EQ(UsbIdsOf(Dev() + QStringLiteral("/serial/by-id/usb-FTDI_FT232R_A10K1234-if00-port0"), Sys()),
              QStringLiteral("0403:6001"));
    EXPECT_EQ(UsbIdsOf(Dev() + QStringLiteral("/ttyS0"), Sys()), QString());
}

TEST(PortFindings, MissingNamesTheDeviceAndWhatExists)
{
    const Finding f = MissingFinding(QStringLiteral("/dev/ttyUSB3"),
                                     {QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/ttyS0")});
    EXPECT_EQ(f.cause, Cause::Missing);
    EXPECT_TRUE(f.text.contains(QLatin1String("/dev/ttyUSB3")));
    EXPECT_TRUE(f.text.contains(QLatin1String("/dev/ttyUSB0, /dev/ttyS0"))) << f.text.toStdString();
    EXPECT_TRUE(MissingFinding(QStringLiteral("/dev/ttyUSB3"), {}).text.contains(QStringLiteral("podłącz adapter")));
}

TEST(PortFindings, PermissionNamesTheGroupUserAndNewLogin)
{
    const Finding joins = PermissionFinding(QStringLiteral("/dev/ttyUSB0"), QStringLiteral("uucp"),
                                            QStringLiteral("jan"), true);
    EXPECT_EQ(joins.cause, Cause::Permission);
    EXPECT_TRUE(joins.text.contains(QLatin1String("sudo usermod -aG uucp jan"))) << joins.text.toStdString();
    EXPECT_TRUE(joins.text.contains(QLatin1String("zaloguj ponownie")));

    // Joining a group that may not open the node either does not help.
    const Finding closed = PermissionFinding(QStringLiteral("/dev/ttyUSB0"), QStringLiteral("root"),
                                             QStringLiteral("jan"), false);
    EXPECT_FALSE(closed.text.contains(QLatin1String("usermod -aG root"))) << closed.text.toStdString();
    EXPECT_TRUE(closed.text.contains(QLatin1String("MODE=\"0660\"")));
}

TEST(PortFindings, HolderIsNamedAndModemManagerIsToldToLeaveTheAdapter)
{
    struct Case
    {
        const char* name;
        Holder holder;
        QString usbIds;
        QStringList says;
        QStringList saysNot;
    };
    const Case cases[] = {
        {"a terminal program", {4321, QStringLiteral("minicom")}, {},
         {QStringLiteral("minicom"), QStringLiteral("4321"), QStringLiteral("/dev/ttyUSB0")},
         {QStringLiteral("ID_MM_DEVICE_IGNORE")}},
        {"ModemManager, adapter known", {812, QStringLiteral("ModemManager")}, QStringLiteral("0403:6001"),
         {QStringLiteral("812"), QStringLiteral("ATTRS{idVendor}==\"0403\""),
          QStringLiteral("ATTRS{idProduct}==\"6001\""), QStringLiteral("ENV{ID_MM_DEVICE_IGNORE}=\"1\""),
          QStringLiteral("sudo systemctl stop ModemManager")},
         {}},
        {"ModemManager, adapter unknown", {812, QStringLiteral("ModemManager")}, {},
         {QStringLiteral("KERNEL==\"ttyUSB0\""), QStringLiteral("ENV{ID_MM_DEVICE_IGNORE}=\"1\"")},
         {QStringLiteral("idVendor")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Finding f = HolderFinding(c.holder, QStringLiteral("/dev/ttyUSB0"), c.usbIds);
        EXPECT_EQ(f.cause, Cause::Busy);
        for (const QString& s : c.says)
            EXPECT_TRUE(f.text.contains(s)) << s.toStdString() << " in " << f.text.toStdString();
        for (const QString& s : c.saysNot)
            EXPECT_FALSE(f.text.contains(s)) << s.toStdString() << " in " << f.text.toStdString();
    }
}

// A pty of the simulated bus (whose master end this process holds).
class PtyNode : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pty = test::StartOnPty(bus);
        ASSERT_FALSE(pty.isEmpty());
    }
    sim::Bus bus;
    QString pty;
};

TEST_F(PtyNode, AnOpenTellsWhatIsInTheWay)
{
    QTemporaryDir tmp;
    WriteFile(tmp.path() + QStringLiteral("/plain"));
    EXPECT_EQ(CheckNode(pty).access, NodeAccess::Opens);
    EXPECT_EQ(CheckNode(tmp.path() + QStringLiteral("/ttyUSB9")).access, NodeAccess::Missing);
    EXPECT_EQ(CheckNode(tmp.path() + QStringLiteral("/plain")).access, NodeAccess::NotSerial);

    // Our own programs lock the tty they use.
    const int fd = ::open(QFile::encodeName(pty).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(CheckNode(pty).access, NodeAccess::Locked);
    ::close(fd);
    EXPECT_EQ(CheckNode(pty).access, NodeAccess::Opens);
}

TEST_F(PtyNode, HoldersAreOtherProcessesNotTheLinesFarEnd)
{
    // This process holds the pty's master (the simulated bus): neither it nor the far end
    // of the line counts.
    EXPECT_TRUE(FindHolders(pty).empty());

    QProcess holder;
    holder.setStandardInputFile(pty);
    holder.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(holder.waitForStarted(5000));
    const qint64 pid = holder.processId();
    const std::vector<Holder> found = FindHolders(pty);
    holder.kill();
    holder.waitForFinished();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].pid, pid);
    EXPECT_EQ(found[0].name, QStringLiteral("sleep"));
}

TEST(PtyFarEnd, TheSimulatorProgramIsNoHolderOfItsOwnPty)
{
    test::SimProgram sim;
    const QString pty = sim.Start({});
    ASSERT_FALSE(pty.isEmpty());
    // klv05-sim keeps the slave open itself besides the master: still the line's far end.
    EXPECT_TRUE(FindHolders(pty).empty());
}

} // namespace
} // namespace klv05::diagnostics
