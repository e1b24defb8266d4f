/*
 * Saves and restores a window's placement, chosen component properties and registered variables
 * through a medium supplied by virtual methods. CzytajWszystko and ZapiszWszystko drive it: they
 * open a handle, select a kind of data with UstawTypDanych, move the values as text and close the
 * handle. A selection stays in force for the calls after it, so each group selects its own kind
 * first. Window access, rescaling and the scale dialog come from WindowHooks, and without a window
 * the placement step is skipped.
 */
#include "storage/QVStorage.h"
#include "storage/window_hooks.h"

#include "xml/object_io.h"
#include "xml/conversions.h"

#include <QMetaProperty>

#include <climits>
#include <cmath>

namespace klv05::storage {
namespace {

// FormPos values are decimal numbers; anything else keeps the window's current value.
int ReadInt(const std::function<bool(const QString&, QString&)>& read, const QString& key, int current)
{
    QString text;
    if (!read(key, text))
        return current;
    // A number outside int, such as 3000000000, counts as unreadable and gives current.
    const auto v = xml::TextToInt(text);
    return v && std::in_range<int>(*v) ? int(*v) : current;
}

bool IsHex(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

} // namespace

// Each axis is judged alone. On a desktop of 1920 by 1080 at the origin, a frame at x 2000 lies
// past the right edge 1919 and goes to x 0. One at y -50 that still reaches into the desktop goes
// to y 0. A frame partly off to the left, right or bottom keeps its place.
QPoint KeptOnDesktop(const QRect& frame, const QRect& desktop)
{
    QPoint p = frame.topLeft();
    if (frame.bottom() < desktop.top() || frame.top() > desktop.bottom())
        p.setY(0);
    else if (frame.top() < desktop.top())
        p.setY(desktop.top()); // the title bar, which moves the window, stays reachable
    if (frame.right() < desktop.left() || frame.left() > desktop.right())
        p.setX(0);
    return p;
}

bool SplitKey(const QString& key, QString& component, QString& property)
{
    // The first dot splits: a.b.c gives a and b.c. A dot at either end, or none at all (-1), is
    // refused, and the outputs then stay untouched.
    const qsizetype dot = key.indexOf(u'.');
    if (dot <= 0 || dot == key.size() - 1)
        return false;
    component = key.left(dot);
    property = key.mid(dot + 1);
    return true;
}

// ---- the global scale --------------------------------------------------------------------

void TGlobalnaSkalaFormy::SetSkala(int value)
{
    // Clamped before narrowing, so a negative or huge value cannot wrap in uint16_t.
    FSkala = uint16_t(std::clamp(value, int(kMin), int(kMax)));
    if (const auto rescale = WindowHooks::Installed().Rescaler)
        rescale(FSkala);
    // Updated after the hook, which therefore runs while FPrevious still holds the scale before
    // the change.
    FPrevious = FSkala;
}

double TGlobalnaSkalaFormy::ScreenPixelsPerInch() const
{
    const auto dpi = WindowHooks::Installed().ScreenDpi;
    return dpi ? dpi() : 96.0;
}

TGlobalnaSkalaFormy& GlobalnaSkalaFormy()
{
    static TGlobalnaSkalaFormy scale;
    return scale;
}

// ---- TQVStorage ----------------------------------------------------------------------------

TQVStorage::TQVStorage(QObject* AOwner) : QObject(AOwner)
{
    if (AOwner) {
        if (const FormAccessFactory factory = WindowHooks::Installed().FormAccess)
            FForm = factory(AOwner, *this);
    }
}

TQVStorage::~TQVStorage() = default;

QString TQVStorage::Sekcja() const
{
    if (FAutoSekcja && parent())
        return parent()->objectName();
    return FSekcja;
}

void TQVStorage::SetSekcja(const QString& v)
{
    if (!FAutoSekcja)
        FSekcja = v;
}

void TQVStorage::RefreshNameAndSection()
{
    if (FAutoFileName)
        UstalNazwePliku();
    if (FAutoSekcja)
        FSekcja = parent() ? parent()->objectName() : QString();
}

void TQVStorage::CzytajWszystko(TSaveReadItemSet ARead)
{
    if (BeforeCzytajWsz)
        BeforeCzytajWsz(this);
    RefreshNameAndSection();
    Handle h;
    if (OtworzDane(FNazwaPliku, h, false) && h) {
        // A conversion error of a property leaves the medium closed on its way out.
        struct Closer
        {
            TQVStorage& s;
            Handle& h;
            ~Closer() { s.ZamknijDane(h, false); }
        } closer{*this, h};
        // Placement comes before properties and variables come last, so the handlers called by
        // PoZmiennych see the restored window.
        if (ARead.testFlag(sriKomponenty)) {
            ReadFormData(*h);
            if (UstawTypDanych(*h, tzKomponenty))
                ReadProperties(*h);
        }
        if (ARead.testFlag(sriZmienne)) {
            if (UstawTypDanych(*h, tzUserData))
                ReadUserItems(*h);
            PoZmiennych(*h, false);
        }
    }
    // With the scale kept, reporting it is left to ReadFormData; this call serves storages that do
    // not keep it but want the event all the same.
    if (!FZachowajSkaleFormy && FDoAlwaysOnZmianaSkali)
        ScaleChanged();
    if (AfterCzytajWsz)
        AfterCzytajWsz(this);
}

void TQVStorage::ZapiszWszystko(TSaveReadItemSet ASave)
{
    if (BeforeZapiszWsz)
        BeforeZapiszWsz(this);
    RefreshNameAndSection();
    Handle h;
    if (OtworzDane(FNazwaPliku, h, true) && h) {
        // Variables go first, so whatever a save handler changes in a component is still caught by
        // the property pass below.
        if (ASave.testFlag(sriZmienne)) {
            if (UstawTypDanych(*h, tzUserData))
                WriteUserItems(*h);
            PoZmiennych(*h, true);
        }
        if (ASave.testFlag(sriKomponenty)) {
            WriteFormData(*h);
            if (UstawTypDanych(*h, tzKomponenty))
                WriteProperties(*h);
        }
        ZamknijDane(h, true);
    }
    if (AfterZapiszWsz)
        AfterZapiszWsz(this);
}

void TQVStorage::ReadFormData(THandle& h)
{
    if (!FForm || !(FZachowajPozFormy || FZachowajSkaleFormy || FZachowajSizeFormy))
        return;
    if (!UstawTypDanych(h, tzFormPoz))
        return;
    const auto read = [&](const QString& key, QString& text) { return CzytajWartosc(h, key, text); };
    if (FZachowajSkaleFormy) {
        // Only the main storage loads the global scale; the others apply the scale in force to
        // their window and ignore the stored one.
        if (FMainDataStorage)
            GlobalnaSkalaFormy().SetSkala(ReadInt(read, QStringLiteral("SkalaFormy"),
                                                  GlobalnaSkalaFormy().Skala()));
        else {
            FForm->ApplyScale(GlobalnaSkalaFormy().Skala());
            ScaleChanged();
        }
    }
    // Taken after scaling, so a missing Width or Height falls back to the size the window has by
    // then.
    QRect r = FForm->Placement();
    if (FZachowajSizeFormy || FForm->Sizeable()) {
        r.setWidth(ReadInt(read, QStringLiteral("Width"), r.width()));
        r.setHeight(ReadInt(read, QStringLiteral("Height"), r.height()));
        FForm->SetSize(r.size());
    }
    if (FZachowajPozFormy) {
        // A window without a stored place stays where it was put (a dialog over the window
        // it was opened from): before its frame is known, the place it has is not yet that.
        const int unset = INT_MIN;
        // INT_MIN marks a missing value. With only Left stored, as 300, the window moves to 300
        // and keeps its current top.
        const int left = ReadInt(read, QStringLiteral("Left"), unset);
        const int top = ReadInt(read, QStringLiteral("Top"), unset);
        if (left != unset || top != unset) {
            QPoint at(left != unset ? left : r.left(), top != unset ? top : r.top());
            if (FPrzesunOknoJesliZaEkranem)
                at = KeptOnDesktop(QRect(at, r.size()), FForm->Desktop());
            FForm->MoveFrameTo(at);
        }
        // Anything but 0, 1 or 2, including the -1 of a missing value, leaves the window state
        // alone.
        const int state = ReadInt(read, QStringLiteral("State"), -1);
        if (state >= 0 && state <= 2)
            FForm->SetState(state);
    }
}

void TQVStorage::WriteFormData(THandle& h)
{
    if (!FForm || !(FZachowajPozFormy || FZachowajSizeFormy || FZachowajSkaleFormy))
        return;
    if (!UstawTypDanych(h, tzFormPoz))
        return;
    // All six values are written whichever of the three options is on; the options decide again on
    // reading.
    const QRect r = FForm->Placement();
    ZapiszWartosc(h, QStringLiteral("Width"), QString::number(r.width()));
    ZapiszWartosc(h, QStringLiteral("Height"), QString::number(r.height()));
    ZapiszWartosc(h, QStringLiteral("Top"), QString::number(r.top()));
    ZapiszWartosc(h, QStringLiteral("Left"), QString::number(r.left()));
    ZapiszWartosc(h, QStringLiteral("State"), QString::number(FForm->State()));
    ZapiszWartosc(h, QStringLiteral("SkalaFormy"), QString::number(GlobalnaSkalaFormy().Skala()));
}

bool TQVStorage::FindProperty(const QString& entry, QObject*& component, int& propertyIndex) const
{
    QString compName, propName;
    if (!parent() || !SplitKey(entry, compName, propName))
        return false;
    component = nullptr;
    // Looks only at direct children of the owner; the first match by name wins, in child order.
    for (QObject* child : parent()->children()) {
        if (child->objectName().compare(compName, Qt::CaseInsensitive) == 0) {
            component = child;
            break;
        }
    }
    if (!component)
        return false;
    const QMetaObject* meta = component->metaObject();
    for (int i = 0; i < meta->propertyCount(); ++i) {
        if (propName.compare(QLatin1StringView(meta->property(i).name()), Qt::CaseInsensitive) == 0) {
            propertyIndex = i;
            return true;
        }
    }
    return false;
}

void TQVStorage::ReadProperties(THandle& h)
{
    for (const QString& entry : FWlasciwosci) {
        QObject* component = nullptr;
        int index = -1;
        QString text;
        if (!FindProperty(entry, component, index) || !CzytajWartosc(h, entry, text))
            continue;
        xml::SetPropertyFromText(*component, component->metaObject()->property(index), text);
    }
}

void TQVStorage::WriteProperties(THandle& h)
{
    for (const QString& entry : FWlasciwosci) {
        QObject* component = nullptr;
        int index = -1;
        if (!FindProperty(entry, component, index))
            continue;
        const QMetaProperty p = component->metaObject()->property(index);
        const auto text = xml::PropertyText(*component, p);
        // Skipping leaves what the medium already holds under the key, so an empty text is stored
        // only where PropertyTextMayBeEmpty allows it.
        if (!text || (text->isEmpty() && !xml::PropertyTextMayBeEmpty(p)))
            continue;
        // The key as the program spells the names, whatever case the entry used.
        ZapiszWartosc(h, component->objectName() + u'.' + QString::fromLatin1(p.name()), *text);
    }
}

void TQVStorage::ReadUserItems(THandle& h)
{
    for (const TUserItemStore& item : FVariables) {
        QString text;
        if (!CzytajWartosc(h, item.Nazwa, text))
            continue;
        if (item.Typ == tiString) {
            *static_cast<QString*>(item.Data) = text;
            continue;
        }
        if (text.size() < item.Size / 2)
            continue;
        auto* bytes = static_cast<uint8_t*>(item.Data);
        // Two digits make a byte: 0A1F fills two bytes with 0x0A and 0x1F. Filling ends at the
        // first pair that is not hex or when the text runs out, and the bytes after that keep
        // their values.
        for (int i = 0; i < item.Size && 2 * i + 1 < text.size(); ++i) {
            const QChar hi = text[2 * i], lo = text[2 * i + 1];
            // toUInt gives 0 for text it cannot parse, so bad digits must be caught first or they
            // would be stored as zero.
            if (!IsHex(hi) || !IsHex(lo))
                break;
            bytes[i] = uint8_t(text.mid(2 * i, 2).toUInt(nullptr, 16));
        }
    }
}

void TQVStorage::WriteUserItems(THandle& h)
{
    for (const TUserItemStore& item : FVariables) {
        // Raw data is written in memory order, so the text fits only a program with the same
        // layout and byte order.
        if (item.Typ == tiString)
            ZapiszWartosc(h, item.Nazwa, *static_cast<const QString*>(item.Data));
        else
            ZapiszWartosc(h, item.Nazwa,
                          QString::fromLatin1(QByteArray(static_cast<const char*>(item.Data),
                                                         item.Size)
                                                  .toHex()
                                                  .toUpper()));
    }
}

void TQVStorage::DodajZmienna(const TUserItemStore& item)
{
    // The list keeps the pointer, not the data, so the variable must outlive every later read and
    // save. With tiString, Data must point to a QString and Size is unused.
    if (item.Nazwa.isEmpty() || !item.Data || (item.Typ == tiRawData && item.Size < 0))
        return;
    // The first registration of a name wins; a second would share its key.
    for (const TUserItemStore& known : FVariables)
        if (known.Nazwa == item.Nazwa)
            return;
    FVariables.push_back(item);
}

void TQVStorage::DodajZmienna(const QString& Nazwa, void* Data, int32_t Size, TUserItemType Typ)
{
    DodajZmienna(TUserItemStore{Nazwa, Data, Size, Typ});
}

void TQVStorage::FormShow()
{
    // With FTylkoPierwszeShow on, later shows keep the window as it is instead of loading the
    // stored values over it.
    if (!FAktywny || (FTylkoPierwszeShow && FShown))
        return;
    FShown = true;
    CzytajWszystko(sriKomponenty | sriZmienne);
}

void TQVStorage::FormCloseQuery(bool canClose)
{
    if (canClose && FAktywny)
        ZapiszWszystko(sriKomponenty | sriZmienne);
}

void TQVStorage::ScaleChanged()
{
    if (AfterZmianaSkali)
        AfterZmianaSkali(this);
}

void TQVStorage::SetFormScaleImpl(uint16_t v)
{
    if (FMainDataStorage)
        GlobalnaSkalaFormy().SetSkala(v);
}

double TQVStorage::SkalaFormyMn(bool UwzglednijDPIEkranu) const
{
    // A scale of 150 on a 120 dpi screen with FPixelsPerInch at 96 gives 1.5 * 1.25 = 1.875.
    double mn = GetSkalaFormy() / 100.0;
    if (UwzglednijDPIEkranu)
        mn *= GlobalnaSkalaFormy().ScreenPixelsPerInch() / FPixelsPerInch;
    return mn;
}

int TQVStorage::SkalaFormy_Skaluj(int Wart, bool UwzglednijDPIEkranu) const
{
    // Halves go to the even number in the default rounding mode: at a factor of 1.5, 3 gives 4 and
    // 5 gives 8.
    return int(std::nearbyint(Wart * SkalaFormyMn(UwzglednijDPIEkranu)));
}

bool TQVStorage::SkalaFormy_Edytuj()
{
    if (const ScaleDialog dialog = WindowHooks::Installed().ScaleDialog)
        dialog(*this);
    return false;
}

} // namespace klv05::storage
