// klv05ctl: AdrIS service tool for the command line. Commands come in groups, one
// cmd_*.cpp file each; `klv05ctl --help` lists them, `klv05ctl COMMAND --help` tells one and
// `klv05ctl --version` the version.
//
// Exit status: 0 when a command printed its result, 2 for bad arguments (one line on
// stderr), other values as a command documents them; 1 with one line on stderr for any
// failure a command did not report itself (an exception, out of memory).

#include "cli.h"

#include "framework/command_line.h"
#include "framework/file_io.h"

#include <QCoreApplication>
#include <QHash>
#include <QSet>

#include <cstdio>
#include <exception>
#include <new>

namespace {

void PrintError(const QString& text)
{
    std::fprintf(stderr, "klv05ctl: %s\n", text.toUtf8().constData());
}

QString CommandList()
{
    QStringList names;
    for (const auto& c : klv05::ctl::Commands())
        names << c.name;
    return names.join(QStringLiteral(", "));
}

void PrintCommandHelp(const klv05::ctl::Command& c)
{
    klv05::ctl::PrintLine(QStringLiteral("klv05ctl %1 %2").arg(c.name, c.usage));
    if (!c.help.isEmpty())
        for (const QString& line : c.help.split(u'\n'))
            klv05::ctl::PrintLine(QStringLiteral("    ") + line);
}

// Options that may stand before the command's name: every command's options that take a
// value (klv05ctl --port COM;3 send 01 A0). `--version` there is the program's own.
QList<QCommandLineOption> LeadingOptions()
{
    QList<QCommandLineOption> options = {klv05::framework::HelpOption(), klv05::framework::VersionOption()};
    QSet<QString> names;
    for (const auto& c : klv05::ctl::Commands())
        for (const QString& name : c.values)
            if (name != QLatin1String("--version") && !names.contains(name)) {
                names.insert(name);
                options << klv05::framework::ValueOption(name.mid(2));
            }
    return options;
}

// The options read before the command's name, written back as "--name=value" in their order
// for the command to read with the rest.
QStringList OptionsAsWritten(const QCommandLineParser& parser)
{
    QStringList written;
    QHash<QString, qsizetype> taken;
    for (const QString& name : parser.optionNames())
        written << QStringLiteral("--") + name + u'=' + parser.values(name).value(taken[name]++);
    return written;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Not QCoreApplication::arguments(): it turns bytes that are not UTF-8 into U+FFFD, and a
    // file name made of them would name no file (framework/file_io.h keeps them).
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << klv05::framework::FileNameFromBytes(argv[i]);

    // The command's name is the first positional argument; all after it is the command's.
    QCommandLineParser leading;
    leading.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    const QString problem = klv05::framework::ParseCommandLine(leading, LeadingOptions(), args);
    QStringList rest = leading.positionalArguments();
    if (leading.isSet(QStringLiteral("help")) || rest.value(0) == QLatin1String("help")) {
        for (const auto& c : klv05::ctl::Commands())
            PrintCommandHelp(c);
        return 0;
    }
    if (!problem.isEmpty()) {
        PrintError(QStringLiteral("%1 (commands: %2)").arg(problem, CommandList()));
        return 2;
    }
    if (leading.isSet(QStringLiteral("version"))) {
        klv05::ctl::PrintLine(klv05::framework::VersionLine(QStringLiteral("klv05ctl")));
        return 0;
    }
    if (rest.isEmpty()) {
        PrintError(QStringLiteral("no command given (commands: %1)").arg(CommandList()));
        return 2;
    }
    const QString name = rest.takeFirst();
    const klv05::ctl::Command* command = klv05::ctl::FindCommand(name);
    if (command == nullptr) {
        PrintError(QStringLiteral("unknown command \"%1\" (commands: %2)").arg(name, CommandList()));
        return 2;
    }
    try {
        const klv05::ctl::ParsedArgs parsed =
            klv05::ctl::ParseArgs(OptionsAsWritten(leading) + rest, command->flags, command->values);
        if (parsed.help) {
            PrintCommandHelp(*command);
            return 0;
        }
        return command->run(parsed);
    } catch (const klv05::ctl::UsageError& e) {
        PrintError(QStringLiteral("%1: %2; usage: klv05ctl %1 %3")
                       .arg(command->name, e.Text(), command->usage));
        return 2;
    } catch (const std::bad_alloc&) {
        // The memory of the failed request is free again; a line of text still fits.
        PrintError(QStringLiteral("%1: out of memory").arg(command->name));
        return 1;
    } catch (const std::exception& e) {
        PrintError(QStringLiteral("%1: %2").arg(command->name, QString::fromLocal8Bit(e.what())));
        return 1;
    } catch (...) {
        PrintError(QStringLiteral("%1: unexpected error").arg(command->name));
        return 1;
    }
}
