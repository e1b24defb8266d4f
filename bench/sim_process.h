#ifndef KLV05_BENCH_SIM_PROCESS_H
#define KLV05_BENCH_SIM_PROCESS_H

// klv05-sim started as a separate process for a benchmark; it serves until this object
// goes. The benchmark's target defines KLV05_SIM_PROGRAM.

#include <QProcess>
#include <QString>
#include <QStringList>

namespace klv05::bench {

struct SimProcess
{
    QProcess process;
    QString pty;

    // Starts it and reads the pty's path from its first line.
    bool Start(const QStringList& args)
    {
        process.setProgram(QStringLiteral(KLV05_SIM_PROGRAM));
        process.setArguments(args);
        process.start();
        if (!process.waitForStarted(5000) || !process.waitForReadyRead(5000))
            return false;
        const QString line = QString::fromUtf8(process.readLine()).trimmed();
        if (!line.startsWith(QStringLiteral("pty: ")))
            return false;
        pty = line.mid(5);
        return true;
    }
    ~SimProcess()
    {
        process.terminate();
        process.waitForFinished(5000);
    }
};

} // namespace klv05::bench

#endif
