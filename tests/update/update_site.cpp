/*
 * Sets up the surroundings an updater test runs in: a temporary root with a server folder, a
 * program folder and a folder for TMPDIR. Publish and PublishRedirect write descriptors into the
 * server folder, and sign them only if FSigner is set by then, so SignWith has to come first.
 * Configure reads the ports of FHttp and FFtp and the key in FSigner once, so it belongs after the
 * Start and SignWith calls it should reflect.
 */
#include "update_site.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>

#include <unistd.h>

namespace klv05::test {

void UpdateSite::SetUp()
{
    ASSERT_TRUE(FRoot.isValid());
    for (const char* d : {"srv/update", "prog", "tmp"})
        ASSERT_TRUE(QDir().mkpath(Path(QString::fromLatin1(d))));
    // The environment belongs to the whole process, so the old value is kept for TearDown to put
    // back.
    FOldTmpDir = qgetenv("TMPDIR");
    qputenv("TMPDIR", TmpDir().toLocal8Bit());
}

void UpdateSite::TearDown()
{
    update::TQVUpdate().AnulujAktualizacje(); // nothing prepared outlives a test
    if (FOldTmpDir.isEmpty())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", FOldTmpDir);
}

void UpdateSite::StartHttp(const QStringList& extra)
{
    FHttp = std::make_unique<LocalServer>(LocalServer::Kind::Http, Path(QStringLiteral("srv")), extra);
    // A failed ASSERT leaves only this method; the calling test runs on unless it checks
    // HasFatalFailure().
    ASSERT_EQ(FHttp->Error(), QString());
}

void UpdateSite::StartFtp(const QStringList& extra)
{
    FFtp = std::make_unique<LocalServer>(LocalServer::Kind::Ftp, UpdDir(), extra);
    ASSERT_EQ(FFtp->Error(), QString());
}

void UpdateSite::Publish(const std::vector<Offer>& offers, const QString& descriptorId, const QString& programId)
{
    update::TDaneUpdate d;
    d.Info.ProgramID = programId;
    const QString folder = UpdDir() + u'/' + kProgramID + u'/';
    for (const Offer& o : offers) {
        update::TPlikUpdate& p = d.Pliki.Add();
        p.PlikID = o.PlikID;
        p.Wersja = o.Wersja;
        p.Adres = o.Adres;
        p.Pack = o.Pack;
        p.PlikPath = o.PlikPath;
        p.ChangeLog = o.ChangeLog;
        p.Sha256 = o.Sha256;
        p.DwnlSize = o.DwnlSize;
        // Such an address still goes into the descriptor, but nothing is written for it and no
        // size or digest is filled in. The test for ".." is a plain search, so a..b/LED.TXT is
        // left out too.
        if (o.Adres.isEmpty() || o.Adres.contains(QLatin1String("..")) || o.Adres.startsWith(u'/'))
            continue;
        const QString file = folder + o.Adres + (o.Pack ? QStringLiteral(".pack") : QString());
        QDir().mkpath(QFileInfo(file).absolutePath());
        const QByteArray wire = o.Pack ? qCompress(o.Content).mid(4) : o.Content; // qCompress: length, then one zlib stream
        WriteFile(file, wire);
        if (!FSigner)
            continue;
        // The size counts the bytes as sent, packed or not, while the digest below covers the
        // unpacked content. A value given in the offer is kept, so a test can publish a wrong one.
        if (p.DwnlSize == 0)
            p.DwnlSize = int32_t(wire.size());
        if (p.Sha256.isEmpty())
            p.Sha256 = QString::fromLatin1(QCryptographicHash::hash(o.Content, QCryptographicHash::Sha256).toHex());
        // Offers are written in order, so a change log that is itself an offer of this list is
        // found only if it comes earlier.
        const QByteArray log = ReadFile(folder + o.ChangeLog);
        if (!o.ChangeLog.isEmpty() && !log.isEmpty()) {
            p.ChangeLogSize = log.size();
            p.ChangeLogSha256 = QString::fromLatin1(QCryptographicHash::hash(log, QCryptographicHash::Sha256).toHex());
        }
    }
    if (FSigner) {
        d.Info.Numer = FSerial;
        d.Info.WaznyDo = FExpires;
    }
    // SignDescriptor signs the bytes it reads back from disk, so the descriptor has to be saved
    // first.
    d.ZapiszDoPliku(DescriptorPath(descriptorId), false);
    if (FSigner)
        SignDescriptor(descriptorId, FSigner->Secret);
}

void UpdateSite::PublishRedirect(const QString& from, const QString& to)
{
    update::TDaneUpdate d;
    d.ExtraData.RedirectProgramID = to;
    d.ZapiszDoPliku(DescriptorPath(from), false);
    if (FSigner)
        SignDescriptor(from, FSigner->Secret);
}

void UpdateSite::SignDescriptor(const QString& id, const update::SecretKey& key) const
{
    const QByteArray bytes = ReadFile(DescriptorPath(id));
    ASSERT_FALSE(bytes.isEmpty());
    WriteFile(DescriptorPath(id) + QStringLiteral(".sig"), update::FormatSignatureFile(update::SignBytes(bytes, key)));
}

void UpdateSite::Configure(update::TQVUpdate& u, const QString& installed)
{
    if (FHttp)
        u.SetURI(QStringLiteral("http://127.0.0.1:%1/update").arg(FHttp->Port()));
    else
        u.SetURI(QStringLiteral("http://127.0.0.1:%1/update/").arg(UnusedPort()));
    u.SetHostFtp(QStringLiteral("127.0.0.1:%1").arg(FFtp ? FFtp->Port() : UnusedPort()));
    u.SetProgramID(kProgramID);
    u.SetTimeOut(3000);
    // Whatever key this build carries, the test decides.
    u.SetKluczPubliczny(FSigner ? QString::fromLatin1(update::PublicKeyHex(FSigner->Public)) : QString());
    u.SetProgramPath(ProgramPath());
    u.SetProgramParams({});
    // Clearing first leaves exactly one registered file, even when the same updater is configured
    // twice.
    u.Pliki.Clear();
    u.Pliki.Add(update::TPlikInfo(QStringLiteral("KLV05_Konfig"), installed, ProgramPath()));
}

QStringList UpdateSite::PrivateFolders() const
{
    return QDir(TmpDir()).entryList({QStringLiteral("KLV05_Konfig-update-*")}, QDir::Dirs);
}

QString UpdateSite::UnwritableProgramPath() const
{
    // The program folder stays read-only after this call, so whatever a test needs in it has to be
    // written before.
    QFile(ProgDir()).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    if (::access(ProgDir().toLocal8Bit().constData(), W_OK) != 0)
        return ProgramPath();
    if (::access("/proc/sys", W_OK) != 0)
        return QStringLiteral("/proc/sys/klv05/KLV05_Konfig");
    return {};
}

std::map<QString, QByteArray> UpdateSite::ProgramFiles() const
{
    std::map<QString, QByteArray> files;
    const QDir prog(ProgDir());
    // System makes dangling symbolic links show up as well, and Hidden the dot files. Empty
    // folders leave no trace in the map.
    QDirIterator it(ProgDir(), QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        files[prog.relativeFilePath(info.filePath())] =
            info.isSymLink() ? "-> " + info.symLinkTarget().toLocal8Bit() : ReadFile(info.filePath());
    }
    return files;
}

} // namespace klv05::test
