#ifndef KLV05_UI_LINK_WINDOW_RULES_H
#define KLV05_UI_LINK_WINDOW_RULES_H

// What the link's two windows decide, without widgets: the statistics window's derived
// texts, the settings dialog's rows and address list, the layout strings both windows keep
// in their link, and the rule that brings a window back onto the desktop.

#include "link/adris_link.h"

#include <QPoint>
#include <QRect>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

class QObject;
class QWidget;

namespace klv05::ui {

// ---- statistics window ----

// Transmissions beyond the first ones: "(+%d)" with IleTxTr - IleTx (the counters are read
// without a lock, so a stale pair may give a negative number).
QString RetransmissionDifferenceText(uint32_t IleTx, uint32_t IleTxTr);
// The share of retransmissions in all transmissions, "16.67%"; "0.00%" before the first.
QString RetransmissionPercentText(uint32_t IleTx, uint32_t IleTxTr);
// "Owner.Link", or the link's name alone when it has no owner.
QString LinkCaption(const QObject& link);

// The window a link's windows belong to: the window among the link's owners (the main
// window); nothing when the link belongs to no window.
QWidget* LinkOwnerWindow(const QObject& link);

// ---- settings dialog ----

enum class KonfEditor { AddressList, Spin, EchoSpin };

// One row of the dialog: label, editor, range and the option bit that enables and shows it.
// The address list's range is the link's MinAdres..MaxAdres, not the one written here.
struct KonfRowDescription
{
    const char* label;
    const char* editor; // the editor's object name
    KonfEditor kind;
    int minimum;
    int maximum;
    link::TAvailableLinkOption option;
};

inline constexpr std::array<KonfRowDescription, 6> kKonfRows{{
    {"Adres urządzenia:", "cbAdres", KonfEditor::AddressList, 0, 255, link::odAdres},
    {"TimeOut [ms]:", "EditTimeOut", KonfEditor::Spin, 0, 10000, link::odTimeOut},
    {"Liczba retransmisji:", "EditRetrans", KonfEditor::Spin, 0, 100, link::odRetransmisja},
    {"Czas przerwy [ms]:", "EditPrzerwa", KonfEditor::Spin, 0, 10000, link::odPrzerwa},
    {"Czas przerwy po pierwszym bajcie [ms]:", "EditPrzerwaPoP", KonfEditor::Spin, 0, 10000,
     link::odPrzerwaPoPBajcie},
    {"Odrzuć echo: [ms]", "EditEchoTimeOut", KonfEditor::EchoSpin, 0, 10000, link::odUsunEcho},
}};

// For each row, top to bottom: how many row pitches it moves up (the hidden rows above it),
// or nothing when the row itself is hidden.
std::vector<std::optional<int>> KonfRowShifts(link::TDostepneOpcje visibility);
// How many pitches the dialog gets shorter: the number of hidden rows.
int KonfHiddenRows(link::TDostepneOpcje visibility);

// An address as the list draws it: the number right-aligned in three characters, with
// " [0x05]" after it when hexadecimal display is on.
QString AddressItemText(int busAddress, bool hex);
// The addresses the list offers, MinAdres to MaxAdres.
std::vector<int> AddressList(uint8_t minAddress, uint8_t maxAddress);
// The row of `adres` in that list; the first row when it is not there.
int AddressRow(uint8_t minAddress, uint8_t maxAddress, uint8_t busAddress);

// The typed code opens the service menu: the link lets it, and it equals the service code in
// upper case.
bool IsServiceCode(const QString& typed, const QString& serviceCode, bool serviceAllowed);

// ---- layout strings ----

// What the statistics window keeps in the link's FormDiagData: <DiagForm> with Left, Top and
// cbStayOnTop. Reading gives only the values present and readable; an empty or unreadable
// string gives none.
struct DiagLayout
{
    std::optional<int> Left, Top;
    std::optional<bool> StayOnTop;
};
QString DiagLayoutText(const DiagLayout& layout);
DiagLayout ReadDiagLayout(const QString& text);

// The settings dialog's FormKonfData: <KonfForm> with Left and Top.
struct KonfLayout
{
    std::optional<int> Left, Top;
};
QString KonfLayoutText(const KonfLayout& layout);
KonfLayout ReadKonfLayout(const QString& text);


} // namespace klv05::ui

#endif
