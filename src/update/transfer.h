#ifndef KLV05_UPDATE_TRANSFER_H
#define KLV05_UPDATE_TRANSFER_H

// One HTTP or FTP connection of the updater (libcurl). The connection stays open from one
// transfer to the next until Close(). Only this file and transfer.cpp know libcurl.

#include <QByteArray>
#include <QString>

#include <atomic>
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

// Longest time one transfer may take in all, so a server that trickles its bytes cannot
// hold the program:
//     deadline = 2 * timeoutMs + size * 1000 / kTransferMinBytesPerSecond  [ms]
// where size is the size the caller states (the descriptor's), else the size the server
// announces (at most maxBytes), else maxBytes. The floor, 2 * timeoutMs, covers connecting
// and the answer of a small file.
inline constexpr int64_t kTransferMinBytesPerSecond = 16 * 1024;

// How often a transfer looks at its stop flag and its deadline while no bytes flow.
inline constexpr int kTransferPollMs = 50;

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
    // broken off and fails, as is one that outlasts its deadline (above; statedBytes is
    // the size the caller was told, 0 when none). HTTP follows redirects, an https address
    // only to https, an http one to http or https, and fails on an error status; FTP
    // transfers in binary mode.
    bool Get(const QString& url, QByteArray& out, int64_t maxBytes, const TransferEvents& events = {},
             int64_t statedBytes = 0);
    // Certificates of https servers are checked against this file of CA certificates
    // instead of the system's; empty: the system's.
    void SetCAFile(const QString& path) { FCAFile = path; }
    // A transfer in progress ends within kTransferPollMs of this flag turning true
    // (read from the transfer's thread; set from any).
    void SetStopFlag(const std::atomic<bool>* flag) { FStop = flag; }
    void Close();
    // What went wrong in the last Connect or Get.
    QString LastError() const { return FLastError; }

private:
    struct Impl;
    TransferKind FKind;
    int FTimeoutMs;
    QString FCAFile;
    const std::atomic<bool>* FStop = nullptr;
    std::unique_ptr<Impl> FImpl;
    QString FLastError;
};

// Builds "<base>/<path>" with every piece of path percent-encoded; base ends with "/".
QString JoinUrl(const QString& base, const QString& path);

} // namespace klv05::update

#endif
