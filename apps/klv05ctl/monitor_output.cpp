#include "monitor_output.h"

#include "monitor/pcap_capture.h"

#include <QIODevice>

namespace klv05::ctl {

MonitorOutput::MonitorOutput(LineSink sink, QIODevice* capture)
    : FSink(std::move(sink)), FCapture(capture)
{
}

bool MonitorOutput::Start()
{
    FSink(monitor::ColumnLine());
    return !FCapture || monitor::WritePcapHeader(*FCapture);
}

bool MonitorOutput::Take(const monitor::TWpisMonitora& Wpis)
{
    // Numbered as the window numbers its log: every entry counts, nothing is filtered out.
    FNumbering.Przyjmij(Wpis);
    FSink(monitor::StoredLineText(FNumbering.Linia(Wpis)));
    return !FCapture || monitor::WritePcapRecord(*FCapture, Wpis);
}

bool MonitorOutput::Take(const link::TAdrISDebugRec& Rec)
{
    return Take(monitor::RecordEntry(Rec, monitor::NowUs()));
}

} // namespace klv05::ctl
