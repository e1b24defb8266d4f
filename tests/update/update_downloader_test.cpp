// The downloader against real local FTP and HTTP servers: the transports in order, which
// failures move on to the next one, and the bytes a file may take.

#include "update_site.h"

#include "update/QVUpdate.h"
#include "update/update_downloader.h"

#include <QDir>
#include <QFile>

#include <map>

namespace klv05::update {
namespace {

using klv05::test::kProgramID;

TEST(FileByteCap, SignedExactUnsignedWithAMarginAlwaysWithinTheBudget)
{
    const struct
    {
        bool signedOffer;
        int64_t stated;
        int64_t budget;
        int64_t cap;
    } cases[] = {
        {true, 1000, kMaxDownloadTotalBytes, 1000},
        {false, 1000, kMaxDownloadTotalBytes, 2000 + (1 << 20)},
        {false, 0, kMaxDownloadTotalBytes, kMaxFileBytes},
        {false, kMaxFileBytes * 2, kMaxDownloadTotalBytes * 4, kMaxFileBytes * 2}, // never above twice the largest
        {false, 1000, 500, 500},                                                     // what is left of the update
        {true, 1000, 0, 1},                                                          // nothing left: one byte fails it
        {true, 1000, -5, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileByteCap(c.signedOffer, c.stated, c.budget), c.cap)
            << c.signedOffer << " " << c.stated << " " << c.budget;
}

class DownloaderTest : public klv05::test::UpdateSite
{
protected:
    void SetUp() override
    {
        UpdateSite::SetUp();
        for (const char* name : {"a.dat", "b.dat", "c.dat"}) {
            const QString path = ServerFile(QString::fromLatin1(name));
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(4, name[0]));
            auto file = std::make_unique<TUpdPlik>();
            file->PlikID = QString::fromLatin1(name).toUpper();
            file->Adres = QString::fromLatin1(name);
            file->DwnlSize = 4;
            files.push_back(std::move(file));
        }
    }
    DownloaderSettings Settings() const
    {
        DownloaderSettings s;
        s.uri = QStringLiteral("http://127.0.0.1:%1/update/").arg(FHttp ? FHttp->Port() : klv05::test::UnusedPort());
        s.hostFtp = QStringLiteral("127.0.0.1:%1").arg(FFtp ? FFtp->Port() : klv05::test::UnusedPort());
        s.programId = kProgramID;
        s.timeoutMs = 3000;
        s.stop = &stop;
        return s;
    }
    // Downloads with a keep that answers `answers[Adres]` in turn (nothing once they run
    // out), counting the calls.
    std::optional<UpdateError> Download(std::map<QString, std::vector<std::optional<UpdateError>>> answers,
                                        bool signedOffer = false)
    {
        Downloader d(Settings());
        return d.DownloadFiles(
            files, signedOffer,
            [&](TUpdPlik& f, const QByteArray& content) -> std::optional<UpdateError> {
                kept << f.Adres + u'=' + QString::fromLatin1(content);
                auto& queue = answers[f.Adres];
                if (queue.empty())
                    return std::nullopt;
                std::optional<UpdateError> a = queue.front();
                queue.erase(queue.begin());
                return a;
            },
            [&](const TDownloadingFileInfo& info, TDownloadingFilePos pos) {
                if (pos == fpEndError)
                    errors << QStringLiteral("%1/%2 %3").arg(info.Nr).arg(info.NrMax).arg(info.Nazwa);
                if ((pos == fpBegin || pos == fpDownloading) && stopAt == info.Nazwa)
                    stop = true;
            });
    }

    std::vector<std::unique_ptr<TUpdPlik>> files;
    std::atomic<bool> stop{false};
    QString stopAt;
    QStringList kept;
    QStringList errors;
};

// A damaged packed stream may be the transfer's fault: that file is fetched again over the
// next transport, resuming there. A digest that differs is the file's: nothing more.
TEST_F(DownloaderTest, UnpackableFileIsFetchedAgainOverTheNextTransportADigestThatDiffersEndsIt)
{
    StartHttp();
    StartFtp();
    const UpdateError unpackable{UpdateErrorKind::Unpackable, QStringLiteral("b.dat"), {}};
    EXPECT_EQ(Download({{QStringLiteral("b.dat"), {unpackable, unpackable}}}), std::nullopt);
    EXPECT_EQ(kept, (QStringList{"a.dat=aaaa", "b.dat=bbbb", "b.dat=bbbb", "b.dat=bbbb", "c.dat=cccc"}));
    QStringList http;
    for (const QString& path : FHttp->Log())
        http << path.section(u'/', -1);
    EXPECT_EQ(http, (QStringList{"b.dat", "c.dat"})) << "passive FTP, active FTP, then HTTP";

    kept.clear();
    const UpdateError digest{UpdateErrorKind::DigestDiffers, QStringLiteral("B.DAT"), {}};
    EXPECT_EQ(Download({{QStringLiteral("b.dat"), {digest}}}), digest);
    EXPECT_EQ(kept, (QStringList{"a.dat=aaaa", "b.dat=bbbb"}));
}

TEST_F(DownloaderTest, WithoutServersTheLastTransportsErrorIsTold)
{
    const std::optional<UpdateError> e = Download({});
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, UpdateErrorKind::TransferFailed); // HTTP has no connect step of its own
    EXPECT_EQ(e->detail, "a.dat");
    EXPECT_FALSE(e->cause.isEmpty());
    EXPECT_EQ(errors, (QStringList{"1/3 a.dat"}));
    EXPECT_TRUE(kept.isEmpty());
}

// A signed offer states every size: a file longer than stated is broken off at its size on
// every transport and never reaches keep.
TEST_F(DownloaderTest, SignedOfferTakesNoByteBeyondTheStatedSize)
{
    StartHttp();
    StartFtp();
    files[1]->DwnlSize = 3;
    const std::optional<UpdateError> e = Download({}, true);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, UpdateErrorKind::TransferFailed);
    EXPECT_EQ(e->detail, "b.dat");
    EXPECT_EQ(kept, (QStringList{"a.dat=aaaa"}));
    EXPECT_EQ(errors, (QStringList{"2/3 b.dat", "2/3 b.dat", "2/3 b.dat"}));
}

TEST_F(DownloaderTest, StopEndsWithCancelledAndNoFurtherTransport)
{
    StartHttp();
    StartFtp();
    stopAt = QStringLiteral("b.dat");
    EXPECT_EQ(Download({}), (UpdateError{UpdateErrorKind::Cancelled, {}, {}}));
    EXPECT_EQ(kept, (QStringList{"a.dat=aaaa"}));
    EXPECT_TRUE(FHttp->Log().isEmpty());
}

} // namespace
} // namespace klv05::update
