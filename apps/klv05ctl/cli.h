#ifndef KLV05_APPS_KLV05CTL_CLI_H
#define KLV05_APPS_KLV05CTL_CLI_H

// klv05ctl's command registry and argument helpers. A command group is one cmd_*.cpp
// file holding a static CommandRegistration per command; main() dispatches by name.

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

namespace klv05::ctl {

// Bad arguments: main() prints one line naming the command and its usage, exit status 2.
class UsageError : public std::runtime_error
{
public:
    explicit UsageError(const QString& text) : std::runtime_error(text.toStdString()), FText(text) {}
    const QString& Text() const { return FText; }

private:
    QString FText;
};

// Options before, between or after the positional arguments: "--flag", "--name VALUE" or
// "--name=VALUE"; "--" ends them (a positional argument may then start with "-").
struct ParsedArgs
{
    QStringList args; // as read, for a command whose parts take options of their own
    QSet<QString> flags;
    QMap<QString, QString> values; // the last one of an option given more than once
    QStringList positional;
    bool help = false; // -h or --help: the command's help, whatever else the line holds

    bool Has(const QString& flag) const { return flags.contains(flag); }
    QString Value(const QString& name, const QString& fallback = QString()) const
    {
        return values.value(name, fallback);
    }
};
// Names with their dashes ("--2b", "--port"). Throws UsageError.
ParsedArgs ParseArgs(const QStringList& args, const QStringList& flagNames, const QStringList& valueNames);

struct Command
{
    QString name;
    QString usage; // the arguments after the name, e.g. "[--2b] ADDR CMD [DATA...]"
    // Runs with the arguments after the name, read with the options below; returns the exit
    // status. Throws UsageError.
    std::function<int(const ParsedArgs& args)> run;
    // More about the command for --help, one or more lines; may be empty.
    QString help = {};
    QStringList flags = {};  // options that stand alone, e.g. "--2b"
    QStringList values = {}; // options that take a value, e.g. "--port"; these may also stand
                             // before the command's name
};

const std::vector<Command>& Commands();
const Command* FindCommand(const QString& name);

struct CommandRegistration
{
    explicit CommandRegistration(Command command);
};

// Hexadecimal bytes: one or two digits each ("5", "F5", "0xF5"); a longer even-length
// token is read as consecutive pairs ("05F501"). Throws UsageError.
uint8_t ParseHexByte(const QString& token);
std::vector<uint8_t> ParseHexBytes(const QStringList& tokens);
// The same from one text of tokens separated by white space.
std::vector<uint8_t> ParseHexText(const QString& text);

// The data bytes a request of that length field can carry: 255 with the one-byte field,
// 65535 with --2b. Throws UsageError naming the limit.
void CheckRequestDataCount(std::size_t count, bool twoByteLength);

// One of the allowed words; throws UsageError naming the option otherwise.
QString ParseChoice(const QString& option, const QString& value, const QStringList& allowed);

// Writes text and a line end to stdout as UTF-8.
void PrintLine(const QString& text);
// The same, flushed at once: a script or an operator reading a command that runs for a while
// sees each line when it is printed.
void PrintLineNow(const QString& text);
// A warning of the configurator's own, worded as its window shows it: to stderr as it stands.
void PrintWarning(const QString& text);

} // namespace klv05::ctl

#endif
