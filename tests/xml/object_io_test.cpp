/*
 * Writes the properties of QObjects into XML nodes and reads them back through Qt's meta-object
 * system. Fill gives a Sample and its nested Inner known values, WriteObject makes child nodes
 * named after the properties, and ReadObject sets an existing object from such nodes. Stored and
 * PlainStored implement the storage interface instead and handle their node themselves. Since
 * classes with Q_OBJECT are defined in a source file here, the generated moc file has to be
 * included at its end.
 */
#include "test_util.h"

#include <QObject>
#include <QSize>
#include <QVariant>

#include <gtest/gtest.h>

namespace klv05::xml {
namespace {

// Next points to the same type, which lets a test link two objects into a cycle.
class Inner : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int Level MEMBER Level)
    Q_PROPERTY(Inner* Next MEMBER Next)

public:
    int Level = 0;
    Inner* Next = nullptr;
};

// The order of the Q_PROPERTY lines is the order of the nodes written, so moving or adding one
// changes the list of names the first test expects.
class Sample : public QObject
{
    Q_OBJECT

public:
    enum Mode { akLeft, akTop, akRight, akBottom };
    Q_ENUM(Mode)
    enum Anchor {
        AnchorLeft = 1,
        AnchorTop = 2,
        AnchorRight = 4,
        AnchorBottom = 8,
        // Joins the four bits, 1 + 2 + 4 + 8 = 15, and gives the reading test a name that stands
        // for more than one bit.
        AnchorAll = 15
    };
    Q_DECLARE_FLAGS(Anchors, Anchor)
    Q_FLAG(Anchors)

private:
    Q_PROPERTY(int Count MEMBER Count)
    Q_PROPERTY(uint Speed MEMBER Speed)
    Q_PROPERTY(qlonglong Big MEMBER Big)
    Q_PROPERTY(QChar Letter MEMBER Letter)
    Q_PROPERTY(bool Enabled MEMBER Enabled)
    Q_PROPERTY(Mode Kind MEMBER Kind)
    Q_PROPERTY(Anchors Kotwice READ GetKotwice WRITE SetKotwice)
    Q_PROPERTY(float Ratio MEMBER Ratio)
    Q_PROPERTY(double Time MEMBER Time)
    Q_PROPERTY(QString Text MEMBER Text)
    Q_PROPERTY(QByteArray Raw MEMBER Raw)
    Q_PROPERTY(QVariant Any MEMBER Any)
    Q_PROPERTY(QStringList Lines MEMBER Lines)
    Q_PROPERTY(Inner* Child MEMBER Child)
    Q_PROPERTY(Inner* Missing MEMBER Missing)
    Q_PROPERTY(int Fixed READ Fixed)
    Q_PROPERTY(QSize Size MEMBER Size)

public:
    // The property has no WRITE part, so it is written as 7 but cannot be set when a node of that
    // name is read.
    int Fixed() const { return 7; }
    Anchors GetKotwice() const { return Kotwice; }
    void SetKotwice(Anchors value) { Kotwice = value; }

    int Count = 0;
    uint Speed = 0;
    qlonglong Big = 0;
    QChar Letter;
    bool Enabled = false;
    Mode Kind = akLeft;
    Anchors Kotwice;
    float Ratio = 0;
    double Time = 0;
    QString Text;
    QByteArray Raw;
    QVariant Any;
    QStringList Lines;
    Inner* Child = nullptr;
    Inner* Missing = nullptr;
    QSize Size;
};

// Stores a plain pointer to inner, which the caller must keep alive while s is in use. Missing is
// left null on purpose for the tests.
void Fill(Sample& s, Inner& inner)
{
    s.setObjectName("sample");
    s.Count = -12;
    // Above the signed 32-bit maximum of 2147483647, as the next value is below the minimum, so a
    // detour through int would show.
    s.Speed = 4000000000u;
    s.Big = -3000000000LL;
    s.Letter = QChar(u'ż');
    s.Enabled = true;
    s.Kind = Sample::akTop;
    s.Kotwice = Sample::Anchors(Sample::AnchorLeft) | Sample::AnchorBottom;
    s.Ratio = 0.1f;
    s.Time = 1.0 / 3;
    s.Text = "a<b & \"c\"";
    s.Raw = "bytes";
    s.Any = 42;
    s.Lines = {"one", "two"};
    inner.Level = 5;
    s.Child = &inner;
    s.Size = QSize(3, 4);
}

QStringList ChildNames(const TqvXMLNode& node)
{
    QStringList names;
    for (const auto& child : node.Children())
        names << child->Name;
    return names;
}

TEST(ObjectIO, PropertiesAreWrittenInDeclarationOrderWithTheirTextForms)
{
    // Floats are written with "." whatever the locale.
    test::ScopedLocale polish(QLocale(QLocale::Polish));
    Sample s;
    Inner inner;
    Fill(s, inner);
    TqvXMLNode node;
    node.WriteObject(&s);
    // Neither Size nor objectName is in the list: both were set by Fill, but no node is made for
    // them. The null pointer Missing does get a node, an empty one.
    EXPECT_EQ(ChildNames(node),
              QStringList({"Count", "Speed", "Big", "Letter", "Enabled", "Kind", "Kotwice",
                           "Ratio", "Time", "Text", "Raw", "Any", "Lines", "Child", "Missing",
                           "Fixed"}));
    // A bool property becomes "True", unlike the "T" that Append stores for a bool. The float 0.1f
    // is written as 0.1 without the digits of its binary rounding, and the double 1/3 with 15
    // digits.
    const struct
    {
        const char* name;
        QString text;
    } expected[] = {
        {"Count", "-12"},       {"Speed", "4000000000"},
        {"Big", "-3000000000"}, {"Letter", "ż"},
        {"Enabled", "True"},    {"Kind", "akTop"},
        {"Kotwice", "[AnchorLeft,AnchorBottom]"},
        {"Ratio", "0.1"},       {"Time", "0.333333333333333"},
        {"Text", "a<b & \"c\""}, {"Raw", "bytes"},
        {"Any", "42"},          {"Fixed", "7"},
    };
    for (const auto& e : expected)
        EXPECT_EQ(node.NodeValueDf(e.name, "?"), e.text) << e.name;
    EXPECT_EQ(node["Lines"]["Items"].Count(), 2);
    EXPECT_EQ(node["Lines"]["Items"].NodeByIndex(1)->Value(), "two");
    EXPECT_EQ(node["Child"]["Level"].ValueInt(), 5);
    EXPECT_EQ(node["Missing"].Count(), 0);
}

TEST(ObjectIO, WrittenObjectReadsBackUnderEitherSeparator)
{
    // Polish has a decimal comma while the text holds a point, so the second round shows that a
    // point is still read there.
    for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::Polish)}) {
        SCOPED_TRACE(locale.name().toStdString());
        test::ScopedLocale scoped(locale);
        Sample s;
        Inner inner;
        Fill(s, inner);
        TqvXML doc;
        doc["S"].WriteObject(&s);
        TqvXML back;
        ASSERT_TRUE(back.LoadFromBytes(doc.SaveToBytes()));

        Sample r;
        Inner innerBack;
        // Attached before reading, so that the Child node has an object to fill.
        r.Child = &innerBack;
        back["S"].ReadObject(&r);
        EXPECT_EQ(r.objectName(), "");
        EXPECT_EQ(r.Count, s.Count);
        EXPECT_EQ(r.Speed, s.Speed);
        EXPECT_EQ(r.Big, s.Big);
        EXPECT_EQ(r.Letter, s.Letter);
        EXPECT_EQ(r.Enabled, s.Enabled);
        EXPECT_EQ(r.Kind, s.Kind);
        EXPECT_EQ(r.Kotwice, s.Kotwice);
        EXPECT_EQ(r.Ratio, s.Ratio);
        EXPECT_NEAR(r.Time, s.Time, 1e-15); // 15 digits are what the text keeps
        EXPECT_EQ(r.Text, s.Text);
        EXPECT_EQ(r.Raw, s.Raw);
        // The XML keeps only the characters 42, so the comparison is made on text and not on the
        // variant's type.
        EXPECT_EQ(r.Any.toString(), "42");
        EXPECT_EQ(r.Lines, s.Lines);
        EXPECT_EQ(innerBack.Level, 5);
        // The default QSize is (-1, -1), so this shows that (3, 4) was not carried over.
        EXPECT_EQ(r.Size, QSize());
    }
}

TEST(ObjectIO, ReadingIsForgivingExceptForFloats)
{
    test::ScopedLocale c(QLocale::c());
    TqvXMLNode node;
    // The whole text must be a number: "12abc" gives 0, not 12. So do a negative text for an
    // unsigned property and twenty nines, which do not fit in 64 bits.
    node.Append("Count", "12abc");
    node.Append("Speed", "-1");
    node.Append("Big", "99999999999999999999");
    node.Append("Letter", "");
    node.Append("Enabled", "yes");
    node.Append("Kind", "AKRIGHT");
    // Names are matched without case and with the blanks around them removed; unknown ones such as
    // junk are passed over.
    node.Append("Kotwice", "[ anchortop , AnchorAll,junk]");
    node.Append("Fixed", "99");
    node.Append("Lines")->WriteStrings({"three"});

    Sample s;
    // Values other than the defaults tell a property that was reset from one left alone: Count
    // drops to 0, while Time, which has no node yet, keeps 2.5.
    s.Count = 5;
    s.Speed = 5;
    s.Big = 5;
    s.Letter = 'x';
    s.Enabled = true;
    s.Kotwice = Sample::AnchorRight;
    s.Time = 2.5;
    s.Lines = {"kept"};
    node.ReadObject(&s);
    EXPECT_EQ(s.Count, 0);
    EXPECT_EQ(s.Speed, 0u);
    EXPECT_EQ(s.Big, 0);
    EXPECT_EQ(s.Letter, QChar(0));
    EXPECT_TRUE(s.Enabled);
    EXPECT_EQ(s.Kind, Sample::akRight);
    // Only single-bit names count; members not listed end up cleared.
    EXPECT_EQ(s.Kotwice, Sample::Anchors(Sample::AnchorTop));
    EXPECT_EQ(s.Time, 2.5);
    EXPECT_EQ(s.Lines, QStringList({"kept", "three"}));

    node.Append("Kind", "nonsense");
    // Removes the first Kind, the one holding AKRIGHT, so the next read sees only "nonsense". An
    // unknown name leaves the enum as it was.
    node.DeleteByName("Kind");
    node.ReadObject(&s);
    EXPECT_EQ(s.Kind, Sample::akRight);

    node.Append("Time", "1,5");
    // Unlike the integers above, a float that cannot be read is an error: with the C locale in
    // force the comma is not accepted.
    EXPECT_THROW(node.ReadObject(&s), XmlError);
    node.NodeByName("Time", false)->SetValue("1.5");
    node.ReadObject(&s);
    EXPECT_EQ(s.Time, 1.5);
}

TEST(ObjectIO, ReferenceCyclesAreWrittenOnce)
{
    Inner a;
    Inner b;
    a.Level = 1;
    b.Level = 2;
    a.Next = &b;
    b.Next = &a;
    TqvXMLNode node;
    node.WriteObject(&a);
    EXPECT_EQ(node["Next"]["Level"].ValueInt(), 2);
    // The inner Next points back to a, which is already being written, so its node stays empty;
    // following it would never end.
    EXPECT_EQ(node["Next"]["Next"].Count(), 0);

    node["Next"]["Level"].SetValueInt(20);
    node["Next"]["Next"].Append("Level", 10);
    node.ReadObject(&a);
    EXPECT_EQ(b.Level, 20);
    // Reading stops at the same place: 20 reaches b, but the 10 placed under the second Next does
    // not reach a.
    EXPECT_EQ(a.Level, 1);
}

// QObject has to be the first base class, as moc requires with multiple inheritance.
class Stored : public QObject, public TqvXMLStorageObject
{
    Q_OBJECT
    Q_PROPERTY(int Value MEMBER Value)

public:
    int Value = 3;
    bool WithProperties = true;
    QString Extra;

    bool StorePropertiesInXML() const override { return WithProperties; }
    void SaveToXMLNode(TqvXMLNode& node) const override { node.Append("Extra", "saved"); }
    void LoadFromXMLNode(TqvXMLNode& node) override { Extra = node.NodeValueDf("Extra", ""); }
};

// Not a QObject, so there are no properties to write and the node holds just what these two
// methods exchange.
class PlainStored : public TqvXMLStorageObject
{
public:
    void SaveToXMLNode(TqvXMLNode& node) const override { node.SetValue("plain"); }
    void LoadFromXMLNode(TqvXMLNode& node) override { Seen = node.Value(); }
    QString Seen;
};

TEST(ObjectIO, StorageObjectsWriteThemselvesFirst)
{
    Stored s;
    TqvXMLNode node;
    node.WriteObject(&s);
    EXPECT_EQ(ChildNames(node), QStringList({"Extra", "Value"}));

    s.WithProperties = false;
    TqvXMLNode bare;
    bare.WriteObject(&s);
    EXPECT_EQ(ChildNames(bare), QStringList({"Extra"}));

    // The flag counts for reading too: with it off the 9 is ignored and Value stays 3, and once it
    // is on the same node sets it.
    node["Value"].SetValueInt(9);
    node.ReadObject(&s);
    EXPECT_EQ(s.Extra, "saved");
    EXPECT_EQ(s.Value, 3);
    s.WithProperties = true;
    node.ReadObject(&s);
    EXPECT_EQ(s.Value, 9);

    PlainStored plain;
    TqvXMLNode p;
    p.WriteObject(&plain);
    p.ReadObject(&plain);
    EXPECT_EQ(plain.Seen, "plain");
    p.WriteObject(nullptr);
    EXPECT_EQ(p.Count(), 0);
}

TEST(ObjectIO, StringListsAppendOnBothSides)
{
    TqvXMLNode node;
    node.WriteStrings({"a", "<b>"});
    // Goes into the Items node that the call above made, adding to its two strings instead of
    // replacing them.
    node.WriteObject(QStringList({"c"}));
    EXPECT_EQ(node.Count(), 1);
    EXPECT_EQ(node["Items"].Count(), 3);
    QStringList list = {"x"};
    node.ReadStrings(list);
    EXPECT_EQ(list, QStringList({"x", "a", "<b>", "c"}));

    TqvXMLNode empty;
    QStringList none;
    empty.ReadStrings(none);
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(empty.Count(), 1); // "Items" is created when missing
}

} // namespace
} // namespace klv05::xml

#include "object_io_test.moc"
