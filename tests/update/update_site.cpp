#include "update_site.h"

#include <QDir>
#include <QDirIterator>

namespace klv05::test {

void UpdateSite::SetUp()
{
    ASSERT_TRUE(FRoot.isValid());
    for (const char* d : {"srv/update", "prog", "tmp"})
        ASSERT_TRUE(QDir().mkpath(Path(QString::fromLatin1(d))));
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
        if (o.Adres.isEmpty() || o.Adres.contains(QLatin1String("..")) || o.Adres.startsWith(u'/'))
            continue;
        const QString file = folder + o.Adres + (o.Pack ? QStringLiteral(".pack") : QString());
        QDir().mkpath(QFileInfo(file).absolutePath());
        WriteFile(file, o.Pack ? qCompress(o.Content).mid(4) : o.Content); // qCompress: length, then one zlib stream
    }
    d.ZapiszDoPliku(UpdDir() + u'/' + descriptorId + QStringLiteral(".upd"), false);
}

void UpdateSite::PublishRedirect(const QString& from, const QString& to)
{
    update::TDaneUpdate d;
    d.ExtraData.RedirectProgramID = to;
    d.ZapiszDoPliku(UpdDir() + u'/' + from + QStringLiteral(".upd"), false);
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
    u.SetProgramPath(ProgramPath());
    u.SetProgramParams({});
    u.Pliki.Clear();
    u.Pliki.Add(update::TPlikInfo(QStringLiteral("KLV05_Konfig"), installed, ProgramPath()));
}

QStringList UpdateSite::PrivateFolders() const
{
    return QDir(TmpDir()).entryList({QStringLiteral("KLV05_Konfig-update-*")}, QDir::Dirs);
}

std::map<QString, QByteArray> UpdateSite::ProgramFiles() const
{
    std::map<QString, QByteArray> files;
    const QDir prog(ProgDir());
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
