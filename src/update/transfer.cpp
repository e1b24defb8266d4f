#include "update/transfer.h"

#include <QStringList>
#include <QUrl>

#include <curl/curl.h>

#include <mutex>

namespace klv05::update {

namespace {

void InitCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CallState
{
    QByteArray* out = nullptr;
    int64_t maxBytes = 0;
    bool overflow = false;
    bool begun = false;
    bool stopped = false;
    int64_t lastNow = -1;
    const TransferEvents* events = nullptr;
    CURL* curl = nullptr;

    void Begin(int64_t total)
    {
        if (begun)
            return;
        begun = true;
        if (events->OnBegin)
            events->OnBegin(total);
    }
};

size_t WriteCallback(char* data, size_t size, size_t count, void* user)
{
    auto* st = static_cast<CallState*>(user);
    const size_t n = size * count;
    if (int64_t(st->out->size()) + int64_t(n) > st->maxBytes) {
        st->overflow = true;
        return 0; // breaks the transfer off
    }
    if (!st->begun) {
        curl_off_t total = -1;
        curl_easy_getinfo(st->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
        st->Begin(total > 0 ? int64_t(total) : 0);
    }
    st->out->append(data, qsizetype(n));
    return n;
}

int ProgressCallback(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t)
{
    auto* st = static_cast<CallState*>(user);
    if (dlnow > 0 || dltotal > 0)
        st->Begin(int64_t(dltotal));
    if (!st->begun || dlnow == st->lastNow)
        return 0;
    st->lastNow = dlnow;
    if (st->events->OnProgress && !st->events->OnProgress(int64_t(dlnow))) {
        st->stopped = true;
        return 1;
    }
    return 0;
}

} // namespace

struct TransferSession::Impl
{
    CURL* curl = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
};

TransferSession::TransferSession(TransferKind kind, int timeoutMs)
    : FKind(kind), FTimeoutMs(timeoutMs > 0 ? timeoutMs : 1), FImpl(std::make_unique<Impl>())
{
    InitCurlOnce();
}

TransferSession::~TransferSession()
{
    Close();
}

void TransferSession::Close()
{
    if (FImpl->curl != nullptr) {
        curl_easy_cleanup(FImpl->curl);
        FImpl->curl = nullptr;
    }
}

bool TransferSession::Connect(const QString& url)
{
    if (FKind == TransferKind::Http)
        return true;
    QByteArray ignored;
    // A listing-free look at the root: connect, log in, nothing transferred.
    return Get(url, ignored, 0, {});
}

bool TransferSession::Get(const QString& url, QByteArray& out, int64_t maxBytes,
                          const TransferEvents& events)
{
    out.clear();
    FLastError.clear();
    if (FImpl->curl == nullptr) {
        FImpl->curl = curl_easy_init();
        if (FImpl->curl == nullptr) {
            FLastError = QStringLiteral("cannot start a transfer");
            return false;
        }
    }
    CURL* c = FImpl->curl;
    const bool probe = maxBytes == 0; // Connect()
    CallState st;
    st.out = &out;
    st.maxBytes = maxBytes;
    st.events = &events;
    st.curl = c;
    const QByteArray u = url.toUtf8();
    curl_easy_setopt(c, CURLOPT_URL, u.constData());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, FImpl->errorBuffer);
    FImpl->errorBuffer[0] = 0;
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(FTimeoutMs));
    // Read timeout: a connection that delivers nothing for that long is given up.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long((FTimeoutMs + 999) / 1000));
    curl_easy_setopt(c, CURLOPT_NOBODY, probe ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &WriteCallback);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &st);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &ProgressCallback);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &st);
    if (maxBytes > 0)
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(maxBytes));
    if (FKind == TransferKind::Http) {
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    } else {
        curl_easy_setopt(c, CURLOPT_USERNAME, "update");
        curl_easy_setopt(c, CURLOPT_PASSWORD, "");
        curl_easy_setopt(c, CURLOPT_TRANSFERTEXT, 0L); // binary: ASCII mode alters binaries
        curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, long((FTimeoutMs + 999) / 1000));
        if (FKind == TransferKind::FtpActive)
            curl_easy_setopt(c, CURLOPT_FTPPORT, "-");
        else
            curl_easy_setopt(c, CURLOPT_FTPPORT, static_cast<char*>(nullptr));
    }
    const CURLcode rc = curl_easy_perform(c);
    bool ok = rc == CURLE_OK;
    if (ok && !probe) {
        st.Begin(0);
        if (events.OnEnd)
            events.OnEnd();
    }
    if (!ok) {
        out.clear();
        if (st.overflow || rc == CURLE_FILESIZE_EXCEEDED)
            FLastError = QStringLiteral("the server sent more than %1 bytes").arg(maxBytes);
        else if (st.stopped)
            FLastError = QStringLiteral("interrupted");
        else
            FLastError = QString::fromUtf8(FImpl->errorBuffer[0] ? FImpl->errorBuffer : curl_easy_strerror(rc));
    }
    return ok;
}

QString JoinUrl(const QString& base, const QString& path)
{
    QStringList pieces;
    for (const QString& piece : path.split(u'/'))
        pieces << QString::fromLatin1(QUrl::toPercentEncoding(piece));
    return base + pieces.join(u'/');
}

} // namespace klv05::update
