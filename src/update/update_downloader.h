#ifndef KLV05_UPDATE_UPDATE_DOWNLOADER_H
#define KLV05_UPDATE_UPDATE_DOWNLOADER_H

// The updater's transfers: the descriptor, its signature and the change logs over HTTP
// (one connection for the whole check), and the files of an update over the transports
// in order (FTP passive, FTP active, then HTTP, each attempt resuming at the file the last
// one failed on), each file within its byte budget and its transfer's deadline.

#include "update/transfer.h"
#include "update/update_error.h"
#include "update/update_records.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace klv05::update {

struct DownloaderSettings
{
    QString uri;     // ends with "/"
    QString hostFtp;
    QString programId; // the files' folder on the servers
    int timeoutMs = 5000;
    QString caFile;
    const std::atomic<bool>* stop = nullptr; // Przerwano
};

// Bytes one file may take: exactly its stated size for a signed offer (which states every
// size), else twice the stated size and a margin, else kMaxFileBytes; never more than
// what is left of the update's allowance (`budgetLeft`, at least 1).
int64_t FileByteCap(bool signedOffer, int64_t statedSize, int64_t budgetLeft);

class Downloader
{
public:
    explicit Downloader(DownloaderSettings settings);
    ~Downloader();
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    // "<uri><id>.upd" into content.
    std::optional<UpdateError> GetDescriptor(const QString& id, QByteArray& content);
    // The signature file beside that descriptor; nothing when it could not be had.
    std::optional<QByteArray> GetDescriptorSignature(const QString& id);
    // "<uri><id>/<changeLog>", at most maxBytes; false when it could not be had.
    bool GetChangeLog(const QString& id, const QString& changeLog, int64_t maxBytes, QByteArray& content);

    // Takes one downloaded file: checks it and puts it in the private folder. An error of
    // kind Unpackable counts as the transfer's fault (a damaged stream): the next
    // transport tries that file again; any other ends the download.
    using KeepFile = std::function<std::optional<UpdateError>(TUpdPlik& file, const QByteArray& content)>;
    using OnFile = std::function<void(const TDownloadingFileInfo& info, TDownloadingFilePos pos)>;
    // Every file of `files`, in order, kept through `keep`; nothing when all were kept.
    // A stop gives Cancelled.
    std::optional<UpdateError> DownloadFiles(std::vector<std::unique_ptr<TUpdPlik>>& files, bool signedOffer,
                                             const KeepFile& keep, const OnFile& onFile);

private:
    bool Stopped() const { return FSettings.stop != nullptr && FSettings.stop->load(); }
    TransferEvents StopOnlyEvents() const;
    void SetUp(TransferSession& session) const;
    // One file over an open session; `transferFault` tells a failure the next transport
    // may not have from one that ends the download.
    std::optional<UpdateError> DownloadFile(TransferSession& session, TUpdPlik& file, bool signedOffer,
                                            const KeepFile& keep, const OnFile& onFile, bool& transferFault);

    DownloaderSettings FSettings;
    std::unique_ptr<TransferSession> FHttp; // the check's connection
    TDownloadingFileInfo FProgress;
    int64_t FReceived = 0; // bytes of this update's downloads kept so far
};

} // namespace klv05::update

#endif
