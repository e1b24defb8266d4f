#ifndef KLV05_UI_QVUPDATEDIALOG_H
#define KLV05_UI_QVUPDATEDIALOG_H

// TQVUpdateDialog runs the whole self-update conversation for a TQVUpdate: it checks, lists
// what an update brings with its change lists, asks before downloading, shows the download,
// and then either finishes on its own (AutoCloseAfterAkt) or lets the user install, cancel
// or roll back the last update. When an update or a roll-back is prepared, OnAktualizacjaEnd
// tells the owner to end the program, which starts the finaliser.
//
// The work runs in the worker TUpdateThread; the window TUpdateDialogForm exists while it
// runs and is touched only on the main thread: the worker hands every change over
// (ForceMainThread) and waits until it is made. The worker waits for the buttons on its
// event list.

#include "ui/UpdateDialogForm.h"
#include "ui/update_dialog_rules.h"
#include "update/QVUpdate.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace klv05::threads {
class TQVEventList;
}

namespace klv05::ui {

class TQVUpdateDialog;

class TUpdateThread
{
public:
    TUpdateThread(TQVUpdateDialog* Owner, update::TQVUpdate* Update, bool AutoClose);
    // Joins the worker (the owner deletes it only once Finished()).
    ~TUpdateThread();

    // Starts the worker (a std::thread, joined by its owner, so every tool that follows
    // threads sees where it ends); its end is reported to the owner on the main thread.
    void Start(uint64_t nr);
    // The worker is done with the main thread and leaving its thread: joining it is quick.
    bool Finished() const { return FSkonczony.load(); }
    // From the main thread: stop wherever the conversation is (as "Przerwij" would, also
    // while no button is enabled) and close without preparing anything more.
    void Przerwij();
    // An update or a roll-back was prepared (read once the thread has finished).
    bool Sukces() const { return FSukces; }

private:
    void run();
    // Waits in a step for its buttons; the event that ended the wait (evAnuluj once the
    // owner broke off).
    int Wait(TStep step, bool& rollBackSet);
    TStep Check();
    TStep Fetch();
    void NaFormie(const std::function<void(TUpdateDialogForm& f)>& change);
    void Log(const QString& s, int typ);
    // A line of the updater's, wrapped to the log's width.
    void LogZawiniety(const QString& s, int typ);
    void SetButtons(bool updateButton, bool anuluj, bool cofnij);
    void Postep(const update::TDownloadingFileInfo& info, update::TDownloadingFilePos pos);
    void CreateWindow();
    void ReleaseWindow();

    TQVUpdateDialog* FOwner;
    update::TQVUpdate* FUpdate;
    bool FAutoClose;
    QPointer<TUpdateDialogForm> FForm; // main thread only
    std::unique_ptr<threads::TQVEventList> Fev;
    std::atomic<bool> FPrzerwij{false};
    // The file whose "Pobieram plik" line is the log's last line (0: another line is).
    int FFileLine = 0;
    std::atomic<bool> FSukces{false};
    std::atomic<bool> FSkonczony{false};
    std::thread FThread;
};

class TQVUpdateDialog : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool AutoCloseAfterAkt READ AutoCloseAfterAkt WRITE SetAutoCloseAfterAkt)
public:
    using TNotifyEvent = std::function<void(QObject* Sender)>;

    explicit TQVUpdateDialog(QObject* Owner = nullptr);
    // A running conversation is stopped and waited for first.
    ~TQVUpdateDialog() override;

    update::TQVUpdate* QVUpdate() const { return FQVUpdate; }
    void SetQVUpdate(update::TQVUpdate* v) { FQVUpdate = v; }
    bool AutoCloseAfterAkt() const { return FAutoCloseAfterAkt; }
    void SetAutoCloseAfterAkt(bool v) { FAutoCloseAfterAkt = v; }
    // On the main thread, once an update or a roll-back is prepared and the worker has
    // ended: the program should end now.
    TNotifyEvent OnAktualizacjaEnd;

    // A worker exists.
    bool Running() const { return FWorker != nullptr; }
    // Starts the conversation; does nothing while one runs.
    void Execute();
    // The owner goes (main thread): the conversation is broken off wherever it is, the
    // worker waited for while the main thread keeps serving, and OnAktualizacjaEnd is not
    // called.
    void Finish();

    // The window while the conversation runs (main thread; tests and pictures).
    TUpdateDialogForm* Form() const { return FForm; }

private:
    friend class TUpdateThread;
    // On the main thread once the worker numbered nr has finished (a report that comes
    // after Finish collected that worker is ignored).
    void WorkerFinished(uint64_t nr);

    QPointer<update::TQVUpdate> FQVUpdate;
    bool FAutoCloseAfterAkt = false;
    std::unique_ptr<TUpdateThread> FWorker;
    uint64_t FNrWorkera = 0;
    QPointer<TUpdateDialogForm> FForm;
    bool FEndedByOwner = false;
};

} // namespace klv05::ui

#endif
