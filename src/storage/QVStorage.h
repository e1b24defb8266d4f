#ifndef KLV05_STORAGE_QVSTORAGE_H
#define KLV05_STORAGE_QVSTORAGE_H

// TQVStorage: remembers a window's position, size and state, the global window scale,
// listed properties of the window's components ("cp.PortData") and free data of the window
// in a settings medium. The medium is given by a derived class (TQVDataStorageXml); the
// window by the window layer, through TFormAccess, which it hands over when the storage is
// created with a window as its owner (the window hooks' FormAccess, storage/window_hooks.h). Everything here runs in
// the main thread.
//
// Events (std::function members, called in the main thread):
//   BeforeCzytajWsz, AfterCzytajWsz, BeforeZapiszWsz, AfterZapiszWsz  around every read / save
//   AfterZmianaSkali  after the scale of this storage's window changed

#include <QObject>
#include <QRect>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace klv05::storage {
Q_NAMESPACE

// The three kinds of data of a section, each under its own child node.
enum TTypDanychZap { tzUserData, tzKomponenty, tzFormPoz };
Q_ENUM_NS(TTypDanychZap)

// sriKomponenty: window placement and component properties; sriZmienne: user data.
enum TSaveReadItem { sriKomponenty = 1 << 0, sriZmienne = 1 << 1 };
Q_DECLARE_FLAGS(TSaveReadItemSet, TSaveReadItem)
Q_FLAG_NS(TSaveReadItemSet)

enum TUserItemType { tiString, tiRawData };
Q_ENUM_NS(TUserItemType)

// A variable of the window kept in the settings: Data points to a QString (tiString) or to
// a buffer of Size bytes (tiRawData), owned by the caller and alive while registered.
struct TUserItemStore
{
    QString Nazwa;
    void* Data = nullptr;
    int32_t Size = 0;
    TUserItemType Typ = tiString;
};
using TItemsUserStore = std::vector<TUserItemStore>;

// Splits "component.property" at its first "."; false when there is none or either part is
// empty.
bool SplitKey(const QString& key, QString& component, QString& property);

// Where a window's frame goes so that it is not lost: a frame lying wholly above or below the
// desktop gets top 0, one wholly left or right of it left 0; one whose top (its title bar)
// is above the desktop comes down to the desktop's top; any other partly on it stays.
QPoint KeptOnDesktop(const QRect& frame, const QRect& desktop);

// What the storage needs of its window. The window layer implements it over a real window.
class TFormAccess
{
public:
    virtual ~TFormAccess() = default;
    // The normal (restored) placement: the frame's top-left corner and the client area's
    // size (what the settings file keeps as Left/Top and Width/Height).
    virtual QRect Placement() const = 0;
    // Sizes the client area.
    virtual void SetSize(const QSize& size) = 0;
    // Puts the frame's top-left corner there. Only windows whose storage keeps the position
    // are moved: a moved window is no longer placed by the window system (a dialog is no
    // longer centred on its owner).
    virtual void MoveFrameTo(const QPoint& topLeft) = 0;
    // 0 normal, 1 minimised, 2 maximised.
    virtual int State() const = 0;
    virtual void SetState(int state) = 0;
    // The user can resize the window.
    virtual bool Sizeable() const = 0;
    // The bounding rectangle of all screens.
    virtual QRect Desktop() const = 0;
    // Scales the window to `percent` of its designed size (fonts and geometry).
    virtual void ApplyScale(int percent) = 0;
};

class TQVStorage;
// Gives the window access for a storage's owner (storage/window_hooks.h).
using FormAccessFactory = std::function<std::unique_ptr<TFormAccess>(QObject* owner, TQVStorage& storage)>;

// The global window scale, in percent (one per program).
class TGlobalnaSkalaFormy
{
public:
    static constexpr uint16_t kMin = 50;
    static constexpr uint16_t kMax = 400;

    uint16_t Skala() const { return FSkala; }
    uint16_t PreviousScale() const { return FPrevious; }
    // Clamps to 50..400, rescales every open window (the window hooks' Rescaler), then the
    // previous scale becomes the new one.
    void SetSkala(int value);

    // The screen's dots per inch (the window hooks' ScreenDpi; 96 without one).
    double ScreenPixelsPerInch() const;

private:
    uint16_t FSkala = 100;
    uint16_t FPrevious = 100;
};
TGlobalnaSkalaFormy& GlobalnaSkalaFormy();

class TQVStorage : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool Aktywny READ Aktywny WRITE SetAktywny)
    Q_PROPERTY(bool AutoSekcja READ AutoSekcja WRITE SetAutoSekcja)
    Q_PROPERTY(QString Sekcja READ Sekcja WRITE SetSekcja)
    Q_PROPERTY(QStringList Wlasciwosci READ Wlasciwosci WRITE SetWlasciwosci)
    Q_PROPERTY(bool TylkoPierwszeShow MEMBER FTylkoPierwszeShow)
    Q_PROPERTY(bool ZachowajPozFormy MEMBER FZachowajPozFormy)
    Q_PROPERTY(bool ZachowajSizeFormy MEMBER FZachowajSizeFormy)
    Q_PROPERTY(bool ZachowajSkaleFormy MEMBER FZachowajSkaleFormy)
    Q_PROPERTY(bool PrzesunOknoJesliZaEkranem MEMBER FPrzesunOknoJesliZaEkranem)
    Q_PROPERTY(bool MainDataStorage MEMBER FMainDataStorage)
    Q_PROPERTY(qint32 PixelsPerInch READ PixelsPerInch WRITE SetPixelsPerInch)
    Q_PROPERTY(bool DoAlwaysOnZmianaSkali MEMBER FDoAlwaysOnZmianaSkali)

public:
    static constexpr uint16_t SkalaFormy_Min = TGlobalnaSkalaFormy::kMin;
    static constexpr uint16_t SkalaFormy_Max = TGlobalnaSkalaFormy::kMax;

    using TNotifyEvent = std::function<void(QObject* Sender)>;

    explicit TQVStorage(QObject* AOwner);
    ~TQVStorage() override;

    // ---- reading and saving ----
    void CzytajWszystko(TSaveReadItemSet ARead);
    virtual void ZapiszWszystko(TSaveReadItemSet ASave);
    void CzytajKomponenty() { CzytajWszystko(sriKomponenty); }
    void ZapiszKomponenty() { ZapiszWszystko(sriKomponenty); }
    void CzytajZmienne() { CzytajWszystko(sriZmienne); }
    void ZapiszZmienne() { ZapiszWszystko(sriZmienne); }

    // Ignored for an empty name, no data, raw data of negative size, or a name already
    // registered (exact case).
    void DodajZmienna(const TUserItemStore& item);
    void DodajZmienna(const QString& Nazwa, void* Data, int32_t Size, TUserItemType Typ);
    void WyczyscListeZmiennych() { FVariables.clear(); }

    // ---- the window's hooks (called by the window layer) ----
    // Reads everything when active and (not TylkoPierwszeShow or the first showing).
    void FormShow();
    // After the window's own close handler allowed closing: saves everything when active.
    void FormCloseQuery(bool canClose);
    TFormAccess* Form() const { return FForm.get(); }
    // Fires AfterZmianaSkali (the window's scale changed).
    void ScaleChanged();

    // ---- window scale ----
    uint16_t SkalaFormy() const { return GetSkalaFormy(); }
    // Only a MainDataStorage changes the global scale.
    void SetSkalaFormy(uint16_t v) { SetFormScaleImpl(v); }
    // Global scale / 100, times the screen's dots per inch / PixelsPerInch when asked.
    double SkalaFormyMn(bool UwzglednijDPIEkranu) const;
    // Wart scaled by SkalaFormyMn, rounded to the nearest (halves to even).
    int SkalaFormy_Skaluj(int Wart, bool UwzglednijDPIEkranu) const;
    // Shows the scale dialog modally (the window hooks' ScaleDialog); false.
    bool SkalaFormy_Edytuj();
    using ScaleDialog = std::function<void(TQVStorage& storage)>;

    // ---- properties ----
    bool Aktywny() const { return FAktywny; }
    void SetAktywny(bool v) { SetAktywnyImpl(v); }
    bool AutoSekcja() const { return FAutoSekcja; }
    void SetAutoSekcja(bool v) { FAutoSekcja = v; }
    QString Sekcja() const;
    // Ignored while AutoSekcja is set.
    void SetSekcja(const QString& v);
    QStringList Wlasciwosci() const { return FWlasciwosci; }
    void SetWlasciwosci(const QStringList& v) { FWlasciwosci = v; }
    bool TylkoPierwszeShow() const { return FTylkoPierwszeShow; }
    void SetTylkoPierwszeShow(bool v) { FTylkoPierwszeShow = v; }
    bool ZachowajPozFormy() const { return FZachowajPozFormy; }
    void SetZachowajPozFormy(bool v) { FZachowajPozFormy = v; }
    bool ZachowajSizeFormy() const { return FZachowajSizeFormy; }
    void SetZachowajSizeFormy(bool v) { FZachowajSizeFormy = v; }
    bool ZachowajSkaleFormy() const { return FZachowajSkaleFormy; }
    void SetZachowajSkaleFormy(bool v) { FZachowajSkaleFormy = v; }
    bool PrzesunOknoJesliZaEkranem() const { return FPrzesunOknoJesliZaEkranem; }
    void SetPrzesunOknoJesliZaEkranem(bool v) { FPrzesunOknoJesliZaEkranem = v; }
    bool MainDataStorage() const { return FMainDataStorage; }
    void SetMainDataStorage(bool v) { FMainDataStorage = v; }
    int32_t PixelsPerInch() const { return FPixelsPerInch; }
    // 0 or less is taken as 96.
    void SetPixelsPerInch(int32_t v) { FPixelsPerInch = v > 0 ? v : 96; }
    bool DoAlwaysOnZmianaSkali() const { return FDoAlwaysOnZmianaSkali; }
    void SetDoAlwaysOnZmianaSkali(bool v) { FDoAlwaysOnZmianaSkali = v; }
    QString NazwaPliku() const { return FNazwaPliku; }

    TNotifyEvent BeforeCzytajWsz, AfterCzytajWsz, BeforeZapiszWsz, AfterZapiszWsz;
    TNotifyEvent AfterZmianaSkali;

    // An open piece of the medium (TPlik of the XML medium).
    struct THandleBase
    {
        virtual ~THandleBase() = default;
    };
    using THandle = THandleBase;
    using Handle = std::unique_ptr<THandleBase>;

protected:

    virtual void SetAktywnyImpl(bool v) { FAktywny = v; }
    virtual uint16_t GetSkalaFormy() const { return GlobalnaSkalaFormy().Skala(); }
    virtual void SetFormScaleImpl(uint16_t v);
    // The medium.
    virtual void UstalNazwePliku() = 0;
    virtual bool OtworzDane(const QString& fileName, Handle& handle, bool forWriting) = 0;
    virtual bool UstawTypDanych(THandle& handle, TTypDanychZap typ) = 0;
    virtual void ZapiszWartosc(THandle& handle, const QString& key, const QString& text) = 0;
    virtual bool CzytajWartosc(THandle& handle, const QString& key, QString& text) = 0;
    virtual void ZamknijDane(Handle& handle, bool forWriting) = 0;
    virtual void PoZmiennych(THandle& handle, bool forWriting) = 0;

    void SetNazwaPliku(const QString& v) { FNazwaPliku = v; }

private:
    void RefreshNameAndSection();
    void ReadFormData(THandle& h);
    void WriteFormData(THandle& h);
    void ReadProperties(THandle& h);
    void WriteProperties(THandle& h);
    void ReadUserItems(THandle& h);
    void WriteUserItems(THandle& h);
    // The owner's directly owned component of that name (ignoring case), and its property.
    bool FindProperty(const QString& entry, QObject*& component, int& propertyIndex) const;

    bool FAktywny = true;
    bool FAutoSekcja = true;
    QString FSekcja;
    QStringList FWlasciwosci;
    bool FTylkoPierwszeShow = true;
    bool FZachowajPozFormy = true;
    bool FZachowajSizeFormy = true;
    bool FZachowajSkaleFormy = true;
    bool FPrzesunOknoJesliZaEkranem = false;
    bool FMainDataStorage = false;
    int32_t FPixelsPerInch = 96;
    bool FDoAlwaysOnZmianaSkali = true;

    QString FNazwaPliku;
    bool FAutoFileName = true;
    bool FShown = false;
    TItemsUserStore FVariables;
    std::unique_ptr<TFormAccess> FForm;
};

} // namespace klv05::storage

Q_DECLARE_OPERATORS_FOR_FLAGS(klv05::storage::TSaveReadItemSet)

#endif
