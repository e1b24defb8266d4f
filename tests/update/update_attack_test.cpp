// A hostile or broken update server, each time a real local one: https checked against a
// CA file and never let down to http by a redirect, a server that trickles its bytes, paths
// that would leave the program folder, and totals beyond what one check or update takes.
// Whatever it tries, nothing is installed: no finaliser pending, no private folder left,
// the program folder as it was.

#include "pump_events.h"
#include "update_site.h"

#include "update/QVUpdate.h"

#include <QDir>
#include <QProcess>

#include <atomic>
#include <chrono>
#include <thread>

namespace klv05::update {
namespace {

using test::Offer;
using test::ReadFile;
using test::Slack;
using test::WriteFile;
using namespace std::chrono_literals;

class Hostile : public test::UpdateSite
{
protected:
    void SetUp() override
    {
        test::UpdateSite::SetUp();
        WriteFile(ProgramPath(), "OLD PROGRAM", test::kExecutable);
        WriteFile(ProgDir() + "/dane/led.txt", "LED");
    }

    // A self-signed certificate for 127.0.0.1, made by the openssl command.
    void MakeCertificate()
    {
        FCert = Path("cert.pem");
        FKey = Path("key.pem");
        QProcess p;
        p.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                            "-keyout", FKey, "-out", FCert, "-days", "2", "-subj", "/CN=127.0.0.1",
                            "-addext", "subjectAltName=IP:127.0.0.1"});
        ASSERT_TRUE(p.waitForFinished(20000)) << "openssl did not run";
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }
    void StartHttps(const QStringList& extra = {})
    {
        ASSERT_NO_FATAL_FAILURE(MakeCertificate());
        FHttps = std::make_unique<test::LocalServer>(test::LocalServer::Kind::Http, Path("srv"),
                                                     QStringList{"--tls", FCert, FKey} + extra);
        ASSERT_EQ(FHttps->Error(), QString());
    }
    QString HttpsUri() const { return QStringLiteral("https://127.0.0.1:%1/update/").arg(FHttps->Port()); }

    // What the program folder held before the attack; compared by ExpectNothingInstalled.
    void Remember() { FBefore = ProgramFiles(); }
    void ExpectNothingInstalled(TQVUpdate& u)
    {
        EXPECT_FALSE(u.Aktualizuj());
        EXPECT_FALSE(UpdatePending());
        EXPECT_TRUE(PrivateFolders().isEmpty()) << PrivateFolders().join(' ').toStdString();
        EXPECT_EQ(ProgramFiles(), FBefore);
    }
    // A file the server sends with a ".redirect" beside its name.
    void Redirect(const QString& relPath, const QString& target)
    {
        WriteFile(Path("srv/" + relPath + ".redirect"), target.toUtf8());
    }

    QString FCert;
    QString FKey;
    std::unique_ptr<test::LocalServer> FHttps;
    std::map<QString, QByteArray> FBefore;
};

// Certificate checking stays on: the test's own CA is trusted only when named, by the
// property or the environment.
TEST_F(Hostile, HttpsServerIsTrustedThroughTheCAFileOnly)
{
    ASSERT_NO_FATAL_FAILURE(StartHttps());
    Publish({{"KLV05_Konfig", "2.0.0.0", "KLV05_Konfig", "NEW PROGRAM"}});
    struct Case { const char* name; bool property; bool environment; TSprawdzResult expected; };
    const Case cases[] = {
        {"no CA file", false, false, srBladPol},
        {"PlikCA", true, false, srOK},
        {"KLV05_UPDATE_CA_FILE", false, true, srOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.environment)
            qputenv("KLV05_UPDATE_CA_FILE", FCert.toLocal8Bit());
        TQVUpdate u;
        qunsetenv("KLV05_UPDATE_CA_FILE");
        Configure(u);
        u.SetURI(HttpsUri());
        if (c.property)
            u.SetPlikCA(FCert);
        EXPECT_EQ(u.SprawdzAktualizacje(false), c.expected) << u.ErrorDescription().toStdString();
        if (c.expected == srOK) {
            ASSERT_TRUE(u.Aktualizuj()) << u.ErrorDescription().toStdString(); // the file over https too
            EXPECT_EQ(ReadFile(u.UpdPliki[0]->PlikTmp), "NEW PROGRAM");
            u.AnulujAktualizacje();
        } else {
            EXPECT_TRUE(u.ErrorDescription().contains("certificate", Qt::CaseInsensitive)) << u.ErrorDescription().toStdString();
        }
    }
}

// What was asked over https is never taken over http, descriptor or file.
TEST_F(Hostile, HttpsRedirectedToHttpIsRefused)
{
    StartHttp();
    ASSERT_NO_FATAL_FAILURE(StartHttps());
    Publish({{"KLV05_Konfig", "2.0.0.0", "KLV05_Konfig", "NEW PROGRAM"}});
    // The same site in plain http under /plain.
    const QString id = test::kProgramID;
    WriteFile(Path("srv/plain/update/" + id + ".upd"), ReadFile(UpdDir() + "/" + id + ".upd"));
    WriteFile(Path("srv/plain/update/" + id + "/KLV05_Konfig"), "NEW PROGRAM");
    const QString plain = QStringLiteral("http://127.0.0.1:%1/plain/update/").arg(FHttp->Port());
    Remember();

    struct Case { const char* name; QString redirected; TSprawdzResult check; };
    const Case cases[] = {
        {"descriptor", "update/" + id + ".upd", srBladPol},
        {"file", "update/" + id + "/KLV05_Konfig", srOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Redirect(c.redirected, plain + c.redirected.mid(QStringLiteral("update/").size()));
        FHttp->ClearLog();
        TQVUpdate u;
        Configure(u);
        u.SetURI(HttpsUri());
        u.SetPlikCA(FCert);
        EXPECT_EQ(u.SprawdzAktualizacje(false), c.check) << u.ErrorDescription().toStdString();
        ExpectNothingInstalled(u);
        EXPECT_TRUE(FHttp->Log().isEmpty()) << FHttp->Log().join(' ').toStdString(); // never asked
        QFile::remove(Path("srv/" + c.redirected + ".redirect"));
    }
    // http may go up to https.
    Redirect("plain/update/" + id + ".upd", HttpsUri() + id + ".upd");
    TQVUpdate u;
    Configure(u);
    u.SetURI(plain);
    u.SetPlikCA(FCert);
    EXPECT_EQ(u.SprawdzAktualizacje(false), srOK) << u.ErrorDescription().toStdString();
}

// Two bytes a second, twice the stall limit of one: the stall timeout never fires, the
// transfer's deadline does.
TEST_F(Hostile, SlowRetrievalEndsAtTheDeadline)
{
    StartHttp({"--trickle", "KLV05_Konfig"});
    const QByteArray content(40, 'N');
    Publish({{"KLV05_Konfig", "2.0.0.0", "KLV05_Konfig", content, false, "", "", "", int(content.size())}});
    Remember();
    TQVUpdate u;
    Configure(u); // FTP down: the file comes over HTTP
    u.SetTimeOut(1500); // deadline 2 * 1500 ms + 40 bytes at 16 KiB/s
    ASSERT_EQ(u.SprawdzAktualizacje(false), srOK);
    const auto start = std::chrono::steady_clock::now();
    ExpectNothingInstalled(u);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GT(took, 2900ms);
    EXPECT_LT(took, Slack(6s));
    EXPECT_TRUE(u.ErrorDescription().contains("3002 ms")) << u.ErrorDescription().toStdString();
}

// Przerwij ends a transfer at once even while no byte arrives.
TEST_F(Hostile, PrzerwijTakesEffectWhileNothingArrives)
{
    StartHttp({"--trickle", "KLV05_Konfig"});
    Publish({{"KLV05_Konfig", "2.0.0.0", "KLV05_Konfig", QByteArray(100, 'N')}});
    Remember();
    TQVUpdate u;
    Configure(u);
    std::atomic<bool> begun{false};
    u.OnGetFile = [&](TQVUpdate*, const TDownloadingFileInfo&, TDownloadingFilePos pos) {
        if (pos == fpBegin)
            begun = true;
    };
    ASSERT_EQ(u.SprawdzAktualizacje(false), srOK);
    std::atomic<bool> finished{false};
    bool result = true;
    std::thread worker([&] {
        result = u.Aktualizuj();
        finished = true;
    });
    ASSERT_TRUE(test::PumpEventsUntil([&] { return begun.load(); }, Slack(5s)));
    test::PumpEventsFor(300ms); // the first byte is in; the next is 200 ms away
    const auto stopped = std::chrono::steady_clock::now();
    u.Przerwij();
    const bool ended = test::PumpEventsUntil([&] { return finished.load(); }, Slack(5s));
    const auto took = std::chrono::steady_clock::now() - stopped;
    worker.join();
    ASSERT_TRUE(ended);
    EXPECT_LT(took, Slack(200ms) + 100ms);
    EXPECT_FALSE(result);
    EXPECT_EQ(u.ErrorDescription(), "Przerwano.");
    EXPECT_FALSE(UpdatePending());
    EXPECT_TRUE(PrivateFolders().isEmpty());
    EXPECT_EQ(ProgramFiles(), FBefore);
}

// Destinations and addresses that would put a file outside the program folder, or
// nowhere, are refused by the check; the rest of the offer stands.
TEST_F(Hostile, PathsOutOfTheProgramFolderInstallNothing)
{
    StartHttp();
    const QString outside = Path("poza");
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(QFile::link(outside, ProgDir() + "/wtyczki")); // inside, pointing outside
    Remember();
    struct Case { const char* name; Offer offer; const char* note; };
    const Case cases[] = {
        {"..", {"zly", "1.0", "zly", "X", false, "../zly"}, "zawiera „..”"},
        {"absolute", {"zly", "1.0", "zly", "X", false, outside + "/zly"}, "ścieżką bezwzględną"},
        {"address with ..", {"zly", "1.0", "../zly", "X", false, "zly"}, "adres zawiera „..”"},
        {"through a link", {"zly", "1.0", "zly", "X", false, "wtyczki/zly"}, "dowiązanie symboliczne"},
        {"through a link, deeper", {"zly", "1.0", "zly", "X", false, "wtyczki/nowy/zly"}, "dowiązanie symboliczne"},
        {"empty destination", {"zly", "1.0", "zly", "X", false, ""}, "ścieżka docelowa jest pusta"},
        {"empty address", {"zly", "1.0", "", "X", false, "zly"}, "adres jest pusty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Publish({c.offer});
        TQVUpdate u;
        Configure(u);
        EXPECT_EQ(u.SprawdzAktualizacje(false), srBrak);
        ASSERT_EQ(u.Rejected().size(), 1);
        EXPECT_TRUE(u.Rejected()[0].contains(QString::fromUtf8(c.note))) << u.Rejected()[0].toStdString();
        ExpectNothingInstalled(u);
        EXPECT_TRUE(QDir(outside).isEmpty());
    }
    // The program's own file registered without a path of its own is no empty destination.
    Publish({{"KLV05_Konfig", "2.0.0.0", "KLV05_Konfig", "NEW PROGRAM"}});
    TQVUpdate u;
    Configure(u);
    EXPECT_EQ(u.SprawdzAktualizacje(false), srOK);
    EXPECT_TRUE(u.Rejected().isEmpty());
}

// The check keeps at most kMaxChangeLogsTotalBytes of change logs however many files
// bring one.
TEST_F(Hostile, ChangeLogsTogetherAreCapped)
{
    StartHttp();
    QByteArray log = "QVUpdate - ChangeLog\n2024.01.01-9.0.0.0\n";
    while (log.size() < kMaxDescriptorBytes - 1024)
        log += "- zmiana, jedna z wielu, opisana dość długim zdaniem\n";
    std::vector<Offer> offers;
    for (int i = 0; i < 5; ++i) {
        const QString name = QStringLiteral("plik%1").arg(i);
        offers.push_back({name, "9.0.0.0", name, "X", false, name, name + ".txt"});
        WriteFile(UpdDir() + "/" + test::kProgramID + "/" + name + ".txt", log);
    }
    Publish(offers);
    TQVUpdate u;
    Configure(u);
    ASSERT_EQ(u.SprawdzAktualizacje(true), srOK);
    ASSERT_EQ(u.UpdPliki.size(), 5u);
    int kept = 0;
    for (const auto& f : u.UpdPliki)
        kept += f->ListaZmian.isEmpty() ? 0 : 1;
    EXPECT_EQ(kept, int(kMaxChangeLogsTotalBytes / log.size()));
    EXPECT_TRUE(u.UpdPliki.back()->ListaZmian.isEmpty());
}

// Sizes stated together beyond kMaxDownloadTotalBytes: nothing is downloaded at all.
TEST_F(Hostile, StatedDownloadsTogetherAreCapped)
{
    StartHttp();
    std::vector<Offer> offers;
    const int each = int(kMaxDownloadTotalBytes / 4); // five of them are too many
    for (int i = 0; i < 5; ++i) {
        const QString name = QStringLiteral("plik%1").arg(i);
        offers.push_back({name, "1.0", name, "X", false, name, "", "", each});
    }
    Publish(offers);
    Remember();
    TQVUpdate u;
    Configure(u);
    ASSERT_EQ(u.SprawdzAktualizacje(false), srOK);
    FHttp->ClearLog();
    ExpectNothingInstalled(u);
    EXPECT_TRUE(u.ErrorDescription().contains("za duża")) << u.ErrorDescription().toStdString();
    EXPECT_TRUE(FHttp->Log().isEmpty());
}

} // namespace
} // namespace klv05::update
