#ifndef KLV05_UPDATE_FILE_OPS_H
#define KLV05_UPDATE_FILE_OPS_H

// File operations of the post-update script, on POSIX calls so that errno is at hand and
// nothing is buffered behind our back.

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace klv05::update {

// Deletes the file when it exists. False when it exists and stays.
bool DeleteFileIfExists(const QString& path);

// Puts the content of src at dest (which must not exist): a rename when both are on one
// file system; otherwise a copy into a new file beside dest that is synced and then
// renamed to dest, so dest never holds part of the content. With move the source is
// removed afterwards. The mode bits of src are kept.
bool PlaceFile(const QString& src, const QString& dest, bool move);

// Creates path (O_EXCL: never an existing file or link) with exactly these mode bits,
// whatever the umask, and writes content. On failure nothing is left and errno tells why.
bool WriteNewFile(const QString& path, const QByteArray& content, mode_t mode);

// The private folder the configurator makes for the finaliser and its script: a new folder
// in the temporary directory, named kFinaliserFolderPrefix and six characters, mode 0700
// (mkdtemp). Empty when it cannot be made; errno tells why.
inline constexpr char kFinaliserFolderPrefix[] = "KLV05_Konfig-update-";
QString MakeFinaliserFolder();
// Whether folder is such a folder: that name, a directory itself (not a link to one), ours
// and mode 0700. Only a finaliser running from one removes itself; anywhere else (the
// copy installed with the program, a copy made by hand) its executable and folder are not
// the configurator's to take away.
bool IsFinaliserFolder(const QString& folder);

} // namespace klv05::update

#endif
