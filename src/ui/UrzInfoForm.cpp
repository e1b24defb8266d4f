/*
 * Turns a device object's state into a text report and shows it in a modal window. Pokaz finds the
 * object by its address, DeviceInfoData copies its state into a plain structure, and
 * DeviceInfoText formats that copy without touching the device. The text is made once, before the
 * dialog runs, so later changes of the device do not appear in an open window.
 */
#include "ui/UrzInfoForm.h"

#include "framework/datetime.h"
#include "ui/window_font.h"
#include "ui/window_geometry.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace klv05::ui {

using busmaster::TUrzSts;

namespace {

// The maker's or the user's data: number, date and comment, or "b/d".
template <class R>
void AppendProductionData(QStringList& t, bool ok, const R& rec)
{
    // `rec` is not read unless `ok` is set, so a record that was not obtained shows as "b/d"
    // instead of default values. The template serves both record types, which share the members
    // used here.
    if (!ok) {
        t << QStringLiteral("b/d");
        return;
    }
    t << QString::asprintf("Nr ser:     %d", int(rec.Serial));
    t << QStringLiteral("DataProd:   %1").arg(rec.DataProdToString());
    t << QStringLiteral("Komentarz:");
    t << rec.PodajKoment();
}

// The window the device belongs to, if any.
QWidget* DeviceWindow(const QObject* urz)
{
    // The search starts at the parent and climbs until it meets a widget, whose top-level window
    // is the result. A null device, or a chain of parents without a widget, gives null.
    for (const QObject* o = urz ? urz->parent() : nullptr; o; o = o->parent())
        if (auto* w = qobject_cast<const QWidget*>(o))
            return const_cast<QWidget*>(w)->window();
    return nullptr;
}

} // namespace

TDeviceInfoData DeviceInfoData(busmaster::TQVZentUrz& urz)
{
    TDeviceInfoData d;
    d.UrzSts = urz.UrzSts();
    d.Adres = urz.Adres();
    d.ID = urz.ID();
    d.Info = urz.UrzInfo();
    // Info2OK is handed to the call along with the request for Info2; the text later shows Info2
    // just when that flag is true.
    d.Info2 = urz.UrzInfo2(d.Info2OK);
    d.ProgInfo = urz.UrzProgInfo();
    return d;
}

QString DeviceInfoText(const TDeviceInfoData& d)
{
    // Every status but usOK ends here with a single sentence, so the fields below are formatted
    // for a working device alone. There is no default branch: a status added to the enumeration
    // would run on into the full report unless it gets a case.
    switch (d.UrzSts) {
    case TUrzSts::usBrak:
        return QStringLiteral("Brak połączenia.");
    case TUrzSts::usBadID:
        return QStringLiteral("Podłączono nieprawidłowe urządzenie!");
    case TUrzSts::usReadSettings:
        return QStringLiteral("Odczyt nastaw...");
    case TUrzSts::usOK:
        break;
    }
    QStringList t;
    // The ID picks the layout: non-zero gives the short report from the info records, zero the
    // long one from the program records. It is not printed itself; the "ID" line shows the one in
    // the record.
    if (d.ID != 0) {
        const protocol::TAdrISRec_Info& i = d.Info.Info;
        // Two hexadecimal digits at least, then decimal: address 10 reads "0x0a (10)".
        t << QString::asprintf("Adres:    0x%.2x (%d)", d.Adres, d.Adres);
        t << QStringLiteral("ID:       %1").arg(QString::asprintf("0x%.4x", i.ID));
        t << QStringLiteral("NUM:      %1").arg(i.NUM);
        t << QStringLiteral("VER:      %1").arg(i.VER);
        t << QStringLiteral("DataProd: %1").arg(framework::FormatDate(i.DataProd));
        // The assembly date comes from the second info record, so it has its own "-" while the
        // lines above stay filled.
        t << QStringLiteral("DataAsm:  %1")
                 .arg(d.Info2OK ? framework::FormatDateTimeSeconds(d.Info2.DataAsm) : QStringLiteral("-"));
        return t.join(QLatin1Char('\n'));
    }
    const busmaster::TUrzProgInfo& p = d.ProgInfo;
    t << QString::asprintf("Adres:      0x%.2x (%d)", d.Adres, d.Adres);
    t << QStringLiteral("ID:         %1").arg(p.Info.IDToString());
    t << QStringLiteral("Nazwa:      %1").arg(p.Info.PodajNazwa());
    t << QStringLiteral("Wersja:     %1").arg(p.Info.Wersja);
    t << QStringLiteral("DataAsm:    %1").arg(p.Info.DataAsmToString());
    t << QStringLiteral("uqID:       %1").arg(p.InfoDev.ToString(false));
    t << QString();
    t << QStringLiteral("Wersja API: %1").arg(p.APIInfo.Wersja);
    t << QString();
    t << QStringLiteral("Dane urządzenia (producenta):");
    // The maker's and the user's data have separate flags, so one block can read "b/d" while the
    // other is complete.
    AppendProductionData(t, p.MyDataOK, p.MyData);
    t << QString();
    t << QStringLiteral("Dane urządzenia (użytkownika):");
    AppendProductionData(t, p.UserDataOK, p.UserData);
    return t.join(QLatin1Char('\n'));
}

TUrzInfoForm::TUrzInfoForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("UrzInfoForm"));
    setWindowTitle(QStringLiteral("Informacje o urządzeniu"));
    setFont(WindowFont());

    mInfo = new QPlainTextEdit(this);
    mInfo->setObjectName(QStringLiteral("mInfo"));
    mInfo->setReadOnly(true);
    // The report lines up its values with spaces, which needs both a fixed-pitch font and
    // unwrapped lines; longer lines are scrolled to.
    mInfo->setLineWrapMode(QPlainTextEdit::NoWrap);
    mInfo->setFont(FixedPitchFont());
    // Black on white is set explicitly, so the text does not follow the colours of the system
    // theme.
    QPalette pal = mInfo->palette();
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Text, Qt::black);
    mInfo->setPalette(pal);

    // Escape ends a dialog by itself (reject); the button is not the default, so Enter in
    // the text does nothing.
    bZamknij = new QPushButton(QStringLiteral("Zamknij"), this);
    bZamknij->setAutoDefault(false);
    connect(bZamknij, &QPushButton::clicked, this, &QDialog::reject);

    auto* uklad = new QVBoxLayout(this);
    uklad->addWidget(mInfo, 1);
    auto* dol = new QHBoxLayout();
    dol->addStretch(1);
    dol->addWidget(bZamknij);
    uklad->addLayout(dol);
    resize(sizeHint());
}

// The constructor resizes to this value, so the window opens at 436 by 367 instead of a size
// computed from its layout.
QSize TUrzInfoForm::sizeHint() const
{
    return QSize(436, 367);
}

void TUrzInfoForm::Pokaz(busmaster::TQVAdrISServer& Serwer, uint8_t Adres)
{
    // The cast gives null both for an address without an object and for an object of another
    // class; in either case no window opens.
    auto* urz = qobject_cast<busmaster::TQVZentUrz*>(Serwer.Sts_PodajTransObj(Adres));
    if (!urz)
        return;
    // Over the window it was asked for from (the bus status window's row menu, the main
    // window's "Serwis" menu), else over the device's window.
    QWidget* owner = OpenerWindow(DeviceWindow(urz));
    // The dialog lives on the stack and exec() blocks, so its text and place must be set before
    // that call. It is destroyed on return, after the focus has gone back to the owner.
    TUrzInfoForm dlg(owner);
    dlg.Ustaw(urz);
    CentreOver(&dlg, owner);
    dlg.exec();
    GiveFocusBack(owner);
}

void TUrzInfoForm::Ustaw(busmaster::TQVZentUrz* urz)
{
    // A null device clears the text.
    mInfo->setPlainText(urz ? DeviceInfoText(DeviceInfoData(*urz)) : QString());
}

QString TUrzInfoForm::Tekst() const
{
    return mInfo->toPlainText();
}

} // namespace klv05::ui
