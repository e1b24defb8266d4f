#ifndef KLV05_FRAMEWORK_PROGRAM_INFO_H
#define KLV05_FRAMEWORK_PROGRAM_INFO_H

#include "framework/version_resource.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace klv05::framework {

// The identity of the running program: the four-part identifier under which the update
// server files it, its display name and its version. One instance per process
// (GlobalProgramInfo()); the configurator sets its identifier before any window reads it.
class Tpf_GlobalProgramInfo
{
public:
    // Version from the executable's own file version.
    Tpf_GlobalProgramInfo();
    // Version from the given file version; nothing gives an empty Wersja.
    explicit Tpf_GlobalProgramInfo(const std::optional<FileVersion>& fileVersion);

    void UstawProgID(uint8_t AID_Odbiorca, uint16_t AID_Projekt, uint8_t AID_Program,
                     const QString& AID_Nazwa);

    // "%.2d-%.3d-%.2d-%s", e.g. 01-047-98-KLV05_Konfig
    QString ProgID() const;
    // The stored display name, or ProgID_Nazwa while none is stored.
    QString NazwaProgramu() const;
    void SetNazwaProgramu(const QString& value) { FNazwaProgramu = value; }
    // The stored value, or "<NazwaProgramu> v<Wersja>" while none is stored.
    QString NazwaProgramuZWersja() const;
    void SetNazwaProgramuZWersja(const QString& value) { FNazwaProgramuZWersja = value; }
    QString Wersja() const { return FWersja; }

    uint8_t ProgID_Odbiorca = 0;
    uint16_t ProgID_Projekt = 0;
    uint8_t ProgID_Program = 0;
    QString ProgID_Nazwa;

private:
    QString FNazwaProgramu;
    QString FNazwaProgramuZWersja;
    QString FWersja;
};

// The process-wide instance, created on first use with the executable's version.
Tpf_GlobalProgramInfo& GlobalProgramInfo();

} // namespace klv05::framework

#endif
