/*
 * Runs the modal settings dialog of one link, from loading its values to writing them back.
 * Konfiguruj puts the dialog on the stack, Ustaw copies the link's settings into the controls, and
 * Podaj copies them back only after OK. Build makes the rows from the kKonfRows table, and the
 * table's order also decides which named spin edit stands for which row. The address combo and its
 * delegate share one text routine and one Hex flag, so the closed box and the open list agree. The
 * link is held by a QPointer that is checked before use, and done stores the window's place in it.
 */
#include "ui/QVAdrISFormKonf.h"

#include "framework/event_handler.h"
#include "storage/QVDataStorageXML.h"
#include "ui/key_codes.h"
#include "ui/link_window_rules.h"
#include "ui/spin_edit.h"
#include "ui/window_font.h"
#include "ui/window_geometry.h"
#include "ui/window_storage.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QStylePainter>
#include <QVBoxLayout>

namespace klv05::ui {
namespace {

// The program's style, except that a drop-down list opens as a list below its box.
class AddressListPopupStyle : public QProxyStyle
{
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        // Zero tells QComboBox to open a plain list view; other hints pass through unchanged.
        if (hint == QStyle::SH_ComboBox_Popup)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

// ---- the address list ----

QString TAddressItemDelegate::displayText(const QVariant& value, const QLocale&) const
{
    // Text that is no number draws as nothing; without ok it would pass for address 0, which is
    // what toInt returns on failure.
    bool ok = false;
    const int busAddress = value.toInt(&ok);
    return ok ? AddressItemText(busAddress, Hex) : QString();
}

void TAddressItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const
{
    // The style draws the row (selection, focus); the text is placed by hand.
    QStyleOptionViewItem background = option;
    // Fills the option's text through displayText, so the row shows the formatted address and not
    // the stored number.
    initStyleOption(&background, index);
    const QString text = background.text;
    // Cleared before the style draws the row, or the text would be painted twice, once by the
    // style and once below.
    background.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    painter->save();
    painter->setFont(background.font);
    const bool selected = option.state & QStyle::State_Selected;
    painter->setPen(background.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(option.rect.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
    painter->restore();
}

QSize TAddressItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // One height for every row, following the font (and so the window's scale).
    const QFontMetrics fm(option.font);
    const QString text = displayText(index.data(Qt::DisplayRole), {});
    // The 8 spare pixels cover the 2 pixel indent that paint uses and leave some room on the
    // right.
    return QSize(fm.horizontalAdvance(text) + 8, fm.height() + 4);
}

TAddressCombo::TAddressCombo(QWidget* parent) : QComboBox(parent), FDelegate(new TAddressItemDelegate(this))
{
    // The combo does not take ownership of a delegate set here; the delegate is freed as the
    // combo's child.
    setItemDelegate(FDelegate);
    // Wide enough for the widest address, whatever the list holds.
    setMinimumContentsLength(AddressItemText(255, true).size() + 1);
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // A scrolled drop-down of a few rows below the box: styles that open the list as a menu
    // over the box would cover the screen with up to 256 addresses.
    auto* style = new AddressListPopupStyle;
    // setStyle leaves ownership with the caller, so the style is made a child of the combo and
    // goes with it.
    style->setParent(this);
    setStyle(style);
    setMaxVisibleItems(16);
}

std::optional<int> TAddressCombo::CurrentAddress() const
{
    // Stays false when no row is current, so an empty selection gives nullopt and cannot be taken
    // for address 0.
    bool ok = false;
    const int busAddress = currentIndex() >= 0 ? currentData(Qt::DisplayRole).toInt(&ok) : 0;
    return ok ? std::optional<int>(busAddress) : std::nullopt;
}

void TAddressCombo::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // The style draws only the frame and arrow; its own text would be the stored decimal number,
    // while the delegate below gives the form used in the list.
    option.currentText.clear();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    painter.drawText(field.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     FDelegate->displayText(currentData(Qt::DisplayRole), locale()));
}

// ---- the dialog ----

TQVAdrISFormKonf::TQVAdrISFormKonf(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("QVAdrISFormKonf"));
    setWindowTitle(QStringLiteral("AdrIS - parametry komunikacji"));
    setFont(WindowFont());
    Build();

    // The place is the link's; the settings file keeps only the scale (the address rows
    // follow the font).
    QVDS = NewScaleOnlyStorage(this);

    FKeyCodes = new TQVKody(this);
    FKeyCodes->OnCode = framework::Handler(this, &TQVAdrISFormKonf::ServiceCodeEntered);
}

TQVAdrISFormKonf::~TQVAdrISFormKonf() = default;

void TQVAdrISFormKonf::Build()
{
    Panel = new QFrame(this);
    static_cast<QFrame*>(Panel)->setFrameShape(QFrame::StyledPanel);
    FGrid = new QGridLayout(Panel);
    FGrid->setColumnStretch(0, 1);
    // The index i serves as grid row and as position in RowLabels and RowEditors; Ustaw relies on
    // the same match with kKonfRows.
    for (std::size_t i = 0; i < kKonfRows.size(); ++i) {
        const KonfRowDescription& d = kKonfRows[i];
        const QString caption = QString::fromUtf8(d.label);
        QWidget* label = nullptr;
        QWidget* editor = nullptr;
        switch (d.kind) {
        case KonfEditor::AddressList:
            cbAdres = new TAddressCombo(Panel);
            editor = cbAdres;
            break;
        case KonfEditor::Spin:
        case KonfEditor::EchoSpin: {
            auto* spin = new TSpinEdit(Panel);
            spin->SetDecimals(0);
            spin->SetRange(d.minimum, d.maximum);
            spin->setAlignment(Qt::AlignRight);
            editor = spin;
            break;
        }
        }
        editor->setObjectName(QString::fromLatin1(d.editor));
        // The echo row has a check box in place of a label, since its caption is a setting of its
        // own.
        if (d.kind == KonfEditor::EchoSpin) {
            cbEcho = new QCheckBox(caption, Panel);
            cbEcho->setObjectName(QStringLiteral("cbEcho"));
            label = cbEcho;
        } else {
            auto* text = new QLabel(caption, Panel);
            text->setBuddy(editor);
            label = text;
        }
        FGrid->addWidget(label, int(i), 0);
        FGrid->addWidget(editor, int(i), 1);
        RowLabels[i] = label;
        RowEditors[i] = editor;
    }
    // These unchecked casts need kKonfRows to keep the address list at row 0 and the spin rows at
    // 1 to 5 in this order; a table reordered alone would tie a field to another setting.
    EditTimeOut = static_cast<TSpinEdit*>(RowEditors[1]);
    EditRetrans = static_cast<TSpinEdit*>(RowEditors[2]);
    EditPrzerwa = static_cast<TSpinEdit*>(RowEditors[3]);
    EditPrzerwaPoP = static_cast<TSpinEdit*>(RowEditors[4]);
    EditEchoTimeOut = static_cast<TSpinEdit*>(RowEditors[5]);
    // Needs cbAdres and the whole of RowEditors, so it comes after the loop.
    FitEditors();

    bOK = new QPushButton(QStringLiteral("OK"), this);
    bOK->setDefault(true);
    bAnuluj = new QPushButton(QStringLiteral("Anuluj"), this);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(bOK, QDialogButtonBox::AcceptRole);
    buttons->addButton(bAnuluj, QDialogButtonBox::RejectRole);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Panel);
    layout->addWidget(buttons);
    // Fixed border; hidden rows take no room, so the dialog shrinks by them.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    pmSerwis = new QMenu(this);
    pmSerwis->setObjectName(QStringLiteral("pmSerwis"));
    aDiagnostyka = pmSerwis->addAction(QStringLiteral("Diagnostyka"), this, [this] {
        if (FQVAdrISOwner)
            FQVAdrISOwner->Diag_Pokaz();
        // The dialog is modal and would keep blocking the window just opened, so it closes; as a
        // rejection, this drops the edits made so far.
        reject();
    });
    aPodgladIO = pmSerwis->addAction(QStringLiteral("Podgląd I/O"), this, [this] {
        if (FQVAdrISOwner)
            FQVAdrISOwner->Debug_Pokaz();
        reject();
    });
    pmSerwis->addSeparator();
    aWersja = pmSerwis->addAction(QStringLiteral("Wersja QVAdrIS: %1").arg(link::TQVAdrIS::kVersion));

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(cbEcho, &QCheckBox::toggled, this, &TQVAdrISFormKonf::RefreshEchoEdit);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (FSerwis)
            pmSerwis->popup(mapToGlobal(at));
    });
}

void TQVAdrISFormKonf::FitEditors()
{
    // One size for every editor, so the rows stand at one pitch: a hidden row then moves
    // the rows below it up by exactly that pitch. The spin edits as wide as the address list.
    int height = 0;
    // sizeHint does not depend on the fixed size set by an earlier call, so the editors can shrink
    // again with a smaller font. Hints of 22 and 24 give 24 for all.
    for (QWidget* editor : RowEditors)
        height = std::max(height, editor->sizeHint().height());
    const int width = cbAdres->sizeHint().width();
    for (QWidget* editor : RowEditors)
        editor->setFixedSize(width, height);
}

// The constructor sets the font before Build runs, when cbAdres is still null and there is nothing
// to fit; hence the check on it.
void TQVAdrISFormKonf::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // The editors follow the font (the window's scale).
    if (event->type() == QEvent::FontChange && cbAdres)
        FitEditors();
}

// With no link the controls keep their contents, Podaj writes nothing and done stores no place.
void TQVAdrISFormKonf::Ustaw(link::TQVAdrIS* QVAdrIS)
{
    FQVAdrISOwner = QVAdrIS;
    if (!QVAdrIS)
        return;
    const link::TQVAdrIS& l = *QVAdrIS;

    // Hex is a plain field whose change repaints nothing, so it is set before the list is
    // refilled.
    cbAdres->Delegate()->Hex = l.PokazujAdresHex();
    cbAdres->clear();
    // Items hold decimal text whatever Hex says, because CurrentAddress parses it back.
    for (int busAddress : AddressList(l.MinAdres(), l.MaxAdres()))
        cbAdres->addItem(QString::number(busAddress));
    cbAdres->setCurrentIndex(AddressRow(l.MinAdres(), l.MaxAdres(), l.Adres()));
    aWersja->setText(QStringLiteral("Wersja QVAdrIS: %1").arg(l.Wersja()));

    const link::TDostepneOpcje availableOptions = l.DostepneOpcje();
    const link::TDostepneOpcje visibility = l.WidoczneOpcje();
    for (std::size_t i = 0; i < kKonfRows.size(); ++i) {
        const bool shown = visibility.testFlag(kKonfRows[i].option);
        // Enabling and showing are separate: an option that is visible but not available stays on
        // the screen greyed out.
        RowEditors[i]->setEnabled(availableOptions.testFlag(kKonfRows[i].option));
        RowEditors[i]->setVisible(shown);
        RowLabels[i]->setVisible(shown);
    }
    cbEcho->setEnabled(availableOptions.testFlag(link::odUsunEcho));

    EditTimeOut->SetValue(l.TimeOut());
    EditRetrans->SetValue(l.Retrans());
    EditPrzerwa->SetValue(l.Przerwa());
    EditPrzerwaPoP->SetValue(l.PrzerwaPoPBajcie());
    EditEchoTimeOut->SetValue(l.Echo_Timeout());
    cbEcho->setChecked(l.Echo_Odrzuc());
    // Called directly because toggled fires only when the tick changes, and enabling or disabling
    // cbEcho does not fire it at all.
    RefreshEchoEdit();

    // The stored place, kept on the desktop; centred on the link's window without one.
    const KonfLayout layout = ReadKonfLayout(l.FormKonfData());
    // Hidden rows change the dialog's height, and both placings below work with the final size.
    adjustSize();
    // One stored coordinate is enough: with Left 100 and no Top, x becomes 100 and y stays as it
    // is. A stored 0 counts as present.
    if (layout.Left || layout.Top) {
        const QPoint now = FramePosition(this);
        const QPoint at(layout.Left.value_or(now.x()), layout.Top.value_or(now.y()));
        MoveFrameTo(this, storage::KeptOnDesktop(QRect(at, frameGeometry().size()), DesktopRect()));
    } else {
        CentreOver(this, parentWidget());
    }
}

void TQVAdrISFormKonf::RefreshEchoEdit()
{
    EditEchoTimeOut->setEnabled(cbEcho->isEnabled() && cbEcho->isChecked());
}

// Hidden and disabled rows are written too; they still hold what Ustaw loaded, so they hand the
// link its earlier values.
void TQVAdrISFormKonf::Podaj()
{
    link::TQVAdrIS* l = FQVAdrISOwner;
    if (!l)
        return;
    // Checked before the narrowing to a byte, where 256 would turn into 0. With nothing selected
    // the link keeps its address.
    if (const auto busAddress = cbAdres->CurrentAddress(); busAddress && *busAddress >= 0 && *busAddress <= 255)
        l->SetAdres(uint8_t(*busAddress));
    l->SetTimeOut(uint16_t(EditTimeOut->IntValue()));
    l->SetRetrans(uint16_t(EditRetrans->IntValue()));
    l->SetPrzerwa(uint16_t(EditPrzerwa->IntValue()));
    l->SetPrzerwaPoPBajcie(uint16_t(EditPrzerwaPoP->IntValue()));
    l->SetEcho_Odrzuc(cbEcho->isChecked());
    l->SetEcho_Timeout(uint16_t(EditEchoTimeOut->IntValue()));
}

void TQVAdrISFormKonf::ServiceCodeEntered(const QString& code)
{
    if (IsServiceCode(code, ServiceCodeText, FQVAdrISOwner && FQVAdrISOwner->SerwisDziala()))
        SetSerwis(!FSerwis);
}

void TQVAdrISFormKonf::SetSerwis(bool on)
{
    FSerwis = on;
    // Only the custom policy makes Qt emit customContextMenuRequested, so the default one detaches
    // the menu.
    setContextMenuPolicy(on ? Qt::CustomContextMenu : Qt::DefaultContextMenu);
}

// Both accept and reject pass through here, so the place is kept after Anuluj as well. It is read
// before QDialog::done hides the window.
void TQVAdrISFormKonf::done(int r)
{
    if (FQVAdrISOwner) {
        const QPoint at = FramePosition(this);
        FQVAdrISOwner->SetFormKonfData(KonfLayoutText({at.x(), at.y()}));
    }
    QDialog::done(r);
}

bool TQVAdrISFormKonf::Konfiguruj(link::TQVAdrIS& link)
{
    // Over the window it was asked for from (the main window's menu, the bus status
    // window's button), else over the link's window.
    QWidget* owner = OpenerWindow(LinkOwnerWindow(link));
    TQVAdrISFormKonf dialog(owner);
    dialog.Ustaw(&link);
    const bool ok = dialog.exec() == QDialog::Accepted;
    GiveFocusBack(owner);
    if (!ok)
        return false;
    // exec has only hidden the dialog, so the controls still hold the user's choices.
    dialog.Podaj();
    return true;
}

} // namespace klv05::ui
