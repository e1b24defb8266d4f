// A ".klv" file a user picked: refused with its reason when it is not a settings file,
// loaded with defaults when it lacks values, and the rows that took them named.

#include "ledmodule/klv_file.h"

#include "xml/qvXML.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace klv05::ledmodule {
namespace {

// Each helper builds one file in the fixture's temporary directory and returns its path, so a test
// can pass the call straight to ReadKlvFile. They check with EXPECT because gtest's ASSERT macros
// need a function returning void.
class KlvFileReading : public ::testing::Test
{
protected:
    QString Write(const char* name, const QByteArray& bytes)
    {
        const QString path = FDir.filePath(QString::fromLatin1(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    QString Sparse(const char* name, qint64 size)
    {
        const QString path = Write(name, {});
        // Growing the empty file sets its size without writing that many bytes.
        EXPECT_TRUE(QFile::resize(path, size));
        return path;
    }
    // A settings file as the window writes it, with `change` applied to its document.
    QString Written(const char* name, const std::function<void(xml::TqvXMLNode& simple)>& change)
    {
        // Both values differ from the defaults (32 steps, 100 %), so a test can tell a value that
        // was kept from one that was filled in.
        TSimple_Konfig k;
        k.Pattern_Max = 8;
        k.Ledy[3].MaxJasnosc = 60;
        const QString path = FDir.filePath(QString::fromLatin1(name));
        k.ZapiszDoPliku(path);
        xml::TqvXML doc;
        EXPECT_TRUE(doc.LoadFromFile(path));
        // The callback edits the node inside `doc`, so its changes reach the file only through the
        // save that follows.
        change(doc.ByName(QStringLiteral("Simple")));
        doc.SaveToFile(path);
        return path;
    }

    QTemporaryDir FDir;
};

TEST_F(KlvFileReading, FilesThatAreNotSettingsFilesAreRefusedWithTheReason)
{
    TSimple_Konfig k;
    const QString good = FDir.filePath("good.klv");
    k.ZapiszDoPliku(good);
    QFile f(good);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The offset of 2 skips the byte order mark; the big-endian copy gets its own mark below.
    const QString utf16le = QString::fromUtf16(reinterpret_cast<const char16_t*>(f.readAll().constData() + 2));
    QByteArray utf16be("\xFE\xFF");
    // High byte first: "<" (U+003C) becomes 00 3C.
    for (const QChar c : utf16le)
        utf16be.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    // Computed rather than random, so each run reads the same bytes: 13, 151 and so on, all below
    // 251.
    QByteArray noise;
    for (int i = 0; i < 4096; ++i)
        noise.append(char((i * 7919 + 13) % 251));

    // The files are written while this table is initialised, before the loop starts. /dev/zero
    // reports no length, so the size limit has to hold on what is read, not only on the reported
    // size.
    const struct
    {
        const char* what;
        QString path;
        KlvFileError error;
        const char* reason;
    } cases[] = {
        {"larger than any settings file", Sparse("big.klv", kMaxKlvFileBytes + 1), KlvFileError::TooLarge, "1 MiB"},
        {"a device that never ends", QStringLiteral("/dev/zero"), KlvFileError::TooLarge, "1 MiB"},
        {"empty", Write("empty.klv", {}), KlvFileError::NotXml, "XML"},
        {"random bytes", Write("noise.klv", noise), KlvFileError::NotXml, "XML"},
        {"UTF-16 big-endian", Write("be.klv", utf16be), KlvFileError::NotXml, "XML"},
        {"broken XML", Write("broken.klv", "<Simple><Ledy></Simple>"), KlvFileError::NotXml, "XML"},
        {"another document", Write("other.klv", "<DaneUpdate><Info/></DaneUpdate>"), KlvFileError::NoSettings,
         "Simple"},
        {"missing", FDir.filePath("none.klv"), KlvFileError::NoSuchFile, "nie istnieje"},
        {"a folder", FDir.path(), KlvFileError::CannotOpen, "odczytać"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ledmodule::KlvFileRead r = ReadKlvFile(c.path);
        EXPECT_FALSE(r);
        EXPECT_EQ(r.error, c.error);
        EXPECT_TRUE(r.Reason().contains(QString::fromUtf8(c.reason))) << r.Reason().toStdString();
    }
    // The counterpart: the file that the UTF-16 case was derived from is accepted, with no row
    // missing.
    EXPECT_TRUE(ReadKlvFile(good));
    EXPECT_TRUE(ReadKlvFile(good).missing.isEmpty());
}

TEST_F(KlvFileReading, AFileLackingValuesLoadsWithDefaultsAndNamesThoseRows)
{
    const ledmodule::KlvFileRead r = ReadKlvFile(Written("partial.klv", [](xml::TqvXMLNode& simple) {
        simple.DeleteByName(QStringLiteral("CzasDiv_100ms"));
        xml::TqvXMLNode& ledy = simple.ByName(QStringLiteral("Ledy"));
        ledy.ByName(QStringLiteral("3")).Attr.DeleteByName(QStringLiteral("MaxJasnosc"));
        // A value that is there but is no number counts as missing too.
        ledy.ByName(QStringLiteral("10")).Attr.ByName(QStringLiteral("cfg")).SetValue(QStringLiteral("x"));
        ledy.DeleteByName(QStringLiteral("14"));
    }));
    ASSERT_TRUE(r) << r.Reason().toStdString();
    // Common values come first, then outputs in index order. One lacking attribute is enough to
    // name the whole output; index 10 is shown as H1 and 14 as H5.
    EXPECT_EQ(r.missing, (QStringList{"Dzielnik czasu do algorytmu", "L3", "H1", "H5"}));
    EXPECT_EQ(r.konfig.Pattern_Max, 8);
    EXPECT_EQ(r.konfig.CzasDiv_100ms, 99);
    // The 60 written for this output went with its attribute, so the default shows.
    EXPECT_EQ(r.konfig.Ledy[3].MaxJasnosc, 100);

    const ledmodule::KlvFileRead bare = ReadKlvFile(Write("bare.klv", "<Simple/>"));
    ASSERT_TRUE(bare);
    // 17 rows: two common values and the 15 outputs.
    EXPECT_EQ(bare.missing.size(), 2 + TSimple_Konfig::kLedCount);
    EXPECT_EQ(bare.konfig, TSimple_Konfig());
}

} // namespace
} // namespace klv05::ledmodule
