// The main window's support bundle: "Serwis > Zapisz pakiet diagnostyczny...".

#include "ui/MainForm.h"

#include "diagnostics/support_bundle.h"
#include "framework/program_info.h"
#include "ledmodule/klv05_session.h"
#include "storage/QVDataStorageXML.h"
#include "threads/wait_serving.h"
#include "ui/PortDoctorForm.h"
#include "ui/QVAdrISDebugForm.h"
#include "ui/message_boxes.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>

#include <atomic>
#include <exception>
#include <thread>

namespace klv05::ui {
namespace {

const QString kPackageFilter = QStringLiteral("Pakiet diagnostyczny (*.tar.gz)");

diagnostics::BundlePart MonitorCapture(const link::TQVAdrIS& link)
{
    const TQVAdrISDebugForm* monitor = TQVAdrISDebugForm::LinkWindow(link);
    if (!monitor)
        return diagnostics::BundlePart::Missing(QStringLiteral("the protocol monitor (Serwis > Podgląd I/O) is not open"));
    const QByteArray capture = monitor->Przechwycenie();
    if (capture.isEmpty())
        return diagnostics::BundlePart::Missing(QStringLiteral("the protocol monitor holds no exchanges"));
    return diagnostics::BundlePart::Bytes(capture);
}

} // namespace

bool TMainForm::WriteDiagnosticPackage(const QString& file, QString* error)
{
    ledmodule::Klv05Session& s = *FSession;
    diagnostics::SupportBundle bundle;
    bundle.program = framework::GlobalProgramInfo().NazwaProgramu();
    bundle.created = QDateTime::currentDateTime();
    bundle.version = diagnostics::VersionPart(bundle.program);
    bundle.system = diagnostics::SystemPart();
    bundle.settings = diagnostics::SettingsPart(storage::WspolnyXML().NazwaPliku(), &bundle.settingsRedactions);
    bundle.ports = diagnostics::PortsPart();
    // The link's state before the doctor closes the port (the master's polls fail meanwhile).
    const QString port = s.Port().PortData();
    bundle.linkStatistics = diagnostics::BundlePart::Lines(diagnostics::LinkStatisticsLines(
        diagnostics::CountersOf(s.Link()),
        {QStringLiteral("the configurator's link on %1 (%2), since its counters were last reset")
             .arg(port, s.Port().Connected() ? QStringLiteral("open") : QStringLiteral("closed"))}));
    bundle.capture = MonitorCapture(s.Link());

    if (Storing()) {
        bundle.doctor = diagnostics::BundlePart::Missing(
            QStringLiteral("a store into the module was under way; its port was not taken from it"));
    } else if (FPortDoctor && FPortDoctor->isVisible()) {
        // It takes the port while it examines and gives it back on its own time.
        bundle.doctor = diagnostics::BundlePart::Missing(
            QStringLiteral("the port doctor's window (Serwis > Diagnoza portu...) is open; its report is there"));
    } else {
        const diagnostics::DoctorSettings ds = PortDoctorSettings();
        // The doctor needs the port to itself: closed (its reopening stopped) for the time of
        // the examination, which runs in a worker while this thread keeps serving the hand-over.
        // Opened again afterwards as at the start: a port that does not open is reopened by
        // the port itself.
        s.Port().Close(false);
        std::atomic<bool> done{false};
        QApplication::setOverrideCursor(Qt::WaitCursor);
        std::thread worker([&] {
            try {
                bundle.doctor = diagnostics::DoctorPart(ds);
            } catch (const std::exception& e) {
                bundle.doctor = diagnostics::BundlePart::Missing(
                    QStringLiteral("the examination failed: %1").arg(QString::fromLocal8Bit(e.what())));
            }
            done.store(true);
        });
        threads::WaitServing([&] { return done.load(); });
        worker.join();
        QApplication::restoreOverrideCursor();
        s.Open();
        StatusRefresh();
    }
    return diagnostics::WriteSupportBundle(file, bundle, error);
}

void TMainForm::MenuWritePackage()
{
    const QString name = diagnostics::DefaultBundleName(QDateTime::currentDateTime());
    QString file;
    if (AskForPackageFile) {
        file = AskForPackageFile(name);
    } else {
        QFileDialog dlg(this, QString(), QDir::home().filePath(name), kPackageFilter);
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        if (dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty())
            file = dlg.selectedFiles().constFirst();
    }
    if (file.isEmpty())
        return;
    QString error;
    if (WriteDiagnosticPackage(file, &error))
        ShowInformation(this, QStringLiteral("Pakiet diagnostyczny zapisano w pliku \"%1\".").arg(QDir::toNativeSeparators(file)));
    else
        ShowError(this, QStringLiteral("Nie można zapisać pakietu diagnostycznego \"%1\".\n%2")
                            .arg(QDir::toNativeSeparators(file), error));
}

} // namespace klv05::ui
