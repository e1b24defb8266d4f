// The offer: which files a descriptor offers against the registered files and the local
// versions, what it leaves out and when it is refused, on a program folder of the test's own.

#include "update/update_offer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace klv05::update {
namespace {

// Checks what MakeOffer picks from a descriptor built in memory, against a temporary program
// folder. SetUp points the settings at the folder and gives the descriptor the matching program
// ID; a test then fills the descriptor, the registered files and the local versions, calls
// MakeOffer and reads the files, skipped entries, refusal and hidden flag from the Offer. Each
// test gets its own fixture, so nothing carries over. MakeOffer upper-cases the IDs in the
// descriptor it is given, so a second call works on changed data unless a new descriptor is
// passed.
const QString kId = QStringLiteral("01-047-98-KLV05_Konfig");

class OfferTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Without a valid folder the path is empty and folder would become the root, /.
        ASSERT_TRUE(dir.isValid());
        folder = dir.path() + u'/';
        settings.programId = kId;
        settings.programFolder = folder;
        // Taken once, so that expiry times set relative to it do not depend on how long the test
        // runs.
        settings.now = QDateTime::currentDateTimeUtc();
        data.Info.ProgramID = kId;
    }
    void AddEntry(const QString& id, const QString& version, const QString& path = {}) { AddTo(data, id, version, path); }
    // Address and destination are both the ID unless a path is given. Size and digest stay unset,
    // which unsigned offers accept; the signed test fills them in itself.
    static void AddTo(TDaneUpdate& d, const QString& id, const QString& version, const QString& path = {})
    {
        TPlikUpdate& e = d.Pliki.Add();
        e.PlikID = id;
        e.Wersja = version;
        e.Adres = path.isEmpty() ? id : path;
        e.PlikPath = path.isEmpty() ? id : path;
    }
    void Touch(const QString& rel) const
    {
        QFile f(folder + rel);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Gives each file as ID, old version, new version and path below folder. The path is cut by
    // length, which needs folder to end in a slash. A new file has no old version: NOWY.TXT ->1.0
    // sub/NOWY.TXT.
    QStringList Selected(const Offer& o) const
    {
        QStringList out;
        for (const auto& f : o.files)
            out << QStringLiteral("%1 %2->%3 %4").arg(f->PlikID, f->StaraWersja, f->NowaWersja, f->Sciezka.mid(folder.size()));
        return out;
    }

    QTemporaryDir dir;
    QString folder;
    OfferSettings settings;
    TDaneUpdate data;
    TPlikiInfo registered;
    TPlikVer local;
};

// The three sources of an installed version, and the order of the selection (the reverse
// of the descriptor's).
TEST_F(OfferTest, SelectsFromRegisteredFilesLocalVersionsAndNewFiles)
{
    registered.Add(TPlikInfo(QStringLiteral("KLV05_Konfig"), QStringLiteral("1.0.3.12"), folder + QStringLiteral("KLV05_Konfig")));
    // Not on disk either, yet not offered: for a registered file of the same version the missing
    // file does not count, as it does for POMOC.TXT from the local versions.
    registered.Add(TPlikInfo(QStringLiteral("STALY"), QStringLiteral("2.0"), folder + QStringLiteral("staly")));
    local.Add(QStringLiteral("POMOC.TXT"), QStringLiteral("1.0"));   // missing on disk: fetched again
    local.Add(QStringLiteral("OBECNY.TXT"), QStringLiteral("1.0")); // there, same version: not
    Touch(QStringLiteral("OBECNY.TXT"));
    // Spelled differently from the registered file on purpose. The offer takes over the registered
    // ID and path, so KLV05_Konfig is replaced and no second file klv05_konfig appears.
    AddEntry(QStringLiteral("klv05_konfig"), QStringLiteral("1.0.3.13"));
    AddEntry(QStringLiteral("STALY"), QStringLiteral("2.0"));
    AddEntry(QStringLiteral("POMOC.TXT"), QStringLiteral("1.0"));
    AddEntry(QStringLiteral("OBECNY.TXT"), QStringLiteral("1.0"));
    AddEntry(QStringLiteral("NOWY.TXT"), QStringLiteral("1.0"), QStringLiteral("sub/NOWY.TXT"));

    const Offer o = MakeOffer(data, registered, local, settings);
    EXPECT_EQ(Selected(o), (QStringList{"NOWY.TXT ->1.0 sub/NOWY.TXT", "POMOC.TXT 1.0->1.0 POMOC.TXT",
                                        "KLV05_Konfig 1.0.3.12->1.0.3.13 KLV05_Konfig"}));
    EXPECT_TRUE(o.skipped.empty());
    EXPECT_FALSE(o.refusal);
    EXPECT_FALSE(o.signedOffer);
    EXPECT_EQ(data.Pliki[0].PlikID, "KLV05_KONFIG") << "the descriptor's IDs are upper-cased";

    // Without PobierzBraki neither a missing file of the same version nor a new one.
    settings.fetchMissing = false;
    TDaneUpdate again;
    again.Info.ProgramID = kId;
    AddTo(again, QStringLiteral("POMOC.TXT"), QStringLiteral("1.0"));
    AddTo(again, QStringLiteral("NOWY.TXT"), QStringLiteral("1.0"));
    EXPECT_TRUE(Selected(MakeOffer(again, registered, local, settings)).isEmpty());
}

TEST_F(OfferTest, UnsafeEntriesAndLinksOutOfTheFolderAreLeftOutTheRestOffered)
{
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QFile::link(elsewhere.path(), folder + QStringLiteral("link")));
    AddEntry(QStringLiteral("A"), QStringLiteral("1.0"), QStringLiteral("../A"));
    // Has no .. in it, unlike the entry before; it takes resolving the link to see that the path
    // leaves the folder.
    AddEntry(QStringLiteral("B"), QStringLiteral("1.0"), QStringLiteral("link/B"));
    AddEntry(QStringLiteral("C"), QStringLiteral("1.0"));

    const Offer o = MakeOffer(data, registered, local, settings);
    EXPECT_EQ(Selected(o), (QStringList{"C ->1.0 C"}));
    ASSERT_EQ(o.skipped.size(), 2u);
    EXPECT_EQ(o.skipped[0].kind, UpdateErrorKind::EntryThroughSymlink); // visited last to first
    EXPECT_EQ(UpdateErrorText(o.skipped[0]),
              "Plik B pominięty: ścieżka docelowa prowadzi przez dowiązanie symboliczne poza katalog programu");
    EXPECT_EQ(o.skipped[1].kind, UpdateErrorKind::EntryAddressUnsafe);
    EXPECT_FALSE(QFileInfo::exists(elsewhere.path() + QStringLiteral("/B")));
}

// Unsigned, a descriptor of another program offers nothing; signed, it is refused, as are
// an older release and an expired one.
TEST_F(OfferTest, SignedDescriptorsAreRefusedWhereUnsignedOnesOfferNothing)
{
    AddEntry(QStringLiteral("C"), QStringLiteral("1.0"));
    data.Pliki[0].DwnlSize = 10;
    data.Pliki[0].Sha256 = QString(64, u'a');
    data.Info.Numer = 7;
    data.Info.WaznyDo = settings.now.addDays(1);

    data.Info.ProgramID = QStringLiteral("01-047-98-inny");
    Offer o = MakeOffer(data, registered, local, settings);
    EXPECT_TRUE(o.files.empty());
    EXPECT_FALSE(o.refusal);

    settings.signedOnly = true;
    // The release number in the descriptor is 7: an installed 8 refuses it, while an equal 7 is
    // accepted, so the same release can be offered again. One second past the expiry is enough for
    // a refusal.
    const struct
    {
        const char* what;
        QString program;
        int64_t installed;
        QDateTime expiry;
        std::optional<UpdateErrorKind> refusal;
    } cases[] = {
        {"another program", QStringLiteral("01-047-98-inny"), 0, settings.now.addDays(1), UpdateErrorKind::OtherProgram},
        {"older release", kId, 8, settings.now.addDays(1), UpdateErrorKind::OlderSerial},
        {"expired", kId, 0, settings.now.addSecs(-1), UpdateErrorKind::Expired},
        {"genuine", kId, 7, settings.now.addDays(1), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        data.Info.ProgramID = c.program;
        data.Info.WaznyDo = c.expiry;
        settings.installedSerial = c.installed;
        o = MakeOffer(data, registered, local, settings);
        ASSERT_EQ(o.refusal.has_value(), c.refusal.has_value());
        if (c.refusal) {
            EXPECT_EQ(o.refusal->kind, *c.refusal);
            EXPECT_TRUE(o.files.empty());
            EXPECT_FALSE(o.signedOffer);
        } else {
            EXPECT_EQ(o.files.size(), 1u);
            EXPECT_TRUE(o.signedOffer);
            EXPECT_EQ(o.serial, 7);
            EXPECT_EQ(o.files[0]->Sha256, QString(64, u'a'));
        }
    }
}

TEST_F(OfferTest, HiddenWhenNothingIsNewerThanWhatTheRollBackRemoved)
{
    AddEntry(QStringLiteral("A"), QStringLiteral("1.1"));
    AddEntry(QStringLiteral("B"), QStringLiteral("2.0"));
    local.Add(QStringLiteral("B"), QStringLiteral("2.0"));
    // The update is hidden when each entry is covered, by the removed versions or by the local
    // ones. With A at 1.1, A=1.2 covers it and A=1.0 does not; B at 2.0 is covered by the local
    // list. An empty text hides nothing.
    const struct
    {
        const char* hidden;
        bool expected;
    } cases[] = {
        {"", false},
        {"A=1.1", true},      // B from the local versions
        {"  A=1.2  ", true},  // blanks around it do not matter
        {"A=1.0", false},     // A is newer than what was removed
        {"B=2.0", false},     // A is in neither
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hidden);
        TPlikVer h;
        QString text = QString::fromUtf8(c.hidden);
        if (!text.trimmed().isEmpty()) {
            const QStringList kv = text.trimmed().split(u'=');
            h.Add(kv[0], kv[1]);
            // The rows are shorthand: A=1.1 becomes the XML text of a version list, the form in
            // which the setting is read.
            text = u' ' + h.ZapiszDoString() + u' ';
        }
        settings.hiddenVersions = text;
        EXPECT_EQ(IsHiddenUpdate(data, text, local), c.expected);
        // MakeOffer changes the IDs of the descriptor it gets, so each row passes a copy and data
        // stays as it was.
        TDaneUpdate copy;
        copy.Info.ProgramID = kId;
        for (int i = 0; i < data.Pliki.Count(); ++i)
            AddTo(copy, data.Pliki[i].PlikID, data.Pliki[i].Wersja);
        EXPECT_EQ(MakeOffer(copy, registered, local, settings).hidden, c.expected);
    }
}

} // namespace
} // namespace klv05::update
