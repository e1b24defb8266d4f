/*
 * Turns the programmer's end status into text and runs the store itself. The store takes the link
 * away from the master, waits until the master is done with it, builds the package inside the
 * programmer and executes it. A scope guard gives the link back on the way out.
 */
#include "ledmodule/konfig_store.h"

#include "ledmodule/QVZentUrz_01_047_02_KLV05.h"

#include "busmaster/QVAdrISServer.h"
#include "threads/pf_inne.h"

namespace klv05::ledmodule {

QString TekstStatusu(firmware::TFlashEndStatus Status, uint16_t DevError)
{
    switch (Status) {
    case firmware::feOK:
        return QStringLiteral("OK");
    case firmware::fePrzerwano:
        return QStringLiteral("Błąd: Przerowano");
    case firmware::feZleID:
        return QStringLiteral("Błąd: Nieprawidłowe ID!");
    case firmware::feTimeOut:
        return QStringLiteral("Błąd: TimeOut");
    case firmware::feDevError:
        return QStringLiteral("Błąd: %1").arg(DevError);
    }
    // Reached only by a status without a case above; TekstStatusuOperacji then shows its prefix
    // with nothing after it.
    return QString();
}

QString TekstStatusuOperacji(firmware::TFlashEndStatus Status, uint16_t DevError)
{
    return QStringLiteral("Status operacji: %1").arg(TekstStatusu(Status, DevError));
}

namespace {

// Attaches the master again when the store ends, however it ends.
class PodlaczPrzyKoncu
{
public:
    PodlaczPrzyKoncu(busmaster::TQVAdrISServer& master, klv05::link::TQVAdrIS& link)
        : FMaster(master), FLink(link)
    {
    }
    ~PodlaczPrzyKoncu()
    {
        // The lambda uses this object's references, so it has to finish before the destructor
        // returns.
        threads::ForceMainThread([this] { FMaster.SetAdrIS(&FLink); });
    }
    PodlaczPrzyKoncu(const PodlaczPrzyKoncu&) = delete;
    PodlaczPrzyKoncu& operator=(const PodlaczPrzyKoncu&) = delete;

private:
    busmaster::TQVAdrISServer& FMaster;
    klv05::link::TQVAdrIS& FLink;
};

} // namespace

void ZapiszNastawyWModule(firmware::TQVFirmwareFlash& QVFF, busmaster::TQVAdrISServer& master,
                          klv05::link::TQVAdrIS& link, const QByteArray& rekordRAW,
                          const protocol::TAdrISRec_ProgInfo& info)
{
    if (rekordRAW.isEmpty())
        return;
    threads::ForceMainThread([&] { master.SetAdrIS(nullptr); });
    // Created before the wait and the package build, so an exception in either still attaches the
    // master again.
    const PodlaczPrzyKoncu podlacz(master, link);
    // The master lets go of the link after its exchange in progress; the programmer's
    // first request would be refused before.
    master.CzekajNaKoniecWymiany(threads::WaitForever);
    TQVZentUrz_01_047_02_KLV05::ZbudujPaczkeKonfiguracji(
        QVFF.FW(), std::span(reinterpret_cast<const uint8_t*>(rekordRAW.constData()), std::size_t(rekordRAW.size())),
        info);
    // Must wait for the end of programming: returning earlier would let the guard attach the
    // master to a link still in use.
    QVFF.Execute(true);
}

} // namespace klv05::ledmodule
