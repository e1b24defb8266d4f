/*
 * Shows that a window's place, size, state, listed component properties and scale pass through the
 * one settings tree behind WspolnyXML() and reach the next window with the same object name. Tests
 * work in two directions: they close a window and look at the tree or at a second window, or they
 * seed the tree with Store and then show a window. Stored values are applied during show(), so
 * seeding and options such as SetMainDataStorage have to come first. The tree and the global scale
 * outlive each test, so the fixture clears both.
 */
#include "storage/QVDataStorageXML.h"
#include "ui/window_geometry.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QMessageBox>
#include <QTest>

namespace klv05::ui::test {

// A component of the window whose property the window lists.
class Port : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString PortData MEMBER PortData)
    Q_PROPERTY(double Gain MEMBER Gain)
public:
    using QObject::QObject;
    // The defaults differ from what the tests store ("USB;A1B2;Cable" and 0.25), so a restored
    // value cannot be mistaken for an untouched one.
    QString PortData = QStringLiteral("COM;1");
    double Gain = 1;
};

// A window carrying its persistence component, as every window of the program does.
class Window : public QWidget
{
public:
    // The object name doubles as the section name in the settings tree, which is why tests look up
    // "MainForm". The child's name "cp" has to match the prefix in "cp.PortData" and "cp.Gain".
    // Both children are owned by the window through their parent, so the raw pointers are valid
    // only as long as it lives.
    explicit Window(const QString& name = QStringLiteral("MainForm"))
    {
        setObjectName(name);
        resize(300, 200);
        cp = new Port(this);
        cp->setObjectName(QStringLiteral("cp"));
        QVDS = new storage::TQVDataStorageXml(this);
        QVDS->SetWlasciwosci({QStringLiteral("cp.PortData"), QStringLiteral("cp.Gain")});
    }
    bool refuseClose = false;
    Port* cp;
    storage::TQVDataStorageXml* QVDS;

protected:
    // Lets a test make close() return false with the window still open, the way a form with
    // unsaved work would.
    void closeEvent(QCloseEvent* e) override
    {
        if (refuseClose)
            e->ignore();
        else
            e->accept();
    }
};

} // namespace klv05::ui::test

namespace klv05::ui {
namespace {

using test::Window;
using storage::WspolnyXML;

class Persistence : public ::testing::Test
{
protected:
    void SetUp() override { WspolnyXML().Porzuc(); }
    // The scale goes back to 100 because it is global: a test leaving 200 behind would enlarge the
    // windows of the next one. Removing the file keeps a later test from loading values that
    // SaveAndForget wrote.
    void TearDown() override
    {
        WspolnyXML().Porzuc();
        storage::GlobalnaSkalaFormy().SetSkala(100);
        QFile::remove(WspolnyXML().NazwaPliku());
    }
    // Writes the tree to its file and drops the copy in memory, so what a later window reads has
    // to come from the file. A failed ASSERT_TRUE leaves only this helper; the calling test goes
    // on.
    static void SaveAndForget()
    {
        ASSERT_TRUE(WspolnyXML().Zapisz());
        WspolnyXML().Porzuc();
    }
    static xml::TqvXMLNode* FormPos(const QString& section)
    {
        return WspolnyXML().GetNode(section, storage::tzFormPoz);
    }
    static void Store(const QString& section, const QString& key, const QString& value)
    {
        // The true argument makes a missing key, which matters because tests call this on an empty
        // tree and the result is used at once.
        FormPos(section)->NodeByName(key, true)->SetValue(value);
    }
};

TEST_F(Persistence, PlacementStateAndPropertiesSurviveTheSettingsFile)
{
    {
        // The inner scope destroys this window before the second one of the same name is created,
        // so nothing but the file links the two.
        Window w;
        w.show();
        w.move(120, 90);
        w.resize(333, 222);
        w.cp->PortData = QStringLiteral("USB;A1B2;Cable");
        w.cp->Gain = 0.25;
        ASSERT_TRUE(w.close());
    }
    SaveAndForget();

    Window fresh;
    fresh.show();
    EXPECT_EQ(fresh.pos(), QPoint(120, 90));
    EXPECT_EQ(fresh.size(), QSize(333, 222));
    EXPECT_EQ(fresh.cp->PortData, QStringLiteral("USB;A1B2;Cable"));
    EXPECT_DOUBLE_EQ(fresh.cp->Gain, 0.25);
    fresh.close();
}

TEST_F(Persistence, AMaximisedWindowKeepsItsNormalPlacementAndState)
{
    {
        Window w;
        w.show();
        w.move(40, 30);
        w.resize(310, 210);
        w.showMaximized();
        ASSERT_TRUE(w.close());
    }
    // The fallback -1 makes a missing State fail here instead of passing for a real value; 2 is
    // the stored number for a maximised window.
    EXPECT_EQ(FormPos(QStringLiteral("MainForm"))->NodeValueDf(QStringLiteral("State"), int64_t(-1)), 2);
    SaveAndForget();
    Window fresh;
    fresh.show();
    EXPECT_TRUE(fresh.windowState() & Qt::WindowMaximized);
    // Leaving the maximised state must give 310 x 210 again, which proves that the normal size was
    // saved and not the size of the maximised window.
    fresh.showNormal();
    EXPECT_EQ(fresh.size(), QSize(310, 210));
}

TEST_F(Persistence, OnlyTheFirstShowingReadsWhenAskedSo)
{
    for (const bool onlyFirst : {true, false}) {
        Store(QStringLiteral("MainForm"), QStringLiteral("Left"), QStringLiteral("50"));
        Store(QStringLiteral("MainForm"), QStringLiteral("Top"), QStringLiteral("60"));
        Window w;
        w.QVDS->SetTylkoPierwszeShow(onlyFirst);
        w.show();
        ASSERT_EQ(w.pos(), QPoint(50, 60));
        w.move(200, 150);
        // Hiding is not closing, so (200, 150) is not saved. When every showing reads, the second
        // show() therefore goes back to the stored (50, 60); when only the first does, the window
        // stays at (200, 150).
        w.hide();
        w.show();
        EXPECT_EQ(w.pos(), onlyFirst ? QPoint(200, 150) : QPoint(50, 60)) << onlyFirst;
        w.QVDS->SetAktywny(false); // nothing saved when the test's window goes
    }
}

TEST_F(Persistence, ARefusedCloseSavesNothing)
{
    Window w;
    w.show();
    w.move(70, 80);
    w.refuseClose = true;
    EXPECT_FALSE(w.close());
    EXPECT_TRUE(w.isVisible());
    // The refused close must leave the section without a single key. The accepted close below then
    // writes Left as 70, so the refusal has not switched saving off.
    EXPECT_EQ(FormPos(QStringLiteral("MainForm"))->Count(), 0);
    w.refuseClose = false;
    EXPECT_TRUE(w.close());
    EXPECT_EQ(FormPos(QStringLiteral("MainForm"))->NodeValueDf(QStringLiteral("Left"), int64_t(-1)), 70);
}

TEST_F(Persistence, AWindowBeyondTheDesktopComesBack)
{
    // The cases take 5000 as a place right of every screen, so a wider desktop would make them
    // meaningless.
    ASSERT_LT(DesktopRect().right(), 5000);
    struct Case
    {
        const char* left;
        const char* top;
        bool move;
        QPoint expected;
    };
    // Only the coordinate that is out of reach becomes 0: ("5000", "40") gives (0, 40) and ("30",
    // "-3000") gives (30, 0). The last case turns the correction off and keeps 5000.
    const Case cases[] = {
        {"5000", "40", true, {0, 40}},
        {"30", "-3000", true, {30, 0}},
        {"-300", "40", true, {0, 40}},   // right edge exactly at the desktop's left edge
        {"-299", "40", true, {-299, 40}}, // one pixel still on the desktop
        {"5000", "40", false, {5000, 40}},
    };
    for (const Case& c : cases) {
        Store(QStringLiteral("MainForm"), QStringLiteral("Left"), QString::fromLatin1(c.left));
        Store(QStringLiteral("MainForm"), QStringLiteral("Top"), QString::fromLatin1(c.top));
        Store(QStringLiteral("MainForm"), QStringLiteral("Width"), QStringLiteral("300"));
        Window w;
        w.QVDS->SetPrzesunOknoJesliZaEkranem(c.move);
        w.QVDS->SetAktywny(true);
        w.show();
        EXPECT_EQ(w.pos(), c.expected) << c.left << "," << c.top;
        w.QVDS->SetAktywny(false);
    }
}

// A window whose storage keeps no place is left where the window system puts it: a moved
// dialog would no longer be centred on its owner by Qt.
TEST_F(Persistence, AWindowThatKeepsNoPlaceIsNotMoved)
{
    Store(QStringLiteral("Dlg"), QStringLiteral("Left"), QStringLiteral("5"));
    Store(QStringLiteral("Dlg"), QStringLiteral("Top"), QStringLiteral("7"));
    Window owner;
    owner.QVDS->SetAktywny(false);
    owner.setGeometry(400, 300, 500, 400);
    owner.show();
    QDialog d(&owner);
    d.setObjectName(QStringLiteral("Dlg"));
    d.resize(120, 80);
    auto* storage = new storage::TQVDataStorageXml(&d);
    storage->SetZachowajPozFormy(false);
    storage->SetZachowajSizeFormy(false);
    d.show();
    // Qt sets WA_Moved once a widget is moved explicitly, and QDialog then skips centring itself.
    // Restoring the seeded (5, 7), or even moving the dialog to its current place, would set it.
    EXPECT_FALSE(d.testAttribute(Qt::WA_Moved));
    EXPECT_NE(d.pos(), QPoint(5, 7));
    EXPECT_LE((d.geometry().center() - owner.geometry().center()).manhattanLength(), 60)
        << "centred by Qt on its owner";
    d.reject();
}

// Each value is judged by itself. Left "lewo" is no number, so the window keeps its own 15, while
// Top 25 is still applied, giving (15, 25). State 7 leaves the window in its normal state.
TEST_F(Persistence, ValuesThatAreNoNumbersKeepTheWindowsOwn)
{
    Store(QStringLiteral("MainForm"), QStringLiteral("Left"), QStringLiteral("lewo"));
    Store(QStringLiteral("MainForm"), QStringLiteral("Top"), QStringLiteral("25"));
    Store(QStringLiteral("MainForm"), QStringLiteral("Width"), QStringLiteral(""));
    Store(QStringLiteral("MainForm"), QStringLiteral("State"), QStringLiteral("7"));
    Window w;
    w.move(15, 5);
    w.show();
    EXPECT_EQ(w.pos(), QPoint(15, 25));
    EXPECT_EQ(w.width(), 300);
    EXPECT_EQ(w.windowState(), Qt::WindowNoState);
    w.QVDS->SetAktywny(false);
}

TEST_F(Persistence, ADialogSavesWhenItFinishes)
{
    QDialog d;
    d.setObjectName(QStringLiteral("Dlg"));
    new storage::TQVDataStorageXml(&d);
    d.show();
    d.move(33, 44);
    // The dialog ends through accept() instead of close(), and its place must be in the tree as
    // soon as that call returns.
    d.accept();
    EXPECT_EQ(FormPos(QStringLiteral("Dlg"))->NodeValueDf(QStringLiteral("Left"), int64_t(-1)), 33);
}

TEST_F(Persistence, TheMainStoragesScaleRescalesOpenWindowsAndIsStored)
{
    Window other(QStringLiteral("Inne"));
    // Switching this storage off stops neither the rescaling of its window nor the
    // AfterZmianaSkali call, as the checks below show.
    other.QVDS->SetAktywny(false);
    other.show();
    const double otherBase = other.font().pointSizeF();
    int otherEvents = 0;
    other.QVDS->AfterZmianaSkali = [&](QObject*) { ++otherEvents; };

    Store(QStringLiteral("MainForm"), QStringLiteral("SkalaFormy"), QStringLiteral("150"));
    Window main;
    // Marked as main before show(), because the stored SkalaFormy of 150 becomes the global scale
    // while the window is being shown.
    main.QVDS->SetMainDataStorage(true);
    const double base = main.font().pointSizeF();
    main.show();
    EXPECT_EQ(storage::GlobalnaSkalaFormy().Skala(), 150);
    EXPECT_DOUBLE_EQ(main.font().pointSizeF(), base * 1.5);
    EXPECT_DOUBLE_EQ(other.font().pointSizeF(), otherBase * 1.5);
    EXPECT_EQ(otherEvents, 1);

    // The scale is held between 50 and 400: 500 becomes 400 here, and 45 is stored as 50 at the
    // end. Going back to 100 must give the exact starting font size, so rounding may not add up
    // from one change to the next.
    main.QVDS->SetSkalaFormy(500);
    EXPECT_EQ(storage::GlobalnaSkalaFormy().Skala(), 400);
    main.QVDS->SetSkalaFormy(100); // undone exactly
    EXPECT_DOUBLE_EQ(main.font().pointSizeF(), base);
    main.QVDS->SetSkalaFormy(45);
    ASSERT_TRUE(main.close());
    EXPECT_EQ(FormPos(QStringLiteral("MainForm"))->NodeValueDf(QStringLiteral("SkalaFormy"), int64_t(0)), 50);
}

TEST_F(Persistence, AnotherWindowTakesTheGlobalScaleOnceWhenShown)
{
    storage::GlobalnaSkalaFormy().SetSkala(200);
    Window w(QStringLiteral("Pomocnicze"));
    w.QVDS->SetTylkoPierwszeShow(false);
    int events = 0;
    w.QVDS->AfterZmianaSkali = [&](QObject*) { ++events; };
    // Taken before show(): the global 200 is already set, but the window takes it over only when
    // shown.
    const double base = w.font().pointSizeF();
    w.show();
    EXPECT_DOUBLE_EQ(w.font().pointSizeF(), base * 2);
    EXPECT_GE(w.width(), 600);
    w.hide();
    w.show(); // read again, scale not applied twice
    EXPECT_DOUBLE_EQ(w.font().pointSizeF(), base * 2);
    // Both showings call the handler although the font was enlarged once, so a handler must not
    // assume that each call means a new size.
    EXPECT_EQ(events, 2);
    w.QVDS->SetAktywny(false);
}

TEST_F(Persistence, ABadStoredFloatStillShowsTheWindowAndWarns)
{
    // Builds the path that the property name "cp.Gain" stands for, with a text that cannot be read
    // as a double.
    WspolnyXML().GetNode(QStringLiteral("MainForm"), storage::tzKomponenty)
        ->NodeByName(QStringLiteral("cp"), true)
        ->NodeByName(QStringLiteral("Gain"), true)
        ->SetValue(QStringLiteral("dużo"));
    Window w;
    w.show();
    EXPECT_TRUE(w.isVisible());
    QMessageBox* box = nullptr;
    // The warning does not block: show() has already returned and the box is still open, so it has
    // to be looked for among the top-level widgets. It is closed below so that it does not stay
    // open into later tests.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<QMessageBox*>(top); b && b->isVisible())
            box = b;
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Ostrzeżenie"));
    EXPECT_TRUE(box->text().contains(QStringLiteral("dużo")));
    box->close();
    w.QVDS->SetAktywny(false);
}

} // namespace
} // namespace klv05::ui

#include "persistence_test.moc"
