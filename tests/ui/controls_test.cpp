/*
 * Checks the small controls and windows of the user interface one by one: the indicator, the
 * number field, the information window, the key code watcher, action buttons, message boxes, the
 * about and scaling dialogs and Qt's translation. Tests of modal windows hand WhenModalShows a
 * handler first and then make the blocking call, since nothing after that call runs until the
 * window closes. Animations and fading are followed by pumping events until a condition holds or
 * the time runs out. The form scale is global, so its fixture restores it.
 */
#include "framework/program_info.h"
#include "storage/QVDataStorageXML.h"
#include "ui/qt_translation.h"
#include "ui/QVStorageSkalaFormyEditForm.h"
#include "ui/about_dialog.h"
#include "ui/action_button.h"
#include "ui/info_form.h"
#include "ui/key_codes.h"
#include "ui/led_indicator.h"
#include "ui/message_boxes.h"
#include "ui/spin_edit.h"

#include "pump_events.h"
#include "ui_test_support.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

namespace klv05::ui {
namespace {

using klv05::test::PumpEventsUntil;
using namespace std::chrono_literals;

// Whether the information window is gone. It ends with deleteLater(), called from the test's
// own level when closed without fading: Qt runs a deletion asked for outside any event loop
// only when told to.
bool InfoFormGone(const QPointer<TInfoForm>& info)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A QPointer becomes null when its object is destroyed, so this may be asked again after the
    // window is gone.
    return info.isNull();
}

TEST(Led, PaintsTheColourItIsGiven)
{
    TLedIndicator led;
    led.resize(24, 24);
    for (const QColor& c : {QColor(Qt::red), QColor(Qt::green), QColor(Qt::yellow)}) {
        led.SetColor(c);
        // The middle of the 24 by 24 image. Only hue and saturation are compared, which leaves the
        // indicator free to shade its colour; red, yellow and green lie at hues 0, 1/6 and 1/3,
        // far more than 0.05 apart.
        const QColor centre = led.grab().toImage().pixelColor(12, 12);
        EXPECT_NEAR(centre.hueF(), c.hueF(), 0.05) << c.name().toStdString();
        EXPECT_GT(centre.saturationF(), 0.5);
    }
}

TEST(SpinEdit, KeepsItsRangeStepsAndReportsEveryChange)
{
    TSpinEdit e;
    e.SetRange(1, 100);
    e.SetStep(5);
    e.SetValue(10);
    // Counting starts after the initial value is set. The three changes are 10 to 15 by the key,
    // 15 to 100 by the limited 250, and 100 to 7 by typing.
    int changes = 0;
    e.OnChange = [&](TSpinEdit* sender) {
        EXPECT_EQ(sender, &e);
        ++changes;
    };
    e.show();
    e.setFocus();
    QTest::keyClick(&e, Qt::Key_Up);
    EXPECT_EQ(e.IntValue(), 15);
    e.SetValue(250);
    EXPECT_EQ(e.IntValue(), 100);
    // With the old text selected, the typed 7 replaces 100 instead of being added to it.
    e.selectAll();
    QTest::keyClicks(&e, QStringLiteral("7"));
    EXPECT_EQ(e.IntValue(), 7);
    EXPECT_EQ(changes, 3);
    e.SetDecimals(2);
    e.SetValue(2.345);
    // Rounded to two decimals, 2.345 gives 2.35; the small tolerance is for binary fractions.
    EXPECT_NEAR(e.Value(), 2.35, 1e-9);
}

TEST(InfoForm, ShowsCentredOverItsWindowWithARunningAnimation)
{
    QWidget main;
    main.setGeometry(100, 80, 600, 400);
    main.show();
    // The window deletes itself after closing, so the test holds it through a QPointer and does
    // not delete it.
    QPointer<TInfoForm> info = new TInfoForm(QStringLiteral("Wysyłanie nastaw..."), &main);
    info->Pokaz(false);
    ASSERT_TRUE(info->isVisible());
    // The centres are in whole pixels, so halving odd sizes can put them a pixel apart in each
    // direction.
    EXPECT_LE((info->frameGeometry().center() - main.frameGeometry().center()).manhattanLength(), 2);
    const int step = info->Animation()->Step();
    PumpEventsUntil([&] { return info->Animation()->Step() != step; }, 1000ms);
    // Checked again because the wait above also ends when its time runs out.
    EXPECT_NE(info->Animation()->Step(), step);
    info->Zamknij(false);
    PumpEventsUntil([&] { return InfoFormGone(info); }, 3000ms);
    EXPECT_TRUE(info.isNull());
}

TEST(InfoForm, FadesInAndOutWhenAsked)
{
    QPointer<TInfoForm> info = new TInfoForm(QStringLiteral("Chwila..."));
    info->Pokaz(true);
    // Fading in starts from low opacity, and the window must not appear at full strength at once.
    EXPECT_LT(info->windowOpacity(), 0.5);
    PumpEventsUntil([&] { return info->windowOpacity() >= 1.0; }, 3000ms);
    EXPECT_DOUBLE_EQ(info->windowOpacity(), 1.0);
    info->Zamknij(true);
    EXPECT_TRUE(info->isVisible()); // still fading
    PumpEventsUntil([&] { return InfoFormGone(info); }, 3000ms);
    EXPECT_TRUE(info.isNull());
}

TEST(KeyCodes, ReportsWhatWasTypedWhenTheStopKeyComes)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* edit = new QLineEdit(&window);
    auto* button = new QPushButton(QStringLiteral("x"), &window);
    layout->addWidget(edit);
    layout->addWidget(button);
    QWidget elsewhere;
    // This field belongs to a second top-level window, which the watcher was not given; its keys
    // must stay out of the code.
    auto* other = new QLineEdit(&elsewhere);
    window.show();
    elsewhere.show();
    TQVKody kody(&window);
    QStringList reported;
    kody.OnCode = [&](const QString& code) { reported << code; };

    QTest::keyClicks(edit, QStringLiteral("ta"));
    QTest::keyClicks(other, QStringLiteral("zz")); // another window's keys
    // A button passes letters up to its window: still one character each.
    QTest::keyClicks(button, QStringLiteral("fu"));
    QTest::keyClick(edit, Qt::Key_F4);
    QTest::keyClicks(edit, QStringLiteral("x"));
    QTest::keyClick(edit, Qt::Key_F4);
    // F4 reports what was collected and starts afresh: "ta" and "fu" from two controls make
    // "tafu", and the second report holds only "x". F4 itself is not part of the code.
    EXPECT_EQ(reported, (QStringList{QStringLiteral("tafu"), QStringLiteral("x")}));
}

// A button that shows an action takes its text and enabling from it, and a click triggers
// it (a disabled one cannot be clicked).
TEST(ActionButton, FollowsItsActionAndTriggersIt)
{
    QAction action(QStringLiteral("Zapisz"));
    int triggered = 0;
    QObject::connect(&action, &QAction::triggered, &action, [&] { ++triggered; });
    QPushButton button;
    ShowAction(&button, &action);
    button.show();
    EXPECT_EQ(button.text(), QStringLiteral("Zapisz"));
    EXPECT_TRUE(button.isEnabled());

    action.setEnabled(false);
    EXPECT_FALSE(button.isEnabled());
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(triggered, 0);

    // Both properties change after ShowAction was called, so the button has to follow the action
    // and not just copy it once.
    action.setEnabled(true);
    action.setText(QStringLiteral("Zapisz nastawy"));
    EXPECT_TRUE(button.isEnabled());
    EXPECT_EQ(button.text(), QStringLiteral("Zapisz nastawy"));
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(triggered, 1);
}

TEST(MessageBoxes, CaptionsIconsAndTheAnswer)
{
    QWidget owner;
    owner.show();
    for (const bool yes : {true, false}) {
        // The box blocks AskConfirmation, so the handler that presses the button has to be waiting
        // beforehand.
        test::WhenModalShows<QMessageBox>([yes](QMessageBox& box) {
            EXPECT_EQ(box.windowTitle(), QStringLiteral("Potwierdzenie"));
            EXPECT_EQ(box.icon(), QMessageBox::Question);
            box.button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        EXPECT_EQ(AskConfirmation(&owner, QStringLiteral("Czy chcesz usunąć wszystkie nastawy?")), yes);
    }
    // Both functions have the same signature, so one loop can call them through a pointer.
    struct Case
    {
        void (*show)(QWidget*, const QString&);
        const char* caption;
        QMessageBox::Icon icon;
    };
    const Case cases[] = {{ShowWarning, "Ostrzeżenie", QMessageBox::Warning},
                          {ShowInformation, "Informacja", QMessageBox::Information}};
    for (const Case& c : cases) {
        // Copied out inside the handler, because the box is no longer there to ask once the call
        // has returned.
        QString caption;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QWidget* parent = nullptr;
        test::WhenModalShows<QMessageBox>([&](QMessageBox& box) {
            caption = box.windowTitle();
            icon = box.icon();
            parent = box.parentWidget();
            box.accept();
        });
        c.show(&owner, QStringLiteral("Status operacji: OK"));
        EXPECT_EQ(caption, QString::fromUtf8(c.caption));
        EXPECT_EQ(icon, c.icon);
        EXPECT_EQ(parent, &owner);
    }
}

TEST(AboutDialog, ShowsTheProgramNameWithVersion)
{
    auto& info = framework::GlobalProgramInfo();
    // Set before the dialog is built, as its labels take their text from this global object.
    info.UstawProgID(1, 47, 98, QStringLiteral("KLV05_Konfig"));
    TAboutDialog d;
    EXPECT_EQ(d.lbName->text(), info.NazwaProgramuZWersja());
    EXPECT_TRUE(d.lbName->text().startsWith(QStringLiteral("KLV05_Konfig v")));
    // The numbers are padded with zeros to two, three and two digits: 1, 47 and 98 become
    // 01-047-98.
    EXPECT_EQ(d.lbProgID->text(), QStringLiteral("01-047-98-KLV05_Konfig"));
}

class ScaleDialog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        main.setObjectName(QStringLiteral("MainForm"));
        QVDS = new storage::TQVDataStorageXml(&main);
        QVDS->SetMainDataStorage(true);
        QVDS->SetAktywny(false);
        main.show();
    }
    // The scale is shared by the whole program, so a test that leaves it at 150 would enlarge the
    // windows of those after it.
    void TearDown() override { storage::GlobalnaSkalaFormy().SetSkala(100); }
    QWidget main;
    storage::TQVDataStorageXml* QVDS;
};

TEST_F(ScaleDialog, TheTrackBarAppliesAtOnceAndAnulujPutsTheOldScaleBack)
{
    const double base = main.font().pointSizeF();
    TSkalaFormyEditForm d(*QVDS, &main);
    d.open();
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Skalowanie formy"));
    // One position of the track bar is 10 percent, so 5 to 40 covers 50% to 400%, and one step
    // right from 200% gives 210%.
    EXPECT_EQ(d.TrackBar->minimum(), 5);
    EXPECT_EQ(d.TrackBar->maximum(), 40);
    const double dialogFont = d.font().pointSizeF();
    // The button is found by its caption among the dialog's children.
    for (QPushButton* b : d.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("200%"))
            QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(storage::GlobalnaSkalaFormy().Skala(), 200);
    EXPECT_EQ(d.lbScale->text(), QStringLiteral("200%"));
    // The main window changes while the dialog is still open: at 200% a 10 point font becomes 20
    // points.
    EXPECT_DOUBLE_EQ(main.font().pointSizeF(), base * 2);
    EXPECT_DOUBLE_EQ(d.font().pointSizeF(), dialogFont); // the dialog itself stays
    QTest::keyClick(d.TrackBar, Qt::Key_Right);
    EXPECT_EQ(storage::GlobalnaSkalaFormy().Skala(), 210);
    // Escape has to undo both changes, the button's 200 and the key's 210, and return to the scale
    // found on opening.
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_EQ(storage::GlobalnaSkalaFormy().Skala(), 100);
    EXPECT_DOUBLE_EQ(main.font().pointSizeF(), base);
}

TEST_F(ScaleDialog, OkKeepsTheScaleAndTheStorageOpensTheDialog)
{
    // SkalaFormy_Edytuj opens the dialog itself and waits for it, so the answer is prepared first.
    test::WhenModalShows<TSkalaFormyEditForm>([](TSkalaFormyEditForm& d) {
        d.SetScale(150);
        QTest::keyClick(&d, Qt::Key_Return);
    });
    EXPECT_FALSE(QVDS->SkalaFormy_Edytuj());
    EXPECT_EQ(storage::GlobalnaSkalaFormy().Skala(), 150);
}

TEST(Translation, QtsOwnButtonsSpeakPolish)
{
    // The translation must be loaded before the box is created, since the box takes its button
    // texts at that point.
    ASSERT_TRUE(LoadQtTranslation(*qApp));
    QMessageBox box(QMessageBox::Question, QStringLiteral("Potwierdzenie"), QStringLiteral("?"),
                    QMessageBox::Yes | QMessageBox::No);
    // The ampersand only marks the shortcut letter, and its place is left to the translation, so
    // it is removed before comparing.
    EXPECT_EQ(box.button(QMessageBox::Yes)->text().remove(u'&'), QStringLiteral("Tak"));
    EXPECT_EQ(box.button(QMessageBox::No)->text().remove(u'&'), QStringLiteral("Nie"));
    // A language with no translation must be reported as false.
    EXPECT_FALSE(LoadQtTranslation(*qApp, QStringLiteral("xx")));
}

} // namespace
} // namespace klv05::ui
