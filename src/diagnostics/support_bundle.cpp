#include "diagnostics/support_bundle.h"

#include "framework/file_io.h"
#include "framework/program_info.h"
#include "protocol/paczka.h"
#include "xml/ansi_codepage.h"
#include "xml/xml_document.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtGlobal>

#include <archive.h>
#include <archive_entry.h>
#include <sys/utsname.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace klv05::diagnostics {
namespace {

// Bigger files than these are not what a settings file or a monitor capture is; the bundle
// notes them instead of carrying them.
constexpr qint64 kSettingsLimit = 16 * 1024 * 1024;
constexpr qint64 kCaptureLimit = 256 * 1024 * 1024;

QString BundleSizeText(qsizetype bytes)
{
    return bytes == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(bytes);
}

// Reads a whole file up to `limit` bytes; the reason in `why` when it cannot.
std::optional<QByteArray> ReadBundleFile(const QString& path, qint64 limit, QString* why)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("%1 cannot be read: %2").arg(path, f.errorString());
        return std::nullopt;
    }
    QByteArray bytes = f.read(limit + 1);
    if (f.error() != QFileDevice::NoError) {
        *why = QStringLiteral("%1 cannot be read: %2").arg(path, f.errorString());
        return std::nullopt;
    }
    if (bytes.size() > limit) {
        *why = QStringLiteral("%1 is larger than %2").arg(path, BundleSizeText(limit));
        return std::nullopt;
    }
    return bytes;
}

// ---- redaction

struct Cut
{
    qsizetype start = 0;
    qsizetype length = 0;
    QString what;
};

int LineAt(const QString& text, qsizetype offset)
{
    return int(QStringView(text).left(offset).count(u'\n')) + 1;
}

// Names that hold secrets in any settings we know of or may come to have: passwords in
// English and Polish, tokens, secrets, private keys. "KluczPubliczny" (a public key) is no
// secret.
bool IsSecretName(const QString& name)
{
    static const QRegularExpression secret(
        QStringLiteral("pass|has(l|ł)o|token|secret|sekret|credential|private.?key|klucz.?prywatny|api.?key"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return secret.match(name).hasMatch();
}

void CollectKeyBlocks(const QString& text, std::vector<Cut>& cuts)
{
    static const QRegularExpression block(
        QStringLiteral("-----BEGIN ([A-Z0-9 ]*PRIVATE KEY)-----.*?-----END \\1-----"),
        QRegularExpression::DotMatchesEverythingOption);
    for (auto it = block.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        cuts.push_back({m.capturedStart(), m.capturedLength(),
                        QStringLiteral("line %1: a private key block").arg(LineAt(text, m.capturedStart()))});
    }
}

void CollectSecretElements(const QString& text, std::vector<Cut>& cuts)
{
    static const QRegularExpression element(
        QStringLiteral("<([\\w][\\w.\\-]*)(?:\\s[^<>]*)?>([^<]+)</\\1\\s*>"),
        QRegularExpression::UseUnicodePropertiesOption);
    for (auto it = element.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        if (!IsSecretName(m.captured(1)) || m.captured(2).trimmed().isEmpty())
            continue;
        cuts.push_back({m.capturedStart(2), m.capturedLength(2),
                        QStringLiteral("line %1: the value of <%2>").arg(LineAt(text, m.capturedStart(2))).arg(m.captured(1))});
    }
}

void CollectSecretAttributes(const QString& text, std::vector<Cut>& cuts)
{
    static const QRegularExpression attribute(
        QStringLiteral("(?<![\\w.\\-])([\\w][\\w.\\-]*)\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)')"),
        QRegularExpression::UseUnicodePropertiesOption);
    for (auto it = attribute.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        if (!IsSecretName(m.captured(1)))
            continue;
        const int value = m.capturedStart(2) >= 0 ? 2 : 3;
        if (m.captured(value).isEmpty())
            continue;
        cuts.push_back({m.capturedStart(value), m.capturedLength(value),
                        QStringLiteral("line %1: the attribute %2").arg(LineAt(text, m.capturedStart(value))).arg(m.captured(1))});
    }
}

void CollectAddressCredentials(const QString& text, std::vector<Cut>& cuts)
{
    // scheme://userinfo@host: the user info ends at the last '@' before the path.
    static const QRegularExpression address(
        QStringLiteral("[A-Za-z][A-Za-z0-9+.\\-]*://([^/?#\\s<>\"']+)@"));
    for (auto it = address.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        cuts.push_back({m.capturedStart(1), m.capturedLength(1),
                        QStringLiteral("line %1: the user and password in an address").arg(LineAt(text, m.capturedStart(1)))});
    }
}

// ---- archive

// libarchive writes through this into the output file.
la_ssize_t WriteToOutputFile(struct archive*, void* client, const void* buffer, size_t length)
{
    auto* file = static_cast<QIODevice*>(client);
    const qint64 written = file->write(static_cast<const char*>(buffer), qint64(length));
    return written < 0 ? -1 : la_ssize_t(written);
}

struct ArchiveFree
{
    void operator()(struct archive* a) const { archive_write_free(a); }
};
struct EntryFree
{
    void operator()(struct archive_entry* e) const { archive_entry_free(e); }
};

QString ArchiveErrorText(struct archive* a)
{
    const char* text = archive_error_string(a);
    return text ? QString::fromLocal8Bit(text) : QStringLiteral("the archive could not be written");
}

bool AddArchiveFile(struct archive* a, const QString& name, const QByteArray& content, time_t when,
                    QString* why)
{
    std::unique_ptr<struct archive_entry, EntryFree> entry(archive_entry_new());
    const QByteArray path = name.toUtf8();
    archive_entry_set_pathname(entry.get(), path.constData());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), content.size());
    archive_entry_set_mtime(entry.get(), when, 0);
    if (archive_write_header(a, entry.get()) != ARCHIVE_OK ||
        (!content.isEmpty() && archive_write_data(a, content.constData(), size_t(content.size())) != content.size())) {
        *why = ArchiveErrorText(a);
        return false;
    }
    return true;
}

} // namespace

// ---- parts

BundlePart BundlePart::Text(const QString& text)
{
    BundlePart p;
    p.content = text.toUtf8();
    if (!p.content.endsWith('\n'))
        p.content.append('\n');
    return p;
}

BundlePart BundlePart::Lines(const QStringList& lines)
{
    return Text(lines.join(u'\n'));
}

BundlePart BundlePart::Bytes(const QByteArray& bytes)
{
    BundlePart p;
    p.content = bytes;
    return p;
}

BundlePart BundlePart::Missing(const QString& why)
{
    BundlePart p;
    p.missing = why.isEmpty() ? QStringLiteral("not available") : why;
    return p;
}

const std::vector<BundleEntry>& BundleEntries()
{
    static const std::vector<BundleEntry> entries{
        {QStringLiteral("version.txt"), QStringLiteral("program version and build"), &SupportBundle::version},
        {QStringLiteral("system.txt"), QStringLiteral("operating system, kernel and Qt versions"), &SupportBundle::system},
        {QStringLiteral("settings.xml"), QStringLiteral("the configurator's settings file, redacted, as UTF-8"),
         &SupportBundle::settings},
        {QStringLiteral("ports.txt"), QStringLiteral("the ports present, as klv05ctl ports lists them"), &SupportBundle::ports},
        {QStringLiteral("doctor.txt"), QStringLiteral("the port doctor's report for the configured port"),
         &SupportBundle::doctor},
        {QStringLiteral("link-statistics.txt"), QStringLiteral("the link's exchange counters"),
         &SupportBundle::linkStatistics},
        {QStringLiteral("monitor.pcap"), QStringLiteral("the last protocol monitor capture"), &SupportBundle::capture},
    };
    return entries;
}

QString ManifestText(const SupportBundle& bundle)
{
    QStringList lines;
    lines << QStringLiteral("KLV05 support bundle")
          << QStringLiteral("written by: %1").arg(bundle.program)
          << QStringLiteral("created: %1").arg(bundle.created.toString(Qt::ISODate)) << QString()
          << QStringLiteral("parts:");
    QStringList leftOut;
    for (const BundleEntry& e : BundleEntries()) {
        const BundlePart& part = bundle.*(e.part);
        if (part.Present())
            lines << QStringLiteral("  %1: %2 (%3)").arg(e.name, e.what, BundleSizeText(part.content.size()));
        else
            leftOut << QStringLiteral("  %1: %2: %3").arg(e.name, e.what, part.missing);
    }
    lines << QString() << QStringLiteral("left out:");
    if (leftOut.isEmpty())
        lines << QStringLiteral("  nothing");
    lines << leftOut;
    lines << QString() << QStringLiteral("removed from the settings (each replaced by \"%1\"):").arg(QLatin1String(kRedacted));
    if (bundle.settingsRedactions.isEmpty())
        lines << QStringLiteral("  nothing");
    for (const QString& r : bundle.settingsRedactions)
        lines << QStringLiteral("  ") + r;
    lines << QString() << QStringLiteral("never taken:")
          << QStringLiteral("  the environment variables")
          << QStringLiteral("  key files other than public keys")
          << QStringLiteral("  the updater's private folders (downloads, backups of earlier versions)")
          << QStringLiteral("  the host name");
    return lines.join(u'\n') + u'\n';
}

bool WriteSupportBundle(const QString& path, const SupportBundle& bundle, QString* error)
{
    QString why;
    const auto fail = [&](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (path.isEmpty())
        return fail(QStringLiteral("no file name given"));
    if (QFileInfo(path).isDir())
        return fail(QStringLiteral("%1 is a folder").arg(path));
    framework::OutputFile output(path);
    if (!output.Open())
        return fail(output.ErrorString());
    QIODevice& file = output.Device();

    std::unique_ptr<struct archive, ArchiveFree> a(archive_write_new());
    if (!a || archive_write_add_filter_gzip(a.get()) != ARCHIVE_OK ||
        archive_write_set_format_pax_restricted(a.get()) != ARCHIVE_OK ||
        archive_write_open(a.get(), &file, nullptr, WriteToOutputFile, nullptr) != ARCHIVE_OK) {
        return fail(a ? ArchiveErrorText(a.get()) : QStringLiteral("out of memory"));
    }
    const QDateTime created = bundle.created.isValid() ? bundle.created : QDateTime::currentDateTime();
    const time_t when = time_t(created.toSecsSinceEpoch());
    bool ok = AddArchiveFile(a.get(), QString::fromLatin1(kManifestName), ManifestText(bundle).toUtf8(), when, &why);
    for (const BundleEntry& e : BundleEntries()) {
        const BundlePart& part = bundle.*(e.part);
        if (ok && part.Present())
            ok = AddArchiveFile(a.get(), e.name, part.content, when, &why);
    }
    if (ok && archive_write_close(a.get()) != ARCHIVE_OK) {
        why = ArchiveErrorText(a.get());
        ok = false;
    }
    a.reset();
    if (!ok)
        return fail(why); // the file is dropped with `output`
    if (!output.Commit())
        return fail(output.ErrorString());
    return true;
}

QString DefaultBundleName(const QDateTime& when)
{
    return QStringLiteral("klv05-pakiet-%1.tar.gz").arg(when.toString(QStringLiteral("yyyyMMdd-HHmmss")));
}

// ---- redaction

RedactedText RedactSecrets(const QString& text)
{
    std::vector<Cut> cuts;
    CollectKeyBlocks(text, cuts);
    CollectSecretElements(text, cuts);
    CollectSecretAttributes(text, cuts);
    CollectAddressCredentials(text, cuts);
    // The first and widest of overlapping cuts wins (an address inside a password's value is
    // gone with the value).
    std::sort(cuts.begin(), cuts.end(), [](const Cut& x, const Cut& y) {
        return x.start != y.start ? x.start < y.start : x.length > y.length;
    });
    RedactedText out;
    qsizetype at = 0;
    for (const Cut& c : cuts) {
        if (c.start < at)
            continue;
        out.text += QStringView(text).mid(at, c.start - at);
        out.text += QLatin1String(kRedacted);
        out.removed << c.what;
        at = c.start + c.length;
    }
    out.text += QStringView(text).mid(at);
    return out;
}

// ---- parts that need no window

BundlePart VersionPart(const QString& programName)
{
    const framework::Tpf_GlobalProgramInfo& info = framework::GlobalProgramInfo();
    QStringList lines;
    lines << QStringLiteral("program: %1").arg(programName);
    if (!info.ProgID_Nazwa.isEmpty())
        lines << QStringLiteral("program identifier: %1").arg(info.ProgID());
    lines << QStringLiteral("version: %1").arg(info.Wersja().isEmpty() ? QStringLiteral("unknown") : info.Wersja());
    lines << QStringLiteral("build type: %1").arg(QStringLiteral(KLV05_BUILD_TYPE).isEmpty()
                                                       ? QStringLiteral("not set")
                                                       : QStringLiteral(KLV05_BUILD_TYPE));
    lines << QStringLiteral("compiler: %1").arg(QStringLiteral(KLV05_COMPILER));
    lines << QStringLiteral("Qt at build time: %1").arg(QLatin1String(QT_VERSION_STR));
    lines << QStringLiteral("build date: %1").arg(QLatin1String(__DATE__ " " __TIME__));
    const QString commit = QStringLiteral(KLV05_BUILD_COMMIT);
    lines << QStringLiteral("commit: %1").arg(commit.isEmpty() ? QStringLiteral("unknown to this build") : commit);
    return BundlePart::Lines(lines);
}

BundlePart SystemPart(const QString& osReleasePath)
{
    QStringList lines;
    QString why;
    lines << QStringLiteral("[%1]").arg(osReleasePath);
    if (const auto release = ReadBundleFile(osReleasePath, 64 * 1024, &why))
        lines << QString::fromUtf8(*release).trimmed();
    else
        lines << QStringLiteral("not read: %1").arg(why);
    lines << QString() << QStringLiteral("[kernel]");
    struct utsname u{};
    if (::uname(&u) == 0)
        lines << QStringLiteral("%1 %2 %3 %4")
                     .arg(QString::fromLocal8Bit(u.sysname), QString::fromLocal8Bit(u.release),
                          QString::fromLocal8Bit(u.version), QString::fromLocal8Bit(u.machine));
    else
        lines << QStringLiteral("uname failed");
    lines << QString() << QStringLiteral("[Qt]")
          << QStringLiteral("run time: %1").arg(QLatin1String(qVersion()))
          << QStringLiteral("build time: %1").arg(QLatin1String(QT_VERSION_STR));
    return BundlePart::Lines(lines);
}

BundlePart SettingsPart(const QString& path, QStringList* redactions)
{
    QString why;
    const auto bytes = ReadBundleFile(path, kSettingsLimit, &why);
    if (!bytes)
        return BundlePart::Missing(why);
    QString text;
    if (bytes->startsWith("\xFF\xFE"))
        text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes->constData() + 2), (bytes->size() - 2) / 2);
    else if (bytes->startsWith("\xFE\xFF")) {
        QByteArray swapped = bytes->mid(2);
        for (qsizetype i = 0; i + 1 < swapped.size(); i += 2)
            std::swap(swapped[i], swapped[i + 1]);
        text = QString::fromUtf16(reinterpret_cast<const char16_t*>(swapped.constData()), swapped.size() / 2);
    } else if (bytes->startsWith("\xEF\xBB\xBF"))
        text = QString::fromUtf8(bytes->mid(3));
    else
        text = xml::DecodeAnsi(*bytes);
    // The declaration names the file's encoding; the bundle carries UTF-8.
    static const QRegularExpression declared(QStringLiteral("^(\\s*<\\?xml[^>]*encoding\\s*=\\s*)\"[^\"]*\""));
    text.replace(declared, QStringLiteral("\\1\"UTF-8\""));
    RedactedText redacted = RedactSecrets(text);
    if (redactions)
        *redactions = redacted.removed;
    return BundlePart::Text(redacted.text);
}

QString ConfiguredPort(const QString& settingsPath)
{
    if (!QFileInfo(settingsPath).isFile())
        return {};
    xml::TqvXML doc;
    try {
        if (!doc.LoadFromFile(settingsPath))
            return {};
    } catch (const xml::XmlError&) {
        return {}; // the settings part says why the file cannot be read
    }
    // The main window keeps its components under Comp, the port as "cp".
    const xml::TqvXMLNode* node = doc.NodeByPath(QStringLiteral("MainForm\\Comp\\cp\\PortData"), false);
    return node ? node->Value().trimmed() : QString();
}

QStringList PortListLines(const std::vector<serial::PortEntry>& ports)
{
    QStringList lines;
    for (const serial::PortEntry& p : ports) {
        if (p.Typ == serial::tpCOM)
            lines << QStringLiteral("COM\tCOM%1\t%2").arg(p.Numer).arg(p.Path);
        else
            lines << QStringLiteral("USB\tUSB [%1]\t%2").arg(p.Description, p.SerialNumber);
    }
    lines << QStringLiteral("NULL\tNULL\t-");
    return lines;
}

BundlePart PortsPart()
{
    return BundlePart::Lines(PortListLines(serial::ListPorts()));
}

BundlePart CapturePart(const QString& path)
{
    QString why;
    const auto bytes = ReadBundleFile(path, kCaptureLimit, &why);
    if (!bytes)
        return BundlePart::Missing(why);
    // A pcap file starts with its magic number in either byte order (microseconds or
    // nanoseconds).
    static const QByteArray magics[] = {QByteArray("\xD4\xC3\xB2\xA1", 4), QByteArray("\xA1\xB2\xC3\xD4", 4),
                                        QByteArray("\x4D\x3C\xB2\xA1", 4), QByteArray("\xA1\xB2\x3C\x4D", 4)};
    if (std::none_of(std::begin(magics), std::end(magics), [&](const QByteArray& m) { return bytes->startsWith(m); }))
        return BundlePart::Missing(QStringLiteral("%1 is not a pcap capture").arg(path));
    return BundlePart::Bytes(*bytes);
}

// ---- link statistics

LinkCounters CountersOf(const link::TQVAdrIS& link)
{
    return {link.IleTx(), link.IleTxTr(), link.IleRx()};
}

QStringList LinkStatisticsLines(const LinkCounters& c, const QStringList& notes)
{
    using protocol::TQVAdrISEventSt;
    const auto rx = [&](TQVAdrISEventSt ev) { return c.rx[size_t(ev)]; };
    // The statistics window's rows with its captions, then what it does not show.
    const double share = c.txTr == 0 ? 0.0 : (double(c.txTr) - double(c.tx)) / double(c.txTr) * 100.0;
    QStringList lines = notes;
    if (!notes.isEmpty())
        lines << QString();
    lines << QStringLiteral("Wysłane: %1").arg(c.tx) << QStringLiteral("Odebrane:")
          << QStringLiteral("  Poprawna transmisja: %1").arg(rx(TQVAdrISEventSt::aeAnswer))
          << QStringLiteral("  Brak odpowiedzi: %1").arg(rx(TQVAdrISEventSt::aeTimeOut))
          << QStringLiteral("  Błąd CRC: %1").arg(rx(TQVAdrISEventSt::aeRxdError))
          << QStringLiteral("  Zły adres: %1").arg(rx(TQVAdrISEventSt::aeZlyAddr))
          << QStringLiteral("  Komenda nieznana: %1").arg(rx(TQVAdrISEventSt::aeNieZnam))
          << QStringLiteral("  Inne błędy: %1").arg(rx(TQVAdrISEventSt::aePrzerwano))
          << QStringLiteral("Transmisje:")
          << QStringLiteral("  Tx: %1 (+%2)").arg(c.txTr).arg(int64_t(c.txTr) - int64_t(c.tx))
          << QStringLiteral("  Retransmisje: %1%").arg(QString::number(share, 'f', 2)) << QString()
          << QStringLiteral("every result:");
    for (size_t i = 0; i < c.rx.size(); ++i)
        lines << QStringLiteral("  %1: %2").arg(protocol::PodajTekstEventu(TQVAdrISEventSt(i))).arg(c.rx[i]);
    return lines;
}

} // namespace klv05::diagnostics
