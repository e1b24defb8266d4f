#ifndef KLV05_UPDATE_FINALISER_EXE_H
#define KLV05_UPDATE_FINALISER_EXE_H

// The update finaliser's executable, built before the configurator and carried inside it
// (library klv05_update_finaliser_exe, generated at build time).

#include <QByteArrayView>
#include <QString>

namespace klv05::update {

QByteArrayView FinaliserExe();
// Hex SHA-256 of the carried executable, computed when it was embedded.
QString FinaliserExeDigest();

} // namespace klv05::update

#endif
