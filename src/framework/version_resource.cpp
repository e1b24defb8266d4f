/*
 * Takes the program's version from the build's macros and formats it as text.
 */
#include "framework/version_resource.h"

namespace klv05::framework {

QString FileVersion::ToString() const
{
    return QString::asprintf("%d.%d.%d.%d", Major, Minor, Release, Build);
}

std::optional<FileVersion> ExecutableFileVersion()
{
#if defined(KLV05_VERSION_MAJOR)
    // A macro defined as empty leaves just "+ 0", so that part counts as 0.
    return FileVersion{KLV05_VERSION_MAJOR, KLV05_VERSION_MINOR + 0, KLV05_VERSION_PATCH + 0,
                       KLV05_VERSION_TWEAK + 0};
#else
    return std::nullopt;
#endif
}

} // namespace klv05::framework
