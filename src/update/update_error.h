#ifndef KLV05_UPDATE_UPDATE_ERROR_H
#define KLV05_UPDATE_UPDATE_ERROR_H

// Why a check, a download or a preparation of the updater did not go through, as a value:
// the kind says what happened, detail and cause what it happened to. The Polish sentence
// the user reads is made from it in one place, UpdateErrorText.

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace klv05::update {

enum class UpdateErrorKind {
    // The server was not reached: detail the address, cause what the transfer said.
    DescriptorUnreachable,

    // The offer is refused (the check gives srBladPol): the maker's signature or the
    // signed descriptor's contents are not what a genuine release carries.
    BadPublicKey,           // the key built into the program
    SignatureMissing,       // detail: the program ID asked
    SignatureMalformed,     // detail: the program ID asked
    SignatureMismatch,      // detail: the program ID asked
    OtherProgram,           // detail: the descriptor's program ID, cause: ours
    NoSerial,
    NoExpiry,
    OlderSerial,            // detail: the offered serial, cause: the installed one
    Expired,                // detail: the expiry as written
    FileWithoutDigest,      // detail: PlikID
    ChangeLogWithoutDigest, // detail: PlikID
    ChangeLogDiffers,       // detail: PlikID

    // One entry of the descriptor is left out; the check goes on with the others.
    RedirectRefused,        // detail: the redirect's program ID
    EntryAddressUnsafe,     // detail: PlikID, cause: the refused path
    EntryDestinationUnsafe, // detail: PlikID, cause: the refused path
    EntryChangeLogUnsafe,   // detail: PlikID, cause: the refused path
    EntryAddressEmpty,      // detail: PlikID
    EntryDestinationEmpty,  // detail: PlikID
    EntryThroughSymlink,    // detail: PlikID

    // What was found cannot be installed here.
    SystemPackage,     // detail: the package
    FolderNotWritable, // detail: the folder, cause: the system's reason

    // The download or the preparation failed.
    TooLarge,           // detail: the bytes to download
    PrivateFolder,      // cause: the system's reason
    FtpUnreachable,     // detail: the host, cause: what the transfer said
    TransferFailed,     // detail: the server name of the file, cause: what the transfer said
    Cancelled,          // Przerwij
    EmptyFile,          // detail: the server name of the file
    Unpackable,         // detail: the server name of the file
    SizeDiffers,        // detail: PlikID
    DigestDiffers,      // detail: PlikID
    DownloadNotWritten, // detail: the private file, cause: the system's reason
    FileNotWritten,     // detail: the file, cause: the system's reason
    NoRollBackScript,
    FinaliserNotWritten,
    CancelledByOwner, // OnBuildCMD cancelled
    ScriptFile,       // detail: the XML unit's own sentence about the script's file
};

// What callers branch on.
enum class UpdateErrorGroup {
    Unreachable,    // the check could not reach the server
    Refused,        // the offer was refused
    EntrySkipped,   // a note about one entry; not a failure of the check
    NotInstallable, // found, but not to be installed here
    Failed,         // the download or the preparation failed
};

struct UpdateError
{
    UpdateErrorKind kind;
    QString detail; // the first particular the sentence names (see the kinds)
    QString cause;  // the second, often the layer below's own words; may be empty

    bool operator==(const UpdateError&) const = default;
};

UpdateErrorGroup GroupOf(UpdateErrorKind kind);

// The one Polish sentence for the user.
QString UpdateErrorText(const UpdateError& e);
// Empty for none.
QString UpdateErrorText(const std::optional<UpdateError>& e);
QStringList UpdateErrorTexts(const std::vector<UpdateError>& errors);

// The faults of a path the server names (it has to stay inside the folder it is relative
// to); see ServerPathFault in update_verifier.h.
enum class PathFault { Backslash, Absolute, ParentStep };

} // namespace klv05::update

#endif
