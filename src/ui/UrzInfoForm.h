#ifndef KLV05_UI_URZINFOFORM_H
#define KLV05_UI_URZINFOFORM_H

// TUrzInfoForm: "Informacje o urządzeniu", everything the device object knows about its
// device, as text (DeviceInfoText), modal, centred on the main window. Main thread only.

#include "busmaster/device_base.h"

#include <QDialog>

#include <cstdint>

class QPlainTextEdit;
class QPushButton;

namespace klv05::ui {

// What the text is made of: a copy of the device object's state.
struct TDeviceInfoData
{
    busmaster::TUrzSts UrzSts = busmaster::TUrzSts::usBrak;
    uint8_t Adres = 0;
    uint16_t ID = 0; // the device class's GetID; 0: known by its program records
    busmaster::TUrzInfo Info;
    bool Info2OK = false;
    protocol::TAdrISRec_Info2 Info2;
    busmaster::TUrzProgInfo ProgInfo;
};
TDeviceInfoData DeviceInfoData(busmaster::TQVZentUrz& urz);
// The window's text, one line per line ("\n" between them).
QString DeviceInfoText(const TDeviceInfoData& d);

class TUrzInfoForm : public QDialog
{
    Q_OBJECT
public:
    explicit TUrzInfoForm(QWidget* parent = nullptr);

    // The window hooks' DeviceInfoWindow: for the device object bound to the address in the
    // master's table, when it is a device of the family, the window shown modally.
    static void Pokaz(busmaster::TQVAdrISServer& Serwer, uint8_t Adres);

    void Ustaw(busmaster::TQVZentUrz* urz);
    QString Tekst() const;

    QSize sizeHint() const override;

    QPlainTextEdit* mInfo = nullptr;
    QPushButton* bZamknij = nullptr;
};

} // namespace klv05::ui

#endif
