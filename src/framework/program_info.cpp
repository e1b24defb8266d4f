/*
 * Holds the program's identity in one shared object and composes its texts on each call, so an
 * identifier or name set later shows in the next result.
 */
#include "framework/program_info.h"

namespace klv05::framework {

Tpf_GlobalProgramInfo::Tpf_GlobalProgramInfo() : Tpf_GlobalProgramInfo(ExecutableFileVersion()) {}

Tpf_GlobalProgramInfo::Tpf_GlobalProgramInfo(const std::optional<FileVersion>& fileVersion)
    : FWersja(fileVersion ? fileVersion->ToString() : QString())
{
}

void Tpf_GlobalProgramInfo::UstawProgID(uint8_t AID_Odbiorca, uint16_t AID_Projekt,
                                        uint8_t AID_Program, const QString& AID_Nazwa)
{
    ProgID_Odbiorca = AID_Odbiorca;
    ProgID_Projekt = AID_Projekt;
    ProgID_Program = AID_Program;
    ProgID_Nazwa = AID_Nazwa;
}

QString Tpf_GlobalProgramInfo::ProgID() const
{
    // The precision is a minimum number of digits, not a limit: 1 becomes 01, while 200 stays 200.
    return QString::asprintf("%.2d-%.3d-%.2d-", int(ProgID_Odbiorca), int(ProgID_Projekt),
                             int(ProgID_Program)) +
           ProgID_Nazwa;
}

QString Tpf_GlobalProgramInfo::NazwaProgramu() const
{
    return FNazwaProgramu.isEmpty() ? ProgID_Nazwa : FNazwaProgramu;
}

QString Tpf_GlobalProgramInfo::NazwaProgramuZWersja() const
{
    if (!FNazwaProgramuZWersja.isEmpty())
        return FNazwaProgramuZWersja;
    // Going through NazwaProgramu lets a stored display name appear here too; with an empty
    // FWersja the text ends in " v".
    return NazwaProgramu() + QStringLiteral(" v") + FWersja;
}

Tpf_GlobalProgramInfo& GlobalProgramInfo()
{
    static Tpf_GlobalProgramInfo info;
    return info;
}

} // namespace klv05::framework
