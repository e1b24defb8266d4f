// The script writer: the finaliser's update and roll-back scripts from a plan, item by item,
// without a file.

#include "update/update_script_writer.h"

#include <gtest/gtest.h>

namespace klv05::update {
namespace {

const QString kFolder = QStringLiteral("/opt/klv05/");

// One line per item: "copy SRC -> DEST", "del PATH", "run EXE PARAMS".
QStringList Items(const TQVUpdateFinalEXE_Data& script)
{
    QStringList out;
    for (int i = 0; i < script.Count(); ++i) {
        const TItem& item = script[i];
        if (const auto* c = dynamic_cast<const TItem_CopyFile*>(&item))
            out << QStringLiteral("copy %1 -> %2%3").arg(c->Src, c->Dest, c->Move ? QString() : QStringLiteral(" (keep)"));
        else if (const auto* d = dynamic_cast<const TItem_DelFile*>(&item))
            out << QStringLiteral("del ") + d->Plik;
        else if (const auto* r = dynamic_cast<const TItem_ShellExecute*>(&item))
            out << QStringLiteral("run %1 %2 %3 %4").arg(r->oper, r->FileName, r->Params).arg(r->ShowCmd);
    }
    return out;
}

UpdatePlan SamplePlan()
{
    UpdatePlan plan;
    plan.programFolder = kFolder;
    plan.backupSuffix = QStringLiteral(".OLD");
    plan.files = {{QStringLiteral("/tmp/p/Temp0.dat"), kFolder + QStringLiteral("KLV05_Konfig"), true},
                  {QStringLiteral("/tmp/p/Temp1.dat"), kFolder + QStringLiteral("sub/NOWY.TXT"), false},
                  {QStringLiteral("/tmp/p/Temp2.dat"), QStringLiteral("/etc/klv05.conf"), true}};
    plan.versionFile = Placement{QStringLiteral("/tmp/p/Temp0.puv"), kFolder + QStringLiteral("KLV05_Konfig.puv"), true};
    plan.serialFile = Placement{QStringLiteral("/tmp/p/Temp0.pus"), kFolder + QStringLiteral("KLV05_Konfig.pus"), true};
    plan.rollBackScript = Placement{QStringLiteral("/tmp/p/Temp0.puu"), kFolder + QStringLiteral("KLV05_Konfig.puu"), false};
    plan.scriptPath = QStringLiteral("/tmp/p/Temp0.xml");
    plan.restart = {kFolder + QStringLiteral("KLV05_Konfig"), QStringLiteral("--port COM3")};
    return plan;
}

// An installed file is kept and put back by the roll-back, a new one is deleted by it, a
// file outside the program folder is backed up but has no roll-back items; the serial is
// never backed up; the roll-back script is put in place by the update itself.
TEST(ScriptWriter, UpdateWithBackupsAndItsRollBack)
{
    const UpdateScripts s = WriteUpdateScripts(SamplePlan());
    EXPECT_TRUE(s.update.Aktualizacja);
    EXPECT_EQ(Items(s.update), (QStringList{
                                   "copy /opt/klv05/KLV05_Konfig -> /opt/klv05/KLV05_Konfig.OLD",
                                   "copy /tmp/p/Temp0.dat -> /opt/klv05/KLV05_Konfig",
                                   "copy /tmp/p/Temp1.dat -> /opt/klv05/sub/NOWY.TXT",
                                   "copy /etc/klv05.conf -> /etc/klv05.conf.OLD",
                                   "copy /tmp/p/Temp2.dat -> /etc/klv05.conf",
                                   "copy /opt/klv05/KLV05_Konfig.puv -> /opt/klv05/KLV05_Konfig.puv.OLD",
                                   "copy /tmp/p/Temp0.puv -> /opt/klv05/KLV05_Konfig.puv",
                                   "copy /tmp/p/Temp0.pus -> /opt/klv05/KLV05_Konfig.pus",
                                   "copy /tmp/p/Temp0.puu -> /opt/klv05/KLV05_Konfig.puu",
                                   "del /tmp/p/Temp0.xml",
                                   "run open /opt/klv05/KLV05_Konfig --port COM3 5",
                               }));
    ASSERT_TRUE(s.rollBack);
    EXPECT_FALSE(s.rollBack->Aktualizacja);
    EXPECT_EQ(Items(*s.rollBack), (QStringList{
                                      "del KLV05_Konfig",
                                      "copy KLV05_Konfig.OLD -> KLV05_Konfig",
                                      "del sub/NOWY.TXT",
                                      "del KLV05_Konfig.puv",
                                      "copy KLV05_Konfig.puv.OLD -> KLV05_Konfig.puv",
                                  }));
}

TEST(ScriptWriter, WithoutBackupSuffixNoBackupsAndNoRollBackScript)
{
    UpdatePlan plan = SamplePlan();
    plan.backupSuffix.clear();
    const UpdateScripts s = WriteUpdateScripts(plan);
    EXPECT_FALSE(s.rollBack);
    EXPECT_EQ(Items(s.update), (QStringList{
                                   "copy /tmp/p/Temp0.dat -> /opt/klv05/KLV05_Konfig",
                                   "copy /tmp/p/Temp1.dat -> /opt/klv05/sub/NOWY.TXT",
                                   "copy /tmp/p/Temp2.dat -> /etc/klv05.conf",
                                   "copy /tmp/p/Temp0.puv -> /opt/klv05/KLV05_Konfig.puv",
                                   "copy /tmp/p/Temp0.pus -> /opt/klv05/KLV05_Konfig.pus",
                                   "del /tmp/p/Temp0.xml",
                                   "run open /opt/klv05/KLV05_Konfig --port COM3 5",
                               }));
}

// A roll-back script as an update left it: relative paths, made absolute, then it is
// deleted beside the program only by the finaliser carrying it out.
TEST(ScriptWriter, RollBackScriptIsCompletedWithAbsolutePaths)
{
    TQVUpdateFinalEXE_Data script;
    script.Aktualizacja = true; // as read: the writer says what it is
    script.Add(std::make_unique<TItem_DelFile>(QStringLiteral("KLV05_Konfig")));
    script.Add(std::make_unique<TItem_CopyFile>(QStringLiteral("KLV05_Konfig.OLD"), QStringLiteral("KLV05_Konfig"), true));
    CompleteRollBackScript(script, kFolder, kFolder + QStringLiteral("KLV05_Konfig.puu"), QStringLiteral("/tmp/p/Temp0.xml"),
                           {kFolder + QStringLiteral("KLV05_Konfig"), QString()});
    EXPECT_FALSE(script.Aktualizacja);
    EXPECT_EQ(Items(script), (QStringList{
                                 "del /opt/klv05/KLV05_Konfig",
                                 "copy /opt/klv05/KLV05_Konfig.OLD -> /opt/klv05/KLV05_Konfig",
                                 "del /opt/klv05/KLV05_Konfig.puu",
                                 "del /tmp/p/Temp0.xml",
                                 "run open /opt/klv05/KLV05_Konfig  5",
                             }));
}

} // namespace
} // namespace klv05::update
