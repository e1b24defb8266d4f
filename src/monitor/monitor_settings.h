#ifndef KLV05_MONITOR_MONITOR_SETTINGS_H
#define KLV05_MONITOR_MONITOR_SETTINGS_H

// The monitor window's settings string, which travels with the link (its FormDebugData)
// from one window to the next.

#include "monitor/monitor_filter.h"

#include <QString>

#include <array>

namespace klv05::monitor {

// The monitor window's settings, as the link keeps them between windows.
struct TMonitorSettings
{
    int Left = 0, Top = 0, Width = 0, Height = 0;
    bool UstNewest = false, StayOnTop = false, Filtr = false;
    TFilterSettings Filtry;
    bool MarkeryDef = false;
    std::array<QString, 4> Markery;
    bool OznaczReset = true, OznaczError = true;
};

// The compact XML document <DebugForm>...</DebugForm>.
QString WriteMonitorSettings(const TMonitorSettings& Ust);
// Reads what the string holds over Ust: a missing or unreadable number or Boolean leaves
// the value, a missing text empties it (an empty or broken string empties all texts).
void ReadMonitorSettings(const QString& Tekst, TMonitorSettings& Ust);

} // namespace klv05::monitor

#endif
