#include "ui/PortDoctorForm.h"

#include "storage/QVDataStorageXML.h"
#include "threads/main_thread.h"
#include "threads/wait_serving.h"
#include "ui/window_font.h"
#include "ui/window_storage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace klv05::ui {

TPortDoctorForm::TPortDoctorForm(const diagnostics::DoctorSettings& settings, std::function<void()> finished,
                                 QWidget* parent)
    : QDialog(parent), FFinished(std::move(finished))
{
    setObjectName(QStringLiteral("PortDoctorForm"));
    setWindowTitle(QStringLiteral("Diagnoza portu"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFont(WindowFont());
    setModal(false);

    auto* v = new QVBoxLayout(this);
    lStan = new QLabel(QStringLiteral("Trwa badanie portu %1 (%2 b/s, odrzucanie echa %3)...")
                           .arg(settings.port)
                           .arg(settings.baudRate)
                           .arg(settings.echoDiscard ? QStringLiteral("włączone") : QStringLiteral("wyłączone")));
    lStan->setWordWrap(true);
    v->addWidget(lStan);
    mRaport = new QPlainTextEdit;
    mRaport->setObjectName(QStringLiteral("mRaport"));
    mRaport->setReadOnly(true);
    mRaport->setMinimumSize(640, 220);
    v->addWidget(mRaport, 1);
    auto* h = new QHBoxLayout;
    h->addStretch(1);
    bZamknij = new QPushButton(QStringLiteral("Zamknij"));
    connect(bZamknij, &QPushButton::clicked, this, &QDialog::close);
    h->addWidget(bZamknij);
    v->addLayout(h);

    // Like the program's other windows: it comes back where the user left it, at its scale.
    QVDS = NewPlacedStorage(this);

    mRaport->appendPlainText(diagnostics::PortHeading(settings.port, diagnostics::PortDevice(settings.port)));
    // The worker hands each finding over and waits until the window has it; the window
    // serves those hand-overs while it waits for the worker (threads/wait_serving.h).
    FWorker = std::thread([this, settings] {
        diagnostics::ExaminePort(
            settings,
            [this](const QString&, const diagnostics::Finding& f) {
                threads::ForceMainThread(threads::TProcedureRef([this, &f] { AddFinding(f); }));
            },
            [this] { return FStop.load(); });
        threads::ForceMainThread(threads::TProcedureRef([this] { ExaminationOver(); }));
        FWorkerDone = true;
    });
}

TPortDoctorForm::~TPortDoctorForm()
{
    // Gone with its owner: nobody is left to take the port back.
    FClosing = true;
    FFinished = nullptr;
    StopWorker();
}

QStringList TPortDoctorForm::Lines() const
{
    return mRaport->toPlainText().split(u'\n', Qt::SkipEmptyParts);
}

void TPortDoctorForm::AddFinding(const diagnostics::Finding& finding)
{
    if (FClosing)
        return;
    const QString colour = finding.cause == diagnostics::Cause::Ok ? QStringLiteral("#008000")
                                                                   : QStringLiteral("#b00000");
    mRaport->appendHtml(QStringLiteral("<b><span style=\"color:%1\">%2:</span></b> %3")
                            .arg(colour, diagnostics::CauseKeyword(finding.cause), finding.text.toHtmlEscaped()));
}

void TPortDoctorForm::ExaminationOver()
{
    lStan->setText(FStop ? QStringLiteral("Badanie przerwane.") : QStringLiteral("Badanie zakończone."));
    // The worker waits for this call to return: it is joined afterwards.
    QTimer::singleShot(0, this, [this] { Finish(); });
}

void TPortDoctorForm::Finish()
{
    JoinWorker(); // it has ended, or is about to: its last act follows ExaminationOver
    if (auto finished = std::exchange(FFinished, nullptr))
        finished();
}

void TPortDoctorForm::StopWorker()
{
    FStop = true;
    JoinWorker();
}

void TPortDoctorForm::JoinWorker()
{
    if (!FWorker.joinable())
        return;
    threads::WaitServing([this] { return FWorkerDone.load(); });
    // Serving may have run Finish, which joined it already.
    if (FWorker.joinable())
        FWorker.join();
}

void TPortDoctorForm::reject()
{
    // Closing the window comes here too (QDialog's close). The port goes back to the main
    // window only once the worker has let it go; then the dialog finishes, which has its
    // place and scale stored, and goes.
    StopWorker();
    FClosing = true;
    Finish();
    QDialog::reject();
}

} // namespace klv05::ui
