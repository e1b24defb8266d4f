#ifndef KLV05_TESTS_SUPPORT_TOOL_RUN_H
#define KLV05_TESTS_SUPPORT_TOOL_RUN_H

// Runs one of our built programs as a user would from a shell and collects what it said.

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <csignal>

namespace klv05::test {

struct ToolRun
{
    int exitCode = -1; // -1: crashed or did not end in time
    QStringList out;   // standard output, line by line, empty lines dropped
    QString err;
};

// `env` entries are NAME=VALUE, added to the environment of the test.
inline ToolRun RunTool(const QString& program, const QStringList& args,
                       const QStringList& env = {}, int timeoutMs = 20000)
{
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const QString& kv : env)
        e.insert(kv.section(u'=', 0, 0), kv.section(u'=', 1));
    p.setProcessEnvironment(e);
    p.start(program, args);
    ToolRun r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// klv05-sim run as its own process: started with `args`, it prints its pty first. Stopped
// (terminated and waited for) at the latest when the object goes.
class SimProgram
{
public:
    ~SimProgram() { Stop(); }
    // The pty, or empty when the simulator did not start or did not name one.
    QString Start(const QStringList& args)
    {
        FProcess.start(QStringLiteral(KLV05_BINARY_DIR "/apps/klv05-sim/klv05-sim"), args);
        if (!FProcess.waitForStarted(5000) || !FProcess.waitForReadyRead(5000))
            return {};
        const QString line = QString::fromUtf8(FProcess.readLine()).trimmed();
        return line.startsWith(QLatin1String("pty: ")) ? line.mid(5) : QString();
    }
    void Stop()
    {
        if (FProcess.state() == QProcess::NotRunning)
            return;
        FProcess.terminate();
        FProcess.waitForFinished(5000);
    }

private:
    QProcess FProcess;
};

// Sends `signal` to a running program and waits up to 5 s for its end; the milliseconds it
// took, or -1 when it did not end (it is then killed, so no process outlives the test).
inline qint64 EndWithSignal(QProcess& tool, int signal)
{
    QElapsedTimer clock;
    clock.start();
    ::kill(static_cast<pid_t>(tool.processId()), signal);
    const bool ended = tool.waitForFinished(5000);
    const qint64 took = clock.elapsed();
    if (ended)
        return took;
    tool.kill();
    tool.waitForFinished();
    return -1;
}

} // namespace klv05::test

#endif
