/*
 * Lists the ports of the requested kinds, COM entries of the port map first and then the
 * converters their library reports, and reads that library's version. A library failure is not
 * passed on as an error: the list just lacks converters, and the version is nullopt.
 */
#include "serial/port_list.h"

#include "serial/D2XXUnit_qv.h"
#include "serial/port_map.h"

namespace klv05::serial {

std::vector<PortEntry> ListPorts(TDostTypyPortu kinds)
{
    std::vector<PortEntry> list;
    if (Zawiera(kinds, tpCOM)) {
        TComPortMap& map = TComPortMap::Global();
        map.Refresh();
        for (const TComPortMap::Entry& e : map.Entries()) {
            PortEntry p;
            p.Typ = tpCOM;
            p.Numer = e.Numer;
            p.Path = e.Path;
            p.ComTyp = e.Typ;
            list.push_back(p);
        }
    }
    if (Zawiera(kinds, tpUSB)) {
        const auto lib = d2xx::CurrentLibrary();
        uint32_t count = 0;
        std::vector<d2xx::DeviceInfo> converters;
        // The details are asked for only after a successful, non-zero count.
        if (lib->CreateDeviceInfoList(count) == d2xx::kOk && count > 0
            && lib->GetDeviceInfoList(converters) == d2xx::kOk) {
            for (const d2xx::DeviceInfo& c : converters) {
                PortEntry p;
                p.Typ = tpUSB;
                p.SerialNumber = c.SerialNumber;
                p.Description = c.Description;
                // Only the lowest flag bit counts: flags 3 give true, flags 2 false.
                p.Busy = c.Flags & 1;
                p.DeviceType = c.Type;
                list.push_back(p);
            }
        }
    }
    return list;
}

std::optional<uint32_t> ConverterLibraryVersion()
{
    uint32_t version = 0;
    if (d2xx::CurrentLibrary()->GetLibraryVersion(version) != d2xx::kOk)
        return std::nullopt;
    return version;
}

} // namespace klv05::serial
