// klv05ctl frame / decode, run as the built program.

#include <gtest/gtest.h>

#include "tool_run.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <map>

namespace {

using klv05::test::ToolRun;

// Each call runs the program as a process of its own, so cases share no state in memory. The path
// is joined from adjacent literals at compile time, so KLV05_BINARY_DIR has to be defined as a
// quoted string.
ToolRun Klv05ctl(const QStringList& args, const QStringList& env = {})
{
    return klv05::test::RunTool(QStringLiteral(KLV05_BINARY_DIR "/apps/klv05ctl/klv05ctl"), args, env);
}

struct Case
{
    const char* name;
    QStringList args;
    QStringList expected;
};

// For runs that must succeed: a message on standard error fails a case even when the output and
// status are right. The checks do not abort the loop, so one bad row does not hide the next.
void RunCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun r = Klv05ctl(c.args);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.out, c.expected);
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    }
}

TEST(Klv05ctlFrame, PrintsRequestFramesAsOnTheWire)
{
    QStringList big = {"frame", "01", "02"};
    for (int i = 0; i < 300; ++i)
        big << "AB";
    // More than the one-byte length field can say is refused, not clipped to 255 behind FF.
    const ToolRun clipped = Klv05ctl(big);
    EXPECT_EQ(clipped.exitCode, 2);
    EXPECT_TRUE(clipped.out.isEmpty());
    EXPECT_TRUE(clipped.err.contains("at most 255 data bytes without --2b")) << clipped.err.toStdString();
    // With the two-byte field all 300 go; the crc covers them.
    const ToolRun wide = Klv05ctl(QStringList{"frame", "--2b"} + big.mid(1));
    // Stops the test unless there is exactly one line, because the checks below index it.
    ASSERT_EQ(wide.out.size(), 1);
    EXPECT_TRUE(wide.out[0].startsWith("01 02 2C 01 AB"));
    // Each of the 305 bytes takes two digits and a space, except that no space follows the last:
    // 305 * 3 - 1 = 914 characters.
    EXPECT_EQ(wide.out[0].size(), (4 + 300 + 1) * 3 - 1);
    // The header adds up to 0x30 and the data to 300 * 0xAB = 51300; the low byte of 51348 is 94,
    // so the line ends in "AB 94".
    EXPECT_TRUE(wide.out[0].endsWith(QString::asprintf(
        "AB %02X", (0x01 + 0x02 + 0x2C + 0x01 + 300 * 0xAB) & 0xFF)));

    // Bytes are hexadecimal with or without 0x and a leading zero, and one token may hold several
    // pairs. Options may also follow the positionals.
    RunCases({
        {"worked example", {"frame", "05", "F5", "00"}, {"05 F5 01 00 FB"}},
        {"bootloader information, 2-byte length", {"frame", "--2b", "7F", "C5", "00"},
         {"7F C5 01 00 00 45"}},
        {"negated", {"frame", "--negate", "05", "F5", "00"}, {"FA 0A FE FF 04"}},
        {"short and lower-case bytes, options last", {"frame", "5", "f5", "0x0", "--2b"},
         {"05 F5 01 00 00 FB"}},
        {"pairs in one token", {"frame", "05F5", "00"}, {"05 F5 01 00 FB"}},
        {"no data", {"frame", "01", "F0"}, {"01 F0 00 F1"}},
    });
}

// The output is the result, then the answer with its checksum in brackets, then the record if one
// was asked for. A timeout and a broadcast end after the first line, since no answer is judged.
// The exit status is 0 even for a bad checksum or a device error: it says that the decoding ran,
// and the first line says how the exchange went.
TEST(Klv05ctlDecode, ResultAnswerAndRecord)
{
    // With status 40 the bytes 85 40 03 00 01 02 03 CE have length 0003 and checksum CE. Under
    // --no-2b the length is 03 alone, the data are 00 01 02, and the next 03 is taken as the
    // checksum, where CB would be right. Byte order depends on the record: 01 02 is 258 as the
    // info version but 513 as the API version. So do dates: 20 24 03 15 is read by its digits, 18
    // 03 0F as binary numbers with 2000 added to the year. Fields beyond a short answer come out
    // as zero.
    RunCases({
        {"identity",
         {"decode", "--record", "info", "--request", "05 F5 00", "--answer",
          "85 00 0A 20 24 03 15 12 34 00 07 01 02 3B"},
         {"OK", "85 00 0A 20 24 03 15 12 34 00 07 01 02 [3B]",
          "ID: 0x1234, VER:   258, NUM:     7, DataProd: 2024.03.15"}},
        {"incomplete answer", {"decode", "--request", "05 F5 00", "--answer", "85 00 0A 20"},
         {"Time Out"}},
        {"nothing received", {"decode", "--request", "05 F5 00", "--answer", ""}, {"Time Out"}},
        {"broadcast", {"decode", "--request", "AA F0", "--answer", "85 00 00 85"},
         {"Wysłano broadcast"}},
        {"bad checksum", {"decode", "--request", "05 A4", "--answer", "85 00 01 01 88"},
         {"Rxd Error", "85 00 01 01 [88]"}},
        {"address rule same", {"decode", "--rcv", "same", "--request", "05 A4", "--answer",
                               "85 00 01 01 87"},
         {"Adr Error", "85 00 01 01 [87]"}},
        {"address rule any", {"decode", "--rcv=any", "--request", "05 A4", "--answer",
                              "85 00 01 01 87"},
         {"OK", "85 00 01 01 [87]"}},
        {"device error", {"decode", "--request", "05 A4", "--answer", "85 80 01 07 0D"},
         {"Błąd", "85 80 01 07 [0D]"}},
        {"status bit 6 gives a 2-byte length",
         {"decode", "--record", "apiinfo", "--request", "05 A4", "--answer",
          "85 40 03 00 01 02 03 CE"},
         {"OK", "85 40 0003 01 02 03 [CE]", "APIver: 513"}},
        {"not without OdbierajPaczki2b",
         {"decode", "--no-2b", "--request", "05 A4", "--answer", "85 40 03 00 01 02 03 CE"},
         {"Rxd Error", "85 40 03 00 01 02 [03]"}},
        {"commands from 0xE0 always 1 byte",
         {"decode", "--to", "2b", "--request", "05 E2 00", "--answer", "85 40 03 01 02 03 CE"},
         {"OK", "85 40 03 01 02 03 [CE]"}},
        {"user data with its own marker",
         {"decode", "--record", "userdata", "--request", "01 A4", "--answer", "81 00 01 A4 26"},
         {"OK", "81 00 01 A4 [26]",
          "MagicByte=0xA4, Adres=0, Serial=0, DataProd_Y=0, DataProd_M=0, DataProd_D=0, Koment=\"\""}},
        {"user data holding the maker's record",
         {"decode", "--record", "userdata", "--request", "01 A4", "--answer", "81 00 01 B3 35"},
         {"OK", "81 00 01 B3 [35]",
          "MagicByte=0xB3, Adres=0, Serial=0, DataProd_Y=0, DataProd_M=0, DataProd_D=0, Koment=\"\", "
          "not valid: MagicByte is not 0xA4"}},
        {"maker's data with another marker",
         {"decode", "--record", "mydata", "--request", "01 A4", "--answer", "81 00 01 01 83"},
         {"OK", "81 00 01 01 [83]",
          "MagicByte=0x01, Serial=0, DataProd_Y=0, DataProd_M=0, DataProd_D=0, Koment=\"\", "
          "not valid: MagicByte is not 0xB3"}},
        {"program check not supported",
         {"decode", "--record", "progok", "--request", "05 A0 05", "--answer", "85 80 00 05"},
         {"Komenda nieznana", "85 80 00 [05]", "ProgOKData: funkcja nieobsługiwana"}},
        {"bootloader identity",
         {"decode", "--to", "norm", "--record", "ldrinfo", "--request", "7F C5 00", "--answer",
          "FF 00 12 20 24 03 15 12 34 00 07 01 02 18 07 1F 0C 00 00 FF FF 05"},
         {"OK", "FF 00 12 20 24 03 15 12 34 00 07 01 02 18 07 1F 0C 00 00 FF FF [05]",
          "Rec_Info=[ID: 0x1234, VER:   258, NUM:     7, DataProd: 2024.03.15], "
          "Rec_Info2=[DataAsm: 2024.07.31 12:00:00]"}},
        {"program information",
         {"decode", "--record", "proginfo", "--request", "05 A0", "--answer",
          "85 00 22 01 2F 00 02 69 00 18 03 0F 08 09 0A 4B 4C 56 30 35 00 00 00 00 00 00 00 "
          "00 00 00 00 00 00 00 00 03 01 DD"},
         {"OK",
          "85 00 22 01 2F 00 02 69 00 18 03 0F 08 09 0A 4B 4C 56 30 35 00 00 00 00 00 00 00 "
          "00 00 00 00 00 00 00 00 03 01 [DD]",
          "Odbiorca: 01, Projekt: 0047, Program: 02, Wersja: 105, DataAsm: 2024.03.15 "
          "08:09:10, HW: 3.1, Nazwa: \"KLV05\""}},
        {"clock, fields as pairs",
         {"decode", "--record", "rtc", "--request", "05 A1", "--answer",
          "85 00 07 18 07 1F 0C 00 01 02 D9"},
         {"OK", "85 00 07 18 07 1F 0C 00 01 02 [D9]",
          "Y=24, M=7, D=31, H=12, N=0, S=1, WeekDay=2"}},
        {"distribution",
         {"decode", "--record", "distrib", "--request", "05 A0 06", "--answer", "85 00 01 01 87"},
         {"OK", "85 00 01 01 [87]", "dType=dtRelease"}},
    });
}

// A refused command line must leave standard output empty, so that a script reading it cannot take
// an error text for a result.
TEST(Klv05ctl, BadArgumentsGiveOneUsageLineAndStatus2)
{
    // ZZ is not hexadecimal and 100 is above FF. An empty --answer is a valid value meaning that
    // nothing was received, so the rows that have one fail for their other word, such as "bogus"
    // or "extra"; in the last row the value itself is absent.
    const QStringList cases[] = {
        {},
        {"nosuchcommand"},
        {"frame"},
        {"frame", "05"},
        {"frame", "05", "F5", "ZZ"},
        {"frame", "05", "F5", "100"},
        {"frame", "--3b", "05", "F5"},
        {"decode", "--request", "05 F5 00"},
        {"decode", "--answer", "85 00 00 85"},
        {"decode", "--to", "wide", "--request", "05 F5", "--answer", ""},
        {"decode", "--rcv", "all", "--request", "05 F5", "--answer", ""},
        {"decode", "--record", "bogus", "--request", "05 F5", "--answer", ""},
        {"decode", "--request", "05 F5", "--answer", "", "extra"},
        {"decode", "--request", "05 F5", "--answer"},
    };
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(u' ').toStdString());
        const ToolRun r = Klv05ctl(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_TRUE(r.err.startsWith("klv05ctl: ")) << r.err.toStdString();
        // Counting line ends also requires the message to finish with one.
        EXPECT_EQ(r.err.count(u'\n'), 1) << r.err.toStdString();
    }
}

// The program's version and help, and each command's help (also with other options and before
// a port that does not exist), end with status 0 and touch nothing.
TEST(Klv05ctlCommandLine, VersionAndHelpEndWithStatus0)
{
    const ToolRun version = Klv05ctl({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, QStringList{QStringLiteral("klv05ctl " KLV05_PROJECT_VERSION)});
    EXPECT_TRUE(version.err.isEmpty()) << version.err.toStdString();

    const ToolRun help = Klv05ctl({"--help"});
    // Everything below is cut from this output, so the test cannot usefully go on without it.
    ASSERT_EQ(help.exitCode, 0);
    EXPECT_EQ(Klv05ctl({"-h"}).out, help.out);
    // The list, command by command: its usage line and the help lines under it.
    std::map<QString, QStringList> parts;
    QString name;
    // A line that starts with the program's name opens a section under its second word, and the
    // lines after it join that section. Several usage lines of one command end up together.
    for (const QString& line : help.out) {
        if (line.startsWith(QLatin1String("klv05ctl ")))
            name = line.section(u' ', 1, 1);
        parts[name] << line;
    }
    // Guards the loop below, which would pass without checking a single command if no section had
    // been found.
    for (const char* expected : {"info", "send", "store", "update", "fw", "frame", "doctor"})
        EXPECT_TRUE(parts.count(QString::fromLatin1(expected))) << expected;
    for (const auto& [command, part] : parts) {
        SCOPED_TRACE(command.toStdString());
        const ToolRun r = Klv05ctl({command, "--help"});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        // Ties the two help texts together: a command's own help must match its section of the
        // full list line for line.
        EXPECT_EQ(r.out, part);
    }

    // Help takes effect after other options, after a positional, and with an option placed before
    // the command name.
    const QStringList others[] = {
        {"info", "-h"},
        {"info", "--port", "/dev/ttyKLV05-none", "--help"},
        {"--port", "/dev/ttyKLV05-none", "info", "05", "--help"},
        {"info", "--verbose", "--help"},
        {"update", "sign", "--help"},
    };
    for (const QStringList& args : others) {
        SCOPED_TRACE(args.join(u' ').toStdString());
        const ToolRun r = Klv05ctl(args);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        // "update sign" has no section of its own and prints that of update. Indexing the map
        // would add an empty entry for an absent name, but the list above has already reported
        // such a gap.
        EXPECT_EQ(r.out, parts[args.contains("update") ? "update" : "info"]);
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    }
}

// "--" ends the options: what follows is positional, even when it starts with a dash.
TEST(Klv05ctlCommandLine, DoubleDashEndsTheOptions)
{
    // Without data the length is 00 and the checksum is just 05 + F5 = FA; the second length byte
    // adds nothing to it.
    RunCases({
        {"before the positionals", {"frame", "--", "05", "F5"}, {"05 F5 00 FA"}},
        {"an option still before it", {"frame", "--2b", "--", "05", "F5"}, {"05 F5 00 00 FA"}},
    });
    // A data byte "-5" reaches the command as one and is refused there.
    const ToolRun r = Klv05ctl({"frame", "05", "F5", "--", "-5"});
    EXPECT_EQ(r.exitCode, 2);
    // The text matters here because an unknown option, such as --3b above, also ends with status
    // 2; only the message shows that the byte check refused it.
    EXPECT_TRUE(r.err.contains("\"-5\" is not a hexadecimal byte")) << r.err.toStdString();
}

} // namespace
