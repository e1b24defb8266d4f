#ifndef KLV05_UI_COMMFORM_H
#define KLV05_UI_COMMFORM_H

// TCommFrm: the port settings dialog "RS232C" that TComPort::Konfiguruj shows. Ustaw fills
// it from a port, Podaj writes the choices back. The rules (which ports, which speeds, when
// OK is allowed) are the plain functions of port_list.h; this class only shows them.
//
// Typing the service code (ServiceCodeEntered, "TAFU") and F4 closes the dialog with kRetry when
// the port's SerwisDziala is on; Konfiguruj then shows it again with the service mode
// toggled: every option and port kind, and a popup menu with versions and the settings
// text.

#include "serial/Comms.h"
#include "ui/port_list.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <optional>

class QAbstractButton;
class QGridLayout;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;

namespace klv05::storage {
class TQVDataStorageXml;
}

namespace klv05::ui {

class TOwnerDrawnCombo;
class TQVKody;

class TCommFrm : public QDialog
{
    Q_OBJECT
public:
    // The dialog's result when the service code was typed.
    static constexpr int kRetry = 2;

    explicit TCommFrm(QWidget* parent = nullptr);
    ~TCommFrm() override;

    // Shows the dialog for the port until the user decides; OK writes the choices into the
    // port (true). The dialog's position is kept in the port's PolozenieKonf232X/Y.
    static bool Konfiguruj(serial::TComPort& port);

    void Ustaw(serial::TComPort* CP, bool Serwis);
    void Podaj();
    void Podaj(serial::TComPort& target) const;

    // ---- what the controls do ----
    // Adds a speed, or selects it when listed; a text that is no speed (a decimal number
    // above 0) is ignored.
    void AddBaudRate(const QString& text);
    // Replaces the selected user's speed.
    void EdytujSzybkosc(const QString& text);
    // Removes the selected user's speed (not the last entry) and selects the first.
    void RemoveBaudRate();
    void SearchForPort();
    void ServiceCodeEntered(const QString& code);
    bool OkEnabled() const;
    // The settings text shown by the service menu.
    QString ConfigurationText() const;

    // ---- state ----
    bool Serwis() const { return FSerwis; }
    const serial::TComPortsInfo& ComPortsInfo() const { return FComPortsInfo; }
    const TBaudRateItems& BRItems() const { return FBRItems; }
    // The port entry of the selected row; nullptr for the extra row of a port not listed.
    const serial::TComPortInfo* WybranyPort() const;
    QMenu* ServiceMenu() const { return FMenu; }
    QString ServiceCodeText = QStringLiteral("TAFU");

    // The controls, for the window's own tests.
    TOwnerDrawnCombo* BxPort = nullptr;
    TOwnerDrawnCombo* BxBaud = nullptr;
    TOwnerDrawnCombo* BxBits = nullptr;
    TOwnerDrawnCombo* BxStop = nullptr;
    TOwnerDrawnCombo* BxParity = nullptr;
    TOwnerDrawnCombo* BxFlow = nullptr;
    TOwnerDrawnCombo* BxDTR = nullptr;
    QToolButton* bbPortSearch = nullptr;
    QToolButton* bbBRDod = nullptr;
    QToolButton* bbBREdytuj = nullptr;
    QToolButton* bbBRUsun = nullptr;
    QPushButton* bbOK = nullptr;
    QPushButton* bbCancel = nullptr;
    storage::TQVDataStorageXml* QVDS = nullptr;

    // Asks for a text (title, prompt, initial value); nothing when cancelled. An input box
    // unless a test puts its own answer here.
    std::function<std::optional<QString>(const QString&, const QString&, const QString&)> AskForText;

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Takes the frame's place while the dialog is still on the screen.
    void done(int r) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Row;
    void BuildRows();
    void FitSmallButtons();
    void FillPorts(const QString& keepPortData);
    void FillSpeeds(uint32_t select);
    void RefreshButtons();
    void ShowRows();
    void BuildServiceMenu();
    uint32_t SelectedSpeed() const;
    QString SelectedPortData() const;

    serial::TPortDescriptor FBiezPort;
    bool FSerwis = false;
    TBaudRateItems FBRItems;
    serial::TComPortsInfo FComPortsInfo;
    QPointer<serial::TComPort> FComPortOwner;
    QGridLayout* FGrid = nullptr;
    std::vector<Row> FRows;
    TQVKody* FKeyCodes = nullptr;
    QMenu* FMenu = nullptr;
    std::optional<QPoint> FPosition; // the frame's corner when the dialog ended
};

} // namespace klv05::ui

#endif
