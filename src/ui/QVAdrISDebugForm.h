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

    // The link's DebugPokaz hook: brings the link's monitor to the front, or creates one,
    // binds it and shows it.
    static void Pokaz(link::TQVAdrIS& Link);
    // The open monitor of a link, if any.
    static TQVAdrISDebugForm* OknoLinku(const link::TQVAdrIS& Link);

    // Binds to a link (restoring the settings kept in it) or unbinds (nullptr).
    void Ustaw(link::TQVAdrIS* AQVAdrIS);
    link::TQVAdrIS* Link() const { return FQVAdrISOwner; }

    // Takes one record in (the link's hook).
    void Przyjmij(const link::TAdrISDebugRec& Rec);
    // Takes one entry in, as a record gives it: numbering, filter, line.
    void PrzyjmijWpis(monitor::TWpisMonitora Wpis);

    // The settings string kept in the link, as the controls stand.
    QString UstawieniaTekst() const;
    void UstawieniaZTekstu(const QString& Tekst);

    // Log actions (buttons and keys).
    void Wyczysc();
    void DodajMarkerNumerowany();  // F12
    void WstawMarkerNumerowany();  // F11
    void WstawMarkerZdefiniowany(int n); // F5..F8: n = 0..3
    void UsunMarker();             // Del
    void NastepnyMarker();
    void PoprzedniMarker();
    void EdytujMarker(int row);
    void Zapisz();
    // Writes the log; false with the reason when the file could not be written.
    bool ZapiszTekst(const QString& Plik, QString* Blad = nullptr) const;
    bool ZapiszPcap(const QString& Plik, QString* Blad = nullptr) const;
    // The kept exchanges as a capture, as "Zapisz" writes it; empty when none is kept (markers
    // alone make no capture).
    QByteArray Przechwycenie() const;

    // Replaceable by tests: the save dialog (path and chosen filter, or nothing) and the
    // marker's text box.
    std::function<std::optional<std::pair<QString, QString>>()> PytajPlik;
    std::function<std::optional<QString>(const QString&, const QString&, const QString&)> PytajTekst;

    TModelLoguMonitora* Model() const { return FModel; }
    TWidokLoguMonitora* Log() const { return lbLog; }
    TDelegatLoguMonitora* Delegat() const { return FDelegat; }
    int32_t NrLinii() const { return FNumeracja.NrLinii(); }
    int32_t NrTrans() const { return FNumeracja.NrTrans(); }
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
    void Polacz();
    bool Klawisz(int key);
    void OdswiezFiltr();
    void PokazPanele();
    void UstawWysokosci();
    void UstawStayOnTop();
    void WstawTekst(const QString& Tekst);
    void PoDodaniu(int znaki);
    void LinkZniknal();
    void HookPorzucony();
    monitor::TUstawieniaMonitora UstawieniaZKontrolek() const;
    void NaKontrolki(const monitor::TUstawieniaMonitora& u);

    QPointer<link::TQVAdrIS> FQVAdrISOwner;
    std::weak_ptr<THookToken> FToken;
    // Lines, requests and numbered markers, as klv05ctl monitor numbers them.
    monitor::TNumeracja FNumeracja;
    int FMaxLogWidth = 0;
    int FItemHeight_Norm = 16;
    int FItemHeight_Tx = 32;
    int FSzerokoscZnaku = 7;
    monitor::TUstawieniaFiltra FFiltr;
    monitor::TStanFiltra FStanFiltra;
    TModelLoguMonitora* FModel;
    TDelegatLoguMonitora* FDelegat;
    // The window it was opened from, which has the focus back when it closes.
    QPointer<QWidget> FOtwartyZ;
};

} // namespace klv05::ui

#endif
