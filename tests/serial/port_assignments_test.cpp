// The configurator's start keeps each adapter's COM number in its settings file: three
// starts on a /dev of our own, with adapters unplugged, renumbered by the kernel and new.

#include "serial/port_map.h"
#include "storage/QVDataStorageXML.h"
#include "startup.h"

#include "qt_print.h"
#include "storage/port_assignments.h"
#include "tool_run.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace klv05::serial {
namespace {

class ConfiguratorPortNumbers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("dev/serial/by-id")));
        ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("sys")));
    }
    QString Dev() const { return root.filePath(QStringLiteral("dev")); }
    QString ById(const QString& name) const { return Dev() + QStringLiteral("/serial/by-id/") + name; }
    // Plugs the adapter `name` in as `node`; an empty node unplugs it.
    void Plug(const QString& name, const QString& node)
    {
        QFile::remove(ById(name));
        if (node.isEmpty())
            return;
        QFile f(Dev() + QLatin1Char('/') + node);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(QFile::link(QStringLiteral("../../") + node, ById(name)));
    }
    // One start of the configurator: the numbers loaded from its settings file and stored
    // back at its end. Returns the map as that run had it.
    std::vector<TComPortMap::Entry> Start(std::vector<QString>* paths = nullptr)
    {
        TComPortMap map(Dev(), root.filePath(QStringLiteral("sys")));
        storage::TQVDataStorageXml_WspolnyXML settings;
        settings.SetNazwaPliku(root.filePath(QStringLiteral("KLV05_Konfig.xml")));
        konfig::LoadPortAssignments(map, settings);
        if (paths != nullptr)
            for (int n = 1; n <= 4; ++n)
                paths->push_back(map.DevicePath(n));
        konfig::StorePortAssignments(map, settings);
        EXPECT_TRUE(settings.Zapisz()) << settings.LastError().toStdString();
        return map.Entries();
    }
    static std::vector<int> Numbers(const std::vector<TComPortMap::Entry>& entries)
    {
        std::vector<int> numbers;
        for (const auto& e : entries)
            numbers.push_back(e.Numer);
        return numbers;
    }

    QTemporaryDir root;
    const QString a = QStringLiteral("usb-FTDI_FT232R_USB_UART_A10K0001-if00-port0");
    const QString b = QStringLiteral("usb-FTDI_FT232R_USB_UART_A10K0002-if00-port0");
    const QString c = QStringLiteral("usb-Silicon_Labs_CP2102_0001-if00-port0");
};

TEST_F(ConfiguratorPortNumbers, AnAdapterKeepsItsNumberAndAnAbsentOneKeepsItsToo)
{
    Plug(a, QStringLiteral("ttyUSB0"));
    Plug(b, QStringLiteral("ttyUSB1"));
    std::vector<QString> first;
    EXPECT_EQ(Numbers(Start(&first)), (std::vector<int>{1, 2}));
    EXPECT_EQ(first[0], ById(a));
    EXPECT_EQ(first[1], ById(b));

    // A stays at home; B is plugged in first and becomes ttyUSB0; C is new.
    Plug(a, {});
    Plug(b, QStringLiteral("ttyUSB0"));
    Plug(c, QStringLiteral("ttyUSB1"));
    std::vector<QString> second;
    const auto entries = Start(&second);
    EXPECT_EQ(Numbers(entries), (std::vector<int>{2, 3}));
    EXPECT_EQ(second[1], ById(b)) << "B is COM2 wherever the kernel put it";
    EXPECT_EQ(second[0], ById(a)) << "COM1 waits for A";
    EXPECT_EQ(second[2], ById(c)) << "C gets a number nobody holds";

    // A comes back as ttyUSB2: COM1 again; the others keep theirs.
    Plug(a, QStringLiteral("ttyUSB2"));
    std::vector<QString> third;
    EXPECT_EQ(Numbers(Start(&third)), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(third[0], ById(a));
    EXPECT_EQ(third[1], ById(b));
    EXPECT_EQ(third[2], ById(c));
    EXPECT_EQ(third[3], Dev() + QStringLiteral("/ttyS3")) << "COM4 is the default";
}

// A damaged entry in the settings costs only that entry.
TEST_F(ConfiguratorPortNumbers, ADamagedEntryCostsOnlyItself)
{
    Plug(a, QStringLiteral("ttyUSB0"));
    Plug(b, QStringLiteral("ttyUSB1"));
    {
        storage::TQVDataStorageXml_WspolnyXML settings;
        settings.SetNazwaPliku(root.filePath(QStringLiteral("KLV05_Konfig.xml")));
        settings.Xml().NodeByName(QStringLiteral("PortMap"), true)
            ->ByName(QStringLiteral("Assignments"))
            .SetValue(QStringLiteral("x=%1,5=%2").arg(ById(a), ById(b)));
        ASSERT_TRUE(settings.Zapisz());
    }
    std::vector<QString> paths;
    EXPECT_EQ(Numbers(Start(&paths)), (std::vector<int>{1, 5}));
    EXPECT_EQ(paths[0], ById(a)) << "A, whose entry was lost, gets a free number";
}

// klv05ctl installed beside the configurator reads the configurator's numbers, and leaves
// its settings file as it was.
TEST_F(ConfiguratorPortNumbers, Klv05ctlBesideTheConfiguratorUsesItsNumbers)
{
    const QString tool = root.filePath(QStringLiteral("klv05ctl"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(KLV05CTL_EXE), tool));
    ASSERT_TRUE(QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString adapter = root.filePath(QStringLiteral("adapter"));
    {
        QFile f(adapter);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QString file = root.filePath(QStringLiteral("KLV05_Konfig.xml"));
    {
        storage::TQVDataStorageXml_WspolnyXML settings;
        settings.SetNazwaPliku(file);
        storage::WritePortAssignments(settings, QStringLiteral("5=%1,6=%2").arg(adapter, ById(a)));
        ASSERT_TRUE(settings.Zapisz());
    }
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray before = written.readAll();
    written.close();
    const QStringList env = {QStringLiteral("KLV05_PORTMAP=")};

    const test::ToolRun ports = test::RunTool(tool, {QStringLiteral("ports")}, env);
    EXPECT_EQ(ports.exitCode, 0) << ports.err.toStdString();
    EXPECT_TRUE(ports.out.contains(QStringLiteral("COM\tCOM5\t") + adapter)) << ports.out.join('|').toStdString();
    EXPECT_FALSE(ports.out.join('\n').contains(QStringLiteral("COM6"))) << "A is not plugged in";

    // COM5 is the configurator's adapter for the port commands, too (here a plain file).
    const test::ToolRun send = test::RunTool(
        tool, {QStringLiteral("--port"), QStringLiteral("COM;5"), QStringLiteral("send"), QStringLiteral("01"), QStringLiteral("A0")}, env);
    EXPECT_EQ(send.exitCode, 3);
    EXPECT_TRUE(send.err.contains(adapter)) << send.err.toStdString();

    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), before);
}

} // namespace
} // namespace klv05::serial
