#include "ui/PortDoctorForm.h"

#include "threads/wait_serving.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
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

    mRaport->appendPlainText(diagnostics::PortHeading(settings.port, diagnostics::PortDevice(settings.port)));
    FWorker = std::thread([this, settings] {
        diagnostics::ExaminePort(
            settings,
            [this](const QString&, const diagnostics::Finding& f) {
                QMetaObject::invokeMethod(this, [this, f] { AddFinding(f); }, Qt::QueuedConnection);
            },
            [this] { return FStop.load(); });
        FWorkerDone = true;
        QMetaObject::invokeMethod(this, [this] { ExaminationOver(); }, Qt::QueuedConnection);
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
    Finish();
}

void TPortDoctorForm::Finish()
{
    if (FWorker.joinable())
        FWorker.join(); // it has ended, or is about to: its last act is queuing ExaminationOver
    if (auto finished = std::exchange(FFinished, nullptr))
        finished();
}

void TPortDoctorForm::StopWorker()
{
    FStop = true;
    if (FWorker.joinable())
        threads::WaitServing([this] { return FWorkerDone.load(); });
    if (FWorker.joinable())
        FWorker.join();
}

void TPortDoctorForm::reject()
{
    close();
}

void TPortDoctorForm::closeEvent(QCloseEvent* event)
{
    // The port goes back to the main window only once the worker has let it go.
    StopWorker();
    FClosing = true;
    Finish();
    event->accept();
}

} // namespace klv05::ui
