#ifndef KLV05_TESTS_SUPPORT_TOOL_RUN_H
#define KLV05_TESTS_SUPPORT_TOOL_RUN_H

// Runs one of our built programs as a user would from a shell and collects what it said.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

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

} // namespace klv05::test

#endif
