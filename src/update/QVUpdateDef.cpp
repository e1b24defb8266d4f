/*
 * Converts the update descriptor and the list of file versions between records in memory and XML
 * trees. Loading from a file, stream, byte view or string first parses a document, then
 * ReadDocument finds the top element and passes it to CzytajZXML; saving runs the other way
 * through BuildDocument and ZapiszDoXML. The descriptor keeps its values in child elements, the
 * version list in attributes. Absent values become empty, false or zero instead of errors, so
 * callers must check the result for themselves.
 */
#include "update/QVUpdateDef.h"

#include "update/update_signature.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>

#include <limits>

namespace klv05::update {

using xml::TqvXML;
using xml::TqvXMLNode;

namespace {

const QString kUpdateDataTag = QStringLiteral("DaneUpdate");
const QString kQVU = QStringLiteral("QVU");

QString Text(const TqvXMLNode& node, const QString& name)
{
    return node.NodeValueDf(name, QString());
}

int32_t Int32(const TqvXMLNode& node, const QString& name)
{
    // Read in 64 bits so that an oversized number is seen before narrowing: 3000000000 exceeds
    // 2147483647 and gives 0, where a plain cast would wrap to -1294967296.
    const int64_t v = node.NodeValueDf(name, 0);
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        return 0; // does not fit the field: unreadable
    return int32_t(v);
}

// A positive decimal number; 0 for anything else.
int64_t PositiveNumber(const TqvXMLNode& node, const QString& name)
{
    bool ok = false;
    // The conversion clears ok on stray characters and on overflow, so "12a", "-5" and "0" all end
    // as 0, while " 42 " gives 42. Callers can therefore treat 0 as "not given".
    const qlonglong v = Text(node, name).trimmed().toLongLong(&ok);
    return ok && v > 0 ? int64_t(v) : 0;
}

void SetText(TqvXMLNode& parent, const QString& name, const QString& value)
{
    parent.ByName(name).SetValue(value);
}

// The first entry whose upper-cased PlikID equals the upper-cased id.
template <class Items>
auto FindById(Items& items, const QString& id) -> decltype(items.front().get())
{
    // With duplicate ids the earliest entry wins and later ones stay unreachable by id. The
    // pointer returned belongs to the list: it survives further additions, because entries are
    // separate heap objects, but not the removal of its entry.
    const QString key = id.toUpper();
    for (auto& item : items)
        if (item->PlikID.toUpper() == key)
            return item.get();
    return nullptr;
}

} // namespace

// ---- TPlikUpdate ----

void TPlikUpdate::Clear()
{
    PlikID.clear();
    Wersja.clear();
    Adres.clear();
    Pack = false;
    PlikPath.clear();
    DwnlSize = 0;
    ChangeLog.clear();
    Sha256.clear();
    ChangeLogSize = 0;
    ChangeLogSha256.clear();
}

void TPlikUpdate::CzytajZXML(const TqvXMLNode& nM)
{
    Clear();
    PlikID = Text(nM, QStringLiteral("PlikID"));
    Wersja = Text(nM, QStringLiteral("Wersja"));
    Adres = Text(nM, QStringLiteral("Adres"));
    Pack = nM.NodeValueDf(QStringLiteral("Pack"), false);
    PlikPath = Text(nM, QStringLiteral("PlikPath"));
    DwnlSize = Int32(nM, QStringLiteral("DwnlSize"));
    ChangeLog = Text(nM, QStringLiteral("ChangeLog"));
    // Trimmed so that line breaks or indentation around the element's text do not become part of
    // the hash. PlikID and the paths are kept exactly as read.
    Sha256 = Text(nM, QStringLiteral("Sha256")).trimmed();
    ChangeLogSize = PositiveNumber(nM, QStringLiteral("ChangeLogSize"));
    ChangeLogSha256 = Text(nM, QStringLiteral("ChangeLogSha256")).trimmed();
}

void TPlikUpdate::ZapiszDoXML(TqvXMLNode& nM) const
{
    nM.Append(QStringLiteral("PlikID"), PlikID);
    nM.Append(QStringLiteral("Wersja"), Wersja);
    nM.Append(QStringLiteral("Adres"), Adres);
    nM.Append(QStringLiteral("Pack"), Pack);
    nM.Append(QStringLiteral("PlikPath"), PlikPath);
    nM.Append(QStringLiteral("DwnlSize"), DwnlSize);
    nM.Append(QStringLiteral("ChangeLog"), ChangeLog);
    // After the seven of every descriptor, so readers that know only those skip it.
    nM.Append(QStringLiteral("Sha256"), Sha256);
    // The two are written as a pair as soon as either is set, so a hash with size 0 still comes
    // with its size. An entry without both gets neither element.
    if (ChangeLogSize > 0 || !ChangeLogSha256.isEmpty()) {
        nM.Append(QStringLiteral("ChangeLogSize"), ChangeLogSize);
        nM.Append(QStringLiteral("ChangeLogSha256"), ChangeLogSha256);
    }
}

// ---- TPlikiUpdate ----

TPlikUpdate& TPlikiUpdate::Add()
{
    FItems.push_back(std::make_unique<TPlikUpdate>());
    // The reference stays good while more entries are added, since the list moves only the owning
    // pointers.
    return *FItems.back();
}

TPlikUpdate* TPlikiUpdate::Znajdz(const QString& PlikID)
{
    return FindById(FItems, PlikID);
}

const TPlikUpdate* TPlikiUpdate::Znajdz(const QString& PlikID) const
{
    return FindById(FItems, PlikID);
}

// ---- TDaneUpdate ----

void TDaneUpdate::Clear()
{
    Info.Clear();
    ExtraData.Clear();
    Pliki.Clear();
}

void TDaneUpdate::CzytajZXML(const TqvXMLNode& nM)
{
    Clear();
    // Each section is optional; a missing one leaves what Clear set.
    if (const TqvXMLNode* info = nM.NodeByName(QStringLiteral("Info"))) {
        Info.ProgramID = Text(*info, QStringLiteral("ProgramID"));
        Info.Numer = PositiveNumber(*info, QStringLiteral("Numer"));
        Info.WaznyDo = ParseExpiry(Text(*info, QStringLiteral("WaznyDo")));
    }
    if (const TqvXMLNode* extra = nM.NodeByName(QStringLiteral("ExtraData")))
        ExtraData.RedirectProgramID = Text(*extra, QStringLiteral("RedirectProgramID"));
    const TqvXMLNode* files = nM.NodeByName(QStringLiteral("Pliki"));
    const TqvXMLNode* items = files ? files->NodeByName(QStringLiteral("items")) : nullptr;
    // A descriptor without Pliki or items ends as an empty list, with no error raised.
    if (items == nullptr)
        return;
    // Every element is one entry, whatever it is called; comments and the like are none.
    for (const auto& child : items->Children())
        if (child->NodeType == xml::nNormal)
            Pliki.Add().CzytajZXML(*child);
}

void TDaneUpdate::ZapiszDoXML(TqvXMLNode& nM) const
{
    TqvXMLNode& info = nM.ByName(QStringLiteral("Info"));
    SetText(info, QStringLiteral("ProgramID"), Info.ProgramID);
    // After ProgramID, so readers that know only that one skip them.
    if (Info.Numer > 0)
        SetText(info, QStringLiteral("Numer"), QString::number(Info.Numer));
    if (Info.WaznyDo.isValid())
        SetText(info, QStringLiteral("WaznyDo"), FormatExpiry(Info.WaznyDo));
    SetText(nM.ByName(QStringLiteral("ExtraData")), QStringLiteral("RedirectProgramID"),
            ExtraData.RedirectProgramID);
    TqvXMLNode& files = nM.ByName(QStringLiteral("Pliki"));
    // Emptied first because Append adds a node each time; otherwise writing twice into one tree
    // would leave two items lists.
    files.Clear();
    TqvXMLNode* items = files.Append(QStringLiteral("items"));
    for (int i = 0; i < Pliki.Count(); ++i)
        Pliki[i].ZapiszDoXML(*items->Append(QStringLiteral("item")));
}

void TDaneUpdate::ReadDocument(TqvXML& doc)
{
    // Cleared before the lookup, so a document lacking the expected top element gives an empty
    // record, not the previous content.
    Clear();
    if (const TqvXMLNode* top = doc.NodeByName(kUpdateDataTag, false))
        CzytajZXML(*top);
}

void TDaneUpdate::BuildDocument(TqvXML& doc) const
{
    ZapiszDoXML(doc.ByName(kUpdateDataTag));
}

void TDaneUpdate::CzytajZeStrumienia(QIODevice& ms)
{
    TqvXML doc;
    // A normal return does not prove that the document was complete: a truncated one can leave
    // just its leading entries.
    doc.LoadFromStream(ms, false); // read as far as the parser got
    ReadDocument(doc);
}

void TDaneUpdate::ReadFromBytes(QByteArrayView bytes)
{
    TqvXML doc;
    doc.LoadFromBytes(bytes, false);
    ReadDocument(doc);
}

void TDaneUpdate::CzytajZPliku(const QString& NazwaPliku)
{
    QFile f(NazwaPliku);
    // Throws before anything is cleared, so a file that cannot be opened leaves the record as it
    // was.
    if (!f.open(QIODevice::ReadOnly))
        throw xml::XmlError(xml::XmlError::Kind::File,
                            QStringLiteral("Cannot open %1: %2").arg(NazwaPliku, f.errorString()));
    CzytajZeStrumienia(f);
}

void TDaneUpdate::ZapiszDoStrumienia(QIODevice& ms) const
{
    TqvXML doc;
    BuildDocument(doc);
    doc.SaveToStream(ms);
}

void TDaneUpdate::ZapiszDoPliku(const QString& NazwaPliku, bool ZapiszZPustymi) const
{
    TqvXML doc;
    // Set on the document before it is saved; ZapiszDoStrumienia keeps the document's defaults
    // instead.
    doc.SetSaveEmptyNode(ZapiszZPustymi);
    doc.SetSaveEmptyAttr(ZapiszZPustymi);
    BuildDocument(doc);
    doc.SaveToFile(NazwaPliku);
}

// ---- TPlikVerInfo ----

void TPlikVerInfo::CzytajZXML(const TqvXMLNode& nM)
{
    PlikID = nM.Attr.AttrValueDf(QStringLiteral("ID"), QString());
    Wersja = nM.Attr.AttrValueDf(QStringLiteral("Wersja"), QString());
}

void TPlikVerInfo::ZapiszDoXML(TqvXMLNode& nM) const
{
    // Old attributes go first, so that writing to a used node does not repeat ID and Wersja.
    nM.Attr.Clear();
    nM.Attr.Append(QStringLiteral("ID"), PlikID);
    nM.Attr.Append(QStringLiteral("Wersja"), Wersja);
}

// ---- TPlikVer ----

void TPlikVer::Add(const QString& PlikID, const QString& Wersja)
{
    // Does not look for an existing id. SetWersja is the call that updates an entry in place; a
    // duplicate added here would be hidden behind the first.
    FItems.push_back(std::make_unique<TPlikVerInfo>(PlikID, Wersja));
}

TPlikVerInfo* TPlikVer::Znajdz(const QString& PlikID)
{
    return FindById(FItems, PlikID);
}

const TPlikVerInfo* TPlikVer::Znajdz(const QString& PlikID) const
{
    return FindById(FItems, PlikID);
}

QString TPlikVer::Wersja(const QString& PlikID) const
{
    const TPlikVerInfo* p = Znajdz(PlikID);
    // An empty result means either an unknown id or an entry whose version is empty; use Znajdz to
    // tell them apart.
    return p ? p->Wersja : QString();
}

void TPlikVer::SetWersja(const QString& PlikID, const QString& Wersja)
{
    if (TPlikVerInfo* p = Znajdz(PlikID)) {
        // The match ignores case, so the entry also takes the caller's spelling: setting "App.EXE"
        // over "app.exe" renames it and adds nothing.
        p->PlikID = PlikID;
        p->Wersja = Wersja;
    } else {
        Add(PlikID, Wersja);
    }
}

void TPlikVer::CzytajZXML(const TqvXMLNode& node)
{
    Clear();
    for (const auto& child : node.Children()) {
        // Only elements count as entries, whatever their name; one without an ID is still kept,
        // with an empty id.
        if (child->NodeType != xml::nNormal)
            continue;
        auto entry = std::make_unique<TPlikVerInfo>();
        entry->CzytajZXML(*child);
        FItems.push_back(std::move(entry));
    }
}

void TPlikVer::ZapiszDoXML(TqvXMLNode& node) const
{
    for (const auto& item : FItems)
        item->ZapiszDoXML(*node.Append(QStringLiteral("Plik")));
}

void TPlikVer::ReadDocument(const TqvXML& doc)
{
    Clear();
    if (const TqvXMLNode* top = doc.MainNode().NodeByName(kQVU))
        CzytajZXML(*top);
}

void TPlikVer::BuildDocument(TqvXML& doc) const
{
    ZapiszDoXML(*doc.Append(kQVU));
}

void TPlikVer::CzytajZPliku(const QString& NazwaPliku)
{
    // Cleared ahead of the load, so old versions never outlive a missing file, which counts as an
    // empty list here, unlike in TDaneUpdate::CzytajZPliku.
    Clear();
    if (!QFileInfo::exists(NazwaPliku))
        return;
    TqvXML doc;
    doc.LoadFromFile(NazwaPliku);
    ReadDocument(doc);
}

void TPlikVer::ZapiszDoPliku(const QString& NazwaPliku) const
{
    TqvXML doc;
    BuildDocument(doc);
    doc.SaveToFile(NazwaPliku);
}

QString TPlikVer::ZapiszDoString() const
{
    TqvXML doc;
    BuildDocument(doc);
    return doc.SaveToString(true);
}

void TPlikVer::CzytajZString(const QString& Value)
{
    TqvXML doc;
    // The list is cleared only afterwards, in ReadDocument, so if parsing throws, the former
    // entries remain.
    doc.LoadFromString(Value, true);
    ReadDocument(doc);
}

} // namespace klv05::update
