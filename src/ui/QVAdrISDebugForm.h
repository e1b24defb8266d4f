#ifndef KLV05_UI_QVADRISDEBUGFORM_H
#define KLV05_UI_QVADRISDEBUGFORM_H

// The protocol monitor ("I/O" window) of one link: every transmission and every end of an
// exchange as a line of fixed-width text, with filters, markers, framing of answers that
// report a reset or an error, and saving as text or as a capture.
//
// The link calls the window's hook on the main thread while its worker waits, so taking a
// record in must be cheap: only a compact entry (the frame's bytes and a few fields) is kept
// per line, and the text of a line is made when the line is drawn or saved (the log's model,
// delegate and view are in monitor_log_view.h).

#include "monitor/monitor_filter.h"
#include "monitor/monitor_line.h"
#include "monitor/monitor_settings.h"
#include "ui/monitor_log_view.h"

#include <QPointer>
#include <QTime>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace klv05::link {
class TQVAdrIS;
}
namespace klv05::storage {
class TQVDataStorageXml;
}

namespace klv05::ui {

class TQVAdrISDebugForm : public QWidget
{
public:
    explicit TQVAdrISDebugForm(QWidget* parent = nullptr);
    ~TQVAdrISDebugForm() override;

    // The link's ShowDebug hook: brings the link's monitor to the front, or creates one,
    // binds it and shows it.
    static void Pokaz(link::TQVAdrIS& Link);
    // The open monitor of a link, if any.
    static TQVAdrISDebugForm* LinkWindow(const link::TQVAdrIS& Link);

    // Binds to a link (restoring the settings kept in it) or unbinds (nullptr).
    void Ustaw(link::TQVAdrIS* AQVAdrIS);
    link::TQVAdrIS* Link() const { return FQVAdrISOwner; }

    // Takes one record in (the link's hook).
    void Przyjmij(const link::TAdrISDebugRec& Rec);
    // Takes one entry in, as a record gives it: numbering, filter, line.
    void PrzyjmijWpis(monitor::TWpisMonitora Wpis);

    // The settings string kept in the link, as the controls stand.
    QString SettingsText() const;
    void SettingsFromText(const QString& Tekst);

    // Log actions (buttons and keys).
    void Wyczysc();
    void AddNumberedMarker();  // F12
    void InsertNumberedMarker();  // F11
    void WstawMarkerZdefiniowany(int n); // F5..F8: n = 0..3
    void RemoveMarker();             // Del
    void NextMarker();
    void PreviousMarker();
    void EdytujMarker(int row);
    void Zapisz();
    // Writes the log; false with the reason when the file could not be written.
    bool WriteText(const QString& Plik, QString* Error = nullptr) const;
    bool WritePcap(const QString& Plik, QString* Error = nullptr) const;
    // The kept exchanges as a capture, as "Zapisz" writes it; empty when none is kept (markers
    // alone make no capture).
    QByteArray Przechwycenie() const;

    // Replaceable by tests: the save dialog (path and chosen filter, or nothing) and the
    // marker's text box.
    std::function<std::optional<std::pair<QString, QString>>()> AskForFile;
    std::function<std::optional<QString>(const QString&, const QString&, const QString&)> AskForText;

    TModelLoguMonitora* Model() const { return FModel; }
    TWidokLoguMonitora* Log() const { return lbLog; }
    TDelegatLoguMonitora* Delegat() const { return FDelegat; }
    int32_t NrLinii() const { return FNumbering.NrLinii(); }
    int32_t NrTrans() const { return FNumbering.NrTrans(); }
    int MaxLogWidth() const { return FMaxLogWidth; }

    // The controls.
    QCheckBox *cbAktywny, *cbStayOnTop, *cbUstNewest, *cbFiltr;
    QPushButton *bbWyczysc, *bbZapisz, *bbDiag;
    QWidget* QVLabel1;
    QPushButton *bbMrkDodaj, *bbMrkWstaw, *bbMrkPrev, *bbMrkNext, *bbMrkUsun;
    QLabel* Label2;
    QCheckBox *cbMarkeryDef, *cbOznaczReset, *cbOznaczError;
    QWidget* PanelFiltr;
    QCheckBox *cbFiltrTx, *cbFiltrTxWymAkc, *cbFiltrTxIleD, *cbFiltrTxAdres, *cbFiltrTxKmd, *cbFiltrTxD;
    QLineEdit *eFiltrTxIleD, *eFiltrTxAdres, *eFiltrTxKmd, *eFiltrTxD;
    QCheckBox *cbFiltrRx, *cbFiltrRxEvent, *cbFiltrRxIleD, *cbFiltrRxAdres, *cbFiltrRxKmd, *cbFiltrRxD;
    QLineEdit *eFiltrRxEv, *eFiltrRxIleD, *eFiltrRxAdres, *eFiltrRxKmd, *eFiltrRxD;
    QPlainTextEdit* mInfo;
    QWidget* PanelMark;
    QLineEdit *eMrk1, *eMrk2, *eMrk3, *eMrk4;
    TWidokLoguMonitora* lbLog;
    QWidget* lLiniaInfo;
    storage::TQVDataStorageXml* QVDS;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct THookToken;
    void Zbuduj();
    void ConnectSignals();
    bool Klawisz(int key);
    void RefreshFilter();
    void ShowPanels();
    void SetItemHeights();
    void SetStayOnTop();
    void InsertText(const QString& Tekst);
    void PoDodaniu(int chars);
    void LinkZniknal();
    void HookPorzucony();
    monitor::TMonitorSettings SettingsFromControls() const;
    void SettingsToControls(const monitor::TMonitorSettings& u);

    QPointer<link::TQVAdrIS> FQVAdrISOwner;
    std::weak_ptr<THookToken> FToken;
    // Lines, requests and numbered markers, as klv05ctl monitor numbers them.
    monitor::TNumbering FNumbering;
    int FMaxLogWidth = 0;
    int FItemHeight_Norm = 16;
    int FItemHeight_Tx = 32;
    int FCharWidth = 7;
    monitor::TFilterSettings FFiltr;
    monitor::TStanFiltra FStanFiltra;
    TModelLoguMonitora* FModel;
    TDelegatLoguMonitora* FDelegat;
    // The window it was opened from, which has the focus back when it closes.
    QPointer<QWidget> FOtwartyZ;
};

} // namespace klv05::ui

#endif
