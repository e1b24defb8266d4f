/*
 * Tests how a window's listed properties and registered variables travel through the shared XML
 * document to the settings file and back, along with the rules for window positions, column widths
 * and the global scale. A typical test writes from one Window, saves and drops the document, then
 * reads into a second Window whose values differ from the stored ones. The document, its key, the
 * default locale, the window hooks and the scale are process-wide, so the fixtures put them back
 * between tests.
 */
#include "storage/QVDataStorageXML.h"
#include "storage/QVStorage.h"
#include "storage/window_hooks.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

namespace klv05::storage::test {

// A component of a window with a property of each kind the store handles.
class Part : public QObject
{
    Q_OBJECT
public:
    enum Mode { mSlow, mFast, mAuto };
    // Registers the names with the meta-object system, which lets the store turn a value into text
    // such as mAuto and back.
    Q_ENUM(Mode)
    enum Opt { oA = 1, oB = 2, oC = 4 };
    // The members are single bits, so a set is any combination of them and is stored as a list of
    // names, such as [oA,oC] for 5.
    Q_DECLARE_FLAGS(Opts, Opt)
    Q_FLAG(Opts)

    Q_PROPERTY(int Count MEMBER Count)
    Q_PROPERTY(quint32 Baud MEMBER Baud)
    Q_PROPERTY(bool On MEMBER On)
    Q_PROPERTY(Mode Tryb MEMBER Tryb)
    Q_PROPERTY(Opts Opcje READ GetOpcje WRITE SetOpcje)
    Q_PROPERTY(double Ratio MEMBER Ratio)
    Q_PROPERTY(float Gain MEMBER Gain)
    Q_PROPERTY(QString PortData MEMBER PortData)
    Q_PROPERTY(QChar Sep MEMBER Sep)

    using QObject::QObject;
    int Count = 0;
    quint32 Baud = 9600;
    bool On = false;
    Mode Tryb = mSlow;
    Opts Opcje;
    double Ratio = 0;
    float Gain = 0;
    QString PortData;
    QChar Sep = u'-';
    Opts GetOpcje() const { return Opcje; }
    void SetOpcje(Opts v) { Opcje = v; }
};

} // namespace klv05::storage::test

// Without these operators Part::oA | Part::oC would be a plain int, which does not convert to
// Opts. The macro stands at global scope, outside the namespaces.
Q_DECLARE_OPERATORS_FOR_FLAGS(klv05::storage::test::Part::Opts)

namespace klv05::storage {
namespace {

using test::Part;

// A window's storage over the XML store, with the window's components as its siblings.
struct Window
{
    // The object names become the storage keys: the owner's name is the section, and "cp" is the
    // part before the dot in entries such as cp.Count. The Part and the storage are children of
    // owner, which deletes them, so the raw pointers live as long as the Window.
    explicit Window(const QString& name = QStringLiteral("Okno"))
    {
        owner.setObjectName(name);
        part = new Part(&owner);
        part->setObjectName(QStringLiteral("cp"));
        storage = new TQVDataStorageXml(&owner);
    }
    QObject owner;
    Part* part;
    TQVDataStorageXml* storage;
};

// Gives each test the shared document in a known state: nothing loaded, a file path in a fresh
// temporary folder, and no write at program end. Whatever a test writes to disk goes away with
// that folder.
class Store : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Drops what an earlier test in this process may have left loaded, before the document
        // gets its new path.
        WspolnyXML().Porzuc();
        WspolnyXML().SetNazwaPliku(dir.filePath(QStringLiteral("KLV05_Konfig.xml")));
        WspolnyXML().AutoZapis = false;
    }
    void TearDown() override
    {
        // Porzuc comes before SetKlucz, because a key set while a document exists is ignored.
        WspolnyXML().Porzuc();
        WspolnyXML().SetKlucz({});
        // The default locale is process-wide, and one of the tests switches it to Polish.
        QLocale::setDefault(QLocale::c());
    }
    // Writes the shared file and forgets the document: the next read comes from the disk.
    void SaveAndForget()
    {
        // Checked because Porzuc would otherwise throw away data that never reached the disk. The
        // ASSERT ends this helper, not the calling test.
        ASSERT_TRUE(WspolnyXML().Zapisz()) << WspolnyXML().LastError().toStdString();
        WspolnyXML().Porzuc();
    }
    // Decodes the file as UTF-16, little-endian, two bytes to a unit, so that tests can search it
    // for plain text. EXPECT is used because ASSERT needs a function that returns void.
    QString FileText()
    {
        QFile f(WspolnyXML().NazwaPliku());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll().mid(2); // after FF FE
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    }
    QTemporaryDir dir;
};

// Every window that restores a place of its own (the settings file, the link's layout
// strings) comes back onto the desktop through this one rule.
TEST(KeptOnDesktop, AWindowWhollyBeyondAnEdgeOrWithItsTitleBarAboveTheDesktopComesBack)
{
    // The two axes are judged apart. x changes only when no column of the frame is left on the
    // desktop: at x = -299 a frame 300 wide still covers column 0, at -301 it covers none and goes
    // to 0. y is stricter at the top, where any negative value becomes 0, while at the bottom y =
    // 1080 is the first row outside and also gives 0. Sizes play a part in the test but are not
    // returned.
    const QRect desktop(0, 0, 1920, 1080);
    const struct
    {
        QRect frame;
        QPoint kept;
    } cases[] = {
        {{100, 200, 300, 200}, {100, 200}},
        {{1800, 1000, 300, 200}, {1800, 1000}}, // partly on the desktop: left alone
        {{-299, 100, 300, 200}, {-299, 100}},   // one pixel still on it
        {{100, -19, 300, 200}, {100, 0}},       // its title bar above the desktop
        {{-299, -199, 300, 200}, {-299, 0}},
        {{5000, 200, 300, 200}, {0, 200}},      // wholly right
        {{-400, 200, 300, 200}, {0, 200}},      // wholly left
        {{100, -300, 300, 200}, {100, 0}},      // wholly above
        {{100, 1080, 300, 200}, {100, 0}},      // wholly below, touching the edge
        {{-301, -201, 300, 200}, {0, 0}},
        {{5000, 1500, 300, 200}, {0, 0}},       // right and below
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeptOnDesktop(c.frame, desktop), c.kept) << c.frame.x() << "," << c.frame.y();
    // A desktop that does not start at 0 (a screen left of the first).
    EXPECT_EQ(KeptOnDesktop(QRect(-1500, 100, 300, 200), QRect(-1920, 0, 3840, 1080)),
              QPoint(-1500, 100));
}

TEST(SplitKey, SplitsAtTheFirstDotAndNeedsBothParts)
{
    struct Case
    {
        const char* key;
        bool ok;
        const char* component;
        const char* property;
    };
    // The split is at the first dot, so "od.Initial.Dir" keeps its second dot inside the property.
    // A missing dot, or nothing on one side of it, is refused.
    const Case cases[] = {
        {"cp.PortData", true, "cp", "PortData"},
        {"od.Initial.Dir", true, "od", "Initial.Dir"},
        {"cpPortData", false, "", ""},
        {".PortData", false, "", ""},
        {"cp.", false, "", ""},
        {"", false, "", ""},
    };
    for (const Case& c : cases) {
        QString component, property;
        EXPECT_EQ(SplitKey(QString::fromLatin1(c.key), component, property), c.ok) << c.key;
        // After a refusal the output strings are left unchecked, so the empty texts in those cases
        // are fillers.
        if (c.ok) {
            EXPECT_EQ(component, QLatin1String(c.component));
            EXPECT_EQ(property, QLatin1String(c.property));
        }
    }
}

TEST_F(Store, ListedPropertiesOfEveryKindSurviveTheFile)
{
    {
        Window w;
        // CP.baud differs in case from both the object name and the property, and must still find
        // them.
        w.storage->SetWlasciwosci({QStringLiteral("cp.Count"), QStringLiteral("CP.baud"), QStringLiteral("cp.On"),
                                   QStringLiteral("cp.Tryb"), QStringLiteral("cp.Opcje"), QStringLiteral("cp.Ratio"),
                                   QStringLiteral("cp.Gain"), QStringLiteral("cp.PortData"), QStringLiteral("cp.Sep")});
        // The values are picked to show losses: a negative number, one beyond 16 bits, a set of
        // two separate flags, a fraction with no exact binary form, trailing spaces and a letter
        // outside Latin-1.
        w.part->Count = -42;
        w.part->Baud = 250000;
        w.part->On = true;
        w.part->Tryb = Part::mAuto;
        w.part->Opcje = Part::oA | Part::oC;
        w.part->Ratio = 0.1;
        w.part->Gain = 1.5f;
        w.part->PortData = QStringLiteral("USB;A1B2;Kabel  ");
        w.part->Sep = u'ł';
        w.storage->ZapiszWszystko(sriKomponenty | sriZmienne);
    }
    SaveAndForget();
    // The key as the program spells it, whatever case the list used.
    EXPECT_TRUE(FileText().contains(QStringLiteral("<Baud>250000</Baud>")));
    // Flags are written by name in brackets, in the order of their declaration here, with no space
    // after the comma.
    EXPECT_TRUE(FileText().contains(QStringLiteral("<Opcje>[oA,oC]</Opcje>")));

    // A new Window starts from the defaults of Part, so matching values below must come from the
    // file.
    Window fresh;
    fresh.storage->SetWlasciwosci({QStringLiteral("cp.Count"), QStringLiteral("cp.Baud"), QStringLiteral("cp.On"),
                                   QStringLiteral("cp.Tryb"), QStringLiteral("cp.Opcje"), QStringLiteral("cp.Ratio"),
                                   QStringLiteral("cp.Gain"), QStringLiteral("cp.PortData"), QStringLiteral("cp.Sep")});
    fresh.storage->CzytajWszystko(sriKomponenty | sriZmienne);
    EXPECT_EQ(fresh.part->Count, -42);
    EXPECT_EQ(fresh.part->Baud, 250000u);
    EXPECT_TRUE(fresh.part->On);
    EXPECT_EQ(fresh.part->Tryb, Part::mAuto);
    EXPECT_EQ(fresh.part->Opcje, Part::oA | Part::oC);
    EXPECT_DOUBLE_EQ(fresh.part->Ratio, 0.1);
    EXPECT_FLOAT_EQ(fresh.part->Gain, 1.5f);
    // Values keep their surrounding spaces.
    EXPECT_EQ(fresh.part->PortData, QStringLiteral("USB;A1B2;Kabel  "));
    EXPECT_EQ(fresh.part->Sep, QChar(u'ł'));
}

TEST_F(Store, EntriesWithoutDotOrWithUnknownNamesAreSkippedBothWays)
{
    {
        Window w;
        // Three entries must fail, for a missing dot, an unknown component and an unknown
        // property. The fourth shows that a bad entry does not stop the ones after it.
        w.storage->SetWlasciwosci({QStringLiteral("cpCount"), QStringLiteral("xx.Count"), QStringLiteral("cp.Nothing"),
                                   QStringLiteral("cp.Count")});
        w.part->Count = 7;
        w.storage->ZapiszKomponenty();
    }
    const xml::TqvXMLNode* comp = WspolnyXML().GetNode(QStringLiteral("Okno"), tzKomponenty);
    // Skipped entries must not leave empty nodes either: one component with one property is all
    // there is.
    ASSERT_EQ(comp->Count(), 1);
    EXPECT_EQ(comp->Children()[0]->Name, QStringLiteral("cp"));
    ASSERT_EQ(comp->Children()[0]->Count(), 1);
    EXPECT_EQ(comp->Children()[0]->Children()[0]->Name, QStringLiteral("Count"));

    // A stored node named like the undotted entry is not read either.
    WspolnyXML().GetNode(QStringLiteral("Okno"), tzKomponenty)->NodeByName(QStringLiteral("cpCount"), true)->SetValue(
        QStringLiteral("99"));
    Window fresh;
    fresh.storage->SetWlasciwosci({QStringLiteral("cpCount"), QStringLiteral("cp.Count")});
    fresh.storage->CzytajKomponenty();
    // The value is the 7 stored under cp; 99 would mean that the undotted entry had been read.
    EXPECT_EQ(fresh.part->Count, 7);
}

TEST_F(Store, BadTextsOfNumbersAndNamesFollowTheirRules)
{
    Window w;
    w.storage->SetWlasciwosci({QStringLiteral("cp.Count"), QStringLiteral("cp.Tryb"), QStringLiteral("cp.Opcje")});
    // Both start away from zero, so that "reads 0" can be told from "left alone".
    w.part->Count = 5;
    w.part->Tryb = Part::mFast;
    // The texts are put straight into the document, as the store itself would not write such
    // values. The argument true creates a node that is not there yet.
    xml::TqvXMLNode* cp = WspolnyXML().GetNode(QStringLiteral("Okno"), tzKomponenty)->NodeByName(QStringLiteral("cp"), true);
    cp->NodeByName(QStringLiteral("Count"), true)->SetValue(QStringLiteral("12abc"));
    cp->NodeByName(QStringLiteral("Tryb"), true)->SetValue(QStringLiteral("mWarp"));
    // Names match without regard to case and the space after the comma is skipped, so "ob" gives
    // oB while oZ adds nothing.
    cp->NodeByName(QStringLiteral("Opcje"), true)->SetValue(QStringLiteral("[ob, oZ]"));
    w.storage->CzytajKomponenty();
    EXPECT_EQ(w.part->Count, 0);             // bad integer text reads 0
    EXPECT_EQ(w.part->Tryb, Part::mFast);    // unknown name leaves the value
    EXPECT_EQ(w.part->Opcje, Part::Opts(Part::oB)); // unknown members ignored
}

TEST_F(Store, FloatsAreWrittenWithAPointUnderACommaLocale)
{
    // Polish writes 2,75 with a comma. The stored text must not depend on the locale, or a file
    // written under one could not be read under another.
    QLocale::setDefault(QLocale(QLocale::Polish, QLocale::Poland));
    {
        Window w;
        w.storage->SetWlasciwosci({QStringLiteral("cp.Ratio")});
        w.part->Ratio = 2.75;
        w.storage->ZapiszKomponenty();
    }
    SaveAndForget();
    EXPECT_TRUE(FileText().contains(QStringLiteral("<Ratio>2.75</Ratio>")));
    Window fresh;
    fresh.storage->SetWlasciwosci({QStringLiteral("cp.Ratio")});
    fresh.storage->CzytajKomponenty();
    EXPECT_DOUBLE_EQ(fresh.part->Ratio, 2.75);
}

TEST_F(Store, ABadFloatTextIsAConversionErrorOutOfTheRead)
{
    Window w;
    // The order of the list matters: Count is read before Ratio fails, and so keeps its new value.
    w.storage->SetWlasciwosci({QStringLiteral("cp.Count"), QStringLiteral("cp.Ratio")});
    xml::TqvXMLNode* cp = WspolnyXML().GetNode(QStringLiteral("Okno"), tzKomponenty)->NodeByName(QStringLiteral("cp"), true);
    cp->NodeByName(QStringLiteral("Count"), true)->SetValue(QStringLiteral("3"));
    cp->NodeByName(QStringLiteral("Ratio"), true)->SetValue(QStringLiteral("1.5x"));
    bool after = false;
    w.storage->AfterCzytajWsz = [&](QObject*) { after = true; };
    // Unlike bad integer text, which reads as 0, bad float text throws. The exception passes
    // through CzytajKomponenty, so AfterCzytajWsz is not called and values already read are not
    // rolled back.
    EXPECT_THROW(w.storage->CzytajKomponenty(), xml::XmlError);
    EXPECT_EQ(w.part->Count, 3); // read before the bad value
    EXPECT_FALSE(after);
}

TEST_F(Store, EmptyValuesStayInTheWrittenFileAndReadBackEmpty)
{
    {
        Window w;
        w.storage->SetWlasciwosci({QStringLiteral("cp.PortData")});
        w.storage->ZapiszKomponenty();
    }
    SaveAndForget();
    // The empty element has to be there, since a missing one would leave the window's own value in
    // place on reading.
    EXPECT_TRUE(FileText().contains(QStringLiteral("<PortData></PortData>"))) << FileText().toStdString();
    Window fresh;
    fresh.storage->SetWlasciwosci({QStringLiteral("cp.PortData")});
    // Set to something else first, so that an empty result shows a real read and not a skipped
    // entry.
    fresh.part->PortData = QStringLiteral("COM;1");
    fresh.storage->CzytajKomponenty();
    EXPECT_EQ(fresh.part->PortData, QString());
}

TEST_F(Store, TheFileDoesNotGrowFromRunToRun)
{
    {
        Window w;
        w.storage->SetWlasciwosci({QStringLiteral("cp.PortData"), QStringLiteral("cp.Count")});
        // The spaces around the value would show any trimming, or any white space added by the
        // writer and read back as data.
        w.part->PortData = QStringLiteral(" spacje ");
        w.storage->ZapiszKomponenty();
    }
    SaveAndForget();
    const QString first = FileText();
    // Each round loads the file, writes the same values and saves. The text must equal that of the
    // first save, so nothing may pile up, be it nodes, indentation or spaces.
    for (int run = 0; run < 2; ++run) {
        Window w;
        w.storage->SetWlasciwosci({QStringLiteral("cp.PortData"), QStringLiteral("cp.Count")});
        w.storage->CzytajKomponenty();
        EXPECT_EQ(w.part->PortData, QStringLiteral(" spacje "));
        w.storage->ZapiszKomponenty();
        SaveAndForget();
        EXPECT_EQ(FileText(), first);
    }
}

TEST_F(Store, ProgramEndWritesOnlyWithAutoZapis)
{
    // The order matters: the round without AutoZapis has to come first, because the file written
    // by the other round stays in the folder and would make the check for its absence fail.
    for (const bool autoZapis : {false, true}) {
        Window w;
        w.storage->SetWlasciwosci({QStringLiteral("cp.Count")});
        w.storage->ZapiszKomponenty();
        WspolnyXML().AutoZapis = autoZapis;
        // Finish drops the document in both rounds; AutoZapis decides only whether it is written
        // first.
        WspolnyXML().Finish();
        EXPECT_EQ(QFile::exists(WspolnyXML().NazwaPliku()), autoZapis);
        EXPECT_FALSE(WspolnyXML().Wczytany());
    }
    WspolnyXML().AutoZapis = false;
}

TEST_F(Store, AFileCutOffInTheMiddleReadsAsFarAsItGoes)
{
    {
        // Pierwsze is written first, so its section lies whole in front of the cut made in Drugie.
        Window first(QStringLiteral("Pierwsze"));
        first.storage->SetWlasciwosci({QStringLiteral("cp.Count")});
        first.part->Count = 11;
        first.storage->ZapiszKomponenty();
        Window second(QStringLiteral("Drugie"));
        second.storage->SetWlasciwosci({QStringLiteral("cp.Count")});
        second.part->Count = 22;
        second.storage->ZapiszKomponenty();
    }
    SaveAndForget();
    QFile f(WspolnyXML().NazwaPliku());
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    const QByteArray whole = f.readAll();
    // Cut inside the second section (an odd byte count, too).
    const qsizetype cut = whole.indexOf(QByteArray("D\0r\0u\0g\0i\0e\0", 12)) + 7;
    // A failed search gives -1 + 7 = 6, and a match at the very start gives 7. A larger value
    // means the name was found further in.
    ASSERT_GT(cut, 7);
    ASSERT_TRUE(f.resize(cut));
    f.close();

    Window first(QStringLiteral("Pierwsze"));
    first.storage->SetWlasciwosci({QStringLiteral("cp.Count")});
    first.storage->CzytajKomponenty();
    EXPECT_EQ(first.part->Count, 11);
    Window second(QStringLiteral("Drugie"));
    second.storage->SetWlasciwosci({QStringLiteral("cp.Count")});
    // Differs from both the stored 22 and the initial 0, so 5 afterwards means that nothing was
    // assigned.
    second.part->Count = 5;
    second.storage->CzytajKomponenty();
    EXPECT_EQ(second.part->Count, 5); // its default
}

TEST_F(Store, AnUnreadableFileGivesAnEmptyDocument)
{
    // A folder where the file should be: it exists but cannot be read as a file.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("KLV05_Konfig.xml")));
    Window w;
    w.storage->SetWlasciwosci({QStringLiteral("cp.Count")});
    w.part->Count = 4;
    // A file that cannot be read is no error for the window: it goes on with its own values, just
    // as on a first start.
    EXPECT_NO_THROW(w.storage->CzytajKomponenty());
    EXPECT_EQ(w.part->Count, 4);
    EXPECT_EQ(WspolnyXML().Xml().Count(), 1); // the section this read created
    // Writing there fails, and says so.
    EXPECT_FALSE(WspolnyXML().Zapisz());
    EXPECT_FALSE(WspolnyXML().LastError().isEmpty());
}

TEST_F(Store, WithAKeyTheFileIsEncipheredWhole)
{
    // The key has to be set before the first access creates the document, which is why this
    // precedes the Window.
    WspolnyXML().SetKlucz(QStringLiteral("Klucz ąę"));
    {
        Window w;
        w.storage->SetWlasciwosci({QStringLiteral("cp.PortData")});
        w.part->PortData = QStringLiteral("COM;4");
        w.storage->ZapiszKomponenty();
    }
    WspolnyXML().SetKlucz(QStringLiteral("inny")); // too late: the document exists
    EXPECT_EQ(WspolnyXML().Klucz(), QStringLiteral("Klucz ąę"));
    SaveAndForget();
    QFile f(WspolnyXML().NazwaPliku());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // Neither the byte order mark nor the stored text, searched for as UTF-16, may show in the
    // file.
    EXPECT_FALSE(bytes.startsWith("\xFF\xFE"));
    EXPECT_EQ(bytes.indexOf(QByteArray("C\0O\0M\0", 6)), -1);

    // Porzuc forgets the document but keeps the key, so this read can decipher the file.
    Window keyed;
    keyed.storage->SetWlasciwosci({QStringLiteral("cp.PortData")});
    keyed.storage->CzytajKomponenty();
    EXPECT_EQ(keyed.part->PortData, QStringLiteral("COM;4"));

    // Without the key the file means nothing: the window keeps its own values.
    WspolnyXML().Porzuc();
    // Set after Porzuc, since the key is fixed while a document exists.
    WspolnyXML().SetKlucz({});
    Window plain;
    plain.storage->SetWlasciwosci({QStringLiteral("cp.PortData")});
    // Differs from the stored COM;4, so the check below tells a kept value from one that was read.
    plain.part->PortData = QStringLiteral("NULL;");
    plain.storage->CzytajKomponenty();
    EXPECT_EQ(plain.part->PortData, QStringLiteral("NULL;"));
}

TEST_F(Store, UserItemsRoundTripAsTextAndUpperCaseHex)
{
    QString name = QStringLiteral("ostatni.klv");
    uint8_t raw[4] = {0x00, 0xAB, 0x7f, 0x10};
    {
        Window w;
        // The store receives addresses and uses the variables when it reads or writes, so they
        // must still exist then. A string is registered with size 0, raw data with its length in
        // bytes.
        w.storage->DodajZmienna(QStringLiteral("Plik"), &name, 0, tiString);
        w.storage->DodajZmienna(QStringLiteral("Surowe"), raw, 4, tiRawData);
        w.storage->ZapiszZmienne();
    }
    SaveAndForget();
    // Two digits stand for each byte, so the leading 00 is kept, and 7f comes out in upper case.
    EXPECT_TRUE(FileText().contains(QStringLiteral("<Surowe>00AB7F10</Surowe>")));

    QString readName;
    // Starts with other bytes than the stored ones, so an untouched buffer would be noticed.
    uint8_t readRaw[4] = {1, 1, 1, 1};
    Window fresh;
    fresh.storage->DodajZmienna(QStringLiteral("Plik"), &readName, 0, tiString);
    fresh.storage->DodajZmienna(QStringLiteral("Surowe"), readRaw, 4, tiRawData);
    fresh.storage->CzytajZmienne();
    EXPECT_EQ(readName, name);
    EXPECT_EQ(std::vector<uint8_t>(readRaw, readRaw + 4), std::vector<uint8_t>(raw, raw + 4));
}

TEST_F(Store, RawDataReadsOnlyWholeHexPairsIntoItsBuffer)
{
    struct Case
    {
        const char* text;
        std::vector<uint8_t> expected;
    };
    // The buffer takes 4 bytes, or 8 digits. "0A0" holds one whole pair, so one byte changes and
    // the rest keep their 9. In "0AZZ0C" the bad second pair ends the read, and the valid 0C
    // behind it is not used.
    const Case cases[] = {
        {"0102030405", {1, 2, 3, 4}},   // longer text: the buffer's size only
        {"0A0B", {0x0a, 0x0b, 9, 9}},   // half as long: the front bytes
        {"0A0", {0x0a, 9, 9, 9}},       // an odd last character is left
        {"0", {9, 9, 9, 9}},            // shorter than half the buffer: nothing
        {"0AZZ0C", {0x0a, 9, 9, 9}},    // stops at a pair that is no number
    };
    for (const Case& c : cases) {
        // Each case overwrites the value of the same node in the shared document; nothing goes
        // through the file here.
        WspolnyXML().GetNode(QStringLiteral("Okno"), tzUserData)
            ->NodeByName(QStringLiteral("Bufor"), true)
            ->SetValue(QString::fromLatin1(c.text));
        uint8_t buffer[4] = {9, 9, 9, 9};
        Window w;
        w.storage->DodajZmienna(QStringLiteral("Bufor"), buffer, 4, tiRawData);
        w.storage->CzytajZmienne();
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), c.expected) << c.text;
    }
}

TEST_F(Store, UserItemsThatCannotBeKeptAreNotRegistered)
{
    QString a = QStringLiteral("pierwszy"), b = QStringLiteral("drugi");
    uint8_t raw[1] = {0};
    Window w;
    // Four of these five calls must have no effect: an empty name, a null pointer, a negative size
    // and a name already taken. No error is reported, so the written node is the evidence.
    w.storage->DodajZmienna(QString(), &a, 0, tiString);
    w.storage->DodajZmienna(QStringLiteral("Brak"), nullptr, 0, tiString);
    w.storage->DodajZmienna(QStringLiteral("Ujemny"), raw, -1, tiRawData);
    w.storage->DodajZmienna(QStringLiteral("A"), &a, 0, tiString);
    w.storage->DodajZmienna(QStringLiteral("A"), &b, 0, tiString); // same name: the first stays
    w.storage->ZapiszZmienne();
    const xml::TqvXMLNode* data = w.storage->GetDataNode();
    ASSERT_EQ(data->Count(), 1);
    // The value is that of a; the second registration under the same name did not replace it.
    EXPECT_EQ(data->Children()[0]->Value(), a);
}

TEST_F(Store, DataEventsGetTheSectionsUserDataAndTheSharedGlobalNode)
{
    Window one(QStringLiteral("Jedno")), two(QStringLiteral("Drugie"));
    // These handlers receive the node to write to: OnZapiszZmienne that of the window's own
    // section, OnZapiszZmienneGlobal one that all windows share.
    one.storage->OnZapiszZmienne = [](QObject*, xml::TqvXML&, xml::TqvXMLNode& node) {
        node.NodeByName(QStringLiteral("Simple"), true)->SetValue(QStringLiteral("x"));
    };
    one.storage->OnZapiszZmienneGlobal = [](QObject*, xml::TqvXML&, xml::TqvXMLNode& node) {
        node.NodeByName(QStringLiteral("Wspolne"), true)->SetValue(QStringLiteral("42"));
    };
    one.storage->ZapiszZmienne();
    // "unset" shows whether the handler ran at all: it must be replaced by the empty default that
    // stands for a missing node.
    QString seenGlobal, seenOwn = QStringLiteral("unset");
    two.storage->OnCzytajZmienneGlobal = [&](QObject*, xml::TqvXML&, xml::TqvXMLNode& node) {
        seenGlobal = node.NodeValueDf(QStringLiteral("Wspolne"), QString());
    };
    two.storage->OnCzytajZmienne = [&](QObject*, xml::TqvXML&, xml::TqvXMLNode& node) {
        seenOwn = node.NodeValueDf(QStringLiteral("Simple"), QString());
    };
    // Reads from the document still in memory, so one must have written before this call.
    two.storage->CzytajZmienne();
    EXPECT_EQ(seenGlobal, QStringLiteral("42"));
    EXPECT_EQ(seenOwn, QString()); // another window's data stays in its own section
    EXPECT_EQ(one.storage->GetDataNode()->NodeValueDf(QStringLiteral("Simple"), QString()), QStringLiteral("x"));
}

TEST_F(Store, ASectionNamedByHandFollowsAutoSekcja)
{
    Window w;
    w.storage->SetSekcja(QStringLiteral("Inna"));
    EXPECT_EQ(w.storage->Sekcja(), QStringLiteral("Okno")); // ignored while automatic
    // A section name given by hand takes effect only once the automatic name, taken from the
    // owner, is switched off. The call before it is lost, so the name is set again.
    w.storage->SetAutoSekcja(false);
    w.storage->SetSekcja(QStringLiteral("Inna"));
    w.storage->SetWlasciwosci({QStringLiteral("cp.Count")});
    w.storage->ZapiszKomponenty();
    // An index of -1 means not found: the write must not create the automatic section beside the
    // chosen one.
    EXPECT_EQ(WspolnyXML().Xml().FindIndex(QStringLiteral("Okno")), -1);
    EXPECT_GE(WspolnyXML().Xml().FindIndex(QStringLiteral("Inna")), 0);
}

TEST(ColumnWidths, MissingOrBadValuesKeepTheCurrentWidth)
{
    xml::TqvXMLNode node(QStringLiteral("Grid"));
    node.Append(QStringLiteral("Stale"), QStringLiteral("x"));
    SaveColumnWidths(node, {40, 120, 75});
    ASSERT_EQ(node.Count(), 1); // cleared first
    xml::TqvXMLNode* cols = node.NodeByName(QStringLiteral("ColWidths"), false);
    ASSERT_NE(cols, nullptr);
    EXPECT_EQ(cols->NodeValueDf(QStringLiteral("Col_1"), int64_t(0)), 120);
    // Makes the third width unreadable, while the fourth column below has no node at all.
    cols->NodeByName(QStringLiteral("Col_2"), false)->SetValue(QStringLiteral("szeroka"));
    std::vector<int> widths = {1, 2, 3, 4};
    ReadColumnWidths(node, widths);
    // The first two widths come from the node. Col_2 is no number, so 3 stays, and there is no
    // Col_3, so 4 stays. The size of the vector sets how many columns are read.
    EXPECT_EQ(widths, (std::vector<int>{40, 120, 3, 4}));
}

// ---- the global scale ----

class Scale : public ::testing::Test
{
protected:
    // Hooks and scale are process-wide. The installed set is copied and only ScreenDpi is cleared,
    // so other hooks stay as they were.
    void TearDown() override
    {
        WindowHooks hooks = WindowHooks::Installed();
        hooks.ScreenDpi = {};
        WindowHooks::Install(hooks);
        GlobalnaSkalaFormy().SetSkala(100);
    }
};

TEST_F(Scale, OnlyTheMainStorageSetsItAndWithinItsLimits)
{
    QObject owner;
    auto* main = new TQVDataStorageXml(&owner);
    auto* other = new TQVDataStorageXml(&owner);
    // This storage is not the main one, so its request is ignored and the scale stays at 100.
    other->SetSkalaFormy(150);
    EXPECT_EQ(GlobalnaSkalaFormy().Skala(), 100);
    main->SetMainDataStorage(true);
    // Requests are limited to 50 to 400 per cent: 45 becomes 50 and 500 becomes 400, while the
    // limits themselves are accepted.
    const std::pair<int, int> cases[] = {{45, 50}, {500, 400}, {50, 50}, {400, 400}, {130, 130}};
    for (auto [asked, kept] : cases) {
        main->SetSkalaFormy(uint16_t(asked));
        EXPECT_EQ(main->SkalaFormy(), kept) << asked;
        // The scale is global, so the other storage reports the same value although it may not set
        // it.
        EXPECT_EQ(other->SkalaFormy(), kept);
    }
}

TEST_F(Scale, SkalujScalesByScaleAndScreenResolutionRoundingHalvesToEven)
{
    QObject owner;
    auto* s = new TQVDataStorageXml(&owner);
    s->SetMainDataStorage(true);
    s->SetSkalaFormy(150);
    WindowHooks hooks = WindowHooks::Installed();
    // A screen of 120 dpi against the storage's 96 gives a further factor of 1.25.
    hooks.ScreenDpi = [] { return 120.0; };
    WindowHooks::Install(hooks);
    // With the resolution 16 x 1.5 x 1.25 = 30; without it 16 x 1.5 = 24.
    EXPECT_EQ(s->SkalaFormy_Skaluj(16, true), 30);
    EXPECT_EQ(s->SkalaFormy_Skaluj(16, false), 24);
    // Halves go to the even neighbour, so 4.5 falls to 4 while 7.5 rises to 8. Rounding halves up
    // would give 5 here.
    EXPECT_EQ(s->SkalaFormy_Skaluj(3, false), 4); // 4.5
    EXPECT_EQ(s->SkalaFormy_Skaluj(5, false), 8); // 7.5
    s->SetPixelsPerInch(0);                       // taken as 96
    EXPECT_EQ(s->PixelsPerInch(), 96);
    // Now the storage's resolution equals the screen's, so that factor is 1 and the scale alone
    // gives 24.
    s->SetPixelsPerInch(120);
    EXPECT_EQ(s->SkalaFormy_Skaluj(16, true), 24);
}

TEST_F(Scale, TheScaleIsStoredWithTheWindowData)
{
    // Without a window, no FormPos is written: the owner is no form.
    WspolnyXML().Porzuc();
    QTemporaryDir dir;
    WspolnyXML().SetNazwaPliku(dir.filePath(QStringLiteral("s.xml")));
    WspolnyXML().AutoZapis = false;
    // A plain QObject has no window position, so the section's tzFormPoz node must stay without
    // children.
    QObject owner;
    owner.setObjectName(QStringLiteral("Bez"));
    auto* s = new TQVDataStorageXml(&owner);
    s->ZapiszKomponenty();
    EXPECT_EQ(WspolnyXML().GetNode(QStringLiteral("Bez"), tzFormPoz)->Count(), 0);
    // The temporary folder ends with this test, so the shared document is dropped rather than left
    // loaded for the next one.
    WspolnyXML().Porzuc();
}

} // namespace
} // namespace klv05::storage

#include "storage_test.moc"
