/*
 * Runs an update conversation as a chain of steps on a worker thread, while the window and its
 * buttons live on the main thread. The worker's run() checks once, then loops: each step does its
 * work or waits for a button, and the Step... rules choose the next one. Window changes go to the
 * main thread and block the worker; clicks come back as events, and an owner's break-off as a
 * lasting flag. At the end the worker removes its window, records success and reports to the
 * dialog, which joins it before telling the owner.
 */
#include "ui/QVUpdateDialog.h"

#include "storage/QVDataStorageXML.h"
#include "threads/QVEventList.h"
#include "threads/main_thread.h"
#include "threads/wait_serving.h"
#include "ui/UpdateDialogForm.h"

#include <QLocale>
#include <QProgressBar>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <limits>

namespace klv05::ui {

namespace {

constexpr uint32_t kAutoCloseWaitMs = 2000;

const storage::TSaveReadItemSet kDialogStoreAll = storage::sriKomponenty | storage::sriZmienne;

QString FileLine(const update::TDownloadingFileInfo& info)
{
    // The name is filled in last, so a "%1" inside a file name is not taken as a place for a later
    // arg().
    return QStringLiteral("Pobieram plik %1/%2: %3...").arg(info.Nr).arg(info.NrMax).arg(info.Nazwa);
}

// Fits a 64-bit byte count into the int a progress bar takes: -1 becomes 0, and 5000000000 becomes
// 2147483647.
int ProgressInt(int64_t v)
{
    return int(std::clamp<int64_t>(v, 0, std::numeric_limits<int>::max()));
}

} // namespace

// ---- the worker ----

TUpdateThread::TUpdateThread(TQVUpdateDialog* Owner, update::TQVUpdate* Update, bool AutoClose)
    : FOwner(Owner), FUpdate(Update), FAutoClose(AutoClose), Fev(std::make_unique<threads::TQVEventList>())
{
    // The three events exist before the worker starts: the buttons and the worker's waits
    // then only look them up.
    for (const uint16_t id : {evUpdate, evAnuluj, evCofnij})
        Fev->SetEvent(id, false);
}

TUpdateThread::~TUpdateThread()
{
    // Not joinable if Start was never called. A std::thread destroyed while still joinable would
    // end the program.
    if (FThread.joinable())
        FThread.join();
}

void TUpdateThread::Start(uint64_t nr)
{
    FThread = std::thread([this, nr] {
        run();
        // The dialog collects (joins) the worker from its event loop, since the worker is
        // still inside this hand-over; a dialog gone first has joined it in its destructor.
        threads::ForceMainThread([owner = FOwner, nr] {
            QTimer::singleShot(0, owner, [owner, nr] { owner->WorkerFinished(nr); });
        });
        // Last: once the dialog sees this, joining waits for nothing of the main thread's.
        FSkonczony = true;
    });
}

// The flag is set before the event on purpose: Wait clears the events, so a worker that has
// consumed evAnuluj must still find the flag. The call to the updater is for a worker busy in a
// check or download, where it does not look at events.
void TUpdateThread::Przerwij()
{
    FPrzerwij = true;
    Fev->SetEvent(evAnuluj, true);
    if (FUpdate)
        FUpdate->Przerwij();
}

// Capturing the change by reference works only because the worker waits until it has been made.
// When the window is already gone, the change is dropped.
void TUpdateThread::NaFormie(const std::function<void(TUpdateDialogForm& f)>& change)
{
    threads::ForceMainThread([this, &change] {
        if (FForm)
            change(*FForm);
    });
}

void TUpdateThread::Log(const QString& s, int typ)
{
    // Another line becomes the last one, so a caller that logs a file line must set FFileLine
    // after this call, as Postep does.
    FFileLine = 0;
    NaFormie([&](TUpdateDialogForm& f) { f.log(s, typ); });
}

void TUpdateThread::LogZawiniety(const QString& s, int typ)
{
    for (const QString& linia : ZawinLinie(s))
        Log(linia, typ);
}

void TUpdateThread::SetButtons(bool updateButton, bool anuluj, bool cofnij)
{
    NaFormie([=](TUpdateDialogForm& f) { f.UstawBtn(updateButton, anuluj, cofnij); });
}

void TUpdateThread::CreateWindow()
{
    threads::ForceMainThread([this] {
        // A parent that is not a widget, or no parent, gives a window without an owner, which is
        // then not centred.
        QWidget* owner = qobject_cast<QWidget*>(FOwner->parent());
        FForm = new TUpdateDialogForm(owner ? owner->window() : nullptr);
        FForm->UstawBtn(false, false, false);
        // Centred on the main window the first time; a stored place, size and scale are
        // read as the window shows and win.
        if (owner) {
            QRect frame(QPoint(), FForm->size());
            frame.moveCenter(owner->window()->frameGeometry().center());
            FForm->move(frame.topLeft());
        }
        FForm->show();
        FForm->OnAktualizuj = [this](QObject*) { Fev->SetEvent(evUpdate, true); };
        // The event answers a waiting step; the updater's Przerwij stops a check or download in
        // progress.
        FForm->OnAnuluj = [this](QObject*) {
            Fev->SetEvent(evAnuluj, true);
            FUpdate->Przerwij();
        };
        FForm->OnCofnij = [this](QObject*) { Fev->SetEvent(evCofnij, true); };
        FOwner->FForm = FForm;
    });
}

void TUpdateThread::ReleaseWindow()
{
    threads::ForceMainThread([this] {
        if (FForm) {
            // Stores the window's state while it still exists, so this has to come before the
            // delete.
            FForm->QVDS->ZapiszWszystko(kDialogStoreAll);
            delete FForm.data();
        }
        FOwner->FForm = nullptr;
    });
}

void TUpdateThread::Postep(const update::TDownloadingFileInfo& info, update::TDownloadingFilePos pos)
{
    if (FPrzerwij)
        FUpdate->Przerwij(); // a download started just as the owner broke off
    switch (pos) {
    case update::fpBegin: {
        const int max = ProgressInt(info.Max);
        NaFormie([&](TUpdateDialogForm& f) {
            // A maximum of 0 (size unknown or not positive) makes QProgressBar show its busy
            // indicator.
            f.gPostep->setRange(0, max);
            f.gPostep->setValue(0);
        });
        Log(FileLine(info), lNorm);
        // Set after Log, which has just reset it to 0.
        FFileLine = info.Nr;
        break;
    }
    case update::fpDownloading: {
        const int value = ProgressInt(info.Pos);
        NaFormie([&](TUpdateDialogForm& f) {
            // With a maximum of 0 the busy indicator is left running. Otherwise the value is
            // capped, since QProgressBar ignores one beyond its range.
            if (f.gPostep->maximum() > 0)
                f.gPostep->setValue(std::min(value, f.gPostep->maximum()));
        });
        break;
    }
    case update::fpEnd:
        NaFormie([](TUpdateDialogForm& f) {
            // Ends the busy indicator: the range 0 to 1 with value 1 shows a full bar.
            if (f.gPostep->maximum() == 0)
                f.gPostep->setRange(0, 1);
            f.gPostep->setValue(f.gPostep->maximum());
            f.log_DodajOKDoLast();
        });
        break;
    case update::fpEndError:
        // A transfer refused before its first byte has no line of its own yet: the mark
        // must not land on the file before it.
        if (FFileLine != info.Nr) {
            Log(FileLine(info), lNorm);
            FFileLine = info.Nr;
        }
        NaFormie([](TUpdateDialogForm& f) { f.log_MarkError(); });
        break;
    }
}

// Enables the step's buttons, blocks until one of its events is set, then clears the events and
// disables the buttons, so an old click cannot answer the next question. The result is the event's
// number, and rollBackSet tells whether evCofnij was set as well.
int TUpdateThread::Wait(TStep step, bool& rollBackSet)
{
    const TButtons p = StepButtons(step, FUpdate->AktualizacjaBack_Mozna());
    SetButtons(p.Aktualizuj, p.Anuluj, p.Cofnij);
    int z = FPrzerwij ? int(evAnuluj) : Fev->Wait(StepEvents(step));
    rollBackSet = Fev->Event(evCofnij);
    // Looked at again because the owner may have broken off during the wait; that overrides any
    // button, including a roll-back.
    if (FPrzerwij) {
        z = evAnuluj;
        rollBackSet = false;
    }
    Fev->ResetAll();
    SetButtons(false, false, false);
    return z;
}

TStep TUpdateThread::Check()
{
    Log(QStringLiteral("Sprawdzam dostępność aktualizacji..."), lNorm);
    const TButtons p = StepButtons(TStep::Check, false);
    SetButtons(p.Aktualizuj, p.Anuluj, p.Cofnij);
    // After a break-off the server is not asked at all, and the result is treated as an
    // interrupted check.
    const update::TSprawdzResult r = FPrzerwij ? update::srPrzerwano : FUpdate->SprawdzAktualizacje(true);
    // Marks the "Sprawdzam" line, so it must run before anything else is logged. An interrupted
    // check gets the mark too; only a connection error does not.
    if (r != update::srBladPol)
        NaFormie([](TUpdateDialogForm& f) { f.log_DodajOKDoLast(); });
    const std::vector<TLogLinia> uwagi = NotesAfterCheck(*FUpdate, r);
    switch (r) {
    case update::srOK:
    case update::srUkryta: {
        // Both results share one layout. A hidden update differs in its line types, gets the extra
        // warning below and leaves the button's text alone.
        const bool ukryta = r == update::srUkryta;
        const TLogTyp naglowek = ukryta ? lJestAkt_Ukr : lJestAkt;
        Log(QString(), naglowek);
        Log(ukryta ? QStringLiteral("Jest dostępna aktualizacja programu (CZYTAJ UWAGĘ PONIŻEJ!)")
                   : QStringLiteral("Jest dostępna aktualizacja programu."),
            naglowek);
        for (const TLogLinia& l : UpdateContents(FUpdate->UpdPliki, ukryta ? lJestAkt_Ukr_Plik : lJestAkt_Plik,
                                                        ukryta ? aJestAkt_Ukr_ChangeLog : aJestAkt_ChangeLog))
            Log(l.Tekst, l.Typ);
        const int64_t downloadSize = FUpdate->PodajWielkoscDoPobrania();
        const int sizeLineType = ukryta ? lJestAkt_Ukr_UpdSize : lJestAkt_UpdSize;
        NaFormie([&](TUpdateDialogForm& f) {
            // The system's decimal separator, read where the locale is set.
            f.log(QStringLiteral("Do pobrania: %1").arg(SizeText(downloadSize, QLocale().decimalPoint())), sizeLineType);
        });
        for (const TLogLinia& l : uwagi)
            LogZawiniety(l.Tekst, l.Typ);
        if (ukryta) {
            Log(QString(), lJestAkt_Ukr);
            for (const char* s : {"UWAGA!", "Upewnij się że aktualizacja nie spowoduje żadnych problemów",
                                  "z działaniem programu! Komunikat jest widoczny ponieważ została",
                                  "wcześniej wykonana operacja cofnięcia aktualizacji z tej wersji!"})
                Log(QString::fromUtf8(s), lJestAkt_Ukr_Info);
        }
        // The check's buttons were on until now; Wait enables those of the next step.
        SetButtons(false, false, false);
        if (!ukryta)
            NaFormie([](TUpdateDialogForm& f) { f.UstawBtnAktText(QStringLiteral("Pobierz")); });
        Log(QString(), lNorm);
        break;
    }
    case update::srBladPol: {
        const TLogLinia l = ConnectionErrorLine(FUpdate->LastError());
        LogZawiniety(l.Tekst, l.Typ);
        break;
    }
    case update::srBrak:
        // A packaged program asked no server.
        if (!(FUpdate->NotInstallable() && FUpdate->NotInstallable()->kind == update::UpdateErrorKind::SystemPackage))
            Log(QStringLiteral("Brak aktualizacji."), lBrakAkt);
        for (const TLogLinia& l : uwagi)
            LogZawiniety(l.Tekst, l.Typ);
        break;
    case update::srPrzerwano:
        break;
    }
    return StepAfterCheck(r, !FUpdate->NotInstallable());
}

TStep TUpdateThread::Fetch()
{
    // A break-off before this point skips the download and counts as a failed one.
    const bool udane = !FPrzerwij && FUpdate->Aktualizuj();
    if (udane) {
        Log(QStringLiteral("Zakończono pobieranie plików."), lNorm);
    } else {
        Log(QStringLiteral("Aktualizacja nie powiodła się."), lBlad);
        if (FUpdate->LastError())
            LogZawiniety(update::UpdateErrorText(*FUpdate->LastError()), lNorm);
    }
    return StepAfterDownload(udane, FAutoClose);
}

void TUpdateThread::run()
{
    // Without an updater no window is made, and FSukces stays false.
    if (!FUpdate)
        return;
    FUpdate->OnGetFile = [this](update::TQVUpdate*, const update::TDownloadingFileInfo& info,
                                update::TDownloadingFilePos pos) { Postep(info, pos); };
    CreateWindow();

    bool sukces = false;
    bool cofnij = false;
    TStep step = Check();
    // Check has already run, so the loop starts from its outcome. It ends in Wycofaj, Sukces or
    // End, and only the first two can give success.
    for (bool dalej = true; dalej;) {
        switch (step) {
        case TStep::AskToFetch: {
            const int z = Wait(step, cofnij);
            step = StepAfterFetchQuestion(z, cofnij);
            if (step == TStep::Fetch) {
                // Wait has just disabled all buttons, so those for the download are enabled here.
                Log(QStringLiteral("Łączenie..."), lNorm);
                const TButtons p = StepButtons(TStep::Fetch, false);
                SetButtons(p.Aktualizuj, p.Anuluj, p.Cofnij);
            }
            break;
        }
        case TStep::Fetch:
            step = Fetch();
            break;
        case TStep::AutoZamkniecie:
            // The download's buttons are still on at this point; an update that finishes by itself
            // offers none.
            SetButtons(false, false, false);
            Log(QStringLiteral("Aktualizacja automatyczna."), lNorm);
            Log(QStringLiteral("Proszę czekać..."), lNorm);
            // The owner's break-off ends the pause early.
            Fev->Wait({evAnuluj}, kAutoCloseWaitMs);
            // What ended the pause is not examined: the update is already downloaded, and the next
            // step is Sukces either way.
            Fev->ResetAll();
            step = TStep::Sukces;
            break;
        case TStep::AskToInstall: {
            NaFormie([](TUpdateDialogForm& f) {
                f.UstawBtnAktText(QStringLiteral("Aktualizuj"));
                f.log(QStringLiteral("\"Aktualizuj\" - zaktualizuj program teraz,"), lInfoAfterAkt);
                f.log(QStringLiteral("\"Anuluj\"     - anuluj aktualizację."), lInfoAfterAkt);
            });
            step = StepAfterInstallQuestion(Wait(step, cofnij));
            break;
        }
        case TStep::WaitForClose:
            step = StepAfterWaitingForClose(Wait(step, cofnij));
            break;
        case TStep::Anuluj:
            FUpdate->AnulujAktualizacje();
            step = TStep::End;
            break;
        case TStep::AnulujIWycofaj:
            // The downloaded update is dropped before the previous one is rolled back.
            FUpdate->AnulujAktualizacje();
            step = TStep::Wycofaj;
            break;
        case TStep::Wycofaj:
            // Success here is the result of preparing the roll-back, which is not begun after a
            // break-off.
            sukces = !FPrzerwij && FUpdate->AktualizacjaBack_Wykonaj();
            dalej = false;
            break;
        case TStep::Sukces:
            sukces = true;
            dalej = false;
            break;
        case TStep::Check:
        case TStep::End:
            dalej = false;
            break;
        }
    }

    // The callback captures this worker, and the updater can outlive it.
    FUpdate->OnGetFile = nullptr;
    ReleaseWindow();
    // Written before the end report and before FSkonczony, so the dialog reads the final value.
    FSukces = sukces;
}

// ---- the component ----

TQVUpdateDialog::TQVUpdateDialog(QObject* Owner) : QObject(Owner)
{
    setObjectName(QStringLiteral("QVUpdateDialog1"));
}

TQVUpdateDialog::~TQVUpdateDialog()
{
    // The worker holds a plain pointer to this dialog, so it must be gone before the members are.
    Finish();
}

void TQVUpdateDialog::Execute()
{
    if (Running() || !FQVUpdate)
        return;
    FEndedByOwner = false;
    // The updater and the auto-close setting are taken now; changing them later affects the next
    // conversation only.
    FWorker = std::make_unique<TUpdateThread>(this, FQVUpdate, FAutoCloseAfterAkt);
    FWorker->Start(++FNrWorkera);
}

void TQVUpdateDialog::Finish()
{
    if (!FWorker)
        return;
    // Set before waiting, because the worker's own end report may be served during the wait and
    // must not call OnAktualizacjaEnd either.
    FEndedByOwner = true;
    FWorker->Przerwij();
    WorkerFinished(FNrWorkera);
}

void TQVUpdateDialog::WorkerFinished(uint64_t nr)
{
    // Example: Finish collects worker 1 and Execute starts worker 2; the late report of 1 finds 1
    // != 2 and leaves worker 2 alone.
    if (!FWorker || nr != FNrWorkera)
        return; // already collected by Finish
    TUpdateThread* worker = FWorker.get();
    // The worker hands its last window changes over while we wait; the events served
    // meanwhile may bring its end report, which collects it first.
    const auto collected = [this, nr] { return !FWorker || nr != FNrWorkera; };
    // A plain join here could deadlock, as the worker blocks until the main thread makes its
    // window changes. collected() is tested first because a nested call may have deleted the
    // worker, and the pointer must not be used then.
    threads::WaitServing([&] { return collected() || worker->Finished(); });
    if (collected())
        return;
    // Read before the reset, which destroys the worker.
    const bool sukces = worker->Sukces();
    FWorker.reset(); // joins: the worker has only its thread left to leave
    // Only now, with no worker left, may the owner close and take everything down.
    if (sukces && !FEndedByOwner && OnAktualizacjaEnd)
        OnAktualizacjaEnd(this);
}

} // namespace klv05::ui
