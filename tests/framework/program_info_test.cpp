/*
 * Checks how Tpf_GlobalProgramInfo builds its identifier, version text and caption. The
 * constructor takes an optional version, UstawProgID supplies three numbers and a name, and the
 * getters combine them unless a setter has stored a text of its own. The last test compares the
 * global instance with the version read from the running executable.
 */
#include "framework/program_info.h"

#include <gtest/gtest.h>

namespace klv05::framework {
namespace {

TEST(ProgramInfo, ConfiguratorIdentityAndCaption)
{
    Tpf_GlobalProgramInfo info(FileVersion{1, 0, 0, 0});
    // Before UstawProgID the numbers are zero and the name is empty, so the text ends in a dash.
    EXPECT_EQ(info.ProgID(), "00-000-00-");
    info.UstawProgID(1, 47, 98, "KLV05_Konfig");
    EXPECT_EQ(info.ProgID(), "01-047-98-KLV05_Konfig");
    EXPECT_EQ(info.NazwaProgramu(), "KLV05_Konfig");
    EXPECT_EQ(info.NazwaProgramuZWersja(), "KLV05_Konfig v1.0.0.0");
}

TEST(ProgramInfo, NumbersAreZeroPaddedAndWidenWhenLarge)
{
    Tpf_GlobalProgramInfo info(FileVersion{2, 3, 4, 5});
    info.UstawProgID(1, 5, 2, "X");
    EXPECT_EQ(info.ProgID(), "01-005-02-X");
    // The widths 2, 3 and 2 are minimums: 5 becomes 005, while 65535 keeps all its digits.
    info.UstawProgID(255, 65535, 200, "Y");
    EXPECT_EQ(info.ProgID(), "255-65535-200-Y");
    EXPECT_EQ(info.Wersja(), "2.3.4.5");
}

TEST(ProgramInfo, NoVersionResourceGivesEmptyVersionAndBareV)
{
    Tpf_GlobalProgramInfo info(std::nullopt);
    info.UstawProgID(1, 47, 98, "KLV05_Konfig");
    EXPECT_EQ(info.Wersja(), "");
    EXPECT_EQ(info.NazwaProgramuZWersja(), "KLV05_Konfig v");
}

TEST(ProgramInfo, StoredNamesWinOverDerivedOnes)
{
    Tpf_GlobalProgramInfo info(FileVersion{1, 2, 0, 0});
    info.UstawProgID(1, 47, 98, "KLV05_Konfig");
    info.SetNazwaProgramu("Konfigurator KLV05");
    EXPECT_EQ(info.NazwaProgramuZWersja(), "Konfigurator KLV05 v1.2.0.0");
    // A stored caption is returned as it is, with no version added, and it wins over the stored
    // name.
    info.SetNazwaProgramuZWersja("Konfigurator");
    EXPECT_EQ(info.NazwaProgramuZWersja(), "Konfigurator");
}

TEST(ProgramInfo, ExecutableCarriesTheProjectVersion)
{
    const auto v = ExecutableFileVersion();
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(GlobalProgramInfo().Wersja(), v->ToString());
    EXPECT_TRUE(GlobalProgramInfo().Wersja().count('.') == 3) << GlobalProgramInfo().Wersja().toStdString();
}

} // namespace
} // namespace klv05::framework
