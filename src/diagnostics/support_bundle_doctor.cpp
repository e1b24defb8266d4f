// The bundle's doctor part: the port doctor's own report, as `klv05ctl doctor` prints it.

#include "diagnostics/support_bundle.h"

namespace klv05::diagnostics {

BundlePart DoctorPart(const DoctorSettings& settings, const StopAsked& stop)
{
    const std::vector<PortReport> reports = ExaminePorts(settings, {}, stop);
    if (reports.empty())
        return BundlePart::Missing(QStringLiteral("the doctor found no port to examine"));
    return BundlePart::Lines(ReportLines(reports));
}

} // namespace klv05::diagnostics
