// KLV05_Konfig's command line, run as the built program with no display at all: --help and
// --version are answered before the application object, which would abort without one.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

struct Said
{
    int exitCode = -1;
    QString out;
    QString err;
};

Said RunWithoutDisplay(const QStringList& args)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KLV05_KONFIG_EXE), args);
    Said said;
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
        return said;
    }
    said.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    said.out = QString::fromUtf8(p.readAllStandardOutput());
    said.err = QString::fromUtf8(p.readAllStandardError());
    return said;
}

TEST(KonfigCommandLine, HelpAndVersionNeedNoDisplay)
{
    const QString usage = QStringLiteral("usage: KLV05_Konfig [--demo | --port PORT]");
    const QString version = QStringLiteral("KLV05_Konfig " KLV05_PROJECT_VERSION);
    const struct
    {
        QStringList args;
        QString firstLine;
    } cases[] = {
        {{"--version"}, version},
        {{"--help"}, usage},
        {{"-h"}, usage},
        {{"--demo", "--help"}, usage},
        // Qt's own options are still in the line then; they do not get in the way.
        {{"-platform", "xcb", "--version"}, version},
        {{"-stylesheet", "x.qss", "--help"}, usage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const Said said = RunWithoutDisplay(c.args);
        EXPECT_EQ(said.exitCode, 0) << said.err.toStdString();
        EXPECT_EQ(said.out.section(u'\n', 0, 0), c.firstLine) << said.out.toStdString();
        EXPECT_TRUE(said.err.isEmpty()) << said.err.toStdString();
    }
}

} // namespace
