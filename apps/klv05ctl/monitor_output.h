#ifndef KLV05_APPS_KLV05CTL_MONITOR_OUTPUT_H
#define KLV05_APPS_KLV05CTL_MONITOR_OUTPUT_H

// What klv05ctl monitor writes for each link record: the protocol monitor's line (the same
// columns and texts as the monitor window, without the line's kind), and with a capture the
// entry's pcap record, written at once so that a capture cut short is readable up to its
// last record.

#include "link/adris_link.h"
#include "monitor/monitor_line.h"

#include <QString>

#include <functional>

class QIODevice;

namespace klv05::ctl {

class MonitorOutput
{
public:
    using LineSink = std::function<void(const QString& line)>;

    // Lines go to `sink`; records to `capture` when given (open for writing, its pcap
    // header not yet written).
    explicit MonitorOutput(LineSink sink, QIODevice* capture = nullptr);

    // The column header line and the capture's file header: once, before any entry. False
    // when the capture refused its header.
    bool Start();
    // One entry: its line and its capture record. False when the capture refused the
    // record (the line is written all the same).
    bool Take(const monitor::TWpisMonitora& Wpis);
    // A record of the link, taken in now.
    bool Take(const link::TAdrISDebugRec& Rec);

    const monitor::TNumbering& Numbering() const { return FNumbering; }

private:
    LineSink FSink;
    QIODevice* FCapture;
    monitor::TNumbering FNumbering;
};

} // namespace klv05::ctl

#endif
