#ifndef KLV05_UPDATE_UPDATE_SCRIPT_WRITER_H
#define KLV05_UPDATE_UPDATE_SCRIPT_WRITER_H

// The script writer: what the finaliser is to do, from the files an update puts in place,
// as the post-update script and the roll-back script beside it. No file is read or
// written here; the caller says which destinations exist and writes the scripts.

#include "update/QVUpdateFinalEXE_Data.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace klv05::update {

// A file the finaliser moves from the private folder to its place.
struct Placement
{
    QString staged; // in the private folder
    QString dest;   // real path
    bool destExists = false;
};

// The program the finaliser starts when it is done.
struct Restart
{
    QString exe;
    QString params;
};

struct UpdatePlan
{
    QString programFolder; // real path, ends with "/"
    // Empty: no backups and no roll-back script.
    QString backupSuffix;
    std::vector<Placement> files;         // in the order they are put in place
    std::optional<Placement> versionFile; // the new local version file
    // The new release serial; never backed up, so a roll-back never lowers it.
    std::optional<Placement> serialFile;
    // Where the roll-back script is staged and where the update puts it (beside the
    // program); only with backups. The update puts it there itself, so it never exists
    // for an update not carried out.
    std::optional<Placement> rollBackScript;
    QString scriptPath; // the post-update script deletes itself
    Restart restart;
};

struct UpdateScripts
{
    TQVUpdateFinalEXE_Data update;
    // With backups: what undoes the update, paths relative to the program folder.
    std::unique_ptr<TQVUpdateFinalEXE_Data> rollBack;
};

UpdateScripts WriteUpdateScripts(const UpdatePlan& plan);

// The roll-back script an update left beside the program (at rollBackScriptPath, read by
// the caller into `script`), completed to be run: its paths made absolute, then the
// script deleted beside the program and this one deleted, then the restart.
void CompleteRollBackScript(TQVUpdateFinalEXE_Data& script, const QString& programFolder,
                            const QString& rollBackScriptPath, const QString& scriptPath, const Restart& restart);

} // namespace klv05::update

#endif
