#ifndef KLV05_LEDMODULE_MODULE_STORE_H
#define KLV05_LEDMODULE_MODULE_STORE_H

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

class TQVZentUrz_01_047_02_KLV05;

// "OK", "Błąd: Przerowano", "Błąd: Nieprawidłowe ID!", "Błąd: TimeOut", "Błąd: 29445"
// (the device error in decimal); empty for anything else. Shown inside "Status operacji: %s".
QString StatusText(firmware::TFlashEndStatus Status, uint16_t DevError);
QString OperationStatusText(firmware::TFlashEndStatus Status, uint16_t DevError);

// Lines shown under the status text, in the window and by `klv05ctl store`:
// the line damaged `frames` frames of the store (each was repeated until it came through,
// but the bootloader takes a page whose damage keeps the frame's 8-bit sum, so the flash
// may hold something else), e.g. "linia zakłócona: 3 uszkodzone ramki podczas zapisu;
// sprawdź przewody i zapisz ponownie"; empty for none.
QString LineTroubleText(uint32_t frames);
// A store that ended OK, after which the module's program did not answer.
QString NotRunningAfterStoreText();

// Asks the module's program for its program information through the device object (the
// master attached again) until it answers or `ms` has passed; whether it answered. Blocks;
// on the main thread it serves the main-thread hand-over meanwhile.
bool ModuleRunsItsProgram(TQVZentUrz_01_047_02_KLV05& device, uint32_t ms);

// The store worker, in the calling thread (never the main thread: the master is detached
// and attached there, and the programmer's synchronised events run there). Nothing happens
// for an empty record. Otherwise: the master is detached from the link on the main thread
// and an exchange of its own still under way is waited for; the configuration package for
// the module identified by `info` is built into QVFF's package and programmed with waiting
// (the outcome comes through QVFF.OnFlashEnd); finally, also when anything failed, the
// master is attached to `link` again on the main thread. `info` is the module's program
// information as it reported it (UrzProgInfo().Info).
void WriteSettingsToModule(firmware::TQVFirmwareFlash& QVFF, busmaster::TQVAdrISServer& master,
                          klv05::link::TQVAdrIS& link, const QByteArray& rawRecord,
                          const protocol::TAdrISRec_ProgInfo& info);

} // namespace klv05::ledmodule

#endif
