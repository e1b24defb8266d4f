/*
 * Turns UTF-16LE text into a node tree by recursive descent. ParseLevel gathers the text and tags
 * of one element, ReadTag builds a node with its attributes and first text, and ParseLevel calls
 * itself for the content until ReadEndTag closes the level. FPos is the only moving state and
 * never goes back, so every helper must leave it just behind what it consumed. Failures travel up
 * as Level values, and with AllowNoEndTag an enclosing element can absorb one. The repair in
 * NodeTreeAccess is a separate pass over the finished tree.
 */
#include "xml/parser.h"

#include "xml/escape.h"

#include <QtEndian>

#include <optional>

namespace klv05::xml {

// The repair pass rebuilds child lists in one go, so it needs the list itself.
struct NodeTreeAccess
{
    // Works from the bottom up, so a child's own list is already flattened when it is lifted. If a
    // holds b and b holds c, all without end tag, a's list first becomes b, c and then the
    // parent's becomes a, b, c.
    static void MoveUp(TqvXMLNode& node)
    {
        auto& children = node.FChildren;
        bool anyToMove = false;
        for (const auto& child : children) {
            MoveUp(*child);
            anyToMove = anyToMove || (!child->HasEndTag && !child->FChildren.empty());
        }
        if (!anyToMove)
            return;
        std::vector<std::unique_ptr<TqvXMLNode>> rebuilt;
        for (auto& child : children) {
            // Taken out before the child itself is moved, because `child` is null from then on.
            std::vector<std::unique_ptr<TqvXMLNode>> moved;
            if (!child->HasEndTag)
                moved.swap(child->FChildren);
            rebuilt.push_back(std::move(child));
            for (auto& m : moved)
                rebuilt.push_back(std::move(m));
        }
        children = std::move(rebuilt);
    }
};

namespace detail {
namespace {

// Takes an int so that the -1 from At() counts as not white, which stops SkipWhite at the end of
// the text.
bool IsWhite(int c)
{
    return c == 9 || c == 10 || c == 13 || c == 32;
}

bool IsQuote(QChar c)
{
    return c == u'"' || c == u'\'';
}

int AsciiUpper(int c)
{
    return c >= 'a' && c <= 'z' ? c - 32 : c;
}

// Walks the text by byte offset: the raw bytes of nByteData nodes may leave the
// following text at an odd offset, and it must read on from there.
class Parser
{
public:
    Parser(QByteArrayView text, qsizetype start, const ParseOptions& options)
        : FData(reinterpret_cast<const uchar*>(text.data())), FSize(text.size()), FPos(start),
          FOptions(options)
    {
    }

    // A default Level means success. A failure with endTag set can still be absorbed by an
    // enclosing element of that name; one without it ends the whole parse.
    struct Level
    {
        ParseResult result = ParseResult::Ok;
        // The end tag that ended the level with failure, when it was a whole one.
        std::optional<QString> endTag;
    };

    Level ParseLevel(TqvXMLNode& element, int depth);

private:
    enum class TagResult { Node, NoNode, Error };

    // Code unit k places ahead, -1 past the end.
    int At(qsizetype k = 0) const
    {
        // Both bytes of a unit must exist, so a lone last byte counts as the end: with FSize 5 and
        // FPos 4, At() gives -1 and AtEnd() is true.
        const qsizetype q = FPos + 2 * k;
        return q >= 0 && q + 1 < FSize ? FData[q] | (FData[q + 1] << 8) : -1;
    }
    bool AtEnd() const { return FPos + 1 >= FSize; }
    void Skip(qsizetype units) { FPos += 2 * units; }
    void SkipWhite()
    {
        while (IsWhite(At()))
            Skip(1);
    }
    QString Slice(qsizetype from, qsizetype to) const
    {
        const qsizetype count = (to - from) / 2;
        QString s(count, Qt::Uninitialized);
        // The units may start at an odd address, which qFromLittleEndian accepts and a cast to
        // char16_t* would not.
        qFromLittleEndian<char16_t>(FData + from, count, s.data());
        return s;
    }
    // Stops in front of the unit that satisfies `stop` or at the end of the text; callers tell the
    // two apart with AtEnd().
    template <class Stop>
    QString ReadUntil(Stop stop)
    {
        const qsizetype from = FPos;
        while (!AtEnd() && !stop(At()))
            Skip(1);
        return Slice(from, FPos);
    }
    // The text up to `terminator` (all of the rest when it is missing), which is skipped.
    QString ReadUpTo(QLatin1StringView terminator);
    bool MatchesNoCase(qsizetype k, QLatin1StringView what) const;

    TagResult ReadTag(TqvXMLNode& element, std::unique_ptr<TqvXMLNode>& node, bool& selfClosed);
    bool ReadAttributes(TqvXMLNode& node, bool& selfClosed);
    void ReadAfterTag(TqvXMLNode& node);
    Level ReadEndTag(TqvXMLNode& element);

    const uchar* FData;
    qsizetype FSize;
    qsizetype FPos;
    const ParseOptions& FOptions;
};

QString Parser::ReadUpTo(QLatin1StringView terminator)
{
    const qsizetype from = FPos;
    while (!AtEnd() && !MatchesNoCase(0, terminator))
        Skip(1);
    const QString text = Slice(from, FPos);
    if (!AtEnd())
        Skip(terminator.size());
    return text;
}

bool Parser::MatchesNoCase(qsizetype k, QLatin1StringView what) const
{
    // Needs no length check: past the end At() gives -1, which equals no character.
    for (qsizetype i = 0; i < what.size(); ++i)
        if (AsciiUpper(At(k + i)) != AsciiUpper(what[i].unicode()))
            return false;
    return true;
}

// Alternates between text and tag until the element's end tag or the end of the text. Running out
// of text is Ok, even with elements still open; those just never get HasEndTag set here.
Parser::Level Parser::ParseLevel(TqvXMLNode& element, int depth)
{
    for (;;) {
        QString text = ReadUntil([](int c) { return c == '<'; });
        if (FOptions.TrimData)
            text = TrimControls(text);
        // Appended, because ReadAfterTag has already stored the text up to the first child. An
        // element with x, a closed child and then y ends up with "xy".
        if (!text.isEmpty())
            element.ValueRAW += text;
        if (AtEnd())
            return {};
        Skip(1);
        if (At() == '/')
            return ReadEndTag(element);

        std::unique_ptr<TqvXMLNode> node;
        bool selfClosed = false;
        const TagResult tag = ReadTag(element, node, selfClosed);
        if (tag == TagResult::Error)
            return {ParseResult::Failed, std::nullopt};
        if (tag == TagResult::Node) {
            const TqvXMLNodeType type = node->NodeType;
            // Comments and declarations have no end tag; descending into one would swallow its
            // following siblings as children.
            const bool hasContent = type != nComment && type != nSpec && type != nSpecEx
                                    && !selfClosed && !FOptions.ParseOnlyInfoNode;
            Level child;
            if (hasContent) {
                // The root's level has depth 0, so kMaxNestingDepth is the deepest level entered.
                // This bounds the recursion, and with it the use of the call stack.
                if (depth >= kMaxNestingDepth)
                    return {ParseResult::Failed, std::nullopt};
                child = ParseLevel(*node, depth + 1);
            }
            bool skip = false;
            bool abort = child.result == ParseResult::Aborted;
            // The callback sees the node with its content already read, even when that content
            // ended in a failure. After an abort further down it is not called again.
            if (!abort && FOptions.OnParseNode && *FOptions.OnParseNode)
                (*FOptions.OnParseNode)(*node, skip, abort);
            // Added before an abort or failure is handed on, so the part read so far stays in the
            // tree. A skipped node is destroyed with everything below it.
            if (!skip)
                element.Add(std::move(node));
            if (abort)
                return {ParseResult::Aborted, std::nullopt};
            if (child.result == ParseResult::Failed) {
                // Example: b is open inside a when the end tag of a arrives. The level of b fails
                // with endTag "a"; the level of a finds its own name, closes a and reports
                // success. b stays without end tag, which is what MoveUp looks for. A name that
                // fits no open element travels up to the root and fails the parse.
                if (FOptions.AllowNoEndTag && child.endTag
                    && child.endTag->compare(element.Name, Qt::CaseInsensitive) == 0) {
                    element.HasEndTag = true;
                    return {};
                }
                return child;
            }
        }
        // The first tag decides, whatever its kind.
        if (FOptions.ParseOnlyInfoNode)
            return {};
        // Happens even with TrimData off, so indentation between siblings does not become text of
        // the parent.
        SkipWhite();
    }
}

// At the "/" of an end tag. A text that stops inside the tag ends the level like any
// other end of text.
Parser::Level Parser::ReadEndTag(TqvXMLNode& element)
{
    Skip(1);
    const QString name = ReadUntil([](int c) { return IsWhite(c) || c == '>'; });
    SkipWhite();
    if (AtEnd())
        return {};
    if (At() != '>')
        return {ParseResult::Failed, std::nullopt};
    Skip(1);
    // An end tag without a name closes whichever element is open.
    if (name.isEmpty() || name.compare(element.Name, Qt::CaseInsensitive) == 0) {
        element.HasEndTag = true;
        return {};
    }
    // The tag is fully consumed by now, so an enclosing level that accepts the name can read
    // straight on.
    return {ParseResult::Failed, name};
}

// After the "<" of anything but an end tag.
Parser::TagResult Parser::ReadTag(TqvXMLNode& element, std::unique_ptr<TqvXMLNode>& node,
                                  bool& selfClosed)
{
    TqvXMLNodeType type = nNormal;
    if (At() == '!') {
        if (MatchesNoCase(1, QLatin1StringView("[CDATA["))) {
            // Passes the "!" and the seven characters of "[CDATA[". The section belongs to the
            // surrounding element and replaces an earlier one there.
            Skip(8);
            element.CData = ReadUpTo(QLatin1StringView("]]>"));
            return TagResult::NoNode;
        }
        if (At(1) == '-' && At(2) == '-') {
            Skip(3);
            node = std::make_unique<TqvXMLNode>(QString(), nComment);
            // Comment text is not escaped in the file, so it goes through SetValue, unlike element
            // text, which is kept in ValueRAW as read.
            node->SetValue(TrimControls(ReadUpTo(QLatin1StringView("-->"))));
            return TagResult::Node;
        }
        type = nSpecEx;
        Skip(1);
    } else if (At() == '?') {
        type = nSpec;
        Skip(1);
    } else if (At() == '&') {
        type = nByteData;
        Skip(1);
    }
    node = std::make_unique<TqvXMLNode>(QString(), type);
    node->Name = ReadUntil([](int c) { return IsWhite(c) || c == '/' || c == '>'; });
    SkipWhite();
    if (At() == '/') {
        if (At(1) != '>')
            return TagResult::Error;
        Skip(2);
        selfClosed = true;
    } else if (At() == '>') {
        Skip(1);
    } else if (!AtEnd() && !ReadAttributes(*node, selfClosed)) {
        return TagResult::Error;
    }
    ReadAfterTag(*node);
    return TagResult::Node;
}

// False means a malformed attribute: "=" without a quote, a value without closing quote, or a
// stray "?". Text that ends between attributes is accepted. Each pass consumes something, since a
// token can only be empty in front of "=", so the loop ends.
bool Parser::ReadAttributes(TqvXMLNode& node, bool& selfClosed)
{
    for (;;) {
        SkipWhite();
        if (AtEnd())
            return true;
        if (At() == '>') {
            Skip(1);
            return true;
        }
        if (At() == '/' && At(1) == '>') {
            Skip(2);
            selfClosed = true;
            return true;
        }
        const QString token = ReadUntil([](int c) { return IsWhite(c) || c == '=' || c == '>'; });
        // ReadUntil does not stop at "?", so the mark that closes a declaration arrives as a token
        // of its own after white space or a quoted value.
        if (node.NodeType == nSpec && token == u"?") {
            if (At() != '>')
                return false;
            Skip(1);
            return true;
        }
        auto attr = std::make_unique<TqvXMLAttr>();
        SkipWhite();
        if (At() == '=') {
            Skip(1);
            SkipWhite();
            if (At() != '"' && At() != '\'')
                return false;
            Skip(1);
            // Up to a quote of either kind, whichever opened the value.
            attr->ValueRAW = ReadUntil([](int c) { return c == '"' || c == '\''; });
            if (AtEnd())
                return false;
            Skip(1);
            attr->Name = TrimControls(token);
        } else if (token.size() >= 2 && IsQuote(token.front()) && IsQuote(token.back())) {
            // A quoted token without "=" becomes an attribute with an empty name, as in a DOCTYPE
            // declaration.
            attr->ValueRAW = token.mid(1, token.size() - 2);
        } else {
            attr->Name = TrimControls(token);
        }
        node.Attr.Add(std::move(attr));
    }
}

void Parser::ReadAfterTag(TqvXMLNode& node)
{
    if (node.NodeType == nByteData) {
        // Raw bytes behind a 32-bit little-endian count; only UTF-16 input keeps them.
        if (FSize - FPos < 4) {
            FPos = FSize;
            return;
        }
        const quint32 length = qFromLittleEndian<quint32>(FData + FPos);
        FPos += 4;
        // With 10 bytes left, a count of 10 is read and a count of 11 gives up the rest of the
        // text, leaving ByteStream empty.
        if (length <= quint64(FSize - FPos)) {
            node.ByteStream = QByteArray(reinterpret_cast<const char*>(FData + FPos), length);
            FPos += length;
        } else {
            FPos = FSize;
        }
        return;
    }
    if (FOptions.TrimData)
        SkipWhite();
    const QString text = ReadUntil([](int c) { return c == '<'; });
    node.ValueRAW = FOptions.TrimData ? TrimControls(text) : text;
}

} // namespace

ParseResult ParseUtf16(QByteArrayView text, qsizetype start, TqvXMLNode& root,
                       const ParseOptions& options)
{
    Parser parser(text, start, options);
    return parser.ParseLevel(root, 0).result;
}

void MoveUpChildrenOfUnclosed(TqvXMLNode& root)
{
    NodeTreeAccess::MoveUp(root);
}

} // namespace detail
} // namespace klv05::xml
