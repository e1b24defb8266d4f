// Arbitrary bytes into the XML loader. The first byte picks the options:
//   bit 0 AllowNoEndTag, bit 1 ForceUnicodeWithoutID, bit 2 write back and load again,
//   bit 3 no TrimData, bit 4 parse callback that skips and aborts, bit 5 info only,
//   bit 6 write without the byte-order mark.
#include "xml/qvXML.h"

#include <cstddef>
#include <cstdint>

using namespace klv05::xml;

namespace {

// Touches every value view and lookup, so the conversions see the parsed text too. The sum
// only keeps the work from being optimised away; unsigned, so large values wrap.
uint64_t Walk(TqvXMLNode& node)
{
    uint64_t sum = uint64_t(node.ValueInt()) + uint64_t(node.ValueExt() != 0) +
                   uint64_t(node.ValueBool()) + uint64_t(node.Value().size()) +
                   uint64_t(node.CData.size()) + uint64_t(node.ByteStream.size());
    for (const auto& attr : node.Attr)
        sum += uint64_t(attr->Value().size()) + uint64_t(attr->ValueInt());
    if (node.Count() > 0) {
        const QString& first = node.NodeByIndex(0)->Name;
        sum += uint64_t(node.FindIndex(first, 1));
        sum += node.NodeByPath(first + ">1\\" + first, false) != nullptr;
        sum += node.FindNode(first, {first}, {first}, false) != nullptr;
    }
    for (const auto& child : node.Children())
        sum += Walk(*child);
    return sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t flags = data[0];
    const QByteArrayView input(data + 1, qsizetype(size - 1));

    TqvXMLOnParseNode callback;
    if (flags & 16) {
        callback = [](TqvXMLNode& node, bool& skip, bool& abort) {
            skip = node.Name.size() == 1;
            abort = node.Name == u"stop";
        };
    }
    TqvXML doc;
    doc.SetAllowNoEndTag(flags & 1);
    doc.SetTrimData(!(flags & 8));
    doc.LoadFromBytes(input, flags & 2, callback, flags & 32);
    volatile uint64_t sink = Walk(doc.MainNode());

    if (flags & 4) {
        const bool withoutMark = flags & 64;
        const QByteArray written = doc.SaveToBytes(withoutMark);
        TqvXML again;
        again.SetAllowNoEndTag(flags & 1);
        again.LoadFromBytes(written, withoutMark && doc.Unicode());
        sink = sink + Walk(again.MainNode()) + uint64_t(again.SaveToString().size());
    }
    (void)sink;
    return 0;
}
