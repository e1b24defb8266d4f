// klv05ctl support-bundle against klv05-sim, both run as the built programs. klv05ctl runs
// from an installation folder of the test's own, so the configurator's settings file beside
// it is the test's.

#include <gtest/gtest.h>

#include "tool_run.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

using klv05::test::RunTool;
using klv05::test::SimProgram;
using klv05::test::ToolRun;

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The configurator's settings as it writes them: UTF-16 with its byte-order mark.
QByteArray SettingsFile(const QString& port, const QString& uri)
{
    const QString text = QStringLiteral("<?xml encoding=\"UTF-16\" parser=\"qvXML@www.example.com\"?>\r\n"
                                        "<MainForm>\r\n\t<Comp>\r\n\t\t<cp>\r\n\t\t\t<PortData>%1</PortData>\r\n"
                                        "\t\t</cp>\r\n\t</Comp>\r\n\t<Aktualizacja>\r\n\t\t<URI>%2</URI>\r\n"
                                        "\t</Aktualizacja>\r\n</MainForm>\r\n")
                             .arg(port, uri);
    QByteArray bytes("\xFF\xFE", 2);
    bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    return bytes;
}

class Klv05ctlSupport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An installation of klv05ctl with the configurator's settings beside it.
        program = install.filePath(QStringLiteral("klv05ctl"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(KLV05_BINARY_DIR "/apps/klv05ctl/klv05ctl"), program));
        QFile(program).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        settings = install.filePath(QStringLiteral("KLV05_Konfig.xml"));
        pty = sim.Start({"--device", "klv05@1"});
        ASSERT_FALSE(pty.isEmpty());
    }

    ToolRun Run(const QStringList& args, const QStringList& env = {}, int timeoutMs = 20000)
    {
        return RunTool(program, args, env, timeoutMs);
    }

    // Unpacked with the system's tar into a folder of its own; empty when tar failed.
    QString Unpack(const QString& archive)
    {
        const QString into = work.filePath(QStringLiteral("unpacked-%1").arg(++unpacked));
        QDir().mkpath(into);
        QProcess tar;
        tar.start(QStringLiteral("tar"), {QStringLiteral("-xzf"), archive, QStringLiteral("-C"), into});
        if (!tar.waitForFinished(10000) || tar.exitCode() != 0) {
            ADD_FAILURE() << tar.readAllStandardError().toStdString();
            return {};
        }
        return into;
    }

    QTemporaryDir install;
    QTemporaryDir work;
    QString program;
    QString settings;
    SimProgram sim;
    QString pty;
    int unpacked = 0;
};

TEST_F(Klv05ctlSupport, TheConfiguratorsPortSettingsAndACapture)
{
    // The configurator's port is COM;7, mapped to the simulator; its update address carries a
    // password.
    ASSERT_TRUE(WriteFile(settings, SettingsFile(QStringLiteral("COM;7"),
                                                 QStringLiteral("https://serwis:Tajne123@aktualizacje.example.com/"))));
    const QStringList env{QStringLiteral("KLV05_PORTMAP=7=") + pty};
    const QString capture = work.filePath(QStringLiteral("monitor.pcap"));
    const ToolRun monitor = Run({"--port", pty, "monitor", "--seconds", "1", "--pcap", capture, "01"});
    ASSERT_EQ(monitor.exitCode, 0) << monitor.err.toStdString();
    ASSERT_GT(ReadFile(capture).size(), 24) << "the monitor captured exchanges";

    const QString archive = work.filePath(QStringLiteral("pakiet.tar.gz"));
    const ToolRun r = Run({"support-bundle", "--capture", capture, archive}, env);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    EXPECT_EQ(r.out.value(0), QStringLiteral("written: ") + archive);
    const QString out = Unpack(archive);
    ASSERT_FALSE(out.isEmpty());

    const QString version = QString::fromUtf8(ReadFile(out + "/version.txt"));
    EXPECT_TRUE(version.contains("program: klv05ctl")) << version.toStdString();
    EXPECT_TRUE(version.contains("version: 1.")) << version.toStdString();

    const QString stats = QString::fromUtf8(ReadFile(out + "/link-statistics.txt"));
    EXPECT_TRUE(stats.contains("a check through COM;7 at 9600 baud: 3 identity requests to address 1"))
        << stats.toStdString();
    EXPECT_TRUE(stats.contains("  proginfo: OK")) << stats.toStdString();
    EXPECT_TRUE(stats.contains("Wysłane: 3")) << stats.toStdString();
    EXPECT_TRUE(stats.contains("  Poprawna transmisja: 3")) << stats.toStdString();

    const ToolRun ports = Run({"ports"}, env);
    ASSERT_EQ(ports.exitCode, 0);
    EXPECT_EQ(QString::fromUtf8(ReadFile(out + "/ports.txt")).split(u'\n', Qt::SkipEmptyParts), ports.out);
    EXPECT_TRUE(ports.out.contains(QStringLiteral("COM\tCOM7\t") + pty)) << ports.out.join('|').toStdString();

    EXPECT_EQ(ReadFile(out + "/monitor.pcap"), ReadFile(capture));

    // The doctor examined the configured port and said what `klv05ctl doctor` says of it.
    const ToolRun doctor = Run({"--port", "COM;7", "doctor"}, env);
    ASSERT_FALSE(doctor.out.isEmpty()) << doctor.err.toStdString();
    EXPECT_TRUE(doctor.out.front().startsWith(QStringLiteral("port COM;7"))) << doctor.out.front().toStdString();
    EXPECT_EQ(QString::fromUtf8(ReadFile(out + "/doctor.txt")).split(u'\n', Qt::SkipEmptyParts), doctor.out);

    const QString kept = QString::fromUtf8(ReadFile(out + "/settings.xml"));
    EXPECT_TRUE(kept.contains("<PortData>COM;7</PortData>")) << kept.toStdString();
    EXPECT_TRUE(kept.contains("<URI>https://(removed)@aktualizacje.example.com/</URI>")) << kept.toStdString();
    EXPECT_FALSE(kept.contains("Tajne123"));

    const QString manifest = QString::fromUtf8(ReadFile(out + "/manifest.txt"));
    EXPECT_TRUE(manifest.contains("line 9: the user and password in an address")) << manifest.toStdString();
    EXPECT_FALSE(manifest.contains("Tajne123"));
    QStringList archived = QDir(out).entryList(QDir::Files);
    for (const char* name : {"manifest.txt", "version.txt", "system.txt", "settings.xml", "ports.txt",
                             "link-statistics.txt", "monitor.pcap"})
        EXPECT_TRUE(archived.contains(QLatin1String(name))) << name;
}

TEST_F(Klv05ctlSupport, PartsThatCannotBeHadAreNotedAndTheBundleIsWritten)
{
    // No settings file, a port that does not exist, a capture that is not there.
    const QString archive = work.filePath(QStringLiteral("pakiet.tar.gz"));
    const ToolRun r = Run({"--port", "/dev/ttyKLV05-none", "support-bundle", "--capture",
                           work.filePath(QStringLiteral("none.pcap")), archive});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString out = Unpack(archive);
    ASSERT_FALSE(out.isEmpty());
    const QString manifest = QString::fromUtf8(ReadFile(out + "/manifest.txt"));
    const qsizetype leftOut = manifest.indexOf("left out:");
    for (const char* noted : {"settings.xml:", "link-statistics.txt:", "monitor.pcap:"}) {
        EXPECT_GT(manifest.indexOf(QLatin1String(noted), leftOut), leftOut) << noted << "\n" << manifest.toStdString();
        EXPECT_FALSE(QFile::exists(out + u'/' + QString::fromLatin1(noted).chopped(1))) << noted;
        EXPECT_TRUE(r.out.join(u'\n').contains(QStringLiteral("left out: ") + QLatin1String(noted))) << noted;
    }
    EXPECT_TRUE(manifest.contains("/dev/ttyKLV05-none could not be opened for a check")) << manifest.toStdString();
    EXPECT_TRUE(manifest.contains("none.pcap cannot be read")) << manifest.toStdString();
    EXPECT_TRUE(QFile::exists(out + "/version.txt"));
    EXPECT_TRUE(QFile::exists(out + "/ports.txt"));
    // The doctor still says why the port is of no use.
    const QStringList doctor = QString::fromUtf8(ReadFile(out + "/doctor.txt")).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(doctor.isEmpty());
    EXPECT_TRUE(doctor.front().startsWith("port /dev/ttyKLV05-none")) << doctor.front().toStdString();
    EXPECT_TRUE(doctor.join(u'\n').contains("missing: ")) << doctor.join(u'\n').toStdString();
}

TEST_F(Klv05ctlSupport, ExitStatus)
{
    const QString older = work.filePath(QStringLiteral("old.tar.gz"));
    ASSERT_TRUE(WriteFile(older, "an older bundle"));
    const struct
    {
        const char* name;
        QStringList args;
        int exitCode;
        const char* said; // on stderr
    } cases[] = {
        {"no file", {"--port", pty, "support-bundle"}, 2, "needs one FILE.tar.gz"},
        {"two files", {"--port", pty, "support-bundle", "a.tar.gz", "b.tar.gz"}, 2, "needs one FILE.tar.gz"},
        {"bad echo", {"--port", pty, "--echo", "maybe", "support-bundle", older}, 2, "--echo"},
        {"bad speed", {"--port", pty, "--baud", "fast", "support-bundle", older}, 2, "--baud"},
        {"a folder as the file", {"--port", pty, "support-bundle", work.path()}, 1, "is a folder"},
        {"a folder that does not exist",
         {"--port", pty, "support-bundle", work.filePath(QStringLiteral("none/pakiet.tar.gz"))}, 1, "none/pakiet.tar.gz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun r = Run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
        EXPECT_EQ(r.err.count(u'\n'), 1) << "one line: " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.said))) << r.err.toStdString();
        if (c.exitCode == 1) {
            EXPECT_TRUE(r.err.startsWith("klv05ctl: support-bundle: cannot write ")) << r.err.toStdString();
        }
        EXPECT_EQ(ReadFile(older), "an older bundle");
    }
}

} // namespace
