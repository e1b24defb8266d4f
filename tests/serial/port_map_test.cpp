#include "serial/port_map.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "qt_print.h"

#include <gtest/gtest.h>

#include <vector>

namespace klv05::serial {
namespace {

// A /dev and a /sys/class/tty of our own.
class PortMap : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        QDir(root.path()).mkpath(QStringLiteral("dev"));
        QDir(root.path()).mkpath(QStringLiteral("sys"));
    }
    QString Dev() const { return root.filePath(QStringLiteral("dev")); }
    QString Sys() const { return root.filePath(QStringLiteral("sys")); }
    void Node(const QString& name)
    {
        QFile f(Dev() + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // A ttyS entry as the kernel lists it; type 0 means no chip behind it.
    void Uart(int index, int type)
    {
        const QString dir = QStringLiteral("%1/ttyS%2").arg(Sys()).arg(index);
        QDir().mkpath(dir);
        QFile f(dir + QStringLiteral("/type"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::number(type) + "\n");
        Node(QStringLiteral("ttyS%1").arg(index));
    }

    // udev's stable name of an adapter: a link under serial/by-id to its node.
    void ById(const QString& name, const QString& node)
    {
        QDir(Dev()).mkpath(QStringLiteral("serial/by-id"));
        const QString link = Dev() + QStringLiteral("/serial/by-id/") + name;
        QFile::remove(link);
        ASSERT_TRUE(QFile::link(QStringLiteral("../../") + node, link));
    }
    QString ByIdPath(const QString& name) const { return Dev() + QStringLiteral("/serial/by-id/") + name; }

    QTemporaryDir root;
};

TEST_F(PortMap, ComNumbersAreTtySNodesByDefault)
{
    TComPortMap map(Dev(), Sys());
    EXPECT_EQ(map.DevicePath(1), Dev() + "/ttyS0");
    EXPECT_EQ(map.DevicePath(12), Dev() + "/ttyS11");
    EXPECT_TRUE(map.DevicePath(0).isEmpty());
    EXPECT_TRUE(map.DevicePath(-3).isEmpty());
    EXPECT_EQ(map.NumberOf(Dev() + "/ttyS4"), 5);
    EXPECT_EQ(map.NumberOf(QStringLiteral("/somewhere/else")), 0);
}

TEST_F(PortMap, OverridesInTheEnvironmentFormWinOverEverything)
{
    TComPortMap map(Dev(), Sys(), QStringLiteral("7=/dev/pts/3, 9=/dev/ttyUSB0"));
    map.Assign(7, QStringLiteral("/dev/ttyACM0"));
    EXPECT_EQ(map.DevicePath(7), "/dev/pts/3");
    EXPECT_EQ(map.DevicePath(9), "/dev/ttyUSB0");
    EXPECT_EQ(map.NumberOf(QStringLiteral("/dev/pts/3")), 7);
    EXPECT_EQ(map.Overrides(), "7=/dev/pts/3,9=/dev/ttyUSB0");
    EXPECT_EQ(map.NumberOf(Dev() + "/ttyS6"), 0) << "COM7 is taken by the override";

    EXPECT_FALSE(map.SetOverrides(QStringLiteral("3=/tmp/a,x=/tmp/b,=,4=,5=/tmp/c")));
    EXPECT_EQ(map.Overrides(), "3=/tmp/a,5=/tmp/c");
    EXPECT_EQ(map.DevicePath(7), "/dev/ttyACM0") << "the old overrides are gone";
    EXPECT_TRUE(map.SetOverrides({}));
    EXPECT_EQ(map.DevicePath(9), Dev() + "/ttyS8");
}

TEST_F(PortMap, AdaptersGetFreeNumbersThatCanBeSavedAndLoaded)
{
    Uart(0, 4); // a real UART: COM1 stays its
    Uart(1, 0); // no chip: COM2 is free
    for (const char* n : {"ttyUSB10", "ttyUSB2", "ttyACM0", "rfcomm0", "ttyS5", "tty0", "ttyUSBx"})
        Node(QString::fromLatin1(n));
    TComPortMap map(Dev(), Sys(), QStringLiteral("3=/dev/pts/9"));
    map.Assign(4, Dev() + "/ttyUSB2"); // remembered from an earlier run
    map.Refresh();
    // USB adapters, then ACM, then Bluetooth, each into the lowest number nobody uses.
    EXPECT_EQ(map.DevicePath(1), Dev() + "/ttyS0");
    EXPECT_EQ(map.DevicePath(2), Dev() + "/ttyUSB10");
    EXPECT_EQ(map.DevicePath(3), "/dev/pts/9");
    EXPECT_EQ(map.DevicePath(4), Dev() + "/ttyUSB2");
    EXPECT_EQ(map.DevicePath(5), Dev() + "/ttyACM0");
    EXPECT_EQ(map.DevicePath(6), Dev() + "/rfcomm0");
    EXPECT_EQ(map.DevicePath(7), Dev() + "/ttyS6");

    const QString saved = map.SaveAssignments();
    EXPECT_EQ(saved, QStringLiteral("2=%1/ttyUSB10,4=%1/ttyUSB2,5=%1/ttyACM0,6=%1/rfcomm0").arg(Dev()));
    map.Refresh();
    EXPECT_EQ(map.SaveAssignments(), saved) << "known adapters keep their numbers";

    TComPortMap next(Dev(), Sys());
    EXPECT_TRUE(next.LoadAssignments(saved));
    EXPECT_EQ(next.DevicePath(2), Dev() + "/ttyUSB10");
    EXPECT_FALSE(next.LoadAssignments(QStringLiteral("8=/dev/ttyUSB7,junk")));
    EXPECT_EQ(next.SaveAssignments(), "8=/dev/ttyUSB7");
    next.Unassign(8);
    EXPECT_TRUE(next.SaveAssignments().isEmpty());
}

// The kernel numbers adapters as they are plugged in; the by-id name stays with the
// adapter. An adapter keeps its number under its stable name, wherever its node moves, and
// a remembered one that is not plugged in keeps its number from the others.
TEST_F(PortMap, AdaptersKeepTheirNumbersByTheirStableNames)
{
    const QString a = QStringLiteral("usb-FTDI_FT232R_USB_UART_A10K0001-if00-port0");
    const QString b = QStringLiteral("usb-FTDI_FT232R_USB_UART_A10K0002-if00-port0");
    const QString c = QStringLiteral("usb-Prolific_USB-Serial-if00-port0");
    Node(QStringLiteral("ttyUSB0"));
    Node(QStringLiteral("ttyUSB1"));
    Node(QStringLiteral("ttyACM0")); // no by-id name: known by its node
    ById(a, QStringLiteral("ttyUSB0"));
    ById(b, QStringLiteral("ttyUSB1"));
    TComPortMap first(Dev(), Sys());
    first.Refresh();
    EXPECT_EQ(first.DevicePath(1), ByIdPath(a));
    EXPECT_EQ(first.DevicePath(2), ByIdPath(b));
    EXPECT_EQ(first.DevicePath(3), Dev() + "/ttyACM0");
    EXPECT_EQ(first.NumberOf(Dev() + "/ttyUSB1"), 2) << "the node behind a by-id name";
    EXPECT_EQ(TComPortMap::TypOf(ByIdPath(a)), ptUSB);
    const QString saved = first.SaveAssignments();

    // Next time: A is not plugged in, B came up as ttyUSB0, C is new as ttyUSB1.
    QFile::remove(ByIdPath(a));
    ById(b, QStringLiteral("ttyUSB0"));
    ById(c, QStringLiteral("ttyUSB1"));
    TComPortMap next(Dev(), Sys());
    ASSERT_TRUE(next.LoadAssignments(saved));
    next.Refresh();
    EXPECT_EQ(next.DevicePath(2), ByIdPath(b));
    EXPECT_EQ(next.NumberOf(Dev() + "/ttyUSB0"), 2);
    EXPECT_EQ(next.DevicePath(1), ByIdPath(a)) << "A's number waits for A";
    EXPECT_TRUE(next.InUse(1));
    EXPECT_EQ(next.DevicePath(4), ByIdPath(c));
    std::vector<int> listed;
    for (const auto& e : next.Entries())
        listed.push_back(e.Numer);
    EXPECT_EQ(listed, (std::vector<int>{2, 3, 4})) << "an adapter not plugged in is not listed";
}

TEST_F(PortMap, EntriesListWhatIsThereWithItsKind)
{
    Uart(0, 4);
    Uart(1, 0);
    Node(QStringLiteral("ttyUSB0"));
    TComPortMap map(Dev(), Sys(), QStringLiteral("9=/dev/pts/3"));
    map.Assign(7, Dev() + "/ttyACM3"); // remembered, not plugged in now
    map.Refresh();
    const auto entries = map.Entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].Numer, 1);
    EXPECT_EQ(entries[0].Typ, ptSerial);
    EXPECT_EQ(entries[1].Numer, 2);
    EXPECT_EQ(entries[1].Path, Dev() + "/ttyUSB0");
    EXPECT_EQ(entries[1].Typ, ptUSB);
    EXPECT_EQ(entries[2].Numer, 9);
    EXPECT_EQ(entries[2].Typ, ptInny);
    EXPECT_EQ(TComPortMap::TypOf(QStringLiteral("/dev/ttyACM0")), ptVCOM);
    EXPECT_EQ(TComPortMap::TypOf(QStringLiteral("/dev/rfcomm1")), ptBT);
}

} // namespace
} // namespace klv05::serial

namespace klv05::serial {
namespace {

// The process-wide map takes KLV05_PORTMAP when it is first used (in a child process, so
// that this process's map is not the one first used).
TEST(PortMapGlobal, TakesTheEnvironmentWhenFirstUsed)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    qputenv("KLV05_PORTMAP", "7=/dev/pts/3,9=/dev/ttyUSB0");
    EXPECT_EXIT(
        {
            TComPortMap& map = TComPortMap::Global();
            const bool ok =
                map.DevicePath(7) == "/dev/pts/3" && map.DevicePath(9) == "/dev/ttyUSB0";
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    qunsetenv("KLV05_PORTMAP");
}

} // namespace
} // namespace klv05::serial
