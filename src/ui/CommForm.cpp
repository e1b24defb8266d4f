/*
 * Builds the modal port settings dialog, fills its lists from a TComPort and writes the choices
 * back. Konfiguruj drives it: Ustaw loads the port, exec runs the dialog and Podaj copies the
 * selections after an OK, while a kRetry result makes it build a new dialog with the service mode
 * flipped. The port and speed lists mirror the vectors FComPortsInfo and FBRItems by index, so
 * FillPorts and FillSpeeds rebuild the matching list after a change and finish with
 * RefreshButtons. The position is handed to the port after each run, a cancelled one included.
 */
#include "ui/CommForm.h"

#include "framework/event_handler.h"
#include "serial/line_settings.h"
#include "storage/QVDataStorageXML.h"
#include "ui/key_codes.h"
#include "ui/owner_drawn_combo.h"
#include "ui/port_icons.h"
#include "ui/window_font.h"
#include "ui/window_geometry.h"
#include "ui/window_storage.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace klv05::ui {

using namespace serial;

// One line of the grid, tied together by the option that governs whether it is shown and enabled.
// The pointers do not own anything: the widgets are children of the group box and die with it, so
// a Row may be copied.
struct TCommFrm::Row
{
    TDostepnaOpcja option;
    QLabel* label = nullptr;
    TOwnerDrawnCombo* box = nullptr;
    // Empty except for the port and speed rows.
    std::vector<QToolButton*> buttons;
};

namespace {

// The rows of the dialog, top to bottom.
struct RowDescription
{
    // Read with QString::fromLatin1, so a caption outside Latin-1 would come out garbled.
    const char* label;
    TDostepnaOpcja option;
};
// BuildRows addresses the rows by fixed index (0 is BxPort, 6 is BxDTR, and the small buttons go
// to 0 and 1), so reordering or inserting an entry here needs the same change there.
constexpr RowDescription kRows[] = {
    {"Port:", oPort},
    {"Baud rate:", oSzybkosc},
    {"Data bits:", oBityDanych},
    {"Stop bits:", oBityStopu},
    {"Parity:", oParzystosc},
    {"Flow control:", oKontrolaPrzeplywu},
    {"Enable DTR:", oSterowanieDTR},
};

// A square button beside a list, as tall as the list.
QToolButton* SmallButton(const QString& text, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setText(text);
    // The size itself comes later, from FitSmallButtons, which measures the speed list.
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return b;
}

// OK on an empty field gives an empty string, not nullopt, so the receiver has to check the text;
// AddBaudRate and EdytujSzybkosc do it through ReadSpeed.
std::optional<QString> AskWithInputBox(QWidget* parent, const QString& title, const QString& prompt,
                                       const QString& value)
{
    bool ok = false;
    const QString text = QInputDialog::getText(parent, title, prompt, QLineEdit::Normal, value, &ok);
    return ok ? std::optional<QString>(text) : std::nullopt;
}

// Takes a whole decimal number with blanks around it: " 115200 " gives 115200, while "", "9600
// bps", "-5" and "4294967296" fail in toUInt.
std::optional<uint32_t> ReadSpeed(const QString& text)
{
    bool ok = false;
    const uint32_t v = text.trimmed().toUInt(&ok, 10);
    // 0 bps is no speed: a tty set to it hangs up the line.
    return ok && v > 0 ? std::optional<uint32_t>(v) : std::nullopt;
}

} // namespace

// Creates the controls only; the lists stay empty until Ustaw is called with a port.
TCommFrm::TCommFrm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CommFrm"));
    setWindowTitle(QStringLiteral("RS232C"));
    setFont(WindowFont());
    BuildRows();

    // The port keeps the dialog's position; the dialog follows the global scale.
    QVDS = NewScaleOnlyStorage(this);

    FKeyCodes = new TQVKody(this);
    FKeyCodes->OnCode = framework::Handler(this, &TCommFrm::ServiceCodeEntered);
    // The button handlers look this up at click time, so a function put here after construction
    // takes effect.
    AskForText = [this](const QString& title, const QString& prompt, const QString& value) {
        return AskWithInputBox(this, title, prompt, value);
    };
}

// Defined where Row is a complete type: the header only declares it, and destroying FRows needs
// its definition.
TCommFrm::~TCommFrm() = default;

void TCommFrm::BuildRows()
{
    auto* group = new QGroupBox(this);
    FGrid = new QGridLayout(group);
    FGrid->setColumnStretch(1, 1);
    for (const RowDescription& d : kRows) {
        Row row;
        row.option = d.option;
        row.label = new QLabel(QString::fromLatin1(d.label), group);
        row.box = new TOwnerDrawnCombo(group);
        row.box->setMinimumContentsLength(14);
        row.label->setBuddy(row.box);
        // Taken before push_back, so the first entry of kRows lands in grid row 0.
        const int r = int(FRows.size());
        FGrid->addWidget(row.label, r, 0);
        FGrid->addWidget(row.box, r, 1);
        FRows.push_back(row);
    }
    BxPort = FRows[0].box;
    BxBaud = FRows[1].box;
    BxBits = FRows[2].box;
    BxStop = FRows[3].box;
    BxParity = FRows[4].box;
    BxFlow = FRows[5].box;
    BxDTR = FRows[6].box;

    bbPortSearch = SmallButton(QStringLiteral("…"), group);
    FRows[0].buttons = {bbPortSearch};
    FGrid->addWidget(bbPortSearch, 0, 2);
    bbBRDod = SmallButton(QStringLiteral("+"), group);
    bbBREdytuj = SmallButton(QStringLiteral("…"), group);
    bbBRUsun = SmallButton(QStringLiteral("−"), group);
    FRows[1].buttons = {bbBRDod, bbBREdytuj, bbBRUsun};
    // The three buttons share one grid cell through a layout of their own, so the grid needs just
    // one button column.
    auto* speedButtons = new QHBoxLayout;
    speedButtons->setSpacing(2);
    for (QToolButton* b : FRows[1].buttons)
        speedButtons->addWidget(b);
    FGrid->addLayout(speedButtons, 1, 2);

    bbOK = new QPushButton(QStringLiteral("OK"), this);
    bbOK->setDefault(true);
    bbCancel = new QPushButton(QStringLiteral("Cancel"), this);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(bbOK, QDialogButtonBox::AcceptRole);
    buttons->addButton(bbCancel, QDialogButtonBox::RejectRole);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(buttons);
    // Hidden rows take no room: the dialog shrinks to what it shows.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Only now do the speed list, which is measured, and all four buttons exist.
    FitSmallButtons();
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(bbPortSearch, &QToolButton::clicked, this, &TCommFrm::SearchForPort);
    // A cancelled question gives nullopt and leaves the speeds as they are.
    connect(bbBRDod, &QToolButton::clicked, this, [this] {
        if (const auto text = AskForText(QStringLiteral("Baud rate"), QStringLiteral("[bps]"), {}))
            AddBaudRate(*text);
    });
    connect(bbBREdytuj, &QToolButton::clicked, this, [this] {
        if (const auto text = AskForText(QStringLiteral("Baud rate"), QStringLiteral("[bps]"),
                                         QString::number(SelectedSpeed())))
            EdytujSzybkosc(*text);
    });
    connect(bbBRUsun, &QToolButton::clicked, this, &TCommFrm::RemoveBaudRate);
    // The port selection decides OK, the speed selection decides edit and remove. FillPorts and
    // FillSpeeds block these signals and call RefreshButtons themselves.
    connect(BxPort, &QComboBox::currentIndexChanged, this, &TCommFrm::RefreshButtons);
    connect(BxBaud, &QComboBox::currentIndexChanged, this, &TCommFrm::RefreshButtons);
    BxPort->installEventFilter(this);
}

// FBiezPort must be parsed before FillPorts, which compares the rows with it. A null port only
// clears the owner and leaves the controls untouched.
void TCommFrm::Ustaw(TComPort* CP, bool Serwis)
{
    FComPortOwner = CP;
    FSerwis = Serwis;
    if (!CP)
        return;
    // Stays the port as it was on opening, whatever is selected later; the extra row and OkEnabled
    // are judged against it.
    FBiezPort = TPortDescriptor::Parse(CP->PortData());
    FillPorts({});

    // This set decides what can be changed; what is shown is a separate set, applied in ShowRows.
    const TDostepneOpcje availableOptions = Serwis ? TDostepneOpcje(kAllOptions) : CP->DostepneOpcje();
    for (const Row& row : FRows)
        row.box->setEnabled(availableOptions.testFlag(row.option));
    bbPortSearch->setEnabled(Serwis || (availableOptions.testFlag(oPortSearch) && CP->OnPortSearch()));

    FillSpeeds(CP->BaudRate());
    // The list index carries the value: 8 data bits select index 8 - 5 = 3, and Podaj adds the 5
    // back.
    FillMarkedList(*BxBits, {QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("8")},
                   CP->DataBits() - 5);
    // For stop bits, parity and flow control the index is the enumerator's number, since Podaj
    // casts it straight back. The texts must therefore keep the order of the enums.
    FillMarkedList(*BxStop, {QStringLiteral("1"), QStringLiteral("1.5"), QStringLiteral("2")}, CP->StopBits());
    FillMarkedList(*BxParity,
                   {QStringLiteral("None"), QStringLiteral("Odd"), QStringLiteral("Even"), QStringLiteral("Mark"),
                    QStringLiteral("Space")},
                   CP->Parity());
    FillMarkedList(*BxFlow, {QStringLiteral("None"), QStringLiteral("RTS-CTS"), QStringLiteral("XOn - XOff")},
                   CP->FlowControl());
    FillMarkedList(*BxDTR, {QStringLiteral("Off"), QStringLiteral("On")}, CP->EnableDTR() ? 1 : 0);

    // Comes before the last RefreshButtons, because OkEnabled asks whether the port list is
    // hidden.
    ShowRows();
    BuildServiceMenu();
    RefreshButtons();
}

// Rebuilds the port list from a new enumeration. An empty keepPortData selects the port being
// edited, otherwise the entry with that port data.
void TCommFrm::FillPorts(const QString& keepPortData)
{
    const TComPort* port = FComPortOwner;
    const TDostTypyPortu kinds = FSerwis || !port ? TDostTypyPortu(dost_typy::tpCOM | dost_typy::tpUSB | dost_typy::tpNULL)
                                                  : port->DostTypyPortu();
    TComPortsInfo list = BuildPortList(kinds);
    if (port && port->OnPortFilter()) {
        const TOnPortFilter filter = port->OnPortFilter();
        TComPortsInfo kept;
        for (const TComPortInfo& info : list) {
            // The hook drops a port by clearing ok; a port it does not touch stays in the list.
            bool ok = true;
            // The cast only undoes the const of the local pointer; FComPortOwner points to a
            // non-const port.
            filter(const_cast<TComPort*>(port), info, ok);
            if (ok)
                kept.push_back(info);
        }
        list = std::move(kept);
    }
    // Replaced before the rows are made, because RowEntry turns a row's code into an index of this
    // vector.
    FComPortsInfo = std::move(list);

    const bool names = FSerwis || (port && port->PokazNazwyComReg());
    const int iconSize = fontMetrics().height();
    // clear and AddRow move the current index, and RefreshButtons must not run on half-built rows.
    BxPort->blockSignals(true);
    BxPort->clear();
    BxPort->setIconSize(QSize(iconSize, iconSize));
    for (const QString& code : PortRows(FComPortsInfo, FBiezPort)) {
        // A negative entry marks the row of a port that is not in FComPortsInfo; its caption is
        // the code without its first character.
        const int entry = RowEntry(code);
        if (entry < 0)
            BxPort->AddRow(code, code.mid(1), true, PortIconImage(iconNotInList, iconSize));
        else
            BxPort->AddRow(code, PortName(FComPortsInfo[entry], names), RowBold(code),
                           PortIconImage(PortIconOf(FComPortsInfo[entry]), iconSize));
    }
    // The port chosen before the rebuild, else the port being edited.
    int select = 0;
    // Without a match row 0 stays selected. The test for entry >= 0 keeps the extra row from
    // indexing the vector.
    for (int i = 0; i < BxPort->count(); ++i) {
        const int entry = RowEntry(BxPort->Code(i));
        if (keepPortData.isEmpty() ? RowBold(BxPort->Code(i))
                                   : entry >= 0 && PortDataOf(FComPortsInfo[entry]) == keepPortData) {
            select = i;
            break;
        }
    }
    BxPort->setCurrentIndex(select);
    BxPort->blockSignals(false);
    RefreshButtons();
}

void TCommFrm::FillSpeeds(uint32_t select)
{
    const TComPort* port = FComPortOwner;
    if (!port)
        return;
    // Only the first call reads the speeds from the port. Later calls follow an add, edit or
    // remove, and reading again would undo what the user changed.
    if (FBRItems.empty()) {
        if (port->ShowStdBaudRate())
            for (uint32_t v : kStandardoweSzybkosci)
                ui::AddBaudRate(FBRItems, {v, true, false});
        // Values of 0 or less are left out before the cast, which would turn a negative one into a
        // huge speed.
        if (port->ShowUserBaudRate())
            for (int32_t v : port->PodajUserBaudRates())
                if (v > 0)
                    ui::AddBaudRate(FBRItems, {uint32_t(v), IsStandardBaudRate(uint32_t(v)), false});
        // Passed in whatever the two switches above say, with the flag of the current speed set.
        ui::AddBaudRate(FBRItems, {port->BaudRate(), IsStandardBaudRate(port->BaudRate()), true});
    }
    BxBaud->blockSignals(true);
    BxBaud->clear();
    for (const TBaudRatePoz& p : FBRItems)
        BxBaud->AddRow(QString::number(p.wart), SpeedText(p, port->UserBaudRateWyrozniaj()), p.wybr);
    // A speed that is not found gives a negative index, which max turns into the first row.
    BxBaud->setCurrentIndex(std::max(0, FindBaudRate(FBRItems, select)));
    BxBaud->blockSignals(false);
    RefreshButtons();
}

// Needs a port, which Ustaw has checked before calling.
void TCommFrm::ShowRows()
{
    const TComPort* port = FComPortOwner;
    const TDostepneOpcje visibility = FSerwis ? TDostepneOpcje(kAllOptions) : port->WidoczneOpcje();
    for (const Row& row : FRows) {
        const bool visible = visibility.testFlag(row.option);
        row.label->setVisible(visible);
        row.box->setVisible(visible);
    }
    bbPortSearch->setVisible(visibility.testFlag(oPort) && visibility.testFlag(oPortSearch));
    // Service mode alone does not bring these buttons up: the port itself must show user speeds
    // and let them be edited.
    const bool speedButtons = visibility.testFlag(oSzybkosc) && port->ShowUserBaudRate() && port->UserBaudRateEditable();
    for (QToolButton* b : FRows[1].buttons)
        b->setVisible(speedButtons);
}

void TCommFrm::BuildServiceMenu()
{
    // Lets Ustaw run again on the same dialog. The pointer is cleared because the return below may
    // leave the dialog without a menu.
    delete FMenu;
    FMenu = nullptr;
    setContextMenuPolicy(Qt::DefaultContextMenu);
    if (!FSerwis || !FComPortOwner)
        return;
    const auto shown = [](std::optional<uint32_t> version) {
        return version ? FormatVersion(*version) : QStringLiteral("n/a");
    };
    const QString libVersion = shown(ConverterLibraryVersion());
    QString drvVersion = QStringLiteral("Port nie jest USB");
    if (FComPortOwner->PodajTypBiezPortu() == tpUSB)
        drvVersion = shown(FComPortOwner->USB_DriverVersion());
    FMenu = new QMenu(this);
    FMenu->addAction(QStringLiteral("lib: %1").arg(libVersion));
    FMenu->addAction(QStringLiteral("drv: %1").arg(drvVersion));
    FMenu->addAction(QStringLiteral("Wersja ComPort: %1").arg(FComPortOwner->Wersja()));
    // The text is made at click time, so it shows the selections of that moment.
    FMenu->addAction(QStringLiteral("Pokaż tekst z bieżącą konfiguracją"), this, [this] {
        QInputDialog box(this);
        box.setWindowTitle(QStringLiteral("Nastawy"));
        box.setLabelText(QStringLiteral("O takie są:"));
        box.setTextValue(ConfigurationText());
        box.exec();
    });
    setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu is the context object of this connection, so deleting it also removes the handler;
    // rebuilding does not pile up handlers.
    connect(this, &QWidget::customContextMenuRequested, FMenu,
            [this](const QPoint& at) { FMenu->popup(mapToGlobal(at)); });
}

// The pointer leads into FComPortsInfo and is invalid after the next FillPorts.
const TComPortInfo* TCommFrm::WybranyPort() const
{
    const int entry = RowEntry(BxPort->CurrentCode());
    return entry >= 0 && entry < int(FComPortsInfo.size()) ? &FComPortsInfo[entry] : nullptr;
}

// Empty for the extra row, which FillPorts then takes as the wish to select the port being edited.
QString TCommFrm::SelectedPortData() const
{
    const TComPortInfo* info = WybranyPort();
    return info ? PortDataOf(*info) : QString();
}

// Relies on FillSpeeds adding one row per element of FBRItems in the same order. The result 0
// means nothing selected, and Podaj skips it.
uint32_t TCommFrm::SelectedSpeed() const
{
    const int i = BxBaud->currentIndex();
    return i >= 0 && i < int(FBRItems.size()) ? FBRItems[i].wart : 0;
}

bool TCommFrm::OkEnabled() const
{
    // isHidden and not isVisible: a child is not visible before the dialog is shown, though
    // nothing has hidden it.
    if (BxPort->isHidden())
        return true;
    const TComPortInfo* info = WybranyPort();
    // The extra row has no entry and does not block OK; Podaj then leaves the port data alone.
    return !info || PortSelectable(*info, FBiezPort);
}

void TCommFrm::RefreshButtons()
{
    const int i = BxBaud->currentIndex();
    const bool user = i >= 0 && i < int(FBRItems.size()) && !FBRItems[i].std;
    const bool listEnabled = BxBaud->isEnabled();
    bbBRDod->setEnabled(listEnabled);
    bbBREdytuj->setEnabled(listEnabled && user);
    // At least one speed has to remain, as RemoveBaudRate selects the front element afterwards.
    bbBRUsun->setEnabled(listEnabled && user && FBRItems.size() > 1);
    bbOK->setEnabled(OkEnabled());
}

void TCommFrm::AddBaudRate(const QString& text)
{
    const auto speed = ReadSpeed(text);
    if (!speed)
        return;
    // The prefix is needed, because inside the class the plain name finds this member function.
    ui::AddBaudRate(FBRItems, {*speed, IsStandardBaudRate(*speed), false});
    FillSpeeds(*speed);
}

void TCommFrm::EdytujSzybkosc(const QString& text)
{
    const int i = BxBaud->currentIndex();
    const auto speed = ReadSpeed(text);
    // Repeats the test behind the button's state, since this public method can be called without
    // the button.
    if (!speed || i < 0 || i >= int(FBRItems.size()) || FBRItems[i].std)
        return;
    // Read before the erase, so the mark of the current speed passes to its replacement.
    const bool current = FBRItems[i].wybr;
    FBRItems.erase(FBRItems.begin() + i);
    ui::AddBaudRate(FBRItems, {*speed, IsStandardBaudRate(*speed), current});
    FillSpeeds(*speed);
}

void TCommFrm::RemoveBaudRate()
{
    const int i = BxBaud->currentIndex();
    if (i < 0 || i >= int(FBRItems.size()) || FBRItems[i].std || FBRItems.size() <= 1)
        return;
    FBRItems.erase(FBRItems.begin() + i);
    FillSpeeds(FBRItems.front().wart);
}

// Hands the search hook the list and a starting choice, then selects the row matching what the
// choice holds afterwards.
void TCommFrm::SearchForPort()
{
    TComPort* port = FComPortOwner;
    if (!port || !port->OnPortSearch())
        return;
    TComPortInfo wybr;
    if (const TComPortInfo* info = WybranyPort())
        wybr = *info;
    else {
        wybr.Typ = FBiezPort.Typ;
        // Clamped before narrowing to 8 bits; 300 would otherwise become 44.
        wybr.Numer = uint8_t(std::clamp(FBiezPort.Numer, 0, 255));
        wybr.USSerNr = FBiezPort.SerNr;
        wybr.USNazwa = FBiezPort.Nazwa;
    }
    port->OnPortSearch()(port, FComPortsInfo, wybr);
    TPortDescriptor wanted;
    wanted.Typ = wybr.Typ;
    wanted.Numer = wybr.Numer;
    wanted.SerNr = wybr.USSerNr;
    // A result that is not in the list gives a negative entry, and the selection stays.
    const int entry = FindPort(FComPortsInfo, wanted);
    for (int row = 0; entry >= 0 && row < BxPort->count(); ++row)
        if (RowEntry(BxPort->Code(row)) == entry)
            BxPort->setCurrentIndex(row);
}

// Case does not matter. kRetry is 2, apart from QDialog's Rejected (0) and Accepted (1), so
// Konfiguruj can tell it from both.
void TCommFrm::ServiceCodeEntered(const QString& code)
{
    if (FComPortOwner && FComPortOwner->SerwisDziala()
        && code.toUpper() == ServiceCodeText.toUpper())
        done(kRetry);
}

void TCommFrm::Podaj()
{
    // A QPointer, so a port destroyed while the dialog was open reads as null and nothing is
    // written.
    if (FComPortOwner)
        Podaj(*FComPortOwner);
}

void TCommFrm::Podaj(TComPort& target) const
{
    if (const TComPortInfo* info = WybranyPort())
        target.SetPortData(PortDataOf(*info));
    if (const uint32_t speed = SelectedSpeed())
        target.SetBaudRate(speed);
    target.SetDataBits(uint8_t(BxBits->currentIndex() + 5));
    target.SetStopBits(TStopBits(BxStop->currentIndex()));
    target.SetParity(TParity(BxParity->currentIndex()));
    target.SetFlowControl(TFlowControl(BxFlow->currentIndex()));
    target.SetEnableDTR(BxDTR->currentIndex() == 1);
    // The owner is asked, not the target, which may be the temporary port of ConfigurationText.
    if (FComPortOwner && FComPortOwner->UserBaudRateEditable())
        target.SetUserBaudRates(UserSpeedsText(FBRItems));
}

QString TCommFrm::ConfigurationText() const
{
    TComPort temporary;
    // Copied first, so settings without a control here are exported too; the selections are then
    // laid over them and the real port stays unchanged.
    if (FComPortOwner)
        FComPortOwner->AssignTo(&temporary);
    Podaj(temporary);
    Tpf_ComPort_Konfig konfig;
    konfig.Importuj(temporary);
    return konfig.Eksportuj();
}

void TCommFrm::FitSmallButtons()
{
    // The constructor sets the font before BuildRows, so a FontChange can arrive while there are
    // no controls.
    if (!BxBaud)
        return;
    const int side = BxBaud->sizeHint().height();
    for (QToolButton* b : {bbPortSearch, bbBRDod, bbBREdytuj, bbBRUsun})
        b->setFixedSize(side, side);
}

void TCommFrm::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // The icons and the small buttons follow the font (window scale).
    if (event->type() == QEvent::FontChange) {
        FitSmallButtons();
        // The icon size comes from the font height, so the rows are rebuilt with the selection
        // kept.
        if (FComPortOwner)
            FillPorts(SelectedPortData());
    }
}

void TCommFrm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Wholly beyond the desktop in one direction: back to 0 in that direction.
    const QRect desktop = DesktopRect();
    // Each axis is judged alone: on a desktop 1920 wide, a frame starting at x = 4000 goes to x =
    // 0 and keeps its y.
    const QRect r = frameGeometry();
    QPoint p = pos();
    if (r.bottom() < desktop.top() || r.top() > desktop.bottom())
        p.setY(0);
    if (r.right() < desktop.left() || r.left() > desktop.right())
        p.setX(0);
    if (p != pos())
        move(p);
}

// accept, reject and the service code all end here. FPosition outlives exec, so Konfiguruj can
// read it afterwards.
void TCommFrm::done(int r)
{
    FPosition = FramePosition(this);
    QDialog::done(r);
}

bool TCommFrm::eventFilter(QObject* watched, QEvent* event)
{
    // Entering the port list looks for ports again (an adapter may have been plugged in).
    // The focus that comes back when the list's own popup closes is no entering: the choice
    // made in the popup is taken right after it, from the rows as they are.
    if (watched == BxPort && event->type() == QEvent::FocusIn && FComPortOwner
        && static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
        FillPorts(SelectedPortData());
    return QDialog::eventFilter(watched, event);
}

bool TCommFrm::Konfiguruj(TComPort& port)
{
    // Owned by the port's window (the main window), over which it is centred while it has no
    // stored place; the active window when the port belongs to none.
    QWidget* owner = nullptr;
    // The parents may start with objects that are no widgets; the first widget found leads to its
    // window.
    for (QObject* o = port.parent(); o && !owner; o = o->parent()) {
        if (auto* w = qobject_cast<QWidget*>(o))
            owner = w->window();
    }
    if (!owner)
        owner = QApplication::activeWindow();
    bool service = false;
    for (;;) {
        // A new dialog for each pass, so selections made before the service code are not carried
        // over.
        TCommFrm dialog(owner);
        dialog.Ustaw(&port, service);
        dialog.setWindowTitle(QStringLiteral("RS232C"));
        // One coordinate of 0 or more is enough: (-8, 40) is restored, and only two negative
        // values mean no stored place.
        if (port.PolozenieKonf232X() >= 0 || port.PolozenieKonf232Y() >= 0)
            MoveFrameTo(&dialog, QPoint(port.PolozenieKonf232X(), port.PolozenieKonf232Y()));
        else
            CentreOver(&dialog, owner);
        const int result = dialog.exec();
        const QPoint at = dialog.FPosition.value_or(FramePosition(&dialog));
        // Stored for every result, so a dialog reopened by the service code appears where the last
        // one stood.
        port.SetPolozenieKonf232X(at.x());
        port.SetPolozenieKonf232Y(at.y());
        if (result == QDialog::Accepted) {
            dialog.Podaj();
            return true;
        }
        if (result != kRetry)
            return false;
        service = !service;
    }
}

} // namespace klv05::ui
