#include "framework/command_line.h"

#include "framework/version_resource.h"

#include <optional>

namespace klv05::framework {
namespace {

// The option a word of the line names ("--port", "-h", "--port=COM;3"), or nullptr.
const QCommandLineOption* NamedOption(const QList<QCommandLineOption>& options, const QString& word)
{
    QString name = word.section(u'=', 0, 0);
    while (name.startsWith(u'-'))
        name.remove(0, 1);
    for (const QCommandLineOption& o : options)
        if (o.names().contains(name))
            return &o;
    return nullptr;
}

} // namespace

QCommandLineOption HelpOption()
{
    return QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")});
}

QCommandLineOption VersionOption()
{
    return QCommandLineOption(QStringLiteral("version"));
}

QCommandLineOption ValueOption(const QString& name)
{
    return QCommandLineOption(name, QString(), QStringLiteral("value"));
}

QString ParseCommandLine(QCommandLineParser& parser, const QList<QCommandLineOption>& options,
                         const QStringList& args)
{
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const QCommandLineOption& o : options)
        parser.addOption(o);
    if (parser.parse(QStringList{QString()} + args))
        return {};
    if (!parser.unknownOptionNames().isEmpty()) {
        const QString name = parser.unknownOptionNames().constFirst();
        return QStringLiteral("unknown option %1").arg((name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name);
    }
    // Qt's other complaints, in our words: a value missing can only be at the end of the line
    // (an option takes the next word, whatever it is); else a flag was given "=VALUE".
    const QString last = args.isEmpty() ? QString() : args.constLast();
    if (const QCommandLineOption* o = NamedOption(options, last); last.startsWith(u'-') && o && !o->valueName().isEmpty() && !last.contains(u'='))
        return QStringLiteral("%1 needs a value").arg(last);
    for (const QString& word : args) {
        if (word == QLatin1String("--"))
            break;
        if (const QCommandLineOption* o = NamedOption(options, word);
            word.startsWith(u'-') && word.contains(u'=') && o && o->valueName().isEmpty())
            return QStringLiteral("%1 takes no value").arg(word.section(u'=', 0, 0));
    }
    return parser.errorText();
}

QString VersionLine(const QString& program)
{
    const std::optional<FileVersion> version = ExecutableFileVersion();
    return version ? program + u' ' + version->ToString() : program;
}

} // namespace klv05::framework
