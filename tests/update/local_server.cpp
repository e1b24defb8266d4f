/*
 * Starts a Python server script as a child process, learns its port from the line it prints, and
 * reads its requests back from a temporary log file whose path both sides know. The constructor
 * returns after the port has answered a loopback connect, or leaves a message in FError instead of
 * throwing, so a caller checks Error() before using Port(). The destructor stops the process first
 * and then removes the log.
 */
#include "local_server.h"

#include <QFile>
#include <QTemporaryFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace klv05::test {

namespace {

bool PortAnswers(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

} // namespace

LocalServer::LocalServer(Kind kind, const QString& root, const QStringList& extraArgs)
{
    QTemporaryFile log;
    // The QTemporaryFile object ends with the constructor, while the server and Log() go on using
    // the path; the destructor removes the file instead.
    log.setAutoRemove(false);
    log.open();
    FLog = log.fileName();
    const QString script = QStringLiteral(KLV05_UPDATE_TEST_DIR) +
                           (kind == Kind::Http ? QStringLiteral("/http_server.py") : QStringLiteral("/ftp_server.py"));
    FProcess = std::make_unique<QProcess>();
    // Kept apart because standard output carries the port line and standard error supplies the
    // text of a failed start.
    FProcess->setProcessChannelMode(QProcess::SeparateChannels);
    FProcess->start(QStringLiteral("/usr/bin/python3"),
                    QStringList{script, QStringLiteral("--root"), root, QStringLiteral("--log"), FLog} + extraArgs);
    if (!FProcess->waitForStarted(10000)) {
        FError = QStringLiteral("cannot start /usr/bin/python3: ") + FProcess->errorString();
        return;
    }
    // The server prints its port once it listens.
    QByteArray line;
    // The line may arrive in pieces, so chunks are joined until a newline is seen. The 15 seconds
    // limit each wait, not the whole loop.
    while (!line.contains('\n')) {
        if (!FProcess->waitForReadyRead(15000)) {
            FError = QStringLiteral("server did not start: ") + QString::fromUtf8(FProcess->readAllStandardError());
            return;
        }
        line += FProcess->readAllStandardOutput();
    }
    // The port is the second word: "PORT 8080" would give 8080. A missing or non-numeric word
    // gives 0.
    FPort = line.trimmed().split(' ').value(1).toInt();
    for (int i = 0; i < 500 && !PortAnswers(FPort); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!PortAnswers(FPort))
        FError = QStringLiteral("port %1 does not answer").arg(FPort);
}

LocalServer::~LocalServer()
{
    if (FProcess && FProcess->state() != QProcess::NotRunning) {
        FProcess->terminate();
        if (!FProcess->waitForFinished(5000)) {
            FProcess->kill();
            FProcess->waitForFinished(5000);
        }
    }
    QFile::remove(FLog);
}

QStringList LocalServer::Log() const
{
    QFile f(FLog);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

void LocalServer::ClearLog() const
{
    QFile f(FLog);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
}

int UnusedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // sin_port stays zero, which makes bind() choose a free port; getsockname() then tells which
    // one.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

} // namespace klv05::test
