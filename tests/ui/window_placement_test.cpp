// Where windows land on a real display with a real window manager (Xvfb and openbox, started
// by the test): only there do windows have a frame, which the offscreen tests cannot see.
// Each start is the configurator's main window in a process of its own (window_probe.cpp)
// with a settings file of the test's own.

#include "x_session.h"

#include "storage/QVDataStorageXML.h"

#include <QProcess>
#include <QRect>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <ostream>

// Readable failures.
inline void PrintTo(const QPoint& p, std::ostream* os)
{
    *os << p.x() << "," << p.y();
}
inline void PrintTo(const QSize& s, std::ostream* os)
{
    *os << s.width() << "x" << s.height();
}
inline void PrintTo(const QRect& r, std::ostream* os)
{
    *os << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
}

namespace klv05::ui {
namespace {

using storage::WspolnyXML;

constexpr int kProbeMs = 60000;

// What one start printed: each window's frame and client rectangles; after each moment,
// the active window and the higher of the main and the bus status window.
struct Start
{
    std::map<std::string, std::pair<QRect, QRect>> windows;
    std::map<std::string, std::string> active, top;
    QString error;

    QRect Frame(const std::string& w) const { return windows.at(w).first; }
    QRect Client(const std::string& w) const { return windows.at(w).second; }
    bool Has(const std::string& w) const { return windows.count(w) != 0; }
};

// Whether the client area of `w` lies centred over that of `over` (to a few pixels: the
// frames are not quite symmetric).
::testing::AssertionResult CentredOver(const Start& s, const std::string& w, const std::string& over)
{
    if (!s.Has(w) || !s.Has(over))
        return ::testing::AssertionFailure() << w << " or " << over << " not shown";
    const QPoint d = s.Client(w).center(), o = s.Client(over).center();
    if ((d - o).manhattanLength() <= 8)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << w << "'s middle at " << d.x() << "," << d.y() << ", " << over
                                         << "'s middle at " << o.x() << "," << o.y();
}

class WindowPlacement : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        session = new test::XSession;
        QString error;
        if (!session->Start(&error))
            sessionError = error;
    }
    static void TearDownTestSuite()
    {
        delete session;
        session = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(sessionError.isEmpty()) << sessionError.toStdString();
        settings = dir.filePath(QStringLiteral("KLV05_Konfig.xml"));
    }

    Start Run(const QStringList& args)
    {
        QProcess probe;
        probe.setProcessEnvironment(session->Environment());
        probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        probe.start(QStringLiteral(KLV05_WINDOW_PROBE), QStringList{settings} + args);
        Start s;
        if (!probe.waitForFinished(kProbeMs)) {
            probe.kill();
            probe.waitForFinished();
            s.error = QStringLiteral("the probe did not end");
            return s;
        }
        for (const QByteArray& line : probe.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> f = line.split(' ');
            if (f.value(0) == "error")
                s.error = QString::fromUtf8(line);
            if (f.size() == 3 && (f[0] == "active" || f[0] == "top"))
                (f[0] == "active" ? s.active : s.top)[f[1].toStdString()] = f[2].toStdString();
            if (f.size() != 9)
                continue;
            int v[8];
            for (int i = 0; i < 8; ++i)
                v[i] = f[i + 1].toInt();
            s.windows[f[0].toStdString()] = {QRect(v[0], v[1], v[2], v[3]),
                                             QRect(v[4], v[5], v[6], v[7])};
        }
        if (s.error.isEmpty() &&
            (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0))
            s.error = QStringLiteral("the probe ended with %1").arg(probe.exitCode());
        return s;
    }

    // A settings file as earlier versions wrote it: the frame's corner in Left/Top, the
    // client area's size in Width/Height.
    void StoreMainPlacement(const QRect& r)
    {
        WspolnyXML().Porzuc();
        WspolnyXML().SetNazwaPliku(settings);
        xml::TqvXMLNode* pos = WspolnyXML().GetNode(QStringLiteral("MainForm"), storage::tzFormPoz);
        pos->NodeByName(QStringLiteral("Left"), true)->SetValue(QString::number(r.left()));
        pos->NodeByName(QStringLiteral("Top"), true)->SetValue(QString::number(r.top()));
        pos->NodeByName(QStringLiteral("Width"), true)->SetValue(QString::number(r.width()));
        pos->NodeByName(QStringLiteral("Height"), true)->SetValue(QString::number(r.height()));
        pos->NodeByName(QStringLiteral("State"), true)->SetValue(QStringLiteral("0"));
        ASSERT_TRUE(WspolnyXML().Zapisz());
        WspolnyXML().Porzuc();
    }
    // A window's place as a file holds it (Left/Top of its section's FormPos).
    void StorePlace(const QString& section, QPoint at)
    {
        WspolnyXML().Porzuc();
        WspolnyXML().SetNazwaPliku(settings);
        xml::TqvXMLNode* pos = WspolnyXML().GetNode(section, storage::tzFormPoz);
        pos->NodeByName(QStringLiteral("Left"), true)->SetValue(QString::number(at.x()));
        pos->NodeByName(QStringLiteral("Top"), true)->SetValue(QString::number(at.y()));
        ASSERT_TRUE(WspolnyXML().Zapisz());
        WspolnyXML().Porzuc();
    }
    QPoint StoredPlace(const QString& section)
    {
        return QPoint(Stored(section, storage::tzFormPoz, QStringLiteral("Left")).toInt(),
                      Stored(section, storage::tzFormPoz, QStringLiteral("Top")).toInt());
    }
    QString Stored(const QString& section, storage::TTypDanychZap kind, const QString& key)
    {
        WspolnyXML().Porzuc();
        WspolnyXML().SetNazwaPliku(settings);
        xml::TqvXMLNode* node = WspolnyXML().GetNode(section, kind);
        for (const QString& part : key.split(u'.'))
            node = node->NodeByName(part, true);
        const QString v = node->Value();
        WspolnyXML().Porzuc();
        return v;
    }

    static inline test::XSession* session = nullptr;
    static inline QString sessionError;
    QTemporaryDir dir;
    QString settings;
};

TEST_F(WindowPlacement, TheMainWindowComesBackToTheSamePlaceAtEveryStart)
{
    // Left/Top and Width/Height as a file already on disk holds them.
    const QRect stored(190, 236, 1000, 560);
    StoreMainPlacement(stored);
    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE(testing::Message() << "start " << start);
        const Start s = Run({QStringLiteral("main")});
        ASSERT_TRUE(s.error.isEmpty()) << s.error.toStdString();
        EXPECT_EQ(s.Frame("main").topLeft(), stored.topLeft());
        EXPECT_EQ(s.Client("main").size(), stored.size());
        EXPECT_NE(s.Frame("main").topLeft(), s.Client("main").topLeft())
            << "the window has a frame";
    }

    // Moved by the user: there at the next starts.
    const QPoint moved(330, 150);
    const Start m =
        Run({QStringLiteral("main"), QString::number(moved.x()), QString::number(moved.y())});
    ASSERT_TRUE(m.error.isEmpty()) << m.error.toStdString();
    ASSERT_EQ(m.Frame("main").topLeft(), moved);
    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE(testing::Message() << "start " << start << " after the move");
        const Start s = Run({QStringLiteral("main")});
        ASSERT_TRUE(s.error.isEmpty()) << s.error.toStdString();
        EXPECT_EQ(s.Frame("main").topLeft(), moved);
        EXPECT_EQ(s.Client("main").size(), stored.size());
    }
    EXPECT_EQ(Stored(QStringLiteral("MainForm"), storage::tzFormPoz, QStringLiteral("Left")),
              QStringLiteral("330"));
    EXPECT_EQ(Stored(QStringLiteral("MainForm"), storage::tzFormPoz, QStringLiteral("Top")),
              QStringLiteral("150"));
}

// With no stored place of its own a dialog opens centred over the main window, and opens
// there again (the port dialog keeps the place it had).
TEST_F(WindowPlacement, DialogsWithoutAStoredPlaceOpenCentredOverTheMainWindow)
{
    for (const char* dialog : {"port", "about"}) {
        SCOPED_TRACE(dialog);
        // Away from the screen's middle, so that centred on the screen is not centred on it.
        StoreMainPlacement(QRect(60, 40, 900, 500));
        const Start s = Run({QString::fromLatin1(dialog)});
        ASSERT_TRUE(s.error.isEmpty()) << s.error.toStdString();
        const QPoint main = s.Client("main").center();
        for (const std::string& n : {std::string(dialog) + "1", std::string(dialog) + "2"}) {
            const QPoint d = s.Client(n).center();
            EXPECT_LE((d - main).manhattanLength(), 8)
                << n << " at " << d.x() << "," << d.y() << ", main window's middle " << main.x()
                << "," << main.y();
        }
        EXPECT_EQ(s.Frame(std::string(dialog) + "2"), s.Frame(std::string(dialog) + "1"));
        if (std::string(dialog) == "port") {
            EXPECT_EQ(Stored(QStringLiteral("MainForm"), storage::tzKomponenty,
                             QStringLiteral("cp.PolozenieKonf232X")),
                      QString::number(s.Frame("port1").x()));
            EXPECT_EQ(Stored(QStringLiteral("MainForm"), storage::tzKomponenty,
                             QStringLiteral("cp.PolozenieKonf232Y")),
                      QString::number(s.Frame("port1").y()));
        }
        QFile::remove(settings);
    }
}


// The bus status window opens over the window it was opened from (the main window), the
// dialogs of its commands over it; each keeps a place stored after that; a dialog that
// closes gives the focus back to the bus status window and leaves it in front of the main
// window, and the bus status window gives it back to the main window.
TEST_F(WindowPlacement, TheBusStatusWindowAndItsDialogsOpenOverTheWindowTheyCameFrom)
{
    const QString bus = QStringLiteral("QVAdrISServerInfoForm");
    const QString userData = QStringLiteral("UserDataForm");
    StoreMainPlacement(QRect(60, 40, 900, 500));
    const Start first = Run({QStringLiteral("bus")});
    ASSERT_TRUE(first.error.isEmpty()) << first.error.toStdString();
    EXPECT_TRUE(CentredOver(first, "bus", "main"));
    for (const char* dialog : {"urzinfo", "konf", "userdata1", "monitor", "diag"})
        EXPECT_TRUE(CentredOver(first, dialog, "bus"));
    EXPECT_EQ(first.Frame("userdata2"), first.Frame("userdata1")) << "the user data dialog keeps its place";
    EXPECT_EQ(StoredPlace(userData), first.Frame("userdata1").topLeft());
    EXPECT_EQ(StoredPlace(bus), first.Frame("bus").topLeft());
    for (const char* moment : {"urzinfo", "konf", "userdata1", "userdata2", "monitor", "diag"}) {
        SCOPED_TRACE(moment);
        EXPECT_EQ(first.active.at(moment), bus.toStdString()) << "the focus back where the dialog came from";
    }
    for (const char* moment : {"urzinfo", "konf", "userdata"}) {
        SCOPED_TRACE(moment);
        EXPECT_EQ(first.top.at(moment), bus.toStdString()) << "the bus status window stays in front";
    }
    EXPECT_EQ(first.active.at("closed"), "MainForm");

    // Places of their own, kept from before: there, and the dialogs over the bus window there.
    StorePlace(bus, QPoint(400, 300));
    StorePlace(userData, QPoint(120, 600));
    const Start again = Run({QStringLiteral("bus")});
    ASSERT_TRUE(again.error.isEmpty()) << again.error.toStdString();
    EXPECT_EQ(again.Frame("bus").topLeft(), QPoint(400, 300));
    EXPECT_EQ(again.Frame("userdata1").topLeft(), QPoint(120, 600));
    EXPECT_TRUE(CentredOver(again, "urzinfo", "bus"));
}

// Closed maximised, the window comes back maximised and, un-maximised, where it was before,
// start after start; a place stored with the title bar above the screen comes down onto it.
TEST_F(WindowPlacement, AWindowClosedMaximisedComesBackToItsNormalPlace)
{
    const QRect stored(190, 236, 1000, 560);
    StoreMainPlacement(stored);
    for (int cycle = 1; cycle <= 2; ++cycle) {
        SCOPED_TRACE(testing::Message() << "cycle " << cycle);
        const Start max = Run({QStringLiteral("max")});
        ASSERT_TRUE(max.error.isEmpty()) << max.error.toStdString();
        EXPECT_EQ(StoredPlace(QStringLiteral("MainForm")), stored.topLeft()) << "the normal place is stored";
        EXPECT_EQ(Stored(QStringLiteral("MainForm"), storage::tzFormPoz, QStringLiteral("State")), "2");
        const Start back = Run({QStringLiteral("unmax")});
        ASSERT_TRUE(back.error.isEmpty()) << back.error.toStdString();
        EXPECT_EQ(back.Client("main").size(), max.Client("max").size()) << "it comes back maximised";
        EXPECT_EQ(back.Frame("normal").topLeft(), stored.topLeft());
        EXPECT_EQ(back.Client("normal").size(), stored.size());
        EXPECT_EQ(StoredPlace(QStringLiteral("MainForm")), stored.topLeft());
    }

    StoreMainPlacement(QRect(190, -19, 1000, 560));
    const Start s = Run({QStringLiteral("main")});
    ASSERT_TRUE(s.error.isEmpty()) << s.error.toStdString();
    EXPECT_EQ(s.Frame("main").topLeft(), QPoint(190, 0)) << "the title bar on the screen";
    EXPECT_EQ(StoredPlace(QStringLiteral("MainForm")), QPoint(190, 0));
}

} // namespace
} // namespace klv05::ui
