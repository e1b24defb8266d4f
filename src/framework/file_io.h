#ifndef KLV05_FRAMEWORK_FILE_IO_H
#define KLV05_FRAMEWORK_FILE_IO_H

// Reading and writing the files that users hand to our programs: every reader has a size
// cap, every writer leaves device nodes and FIFOs where they are, and a file name keeps the
// bytes it had on the command line even when they are not UTF-8.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>
#include <optional>

class QIODevice;

namespace klv05::framework {

// File names as bytes and back. A name that is not valid UTF-8 keeps its bytes inside the
// QString: every byte that is not part of a UTF-8 sequence becomes U+DC00 + byte (a lone
// surrogate, which no valid name has), and FileNameBytes turns it back into that byte.
// Valid UTF-8 converts as QString::fromUtf8 / toUtf8.
QString FileNameFromBytes(QByteArrayView bytes);
QByteArray FileNameBytes(const QString& name);
// For messages: the name with the bytes that are not UTF-8 shown as \xNN.
QString PrintableFileName(const QString& name);

enum class FileReadError {
    NoSuchFile,
    CannotOpen, // also a directory
    TooLarge,
    CannotRead,
};

struct FileReadResult
{
    QByteArray bytes;
    std::optional<FileReadError> error;
    QString detail; // the system's reason for CannotOpen and CannotRead

    explicit operator bool() const { return !error.has_value(); }
};

// The whole file, or an error when it holds more than maxBytes. Devices and FIFOs are read
// until maxBytes + 1 bytes have come (so /dev/zero ends at once), a regular file larger than
// that is refused without reading it.
FileReadResult ReadFileAtMost(const QString& path, qint64 maxBytes);
// One line without the file name, e.g. "larger than 1048576 bytes", "No such file or directory".
QString ReadErrorText(const FileReadResult& result, qint64 maxBytes);

// Writes a whole file so that it is never left half written and never replaces what is
// not a regular file:
//  - a new name or a regular file (also behind a symbolic link): a new file beside it,
//    renamed over it once complete (the old file's permissions stay); a failed write or a
//    crash leaves the old file whole;
//  - a character device or a FIFO (/dev/null, /dev/full, a named pipe): written in place,
//    since a rename would put a regular file where the device node was; a FIFO that nobody
//    reads is refused at once instead of waiting;
//  - anything else that exists (a directory, a block device, a socket): refused.
class OutputFile
{
public:
    explicit OutputFile(const QString& path);
    ~OutputFile(); // an output not committed is dropped (the new file beside is removed)
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool Open();
    // Valid after Open() returned true.
    QIODevice& Device();
    // Flushes, syncs and puts the file in place; false when anything of the write failed.
    bool Commit();
    // Why Open() or Commit() failed, naming the file.
    QString ErrorString() const { return FError; }
    // True when the target is written in place (a device or FIFO).
    bool InPlace() const { return FInPlace; }

private:
    bool Fail(const QString& what, int err);
    void Discard();

    QString FPath;
    QByteArray FTarget;    // the file to end up with, symbolic links resolved
    QByteArray FTempPath;  // the new file beside it, empty when written in place
    std::unique_ptr<QIODevice> FFile;
    QString FError;
    bool FInPlace = false;
    bool FCommitted = false;
};

// The bytes as the whole file; false with the reason in *why.
bool WriteWholeFile(const QString& path, QByteArrayView bytes, QString* why);

} // namespace klv05::framework

#endif
