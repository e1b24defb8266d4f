/*
 * Exercises the tree in memory, without parsing: finding, creating, moving and deleting the
 * children of a TqvXMLNode and the entries of a TqvXMLAttrs. Names are compared without case, and
 * a lookup can take a number that counts matches from zero. A create flag decides whether a miss
 * gives a null pointer or a new node. Pointers from Append are compared with later lookups, so the
 * tests also rely on a node keeping its address while siblings are added or moved.
 */
#include "test_util.h"

#include <gtest/gtest.h>

namespace klv05::xml {
namespace {

QStringList Names(const TqvXMLNode& node)
{
    QStringList names;
    for (const auto& child : node.Children())
        names << child->Name;
    return names;
}

TEST(Node, LookupsIgnoreCaseAndCountSameNamedChildren)
{
    TqvXMLNode root;
    root.Append("a", "1");
    root.Append("B");
    root.Append("A", "2");
    root.Append("a", "3", nSpec);
    EXPECT_EQ(root.FindIndex("A"), 0);
    // The number counts matches and the result is a position: the nodes named a sit at 0, 2 and 3,
    // so match 1 is at 2.
    EXPECT_EQ(root.FindIndex("a", 1), 2);
    EXPECT_EQ(root.FindIndex("a", 2), 3);
    // With the type filter on, other types are not counted, so the third a becomes match 0.
    EXPECT_EQ(root.FindIndex("a", 0, nSpec, true), 3);
    EXPECT_EQ(root.FindIndex("a", 3), -1);
    EXPECT_EQ(root.FindIndex("c"), -1);
    EXPECT_EQ(root.NodeByName("b", false), root.NodeByIndex(1));
    EXPECT_EQ(root.NodeByName("a", 1, false)->Value(), "2");
    EXPECT_EQ(root.NodeValueDf("A", QString("x")), "1");
    EXPECT_EQ(root.NodeValueDf("none", "x"), "x");
    // The type of the default picks the conversion: an int default turns the text "1" into the
    // number 1.
    EXPECT_EQ(root.NodeValueDf("a", 9), 1);
    EXPECT_EQ(root.Count(), 4);
    EXPECT_EQ(root.NodeByIndex(4), nullptr);
    EXPECT_EQ(root.NodeByIndex(-1), nullptr);
}

TEST(Node, NodeByNameCreatesOneNodeWhateverNumberWasAsked)
{
    TqvXMLNode root;
    TqvXMLNode* made = root.NodeByName("x", 5, true, nSpecEx);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->NodeType, nSpecEx);
    EXPECT_EQ(root.Count(), 1);
    EXPECT_EQ(&root["x"], made);
    EXPECT_EQ(root.NodeByName("y", false), nullptr);
    EXPECT_EQ(root.Count(), 1);
}

TEST(Node, NodeByPathWalksAndCreates)
{
    TqvXMLNode root;
    // a>2 on a node without any child a: one a is created and returned.
    TqvXMLNode* a = root.NodeByPath("a>2", true);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(root.Count(), 1);
    EXPECT_EQ(root.NodeByIndex(0), a);

    root.Append("b");
    root.Append("b")->Append("c", "second b");
    root.Append("b");
    EXPECT_EQ(root.NodeByPath("b>1\\c", false)->Value(), "second b");
    // A separator at the end of the path adds no further step.
    EXPECT_EQ(root.NodeByPath("B>1\\C\\", false)->Value(), "second b");
    EXPECT_EQ(root.NodeByPath("b>x\\c", false), nullptr); // unreadable number = 0
    EXPECT_EQ(root.NodeByPath("b>7\\c", false), nullptr);
    EXPECT_EQ(root.NodeByPath("", false), &root);
    TqvXMLNode* deep = root.NodeByPath("p\\q\\r", true);
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(root.NodeByPath("p\\q\\r", false), deep);
}

TEST(Node, NodeByAttrMatchesEveryPairIgnoringCase)
{
    TqvXMLNode root;
    TqvXMLNode* first = root.Append("item");
    first->Attr.Append("id", "1");
    TqvXMLNode* second = root.Append("item");
    second->Attr.Append("id", "2");
    second->Attr.Append("ID", "Two & more");
    second->Attr.Append("kind", "x");

    EXPECT_EQ(root.NodeByAttr("ITEM", {"id"}, {"2"}, false), second);
    // The second item has two attributes named id apart from case. The value "2" matched the first
    // of them above and this text matches the other, so every attribute of that name is tried, and
    // against its unescaped value.
    EXPECT_EQ(root.NodeByAttr("item", {"id", "kind"}, {"two & MORE", "X"}, false), second);
    // Lists of different length give null, and even the create flag adds nothing: the count is 3
    // after the one creation below.
    EXPECT_EQ(root.NodeByAttr("item", {"id"}, {"1", "2"}, true), nullptr);
    EXPECT_EQ(root.NodeByAttr("item", {}, {}, false), first);
    EXPECT_EQ(root.NodeByAttr("item", {"id"}, {"3"}, false), nullptr);
    TqvXMLNode* made = root.NodeByAttr("item", {"id", "k"}, {"3", "<v>"}, true);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(root.Count(), 3);
    EXPECT_EQ(made->Attr.AttrValueDf("k", ""), "<v>");
    EXPECT_EQ(made->Attr.AttrByName("k")->ValueRAW, "&lt;v&gt;");
}

TEST(Node, FindNodeSearchesDepthFirstWhenRecursive)
{
    TqvXMLNode root;
    TqvXMLNode* deep = root.Append("a")->Append("b")->Append("target");
    deep->Attr.Append("n", "1");
    TqvXMLNode* later = root.Append("c")->Append("target");
    later->Attr.Append("n", "1");
    EXPECT_EQ(root.FindNode("target", {"n"}, {"1"}, false), nullptr);
    // The node deep lies three levels down and later only two, yet deep wins, because everything
    // under a is searched before c.
    EXPECT_EQ(root.FindNode("target", {"n"}, {"1"}, true), deep);
    EXPECT_EQ(root.FindNode("target", {}, {}, true), deep);
    EXPECT_EQ(root.Count(), 2);
}

TEST(Node, MoveDeleteAndClear)
{
    TqvXMLNode root;
    for (const char* n : {"a", "b", "c", "d"})
        root.Append(n);
    TqvXMLNode* c = root.NodeByIndex(2);
    root.MoveToIndex(c, 0);
    EXPECT_EQ(Names(root), QStringList({"c", "a", "b", "d"}));
    // The index is the final position once the node is taken out, so 3 puts c last among four.
    root.MoveToIndex(c, 3);
    EXPECT_EQ(Names(root), QStringList({"a", "b", "d", "c"}));
    // An index equal to the count, or a node that is not a child here, changes nothing.
    root.MoveToIndex(c, 4);
    TqvXMLNode stranger("x");
    root.MoveToIndex(&stranger, 0);
    EXPECT_EQ(Names(root), QStringList({"a", "b", "d", "c"}));
    root.Delete(7);
    root.DeleteByName("B");
    root.Delete(0);
    EXPECT_EQ(Names(root), QStringList({"d", "c"}));

    root.Name = "keep";
    root.CData = "cdata";
    root.ByteStream = "bytes";
    root.SetValue("v");
    root.Attr.Append("a", 1);
    root.Clear();
    EXPECT_EQ(root.Count(), 0);
    EXPECT_EQ(root.ValueRAW, "");
    EXPECT_EQ(root.Attr.Count(), 0);
    EXPECT_EQ(root.Name, "keep");
    EXPECT_EQ(root.CData, "cdata");
    EXPECT_EQ(root.ByteStream, "bytes");
}

TEST(Node, AppendSetsTypedValues)
{
    TqvXMLNode root;
    EXPECT_EQ(root.Append("s", "a<b")->ValueRAW, "a&lt;b");
    EXPECT_EQ(root.Append("b", true)->ValueRAW, "T");
    // uint8_t is a character type in C++, so this guards against the value being stored as a
    // character.
    EXPECT_EQ(root.Append("i", uint8_t(200))->ValueRAW, "200");
    EXPECT_EQ(root.Append("l", int64_t(-3000000000))->ValueInt(), -3000000000LL);
    {
        test::ScopedLocale c(QLocale::c());
        EXPECT_EQ(root.Append("d", 2.5)->ValueRAW, "2.5");
    }
    EXPECT_EQ(root.Append("t", nComment)->NodeType, nComment);
}

TEST(Attrs, AppendAlwaysAddsAndLookupsTakeTheNthMatch)
{
    TqvXMLAttrs attrs;
    attrs.Append("a", "1");
    attrs.Append("A", int64_t(2));
    attrs.Append("b", false);
    EXPECT_EQ(attrs.Count(), 3);
    EXPECT_EQ(attrs.FindIndex("a", 1), 1);
    EXPECT_EQ(attrs.AttrByName("a", 1, false)->ValueInt(), 2);
    EXPECT_EQ(attrs.AttrByName("a", 2, false), nullptr);
    EXPECT_EQ(attrs.AttrValueDf("b", true), false);
    EXPECT_EQ(attrs.AttrValueDf("a", 0.0), 1.0);
    EXPECT_EQ(attrs.AttrValueDf("none", 7), 7);
    EXPECT_EQ(attrs.Count(), 3);
    // Indexing a missing name adds an empty attribute, whereas AttrValueDf above left the count at
    // 3.
    EXPECT_EQ(attrs["new"].ValueRAW, "");
    EXPECT_EQ(attrs.Count(), 4);
    // Deletes the first match only: the entry with "1" goes and the one with "2" moves to index 0.
    attrs.DeleteByName("A");
    EXPECT_EQ(attrs.AttrByIndex(0)->ValueRAW, "2");
    attrs.Delete(-1);
    attrs.Delete(3);
    EXPECT_EQ(attrs.Count(), 3);
    EXPECT_EQ(attrs.AttrByIndex(3), nullptr);
}

} // namespace
} // namespace klv05::xml
