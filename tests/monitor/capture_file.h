#ifndef KLV05_TESTS_MONITOR_CAPTURE_FILE_H
#define KLV05_TESTS_MONITOR_CAPTURE_FILE_H

// Reading back a capture that klv05ctl monitor wrote: its records as monitor entries, read
// by the file format itself (not by the writer's code), and whether the file ends on a
// record's end.

#include "monitor/monitor_line.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>

#include <vector>

namespace klv05::test {

struct CaptureFile
{
    bool headerOk = false;  // magic, version 2.4, link type USER0
    bool complete = false;  // the last record ends where the file ends
    std::vector<monitor::TWpisMonitora> entries;
};

inline CaptureFile ReadCaptureFile(const QString& path)
{
    CaptureFile c;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return c;
    const QByteArray b = f.readAll();
    const auto le32 = [&](qsizetype at) { return qFromLittleEndian<uint32_t>(b.constData() + at); };
    if (b.size() < 24)
        return c;
    c.headerOk = le32(0) == 0xA1B2C3D4 && qFromLittleEndian<uint16_t>(b.constData() + 4) == 2
        && qFromLittleEndian<uint16_t>(b.constData() + 6) == 4 && le32(20) == 147;
    qsizetype at = 24;
    while (at + 16 <= b.size()) {
        const uint32_t length = le32(at + 8);
        if (le32(at + 12) != length || uint64_t(at) + 16 + length > uint64_t(b.size()) || length < 1)
            return c;
        const QByteArray p = b.mid(at + 16, length);
        // Version 2 has the exchange's address after the name; version 1 had none.
        const int head = uint8_t(p[0]) >= 2 ? 10 : 9;
        if (p.size() < head)
            return c;
        monitor::TWpisMonitora w;
        w.TimeUs = qint64(le32(at)) * 1000000 + le32(at + 4);
        w.Kierunek = uint8_t(p[1]);
        w.Status = protocol::TQVAdrISEventSt(uint8_t(p[2]));
        w.Zawartosc = monitor::TZawartosc(uint8_t(p[3]));
        w.NazwaUrz = QString::fromLatin1(p.mid(4, 5)).trimmed();
        w.Adres = head >= 10 ? uint8_t(p[9]) : 0;
        w.Raw = p.mid(head);
        c.entries.push_back(w);
        at += 16 + length;
    }
    c.complete = at == b.size();
    return c;
}

} // namespace klv05::test

#endif
