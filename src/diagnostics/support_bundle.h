#ifndef KLV05_DIAGNOSTICS_SUPPORT_BUNDLE_H
#define KLV05_DIAGNOSTICS_SUPPORT_BUNDLE_H

// The support bundle: one gzipped tar archive that tells the maker's support everything
// about an installation. The caller gathers the parts (the functions below gather the ones
// that need no window; the configurator adds its running link and its monitor), then
// WriteSupportBundle writes them, each as a file of its own, with a manifest that lists every
// part, what was left out and why, and what is never taken.
//
// Nothing secret goes in: the settings file passes RedactSecrets (credentials inside
// addresses, password, token and private key values); the environment, key files other than
// public keys, the updater's private folders and the host name are never read.

#include "diagnostics/port_doctor.h"
#include "link/adris_link.h"
#include "serial/port_list.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace klv05::diagnostics {

// One part: its bytes, or why it is not there.
struct BundlePart
{
    QByteArray content;
    QString missing; // empty when the part is there

    bool Present() const { return missing.isEmpty(); }
    // UTF-8, with a line end after the last line.
    static BundlePart Text(const QString& text);
    static BundlePart Lines(const QStringList& lines);
    static BundlePart Bytes(const QByteArray& bytes);
    static BundlePart Missing(const QString& why);
};

struct SupportBundle
{
    QString program;                // the program that wrote it, e.g. "klv05ctl"
    QDateTime created;              // when it was gathered
    BundlePart version;             // version.txt
    BundlePart system;              // system.txt
    BundlePart settings;            // settings.xml, redacted
    BundlePart ports;               // ports.txt
    BundlePart doctor;              // doctor.txt
    BundlePart linkStatistics;      // link-statistics.txt
    BundlePart capture;             // monitor.pcap
    QStringList settingsRedactions; // what RedactSecrets took out of the settings
};

// The file names inside the archive, in the manifest's order (manifest.txt comes first).
struct BundleEntry
{
    QString name;
    QString what; // one line for the manifest
    const BundlePart SupportBundle::*part;
};
const std::vector<BundleEntry>& BundleEntries();
inline constexpr char kManifestName[] = "manifest.txt";

// The manifest: the program and time, each part with its size or the reason it is missing,
// what the redaction took out, what is never taken.
QString ManifestText(const SupportBundle& bundle);

// Writes the archive through a temporary file in the target's folder renamed over the target,
// so a failed write leaves no partial archive and an older file of that name whole. False
// with the reason in `error` when it could not be written.
bool WriteSupportBundle(const QString& path, const SupportBundle& bundle, QString* error = nullptr);

// klv05-pakiet-YYYYMMDD-HHMMSS.tar.gz
QString DefaultBundleName(const QDateTime& when);

// ---- redaction ----

struct RedactedText
{
    QString text;
    QStringList removed; // one line per removal: where and what kind, never the value
};
// Replaces, in the text of a settings file, the user and password inside addresses
// (scheme://user:password@host), the values of elements and attributes named like a
// password, token, secret or private key (public keys stay), and private key blocks, each by
// kRedacted.
inline constexpr char kRedacted[] = "(removed)";
RedactedText RedactSecrets(const QString& text);

// ---- parts that need no window ----

// Program name and version, build type, compiler, Qt at build time, build date and commit
// where the build knows them.
BundlePart VersionPart(const QString& programName);
// The operating system's release file, the kernel (uname without the host name) and Qt's
// run-time and build-time versions.
BundlePart SystemPart(const QString& osReleasePath = QStringLiteral("/etc/os-release"));
// The settings file, decoded (UTF-16 or UTF-8 with a byte-order mark, otherwise
// Windows-1250) and redacted; the redactions go into `redactions`.
BundlePart SettingsPart(const QString& path, QStringList* redactions);
// The port the configurator's settings file names (its port component's PortData, e.g.
// "COM;3"); empty when the file or the value is not there.
QString ConfiguredPort(const QString& settingsPath);
// The ports as `klv05ctl ports` prints them: "COM\tCOMn\tdevice", "USB\tUSB [desc]\tserial",
// and the null port last.
QStringList PortListLines(const std::vector<serial::PortEntry>& ports);
BundlePart PortsPart();
// A capture file as it is (a pcap file: its magic number is checked).
BundlePart CapturePart(const QString& path);

// The port doctor's report for the configured port (every listed port when settings.port is
// empty). Takes seconds; the port must not be held open by the caller.
BundlePart DoctorPart(const DoctorSettings& settings, const StopAsked& stop = {});

// ---- link statistics ----

// The counters of a link, as its statistics window shows them.
struct LinkCounters
{
    uint32_t tx = 0;   // requests sent
    uint32_t txTr = 0; // transmissions, retransmissions included
    link::TQVAdrISRxStat rx{};
};
LinkCounters CountersOf(const link::TQVAdrIS& link);
// The statistics window's rows, then every result counted; `notes` (e.g. what was asked)
// come first.
QStringList LinkStatisticsLines(const LinkCounters& counters, const QStringList& notes = {});

} // namespace klv05::diagnostics

#endif
