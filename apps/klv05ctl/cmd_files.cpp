// The module's files: a ".klv" configuration shown as a table, and firmware packages
// shown, built from Intel HEX, enciphered and deciphered.
//
// Exit status 1 when a file cannot be read or written (one line on stderr).

#include "cli.h"

#include "firmware/crc_32.h"
#include "firmware/pf_Firmware.h"
#include "framework/file_io.h"
#include "ledmodule/klv_file.h"
#include "ledmodule/simple_konfig.h"
#include "xml/qvXML.h"


#include <cstdio>

namespace klv05::ctl {
namespace {

using firmware::Tpf_Firmware;
using ledmodule::TLed;
using ledmodule::TSimple_Konfig;

// Carries out the `klv` and `fw` commands: each reads a whole file into an object, then prints it
// or writes a new file. For packages, ReadPackage fills a Tpf_Firmware and tells which form the
// file had, ShowPackage prints it, and WritePackage writes either form. Hex2Fw fills the package
// from options and a HEX file instead. The package key must be set in the object before it is read
// or written. The package helpers throw std::runtime_error, which RunFw turns into one stderr line
// and status 1, while UsageError passes on to the caller.
int Fail(const QString& text)
{
    std::fprintf(stderr, "klv05ctl: %s\n", text.toUtf8().constData());
    return 1;
}

// Columns padded to their widest cell.
void PrintTable(const QList<QStringList>& rows)
{
    // A full pass over the rows comes first because the widest cell of a column may be in the last
    // row.
    QList<qsizetype> widths;
    for (const QStringList& row : rows)
        for (qsizetype c = 0; c < row.size(); ++c) {
            // Rows may differ in length. Columns are visited from left to right, so at most one
            // width is missing here and one append is enough.
            if (widths.size() <= c)
                widths << 0;
            widths[c] = std::max(widths[c], row[c].size());
        }
    for (const QStringList& row : rows) {
        QStringList cells;
        // The last cell of a row stays unpadded, so lines do not end in blanks.
        for (qsizetype c = 0; c < row.size(); ++c)
            cells << (c + 1 < row.size() ? row[c].leftJustified(widths[c]) : row[c]);
        PrintLine(cells.join(QStringLiteral("  ")));
    }
}

// --- klv show ---

// The outputs as the module's hardware names them.
const char* const kLedNames[TSimple_Konfig::kLedCount] = {"L0", "L1", "L2", "L3", "L4",
                                                          "L5", "L6", "L7", "L8", "H0",
                                                          "H1", "H2", "H3", "H4", "H5"};

QString Check(bool on)
{
    return on ? QStringLiteral("x") : QStringLiteral("-");
}

void ShowConfig(const TSimple_Konfig& k)
{
    // The stored divisor is one less than the one shown: a stored 9 prints as 10.
    PrintLine(QStringLiteral("Dzielnik czasu do algorytmu: %1").arg(int(k.CzasDiv_100ms) + 1));
    PrintLine(QStringLiteral("Długość algorytmu: %1").arg(k.Pattern_Max));
    QList<QStringList> rows;
    rows << QStringList{QStringLiteral("LED"),
                        QStringLiteral("Algorytm pracy"),
                        QStringLiteral("Negacja"),
                        QStringLiteral("Wspólny czas"),
                        QStringLiteral("Led 5V"),
                        QStringLiteral("Dzielnik czasu \"0\""),
                        QStringLiteral("Dzielnik czasu \"1\""),
                        QStringLiteral("Krok zapalania [%]"),
                        QStringLiteral("Krok gaszenia [%]"),
                        QStringLiteral("Dzielnik czasu przejścia"),
                        QStringLiteral("Max jasność [%]")};
    // The index i picks both the settings and the name, so kLedNames must keep the order of Ledy.
    // Each row must also have its eleven cells in the order of the headings above, since
    // PrintTable matches them by position only.
    for (int i = 0; i < TSimple_Konfig::kLedCount; ++i) {
        const TLed& led = k.Ledy[size_t(i)];
        // The first cell joins the "used" mark and the name, as in "[x] L0:" or "[-] H5:". An
        // unused output still gets its full row.
        rows << QStringList{QStringLiteral("[%1] %2:").arg(Check(led.cfg & ledmodule::kCfgUsed),
                                                          QLatin1String(kLedNames[i])),
                            ledmodule::PatternToText(led.Pattern, k.Pattern_Max),
                            Check(led.cfg & ledmodule::kCfgNegated),
                            Check(led.cfg & ledmodule::kCfgSharedTime),
                            Check(led.cfg & ledmodule::kCfgLed5V),
                            QString::number(ledmodule::DivToShown(led.Czas0Div)),
                            QString::number(ledmodule::DivToShown(led.Czas1Div)),
                            QString::number(led.FadeON_Krok),
                            QString::number(led.FadeOFF_Krok),
                            QString::number(ledmodule::DivToShown(led.CzasFadeDiv)),
                            QString::number(led.MaxJasnosc)};
    }
    PrintTable(rows);
}

int RunKlv(const ParsedArgs& a)
{
    // The word "show" counts as the first positional argument, so the file is the second.
    if (a.positional.size() != 2 || a.positional[0] != QLatin1String("show"))
        throw UsageError(QStringLiteral("expected \"show FILE.klv\""));
    const QString path = a.positional[1];
    const ledmodule::KlvFileRead read = ledmodule::ReadKlvFile(path);
    // Tested ahead of the general failure below, so that a missing file gets its own wording
    // instead of Reason().
    if (read.error == ledmodule::KlvFileError::NoSuchFile)
        return Fail(QStringLiteral("no such file: %1").arg(framework::PrintableFileName(path)));
    if (!read)
        return Fail(QStringLiteral("%1: %2").arg(framework::PrintableFileName(path), read.Reason()));
    // Refers into `read`, which therefore has to live until the table is printed.
    const TSimple_Konfig& k = read.konfig;
    ShowConfig(k);
    return 0;
}

// --- fw ---

QByteArray KeyOption(const ParsedArgs& a)
{
    // The key is passed on as Latin-1 bytes, one for each character. Without --key the default
    // package key applies, both for reading and for writing.
    return a.Value(QStringLiteral("--key"), QString::fromLatin1(firmware::kDefaultPackageKey)).toLatin1();
}

// Either form: enciphered with the key, or the plain document with an "xFW" element.
// Throws std::runtime_error with the reason.
void ReadPackage(const QString& path, Tpf_Firmware& fw, bool& enciphered)
{
    // Only messages use this printable form; the file itself is opened by the unchanged path.
    const QString shown = framework::PrintableFileName(path);
    // The size limit bounds what is read into memory. ReadErrorText below gets the same limit, so
    // keep the two equal.
    framework::FileReadResult read = framework::ReadFileAtMost(path, firmware::kMaxPackageFileBytes);
    if (!read)
        throw std::runtime_error(
            QStringLiteral("cannot read %1: %2")
                .arg(shown, framework::ReadErrorText(read, firmware::kMaxPackageFileBytes))
                .toStdString());
    // An empty text after a failed read means that the key did not fit, which leaves the plain
    // form to try. A filled one ends the attempt with that reason.
    QString refused;
    if (fw.ReadFromBytes_Enciphered(read.bytes, &refused)) {
        enciphered = true;
        return;
    }
    // The key fitted, so this is an enciphered package, and its contents were refused.
    if (!refused.isEmpty())
        throw std::runtime_error(QStringLiteral("%1: %2").arg(shown, refused).toStdString());
    enciphered = false;
    xml::TqvXML doc;
    // Stays null both when the bytes do not load as XML and when there is no "xFW" element, so one
    // test below covers both. Otherwise it points into `doc`, which must outlive the CzytajZXML
    // call.
    const xml::TqvXMLNode* xfw = nullptr;
    if (doc.LoadFromBytes(read.bytes))
        xfw = doc.MainNode().NodeByName(QStringLiteral("xFW"));
    if (xfw == nullptr)
        throw std::runtime_error(
            QStringLiteral("%1 is not a firmware package (or was enciphered with another key)")
                .arg(shown)
                .toStdString());
    // Caught here only to put the file name in front of the reason.
    try {
        fw.CzytajZXML(*xfw);
    } catch (const xml::XmlError& e) {
        throw std::runtime_error(QStringLiteral("%1: %2").arg(shown, QString::fromStdString(e.what())).toStdString());
    }
}

void WritePackage(const Tpf_Firmware& fw, const QString& path, bool encipher)
{
    // The plain form goes straight from the package to the file, while the enciphered one is built
    // in memory first and then written in one call.
    if (!encipher) {
        fw.ZapiszDoPliku(path);
        return;
    }
    // Receives the reason for a failed write and becomes the whole text of the exception.
    QString why;
    if (!framework::WriteWholeFile(path, fw.WriteToBytes_Enciphered(), &why))
        throw std::runtime_error(why.toStdString());
}

// The position in this list is the numeric TUpdateType: Hex2Fw casts an index to the enum and
// ShowPackage looks the name up by value. "norm_noID" thus stands for 2, and reordering the names
// would change what gets written into packages.
const QStringList kUpdateTypes = {QStringLiteral("norm"), QStringLiteral("btldr"),
                                  QStringLiteral("norm_noID"), QStringLiteral("btldr_noID")};

void ShowPackage(const Tpf_Firmware& fw, bool enciphered)
{
    const firmware::TProgInfo& p = fw.ProgInfo;
    const firmware::TLoadInfo& l = fw.LoadInfo;
    const auto yesNo = [](bool b) { return b ? QStringLiteral("T") : QStringLiteral("F"); };
    PrintLine(QStringLiteral("Form: %1").arg(enciphered ? "enciphered" : "plain"));
    PrintLine(QStringLiteral("ID: %1").arg(p.IDToString()));
    PrintLine(QStringLiteral("Nazwa: %1").arg(p.Nazwa));
    PrintLine(QStringLiteral("Wersja: %1").arg(p.Wersja));
    PrintLine(QStringLiteral("DataAsm: %1").arg(p.DataAsmToString()));
    PrintLine(QStringLiteral("HW: %1.%2").arg(p.HW_Wersja_MAIN).arg(p.HW_Wersja_POM));
    PrintLine(QStringLiteral("Koment: %1").arg(p.Koment));
    // QList::value gives an empty string for a number outside the list, so an unknown type prints
    // as a blank instead of indexing out of range.
    PrintLine(QStringLiteral("UpdateType: %1").arg(kUpdateTypes.value(l.UpdateType)));
    PrintLine(QStringLiteral("Adres: %1  BL_Adres: %2  NajpierwProg: %3  BL_BaudFast: %4")
                  .arg(l.Adres)
                  .arg(l.BL_Adres)
                  .arg(yesNo(l.NajpierwProg))
                  .arg(l.BL_BaudFast));
    PrintLine(QStringLiteral("Slave: %1  Adres: %2  Grupa: %3")
                  .arg(yesNo(l.Slave_On))
                  .arg(l.Slave_Adres)
                  .arg(l.Slave_Grupa));
    PrintLine(QStringLiteral("TimeOut: %1  Echo_Odrzuc: %2  Echo_TimeOut: %3")
                  .arg(l.TimeOut)
                  .arg(yesNo(l.Echo_Odrzuc))
                  .arg(l.Echo_TimeOut));
    for (int i = 0; i < fw.FlashDatas.Count(); ++i) {
        const firmware::TFlashData& set = fw.FlashDatas[i];
        // Addresses are padded to eight hexadecimal digits, so 0x08000000 keeps its leading zero.
        PrintLine(QStringLiteral("FlashData %1: AddrPocz 0x%2  PageSize %3  bytes %4")
                      .arg(i)
                      .arg(set.FlashInfo.AddrPocz, 8, 16, QChar(u'0'))
                      .arg(set.FlashInfo.PageSize())
                      .arg(set.Bloki.FlashSize()));
        for (const firmware::TBlok& b : set.Bloki) {
            // A view of the block's own bytes without a copy, valid only while the block is
            // unchanged.
            const QByteArrayView bytes(reinterpret_cast<const char*>(b.Dane.data()), qsizetype(b.Dane.size()));
            // The CRC-32 is computed here from the block's data, not taken from a field of the
            // package, so it can be compared with one computed elsewhere over the same bytes.
            PrintLine(QStringLiteral("  blok 0x%1  %2 bytes  CRC-32 %3")
                          .arg(b.Adres, 8, 16, QChar(u'0'))
                          .arg(b.Dane.size())
                          .arg(firmware::Crc32(bytes), 8, 16, QChar(u'0')));
        }
    }
}

// Takes decimal, or hexadecimal after "0x"; a leading zero does not mean octal, so "010" is 10.
// Empty text, stray characters and values above max end in UsageError.
uint32_t ParseNumber(const QString& option, const QString& text, uint64_t max)
{
    bool ok = false;
    // The prefix is cut off before the conversion, so "0x" alone leaves an empty string and is
    // refused.
    const qulonglong v = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                             ? text.mid(2).toULongLong(&ok, 16)
                             : text.toULongLong(&ok, 10);
    if (!ok || v > max)
        throw UsageError(QStringLiteral("%1 takes a number up to %2, not \"%3\"").arg(option).arg(max).arg(text));
    // Nothing is lost in the cast as long as callers pass a max of at most 0xFFFFFFFF.
    return uint32_t(v);
}

// "R.P.P": recipient, project, program.
void ParseId(const QString& text, firmware::TProgInfo& p)
{
    // split keeps empty parts, so "1..2" passes the count of three and is then refused by
    // ParseNumber for its empty middle part.
    const QStringList parts = text.split(u'.');
    if (parts.size() != 3)
        throw UsageError(QStringLiteral("--id takes RECIPIENT.PROJECT.PROGRAM, not \"%1\"").arg(text));
    // Each limit matches the width of its field, so the casts cut nothing off: "1.300.2" is
    // accepted because the project has 16 bits, "300.1.2" is not.
    p.ID_Odbiorca = uint8_t(ParseNumber(QStringLiteral("--id"), parts[0], 0xFF));
    p.ID_Projekt = uint16_t(ParseNumber(QStringLiteral("--id"), parts[1], 0xFFFF));
    p.ID_Program = uint8_t(ParseNumber(QStringLiteral("--id"), parts[2], 0xFF));
}

int Hex2Fw(const ParsedArgs& a)
{
    if (a.positional.size() != 3)
        throw UsageError(QStringLiteral("expected \"hex2fw FILE.hex PACKAGE\""));
    Tpf_Firmware fw;
    firmware::TProgInfo& p = fw.ProgInfo;
    // Without --id the identifier fields keep the values the new package started with.
    if (a.values.contains(QStringLiteral("--id")))
        ParseId(a.Value(QStringLiteral("--id")), p);
    p.Wersja = uint16_t(ParseNumber(QStringLiteral("--version"), a.Value(QStringLiteral("--version"), "0"), 0xFFFF));
    p.HW_Wersja_MAIN = uint8_t(ParseNumber(QStringLiteral("--hw-main"), a.Value(QStringLiteral("--hw-main"), "0"), 0xFF));
    p.HW_Wersja_POM = uint8_t(ParseNumber(QStringLiteral("--hw-pom"), a.Value(QStringLiteral("--hw-pom"), "0"), 0xFF));
    p.Nazwa = a.Value(QStringLiteral("--name"));
    p.Koment = a.Value(QStringLiteral("--comment"));
    p.DataAsm = framework::Now();
    // Relies on ParseChoice handing back a member of kUpdateTypes; for any other text indexOf
    // would give -1.
    fw.LoadInfo.UpdateType = firmware::TUpdateType(kUpdateTypes.indexOf(
        ParseChoice(QStringLiteral("--update-type"), a.Value(QStringLiteral("--update-type"), "norm"), kUpdateTypes)));

    // The package gets a single flash set. `set` refers to it inside fw, so the changes made
    // through it below are what WritePackage writes.
    firmware::TFlashData& set = fw.FlashDatas.Add();
    set.FlashInfo.AddrPocz =
        ParseNumber(QStringLiteral("--flash-start"), a.Value(QStringLiteral("--flash-start"), "0x08000000"), 0xFFFFFFFF);
    const QString pageSize = a.Value(QStringLiteral("--page-size"), QStringLiteral("256"));
    // ParseNumber refuses values over 16 bits, such as 70000, and the next test refuses 0 and
    // pages above kMaxPageSize. The cast to uint16_t below depends on both.
    const uint32_t page = ParseNumber(QStringLiteral("--page-size"), pageSize, 0xFFFF);
    if (page < 1 || page > firmware::kMaxPageSize)
        throw UsageError(QStringLiteral("--page-size takes 1 to %1 (a page and its address fill one bootloader "
                                        "request), not \"%2\"")
                             .arg(firmware::kMaxPageSize)
                             .arg(pageSize));
    set.FlashInfo.SetPageSize(uint16_t(page));
    const QString hex = a.positional[1];
    // The option values are checked before this point, so a mistyped option is reported before the
    // HEX file is read.
    if (QString why; !set.Bloki.CzytajZHex(hex, &why))
        return Fail(QStringLiteral("cannot read %1: %2").arg(framework::PrintableFileName(hex), why));
    // Stops before anything is written, so a HEX file without data leaves no empty package behind.
    if (set.Bloki.Count() == 0)
        return Fail(QStringLiteral("%1 holds no data records").arg(framework::PrintableFileName(hex)));
    // One block per contiguous range instead of one per record line.
    set.Bloki.Kompaktuj();
    // Both clean-up steps must precede the write and the summary, so that the printed block count
    // is that of the written package.
    set.Bloki.UsunPuste();
    // Has to come before WritePackage, which enciphers with the key held in fw.
    fw.SetPackageKey(KeyOption(a));
    WritePackage(fw, a.positional[2], a.Has(QStringLiteral("--encrypt")));
    PrintLine(QStringLiteral("%1 bytes in %2 blocks").arg(set.Bloki.FlashSize()).arg(set.Bloki.Count()));
    return 0;
}

int RunFw(const ParsedArgs& a)
{
    // Gives an empty string when there are no arguments, which matches no sub-command and ends in
    // the usage error at the bottom.
    const QString sub = a.positional.value(0);
    try {
        // Hex2Fw checks its own argument count and sets up its own package, so it branches off
        // before the shared set-up.
        if (sub == QLatin1String("hex2fw"))
            return Hex2Fw(a);
        Tpf_Firmware fw;
        // ReadPackage tries the enciphered form first and needs the key in place by then.
        fw.SetPackageKey(KeyOption(a));
        bool enciphered = false;
        if (sub == QLatin1String("show") && a.positional.size() == 2) {
            ReadPackage(a.positional[1], fw, enciphered);
            ShowPackage(fw, enciphered);
            return 0;
        }
        if ((sub == QLatin1String("encrypt") || sub == QLatin1String("decrypt")) && a.positional.size() == 3) {
            const bool encrypt = sub == QLatin1String("encrypt");
            ReadPackage(a.positional[1], fw, enciphered);
            // Equal flags mean that the input already has the wanted form: `encrypt` on an
            // enciphered file or `decrypt` on a plain one. It is refused before the output file is
            // touched.
            if (enciphered == encrypt)
                return Fail(QStringLiteral("%1 is already %2").arg(a.positional[1], encrypt ? "enciphered" : "plain"));
            WritePackage(fw, a.positional[2], encrypt);
            return 0;
        }
    } catch (const UsageError&) {
        // Stands ahead of the handler below so that a usage mistake reaches the caller as such and
        // cannot become a status 1 failure.
        throw;
    } catch (const std::runtime_error& e) { // xml::XmlError included
        return Fail(QString::fromStdString(e.what()));
    }
    // Reached for an unknown or absent sub-command and also for a known one with the wrong number
    // of files.
    throw UsageError(QStringLiteral("expected show, hex2fw, encrypt or decrypt with its files"));
}

const CommandRegistration kKlv({QStringLiteral("klv"), QStringLiteral("show FILE.klv"), RunKlv});
// Options tested with Has, which carry no value, are in the first list, and those read with Value
// in the second. A new option needs an entry in the matching list as well as in the usage text.
const CommandRegistration kFw(
    {QStringLiteral("fw"),
     QStringLiteral("show PACKAGE | hex2fw FILE.hex PACKAGE [--id R.P.P] [--version N] [--hw-main N] "
                    "[--hw-pom N] [--name TEXT] [--comment TEXT] [--update-type "
                    "norm|btldr|norm_noID|btldr_noID] [--flash-start ADDR] [--page-size N] [--encrypt] | "
                    "encrypt PLAIN ENCIPHERED | decrypt ENCIPHERED PLAIN; [--key KEY] for the enciphered "
                    "form"),
     RunFw,
     {},
     {QStringLiteral("--encrypt")},
     {QStringLiteral("--key"), QStringLiteral("--id"), QStringLiteral("--version"), QStringLiteral("--hw-main"),
      QStringLiteral("--hw-pom"), QStringLiteral("--name"), QStringLiteral("--comment"),
      QStringLiteral("--update-type"), QStringLiteral("--flash-start"), QStringLiteral("--page-size")}});

} // namespace
} // namespace klv05::ctl
