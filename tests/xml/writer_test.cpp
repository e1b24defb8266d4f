/*
 * Builds node trees with TqvXML, saves them through its byte, string, file and stream outputs, and
 * compares the exact text, indentation and line ends included. BuildSettings supplies the shared
 * tree for the tests that use the fixture or write to disk; the others build small trees so that
 * one setting or node kind stands out. Files go into a QTemporaryDir made inside the test, so the
 * tests share no state and need no order.
 */
#include "test_util.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "file_size_limit.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace klv05::xml {
namespace {

using test::Utf16Le;

// Covers quoting, a non-ASCII letter, empty values, a node with both a value and children, and two
// top-level nodes. The fixture settings_default.xml mirrors this tree, so any change here, even of
// order, needs the same change there.
void BuildSettings(TqvXML& doc)
{
    doc.InfoNode("typ").SetValue("Simple");
    TqvXMLNode* s = doc.Append("Ustawienia");
    s->Attr.Append("wersja", 2);
    s->Attr.Append("pusty", "");
    s->Append("Nazwa", QString::fromUtf8("Moduł \"A\" & <B>"));
    TqvXMLNode* port = s->Append("Port", "COM;1");
    port->Append("Szybkosc", 9600);
    port->Append("Opis", "");
    TqvXMLNode* window = s->Append("Okno");
    window->Attr.Append("x", 10);
    window->Attr.Append("y", -5);
    window->Attr.Append("z", "");
    s->Append("Flaga", true);
    s->Append("Pusty");
    doc.Append("Druga", "2");
}

// The fixture was written by hand (Python, UTF-16LE with the FF FE mark), not by us.
TEST(Writer, DefaultLayoutIsByteExact)
{
    const QByteArray expected = test::ReadFixture("settings_default.xml");
    // ReadFixture returns an empty array when the file can't be opened; stopping here tells a
    // missing fixture apart from a wrong layout.
    ASSERT_FALSE(expected.isEmpty());
    TqvXML doc;
    BuildSettings(doc);
    EXPECT_EQ(doc.SaveToBytes(), expected);

    // Loading it gives a tree that writes the same bytes again.
    TqvXML back;
    ASSERT_TRUE(back.LoadFromBytes(expected));
    EXPECT_TRUE(back.Unicode());
    EXPECT_EQ(back["Ustawienia"]["Nazwa"].Value(), QString::fromUtf8("Moduł \"A\" & <B>"));
    EXPECT_EQ(back.SaveToBytes(), expected);
}

TEST(Writer, FilesAreWrittenWithMissingFoldersCreated)
{
    QTemporaryDir dir;
    // Two missing levels, so creating just the last folder would not be enough.
    const QString plain = dir.filePath("a/b/plain.xml");
    const QString buffered = dir.filePath("c/buffered.xml");
    TqvXML doc;
    BuildSettings(doc);
    doc.SaveToFile(plain);
    doc.SaveToFile_Buffered(buffered);
    const QByteArray expected = test::ReadFixture("settings_default.xml");
    for (const QString& path : {plain, buffered}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        EXPECT_EQ(file.readAll(), expected);
    }
    TqvXML back;
    ASSERT_TRUE(back.LoadFromFile(plain));
    EXPECT_EQ(back["Ustawienia"]["Port"]["Szybkosc"].ValueInt(), 9600);

    // A folder that cannot be made (a file stands in its place) shows as a file error.
    QFile blocker(dir.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_THROW(doc.SaveToFile(dir.filePath("blocker/x.xml")), XmlError);
    EXPECT_THROW(doc.SaveToFile_Buffered(dir.filePath("blocker/x.xml")), XmlError);
}

using klv05::test::ScopedFileSizeLimit;

// A save over an existing file must be all or nothing, for both save methods and whether the error
// comes from the callback or from the disk.
TEST(Writer, FailedSaveKeepsTheOldFileWhole)
{
    enum Fault { CallbackThrows, DiskFull };
    const struct
    {
        const char* name;
        bool buffered;
        Fault fault;
    } cases[] = {
        {"plain, callback throws", false, CallbackThrows},
        {"buffered, callback throws", true, CallbackThrows},
        {"plain, disk full", false, DiskFull},
        {"buffered, disk full", true, DiskFull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("nastawy.xml");
        TqvXML old;
        BuildSettings(old);
        old.SaveToFile(path);
        // Taken from memory, which works as the reference because file and byte output are the
        // same for this tree.
        const QByteArray oldBytes = old.SaveToBytes();

        TqvXML doc;
        BuildSettings(doc);
        // 400 characters take 800 bytes in UTF-16, so the new content differs clearly from the old
        // and is large enough to run into the limit below.
        doc["Ustawienia"]["Nazwa"].SetValue(QString(400, QChar('x')));
        // The nByteData node is what makes the writer call the callback. In the disk-full cases
        // the callback returns without writing, so the error must come from the limit.
        doc["Ustawienia"].Append("Blok", nByteData);
        const auto callback = [&](TqvXMLNode&, QIODevice&) {
            if (c.fault == CallbackThrows)
                throw std::runtime_error("no data");
        };
        {
            // Set after the old file is saved, and gone at the end of this block, so that it
            // covers the failing save alone. It stays empty in the callback cases.
            std::optional<ScopedFileSizeLimit> limit;
            if (c.fault == DiskFull)
                limit.emplace(64);
            if (c.buffered)
                EXPECT_THROW(doc.SaveToFile_Buffered(path, false, callback), std::exception);
            else
                EXPECT_THROW(doc.SaveToFile(path, false, callback), std::exception);
        }
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), oldBytes);
        // Nothing half-written is left beside it either.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"nastawy.xml"});
    }
}

// An empty node is dropped if saveEmptyNode is off, but a kept attribute or the long form still
// gets it written: with all three settings off, a bare node gives <e></e>.
TEST(Writer, EmptyNodesAndAttributesFollowTheSettings)
{
    enum Setup { Bare, EmptyAttr, NonEmptyAttr, Comment };
    const struct
    {
        Setup setup;
        bool saveEmptyNode, saveEmptyAttr, useShortNode;
        QString expected;
    } cases[] = {
        {Bare, false, false, true, ""},
        {Bare, true, false, true, "<e/>\r\n"},
        {Bare, false, false, false, "<e></e>\r\n"},
        {EmptyAttr, false, false, true, ""},
        {EmptyAttr, false, true, true, "<e a=\"\"/>\r\n"},
        {EmptyAttr, true, false, true, "<e/>\r\n"},
        {NonEmptyAttr, false, false, true, "<e a=\"\" b=\"1\"/>\r\n"},
        {NonEmptyAttr, false, false, false, "<e b=\"1\"></e>\r\n"},
        {Comment, false, false, true, ""},
        {Comment, true, false, true, "<!--  -->\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        TqvXML doc;
        // Without this the output would start with the info node and no row would match.
        doc.BuildConfig().FAddInfoNode = false;
        doc.SetSaveEmptyNode(c.saveEmptyNode);
        doc.SetSaveEmptyAttr(c.saveEmptyAttr);
        doc.SetUseShortNode(c.useShortNode);
        TqvXMLNode* e = doc.Append(c.setup == Comment ? QString() : QString("e"),
                                   c.setup == Comment ? nComment : nNormal);
        if (c.setup != Bare && c.setup != Comment)
            e->Attr.Append("a", "");
        if (c.setup == NonEmptyAttr)
            e->Attr.Append("b", 1);
        QString expected = c.expected;
        // Lets a row list the empty attribute although the setting drops it: <e a="" b="1"/>
        // becomes <e b="1"/> before the comparison.
        if (c.setup == NonEmptyAttr && !c.saveEmptyAttr)
            expected.replace(" a=\"\"", "");
        EXPECT_EQ(doc.SaveToString(), expected);
    }
}

// The true passed to the constructor selects the compact form: no line breaks or tabs, and false
// is written as F. Empty nodes are still left out until SetSaveEmptyNode.
TEST(Writer, CompactFormHasNoLayoutAndNoInfoNode)
{
    TqvXML doc(true);
    TqvXMLNode* d = doc.Append("DebugForm");
    d->Append("Left", 10);
    d->Append("cbStayOnTop", false);
    d->Append("Empty");
    EXPECT_EQ(doc.SaveToString(),
              "<DebugForm><Left>10</Left><cbStayOnTop>F</cbStayOnTop></DebugForm>");
    doc.SetSaveEmptyNode(true);
    EXPECT_TRUE(doc.SaveToString().endsWith("<Empty/></DebugForm>"));
}

TEST(Writer, InfoNodeIsMovedFirstAndNamesTheEncoding)
{
    TqvXML doc;
    doc.Append("a", "1");
    // Added second and with an outdated encoding, to show that saving reuses an existing info
    // node: it moves to index 0, its encoding is replaced, and the count stays at 2.
    doc.Append("xml", nSpec)->Attr.Append("encoding", "old");
    doc.SetUnicode(false);
    const QByteArray bytes = doc.SaveToBytes();
    EXPECT_TRUE(bytes.startsWith("<?xml encoding=\"WINDOWS-1250\" parser=\"qvXML@"));
    // Saving changes the tree itself, not just the output.
    EXPECT_EQ(doc.NodeByIndex(0)->Name, "xml");
    doc.SetUnicode(true);
    EXPECT_TRUE(
        doc.SaveToString(false).startsWith(QChar(0xFEFF) + QString("<?xml encoding=\"UTF-16\"")));
    // With true, the string has no byte order mark and names WINDOWS-1250 even though Unicode is
    // set.
    EXPECT_TRUE(doc.SaveToString(true).startsWith("<?xml encoding=\"WINDOWS-1250\""));
    EXPECT_EQ(doc.Count(), 2);
}

// A comment writes its text unescaped, so & stays as it is, and leaves out its name. The value of
// an nSpec node comes after the closing ?>, not inside it.
TEST(Writer, SpecialNodesAndCommentsHaveTheirOwnForms)
{
    TqvXML doc;
    doc.BuildConfig().FAddInfoNode = false;
    doc.Append("c", "a & b", nComment);
    TqvXMLNode* dt = doc.Append("DOCTYPE", nSpecEx);
    dt->Attr.Append("x", "1");
    doc.Append("pi", "v", nSpec);
    EXPECT_EQ(doc.SaveToString(), "<!-- a & b -->\r\n<!DOCTYPE x=\"1\"/>\r\n<?pi?>v\r\n");
}

// The prefix goes before every line of the node, and a child adds its tab after it: two spaces,
// then a tab, then <c>. A node saved on its own gets no byte order mark and no info node.
TEST(Writer, NodeSaveToStreamUsesTheGivenPrefix)
{
    TqvXMLNode node("n", nNormal);
    node.Append("c", "1");
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    TqvXMLBuildConfig config;
    node.SaveToStream(buffer, config, "  ");
    EXPECT_EQ(bytes, Utf16Le("  <n>\r\n  \t<c>1</c>\r\n  </n>\r\n"));
}

TEST(Writer, FailingStreamThrows)
{
    // A buffer opened for reading refuses writes, which stands for any device that fails; the
    // writer has to report that as XmlError rather than ignore it.
    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);
    TqvXML doc;
    doc.Append("a", "1");
    EXPECT_THROW(doc.SaveToStream(readOnly), XmlError);
}

} // namespace
} // namespace klv05::xml
