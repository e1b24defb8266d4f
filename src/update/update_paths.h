#ifndef KLV05_UPDATE_UPDATE_PATHS_H
#define KLV05_UPDATE_UPDATE_PATHS_H

// Paths of the updater on this machine: real paths (symbolic links resolved), the nearest
// folder that exists, free names in the private folder.

#include <QString>

namespace klv05::update {

// Path with its extension (from the last "." of the file name) replaced.
QString ChangeFileExt(const QString& path, const QString& ext);
// The first "<dir>/<stem>N<ext>" that does not exist. Files of the updater are made with
// O_EXCL (WriteNewFile) in its private folder, so nothing else can have put them there.
QString FreeName(const QString& dir, const QString& stem, const QString& ext);
// The nearest existing folder at or above the folder of path.
QString ExistingFolderOf(const QString& path);
// path with its nearest existing folder replaced by that folder's real path; the rest,
// not there yet, kept as it is.
QString RealPathOf(const QString& path);
bool IsInsideFolder(const QString& path, const QString& folder);

} // namespace klv05::update

#endif
