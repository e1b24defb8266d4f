/*
 * Loads XML from strings, bytes, streams and files, checks the tree that results and, where it
 * matters, writes it out and loads it again. Input that simply stops early is accepted, while
 * wrong markup makes the load return false and leaves the nodes read so far in the document. Bytes
 * are taken as UTF-16 when they carry a mark or the caller forces it, and as Windows-1250
 * otherwise. Byte-data nodes put counted binary data in the middle of that text. An option such as
 * SetAllowNoEndTag stays in force for later loads of the same document.
 */
#include "test_util.h"

#include <QBuffer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace klv05::xml {
namespace {

using test::Utf16Le;
using test::WithMark;

TEST(Parser, EscapedValuesSurviveWriteAndRead)
{
    const QString ctl = QString(QChar(1)) + "ctl" + QChar(31);
    const struct
    {
        QString value, elementReadsAs;
    } cases[] = {
        {"&", "&"},
        {"<a href=\"x\">it's</a>", "<a href=\"x\">it's</a>"},
        {"tab\there", "tab\there"},
        {"\r\nline\r\nbreak\n", "\r\nline\r\nbreak\n"},
        {"&apos;", "&apos;"},
        {"&#9;", "&#9;"},
        {"&amp;lt;", "&amp;lt;"},
        {ctl, ctl},
        {"zażółć ĄĘ €", "zażółć ĄĘ €"},
        // Spaces are the one blank written literally, so trimming takes them off elements.
        {"  spaced  ", "spaced"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        TqvXML doc;
        doc.Append("v", c.value)->Attr.Append("a", c.value);
        TqvXML back;
        ASSERT_TRUE(back.LoadFromBytes(doc.SaveToBytes()));
        TqvXMLNode* v = back.NodeByName("v", false);
        ASSERT_NE(v, nullptr);
        // Line breaks and tabs at the ends survive because they are written as entities and
        // trimming happens before those are decoded. Only literal spaces are lost.
        EXPECT_EQ(v->Value(), c.elementReadsAs);
        EXPECT_EQ(v->Attr.AttrValueDf("a", ""), c.value);
    }
}

TEST(Parser, ControlCharactersAreWrittenAsEntities)
{
    TqvXML doc;
    doc.Append("v", "a\tb\r\nc");
    EXPECT_TRUE(doc.SaveToString().contains("<v>a&#9;b&#13;&#10;c</v>"));
}

TEST(Parser, SelfClosedElementKeepsItsAttributesAndExpectsNoEndTag)
{
    TqvXML doc;
    ASSERT_TRUE(doc.LoadFromString("<r><e a=\"1\" b='x y' c=\"&lt;\"/><f/></r>"));
    TqvXMLNode& r = doc["r"];
    EXPECT_TRUE(r.HasEndTag);
    ASSERT_EQ(r.Count(), 2);
    const TqvXMLNode& e = *r.NodeByIndex(0);
    EXPECT_EQ(e.Name, "e");
    // False means that no end tag was read, which holds for a self-closed element as well as for
    // one cut off by the end of the input.
    EXPECT_FALSE(e.HasEndTag);
    EXPECT_EQ(e.Count(), 0);
    ASSERT_EQ(e.Attr.Count(), 3);
    EXPECT_EQ(e.Attr.AttrByIndex(0)->Name, "a");
    EXPECT_EQ(e.Attr.AttrByIndex(1)->ValueRAW, "x y");
    EXPECT_EQ(e.Attr.AttrByIndex(2)->Value(), "<");
    EXPECT_EQ(r.NodeByIndex(1)->Name, "f");
}

TEST(Parser, TextSplitByChildrenIsConcatenated)
{
    TqvXML doc;
    ASSERT_TRUE(doc.LoadFromString("<a> x <b>1</b>\r\n y <c>2</c> w </a>"));
    // Each piece of text is trimmed before it is joined to the rest, so x, y and w meet without
    // blanks.
    EXPECT_EQ(doc["a"].ValueRAW, "xyw");
    EXPECT_EQ(doc["a"]["b"].ValueRAW, "1");
    doc.SetTrimData(false);
    // White space after a child is still skipped; only the text itself is left untrimmed.
    ASSERT_TRUE(doc.LoadFromString("<a> x <b>1</b> y </a>"));
    // The first piece keeps both its blanks and the second loses the one before y, which joins to
    // " x y ".
    EXPECT_EQ(doc["a"].ValueRAW, " x y ");
}

TEST(Parser, DocumentEndingBeforeItsEndTagsStillLoads)
{
    const QString full = "<?xml a=\"1\"?><r><s><t>v</t><u x=\"1\"/></s><w>z</w></r>";
    // The last two cuts fall inside a tag, after the s of an end tag and after the w of a start
    // tag. That too counts as the end of the input, not as an error.
    for (qsizetype cut : {full.indexOf("</r>"), full.indexOf("</w>"), full.indexOf("</s>"),
                          full.indexOf("</s>") + 3, full.indexOf("<w>") + 2}) {
        SCOPED_TRACE(full.left(cut).toStdString());
        TqvXML doc;
        EXPECT_TRUE(doc.LoadFromString(full.left(cut)));
        EXPECT_FALSE(doc["r"].HasEndTag);
        EXPECT_EQ(doc["r"]["s"]["t"].Value(), "v");
    }
    TqvXML doc;
    ASSERT_TRUE(doc.LoadFromString(full));
    EXPECT_TRUE(doc["r"].HasEndTag);
    EXPECT_TRUE(doc["r"]["s"].HasEndTag);
}

TEST(Parser, MalformedMarkupFailsAndKeepsWhatWasRead)
{
    // Each text has a good node ahead of one fault: a wrong end tag, a value without quotes,
    // without its closing quote or missing altogether, an end tag too many, or a blank within the
    // marks that open or close a tag.
    const struct
    {
        const char* text;
        const char* lastGood; // a node that must have been read before the failure
    } cases[] = {
        {"<r><ok/><a>1</b></r>", "ok"},
        {"<r><ok/><a x=1></a></r>", "ok"},
        {"<r><ok/><a x=\"1></a></r>", "ok"},
        {"<r><ok/><a x=></a></r>", "ok"},
        {"<r><ok/><a / ></a></r>", "ok"},
        {"<r><ok/></r></extra>", "ok"},
        {"<r><ok/><?pi a=\"1\" ? ?></r>", "ok"},
        {"<r><ok/><a></ a></r>", "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TqvXML doc;
        EXPECT_FALSE(doc.LoadFromString(c.text));
        EXPECT_NE(doc.MainNode().FindNode(c.lastGood, {}, {}, true), nullptr);
    }
}

TEST(Parser, AttributeTolerances)
{
    TqvXML doc;
    ASSERT_TRUE(doc.LoadFromString("<?xml version=\"1.0\" encoding='x'?>"
                                   "<e bare \"quoted\" v = \"it's\" w=\"\" />"));
    const TqvXMLNode* info = doc.NodeByName("xml", false, nSpec);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->NodeType, nSpec);
    EXPECT_EQ(info->Attr.AttrValueDf("encoding", ""), "x");
    const TqvXMLAttrs& attrs = doc["e"].Attr;
    ASSERT_EQ(attrs.Count(), 5);
    // Four attributes in the text become five: the value of v stops at the apostrophe, and what is
    // left of it, an s and a quote, is read as a name of its own. A quoted text without a name
    // gets an empty name.
    const QStringList names = {"bare", "", "v", "s\"", "w"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(attrs.AttrByIndex(i)->Name, names[i]);
    EXPECT_EQ(attrs.AttrByIndex(0)->ValueRAW, "");
    EXPECT_EQ(attrs.AttrByIndex(1)->ValueRAW, "quoted");
    // A value ends at a quote of either kind.
    EXPECT_EQ(attrs.AttrByIndex(2)->ValueRAW, "it");
}

TEST(Parser, SpecialNodesAndComments)
{
    TqvXML doc;
    ASSERT_TRUE(doc.LoadFromString("<?xml a=\"1\"?>\r\n<!DOCTYPE r [ x ]>tail\r\n"
                                   "<!--  a <b> & c  -->\r\n<r/>"));
    ASSERT_EQ(doc.Count(), 4);
    EXPECT_EQ(doc.NodeByIndex(0)->NodeType, nSpec);
    const TqvXMLNode& doctype = *doc.NodeByIndex(1);
    EXPECT_EQ(doctype.NodeType, nSpecEx);
    EXPECT_EQ(doctype.Name, "DOCTYPE");
    // The words and the brackets each become an attribute without a value: r, [, x and ].
    EXPECT_EQ(doctype.Attr.Count(), 4);
    // Text after a node that has no end tag becomes that node's own value.
    EXPECT_EQ(doctype.ValueRAW, "tail");
    const TqvXMLNode& comment = *doc.NodeByIndex(2);
    EXPECT_EQ(comment.NodeType, nComment);
    // Comment text is trimmed at both ends, but the markup inside it is neither parsed nor
    // decoded.
    EXPECT_EQ(comment.Value(), "a <b> & c");
    EXPECT_EQ(doc.NodeByIndex(3)->Name, "r");
}

TEST(Parser, CDataIsKeptPerElementAndDefusedOnWriting)
{
    TqvXML doc;
    ASSERT_TRUE(doc.LoadFromString("<a>t<![CDATA[first]]><![cdata[x<y>&amp;]]></a>"));
    // An element holds one CDATA text, so the second section replaces the first. Entities in it
    // stay as written.
    EXPECT_EQ(doc["a"].CData, "x<y>&amp;");
    EXPECT_EQ(doc["a"].ValueRAW, "t");

    TqvXML out;
    // Written as it is, this text would close the section early. The replacement is not undone on
    // reading, so the value comes back changed.
    out.Append("c")->CData = "a]]>b";
    const QString text = out.SaveToString();
    EXPECT_TRUE(text.contains("<c>\r\n\t<![CDATA[a__>b]]>\r\n</c>\r\n")) << text.toStdString();
    TqvXML back;
    ASSERT_TRUE(back.LoadFromString(text));
    EXPECT_EQ(back["c"].CData, "a__>b");
}

TEST(Parser, Utf16WithoutMarkIsReadAsAnsiUnlessForced)
{
    const QByteArray bytes = Utf16Le("<a>1</a>");
    TqvXML doc;
    EXPECT_TRUE(doc.LoadFromBytes(bytes, true));
    EXPECT_TRUE(doc.Unicode());
    EXPECT_EQ(doc["a"].ValueInt(), 1);

    TqvXML ansi;
    ansi.LoadFromBytes(bytes, false);
    EXPECT_FALSE(ansi.Unicode());
    // Read byte by byte, each ASCII letter is followed by a zero character, so no node has the
    // plain name a.
    EXPECT_EQ(ansi.NodeByName("a", false), nullptr);

    TqvXML marked;
    EXPECT_TRUE(marked.LoadFromBytes(WithMark("<a>1</a>"), false));
    EXPECT_TRUE(marked.Unicode());
    EXPECT_EQ(marked["a"].ValueInt(), 1);
}

TEST(Parser, AnsiFilesAreWindows1250)
{
    // "<a v="ąś">Żółw</a>" in Windows-1250, plus an undefined byte 0x81.
    const QByteArray bytes("<a v=\"\xB9\x9C\">\xAF\xF3\xB3w\x81</a>");
    TqvXML doc;
    ASSERT_TRUE(doc.LoadFromBytes(bytes));
    EXPECT_FALSE(doc.Unicode());
    // The undefined byte becomes U+0081, the character of the same number, and can therefore be
    // written back unchanged below.
    EXPECT_EQ(doc["a"].Value(), QString::fromUtf8("Żółw\xC2\x81"));
    EXPECT_EQ(doc["a"].Attr.AttrValueDf("v", ""), QString::fromUtf8("ąś"));

    doc.BuildConfig().FAddInfoNode = false;
    doc["a"].Append("x", QString::fromUtf8("€ and 中"));
    // The document is saved in the encoding it was loaded in. The euro sign has a place there,
    // byte 0x80, while the Chinese character has none and turns into a question mark.
    EXPECT_EQ(doc.SaveToBytes(),
              QByteArray("<a v=\"\xB9\x9C\">\xAF\xF3\xB3w\x81\r\n\t<x>\x80 and ?</x>\r\n</a>\r\n"));
}

TEST(Parser, AllowNoEndTagMovesChildrenOfUnclosedElementsUp)
{
    const QString text = "<p>t<br>u<br>v</p><q>z</q>";
    TqvXML strict;
    // Without the option the end tag of p meets an open br and does not match it.
    EXPECT_FALSE(strict.LoadFromString(text));

    TqvXML doc;
    doc.SetAllowNoEndTag(true);
    ASSERT_TRUE(doc.LoadFromString(text));
    TqvXMLNode& p = doc["p"];
    EXPECT_TRUE(p.HasEndTag);
    EXPECT_EQ(p.ValueRAW, "t");
    // Until the end tag of p arrives, the second br is a child of the first. It then moves up to
    // stand after it, so p has two children holding u and v.
    ASSERT_EQ(p.Count(), 2);
    EXPECT_EQ(p.NodeByIndex(0)->ValueRAW, "u");
    EXPECT_EQ(p.NodeByIndex(0)->Count(), 0);
    EXPECT_EQ(p.NodeByIndex(1)->ValueRAW, "v");
    EXPECT_EQ(doc["q"].Value(), "z");
    EXPECT_EQ(doc.Count(), 2);

    // An end tag far up closes every element in between; their children move up.
    ASSERT_TRUE(doc.LoadFromString("<a><b><c>1</a><d/>"));
    ASSERT_EQ(doc.Count(), 2);
    TqvXMLNode& a = *doc.NodeByIndex(0);
    EXPECT_TRUE(a.HasEndTag);
    ASSERT_EQ(a.Count(), 2);
    EXPECT_EQ(a.NodeByIndex(0)->Name, "b");
    EXPECT_EQ(a.NodeByIndex(0)->Count(), 0);
    // c was opened inside b and ends up right after it under a.
    EXPECT_EQ(a.NodeByIndex(1)->Name, "c");
    EXPECT_EQ(a.NodeByIndex(1)->Value(), "1");
    EXPECT_EQ(doc.NodeByIndex(1)->Name, "d");
}

TEST(Parser, ParseCallbackCanSkipAndAbort)
{
    const QString text = "<r><keep>1</keep><skip><inner/></skip><keep>2</keep>"
                         "<stop/><keep>3</keep></r>";
    QStringList seen;
    const TqvXMLOnParseNode callback = [&](TqvXMLNode& node, bool& skip, bool& abort) {
        seen << node.Name;
        // Skipping drops the node together with its children, although the callback has already
        // been given inner.
        skip = node.Name == "skip";
        // Aborting makes the load return false but keeps the node it was asked for, so stop is the
        // last child of r.
        abort = node.Name == "stop";
    };
    TqvXML doc;
    EXPECT_FALSE(doc.LoadFromString(text, true, callback));
    // Children are seen before their parent; nothing after the abort.
    EXPECT_EQ(seen, QStringList({"keep", "inner", "skip", "keep", "stop"}));
    const TqvXMLNode& r = doc["r"];
    ASSERT_EQ(r.Count(), 3);
    EXPECT_EQ(r.NodeByIndex(0)->Value(), "1");
    EXPECT_EQ(r.NodeByIndex(1)->Value(), "2");
    EXPECT_EQ(r.NodeByIndex(2)->Name, "stop");
    EXPECT_FALSE(r.HasEndTag);

    TqvXML skipping;
    EXPECT_TRUE(skipping.LoadFromString(text, true, [](TqvXMLNode& node, bool& skip, bool&) {
        skip = node.Name == "keep";
    }));
    // Skipping alone is no failure. The three keep nodes go, and the nodes skip and stop remain.
    EXPECT_EQ(skipping["r"].Count(), 2);
}

TEST(Parser, InfoOnlyLoadingReadsTheFirstNode)
{
    TqvXML writer;
    // The value set here comes out as the attribute typ of the info node at the head of the text.
    writer.InfoNode("typ").SetValue("Simple");
    writer.Append("Simple")->Append("x", 1);
    const QString text = writer.SaveToString(true);

    TqvXML doc;
    TqvXMLNode* info = doc.LoadInfoFromString(text);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Attr.AttrValueDf("typ", ""), "Simple");
    EXPECT_EQ(info->Attr.AttrValueDf("encoding", ""), "WINDOWS-1250");
    EXPECT_EQ(doc.Count(), 1);

    // Only the very first node is looked at, and it must be of the special type: a comment ahead
    // of it or an ordinary element named xml gives null.
    EXPECT_EQ(doc.LoadInfoFromString("<!-- first --><?xml a=\"1\"?>"), nullptr);
    EXPECT_EQ(doc.LoadInfoFromString("<xml a=\"1\"/>"), nullptr);

    QBuffer buffer;
    buffer.setData(writer.SaveToBytes());
    buffer.open(QIODevice::ReadOnly);
    EXPECT_NE(doc.LoadInfoFromStream(buffer), nullptr);
}

TEST(Parser, ByteDataNodesRoundTrip)
{
    // An odd count leaves the following text at an odd byte offset; it still reads. A node
    // without bytes (and without a save callback) carries a zero count.
    for (const QByteArray& bytes : {QByteArray("\x00<a>\xFF\xFE", 6), QByteArray("odd"),
                                    QByteArray(1, '\0'), QByteArray()}) {
        // Shown as hex because the bytes include zeros and others that do not print.
        SCOPED_TRACE(bytes.toHex().toStdString());
        TqvXML doc;
        TqvXMLNode* fw = doc.Append("fw");
        TqvXMLNode* data = fw->Append("Dane", nByteData);
        data->Attr.Append("ile", qsizetype(bytes.size()));
        // The six-byte case contains a zero, a start tag and the bytes of a UTF-16 mark, so the
        // reader has to go by the count and must not look for markup in the data.
        data->ByteStream = bytes;
        fw->Append("after", "text");
        const QByteArray written = doc.SaveToBytes();

        TqvXML back;
        ASSERT_TRUE(back.LoadFromBytes(written));
        TqvXMLNode* read = back["fw"].NodeByName("Dane", false, nByteData, true);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->ByteStream, bytes);
        EXPECT_TRUE(read->HasEndTag);
        EXPECT_EQ(back["fw"]["after"].Value(), "text");
        EXPECT_TRUE(back["fw"].HasEndTag);
    }
}

TEST(Parser, ByteDataBeyondTheInputIsDropped)
{
    TqvXML doc;
    // The four bytes are a count with the low byte first, here 16, but only two bytes follow. The
    // node is kept without data and the load still succeeds.
    QByteArray text = WithMark("<&d>") + QByteArray("\x10\x00\x00\x00", 4) + "ab";
    EXPECT_TRUE(doc.LoadFromBytes(text));
    EXPECT_TRUE(doc["d"].ByteStream.isEmpty());
}

TEST(Parser, RawOutputNodesUseTheSaveCallback)
{
    TqvXML doc;
    doc.BuildConfig().FAddInfoNode = false;
    doc.Append("raw", nOutputXMLRawData);
    doc.Append("bin", nByteData);
    int calls = 0;
    // The callback writes straight to the output, so it must supply UTF-16 text itself and, for
    // the byte-data node, the four-byte count ahead of the two data bytes.
    const QByteArray out = doc.SaveToBytes(true, [&](TqvXMLNode& node, QIODevice& stream) {
        ++calls;
        if (node.Name == "raw")
            stream.write(Utf16Le("<inner/>"));
        else
            stream.write(QByteArray("\x02\x00\x00\x00xy", 6));
    });
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(out, Utf16Le("<raw><inner/></raw>\r\n<&bin>") + QByteArray("\x02\x00\x00\x00xy", 6)
                       + Utf16Le("</bin>\r\n"));
    TqvXML back;
    // The bytes were saved without a mark, so UTF-16 has to be forced here.
    ASSERT_TRUE(back.LoadFromBytes(out, true));
    EXPECT_EQ(back["raw"]["inner"].Name, "inner");
    EXPECT_EQ(back["bin"].ByteStream, "xy");
}

TEST(Parser, NestingIsLimited)
{
    const auto nested = [](int depth) {
        return QString("<a>").repeated(depth) + "x" + QString("</a>").repeated(depth);
    };
    TqvXML doc;
    EXPECT_TRUE(doc.LoadFromString(nested(kMaxNestingDepth)));
    EXPECT_FALSE(doc.LoadFromString(nested(kMaxNestingDepth + 1)));
    // The failed load kept exactly the elements up to the limit and left out the one below it.
    EXPECT_EQ(test::CountElements(doc.MainNode()), kMaxNestingDepth);
    // Missing end tags alone would be accepted, so it is the depth that makes this fail.
    EXPECT_FALSE(doc.LoadFromString(QString("<a>").repeated(200000)));
    doc.SetAllowNoEndTag(true);
    EXPECT_FALSE(doc.LoadFromString(QString("<a>").repeated(200000)));
    EXPECT_FALSE(doc.SaveToString().isEmpty());
}

TEST(Parser, EmptyAndTinyInputs)
{
    TqvXML doc;
    ASSERT_TRUE(doc.LoadFromString("<kept/>"));
    EXPECT_FALSE(doc.LoadFromBytes(QByteArray()));
    EXPECT_EQ(doc.Count(), 1); // an empty input leaves the document alone
    EXPECT_FALSE(doc.LoadFromBytes(QByteArray("<")));
    // Any input that is not empty clears the document first, even when it then fails to parse.
    EXPECT_EQ(doc.Count(), 0);
    EXPECT_FALSE(doc.LoadFromFile("/nonexistent/dir/file.xml"));

    QBuffer buffer;
    buffer.setData(WithMark("<a>1</a>"));
    buffer.open(QIODevice::ReadOnly);
    // Loading starts at the stream's current position, so at the end there is nothing to read
    // until it is set back to 0.
    buffer.seek(buffer.size());
    EXPECT_FALSE(doc.LoadFromStream(buffer));
    buffer.seek(0);
    EXPECT_TRUE(doc.LoadFromStream(buffer));
    EXPECT_EQ(doc["a"].ValueInt(), 1);
}

TEST(Parser, FilesThatExistButCannotBeReadThrow)
{
    QTemporaryDir dir;
    TqvXML doc;
    // A directory exists but cannot be read as a file. The exception sets this apart from a
    // missing file, for which the load returns false.
    EXPECT_THROW(doc.LoadFromFile(dir.path()), XmlError);
}

} // namespace
} // namespace klv05::xml
