#ifndef KLV05_FRAMEWORK_VERSION_RESOURCE_H
#define KLV05_FRAMEWORK_VERSION_RESOURCE_H

#include <QString>

#include <optional>

namespace klv05::framework {

// The four-number file version that an executable carries. Our executables get it from
// the project version at build time; an executable built without one has none.
struct FileVersion
{
    int Major = 0;
    int Minor = 0;
    int Release = 0;
    int Build = 0;

    // "%d.%d.%d.%d"
    QString ToString() const;
};

// The running executable's version, or nothing when it carries none.
std::optional<FileVersion> ExecutableFileVersion();

} // namespace klv05::framework

#endif
