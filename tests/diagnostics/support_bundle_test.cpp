// The support bundle's archive as support opens it (the system's tar), the redaction of the
// settings, and writes that fail.

#include "diagnostics/support_bundle.h"
#include "file_size_limit.h"
#include "xml/ansi_codepage.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

#include <map>

namespace klv05::diagnostics {
namespace {

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Unpacks with the system's tar into `into`; tar's complaint when it fails.
QString Untar(const QString& archive, const QString& into)
{
    QDir().mkpath(into);
    QProcess tar;
    tar.start(QStringLiteral("tar"), {QStringLiteral("-xzf"), archive, QStringLiteral("-C"), into});
    if (!tar.waitForFinished(10000))
        return QStringLiteral("tar did not finish");
    if (tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0)
        return QString::fromLocal8Bit(tar.readAllStandardError());
    return {};
}

QByteArray SmallPcap()
{
    // Header of a microsecond capture, link type USER0, then one record of 3 bytes.
    QByteArray b("\xD4\xC3\xB2\xA1\x02\x00\x04\x00", 8);
    b.append(QByteArray(8, '\0'));
    b.append(QByteArray("\xFF\xFF\x00\x00\x93\x00\x00\x00", 8));
    b.append(QByteArray("\x01\x00\x00\x00\x02\x00\x00\x00\x03\x00\x00\x00\x03\x00\x00\x00", 16));
    b.append(QByteArray("\x01\x00\xFE", 3));
    return b;
}

SupportBundle SampleBundle()
{
    SupportBundle b;
    b.program = QStringLiteral("test");
    b.created = QDateTime(QDate(2026, 5, 4), QTime(3, 2, 1));
    b.version = BundlePart::Text(QStringLiteral("version: 1.2.3.4"));
    b.system = BundlePart::Lines({QStringLiteral("Debian"), QStringLiteral("Linux")});
    b.settings = BundlePart::Text(QStringLiteral("<MainForm><Zażółć>gęślą</Zażółć></MainForm>"));
    b.ports = BundlePart::Lines({QStringLiteral("COM\tCOM1\t/dev/ttyS0"), QStringLiteral("NULL\tNULL\t-")});
    b.doctor = BundlePart::Missing(QStringLiteral("the port is held by another program"));
    b.linkStatistics = BundlePart::Lines(LinkStatisticsLines({}));
    b.capture = BundlePart::Bytes(SmallPcap());
    b.settingsRedactions = {QStringLiteral("line 3: the value of <HasloFtp>")};
    return b;
}

TEST(SupportBundleArchive, TarFindsEachPartWithItsContent)
{
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("pakiet.tar.gz"));
    const SupportBundle b = SampleBundle();
    QString error;
    ASSERT_TRUE(WriteSupportBundle(archive, b, &error)) << error.toStdString();
    const QString out = dir.filePath(QStringLiteral("out"));
    const QString tarError = Untar(archive, out);
    ASSERT_TRUE(tarError.isEmpty()) << tarError.toStdString();

    for (const BundleEntry& e : BundleEntries()) {
        SCOPED_TRACE(e.name.toStdString());
        const BundlePart& part = b.*(e.part);
        const QString path = out + u'/' + e.name;
        if (part.Present())
            EXPECT_EQ(ReadAll(path), part.content);
        else
            EXPECT_FALSE(QFile::exists(path)) << "a missing part is no file";
    }
    QStringList names = QDir(out).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(names, (QStringList{"link-statistics.txt", "manifest.txt", "monitor.pcap", "ports.txt", "settings.xml",
                                  "system.txt", "version.txt"}));

    const QString manifest = QString::fromUtf8(ReadAll(out + QStringLiteral("/manifest.txt")));
    EXPECT_TRUE(manifest.contains(QStringLiteral("written by: test"))) << manifest.toStdString();
    EXPECT_TRUE(manifest.contains(QStringLiteral("created: 2026-05-04T03:02:01")));
    EXPECT_TRUE(manifest.contains(QStringLiteral("monitor.pcap: the last protocol monitor capture (%1 bytes)")
                                      .arg(SmallPcap().size())))
        << manifest.toStdString();
    const qsizetype leftOut = manifest.indexOf(QStringLiteral("left out:"));
    const qsizetype doctor = manifest.indexOf(QStringLiteral("doctor.txt:"));
    EXPECT_GT(doctor, leftOut) << "the doctor is listed among what was left out";
    EXPECT_TRUE(manifest.contains(QStringLiteral("the port is held by another program")));
    EXPECT_TRUE(manifest.contains(QStringLiteral("line 3: the value of <HasloFtp>")));
    EXPECT_TRUE(manifest.contains(QStringLiteral("the environment variables")));
}

TEST(SupportBundleRedaction, SecretsGoOtherSettingsStay)
{
    const struct
    {
        const char* name;
        const char* in;
        const char* out;
        int removed;
    } cases[] = {
        {"credentials in an address", "<URI>https://jan:tajne@aktualizacje.example.com/klv05/</URI>",
         "<URI>https://(removed)@aktualizacje.example.com/klv05/</URI>", 1},
        {"a user alone in an ftp address", "<HostFtp>ftp://update@ftp.example.com</HostFtp>",
         "<HostFtp>ftp://(removed)@ftp.example.com</HostFtp>", 1},
        {"an @ in the path is no user", "<URI>https://example.com/a@b?x=c@d</URI>",
         "<URI>https://example.com/a@b?x=c@d</URI>", 0},
        {"a password element", "<Serwer>\n  <HasloFtp>tajne haslo</HasloFtp>\n</Serwer>",
         "<Serwer>\n  <HasloFtp>(removed)</HasloFtp>\n</Serwer>", 1},
        {"Polish name, attributes on the element", "<Hasło typ=\"1\">sekret</Hasło>",
         "<Hasło typ=\"1\">(removed)</Hasło>", 1},
        {"a token, any letter case", "<APIToken>abc123</APIToken>", "<APIToken>(removed)</APIToken>", 1},
        {"an empty password has nothing to hide", "<Password></Password>", "<Password></Password>", 0},
        {"attributes", "<Konto user=\"jan\" password='x1' haslo=\"y2\"/>",
         "<Konto user=\"jan\" password='(removed)' haslo=\"(removed)\"/>", 2},
        {"the public key stays", "<KluczPubliczny>MCowBQYDK2VwAyEA</KluczPubliczny>",
         "<KluczPubliczny>MCowBQYDK2VwAyEA</KluczPubliczny>", 0},
        {"a private key block",
         "<K>-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXk=\n-----END OPENSSH PRIVATE KEY-----</K>",
         "<K>(removed)</K>", 1},
        {"a public key block stays", "-----BEGIN PUBLIC KEY-----\nMCow\n-----END PUBLIC KEY-----",
         "-----BEGIN PUBLIC KEY-----\nMCow\n-----END PUBLIC KEY-----", 0},
        {"a password holding an address goes whole", "<Password>ftp://a:b@host</Password>",
         "<Password>(removed)</Password>", 1},
        {"ordinary settings", "<cp><PortData>COM;1</PortData></cp><Ledy><0 cfg=\"64\" Pattern=\"0\"></0></Ledy>",
         "<cp><PortData>COM;1</PortData></cp><Ledy><0 cfg=\"64\" Pattern=\"0\"></0></Ledy>", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RedactedText r = RedactSecrets(QString::fromUtf8(c.in));
        EXPECT_EQ(r.text, QString::fromUtf8(c.out));
        EXPECT_EQ(r.removed.size(), c.removed) << r.removed.join(u'|').toStdString();
        for (const char* secret : {"tajne", "sekret", "abc123", "x1", "y2", "b3BlbnNzaC1rZXk"})
            EXPECT_FALSE(r.removed.join(u' ').contains(QLatin1String(secret))) << "the list never holds the value";
    }
}

TEST(SupportBundleRedaction, RemovalsNameTheLineAndWhat)
{
    const RedactedText r = RedactSecrets(QStringLiteral(
        "<A>\n<URI>http://u:p@h/</URI>\n<B haslo=\"x\"/>\n<Token>t</Token>\n"));
    EXPECT_EQ(r.removed, (QStringList{QStringLiteral("line 2: the user and password in an address"),
                                      QStringLiteral("line 3: the attribute haslo"),
                                      QStringLiteral("line 4: the value of <Token>")}));
}

TEST(SupportBundleSettings, DecodedFromEachEncodingAndRedacted)
{
    QTemporaryDir dir;
    const QString body = QStringLiteral("<MainForm><Comp><cp><PortData>COM;7</PortData></cp></Comp>"
                                        "<Aktualizacja><URI>https://jan:tajne@serwer/ż</URI></Aktualizacja></MainForm>");
    QByteArray utf16("\xFF\xFE", 2);
    const QString declared = QStringLiteral("<?xml encoding=\"UTF-16\"?>\r\n") + body;
    utf16.append(reinterpret_cast<const char*>(declared.utf16()), declared.size() * 2);
    const struct
    {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"UTF-16 with its mark, as the configurator writes it", utf16},
        {"UTF-8 with its mark", QByteArray("\xEF\xBB\xBF") + body.toUtf8()},
        {"Windows-1250 without a mark", xml::EncodeAnsi(body)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("KLV05_Konfig.xml"));
        ASSERT_TRUE(WriteAll(path, c.bytes));
        QStringList removed;
        const BundlePart part = SettingsPart(path, &removed);
        ASSERT_TRUE(part.Present()) << part.missing.toStdString();
        const QString text = QString::fromUtf8(part.content);
        EXPECT_TRUE(text.contains(QStringLiteral("<URI>https://(removed)@serwer/ż</URI>"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("tajne")));
        EXPECT_FALSE(text.contains(QStringLiteral("UTF-16"))) << "the declaration names the bundle's encoding";
        EXPECT_EQ(removed.size(), 1);
        EXPECT_EQ(ConfiguredPort(path), QStringLiteral("COM;7"));
    }
}

TEST(SupportBundleParts, UnreadableInputIsNotedNotCarried)
{
    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("log.txt"));
    ASSERT_TRUE(WriteAll(text, "not a capture\n"));
    const QString pcap = dir.filePath(QStringLiteral("log.pcap"));
    ASSERT_TRUE(WriteAll(pcap, SmallPcap()));
    const QString missing = dir.filePath(QStringLiteral("none.pcap"));

    EXPECT_EQ(CapturePart(pcap).content, SmallPcap());
    const struct
    {
        const char* name;
        BundlePart part;
        const char* reason;
    } cases[] = {
        {"no capture file", CapturePart(missing), "cannot be read"},
        {"a text is no capture", CapturePart(text), "is not a pcap capture"},
        {"a folder is no capture", CapturePart(dir.path()), "cannot be read"},
        {"no settings file", SettingsPart(missing, nullptr), "cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.part.Present());
        EXPECT_TRUE(c.part.content.isEmpty());
        EXPECT_TRUE(c.part.missing.contains(QLatin1String(c.reason))) << c.part.missing.toStdString();
    }
    EXPECT_EQ(ConfiguredPort(missing), QString());
    EXPECT_EQ(ConfiguredPort(text), QString());

    // An unreadable release file leaves the rest of the system's part.
    const QString system = QString::fromUtf8(SystemPart(missing).content);
    EXPECT_TRUE(system.contains(QStringLiteral("not read:"))) << system.toStdString();
    EXPECT_TRUE(system.contains(QStringLiteral("run time: ") + QLatin1String(qVersion())));
}

TEST(SupportBundleParts, LinkStatisticsAsTheWindowShowsThem)
{
    LinkCounters c;
    c.tx = 10;
    c.txTr = 12;
    c.rx[size_t(protocol::TQVAdrISEventSt::aeAnswer)] = 7;
    c.rx[size_t(protocol::TQVAdrISEventSt::aeTimeOut)] = 2;
    c.rx[size_t(protocol::TQVAdrISEventSt::aeBroadcastSent)] = 1;
    const QStringList lines = LinkStatisticsLines(c, {QStringLiteral("a check")});
    EXPECT_EQ(lines.front(), QStringLiteral("a check"));
    for (const char* row : {"Wysłane: 10", "  Poprawna transmisja: 7", "  Brak odpowiedzi: 2", "  Tx: 12 (+2)",
                            "  Retransmisje: 16.67%", "  Wysłano broadcast: 1", "  Błąd CRC: 0"})
        EXPECT_TRUE(lines.contains(QString::fromUtf8(row))) << row << "\n" << lines.join(u'\n').toStdString();
}

TEST(SupportBundleParts, PortListAsKlv05ctlPrintsIt)
{
    serial::PortEntry com;
    com.Typ = serial::tpCOM;
    com.Numer = 3;
    com.Path = QStringLiteral("/dev/ttyUSB0");
    serial::PortEntry usb;
    usb.Typ = serial::tpUSB;
    usb.Description = QStringLiteral("KLV05 USB");
    usb.SerialNumber = QStringLiteral("A1B2");
    EXPECT_EQ(PortListLines({com, usb}), (QStringList{QStringLiteral("COM\tCOM3\t/dev/ttyUSB0"),
                                                      QStringLiteral("USB\tUSB [KLV05 USB]\tA1B2"),
                                                      QStringLiteral("NULL\tNULL\t-")}));
}

class SupportBundleWriteFails : public ::testing::Test
{
protected:
    // Everything in the folder, name -> content.
    std::map<QString, QByteArray> Folder(const QString& path) const
    {
        std::map<QString, QByteArray> files;
        for (const QString& name : QDir(path).entryList(QDir::Files | QDir::Hidden))
            files[name] = ReadAll(path + u'/' + name);
        return files;
    }

    QTemporaryDir dir;
    const QByteArray older = QByteArrayLiteral("an older bundle");
};

TEST_F(SupportBundleWriteFails, AFullDiskLeavesTheOlderFileWhole)
{
    const QString target = dir.filePath(QStringLiteral("pakiet.tar.gz"));
    ASSERT_TRUE(WriteAll(target, older));
    SupportBundle b = SampleBundle();
    // Content that gzip cannot shrink below the limit.
    QByteArray noise(64 * 1024, '\0');
    for (qsizetype i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 7919 + (i >> 3) * 104729) ^ (i >> 7));
    b.capture = BundlePart::Bytes(noise);
    QString error;
    {
        test::ScopedFileSizeLimit limit(4096);
        EXPECT_FALSE(WriteSupportBundle(target, b, &error));
    }
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(Folder(dir.path()), (std::map<QString, QByteArray>{{QStringLiteral("pakiet.tar.gz"), older}}))
        << "the older file is whole and no temporary file is left";
}

TEST_F(SupportBundleWriteFails, AFolderThatCannotBeWritten)
{
    const QString folder = dir.filePath(QStringLiteral("ro"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString target = folder + QStringLiteral("/pakiet.tar.gz");
    ASSERT_TRUE(WriteAll(target, older));
    QFile(folder).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    QString error;
    if (::access(folder.toLocal8Bit().constData(), W_OK) == 0) {
        // Modes do not stop root: the read-only /proc/sys does (with no older file there).
        QFile(folder).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (::access("/proc/sys", W_OK) == 0)
            GTEST_SKIP() << "no folder here refuses this user";
        EXPECT_FALSE(WriteSupportBundle(QStringLiteral("/proc/sys/klv05-pakiet.tar.gz"), SampleBundle(), &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(QFile::exists(QStringLiteral("/proc/sys/klv05-pakiet.tar.gz")));
        return;
    }
    EXPECT_FALSE(WriteSupportBundle(target, SampleBundle(), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(Folder(folder), (std::map<QString, QByteArray>{{QStringLiteral("pakiet.tar.gz"), older}}));
    QFile(folder).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST_F(SupportBundleWriteFails, NoNameOrAFolderGivesAReason)
{
    QString error;
    EXPECT_FALSE(WriteSupportBundle(QString(), SampleBundle(), &error));
    EXPECT_FALSE(error.isEmpty());
    error.clear();
    EXPECT_FALSE(WriteSupportBundle(dir.path(), SampleBundle(), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("folder"))) << error.toStdString();
    EXPECT_TRUE(QFileInfo(dir.path()).isDir());
}

TEST(SupportBundleName, DefaultNameCarriesTheTime)
{
    EXPECT_EQ(DefaultBundleName(QDateTime(QDate(2026, 12, 18), QTime(4, 5, 6))),
              QStringLiteral("klv05-pakiet-20261218-040506.tar.gz"));
}

} // namespace
} // namespace klv05::diagnostics
