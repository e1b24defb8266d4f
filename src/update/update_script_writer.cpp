/*
 * Turns an UpdatePlan into ordered lists of items. For each file WriteUpdateScripts adds the
 * backup before the copy that replaces it, and records the reverse in the roll-back script in the
 * same step. The update script ends with its own deletion and the restart, while the roll-back
 * script is left open: CompleteRollBackScript ends it once it is to be run.
 */
#include "update/update_script_writer.h"

namespace klv05::update {

namespace {

void AddTail(TQVUpdateFinalEXE_Data& script, const QString& scriptPath, const Restart& restart)
{
    script.Add(std::make_unique<TItem_DelFile>(scriptPath));
    script.Add(std::make_unique<TItem_ShellExecute>(QStringLiteral("open"), restart.exe, restart.params, 5));
}

} // namespace

UpdateScripts WriteUpdateScripts(const UpdatePlan& plan)
{
    UpdateScripts out;
    out.update.Aktualizacja = true;
    const bool backups = !plan.backupSuffix.isEmpty();
    if (backups) {
        out.rollBack = std::make_unique<TQVUpdateFinalEXE_Data>();
        out.rollBack->Aktualizacja = false;
    }
    const QString& folder = plan.programFolder;
    // The installed file is kept beside itself; its roll-back puts it back, and a file
    // that was not there yet is deleted by it. Files outside the program folder get no
    // roll-back items.
    const auto backUp = [&](const Placement& p) {
        if (!backups)
            return;
        const bool inside = p.dest.startsWith(folder);
        // With folder "/opt/app/" and suffix ".old", an existing "/opt/app/lib/a" is copied to
        // "/opt/app/lib/a.old", and the roll-back gets "lib/a" deleted, then "lib/a.old" copied to
        // "lib/a". The closing slash of the folder keeps relative from starting with one.
        const QString relative = p.dest.mid(folder.size());
        if (!p.destExists) {
            if (inside)
                out.rollBack->Add(std::make_unique<TItem_DelFile>(relative));
            return;
        }
        out.update.Add(std::make_unique<TItem_CopyFile>(p.dest, p.dest + plan.backupSuffix, true));
        if (inside) {
            out.rollBack->Add(std::make_unique<TItem_DelFile>(relative));
            out.rollBack->Add(std::make_unique<TItem_CopyFile>(relative + plan.backupSuffix, relative, true));
        }
    };
    const auto place = [&](const Placement& p) {
        out.update.Add(std::make_unique<TItem_CopyFile>(p.staged, p.dest, true));
    };
    for (const Placement& f : plan.files) {
        backUp(f);
        place(f);
    }
    if (plan.versionFile) {
        backUp(*plan.versionFile);
        place(*plan.versionFile);
    }
    if (plan.serialFile)
        place(*plan.serialFile);
    if (backups && plan.rollBackScript)
        place(*plan.rollBackScript);
    AddTail(out.update, plan.scriptPath, plan.restart);
    return out;
}

void CompleteRollBackScript(TQVUpdateFinalEXE_Data& script, const QString& programFolder,
                            const QString& rollBackScriptPath, const QString& scriptPath, const Restart& restart)
{
    script.Aktualizacja = false;
    // Has to precede the items below, so that only the relative paths stored by WriteUpdateScripts
    // are given the folder.
    script.DodajKatalogDoSciezek(programFolder);
    script.Add(std::make_unique<TItem_DelFile>(rollBackScriptPath));
    AddTail(script, scriptPath, restart);
}

} // namespace klv05::update
