#ifndef KLV05_FIRMWARE_PF_FIRMWARE_H
#define KLV05_FIRMWARE_PF_FIRMWARE_H

// A firmware package: who the program is for, how its device is reached, and the flash
// data sets to write. Stored as the element "xFW" of an XML document, plain or
// enciphered.

#include "firmware/bloki.h"
#include "framework/datetime.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class QIODevice;

namespace klv05::firmware {

// Largest package file read: a package carries the module's flash several times over at most.
inline constexpr qint64 kMaxPackageFileBytes = qint64(16) << 20;


// The kind of update the bootloader is told about; the PC side treats all alike.
enum TUpdateType : uint8_t { utNorm, utBtldr, utNorm_noID, utBtldr_noID };

// Identity of the program in the package.
class TProgInfo
{
public:
    void Clear() { *this = TProgInfo(); }
    void ZapiszDoXML(xml::TqvXMLNode& nM) const;
    // Clears first. Throws xml::XmlError (Conversion) for an impossible DataAsm date text.
    void CzytajZXML(const xml::TqvXMLNode& nM);

    // "01.0047.02"
    QString IDToString() const;
    // "yyyy.mm.dd hh:nn:ss"
    QString DataAsmToString() const;

    framework::TDateTime DataAsm = 0;
    uint16_t Wersja = 0;
    QString Koment;
    uint8_t ID_Odbiorca = 0;
    uint16_t ID_Projekt = 0;
    uint8_t ID_Program = 0;
    QString Nazwa;
    uint8_t HW_Wersja_MAIN = 0;
    uint8_t HW_Wersja_POM = 0;
};

// How the device and its bootloader are reached. Programming reads only UpdateType; the
// rest travels with the package for the programming component's settings.
class TLoadInfo
{
public:
    void Clear() { *this = TLoadInfo(); }
    void ZapiszDoXML(xml::TqvXMLNode& nM) const;
    // Clears first. An UpdateType outside the four kinds reads as utNorm.
    void CzytajZXML(const xml::TqvXMLNode& nM);

    uint8_t Adres = 1;
    bool AdresMoznaZm = true;
    QString PortCfg;
    bool PortCfg_PokazKonf = false;
    uint8_t BL_Adres = 127;
    QString BL_BaudRates;
    uint32_t BL_BaudFast = 0;
    bool NajpierwProg = false;
    TUpdateType UpdateType = utNorm;
    bool Slave_On = false;
    uint8_t Slave_Adres = 0;
    uint8_t Slave_Grupa = 0;
    uint16_t TimeOut = 250;
    bool Echo_Odrzuc = false;
    uint16_t Echo_TimeOut = 200;
};

// One data set: blocks and the flash geometry they are written with.
class TFlashData
{
public:
    TBloki Bloki;
    TFlashInfo FlashInfo;

    void Clear();
    void ZapiszDoXML(xml::TqvXMLNode& nM) const;
    // zerosLeft: see TBloki::CzytajZXML.
    void CzytajZXML(const xml::TqvXMLNode& nM, uint64_t* zerosLeft = nullptr);
    // Kompaktuj, PodzielNaStrony(FlashInfo), UsunPuste: whole pages, in address order.
    void PrzygotujDaneDoProgramowania();
};

// The data sets of a package, owned.
class TFlashDatas
{
public:
    TFlashDatas() = default;
    TFlashDatas(const TFlashDatas&) = delete;
    TFlashDatas& operator=(const TFlashDatas&) = delete;
    TFlashDatas(TFlashDatas&&) = default;
    TFlashDatas& operator=(TFlashDatas&&) = default;

    int Count() const { return int(FItems.size()); }
    TFlashData& operator[](int i) { return *FItems[size_t(i)]; }
    const TFlashData& operator[](int i) const { return *FItems[size_t(i)]; }
    // A new empty set at the end.
    TFlashData& Add();
    void Delete(int i);
    void Clear() { FItems.clear(); }

    // nM is "FlashDatas": its "Items" is cleared and gets one "item" per set.
    void ZapiszDoXML(xml::TqvXMLNode& nM) const;
    // Appends the sets read from "Items" (every child, whatever its name). The zeros of
    // all their blocks together come from *zerosLeft (kMaxPackagePadding when none is
    // given); more throws xml::XmlError (Conversion).
    void CzytajZXML(const xml::TqvXMLNode& nM, bool DoClear, uint64_t* zerosLeft = nullptr);
    void Assign(const TFlashDatas& src);
    void Append(const TFlashDatas& src);

private:
    std::vector<std::unique_ptr<TFlashData>> FItems;
};

// The key packages are enciphered with unless the component is given another.
inline constexpr char kDefaultPackageKey[] = "pa81zr0kw5ue4ms9ly2tb6oc3nj7vi";

class Tpf_Firmware
{
public:
    Tpf_Firmware() = default;
    Tpf_Firmware(const Tpf_Firmware&) = delete;
    Tpf_Firmware& operator=(const Tpf_Firmware&) = delete;

    TProgInfo ProgInfo;
    TLoadInfo LoadInfo;
    TFlashDatas FlashDatas;

    // The key of the enciphered form (ANSI bytes); packages written with one key are read
    // only with the same key. Not part of the package, so Clear and Assign keep it.
    QByteArray PackageKey() const { return FPackageKey; }
    void SetPackageKey(const QByteArray& key) { FPackageKey = key; }

    // Empties the data sets and clears both info records.
    void Clear();
    // Through a temporary document.
    void Assign(const Tpf_Firmware& src);

    // nM is the "xFW" element; it is cleared first.
    void ZapiszDoXML(xml::TqvXMLNode& nM) const;
    // Clears, then reads (missing parts give cleared values). Throws xml::XmlError
    // (Conversion) for an impossible DataAsm date and for blocks that claim more than
    // kMaxPackagePadding bytes beyond their data together.
    void CzytajZXML(const xml::TqvXMLNode& nM);

    // The enciphered form: a marker and the document, enciphered as one stream from the
    // device's position 0 on. Throws xml::XmlError when the stream cannot be written.
    void ZapiszDoMS_Szyfr(QIODevice& Stream) const;
    QByteArray WriteToBytes_Enciphered() const;
    // false, and the package unchanged, for another key, a damaged stream or anything
    // that is not a package. When the key was right but the document is refused (it does
    // not parse, an impossible date, too many zeros), *why gets the reason; it is left
    // alone otherwise.
    bool CzytajZMS_Szyfr(QIODevice& Stream, QString* why = nullptr);
    bool ReadFromBytes_Enciphered(QByteArray data, QString* why = nullptr);

    // The plain document. Saving throws xml::XmlError when the file cannot be written.
    void ZapiszDoPliku(const QString& NazwaPliku) const;
    // A missing file gives a cleared package and false; false also when the text did not
    // parse completely (what was read is kept). A file that exists but cannot be opened,
    // and an impossible DataAsm date, throw xml::XmlError.
    bool CzytajZPliku(const QString& NazwaPliku);

    // Every data set cut into whole flash pages (TFlashData::PrzygotujDaneDoProgramowania).
    void PrzygotujDaneDoProgramowania();

private:
    QByteArray FPackageKey = kDefaultPackageKey;
};

} // namespace klv05::firmware

#endif
