#ifndef KLV05_UI_UPDATEDIALOGFORM_H
#define KLV05_UI_UPDATEDIALOGFORM_H

// TUpdateDialogForm: the update dialog's window, a log, a progress bar and three buttons.
// It only shows what the update worker (QVUpdateDialog.h) hands over to the main thread and
// passes the buttons on through OnAktualizuj, OnCofnij and OnAnuluj. The user cannot close
// it; Escape means "Przerwij" while that button is enabled. It stays on top of the other
// windows, except while it asks about a roll-back.

#include "ui/update_dialog_rules.h"

#include <QDialog>

#include <functional>
#include <vector>

class QListWidget;
class QProgressBar;
class QPushButton;

namespace klv05::storage {
class TQVDataStorageXml;
}

namespace klv05::ui {

class TUpdateDialogForm : public QDialog
{
    Q_OBJECT
public:
    using TLogTyp = ui::TLogTyp;
    using TNotifyEvent = std::function<void(QObject* Sender)>;

    explicit TUpdateDialogForm(QWidget* parent = nullptr);
    ~TUpdateDialogForm() override;

    // Appends "typ;s" and selects it.
    void log(const QString& s, int Typ);
    void log_DodajOKDoLast();
    void log_UsunOK_DodajErr();
    // The last line marked as a failed transfer (WithError).
    void log_MarkError();
    void UstawBtn(bool bAktualizuj, bool bAnuluj, bool bCofnij);
    void UstawBtnAktText(const QString& Tekst);

    // The log as typed lines (tests, pictures).
    std::vector<TLogLinia> Linie() const;
    // The height of a log line, scaled with the window.
    int ItemHeight() const { return FItemHeight; }

    QListWidget* lb = nullptr;
    QProgressBar* gPostep = nullptr;
    QPushButton* bbAktualizuj = nullptr;
    QPushButton* bbCofnij = nullptr;
    QPushButton* bbAnuluj = nullptr;
    storage::TQVDataStorageXml* QVDS = nullptr;

    TNotifyEvent OnAktualizuj;
    TNotifyEvent OnCofnij;
    TNotifyEvent OnAnuluj;

public Q_SLOTS:
    // Escape and every other way of dismissing a dialog: "Przerwij", when enabled.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void CofnijClick();
    void SetLineHeight();
    void SetOnTop(bool naWierzchu);

    int FItemHeight = 16;
};

} // namespace klv05::ui

#endif
