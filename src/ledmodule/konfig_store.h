#ifndef KLV05_LEDMODULE_KONFIG_STORE_H
#define KLV05_LEDMODULE_KONFIG_STORE_H

// Storing the configuration in the module ("Zapisz nastawy w moduliku"): the store
// worker's steps and the texts its outcome is shown with. The main window and
// `klv05ctl store` run the same steps.

#include "firmware/QVFirmwareFlash.h"
#include "protocol/records.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace klv05::busmaster {
class TQVAdrISServer;
}
namespace klv05::link {
class TQVAdrIS;
}

namespace klv05::ledmodule {

// "OK", "Błąd: Przerowano", "Błąd: Nieprawidłowe ID!", "Błąd: TimeOut", "Błąd: 29445"
// (the device error in decimal); empty for anything else. Shown inside "Status operacji: %s".
QString TekstStatusu(firmware::TFlashEndStatus Status, uint16_t DevError);
QString TekstStatusuOperacji(firmware::TFlashEndStatus Status, uint16_t DevError);

// The store worker, in the calling thread (never the main thread: the master is detached
// and attached there, and the programmer's synchronised events run there). Nothing happens
// for an empty record. Otherwise: the master is detached from the link on the main thread
// and an exchange of its own still under way is waited for; the configuration package for
// the module identified by `info` is built into QVFF's package and programmed with waiting
// (the outcome comes through QVFF.OnFlashEnd); finally, also when anything failed, the
// master is attached to `link` again on the main thread. `info` is the module's program
// information as it reported it (UrzProgInfo().Info).
void ZapiszNastawyWModule(firmware::TQVFirmwareFlash& QVFF, busmaster::TQVAdrISServer& master,
                          klv05::link::TQVAdrIS& link, const QByteArray& rekordRAW,
                          const protocol::TAdrISRec_ProgInfo& info);

} // namespace klv05::ledmodule

#endif
