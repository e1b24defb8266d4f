// Descriptor and version file forms, the version comparison, the change log reader.

#include "update/QVUpdateDef.h"
#include "update/change_log.h"
#include "update/version_compare.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

namespace klv05::update {
namespace {

// Checks the readers and writers of the update's text forms: the descriptor, the list of local
// versions and the change log, and with them the comparison of version numbers. The tests feed in
// literal text or write to a temporary folder, then read the result back through the same class or
// through the XML document class, which shows the exact elements and their order. Parse hands the
// text over as UTF-8 bytes and returns the filled descriptor by value. The tests share no state
// and can run in any order.
TDaneUpdate Parse(const QString& text)
{
    TDaneUpdate d;
    d.ReadFromBytes(text.toUtf8());
    return d;
}

TEST(Descriptor, ReadsEveryFieldAndTakesMissingOnesAsEmpty)
{
    // The first entry fills all eight fields. The second has another element name, no Wersja, and
    // a Pack and a DwnlSize that cannot be read, so one text covers good, bad and absent values.
    const TDaneUpdate d = Parse(QStringLiteral(
        "<DaneUpdate><Info><ProgramID>01-047-98-KLV05_Konfig</ProgramID></Info>"
        "<Pliki><items>"
        "<item><PlikID>KLV05_Konfig</PlikID><Wersja>1.0.3.13</Wersja><Adres>bin/KLV05_Konfig</Adres>"
        "<Pack>T</Pack><PlikPath>KLV05_Konfig</PlikPath><DwnlSize>1234</DwnlSize>"
        "<ChangeLog>zmiany.txt</ChangeLog><Sha256>AB01</Sha256></item>"
        "<plik><PlikID>led.txt</PlikID><Pack>nie wiem</Pack><DwnlSize>99999999999</DwnlSize></plik>"
        "</items></Pliki></DaneUpdate>"));
    EXPECT_EQ(d.Info.ProgramID, "01-047-98-KLV05_Konfig");
    EXPECT_EQ(d.ExtraData.RedirectProgramID, "");
    ASSERT_EQ(d.Pliki.Count(), 2); // the second child counts although it is not "item"
    const TPlikUpdate& a = d.Pliki[0];
    EXPECT_EQ(a.PlikID, "KLV05_Konfig");
    EXPECT_EQ(a.Wersja, "1.0.3.13");
    EXPECT_EQ(a.Adres, "bin/KLV05_Konfig");
    EXPECT_TRUE(a.Pack);
    EXPECT_EQ(a.PlikPath, "KLV05_Konfig");
    EXPECT_EQ(a.DwnlSize, 1234);
    EXPECT_EQ(a.ChangeLog, "zmiany.txt");
    EXPECT_EQ(a.Sha256, "AB01");
    const TPlikUpdate& b = d.Pliki[1];
    EXPECT_FALSE(b.Pack);         // unreadable
    // 99999999999 is above 2147483647. The reader gives 0 and not the low 32 bits, which would be
    // 1215752191 and look like a real size.
    EXPECT_EQ(b.DwnlSize, 0);     // does not fit 32 bits
    EXPECT_EQ(b.ChangeLog, "");   // missing
    // Znajdz ignores case and returns a pointer to the entry inside the list, hence the comparison
    // of addresses; an unknown ID gives nullptr.
    EXPECT_EQ(d.Pliki.Znajdz("LED.TXT"), &d.Pliki[1]);
    EXPECT_EQ(d.Pliki.Znajdz("klv05_konfig"), &d.Pliki[0]);
    EXPECT_EQ(d.Pliki.Znajdz("x"), nullptr);
}

TEST(Descriptor, WrittenAndReadBackKeepsFilesInOrderUnderOneItems)
{
    TDaneUpdate d;
    d.Info.ProgramID = QStringLiteral("01-047-98-KLV05_Konfig");
    d.ExtraData.RedirectProgramID = QStringLiteral("01-047-99-Inny");
    for (int i = 0; i < 2; ++i) {
        TPlikUpdate& p = d.Pliki.Add();
        p.PlikID = QStringLiteral("plik%1").arg(i);
        p.Wersja = QStringLiteral("1.%1").arg(i);
        p.Adres = QStringLiteral("a/ż%1.bin").arg(i);
        p.Pack = i == 1;
        p.PlikPath = QStringLiteral("dane/p%1").arg(i);
        p.DwnlSize = 10 + i;
        p.ChangeLog = i == 0 ? QStringLiteral("log.txt") : QString();
        p.Sha256 = i == 0 ? QStringLiteral("00ff") : QString();
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("d.upd"));
    d.ZapiszDoPliku(path, false);

    xml::TqvXML doc;
    ASSERT_TRUE(doc.LoadFromFile(path));
    xml::TqvXMLNode* files = doc.NodeByPath(QStringLiteral("DaneUpdate\\Pliki"), false);
    ASSERT_NE(files, nullptr);
    // One child means that both files share a single items element instead of getting one each.
    EXPECT_EQ(files->Count(), 1);
    // Empty values are left out of the text by default.
    EXPECT_EQ(doc.NodeByPath(QStringLiteral("DaneUpdate\\Pliki\\items\\item>1\\ChangeLog"), false), nullptr);

    TDaneUpdate back;
    back.CzytajZPliku(path);
    EXPECT_EQ(back.Info.ProgramID, d.Info.ProgramID);
    EXPECT_EQ(back.ExtraData.RedirectProgramID, d.ExtraData.RedirectProgramID);
    ASSERT_EQ(back.Pliki.Count(), 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(back.Pliki[i].PlikID, d.Pliki[i].PlikID);
        EXPECT_EQ(back.Pliki[i].Wersja, d.Pliki[i].Wersja);
        EXPECT_EQ(back.Pliki[i].Adres, d.Pliki[i].Adres);
        EXPECT_EQ(back.Pliki[i].Pack, d.Pliki[i].Pack);
        EXPECT_EQ(back.Pliki[i].PlikPath, d.Pliki[i].PlikPath);
        EXPECT_EQ(back.Pliki[i].DwnlSize, d.Pliki[i].DwnlSize);
        EXPECT_EQ(back.Pliki[i].ChangeLog, d.Pliki[i].ChangeLog);
        EXPECT_EQ(back.Pliki[i].Sha256, d.Pliki[i].Sha256);
    }

    // With empties kept, every element of the second file is there.
    d.ZapiszDoPliku(path, true);
    ASSERT_TRUE(doc.LoadFromFile(path));
    // The index after > counts from 0, so item>1 is the second file.
    xml::TqvXMLNode* item = doc.NodeByPath(QStringLiteral("DaneUpdate\\Pliki\\items\\item>1"), false);
    ASSERT_NE(item, nullptr);
    QStringList names;
    for (const auto& c : item->Children())
        names << c->Name;
    // ChangeLogSize and ChangeLogSha256 are not in the list: unset, they stay out of the text even
    // when empty values are kept.
    EXPECT_EQ(names, (QStringList{"PlikID", "Wersja", "Adres", "Pack", "PlikPath", "DwnlSize", "ChangeLog", "Sha256"}));
}

// Numer and WaznyDo come after ProgramID, and ChangeLogSize and ChangeLogSha256 after Sha256, so
// the places of the other elements do not move. The checks compare whole lists, so an element that
// is added, renamed or moved fails them.
TEST(Descriptor, SerialExpiryAndChangeLogDigestFollowTheOlderElements)
{
    TDaneUpdate d;
    d.Info.ProgramID = QStringLiteral("01-047-98-KLV05_Konfig");
    d.Info.Numer = 12;
    d.Info.WaznyDo = QDateTime(QDate(2027, 1, 31), QTime(23, 59, 59), Qt::UTC);
    TPlikUpdate& p = d.Pliki.Add();
    p.PlikID = QStringLiteral("a");
    p.ChangeLog = QStringLiteral("log.txt");
    p.Sha256 = QStringLiteral("00ff");
    p.DwnlSize = 5;
    p.ChangeLogSize = 44;
    p.ChangeLogSha256 = QStringLiteral("ab12");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("d.upd"));
    d.ZapiszDoPliku(path, false);

    xml::TqvXML doc;
    ASSERT_TRUE(doc.LoadFromFile(path));
    // Turns a node's children into Name=Value texts. A path that is not found gives an empty list,
    // so the comparison fails instead of following a null pointer.
    auto names = [&](const QString& nodePath) {
        QStringList out;
        if (const xml::TqvXMLNode* n = doc.NodeByPath(nodePath, false))
            for (const auto& c : n->Children())
                out << c->Name + u'=' + c->Value();
        return out;
    };
    EXPECT_EQ(names(QStringLiteral("DaneUpdate\\Info")),
              (QStringList{"ProgramID=01-047-98-KLV05_Konfig", "Numer=12", "WaznyDo=2027-01-31T23:59:59Z"}));
    // Wersja, Adres and PlikPath are empty and left out, but Pack=F is written: false is a value,
    // not an empty one.
    EXPECT_EQ(names(QStringLiteral("DaneUpdate\\Pliki\\items\\item")),
              (QStringList{"PlikID=a", "Pack=F", "DwnlSize=5", "ChangeLog=log.txt", "Sha256=00ff", "ChangeLogSize=44",
                           "ChangeLogSha256=ab12"}));
    TDaneUpdate back;
    back.CzytajZPliku(path);
    EXPECT_EQ(back.Info.Numer, 12);
    EXPECT_EQ(back.Info.WaznyDo, d.Info.WaznyDo);
    EXPECT_EQ(back.Pliki[0].ChangeLogSize, 44);
    EXPECT_EQ(back.Pliki[0].ChangeLogSha256, "ab12");
}

TEST(Descriptor, UnreadableSerialAndExpiryReadAsNotGiven)
{
    // 0 doubles as not given, so a written 0, a negative number and an unreadable one all end up
    // the same. 1e3 is not taken for 1000, 99999999999999999999 is beyond int64_t, and 30 February
    // is no date. In the second row 23:00 at +02:00 becomes 21:00 UTC.
    struct Case
    {
        const char* number;
        const char* waznyDo;
        int64_t wantNumer;
        const char* wantExpiry; // empty: not given
    } cases[] = {
        {"7", "2027-01-31T23:59:59Z", 7, "2027-01-31T23:59:59Z"},
        {" 8 ", "2027-01-31T23:00:00+02:00", 8, "2027-01-31T21:00:00Z"},
        {"0", "2027-01-31", 0, ""},                 // a date alone depends on the reader's zone
        {"-3", "2027-01-31T23:59:59", 0, ""},       // a time without a zone as well
        {"abc", "jutro", 0, ""},
        {"1e3", "2027-02-30T00:00:00Z", 0, ""},
        {"99999999999999999999", "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        const TDaneUpdate d = Parse(QStringLiteral("<DaneUpdate><Info><ProgramID>P</ProgramID><Numer>%1</Numer>"
                                                   "<WaznyDo>%2</WaznyDo></Info></DaneUpdate>")
                                        .arg(QLatin1String(c.number), QLatin1String(c.waznyDo)));
        EXPECT_EQ(d.Info.ProgramID, "P");
        EXPECT_EQ(d.Info.Numer, c.wantNumer);
        // An invalid time is compared as empty text. ISODate puts a Z at the end for a UTC time,
        // so the second row also shows that the reader converts to UTC instead of keeping the
        // offset.
        EXPECT_EQ(d.Info.WaznyDo.isValid() ? d.Info.WaznyDo.toString(Qt::ISODate) : QString(), c.wantExpiry);
    }
}

TEST(Descriptor, TextThatIsNotXmlReadsEmptyAndMissingFileThrows)
{
    // An error page in place of a descriptor: its open tags make it malformed XML, yet reading
    // gives an empty descriptor and no exception. The file form below does throw when there is no
    // file.
    const TDaneUpdate d = Parse(QStringLiteral("<html><body>404 Not Found"));
    EXPECT_EQ(d.Info.ProgramID, "");
    EXPECT_EQ(d.Pliki.Count(), 0);
    TDaneUpdate e;
    EXPECT_THROW(e.CzytajZPliku(QStringLiteral("/nonexistent/x.upd")), xml::XmlError);

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    d.ZapiszDoStrumienia(buffer); // an empty descriptor still writes
    EXPECT_FALSE(buffer.data().isEmpty());
}

TEST(VersionFile, WersjaSetsOrAppendsAndLookupsIgnoreCase)
{
    TPlikVer v;
    v.SetWersja(QStringLiteral("Led.txt"), QStringLiteral("1.0"));
    // Matches the first entry despite the case, so the version is replaced and the count stays 1.
    v.SetWersja(QStringLiteral("LED.TXT"), QStringLiteral("1.1"));
    ASSERT_EQ(v.Count(), 1);
    EXPECT_EQ(v[0].PlikID, "LED.TXT"); // the given text is stored
    EXPECT_EQ(v.Wersja(QStringLiteral("led.txt")), "1.1");
    EXPECT_EQ(v.Wersja(QStringLiteral("inny")), "");
    v.SetWersja(QStringLiteral("inny"), QStringLiteral("2"));
    EXPECT_EQ(v.Count(), 2);
}

TEST(VersionFile, FileAndStringFormsRoundTrip)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.puv"));
    TPlikVer missing;
    // Put in beforehand to show that reading clears the list even when there is no file.
    missing.Add(QStringLiteral("x"), QStringLiteral("1"));
    missing.CzytajZPliku(path); // no file: empty list, no error
    EXPECT_EQ(missing.Count(), 0);

    TPlikVer v;
    v.Add(QStringLiteral("a"), QStringLiteral("1.0.0.1"));
    v.Add(QStringLiteral("b"), QString());
    v.ZapiszDoPliku(path);
    TPlikVer f;
    f.CzytajZPliku(path);
    ASSERT_EQ(f.Count(), 2);
    EXPECT_EQ(f[0].PlikID, "a");
    EXPECT_EQ(f[0].Wersja, "1.0.0.1");
    EXPECT_EQ(f[1].Wersja, "");

    const QString s = v.ZapiszDoString();
    EXPECT_FALSE(s.startsWith(QChar(0xFEFF)));
    TPlikVer g;
    g.CzytajZString(s);
    ASSERT_EQ(g.Count(), 2);
    EXPECT_EQ(g[1].PlikID, "b");
}

TEST(VersionFile, EveryChildOfQvuIsAnEntryAndMissingAttributesReadEmpty)
{
    TPlikVer v;
    v.CzytajZString(QStringLiteral("<QVU><Plik ID=\"a\"/><Cos ID=\"b\" Wersja=\"2\"/></QVU>"));
    ASSERT_EQ(v.Count(), 2);
    EXPECT_EQ(v[0].Wersja, "");
    EXPECT_EQ(v[1].PlikID, "b");
    EXPECT_EQ(v[1].Wersja, "2");

    // Writing an entry replaces whatever attributes its element had.
    xml::TqvXMLNode node(QStringLiteral("Plik"));
    node.Attr.Append(QStringLiteral("stary"), QStringLiteral("x"));
    v[1].ZapiszDoXML(node);
    ASSERT_EQ(node.Attr.Count(), 2);
    EXPECT_EQ(node.Attr.AttrByIndex(0)->Name, "ID");
    EXPECT_EQ(node.Attr.AttrByIndex(1)->Name, "Wersja");
}

// A comment (or a processing instruction) among the entries is none of them: read as an
// entry it would be a file with empty fields.
TEST(Descriptor, CommentsAmongEntriesAreNoEntries)
{
    // Comments stand before, between and after the entries, one of them holding a whole item, with
    // a processing instruction as well. Counting each such node as an entry would give 6 and not
    // 2.
    const TDaneUpdate d = Parse(QStringLiteral(
        "<DaneUpdate><Info><ProgramID>01-047-98-KLV05_Konfig</ProgramID></Info>"
        "<Pliki><items><!-- pierwszy -->"
        "<item><PlikID>a</PlikID><Adres>a</Adres><PlikPath>a</PlikPath></item>"
        "<!-- <item><PlikID>b</PlikID></item> --><?uwaga tu nic?>"
        "<item><PlikID>c</PlikID><Adres>c</Adres><PlikPath>c</PlikPath></item><!-- ostatni -->"
        "</items></Pliki></DaneUpdate>"));
    ASSERT_EQ(d.Pliki.Count(), 2);
    EXPECT_EQ(d.Pliki[0].PlikID, "a");
    EXPECT_EQ(d.Pliki[1].PlikID, "c");
}

TEST(VersionFile, CommentsAreNoEntries)
{
    TPlikVer v;
    v.CzytajZString(QStringLiteral(
        "<QVU><!-- wersje --><Plik ID=\"a\" Wersja=\"1\"/><!-- b usunięty --><Plik ID=\"c\" Wersja=\"3\"/></QVU>"));
    ASSERT_EQ(v.Count(), 2);
    EXPECT_EQ(v[0].PlikID, "a");
    EXPECT_EQ(v[1].PlikID, "c");
    // A comment read as an entry would have an empty ID and be found here.
    EXPECT_EQ(v.Znajdz(QString()), nullptr);
}

TEST(VersionCompare, Table)
{
    struct Case { const char* a; const char* b; bool newer; };
    const Case cases[] = {
        {"2.5", "1.0.3.12", false},      // 2.5 reads as 0.0.2.5
        {"1.0.3.13", "1.0.3.12", true},
        {"1.0.3.12", "1.0.3.12", false},
        {"1.0.3.12", "1.0.3.13", false},
        {"0.0.0.1", "", true},
        {"0.0.0.0", "", false},
        {"", "", false},
        {"1.x.0.0", "1.0.0.0", false},   // a piece that is not a number is 0
        {"1..1", "1.0.1", false},        // empty pieces are kept, as 0
        {"2", "1.9.9.9", false},         // 0.0.0.2
        {"0.0.0.0", "-1", true},         // a negative slot makes A newer
        {"-1", "0.0.0.5", true},
        {"-1", "5.0.0.0", false},        // an earlier slot decides first
        {"1.2.3.4.9", "1.2.3.4", false}, // first four pieces of a longer version
        {"1.2.3.5.0", "1.2.3.4", true},
        {" 1.0.0.2", "1.0.0.1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(IsNewerVersion(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.newer);
    }
}

TEST(ChangeLog, KeepsEntriesNewerThanTheInstalledVersion)
{
    // The lower-case title, the mixed CR LF and LF line ends and the empty line all have to be
    // accepted. An entry starts with a line of the form date, dash, four-part version and runs to
    // the next such line.
    const QByteArray text = "qvupdate - changelog\r\n"
                            "2024.03.01-1.0.3.14\r\n"
                            "- poprawka A\r\n"
                            "\r\n"
                            "2024.02.01-1.0.3.13\n"
                            "- poprawka B\n"
                            "2024.01.01-1.0.3.12\n"
                            "- stara\n";
    EXPECT_EQ(ReadChangeLog(text, QStringLiteral("1.0.3.12")),
              (QStringList{"2024.03.01-1.0.3.14", "- poprawka A", "2024.02.01-1.0.3.13", "- poprawka B"}));
    // A new file (no installed version) shows everything.
    EXPECT_EQ(ReadChangeLog(text, QString()).size(), 6);
    // Header-like lines with other dot counts or dashes are plain lines.
    EXPECT_EQ(ReadChangeLog("QVUpdate - ChangeLog\n1.0-2.0\n2024.01.01-1.0-3.12\nkoniec\n", QStringLiteral("9.9.9.9")),
              (QStringList{"1.0-2.0", "2024.01.01-1.0-3.12", "koniec"}));
}

TEST(ChangeLog, EncodingsAndWrongFirstLine)
{
    EXPECT_TRUE(ReadChangeLog(QByteArray(), QString()).isEmpty());
    EXPECT_TRUE(ReadChangeLog("Zmiany\nlinia\n", QString()).isEmpty());
    // Windows-1250 without a mark: 0xB9 is "ą".
    EXPECT_EQ(ReadChangeLog("QVUpdate - ChangeLog\r\nzmiana \xB9\r\n", QString()), QStringList{QStringLiteral("zmiana ą")});
    // UTF-16LE with its mark.
    const QString u = QStringLiteral("QVUpdate - ChangeLog\r\nzmiana ż\r\n");
    // The length is given so that exactly the two bytes of the mark are copied. u holds two-byte
    // units in the host's byte order, so the mark FF FE matches them on a little-endian host.
    QByteArray utf16("\xFF\xFE", 2);
    utf16.append(reinterpret_cast<const char*>(u.utf16()), u.size() * 2);
    EXPECT_EQ(ReadChangeLog(utf16, QString()), QStringList{QStringLiteral("zmiana ż")});
}

} // namespace
} // namespace klv05::update
