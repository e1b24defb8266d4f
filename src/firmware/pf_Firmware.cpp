/*
 * Moves a firmware package between its objects in memory and an XML document, which is stored as
 * plain text or enciphered behind a four-byte marker. Each part writes and reads its own element,
 * and the package strings the parts together under "xFW". Copying also goes through a temporary
 * document, so the XML code decides what a copy contains. Readers clear their object first and
 * then use its defaults for what the document lacks. Preparing for programming is a separate step
 * that changes the loaded blocks in place.
 */
#include "firmware/pf_Firmware.h"

#include "firmware/Diamond.h"
#include "xml/qvXML.h"

#include <QIODevice>

namespace klv05::firmware {

namespace {

using xml::TqvXMLNode;

// Readers look elements up without creating them; a missing element reads like an empty
// one.
const TqvXMLNode& Child(const TqvXMLNode& parent, const QString& name)
{
    // Static because the function returns a reference, which must outlive the call; one empty node
    // serves all callers.
    static const TqvXMLNode kEmpty;
    const TqvXMLNode* node = parent.NodeByName(name);
    return node != nullptr ? *node : kEmpty;
}

// T is deduced from the field passed as current, which is also the default. Since callers clear
// their object first, a missing TimeOut reads as 250.
template <class T>
T IntDf(const TqvXMLNode& nM, const QString& name, T current)
{
    return T(nM.NodeValueDf(name, int64_t(current)));
}

// A number of days, or else a "yyyy.mm.dd hh:nn:ss" text read field by field.
framework::TDateTime ReadDataAsm(const TqvXMLNode& nM)
{
    // The default of -1 marks a value that is not a number of days; a negative number takes the
    // text path as well.
    const double days = nM.NodeValueDf(QStringLiteral("DataAsm"), -1.0);
    if (days >= 0)
        return days;
    const QString text = nM.NodeValueDf(QStringLiteral("DataAsm"), QString());
    // A part that is not a number becomes -1. One such part drops the whole date or the whole time
    // below, without an error.
    const auto field = [&](qsizetype pos, qsizetype len) {
        const std::optional<int64_t> v = xml::TextToInt(QStringView(text).mid(pos, len));
        return v ? int(*v) : -1;
    };
    // The offsets skip the separators without checking them. "2024.03.05 12:00:00" gives day 45356
    // plus 0.5 for noon.
    const int y = field(0, 4), mo = field(5, 2), d = field(8, 2);
    const int h = field(11, 2), mi = field(14, 2), s = field(17, 2);
    framework::TDateTime result = 0;
    // Only numbers that form no real date, such as month 13, throw; a date dropped for an
    // unreadable part leaves 0.
    if (y >= 0 && mo >= 0 && d >= 0 && !framework::TryEncodeDate(y, mo, d, result))
        throw xml::XmlError(xml::XmlError::Kind::Conversion,
                            QStringLiteral("'%1' is not a valid date").arg(text));
    if (h >= 0 && mi >= 0 && s >= 0) {
        framework::TDateTime time = 0;
        if (!framework::TryEncodeTime(h, mi, s, 0, time))
            throw xml::XmlError(xml::XmlError::Kind::Conversion,
                                QStringLiteral("'%1' is not a valid time").arg(text));
        result += time;
    }
    return result;
}

// The first four bytes of an enciphered package, once deciphered: "xFW" and a version.
constexpr uint32_t kSzyfrMarker = 0x01574678u;

} // namespace

// --- TProgInfo ---

void TProgInfo::ZapiszDoXML(TqvXMLNode& nM) const
{
    // These element names are the stored format. CzytajZXML looks up the same strings, so a name
    // changed on one side only would read back as its default.
    nM.ByName(QStringLiteral("DataAsm")).SetValueExt(DataAsm);
    nM.ByName(QStringLiteral("Wersja")).SetValueInt(Wersja);
    nM.ByName(QStringLiteral("Koment")).SetValue(Koment);
    nM.ByName(QStringLiteral("ID_Odbiorca")).SetValueInt(ID_Odbiorca);
    nM.ByName(QStringLiteral("ID_Projekt")).SetValueInt(ID_Projekt);
    nM.ByName(QStringLiteral("ID_Program")).SetValueInt(ID_Program);
    nM.ByName(QStringLiteral("Nazwa")).SetValue(Nazwa);
    nM.ByName(QStringLiteral("HW_Wersja_MAIN")).SetValueInt(HW_Wersja_MAIN);
    nM.ByName(QStringLiteral("HW_Wersja_POM")).SetValueInt(HW_Wersja_POM);
}

void TProgInfo::CzytajZXML(const TqvXMLNode& nM)
{
    Clear();
    DataAsm = ReadDataAsm(nM);
    Wersja = IntDf(nM, QStringLiteral("Wersja"), Wersja);
    Koment = nM.NodeValueDf(QStringLiteral("Koment"), Koment);
    ID_Odbiorca = IntDf(nM, QStringLiteral("ID_Odbiorca"), ID_Odbiorca);
    ID_Projekt = IntDf(nM, QStringLiteral("ID_Projekt"), ID_Projekt);
    ID_Program = IntDf(nM, QStringLiteral("ID_Program"), ID_Program);
    Nazwa = nM.NodeValueDf(QStringLiteral("Nazwa"), Nazwa);
    HW_Wersja_MAIN = IntDf(nM, QStringLiteral("HW_Wersja_MAIN"), HW_Wersja_MAIN);
    HW_Wersja_POM = IntDf(nM, QStringLiteral("HW_Wersja_POM"), HW_Wersja_POM);
}

QString TProgInfo::IDToString() const
{
    // The widths are minimums: project 12345 prints in full, as in "01.12345.02".
    return QString::asprintf("%.2d.%.4d.%.2d", int(ID_Odbiorca), int(ID_Projekt), int(ID_Program));
}

QString TProgInfo::DataAsmToString() const
{
    return framework::FormatDateTimeSeconds(DataAsm);
}

// --- TLoadInfo ---

void TLoadInfo::ZapiszDoXML(TqvXMLNode& nM) const
{
    nM.ByName(QStringLiteral("Adres")).SetValueInt(Adres);
    nM.ByName(QStringLiteral("AdresMoznaZm")).SetValueBool(AdresMoznaZm);
    nM.ByName(QStringLiteral("PortCfg")).SetValue(PortCfg);
    nM.ByName(QStringLiteral("PortCfg_PokazKonf")).SetValueBool(PortCfg_PokazKonf);
    nM.ByName(QStringLiteral("BL_BaudRates")).SetValue(BL_BaudRates);
    nM.ByName(QStringLiteral("NajpierwProg")).SetValueBool(NajpierwProg);
    nM.ByName(QStringLiteral("BL_BaudFast")).SetValueInt(BL_BaudFast);
    nM.ByName(QStringLiteral("BL_Adres")).SetValueInt(BL_Adres);
    nM.ByName(QStringLiteral("UpdateType")).SetValueInt(UpdateType);
    // The slave settings are attributes of one child element, not elements of their own, and the
    // reader has to fetch them through Attr as well.
    TqvXMLNode& slave = nM.ByName(QStringLiteral("Slave"));
    slave.Attr.ByName(QStringLiteral("On")).SetValueBool(Slave_On);
    slave.Attr.ByName(QStringLiteral("Adres")).SetValueInt(Slave_Adres);
    slave.Attr.ByName(QStringLiteral("Grupa")).SetValueInt(Slave_Grupa);
    nM.ByName(QStringLiteral("TimeOut")).SetValueInt(TimeOut);
    nM.ByName(QStringLiteral("Echo_Odrzuc")).SetValueBool(Echo_Odrzuc);
    nM.ByName(QStringLiteral("Echo_TimeOut")).SetValueInt(Echo_TimeOut);
}

void TLoadInfo::CzytajZXML(const TqvXMLNode& nM)
{
    Clear();
    Adres = IntDf(nM, QStringLiteral("Adres"), Adres);
    AdresMoznaZm = nM.NodeValueDf(QStringLiteral("AdresMoznaZm"), AdresMoznaZm);
    PortCfg = nM.NodeValueDf(QStringLiteral("PortCfg"), PortCfg);
    PortCfg_PokazKonf = nM.NodeValueDf(QStringLiteral("PortCfg_PokazKonf"), PortCfg_PokazKonf);
    BL_BaudRates = nM.NodeValueDf(QStringLiteral("BL_BaudRates"), BL_BaudRates);
    NajpierwProg = nM.NodeValueDf(QStringLiteral("NajpierwProg"), NajpierwProg);
    BL_BaudFast = IntDf(nM, QStringLiteral("BL_BaudFast"), BL_BaudFast);
    BL_Adres = IntDf(nM, QStringLiteral("BL_Adres"), BL_Adres);
    // The bootloader is handed this number; one it does not know is not passed on.
    const int64_t type = nM.NodeValueDf(QStringLiteral("UpdateType"), int64_t(UpdateType));
    // The range is tested on the 64-bit value, before the cast: 256 cut to a byte first would be 0
    // and pass as utNorm. A refused number leaves the default set by Clear.
    if (type >= utNorm && type <= utBtldr_noID)
        UpdateType = TUpdateType(type);
    const TqvXMLNode& slave = Child(nM, QStringLiteral("Slave"));
    Slave_On = slave.Attr.AttrValueDf(QStringLiteral("On"), Slave_On);
    Slave_Adres = uint8_t(slave.Attr.AttrValueDf(QStringLiteral("Adres"), int64_t(Slave_Adres)));
    Slave_Grupa = uint8_t(slave.Attr.AttrValueDf(QStringLiteral("Grupa"), int64_t(Slave_Grupa)));
    TimeOut = IntDf(nM, QStringLiteral("TimeOut"), TimeOut);
    Echo_Odrzuc = nM.NodeValueDf(QStringLiteral("Echo_Odrzuc"), Echo_Odrzuc);
    Echo_TimeOut = IntDf(nM, QStringLiteral("Echo_TimeOut"), Echo_TimeOut);
}

// --- TFlashData, TFlashDatas ---

void TFlashData::Clear()
{
    Bloki.Clear();
    FlashInfo.Clear();
}

void TFlashData::ZapiszDoXML(TqvXMLNode& nM) const
{
    Bloki.ZapiszDoXML(nM.ByName(QStringLiteral("Bloki")));
    FlashInfo.ZapiszDoXML(nM.ByName(QStringLiteral("FlashInfo")));
}

void TFlashData::CzytajZXML(const TqvXMLNode& nM, uint64_t* zerosLeft)
{
    Clear();
    // The counter is handed on, not restarted, so the blocks of several sets draw on one
    // allowance.
    Bloki.CzytajZXML(Child(nM, QStringLiteral("Bloki")), zerosLeft);
    FlashInfo.CzytajZXML(Child(nM, QStringLiteral("FlashInfo")));
}

void TFlashData::PrzygotujDaneDoProgramowania()
{
    // FlashInfo must already hold the right geometry here, because the pages are cut by it. The
    // blocks are replaced in place.
    Bloki.Kompaktuj();
    Bloki.PodzielNaStrony(FlashInfo);
    Bloki.UsunPuste();
}

TFlashData& TFlashDatas::Add()
{
    // Each set has its own allocation, so a reference returned here stays valid when the vector
    // grows, until that set is deleted or the list is cleared.
    FItems.push_back(std::make_unique<TFlashData>());
    return *FItems.back();
}

void TFlashDatas::Delete(int i)
{
    // An index out of range is ignored here, whereas operator[] does not check its index.
    if (i >= 0 && i < Count())
        FItems.erase(FItems.begin() + i);
}

void TFlashDatas::ZapiszDoXML(TqvXMLNode& nM) const
{
    TqvXMLNode& items = nM.ByName(QStringLiteral("Items"));
    // Writing twice into the same node must not leave the earlier items beside the new ones.
    items.Clear();
    for (const auto& set : FItems)
        set->ZapiszDoXML(*items.Append(QStringLiteral("item")));
}

void TFlashDatas::CzytajZXML(const TqvXMLNode& nM, bool DoClear, uint64_t* zerosLeft)
{
    // The fallback allowance lives for this one call and is shared by all sets read in it; the
    // next call without a counter starts with a full one.
    uint64_t own = kMaxPackagePadding;
    if (zerosLeft == nullptr)
        zerosLeft = &own;
    if (DoClear)
        Clear();
    // A set joins the list before it is read, so an exception leaves it there partly filled, along
    // with the sets before it.
    for (const auto& child : Child(nM, QStringLiteral("Items")).Children())
        Add().CzytajZXML(*child, zerosLeft);
}

// A deep copy by way of XML, since the list itself cannot be copied. The document is complete
// before CzytajZXML clears the list, so assigning a list to itself keeps its sets.
void TFlashDatas::Assign(const TFlashDatas& src)
{
    xml::TqvXML doc;
    TqvXMLNode& node = doc.ByName(QStringLiteral("FlashDatas"));
    src.ZapiszDoXML(node);
    CzytajZXML(node, true);
}

void TFlashDatas::Append(const TFlashDatas& src)
{
    xml::TqvXML doc;
    TqvXMLNode& node = doc.ByName(QStringLiteral("FlashDatas"));
    src.ZapiszDoXML(node);
    // Without the clearing, the sets read are added behind the present ones. The source was
    // written out beforehand, so a list of two sets appended to itself ends with four.
    CzytajZXML(node, false);
}

// --- Tpf_Firmware ---

void Tpf_Firmware::Clear()
{
    FlashDatas.Clear();
    ProgInfo.Clear();
    LoadInfo.Clear();
}

// Copies what ZapiszDoXML writes and CzytajZXML reads, nothing else: a new field has to be added
// to both or it is lost here too.
void Tpf_Firmware::Assign(const Tpf_Firmware& src)
{
    xml::TqvXML doc;
    TqvXMLNode& node = doc.ByName(QStringLiteral("xFW"));
    src.ZapiszDoXML(node);
    CzytajZXML(node);
}

void Tpf_Firmware::ZapiszDoXML(TqvXMLNode& nM) const
{
    // Removes whatever the node held, so no element of an earlier package survives in the
    // document.
    nM.Clear();
    nM.Append(QString(), QStringLiteral("pf_Firmware"), xml::nComment);
    ProgInfo.ZapiszDoXML(nM.ByName(QStringLiteral("ProgInfo")));
    LoadInfo.ZapiszDoXML(nM.ByName(QStringLiteral("LoadInfo")));
    FlashDatas.ZapiszDoXML(nM.ByName(QStringLiteral("FlashDatas")));
}

void Tpf_Firmware::CzytajZXML(const TqvXMLNode& nM)
{
    Clear();
    ProgInfo.CzytajZXML(Child(nM, QStringLiteral("ProgInfo")));
    LoadInfo.CzytajZXML(Child(nM, QStringLiteral("LoadInfo")));
    FlashDatas.CzytajZXML(Child(nM, QStringLiteral("FlashDatas")), true);
}

QByteArray Tpf_Firmware::WriteToBytes_Enciphered() const
{
    xml::TqvXML doc;
    ZapiszDoXML(doc.ByName(QStringLiteral("xFW")));
    // The marker is laid down lowest byte first, 78 46 57 01, whatever the byte order of the
    // machine. ReadFromBytes_Enciphered puts it together in the same order.
    QByteArray data(4, '\0');
    for (int k = 0; k < 4; ++k)
        data[k] = char(kSzyfrMarker >> (8 * k));
    data += doc.SaveToBytes();
    // Marker and document are enciphered in one go, so the reader must decipher the whole before
    // it can look at the first four bytes.
    EncipherBytes(data, FPackageKey);
    return data;
}

void Tpf_Firmware::ZapiszDoMS_Szyfr(QIODevice& Stream) const
{
    const QByteArray data = WriteToBytes_Enciphered();
    // A failed seek skips the write, and a partial write counts as a failure too.
    if (!Stream.seek(0) || Stream.write(data) != data.size())
        throw xml::XmlError(xml::XmlError::Kind::Stream,
                            QStringLiteral("Firmware package: cannot write the stream: %1").arg(Stream.errorString()));
}

bool Tpf_Firmware::ReadFromBytes_Enciphered(QByteArray data, QString* why)
{
    // The array was passed by value, so deciphering in place does not touch the caller's bytes.
    DecipherBytes(data, FPackageKey);
    if (data.size() < 4)
        return false;
    uint32_t marker = 0;
    for (int k = 0; k < 4; ++k)
        marker |= uint32_t(uint8_t(data[k])) << (8 * k);
    // This comparison is what tells the right key from a wrong one. The reason is left unset, as
    // the data may not be a package at all.
    if (marker != kSzyfrMarker)
        return false;
    // Read into a copy, so a damaged document leaves this package as it was.
    Tpf_Firmware read;
    const auto refuse = [why](const QString& reason) {
        if (why != nullptr)
            *why = reason;
        return false;
    };
    try {
        xml::TqvXML doc;
        if (!doc.LoadFromBytes(QByteArrayView(data).sliced(4)))
            return refuse(QStringLiteral("Firmware package: the deciphered document does not parse"));
        // Looked up without creating it, so that a document of another kind is refused instead of
        // being read as an empty package.
        const TqvXMLNode* xfw = doc.MainNode().NodeByName(QStringLiteral("xFW"));
        if (xfw == nullptr)
            return refuse(QStringLiteral("Firmware package: the deciphered document has no xFW element"));
        read.CzytajZXML(*xfw);
    } catch (const xml::XmlError& e) {
        // Covers the errors thrown while fields are converted, such as an impossible date;
        // exceptions of other types pass through to the caller.
        return refuse(QString::fromStdString(e.what()));
    }
    // Reached only once everything has been read. The key is not taken over, because the temporary
    // package holds just the default one; the data sets are moved because they cannot be copied.
    ProgInfo = read.ProgInfo;
    LoadInfo = read.LoadInfo;
    FlashDatas = std::move(read.FlashDatas);
    return true;
}

bool Tpf_Firmware::CzytajZMS_Szyfr(QIODevice& Stream, QString* why)
{
    // A device that cannot be read or rewound gives false without a reason. Reading starts at
    // position 0, wherever the device stood before.
    if (!Stream.isReadable() || !Stream.seek(0))
        return false;
    return ReadFromBytes_Enciphered(Stream.readAll(), why);
}

void Tpf_Firmware::ZapiszDoPliku(const QString& NazwaPliku) const
{
    xml::TqvXML doc;
    ZapiszDoXML(doc.ByName(QStringLiteral("xFW")));
    doc.SaveToFile(NazwaPliku);
}

bool Tpf_Firmware::CzytajZPliku(const QString& NazwaPliku)
{
    xml::TqvXML doc;
    const bool loaded = doc.LoadFromFile(NazwaPliku);
    // Runs even when loading failed, to keep what was parsed or leave a cleared package. Unlike
    // the enciphered readers, this one replaces the old contents in either case.
    CzytajZXML(doc.ByName(QStringLiteral("xFW")));
    return loaded;
}

void Tpf_Firmware::PrzygotujDaneDoProgramowania()
{
    // Works in place, so a package saved afterwards holds the prepared pages, not the blocks as
    // they were loaded.
    for (int i = 0; i < FlashDatas.Count(); ++i)
        FlashDatas[i].PrzygotujDaneDoProgramowania();
}

} // namespace klv05::firmware
