#ifndef KLV05_UI_QVADRISFORMKONF_H
#define KLV05_UI_QVADRISFORMKONF_H

// TQVAdrISFormKonf: the link settings dialog "AdrIS - parametry komunikacji" that the link's
// Konfiguruj shows (Konfiguruj below is the window layer's hook). Ustaw fills it from a
// link, Podaj writes the choices back. The rows (address, timeout, retransmissions, pauses,
// echo) are built from one row description (link_window_rules.h); the link's DostepneOpcje
// enable them and its WidoczneOpcje show them, a hidden row taking no room. The place is
// kept in the link's FormKonfData.
//
// Typing the service code (ServiceCodeText, "TAFU", in any letter case) and F4, while the
// link's SerwisDziala is on, attaches or detaches the service menu pmSerwis (right click):
// the statistics window, the protocol monitor, and the link's version.

#include "link/adris_link.h"

#include <QComboBox>
#include <QDialog>
#include <QPointer>
#include <QStyledItemDelegate>

#include <array>
#include <optional>

class QAction;
class QCheckBox;
class QGridLayout;
class QLabel;
class QMenu;
class QPushButton;

namespace klv05::storage {
class TQVDataStorageXml;
}

namespace klv05::ui {

class TQVKody;
class TSpinEdit;

// Draws an address of the list (an item holding the number) as AddressItemText gives it,
// 2 pixels from the left, centred vertically.
class TAddressItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    bool Hex = true;
    QString displayText(const QVariant& value, const QLocale& locale) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The address list: items hold the numbers; the rows and the closed box draw them alike.
class TAddressCombo : public QComboBox
{
    Q_OBJECT
public:
    explicit TAddressCombo(QWidget* parent = nullptr);
    TAddressItemDelegate* Delegate() const { return FDelegate; }
    // The number of the current item; nothing when none is selected.
    std::optional<int> CurrentAddress() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TAddressItemDelegate* FDelegate;
};

class TQVAdrISFormKonf : public QDialog
{
    Q_OBJECT
public:
    explicit TQVAdrISFormKonf(QWidget* parent = nullptr);
    ~TQVAdrISFormKonf() override;

    // The link's Konfiguruj: shows the dialog for the link, modally, over the link's window;
    // OK writes the settings into the link (true).
    static bool Konfiguruj(link::TQVAdrIS& link);

    void Ustaw(link::TQVAdrIS* QVAdrIS);
    void Podaj();
    // A code typed in the window (ended by F4).
    void ServiceCodeEntered(const QString& code);

    bool Serwis() const { return FSerwis; }
    link::TQVAdrIS* QVAdrISOwner() const { return FQVAdrISOwner; }
    // The service code; compared with what was typed in upper case.
    QString ServiceCodeText = QStringLiteral("TAFU");

    // The controls, for the window's own tests. Row widgets are in row order.
    TAddressCombo* cbAdres = nullptr;
    TSpinEdit* EditTimeOut = nullptr;
    TSpinEdit* EditRetrans = nullptr;
    TSpinEdit* EditPrzerwa = nullptr;
    TSpinEdit* EditPrzerwaPoP = nullptr;
    QCheckBox* cbEcho = nullptr;
    TSpinEdit* EditEchoTimeOut = nullptr;
    std::array<QWidget*, 6> RowLabels{};
    std::array<QWidget*, 6> RowEditors{};
    QWidget* Panel = nullptr;
    QPushButton* bOK = nullptr;
    QPushButton* bAnuluj = nullptr;
    QMenu* pmSerwis = nullptr;
    QAction* aDiagnostyka = nullptr;
    QAction* aPodgladIO = nullptr;
    QAction* aWersja = nullptr;
    storage::TQVDataStorageXml* QVDS = nullptr;

protected:
    // Keeps the place in the link while the dialog is still on the screen.
    void done(int r) override;
    void changeEvent(QEvent* event) override;

private:
    void Build();
    void FitEditors();
    void SetSerwis(bool on);
    void RefreshEchoEdit();

    QPointer<link::TQVAdrIS> FQVAdrISOwner;
    bool FSerwis = false;
    TQVKody* FKeyCodes = nullptr;
    QGridLayout* FGrid = nullptr;
};

} // namespace klv05::ui

#endif
