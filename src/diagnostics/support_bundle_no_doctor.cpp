// The bundle's doctor part in a build without the port doctor's library: the manifest says
// so. Builds with klv05_diagnostics compile support_bundle_doctor.cpp instead.

#include "diagnostics/support_bundle.h"

namespace klv05::diagnostics {

BundlePart DoctorPart(const DoctorSettings&, const StopAsked&)
{
    return BundlePart::Missing(QStringLiteral("the port doctor is not part of this build"));
}

} // namespace klv05::diagnostics
