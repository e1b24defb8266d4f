/*
 * Keeps the list of commands and turns command-line words into checked values for them. Static
 * CommandRegistration objects fill the list before main() runs; afterwards a command is found by
 * name and its run function gets the ParsedArgs made by ParseArgs(). The parsing helpers report
 * bad input by throwing UsageError, so they return only usable values. Text goes out as UTF-8,
 * whatever the locale.
 */
#include "cli.h"

#include "framework/command_line.h"

#include <QRegularExpression>

#include <cstdio>

namespace klv05::ctl {
namespace {

std::vector<Command>& Registry()
{
    // Built on first use, because the order in which static objects of different source files are
    // initialised is not fixed; a registration may come first.
    static std::vector<Command> commands;
    return commands;
}

} // namespace

const std::vector<Command>& Commands()
{
    return Registry();
}

const Command* FindCommand(const QString& name)
{
    for (const Command& c : Registry())
        if (c.name == name)
            return &c;
    return nullptr;
}

CommandRegistration::CommandRegistration(Command command)
{
    Registry().push_back(std::move(command));
}

ParsedArgs ParseArgs(const QStringList& args, const QStringList& flagNames, const QStringList& valueNames)
{
    QList<QCommandLineOption> options = {framework::HelpOption()};
    // Qt wants names without dashes: "--2b" is declared as "2b", but the results below are stored
    // under "--2b".
    for (const QString& name : flagNames)
        options << QCommandLineOption(name.mid(2));
    for (const QString& name : valueNames)
        options << framework::ValueOption(name.mid(2));
    QCommandLineParser parser;
    const QString problem = framework::ParseCommandLine(parser, options, args);
    ParsedArgs parsed;
    parsed.args = args;
    parsed.help = parser.isSet(QStringLiteral("help"));
    // Flags, values and positional arguments are still empty here, so test `help` before using
    // them.
    if (parsed.help)
        return parsed;
    if (!problem.isEmpty())
        throw UsageError(problem);
    for (const QString& name : flagNames)
        if (parser.isSet(name.mid(2)))
            parsed.flags.insert(name);
    // Absent options get no entry, so Value() gives its fallback for them, but not for an option
    // given with an empty value.
    for (const QString& name : valueNames)
        if (parser.isSet(name.mid(2)))
            parsed.values.insert(name, parser.value(name.mid(2)));
    parsed.positional = parser.positionalArguments();
    return parsed;
}

uint8_t ParseHexByte(const QString& token)
{
    QString digits = token;
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits = digits.mid(2);
    bool ok = false;
    const uint value = digits.toUInt(&ok, 16);
    // The sign needs its own test: "+5" is two characters long and would convert to 5.
    if (digits.isEmpty() || digits.size() > 2 || !ok || digits.startsWith(u'+') ||
        digits.startsWith(u'-'))
        throw UsageError(QStringLiteral("\"%1\" is not a hexadecimal byte").arg(token));
    return static_cast<uint8_t>(value);
}

std::vector<uint8_t> ParseHexBytes(const QStringList& tokens)
{
    std::vector<uint8_t> bytes;
    for (const QString& token : tokens) {
        const bool prefixed = token.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
        // "0x" allows a single byte, so "0x05F5" is refused while "05F5" gives 05 and F5. An empty
        // token also goes this way and throws.
        if (prefixed || token.size() <= 2) {
            bytes.push_back(ParseHexByte(token));
            continue;
        }
        if (token.size() % 2 != 0)
            throw UsageError(QStringLiteral("\"%1\" is not a sequence of hexadecimal bytes")
                                 .arg(token));
        for (qsizetype i = 0; i < token.size(); i += 2)
            bytes.push_back(ParseHexByte(token.mid(i, 2)));
    }
    return bytes;
}

std::vector<uint8_t> ParseHexText(const QString& text)
{
    // Commas separate as well: "05, F5" gives two bytes. Text without tokens gives an empty
    // vector, not an error.
    return ParseHexBytes(text.split(QRegularExpression(QStringLiteral("[\\s,]+")),
                                    Qt::SkipEmptyParts));
}

void CheckRequestDataCount(std::size_t count, bool twoByteLength)
{
    // The one-byte length field cannot say more; the codec would cut the frame short.
    if (!twoByteLength && count > 0xFF)
        throw UsageError(QStringLiteral("a request carries at most 255 data bytes without --2b (%1 given)").arg(count));
    if (count > 0xFFFF)
        throw UsageError(QStringLiteral("a request carries at most 65535 data bytes"));
}

QString ParseChoice(const QString& option, const QString& value, const QStringList& allowed)
{
    // The comparison is exact, including upper and lower case.
    if (!allowed.contains(value))
        throw UsageError(QStringLiteral("%1 takes %2, not \"%3\"")
                             .arg(option, allowed.join(u'|'), value));
    return value;
}

void PrintLine(const QString& text)
{
    const QByteArray utf8 = text.toUtf8() + '\n';
    std::fwrite(utf8.constData(), 1, std::size_t(utf8.size()), stdout);
}

void PrintLineNow(const QString& text)
{
    PrintLine(text);
    // Output to a pipe or file is otherwise held back until the buffer fills.
    std::fflush(stdout);
}

void PrintWarning(const QString& text)
{
    std::fflush(stdout); // after the lines it follows
    const QByteArray utf8 = text.toUtf8() + '\n';
    std::fwrite(utf8.constData(), 1, std::size_t(utf8.size()), stderr);
}

} // namespace klv05::ctl
