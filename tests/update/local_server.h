#ifndef KLV05_TESTS_UPDATE_LOCAL_SERVER_H
#define KLV05_TESTS_UPDATE_LOCAL_SERVER_H

// A real HTTP or FTP server on 127.0.0.1 for one test, run by Debian's Python
// (/usr/bin/python3, which has pyftpdlib). Started on a free port; Start() returns once
// the port accepts connections; the destructor stops it.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace klv05::test {

class LocalServer
{
public:
    enum class Kind { Http, Ftp };
    LocalServer(Kind kind, const QString& root, const QStringList& extraArgs = {});
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    // Empty when it started; else what went wrong.
    QString Error() const { return FError; }
    int Port() const { return FPort; }
    // What the server logged: request paths (HTTP) or "CMD arg" lines (FTP).
    QStringList Log() const;
    void ClearLog() const;

private:
    std::unique_ptr<QProcess> FProcess;
    QString FLog;
    int FPort = 0;
    QString FError;
};

// A port on 127.0.0.1 that nothing listens on (bound, then released).
int UnusedPort();

} // namespace klv05::test

#endif
