#ifndef KLV05_UI_PORTDOCTORFORM_H
#define KLV05_UI_PORTDOCTORFORM_H

// TPortDoctorForm: "Diagnoza portu", the port doctor's report in a window of its own. The
// examination runs in a worker thread from the window's start; each finding is handed to
// the main thread (threads::ForceMainThread) and shown at once, keyword first, as
// `klv05ctl doctor` prints it. Closing the window (Escape, "Zamknij") stops the examination
// before its next probe and waits for the worker. `finished` runs in the main thread when
// the examination is over (the port is free again), unless the window went first.

#include "diagnostics/port_doctor.h"

#include <QDialog>
#include <QStringList>

#include <atomic>
#include <functional>
#include <thread>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace klv05::storage {
class TQVDataStorageXml;
}

namespace klv05::ui {

class TPortDoctorForm : public QDialog
{
    Q_OBJECT

public:
    TPortDoctorForm(const diagnostics::DoctorSettings& settings, std::function<void()> finished,
                    QWidget* parent = nullptr);
    ~TPortDoctorForm() override;

    bool Running() const { return !FWorkerDone.load(); }
    // The lines shown, heading first.
    QStringList Lines() const;

    QPlainTextEdit* mRaport = nullptr;
    QLabel* lStan = nullptr;
    QPushButton* bZamknij = nullptr;
    // Place, size and scale, kept in the settings file's section "PortDoctorForm".
    storage::TQVDataStorageXml* QVDS = nullptr;

public Q_SLOTS:
    // Escape, "Zamknij" and the window's close: the examination stops and the window goes.
    void reject() override;

private:
    void AddFinding(const diagnostics::Finding& finding);
    void ExaminationOver();
    // Joins the ended worker and hands the port back (once).
    void Finish();
    // Asks the worker to stop and waits for its end (serving the main thread meanwhile).
    void StopWorker();
    // Waits for the worker's end, serving its hand-overs, and joins it.
    void JoinWorker();

    std::function<void()> FFinished;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FWorkerDone{false};
    bool FClosing = false;
    std::thread FWorker;
};

} // namespace klv05::ui

#endif
