/*
 * Turns the script into XML and back and carries it out. Reading looks up each child element of
 * "exe" in the process-wide registry, creates the matching item and lets it take its own
 * attributes; writing runs the same way back. Items use their paths as they stand, so
 * DodajKatalogDoSciezek has to come before Execute, and each further call puts one more folder in
 * front. Execute goes through the list in order and remembers moved files, so that a failed
 * replacement can be undone.
 */
#include "update/QVUpdateFinalEXE_Data.h"

#include "update/file_ops.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <map>

namespace klv05::update {

using xml::TqvXML;
using xml::TqvXMLNode;

namespace {

QString WithSlash(const QString& Kat)
{
    // "/opt/a" and "/opt/a/" both give "/opt/a/"; an empty Kat gives "/".
    return Kat.endsWith(u'/') ? Kat : Kat + u'/';
}

QString Attr(const TqvXMLNode& nM, const QString& name)
{
    return nM.Attr.AttrValueDf(name, QString());
}

// The nearest existing folder at or above path's folder.
QString NearestExistingFolder(const QString& path)
{
    QString dir = QFileInfo(path).absolutePath();
    // The root is its own parent, so without the test for "/" the loop might not end. For
    // "/a/b/c/f" with only "/a" there, dir goes "/a/b/c", "/a/b", "/a".
    while (!QFileInfo(dir).exists() && dir != QLatin1String("/"))
        dir = QFileInfo(dir).absolutePath();
    return QDir::cleanPath(dir);
}

} // namespace

void TItem::ZapiszDoXML(TqvXMLNode& nM) const
{
    nM.Name = ID();
}

// ---- DelFile ----

void TItem_DelFile::CzytajZXML(const TqvXMLNode& nM)
{
    Plik = Attr(nM, QStringLiteral("Plik"));
}

void TItem_DelFile::ZapiszDoXML(TqvXMLNode& nM) const
{
    TItem::ZapiszDoXML(nM);
    nM.Attr.Append(QStringLiteral("Plik"), Plik);
}

bool TItem_DelFile::Execute()
{
    // An empty Plik counts as done.
    return DeleteFileIfExists(Plik);
}

void TItem_DelFile::DodajKatalogDoSciezek(const QString& Kat)
{
    Plik = WithSlash(Kat) + Plik;
}

// ---- CopyFile ----

void TItem_CopyFile::CzytajZXML(const TqvXMLNode& nM)
{
    Src = Attr(nM, QStringLiteral("src"));
    Dest = Attr(nM, QStringLiteral("dest"));
    Move = nM.Attr.AttrValueDf(QStringLiteral("move"), false);
}

void TItem_CopyFile::ZapiszDoXML(TqvXMLNode& nM) const
{
    TItem::ZapiszDoXML(nM);
    nM.Attr.Append(QStringLiteral("src"), Src);
    nM.Attr.Append(QStringLiteral("dest"), Dest);
    nM.Attr.Append(QStringLiteral("move"), Move);
}

bool TItem_CopyFile::Execute()
{
    if (Dest.isEmpty() || Src.isEmpty() || !QFileInfo::exists(Src))
        return false;
    // Must come before mkpath, which would otherwise create folders on the far side of a link. The
    // canonical path equals the cleaned one only when no part of it is a link: with "/opt/app"
    // linking to "/srv/app", Dest "/opt/app/new/x" gives folder "/opt/app" but canonical
    // "/srv/app", and the item fails.
    const QString folder = NearestExistingFolder(Dest);
    if (QFileInfo(folder).canonicalFilePath() != folder)
        return false;
    QDir().mkpath(QFileInfo(Dest).absolutePath());
    return PlaceFile(Src, Dest, Move);
}

void TItem_CopyFile::DodajKatalogDoSciezek(const QString& Kat)
{
    Src = WithSlash(Kat) + Src;
    Dest = WithSlash(Kat) + Dest;
}

// ---- ShellExecute ----

void TItem_ShellExecute::CzytajZXML(const TqvXMLNode& nM)
{
    oper = Attr(nM, QStringLiteral("oper"));
    FileName = Attr(nM, QStringLiteral("FileName"));
    Params = Attr(nM, QStringLiteral("Params"));
    ShowCmd = int32_t(nM.Attr.AttrValueDf(QStringLiteral("ShowCmd"), 0));
}

void TItem_ShellExecute::ZapiszDoXML(TqvXMLNode& nM) const
{
    TItem::ZapiszDoXML(nM);
    nM.Attr.Append(QStringLiteral("oper"), oper);
    nM.Attr.Append(QStringLiteral("FileName"), FileName);
    nM.Attr.Append(QStringLiteral("Params"), Params);
    nM.Attr.Append(QStringLiteral("ShowCmd"), ShowCmd);
}

bool TItem_ShellExecute::Execute()
{
    // Nothing to start is a success, so such an item does not make the whole script fail.
    if (FileName.isEmpty() || !(oper.isEmpty() || oper.compare(QLatin1String("open"), Qt::CaseInsensitive) == 0))
        return true;
    const QFileInfo program(FileName);
    if (!program.isFile() || !program.isExecutable())
        return false;
    // True means only that the program started; its exit code is not seen here.
    return QProcess::startDetached(FileName, DecodeParams(Params));
}

void TItem_ShellExecute::DodajKatalogDoSciezek(const QString& Kat)
{
    // Only the program gets the folder; paths inside Params stay as written.
    FileName = WithSlash(Kat) + FileName;
}

QString EncodeParams(const QStringList& args)
{
    if (args.isEmpty())
        return {};
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(args)).toJson(QJsonDocument::Compact));
}

QStringList DecodeParams(const QString& params)
{
    // The bracket is only a hint, the parser decides: "[x] -v" is no JSON and is split into "[x]"
    // and "-v".
    if (params.trimmed().startsWith(u'[')) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(params.toUtf8(), &error);
        if (error.error == QJsonParseError::NoError && doc.isArray()) {
            QStringList args;
            bool strings = true;
            for (const QJsonValue& v : doc.array()) {
                // toString() gives an empty text for a number, so one member that is no string
                // rejects the array: ["a",1] is split as a command line instead of losing the 1.
                strings = strings && v.isString();
                args << v.toString();
            }
            if (strings)
                return args;
        }
    }
    return QProcess::splitCommand(params);
}

// ---- registry ----

TItemInfoList::TItemInfoList()
{
    // The identifiers are stored in upper case because Znajdz compares with an upper-cased key. A
    // kind not entered here ends the reading of a script at its element.
    FItems.push_back({[] { return std::make_unique<TItem_DelFile>(); }, TItem_DelFile::ClassID().toUpper()});
    FItems.push_back({[] { return std::make_unique<TItem_CopyFile>(); }, TItem_CopyFile::ClassID().toUpper()});
    FItems.push_back(
        {[] { return std::make_unique<TItem_ShellExecute>(); }, TItem_ShellExecute::ClassID().toUpper()});
}

const TItemInfoList& TItemInfoList::Instance()
{
    // Built on the first call and constant afterwards, so pointers handed out by Znajdz stay
    // valid.
    static const TItemInfoList list;
    return list;
}

const TItemInfo* TItemInfoList::Znajdz(const QString& ID) const
{
    const QString key = ID.toUpper();
    for (const TItemInfo& info : FItems)
        if (info.ID == key)
            return &info;
    return nullptr;
}

// ---- the script ----

bool TQVUpdateFinalEXE_Data::Execute()
{
    // Example: item 1 moves /a/x to /b/x, which stores "/a/x" -> "/b/x"; item 2 fails to put a new
    // file at /a/x, finds that key and moves /b/x back. Keys are compared as text, so both items
    // must spell the path alike.
    std::map<QString, QString> movedAside; // a file moved by an item -> where it went
    bool all = true;
    for (auto& item : FItems) {
        // Kept apart from the sum below: "all && item->Execute()" would skip every item after the
        // first failure.
        const bool ok = item->Execute();
        all = all && ok;
        auto* copy = dynamic_cast<TItem_CopyFile*>(item.get());
        if (copy == nullptr)
            continue;
        if (ok && copy->Move) {
            movedAside[copy->Src] = copy->Dest;
        } else if (!ok) {
            // The new file did not take the old one's place: the old one goes back.
            const auto it = movedAside.find(copy->Dest);
            // Only a vacant Dest is filled again, because PlaceFile would replace whatever stands
            // there.
            if (it != movedAside.end() && !QFileInfo::exists(copy->Dest) && QFileInfo::exists(it->second))
                PlaceFile(it->second, copy->Dest, true);
            // The entry is used up whether or not the file went back, so a second failure for the
            // same Dest does not try again.
            if (it != movedAside.end())
                movedAside.erase(it);
        }
    }
    return all;
}

void TQVUpdateFinalEXE_Data::DodajKatalogDoSciezek(const QString& Kat)
{
    for (auto& item : FItems)
        item->DodajKatalogDoSciezek(Kat);
}

void TQVUpdateFinalEXE_Data::ReadDocument(const TqvXML& doc)
{
    FItems.clear();
    // A document without this value reads as false, although a new object starts with true.
    Aktualizacja = doc.MainNode().NodeValueDf(QStringLiteral("Aktualizacja"), false);
    const TqvXMLNode* exe = doc.MainNode().NodeByName(QStringLiteral("exe"));
    if (exe == nullptr)
        return;
    for (const auto& child : exe->Children()) {
        if (child->NodeType != xml::nNormal)
            continue; // comments and the like are no items
        const TItemInfo* info = TItemInfoList::Instance().Znajdz(child->Name);
        // Items read so far are kept: DelFile, an unknown element, CopyFile leaves a script with
        // just the DelFile.
        if (info == nullptr)
            break; // the rest of the script is not ours to guess at
        std::unique_ptr<TItem> item = info->Create();
        item->CzytajZXML(*child);
        FItems.push_back(std::move(item));
    }
}

void TQVUpdateFinalEXE_Data::BuildDocument(TqvXML& doc) const
{
    doc.Append(QStringLiteral("Aktualizacja"), Aktualizacja);
    TqvXMLNode* exe = doc.Append(QStringLiteral("exe"));
    // Each node is appended without a name; TItem::ZapiszDoXML supplies it.
    for (const auto& item : FItems)
        item->ZapiszDoXML(*exe->Append(QString()));
}

void TQVUpdateFinalEXE_Data::CzytajZPliku(const QString& NazwaPliku)
{
    // Emptied before loading, so an exception leaves no items of an earlier script behind to be
    // executed.
    FItems.clear();
    TqvXML doc;
    doc.LoadFromFile(NazwaPliku);
    ReadDocument(doc);
}

void TQVUpdateFinalEXE_Data::ZapiszDoPliku(const QString& NazwaPliku) const
{
    if (NazwaPliku.isEmpty())
        return;
    TqvXML doc;
    BuildDocument(doc);
    doc.SaveToFile(NazwaPliku);
}

void TQVUpdateFinalEXE_Data::ReadFromBytes(QByteArrayView bytes)
{
    TqvXML doc;
    doc.LoadFromBytes(bytes);
    ReadDocument(doc);
}

QByteArray TQVUpdateFinalEXE_Data::WriteToBytes() const
{
    TqvXML doc;
    BuildDocument(doc);
    return doc.SaveToBytes();
}

} // namespace klv05::update
