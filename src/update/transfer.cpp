/*
 * Fetches one address at a time over HTTP or FTP into a byte array with libcurl, within a size
 * limit and a deadline. Get sets up the session's easy handle and PerformWatched drives it on the
 * multi handle, while the two callbacks store data and report events through a CallState on Get's
 * stack. Whatever breaks a transfer off leaves its mark in that state, and Get chooses the error
 * text from it. The handles are made by the first Get and kept until Close; a later Get makes new
 * ones.
 */
#include "update/transfer.h"

#include <QStringList>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <mutex>

namespace klv05::update {

namespace {

void InitCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What one Get shares with its callbacks. The pointers are borrowed and valid only during that
// call.
struct CallState
{
    QByteArray* out = nullptr;
    int64_t maxBytes = 0;
    bool overflow = false;
    bool begun = false;
    bool stopped = false;
    bool late = false;
    int64_t deadlineMs = 0;
    // Starts at -1 so that a first report of 0 bytes still counts as a change.
    int64_t lastNow = -1;
    const TransferEvents* events = nullptr;
    CURL* curl = nullptr;

    void Begin(int64_t total)
    {
        // Both callbacks and Get come here; the first call wins, so OnBegin runs at most once.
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
    // Tested before appending: with 100 bytes allowed and 90 held, a block of 10 is taken and one
    // of 11 refused.
    if (int64_t(st->out->size()) + int64_t(n) > st->maxBytes) {
        st->overflow = true;
        return 0; // breaks the transfer off
    }
    if (!st->begun) {
        curl_off_t total = -1;
        curl_easy_getinfo(st->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
        // An unknown length arrives as -1 and is passed on as 0.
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
    // libcurl also calls when nothing has moved; the same count is not reported twice.
    if (!st->begun || dlnow == st->lastNow)
        return 0;
    st->lastNow = dlnow;
    if (st->events->OnProgress && !st->events->OnProgress(int64_t(dlnow))) {
        st->stopped = true;
        // Any value but 0 makes libcurl abort; the flag lets Get say "interrupted".
        return 1;
    }
    return 0;
}

// Runs the transfer on the session's multi handle, looking at the stop flag and the
// deadline at least every kTransferPollMs.
CURLcode PerformWatched(CURLM* m, CURL* c, CallState& st, int64_t statedBytes, int timeoutMs,
                        const std::atomic<bool>* stop)
{
    curl_multi_add_handle(m, c);
    const auto start = std::chrono::steady_clock::now();
    CURLcode result = CURLE_OK;
    bool done = false;
    while (!done) {
        int running = 0;
        const CURLMcode mc = curl_multi_perform(m, &running);
        if (mc != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == c) {
                result = msg->data.result;
                done = true;
            }
        }
        // Comes before the stop flag and the deadline, so a transfer that has just finished is not
        // reported as interrupted or late.
        if (done)
            break;
        if (stop != nullptr && stop->load()) {
            st.stopped = true;
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        // The caller's size comes first, then the announced length capped at maxBytes, then
        // maxBytes itself. It is worked out anew in each round because the length is known only
        // once the server has answered.
        int64_t size = statedBytes;
        if (size <= 0) {
            curl_off_t announced = -1;
            curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
            size = announced > 0 ? std::min<int64_t>(int64_t(announced), st.maxBytes) : st.maxBytes;
        }
        // Were the minimum rate 1000 bytes per second, a timeout of 5000 ms and 20000 bytes would
        // give 10000 + 20000 = 30000 ms.
        st.deadlineMs = 2 * int64_t(timeoutMs) + size * 1000 / kTransferMinBytesPerSecond;
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (elapsed > std::chrono::milliseconds(st.deadlineMs)) {
            st.late = true;
            result = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        // Sleeps until the connection has something to do, or for kTransferPollMs at most.
        curl_multi_poll(m, nullptr, 0, kTransferPollMs, nullptr);
    }
    // Reached on every way out: an easy handle still attached could not be added again by the next
    // Get. Removing it also ends an unfinished transfer.
    curl_multi_remove_handle(m, c);
    return result;
}

} // namespace

struct TransferSession::Impl
{
    // The multi handle keeps the connection from one transfer to the next and lets a
    // transfer be watched in short slices (stop flag, deadline) while nothing arrives.
    CURLM* multi = nullptr;
    CURL* curl = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
};

// A timeout of 0 or less becomes 1 ms, because libcurl takes a connect timeout of 0 as its own
// default.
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
    // The easy handle goes before the multi handle, the order libcurl asks for. The null checks
    // allow Close to be called again, as the destructor may do.
    if (FImpl->curl != nullptr) {
        curl_easy_cleanup(FImpl->curl);
        FImpl->curl = nullptr;
    }
    if (FImpl->multi != nullptr) {
        curl_multi_cleanup(FImpl->multi);
        FImpl->multi = nullptr;
    }
}

bool TransferSession::Connect(const QString& url)
{
    // HTTP has no login to try, so this succeeds without any traffic.
    if (FKind == TransferKind::Http)
        return true;
    QByteArray ignored;
    // A listing-free look at the root: connect, log in, nothing transferred.
    return Get(url, ignored, 0, {});
}

bool TransferSession::Get(const QString& url, QByteArray& out, int64_t maxBytes,
                          const TransferEvents& events, int64_t statedBytes)
{
    out.clear();
    FLastError.clear();
    if (FImpl->multi == nullptr)
        FImpl->multi = curl_multi_init();
    if (FImpl->curl == nullptr)
        FImpl->curl = curl_easy_init();
    {
        if (FImpl->curl == nullptr || FImpl->multi == nullptr) {
            FLastError = QStringLiteral("cannot start a transfer");
            return false;
        }
    }
    CURL* c = FImpl->curl;
    // A limit of 0 asks for no body and fires neither the closing OnBegin nor OnEnd.
    const bool probe = maxBytes == 0; // Connect()
    CallState st;
    st.out = &out;
    st.maxBytes = maxBytes;
    st.events = &events;
    st.curl = c;
    const QByteArray u = url.toUtf8();
    curl_easy_setopt(c, CURLOPT_URL, u.constData());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, FImpl->errorBuffer);
    // libcurl does not fill the buffer for every error; text from an earlier transfer would
    // otherwise be shown.
    FImpl->errorBuffer[0] = 0;
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(FTimeoutMs));
    // Read timeout: a connection that delivers nothing for that long is given up.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Rounded up to whole seconds: 1500 ms gives 2, and 1 ms gives 1 rather than 0, which would
    // switch the check off.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long((FTimeoutMs + 999) / 1000));
    curl_easy_setopt(c, CURLOPT_NOBODY, probe ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &WriteCallback);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &st);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &ProgressCallback);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &st);
    // Refuses a file whose announced length is too large before its body arrives; WriteCallback
    // covers lengths that were not announced.
    if (maxBytes > 0)
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(maxBytes));
    if (FKind == TransferKind::Http) {
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
        // Once encrypted, always encrypted: a redirect may not take an https address to http.
        const bool secure = url.startsWith(QLatin1String("https:"), Qt::CaseInsensitive);
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
        // Without this, the page sent along with a 404 would be returned as the file.
        curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
        const QByteArray ca = FCAFile.toLocal8Bit();
        curl_easy_setopt(c, CURLOPT_CAINFO, ca.isEmpty() ? static_cast<const char*>(nullptr) : ca.constData());
    } else {
        curl_easy_setopt(c, CURLOPT_USERNAME, "update");
        curl_easy_setopt(c, CURLOPT_PASSWORD, "");
        curl_easy_setopt(c, CURLOPT_TRANSFERTEXT, 0L); // binary: ASCII mode alters binaries
        curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, long((FTimeoutMs + 999) / 1000));
        // "-" selects active mode with the machine's own address; null returns the handle to
        // passive mode.
        if (FKind == TransferKind::FtpActive)
            curl_easy_setopt(c, CURLOPT_FTPPORT, "-");
        else
            curl_easy_setopt(c, CURLOPT_FTPPORT, static_cast<char*>(nullptr));
    }
    const CURLcode rc = PerformWatched(FImpl->multi, c, st, statedBytes, FTimeoutMs, FStop);
    bool ok = rc == CURLE_OK;
    if (ok && !probe) {
        // An empty file never reaches WriteCallback; this keeps OnBegin ahead of OnEnd.
        st.Begin(0);
        if (events.OnEnd)
            events.OnEnd();
    }
    if (!ok) {
        // A failed transfer hands out no partial content.
        out.clear();
        // The flags are asked before the general text, since rc alone says only that a write
        // failed or a callback aborted.
        if (st.overflow || rc == CURLE_FILESIZE_EXCEEDED)
            FLastError = QStringLiteral("the server sent more than %1 bytes").arg(maxBytes);
        else if (st.stopped)
            FLastError = QStringLiteral("interrupted");
        else if (st.late)
            FLastError = QStringLiteral("the transfer took longer than its %1 ms").arg(st.deadlineMs);
        else
            FLastError = QString::fromUtf8(FImpl->errorBuffer[0] ? FImpl->errorBuffer : curl_easy_strerror(rc));
    }
    return ok;
}

QString JoinUrl(const QString& base, const QString& path)
{
    // Encoding piece by piece keeps the slashes: "a b/c#d" becomes "a%20b/c%23d". base is taken
    // unchanged and must bring its own closing "/".
    QStringList pieces;
    for (const QString& piece : path.split(u'/'))
        pieces << QString::fromLatin1(QUrl::toPercentEncoding(piece));
    return base + pieces.join(u'/');
}

} // namespace klv05::update
