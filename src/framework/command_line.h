#ifndef KLV05_FRAMEWORK_COMMAND_LINE_H
#define KLV05_FRAMEWORK_COMMAND_LINE_H

// What our programs share in reading their command lines with QCommandLineParser: the same
// spellings in each ("--name VALUE" or "--name=VALUE", options before, between or after the
// positional arguments, "--" ending the options, "-h"/"--help", "--version") and the same
// words for a line that is not understood.

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>

namespace klv05::framework {

// -h, --help and --version, named "help" and "version" in the parser.
QCommandLineOption HelpOption();
QCommandLineOption VersionOption();

// An option that takes a value; `name` without its dashes.
QCommandLineOption ValueOption(const QString& name);

// Adds `options` to `parser` and reads `args` (without the program's name); a word with one
// dash is an option named by the whole word ("-h", "-help"). Empty when the line was
// understood, else one line: "unknown option --x", "--x needs a value", "--x takes no value".
QString ParseCommandLine(QCommandLineParser& parser, const QList<QCommandLineOption>& options,
                         const QStringList& args);

// "PROGRAM VERSION": the version the executable carries (the CMake project's).
QString VersionLine(const QString& program);

} // namespace klv05::framework

#endif
