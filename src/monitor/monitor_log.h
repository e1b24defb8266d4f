#ifndef KLV05_MONITOR_MONITOR_LOG_H
#define KLV05_MONITOR_MONITOR_LOG_H

// The monitor log's rules below the window: where the next marker is, which frame a line
// gets, how long a line is and its saved text, all without building the line's QString
// (they run for every line of logs of millions).

#include "monitor/monitor_line.h"

#include <QByteArray>
#include <QTime>

#include <functional>

namespace klv05::monitor {

// The row of the next marker after Zaznaczony (from the first row when none, -1), or the
// previous one before it (from the last row when none); -1 when there is none.
int FindMarker(int RowCount, int Zaznaczony, bool Naprzod, const std::function<bool(int)>& IsMarker);

// The frame around a kind 2 line: the answer's status reports a reset (red, wins) or an
// error (fuchsia), each only when its marking is on.
enum class TRamkaLinii { None, Reset, Error };
TRamkaLinii RamkaLinii(const TWpisMonitora& Wpis, bool OznaczReset, bool OznaczError);

// The number of characters of TrescLinii for an entry, without building it.
int ContentLength(const TWpisMonitora& Wpis);
// The number of characters of GlowaLinii without its "<kind>|".
int HeadLength(int32_t NrLinii, int32_t NrTrans);

// The displayed text of an entry's line (GlowaLinii without "<kind>|", then TrescLinii),
// appended to Out in Windows-1250, as a saved log holds it; built without a QString, for
// saving logs of millions of lines.
void DopiszLinieAnsi(QByteArray& Out, const TWpisMonitora& Wpis, int32_t NrLinii, int32_t NrTrans,
                     const QTime& Time);

} // namespace klv05::monitor

#endif
