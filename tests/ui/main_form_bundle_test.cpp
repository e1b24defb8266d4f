// "Serwis > Zapisz pakiet diagnostyczny..." on the real main window over the demo module: the
// archive holds the running link's counters, the protocol monitor's exchanges, the doctor's
// report of the window's own port (closed for it and opened again), the redacted settings.

#include "demo_module.h"
#include "startup.h"
#include "pump_events.h"
#include "ui_test_support.h"

#include "ledmodule/klv05_device.h"
#include "ledmodule/klv05_session.h"
#include "link/adris_link.h"
#include "serial/Comms.h"
#include "storage/QVDataStorageXML.h"
#include "ui/MainForm.h"
#include "ui/PortDoctorForm.h"
#include "ui/QVAdrISDebugForm.h"
#include "xml/qvXML.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <archive.h>
#include <archive_entry.h>

#include <map>
#include <memory>

namespace klv05::ui {
namespace {

using klv05::test::PumpEventsUntil;
using namespace std::chrono_literals;

// Every file of a gzipped tar archive, name -> content, read with libarchive's reader.
std::map<QString, QByteArray> ArchiveFiles(const QString& path)
{
    std::map<QString, QByteArray> files;
    struct archive* a = archive_read_new();
    archive_read_support_filter_gzip(a);
    archive_read_support_format_tar(a);
    const QByteArray name = QFile::encodeName(path);
    if (archive_read_open_filename(a, name.constData(), 10240) == ARCHIVE_OK) {
        struct archive_entry* entry = nullptr;
        while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
            QByteArray content(qsizetype(archive_entry_size(entry)), '\0');
            if (archive_read_data(a, content.data(), size_t(content.size())) != content.size())
                break;
            files[QString::fromUtf8(archive_entry_pathname(entry))] = content;
        }
    }
    archive_read_free(a);
    return files;
}

class MainFormBundleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        storage::WspolnyXML().Porzuc();
        konfig::IdentifyProgram();
        // Settings on disk with a password in the update address.
        storage::WspolnyXML().Xml().NodeByName(QStringLiteral("Aktualizacja"), true)
            ->Append(QStringLiteral("URI"), QStringLiteral("https://serwis:Tajne123@aktualizacje.example.com/"));
        ASSERT_TRUE(storage::WspolnyXML().Zapisz()) << storage::WspolnyXML().LastError().toStdString();
        storage::WspolnyXML().Porzuc();

        demo = std::make_unique<konfig::TDemoModule>();
        QString error;
        ASSERT_TRUE(demo->Start(&error, 0)) << error.toStdString();
        w = std::make_unique<TMainForm>(demo->PortData());
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        w->activateWindow();
        ASSERT_TRUE(PumpEventsUntil([&] { return w->Session().Device().UrzOK(); }, 10000ms));
        w->StatusRefresh();
        w->AskForPackageFile = [this](const QString& proponowana) {
            proposed = proponowana;
            return answer;
        };
    }
    void TearDown() override
    {
        if (w)
            w->close();
        w.reset();
        demo.reset();
        storage::WspolnyXML().Porzuc();
        QFile::remove(storage::WspolnyXML().NazwaPliku());
    }

    // Shows "Serwis" with the service code and clicks the item, as the user does; the text of
    // the message box that follows (accepted), empty when none came.
    QString ClickBundleItem()
    {
        QTest::keyClicks(w.get(), w->ServiceCodeText);
        QTest::keyClick(w.get(), Qt::Key_F4);
        EXPECT_TRUE(w->ServiceVisible());
        auto text = std::make_shared<QString>();
        if (!answer.isEmpty()) {
            test::WhenModalShows<QMessageBox>([text](QMessageBox& box) {
                *text = box.text();
                box.accept();
            });
        }
        QMenuBar* bar = w->menuBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(w->mService->menuAction()).center());
        EXPECT_TRUE(PumpEventsUntil([&] { return w->mService->isVisible(); }, 2000ms)) << "the menu opened";
        QTest::mouseClick(w->mService, Qt::LeftButton, {}, w->mService->actionGeometry(w->aPackage).center());
        if (!answer.isEmpty()) {
            EXPECT_TRUE(PumpEventsUntil([&] { return !text->isEmpty(); }, 20000ms)) << "a message came";
        }
        return *text;
    }
    // The window's port is open again and the module answers through it.
    bool BackOnTheModule()
    {
        const uint32_t before = w->Session().Link().IleRx()[size_t(protocol::TQVAdrISEventSt::aeAnswer)];
        return PumpEventsUntil(
            [&] {
                return w->Session().Port().Connected() && w->Session().Device().UrzOK() &&
                       w->Session().Link().IleRx()[size_t(protocol::TQVAdrISEventSt::aeAnswer)] > before;
            },
            10000ms);
    }

    std::unique_ptr<konfig::TDemoModule> demo;
    std::unique_ptr<TMainForm> w;
    QTemporaryDir dir;
    QString answer;
    QString proposed;
};

TEST_F(MainFormBundleTest, TheMenuWritesEveryPartWithTheMonitorsCapture)
{
    // The monitor open with exchanges of the window's polling.
    w->Session().Link().Debug_Pokaz();
    TQVAdrISDebugForm* monitor = TQVAdrISDebugForm::LinkWindow(w->Session().Link());
    ASSERT_NE(monitor, nullptr);
    ASSERT_TRUE(PumpEventsUntil([&] { return monitor->Model()->Ile() >= 4; }, 10000ms));

    answer = dir.filePath(QStringLiteral("pakiet.tar.gz"));
    const QString message = ClickBundleItem();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^klv05-pakiet-\\d{8}-\\d{6}\\.tar\\.gz$")).match(proposed).hasMatch())
        << proposed.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("Pakiet diagnostyczny zapisano"))) << message.toStdString();
    EXPECT_TRUE(message.contains(answer)) << message.toStdString();
    EXPECT_TRUE(BackOnTheModule()) << "the port was opened again after the doctor";

    const std::map<QString, QByteArray> files = ArchiveFiles(answer);
    for (const char* name : {"manifest.txt", "version.txt", "system.txt", "settings.xml", "ports.txt", "doctor.txt",
                             "link-statistics.txt", "monitor.pcap"})
        EXPECT_TRUE(files.count(QString::fromLatin1(name))) << name;

    const QString port = w->Session().Port().PortData();
    const QStringList doctor = QString::fromUtf8(files.at(QStringLiteral("doctor.txt"))).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(doctor.isEmpty());
    EXPECT_TRUE(doctor.front().startsWith(QStringLiteral("port ") + port)) << doctor.join(u'\n').toStdString();
    EXPECT_TRUE(doctor.back().startsWith(QStringLiteral("ok: "))) << "the doctor had the port to itself: "
                                                                  << doctor.join(u'\n').toStdString();

    const QString stats = QString::fromUtf8(files.at(QStringLiteral("link-statistics.txt")));
    EXPECT_TRUE(stats.contains(QStringLiteral("the configurator's link on %1 (open)").arg(port))) << stats.toStdString();
    EXPECT_FALSE(stats.contains(QStringLiteral("Poprawna transmisja: 0\n"))) << stats.toStdString();

    // The capture is what "Zapisz" writes of the same exchanges (the monitor kept more since).
    const QByteArray bundled = files.at(QStringLiteral("monitor.pcap"));
    const QString saved = dir.filePath(QStringLiteral("monitor.pcap"));
    ASSERT_TRUE(monitor->WritePcap(saved));
    QFile f(saved);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_GT(bundled.size(), 24 + 4 * 16);
    EXPECT_TRUE(f.readAll().startsWith(bundled));

    const QString settings = QString::fromUtf8(files.at(QStringLiteral("settings.xml")));
    EXPECT_TRUE(settings.contains(QStringLiteral("https://(removed)@aktualizacje.example.com/"))) << settings.toStdString();
    EXPECT_FALSE(settings.contains(QStringLiteral("Tajne123")));
    EXPECT_TRUE(QString::fromUtf8(files.at(QStringLiteral("version.txt"))).contains(QStringLiteral("program: KLV05_Konfig")));
    const QString manifest = QString::fromUtf8(files.at(QStringLiteral("manifest.txt")));
    EXPECT_TRUE(manifest.contains(QStringLiteral("the user and password in an address"))) << manifest.toStdString();
    EXPECT_TRUE(manifest.contains(QStringLiteral("left out:\n  nothing"))) << manifest.toStdString();
}

TEST_F(MainFormBundleTest, WithoutTheMonitorAndWhenTheFileCannotBeWritten)
{
    // The monitor is closed: the bundle says so. A file in a folder that does not exist: the
    // window says why, and its port is back all the same.
    answer = dir.filePath(QStringLiteral("none/pakiet.tar.gz"));
    const QString message = ClickBundleItem();
    EXPECT_TRUE(message.contains(QStringLiteral("Nie można zapisać pakietu diagnostycznego"))) << message.toStdString();
    EXPECT_TRUE(message.contains(answer)) << message.toStdString();
    EXPECT_FALSE(QFile::exists(answer));
    EXPECT_TRUE(BackOnTheModule());

    answer = dir.filePath(QStringLiteral("pakiet.tar.gz"));
    QString error;
    ASSERT_TRUE(w->WriteDiagnosticPackage(answer, &error)) << error.toStdString();
    const std::map<QString, QByteArray> files = ArchiveFiles(answer);
    EXPECT_EQ(files.count(QStringLiteral("monitor.pcap")), 0u);
    const QString manifest = QString::fromUtf8(files.at(QStringLiteral("manifest.txt")));
    EXPECT_TRUE(manifest.contains(QStringLiteral("monitor.pcap: the last protocol monitor capture: the protocol monitor "
                                                 "(Serwis > Podgląd I/O) is not open")))
        << manifest.toStdString();
    EXPECT_TRUE(BackOnTheModule());
}

TEST_F(MainFormBundleTest, NoFileGivenWritesNothing)
{
    answer.clear();
    const uint32_t before = w->Session().Link().IleTx();
    EXPECT_TRUE(ClickBundleItem().isEmpty());
    EXPECT_FALSE(proposed.isEmpty()) << "the file was asked for";
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
    EXPECT_TRUE(w->Session().Port().Connected()) << "the port was left alone";
    EXPECT_GE(w->Session().Link().IleTx(), before);
}

TEST_F(MainFormBundleTest, DuringAStoreThePortIsNotTaken)
{
    answer = dir.filePath(QStringLiteral("pakiet.tar.gz"));
    w->WriteSettingsToModule();
    ASSERT_TRUE(PumpEventsUntil([&] { return w->Storing(); }, 5000ms));
    QString error;
    ASSERT_TRUE(w->WriteDiagnosticPackage(answer, &error)) << error.toStdString();
    EXPECT_TRUE(w->Session().Port().Connected());
    const std::map<QString, QByteArray> files = ArchiveFiles(answer);
    EXPECT_EQ(files.count(QStringLiteral("doctor.txt")), 0u);
    const QString manifest = QString::fromUtf8(files.at(QStringLiteral("manifest.txt")));
    EXPECT_TRUE(manifest.contains(QStringLiteral("a store into the module was under way"))) << manifest.toStdString();
    // The store goes on to its end.
    test::WhenModalShows<QMessageBox>([](QMessageBox& box) { box.accept(); });
    EXPECT_TRUE(PumpEventsUntil([&] { return !w->Storing(); }, 60000ms));
}

TEST_F(MainFormBundleTest, TheDoctorsWindowKeepsThePort)
{
    // The doctor's window takes and gives back the port on its own time: the bundle leaves
    // the port to it and says where the report is.
    w->aDiagnozaPortu->trigger();
    ASSERT_TRUE(w->FPortDoctor);
    answer = dir.filePath(QStringLiteral("pakiet.tar.gz"));
    QString error;
    ASSERT_TRUE(w->WriteDiagnosticPackage(answer, &error)) << error.toStdString();
    const std::map<QString, QByteArray> files = ArchiveFiles(answer);
    EXPECT_EQ(files.count(QStringLiteral("doctor.txt")), 0u);
    const QString manifest = QString::fromUtf8(files.at(QStringLiteral("manifest.txt")));
    EXPECT_TRUE(manifest.contains(QStringLiteral("(Serwis > Diagnoza portu...) is open"))) << manifest.toStdString();
    ASSERT_TRUE(PumpEventsUntil([&] { return !w->FPortDoctor->Running(); }, 10000ms));
    const QStringList report = w->FPortDoctor->Lines();
    ASSERT_FALSE(report.isEmpty());
    EXPECT_TRUE(report.back().startsWith(QStringLiteral("ok: "))) << "the bundle did not take the port from it: "
                                                                   << report.join(u'\n').toStdString();
    w->FPortDoctor->close();
    EXPECT_TRUE(BackOnTheModule()) << "the window gave the port back";
}

} // namespace
} // namespace klv05::ui
