#ifndef KLV05_UPDATE_TRANSFER_H
#define KLV05_UPDATE_TRANSFER_H

// One HTTP or FTP connection of the updater (libcurl). The connection stays open from one
// transfer to the next until Close(). Only this file and transfer.cpp know libcurl.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace klv05::update {

enum class TransferKind { Http, FtpPassive, FtpActive };

struct TransferEvents
{
    // The transfer's announced size (0 when unknown), once, when data begins to arrive or
    // at the end of a transfer that announced nothing.
    std::function<void(int64_t total)> OnBegin;
    // Bytes so far. Returning false breaks the transfer off.
    std::function<bool(int64_t now)> OnProgress;
    std::function<void()> OnEnd;
};

class TransferSession
{
public:
    // timeoutMs: for connecting and for a connection that stops delivering.
    TransferSession(TransferKind kind, int timeoutMs);
    ~TransferSession();
    TransferSession(const TransferSession&) = delete;
    TransferSession& operator=(const TransferSession&) = delete;

    TransferKind Kind() const { return FKind; }
    // FTP: log in with user "update" and an empty password at the server's root URL.
    bool Connect(const QString& url);
    // The whole resource into `out` (emptied first). A response longer than maxBytes is
    // broken off and fails. HTTP follows redirects (to http and https only) and fails on
    // an error status; FTP transfers in binary mode.
    bool Get(const QString& url, QByteArray& out, int64_t maxBytes, const TransferEvents& events = {});
    void Close();
    // What went wrong in the last Connect or Get.
    QString LastError() const { return FLastError; }

private:
    struct Impl;
    TransferKind FKind;
    int FTimeoutMs;
    std::unique_ptr<Impl> FImpl;
    QString FLastError;
};

// Builds "<base>/<path>" with every piece of path percent-encoded; base ends with "/".
QString JoinUrl(const QString& base, const QString& path);

} // namespace klv05::update

#endif
