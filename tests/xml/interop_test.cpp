// Our text against a parser no one here wrote: Python's standard xml.etree.
#include "test_util.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iostream>

namespace klv05::xml {
namespace {

// Runs a Python script with arguments and gives its standard output as JSON.
QJsonValue RunPython(const char* script, const QStringList& args)
{
    const QString python = QStandardPaths::findExecutable("python3");
    if (python.isEmpty()) {
        ADD_FAILURE() << "python3 not found (tools/install-deps.sh installs it)";
        return {};
    }
    QProcess process;
    process.start(python, QStringList{"-c", QString::fromUtf8(script)} + args);
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        ADD_FAILURE() << "python3 failed: " << process.readAllStandardError().toStdString();
        return {};
    }
    const QJsonDocument json = QJsonDocument::fromJson(process.readAllStandardOutput());
    return json.isArray() ? QJsonValue(json.array()) : QJsonValue(json.object());
}

// Our info node has no version pseudo-attribute, which an XML declaration needs, so a
// conforming parser refuses it; the script takes that one line off and parses the rest.
const char kTreeScript[] = R"(
import json, re, sys, xml.etree.ElementTree as ET
text = open(sys.argv[1], 'rb').read().decode('utf-16')
text = re.sub(r'^<\?xml [^?]*\?>', '', text)
def tree(e):
    return {'tag': e.tag, 'attrib': [[k, v] for k, v in e.attrib.items()],
            'text': e.text or '', 'tail': e.tail or '', 'children': [tree(c) for c in e]}
print(json.dumps(tree(ET.fromstring(text))))
)";

bool IsBlank(const QString& text)
{
    return TrimControls(text).isEmpty();
}

void ExpectSameTree(const TqvXMLNode& ours, const QJsonObject& theirs)
{
    SCOPED_TRACE(ours.Name.toStdString());
    EXPECT_EQ(theirs["tag"].toString(), ours.Name);
    QJsonArray attrs;
    for (const auto& attr : ours.Attr)
        if (!attr->ValueRAW.isEmpty())
            attrs.append(QJsonArray{attr->Name, attr->Value()});
    EXPECT_EQ(theirs["attrib"].toArray(), attrs);

    std::vector<const TqvXMLNode*> elements;
    for (const auto& child : ours.Children())
        if (child->NodeType == nNormal)
            elements.push_back(child.get());
    const QJsonArray children = theirs["children"].toArray();
    const QString text = theirs["text"].toString();
    if (elements.empty()) {
        EXPECT_EQ(text, ours.Value());
    } else {
        // Line end and indentation follow the value of an element with children.
        EXPECT_TRUE(text.startsWith(ours.Value()) && IsBlank(text.mid(ours.Value().size())))
            << text.toStdString();
    }
    ASSERT_EQ(size_t(children.size()), elements.size());
    for (size_t i = 0; i < elements.size(); ++i) {
        const QJsonObject child = children[qsizetype(i)].toObject();
        EXPECT_TRUE(IsBlank(child["tail"].toString()));
        ExpectSameTree(*elements[i], child);
    }
}

TEST(Interop, PythonReadsWhatWeWrite)
{
    TqvXML doc;
    TqvXMLNode* root = doc.Append("Konfiguracja");
    root->Attr.Append("wersja", "1.2");
    root->Attr.Append("opis", "a & b < c > \"d\" 'e'");
    root->Attr.Append("pusty", "");
    root->Append("Port-1", "COM;1");
    TqvXMLNode* settings = root->Append("_ustawienia.x");
    settings->Attr.Append("id", 7);
    settings->Append(QString::fromUtf8("Żółw"), QString::fromUtf8("zażółć gęślą jaźń €"));
    settings->Append("tab", "a\tb\r\nc\n");
    settings->Append("attr-only")->Attr.Append("k", "v&v");
    settings->Append("nested", "with value")->Append("deeper")->Append("deepest", "x");
    // Comment text goes out as it is, so one holding "--" would not be XML; this one is.
    root->Append("", "komentarz - z kreską", nComment);
    root->Append(QString::fromUtf8("Wartość"), "1 < 2 && 3 > 2; it's \"ok\"");

    QTemporaryDir dir;
    const QString path = dir.filePath("ours.xml");
    doc.SaveToFile(path);
    const QJsonValue theirs = RunPython(kTreeScript, {path});
    ASSERT_TRUE(theirs.isObject());
    ExpectSameTree(*root, theirs.toObject());
}

// Python counts elements; comments, the declaration and DOCTYPE are not elements for it,
// nor nNormal nodes for us. A file Python refuses for a bare "&" (iso_3166-2.xml of
// iso-codes 4.15 has one) is counted again with that "&" escaped, and said so.
const char kCountScript[] = R"(
import json, re, sys, xml.etree.ElementTree as ET
out = []
for path in sys.argv[1:]:
    repaired = False
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError:
        text = open(path, 'rb').read().decode('utf-8')
        root = ET.fromstring(re.sub(r'&(?![A-Za-z]+;|#[0-9]+;|#x[0-9A-Fa-f]+;)', '&amp;', text))
        repaired = True
    out.append([sum(1 for _ in root.iter()), root.tag, repaired])
print(json.dumps(out))
)";

TEST(Interop, DebianXmlFilesGiveTheSameElementCount)
{
    const QStringList files = {
        "/usr/share/xml/iso-codes/iso_639-2.xml",  "/usr/share/xml/iso-codes/iso_639-3.xml",
        "/usr/share/xml/iso-codes/iso_639-5.xml",  "/usr/share/xml/iso-codes/iso_3166-1.xml",
        "/usr/share/xml/iso-codes/iso_3166-2.xml", "/usr/share/xml/iso-codes/iso_4217.xml",
        "/usr/share/xml/iso-codes/iso_15924.xml",  "/usr/share/dbus-1/session.conf",
    };
    for (const QString& file : files)
        ASSERT_TRUE(QFile::exists(file)) << file.toStdString()
                                         << " missing (tools/install-deps.sh installs it)";
    const QJsonArray theirs = RunPython(kCountScript, files).toArray();
    ASSERT_EQ(theirs.size(), files.size());
    for (qsizetype i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].toStdString());
        TqvXML doc;
        // UTF-8 without a mark is read as Windows-1250; names and markup stay ASCII.
        EXPECT_TRUE(doc.LoadFromFile(files[i]));
        EXPECT_FALSE(doc.Unicode());
        const TqvXMLNode* top = nullptr;
        for (const auto& node : doc.MainNode().Children())
            if (!top && node->NodeType == nNormal)
                top = node.get();
        ASSERT_NE(top, nullptr);
        EXPECT_EQ(top->Name, theirs[i][1].toString());
        EXPECT_EQ(test::CountElements(doc.MainNode()), theirs[i][0].toInt());
        EXPECT_GT(theirs[i][0].toInt(), 10);
        if (theirs[i][2].toBool())
            std::cout << "[ NOTE     ] python needed a bare '&' escaped in "
                      << files[i].toStdString() << "; we read it as it is\n";
    }
}

} // namespace
} // namespace klv05::xml
