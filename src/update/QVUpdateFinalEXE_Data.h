#ifndef KLV05_UPDATE_QVUPDATEFINALEXE_DATA_H
#define KLV05_UPDATE_QVUPDATEFINALEXE_DATA_H

// The post-update script: a list of file operations that the configurator writes and the
// update finaliser performs after the configurator has ended. One implementation for both
// programs; the finaliser links this and the XML unit, nothing else of the configurator.

#include "xml/qvXML.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace klv05::update {

// One operation of the script. Each item is tried whatever became of the one before;
// Execute tells whether it did what it says.
class TItem
{
public:
    virtual ~TItem() = default;
    // From the attributes of nM; missing ones read empty, false or 0.
    virtual void CzytajZXML(const xml::TqvXMLNode& nM) = 0;
    // Names nM after ID(); each kind then writes its attributes.
    virtual void ZapiszDoXML(xml::TqvXMLNode& nM) const;
    virtual QString ID() const = 0;
    virtual bool Execute() = 0;
    // Puts Kat (with a "/" appended when it lacks one) before the item's paths.
    virtual void DodajKatalogDoSciezek(const QString& Kat) = 0;
};

class TItem_DelFile : public TItem
{
public:
    static QString ClassID() { return QStringLiteral("DelFile"); }
    TItem_DelFile() = default;
    explicit TItem_DelFile(const QString& APlik) : Plik(APlik) {}
    void CzytajZXML(const xml::TqvXMLNode& nM) override;
    void ZapiszDoXML(xml::TqvXMLNode& nM) const override;
    QString ID() const override { return ClassID(); }
    // False when the file exists and stays.
    bool Execute() override;
    void DodajKatalogDoSciezek(const QString& Kat) override;

    QString Plik;
};

class TItem_CopyFile : public TItem
{
public:
    static QString ClassID() { return QStringLiteral("CopyFile"); }
    TItem_CopyFile() = default;
    TItem_CopyFile(const QString& ASrc, const QString& ADest, bool AMove)
        : Src(ASrc), Dest(ADest), Move(AMove)
    {
    }
    void CzytajZXML(const xml::TqvXMLNode& nM) override;
    void ZapiszDoXML(xml::TqvXMLNode& nM) const override;
    QString ID() const override { return ClassID(); }
    // Creates Dest's folder, then moves or copies Src there, over Dest: Dest is replaced
    // only once the new content is complete, so it ends up as the whole old file or the
    // whole new one (content crosses file systems through a synced temporary file in
    // Dest's folder that is renamed into place). A missing Src fails and leaves Dest as
    // it was; so does a Dest whose folder is reached through a symbolic link (the
    // configurator writes real paths, so a link there was put in since).
    bool Execute() override;
    void DodajKatalogDoSciezek(const QString& Kat) override;

    QString Src;
    QString Dest;
    bool Move = false;
};

class TItem_ShellExecute : public TItem
{
public:
    static QString ClassID() { return QStringLiteral("ShellExecute"); }
    TItem_ShellExecute() = default;
    TItem_ShellExecute(const QString& Aoper, const QString& AFileName, const QString& AParams,
                       int32_t AShowCmd)
        : oper(Aoper), FileName(AFileName), Params(AParams), ShowCmd(AShowCmd)
    {
    }
    void CzytajZXML(const xml::TqvXMLNode& nM) override;
    void ZapiszDoXML(xml::TqvXMLNode& nM) const override;
    QString ID() const override { return ClassID(); }
    // "open" (or no verb) starts FileName with Params (DecodeParams) and does not wait for
    // it; false when FileName is not an executable file or does not start. Other verbs
    // have no meaning here and do nothing.
    bool Execute() override;
    void DodajKatalogDoSciezek(const QString& Kat) override;

    QString oper;
    QString FileName;
    QString Params;
    int32_t ShowCmd = 0; // kept for the file format; a started program shows itself
};

// Params of a ShellExecute: a list of arguments written as a JSON array of strings
// (["-x","a b",""]), which keeps empty arguments, spaces, quotes and line breaks; an empty
// list is an empty text. Text that is no such array is split like a shell command line.
QString EncodeParams(const QStringList& args);
QStringList DecodeParams(const QString& params);

// The item kinds by identifier, process-wide: DelFile, CopyFile, ShellExecute.
struct TItemInfo
{
    std::function<std::unique_ptr<TItem>()> Create;
    QString ID; // upper case
};

class TItemInfoList
{
public:
    static const TItemInfoList& Instance();
    // The kind whose ID equals the argument ignoring letter case; nullptr when none.
    const TItemInfo* Znajdz(const QString& ID) const;

private:
    TItemInfoList();
    std::vector<TItemInfo> FItems;
};

class TQVUpdateFinalEXE_Data
{
public:
    bool Aktualizacja = true; // false: a roll-back

    void Add(std::unique_ptr<TItem> item) { FItems.push_back(std::move(item)); }
    int Count() const { return int(FItems.size()); }
    TItem& operator[](int i) { return *FItems[size_t(i)]; }
    const TItem& operator[](int i) const { return *FItems[size_t(i)]; }
    void Clear() { FItems.clear(); }

    // Every item in turn; whether every one succeeded. When putting a file in place fails
    // after an earlier item of the script moved the old one aside, the old one is moved
    // back.
    bool Execute();
    void DodajKatalogDoSciezek(const QString& Kat);

    // A missing file reads nothing (an empty roll-back); an unknown item ends the reading.
    // Throws xml::XmlError when the file exists but cannot be read.
    void CzytajZPliku(const QString& NazwaPliku);
    // Nothing happens for an empty name. Throws xml::XmlError when it cannot be written.
    void ZapiszDoPliku(const QString& NazwaPliku) const;
    // The same document in memory.
    void ReadFromBytes(QByteArrayView bytes);
    QByteArray WriteToBytes() const;

private:
    void ReadDocument(const xml::TqvXML& doc);
    void BuildDocument(xml::TqvXML& doc) const;

    std::vector<std::unique_ptr<TItem>> FItems;
};

} // namespace klv05::update

#endif
