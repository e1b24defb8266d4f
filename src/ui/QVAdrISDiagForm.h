#ifndef KLV05_UI_QVADRISDIAGFORM_H
#define KLV05_UI_QVADRISDIAGFORM_H

// TQVAdrISDiagForm: the link statistics window. It shows the exchange counters of one link
// (sent packets, received ones by result, transmissions with the retransmissions' share),
// refreshed by the link after every exchange and on Reset. One per link, non-modal, opened
// through the link's Diag_Pokaz (Pokaz below is the window layer's hook); it frees itself
// when closed and keeps its place and "Zawsze na wierzchu" in the link's FormDiagData.
//
// Lifetime against the link: the window attaches its refresh to the link while bound and
// detaches it when it closes; a link that goes away first (its destructor detaches the
// window through Diag_Zamknij) leaves the window unbound, and it closes itself.

#include "link/adris_link.h"

#include <QDialog>
#include <QPointer>

class QCheckBox;
class QLabel;
class QPushButton;

namespace klv05::storage {
class TQVDataStorageXml;
}

namespace klv05::ui {

class TQVAdrISDiagForm : public QDialog
{
    Q_OBJECT
public:
    explicit TQVAdrISDiagForm(QWidget* parent = nullptr);
    ~TQVAdrISDiagForm() override;

    // The link's Diag_Pokaz: brings the link's window to the front, or creates one, binds it
    // and shows it. Main thread.
    static void Pokaz(link::TQVAdrIS& link);
    // The open window bound to that link, if any.
    static TQVAdrISDiagForm* LinkWindow(const link::TQVAdrIS& link);

    // Binds the window to a link (none unbinds): restores the layout from its FormDiagData,
    // sets the caption, attaches the refresh and refreshes.
    void Ustaw(link::TQVAdrIS* AQVAdrIS);
    // Reads the counters into the labels.
    void Odswiez();
    link::TQVAdrIS* QVAdrISOwner() const { return FQVAdrISOwner; }
    // The layout string of the window as it stands.
    QString LayoutText() const;

    // The controls, for the window's own tests.
    QLabel* lIleTx = nullptr;
    QLabel* lIleRx_OK = nullptr;
    QLabel* lIleRx_TimeOut = nullptr;
    QLabel* lIleRx_Crc = nullptr;
    QLabel* lIleRx_AdrErr = nullptr;
    QLabel* lIleRx_NieZnam = nullptr;
    QLabel* lIleRx_InneErr = nullptr;
    QLabel* lIleTxTr = nullptr;
    QLabel* lIleTxTrRozn = nullptr;
    QLabel* lIleTx_TrRet = nullptr;
    QCheckBox* cbStayOnTop = nullptr;
    QPushButton* bReset = nullptr;
    QPushButton* bZamknij = nullptr;
    storage::TQVDataStorageXml* QVDS = nullptr;

protected:
    // Every way of closing ends here: the layout goes into the link, the link forgets the
    // window, and the window is freed.
    void done(int r) override;

private:
    void Build();
    // The link refreshes the window after each exchange (and on Diag_Reset).
    void Attach();
    void StayOnTop(bool on);
    // Keeps the layout in the link and detaches from it.
    void Unbind();

    QPointer<link::TQVAdrIS> FQVAdrISOwner;
    // The window it was opened from, which has the focus back when it closes.
    QPointer<QWidget> FOtwartyZ;
    QMetaObject::Connection FOwnerGone;
};

} // namespace klv05::ui

#endif
