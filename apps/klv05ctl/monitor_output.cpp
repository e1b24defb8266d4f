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
    FSink(monitor::LiniaKolumn());
    return !FCapture || monitor::ZapiszNaglowekPcap(*FCapture);
}

bool MonitorOutput::Take(const monitor::TWpisMonitora& Wpis)
{
    // Numbered as the window numbers its log: every entry counts, nothing is filtered out.
    FNumeracja.Przyjmij(Wpis);
    FSink(monitor::TekstZapisu(FNumeracja.Linia(Wpis)));
    return !FCapture || monitor::ZapiszRekordPcap(*FCapture, Wpis);
}

bool MonitorOutput::Take(const link::TAdrISDebugRec& Rec)
{
    return Take(monitor::WpisRekordu(Rec, monitor::TerazUs()));
}

} // namespace klv05::ctl
