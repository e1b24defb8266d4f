// klv05ctl: AdrIS service tool for the command line. Commands come in groups, one
// cmd_*.cpp file each; `klv05ctl --help` lists them.
//
// Exit status: 0 when a command printed its result, 2 for bad arguments (one line on
// stderr), other values as a command documents them; 1 with one line on stderr for any
// failure a command did not report itself (an exception, out of memory).

#include "cli.h"

#include "framework/file_io.h"

#include <QCoreApplication>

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

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Not QCoreApplication::arguments(): it turns bytes that are not UTF-8 into U+FFFD, and a
    // file name made of them would name no file (framework/file_io.h keeps them).
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << klv05::framework::FileNameFromBytes(argv[i]);

    if (args.isEmpty()) {
        PrintError(QStringLiteral("no command given (commands: %1)").arg(CommandList()));
        return 2;
    }
    // Options may stand before the command name (klv05ctl --port COM;3 send 01 A0); they
    // are handed to the command with the rest. Every such option takes a value.
    QStringList leading;
    while (!args.isEmpty() && args.first().startsWith(QLatin1String("--")) &&
           args.first() != QLatin1String("--help")) {
        const QString option = args.takeFirst();
        leading << option;
        if (!option.contains(u'=') && !args.isEmpty())
            leading << args.takeFirst();
    }
    if (args.isEmpty()) {
        PrintError(QStringLiteral("no command given (commands: %1)").arg(CommandList()));
        return 2;
    }
    const QString name = args.takeFirst();
    args = leading + args;
    if (name == QLatin1String("--help") || name == QLatin1String("help")) {
        for (const auto& c : klv05::ctl::Commands()) {
            klv05::ctl::PrintLine(QStringLiteral("klv05ctl %1 %2").arg(c.name, c.usage));
            if (!c.help.isEmpty())
                for (const QString& line : c.help.split(u'\n'))
                    klv05::ctl::PrintLine(QStringLiteral("    ") + line);
        }
        return 0;
    }
    const klv05::ctl::Command* command = klv05::ctl::FindCommand(name);
    if (command == nullptr) {
        PrintError(QStringLiteral("unknown command \"%1\" (commands: %2)").arg(name, CommandList()));
        return 2;
    }
    try {
        return command->run(args);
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
