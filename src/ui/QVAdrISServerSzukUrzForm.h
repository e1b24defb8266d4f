#ifndef KLV05_UI_QVADRISSERVERSZUKURZFORM_H
#define KLV05_UI_QVADRISSERVERSZUKURZFORM_H

// TQVAdrISServerSzukUrzForm: "Wyszukiwanie urządzeń...", the progress of a master's device
// search: a strip with the address being checked and a blue line at every address where a
// device answered, the found addresses listed ("12H, 5AH"), and "Przerwij". The master
// makes it through the window hooks' SearchWindow (Utworz) and drives it through a
// TSearchWindow, which closes the window later when the search ends (the window may be the
// one whose "Przerwij" ended it). What the strip and the list show are the plain functions
// below. Main thread only.

#include "busmaster/QVAdrISServer.h"

#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QScrollArea;

namespace klv05::ui {

// The list of found addresses after one more address was checked: ", " and the address as
// two upper-case hexadecimal digits and "H" appended when a device was found there.
QString AppendAddress(const QString& lista, uint8_t busAddress, bool present);

// What a search found, for the box that reports it when the search ends: a headline with
// the found addresses as the window lists them, and one line per device with its identity
// record for the box's details (empty when nothing was found).
struct TSearchResult
{
    QString Tekst;
    QString Szczegoly;
};
TSearchResult SearchResult(const busmaster::TSzukUrzList& lista, bool aborted);

// The strip's drawing in a widget of `size`.
struct TRysunekPaska
{
    QRect Ramka;      // white, black border: the whole strip
    QRectF Pasek;     // the bar ending at the current address (may be empty)
    double CienOd = 0; // x where the bar's shade is white...
    double CienDo = 0; // ...and where it is silver
    std::vector<int> Linie; // x of the blue 2-pixel lines at found addresses
};
// Nothing to draw when the range is a single address.
std::optional<TRysunekPaska> RysunekPaska(QSize size, int MinAdres, int MaxAdres, int Addr,
                                          const std::array<bool, 256>& znalezione);

class TSearchStrip : public QWidget
{
    Q_OBJECT
public:
    explicit TSearchStrip(QWidget* parent = nullptr);
    void Ustaw(int MinAdres, int MaxAdres);
    void SetState(int Addr, const std::array<bool, 256>& znalezione);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool FRangeSet = false;
    int FMin = 0;
    int FMax = 0;
    int FAddr = 0;
    std::array<bool, 256> FZnalezione{};
};

class TQVAdrISServerSzukUrzForm : public QWidget
{
    Q_OBJECT
public:
    explicit TQVAdrISServerSzukUrzForm(QWidget* parent = nullptr);

    // The window hooks' SearchWindow: makes the window for one search, centred on the
    // screen, shown.
    static std::unique_ptr<busmaster::TSearchWindow> Utworz(busmaster::TQVAdrISServer& Serwer,
                                                             uint8_t MinAdres, uint8_t MaxAdres);

    void Ustaw(busmaster::TQVAdrISServer* Serwer, uint8_t MinAdres, uint8_t MaxAdres);
    // An address was checked (Jest: a device answered); the next one is being asked.
    void DodajAdres(uint8_t Adres, bool Jest);
    void Odswiez();
    // Closes the window (later, never inside the call).
    void Zamknij();

    int Addr() const { return FAddr; }
    TSearchStrip* pb = nullptr;
    // The found addresses, wrapped; scrolled to the last when they outgrow their place.
    QLabel* lAdresy = nullptr;
    QScrollArea* sbAddresses = nullptr;
    QPushButton* bPrzerwij = nullptr;
    uint8_t MinAdres = 0;
    uint8_t MaxAdres = 0;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QPointer<busmaster::TQVAdrISServer> srv;
    int FAddr = 0;
    std::array<bool, 256> FZnalezione{};
    bool FZamykam = false;
};

} // namespace klv05::ui

#endif
