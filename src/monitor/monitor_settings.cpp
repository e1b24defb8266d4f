/*
 * Saves the monitor window's settings as XML text and reads them back. Both directions work on a
 * "DebugForm" node with one child per value and a nested "MarkeryDef" node for the marker texts.
 * The node names are the stored format, so they must be the same in the writer and the reader, and
 * renaming one loses that value from settings already saved. Missing values are treated in two
 * ways: numbers and flags keep what the caller had, texts become empty.
 */
#include "monitor/monitor_settings.h"

#include "xml/qvXML.h"

namespace klv05::monitor {
namespace {

void WriteBool(xml::TqvXMLNode& n, const char* name, bool v)
{
    n.Append(QString::fromLatin1(name), v);
}

void WriteText(xml::TqvXMLNode& n, const char* name, const QString& v)
{
    n.Append(QString::fromLatin1(name), v);
}

void ReadBool(const xml::TqvXMLNode& n, const char* name, bool& v)
{
    // The current value is passed as the default, so v doubles as input and must be initialised by
    // the caller.
    v = n.NodeValueDf(QString::fromLatin1(name), v);
}

void ReadInt(const xml::TqvXMLNode& n, const char* name, int& v)
{
    // Read in 64 bits so that a number too large for int can be recognised: 3000000000 leaves v
    // unchanged instead of being narrowed.
    const int64_t r = n.NodeValueDf(QString::fromLatin1(name), int64_t(v));
    if (r >= INT32_MIN && r <= INT32_MAX)
        v = int(r);
}

// Unlike the two readers above, this one does not keep the old text: a null node clears v, and the
// default for a missing value is an empty string.
void ReadText(const xml::TqvXMLNode* n, const char* name, QString& v)
{
    v = n ? n->NodeValueDf(QString::fromLatin1(name), QString()) : QString();
}

} // namespace

QString WriteMonitorSettings(const TMonitorSettings& u)
{
    xml::TqvXML doc(true);
    doc.SetSaveEmptyNode(true);
    // The node belongs to doc, so this reference is good only while doc exists.
    xml::TqvXMLNode& n = *doc.Append(QStringLiteral("DebugForm"));
    n.Append(QStringLiteral("Left"), u.Left);
    n.Append(QStringLiteral("Top"), u.Top);
    n.Append(QStringLiteral("Width"), u.Width);
    n.Append(QStringLiteral("Height"), u.Height);
    WriteBool(n, "cbUstNewest", u.UstNewest);
    WriteBool(n, "cbStayOnTop", u.StayOnTop);
    WriteBool(n, "cbFiltr", u.Filtr);
    const TFilterSettings& f = u.Filtry;
    WriteBool(n, "cbFiltrTx", f.Tx);
    WriteBool(n, "cbFiltrTxWymAkc", f.TxWymAkc);
    WriteBool(n, "cbFiltrTxAdres", f.TxAddress.Enabled);
    WriteBool(n, "cbFiltrTxKmd", f.TxKmd.Enabled);
    WriteBool(n, "cbFiltrTxIleD", f.TxIleD.Enabled);
    WriteBool(n, "cbFiltrTxD", f.TxD.Enabled);
    WriteText(n, "eFiltrTxAdres", f.TxAddress.Maska);
    WriteText(n, "eFiltrTxKmd", f.TxKmd.Maska);
    WriteText(n, "eFiltrTxIleD", f.TxIleD.Maska);
    WriteText(n, "eFiltrTxD", f.TxD.Maska);
    WriteBool(n, "cbFiltrRx", f.Rx);
    WriteBool(n, "cbFiltrRxEvent", f.RxEvent.Enabled);
    WriteBool(n, "cbFiltrRxAdres", f.RxAddress.Enabled);
    WriteBool(n, "cbFiltrRxKmd", f.RxKmd.Enabled);
    WriteBool(n, "cbFiltrRxIleD", f.RxIleD.Enabled);
    WriteBool(n, "cbFiltrRxD", f.RxD.Enabled);
    // The mask's name ends in "Ev" while its check box is "cbFiltrRxEvent"; the reader uses the
    // same uneven pair.
    WriteText(n, "eFiltrRxEv", f.RxEvent.Maska);
    WriteText(n, "eFiltrRxAdres", f.RxAddress.Maska);
    WriteText(n, "eFiltrRxKmd", f.RxKmd.Maska);
    WriteText(n, "eFiltrRxIleD", f.RxIleD.Maska);
    WriteText(n, "eFiltrRxD", f.RxD.Maska);
    WriteBool(n, "cbMarkeryDef", u.MarkeryDef);
    // "cbMarkeryDef" is the flag, "MarkeryDef" the node with the texts; array places 0 to 3 are
    // stored as m1 to m4.
    xml::TqvXMLNode& m = *n.Append(QStringLiteral("MarkeryDef"));
    for (int i = 0; i < 4; ++i)
        m.Append(QStringLiteral("m%1").arg(i + 1), u.Markery[size_t(i)]);
    WriteBool(n, "cbOznaczReset", u.OznaczReset);
    WriteBool(n, "cbOznaczError", u.OznaczError);
    return doc.SaveToString();
}

// Fill u with defaults before the call. If the text is empty, does not load or has no "DebugForm"
// node, the position, size and flags in u stay as they were, while all masks and marker texts are
// cleared.
void ReadMonitorSettings(const QString& Tekst, TMonitorSettings& u)
{
    // n and m point into this document, so it has to live until the last read.
    xml::TqvXML doc(true);
    const xml::TqvXMLNode* n = nullptr;
    if (!Tekst.isEmpty() && doc.LoadFromString(Tekst))
        n = doc.MainNode().NodeByName(QStringLiteral("DebugForm"));
    TFilterSettings& f = u.Filtry;
    if (n) {
        ReadInt(*n, "Left", u.Left);
        ReadInt(*n, "Top", u.Top);
        ReadInt(*n, "Width", u.Width);
        ReadInt(*n, "Height", u.Height);
        ReadBool(*n, "cbUstNewest", u.UstNewest);
        ReadBool(*n, "cbStayOnTop", u.StayOnTop);
        ReadBool(*n, "cbFiltr", u.Filtr);
        ReadBool(*n, "cbFiltrTx", f.Tx);
        ReadBool(*n, "cbFiltrTxWymAkc", f.TxWymAkc);
        ReadBool(*n, "cbFiltrTxAdres", f.TxAddress.Enabled);
        ReadBool(*n, "cbFiltrTxKmd", f.TxKmd.Enabled);
        ReadBool(*n, "cbFiltrTxIleD", f.TxIleD.Enabled);
        ReadBool(*n, "cbFiltrTxD", f.TxD.Enabled);
        ReadBool(*n, "cbFiltrRx", f.Rx);
        ReadBool(*n, "cbFiltrRxEvent", f.RxEvent.Enabled);
        ReadBool(*n, "cbFiltrRxAdres", f.RxAddress.Enabled);
        ReadBool(*n, "cbFiltrRxKmd", f.RxKmd.Enabled);
        ReadBool(*n, "cbFiltrRxIleD", f.RxIleD.Enabled);
        ReadBool(*n, "cbFiltrRxD", f.RxD.Enabled);
        ReadBool(*n, "cbMarkeryDef", u.MarkeryDef);
        ReadBool(*n, "cbOznaczReset", u.OznaczReset);
        ReadBool(*n, "cbOznaczError", u.OznaczError);
    }
    // The texts are read outside the block above because they must be cleared even when there is
    // no node.
    ReadText(n, "eFiltrTxAdres", f.TxAddress.Maska);
    ReadText(n, "eFiltrTxKmd", f.TxKmd.Maska);
    ReadText(n, "eFiltrTxIleD", f.TxIleD.Maska);
    ReadText(n, "eFiltrTxD", f.TxD.Maska);
    ReadText(n, "eFiltrRxEv", f.RxEvent.Maska);
    ReadText(n, "eFiltrRxAdres", f.RxAddress.Maska);
    ReadText(n, "eFiltrRxKmd", f.RxKmd.Maska);
    ReadText(n, "eFiltrRxIleD", f.RxIleD.Maska);
    ReadText(n, "eFiltrRxD", f.RxD.Maska);
    // Without this node m is null, and ReadText then empties all four markers.
    const xml::TqvXMLNode* m = n ? n->NodeByName(QStringLiteral("MarkeryDef")) : nullptr;
    // The temporary Latin-1 name lives until the ReadText call ends, which is as long as its
    // pointer is used.
    for (int i = 0; i < 4; ++i)
        ReadText(m, QStringLiteral("m%1").arg(i + 1).toLatin1().constData(), u.Markery[size_t(i)]);
}

} // namespace klv05::monitor
