#ifndef KLV05_UPDATE_VERSION_COMPARE_H
#define KLV05_UPDATE_VERSION_COMPARE_H

#include <QString>

#include <array>
#include <cstdint>

namespace klv05::update {

// A version's four slots. Pieces are placed right-aligned ("2.5" is 0.0.2.5); a piece that
// is not a decimal number counts as 0; an empty text is 0.0.0.0. Of a version with more
// than four pieces the first four are taken (1.2.3.4.9 reads as 1.2.3.4).
std::array<int64_t, 4> VersionSlots(const QString& version);

// Whether version a is newer than version b. A negative slot in either makes a newer.
bool IsNewerVersion(const QString& a, const QString& b);

} // namespace klv05::update

#endif
