/*
 * Holds the store of a configuration record, the check that the module answers afterwards, and the
 * texts for the user. The store borrows the link from the bus master for the programmer and
 * returns it through a scope guard. ModuleRunsItsProgram asks through the device object, so it
 * needs the master attached again and can succeed only after the store has ended.
 */
#include "ledmodule/module_store.h"

#include "ledmodule/klv05_device.h"

#include "busmaster/QVAdrISServer.h"
#include "protocol/builders.h"
#include "threads/main_thread.h"
#include "threads/wait_serving.h"

#include <QElapsedTimer>

#include <memory>

namespace klv05::ledmodule {

QString StatusText(firmware::TFlashEndStatus Status, uint16_t DevError)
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
    // A status without a case above gives an empty text, which leaves OperationStatusText with its
    // bare prefix.
    return QString();
}

QString OperationStatusText(firmware::TFlashEndStatus Status, uint16_t DevError)
{
    return QStringLiteral("Status operacji: %1").arg(StatusText(Status, DevError));
}

QString LineTroubleText(uint32_t frames)
{
    // No damaged frames means no message, so a caller can test the result for emptiness.
    if (frames == 0)
        return QString();
    // Polish counts: 1 ramka; 2-4, 22-24... ramki; the rest (5-21, 25-31...) ramek.
    const uint32_t tens = frames % 100, ones = frames % 10;
    // The variable tens holds the last two digits, not the tens digit. For 22 it is 22 and ones is
    // 2, giving "ramki"; for 112 it is 12, which the range 12-14 excludes, giving "ramek". 21 also
    // gives "ramek", because the singular is compared with the whole number.
    const char* noun = frames == 1                                             ? "uszkodzona ramka"
                       : (ones >= 2 && ones <= 4 && (tens < 12 || tens > 14)) ? "uszkodzone ramki"
                                                                              : "uszkodzonych ramek";
    return QStringLiteral("linia zakłócona: %1 %2 podczas zapisu; sprawdź przewody i zapisz ponownie")
        .arg(frames)
        .arg(QString::fromUtf8(noun));
}

QString NotRunningAfterStoreText()
{
    return QStringLiteral("moduł nie uruchomił swojego programu po zapisie (nie odpowiada pod swoim adresem); "
                          "zapisz nastawy ponownie");
}

bool ModuleRunsItsProgram(TQVZentUrz_01_047_02_KLV05& device, uint32_t ms)
{
    QElapsedTimer clock;
    clock.start();
    // Kept on the heap because of its size, and reused by every attempt.
    const auto answer = std::make_unique<protocol::TPaczka>(); // 64 KiB of data
    for (;;) {
        protocol::TAdrISRec_ProgInfo program;
        protocol::TQVAdrISEventSt sts = protocol::TQVAdrISEventSt::aePrzerwano;
        // Refused at once while the master has not found the module again.
        if (device.WyslijPaczkeICzekaj(protocol::PodajPaczke_GetProgInfo(device.Adres()), 0, false, answer.get(), &sts)
            && answer->DekodujRec_ProgInfo(program))
            return true;
        // Tested after the attempt, so even ms = 0 asks once. The limit is not exact: with ms =
        // 250 and refusals that return at once, attempts fall near 0, 100, 200 and 300 ms, and the
        // last one ends the loop.
        if (clock.elapsed() >= qint64(ms))
            return false;
        // The condition is never true, so this is a plain pause of 100 ms that keeps serving; it
        // stops immediate refusals from turning the loop into a busy one.
        threads::WaitServing([] { return false; }, 100);
    }
}

namespace {

// Attaches the master again when the store ends, however it ends.
class ReattachAtEnd
{
public:
    ReattachAtEnd(busmaster::TQVAdrISServer& master, klv05::link::TQVAdrIS& link)
        : FMaster(master), FLink(link)
    {
    }
    ~ReattachAtEnd()
    {
        threads::ForceMainThread([this] { FMaster.SetAdrIS(&FLink); });
    }
    // A copy would attach the master once more from its own destructor, possibly while the store
    // is still running.
    ReattachAtEnd(const ReattachAtEnd&) = delete;
    ReattachAtEnd& operator=(const ReattachAtEnd&) = delete;

private:
    busmaster::TQVAdrISServer& FMaster;
    klv05::link::TQVAdrIS& FLink;
};

} // namespace

void WriteSettingsToModule(firmware::TQVFirmwareFlash& QVFF, busmaster::TQVAdrISServer& master,
                          klv05::link::TQVAdrIS& link, const QByteArray& rawRecord,
                          const protocol::TAdrISRec_ProgInfo& info)
{
    // Leaves before the master is detached, so an empty record does not disturb the bus.
    if (rawRecord.isEmpty())
        return;
    threads::ForceMainThread([&] { master.SetAdrIS(nullptr); });
    // Its place matters: after the detach, which it undoes, and before the steps that may throw.
    const ReattachAtEnd reattach(master, link);
    // The master lets go of the link after its exchange in progress; the programmer's
    // first request would be refused before.
    master.WaitForExchangeEnd(threads::WaitForever);
    // The span only points into rawRecord, which must stay unchanged until the package is built.
    TQVZentUrz_01_047_02_KLV05::BuildConfigPackage(
        QVFF.FW(), std::span(reinterpret_cast<const uint8_t*>(rawRecord.constData()), std::size_t(rawRecord.size())),
        info);
    // The argument true makes this wait for the end; only then may the guard hand the link back to
    // the master.
    QVFF.Execute(true);
}

} // namespace klv05::ledmodule
