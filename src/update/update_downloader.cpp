/*
 * Fetches the descriptor, its signature and change logs over one HTTP connection, then the
 * update's files over up to three transports in turn. GetDescriptor has to come first, because it
 * opens the connection that the signature and change log calls reuse. DownloadFiles walks the list
 * and gives each file to DownloadFile, which downloads into memory, passes the bytes to the
 * caller's keep and reports whether another transport may try again. Both share FProgress and
 * FReceived, so one Downloader can run one download at a time.
 */
#include "update/update_downloader.h"

#include "update/QVUpdate.h"
#include "update/update_signature.h"

#include <QFileInfo>

#include <algorithm>

namespace klv05::update {

// An unsigned file stated as 3000000 bytes gets 2 * 3000000 + 1048576 = 7048576, if that is below
// 2 * kMaxFileBytes; with 500 bytes of budget left it gets 500.
int64_t FileByteCap(bool signedOffer, int64_t statedSize, int64_t budgetLeft)
{
    const int64_t cap = signedOffer      ? statedSize
                        : statedSize > 0 ? std::min<int64_t>(statedSize * 2 + (1 << 20), kMaxFileBytes * 2)
                                         : kMaxFileBytes;
    // A spent or overdrawn budget counts as 1 byte, so the budget itself cannot make the limit
    // zero or negative.
    return std::min(cap, std::max<int64_t>(budgetLeft, 1));
}

Downloader::Downloader(DownloaderSettings settings) : FSettings(std::move(settings)) {}

Downloader::~Downloader() = default;

void Downloader::SetUp(TransferSession& session) const
{
    session.SetCAFile(FSettings.caFile);
    session.SetStopFlag(FSettings.stop);
}

TransferEvents Downloader::StopOnlyEvents() const
{
    TransferEvents events;
    // Holds `this`, so the events must not outlive the Downloader.
    events.OnProgress = [this](int64_t) { return !Stopped(); };
    return events;
}

std::optional<UpdateError> Downloader::GetDescriptor(const QString& id, QByteArray& content)
{
    if (!FHttp) {
        FHttp = std::make_unique<TransferSession>(TransferKind::Http, FSettings.timeoutMs);
        SetUp(*FHttp);
    }
    const QString url = JoinUrl(FSettings.uri, id + QStringLiteral(".upd"));
    // Any failure of Get ends up as this one kind, a stop by the user included; the cause text
    // tells them apart.
    if (!FHttp->Get(url, content, kMaxDescriptorBytes, StopOnlyEvents()))
        return UpdateError{UpdateErrorKind::DescriptorUnreachable, url, FHttp->LastError()};
    return std::nullopt;
}

std::optional<QByteArray> Downloader::GetDescriptorSignature(const QString& id)
{
    QByteArray sig;
    const QString url = JoinUrl(FSettings.uri, id + QStringLiteral(".upd")) + QStringLiteral(".sig");
    // Without an earlier GetDescriptor there is no connection, and the result is the same as for a
    // signature that could not be fetched.
    if (!FHttp || !FHttp->Get(url, sig, kMaxSignatureFileBytes, StopOnlyEvents()))
        return std::nullopt;
    return sig;
}

bool Downloader::GetChangeLog(const QString& id, const QString& changeLog, int64_t maxBytes, QByteArray& content)
{
    return FHttp && FHttp->Get(JoinUrl(FSettings.uri, id + u'/' + changeLog), content, maxBytes, StopOnlyEvents());
}

std::optional<UpdateError> Downloader::DownloadFile(TransferSession& session, TUpdPlik& file, bool signedOffer,
                                                    const KeepFile& keep, const OnFile& onFile, bool& transferFault)
{
    QByteArray buffer;
    TransferEvents events;
    events.OnBegin = [&](int64_t total) {
        FProgress.Max = total;
        if (onFile)
            onFile(FProgress, fpBegin);
    };
    events.OnProgress = [&](int64_t now) {
        FProgress.Pos = now;
        if (onFile)
            onFile(FProgress, fpDownloading);
        return !Stopped();
    };
    events.OnEnd = [&] {
        if (onFile)
            onFile(FProgress, fpEnd);
    };
    const QString base = session.Kind() == TransferKind::Http ? FSettings.uri
                                                              : QStringLiteral("ftp://%1/").arg(FSettings.hostFtp);
    const QString url = JoinUrl(base, FSettings.programId + u'/' + file.Adres);
    const int64_t cap = FileByteCap(signedOffer, file.DwnlSize, kMaxDownloadTotalBytes - FReceived);
    if (!session.Get(url, buffer, cap, events, file.DwnlSize)) {
        if (onFile)
            onFile(FProgress, fpEndError);
        // A stop also makes Get fail, so it is looked at first; otherwise it would be reported as
        // a transport's failure.
        if (Stopped())
            return UpdateError{UpdateErrorKind::Cancelled, {}, {}};
        transferFault = true;
        return UpdateError{UpdateErrorKind::TransferFailed, file.Adres, session.LastError()};
    }
    // Catches a stop that came after the last progress call, before keep stores anything.
    if (Stopped())
        return UpdateError{UpdateErrorKind::Cancelled, {}, {}};
    if (buffer.isEmpty())
        return UpdateError{UpdateErrorKind::EmptyFile, file.Adres, {}};
    // Counted before keep decides, so a file that is refused and fetched again uses the allowance
    // twice.
    FReceived += buffer.size();
    std::optional<UpdateError> kept = keep(file, buffer);
    if (kept && kept->kind == UpdateErrorKind::Unpackable)
        transferFault = true;
    return kept;
}

std::optional<UpdateError> Downloader::DownloadFiles(std::vector<std::unique_ptr<TUpdPlik>>& files, bool signedOffer,
                                                     const KeepFile& keep, const OnFile& onFile)
{
    FReceived = 0;
    const size_t n = files.size();
    // Declared outside the transport loop so that the position survives a change of transport: if
    // passive FTP fails on the second of three files, j is 1 and active FTP starts there.
    size_t j = 0;
    std::optional<UpdateError> error;
    for (const TransferKind kind : {TransferKind::FtpPassive, TransferKind::FtpActive, TransferKind::Http}) {
        TransferSession session(kind, FSettings.timeoutMs);
        SetUp(session);
        if (!session.Connect(QStringLiteral("ftp://%1/").arg(FSettings.hostFtp))) {
            error = UpdateError{UpdateErrorKind::FtpUnreachable, FSettings.hostFtp, session.LastError()};
            continue;
        }
        bool transferFault = false;
        for (; j < n; ++j) {
            TUpdPlik& file = *files[j];
            FProgress.Clear();
            FProgress.Nazwa = QFileInfo(file.Adres).fileName();
            FProgress.Nr = int(j) + 1;
            FProgress.NrMax = int(n);
            error = DownloadFile(session, file, signedOffer, keep, onFile, transferFault);
            if (error)
                break;
        }
        // Comes before the test for completion, so a stop gives Cancelled even when the last file
        // was just kept.
        if (Stopped())
            return UpdateError{UpdateErrorKind::Cancelled, {}, {}};
        if (j == n)
            return std::nullopt;
        if (!transferFault)
            return error; // an empty file, a digest that differs, a file not written
    }
    // Reached when the last transport failed too; the error is from the latest attempt.
    return error;
}

} // namespace klv05::update
