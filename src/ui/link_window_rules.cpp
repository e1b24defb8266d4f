/*
 * Computes what the link's windows show and store, without keeping any state between calls. The
 * statistics functions turn two counters into texts, and the row functions turn option bits into
 * positions for the settings dialog. The address functions share one numbering, in which row 0 is
 * the lowest address. Layouts go through small XML strings, whose reader accepts missing or bad
 * values and returns them as absent.
 */
#include "ui/link_window_rules.h"

#include "xml/conversions.h"
#include "xml/xml_document.h"

#include <QWidget>

namespace klv05::ui {
namespace {

// These names are used for both writing and reading: after renaming one, strings saved earlier no
// longer give that value.
const QString kDiagLayoutRoot = QStringLiteral("DiagForm");
const QString kKonfLayoutRoot = QStringLiteral("KonfForm");
const QString kLayoutLeft = QStringLiteral("Left");
const QString kLayoutTop = QStringLiteral("Top");
const QString kLayoutStayOnTop = QStringLiteral("cbStayOnTop");

// The layout element of a layout string; nothing when the text does not parse or holds
// another element.
const xml::TqvXMLNode* LayoutRootNode(xml::TqvXML& doc, const QString& text, const QString& root)
{
    // The result is a node of doc, so callers keep doc alive for as long as they use it.
    if (text.isEmpty() || !doc.LoadFromString(text))
        return nullptr;
    return std::as_const(doc.MainNode()).NodeByName(root);
}

std::optional<int> LayoutIntValue(const xml::TqvXMLNode& root, const QString& name)
{
    const xml::TqvXMLNode* node = root.NodeByName(name);
    if (!node)
        return std::nullopt;
    const auto v = xml::TextToInt(node->Value());
    // Checked before narrowing, because a number beyond 32 bits would otherwise turn into some
    // other position.
    if (!v || *v < INT32_MIN || *v > INT32_MAX)
        return std::nullopt;
    return int(*v);
}

} // namespace

QString RetransmissionDifferenceText(uint32_t IleTx, uint32_t IleTxTr)
{
    // Widened to 64 bits before subtracting: counters 10 and 12 give "(+2)", and a stale pair 12
    // and 10 gives "(+-2)" instead of a huge unsigned number.
    return QStringLiteral("(+%1)").arg(int64_t(IleTxTr) - int64_t(IleTx));
}

QString RetransmissionPercentText(uint32_t IleTx, uint32_t IleTxTr)
{
    // With IleTx 10 and IleTxTr 12 this is 2 / 12, shown as "16.67%". The zero test avoids
    // dividing by zero before the first transmission.
    const double share = IleTxTr == 0 ? 0.0 : (double(IleTxTr) - double(IleTx)) / double(IleTxTr) * 100.0;
    return QString::number(share, 'f', 2) + u'%';
}

QString LinkCaption(const QObject& link)
{
    if (const QObject* owner = link.parent())
        return owner->objectName() + u'.' + link.objectName();
    return link.objectName();
}

QWidget* LinkOwnerWindow(const QObject& link)
{
    // Owners that are not widgets are passed over; the first widget found answers with its
    // top-level window.
    for (const QObject* o = link.parent(); o; o = o->parent()) {
        if (const auto* w = qobject_cast<const QWidget*>(o))
            return w->window();
    }
    return nullptr;
}

// With only the second and fourth rows hidden the result is 0, none, 1, none, 2, 2, and
// KonfHiddenRows gives 2. Both walk kKonfRows in order, so the table's order must match the rows
// on the dialog.
std::vector<std::optional<int>> KonfRowShifts(link::TDostepneOpcje visibility)
{
    std::vector<std::optional<int>> shifts;
    int hidden = 0;
    for (const KonfRowDescription& row : kKonfRows) {
        if (visibility.testFlag(row.option)) {
            shifts.emplace_back(hidden);
        } else {
            shifts.emplace_back(std::nullopt);
            ++hidden;
        }
    }
    return shifts;
}

int KonfHiddenRows(link::TDostepneOpcje visibility)
{
    int hidden = 0;
    for (const KonfRowDescription& row : kKonfRows)
        hidden += visibility.testFlag(row.option) ? 0 : 1;
    return hidden;
}

QString AddressItemText(int busAddress, bool hex)
{
    QString text = QStringLiteral("%1").arg(busAddress, 3, 10, QLatin1Char(' '));
    // Address 5 becomes "  5 [0x05]" and 255 becomes "255 [0xFF]"; only the digits are put in
    // upper case, not the "0x".
    if (hex)
        text += QStringLiteral(" [0x") + QString::number(busAddress, 16).toUpper().rightJustified(2, u'0') + u']';
    return text;
}

std::vector<int> AddressList(uint8_t minAddress, uint8_t maxAddress)
{
    std::vector<int> list;
    // The counter is an int because a uint8_t could never exceed a maxAddress of 255 and the loop
    // would not end. A minimum above the maximum gives an empty list.
    for (int a = minAddress; a <= maxAddress; ++a)
        list.push_back(a);
    return list;
}

int AddressRow(uint8_t minAddress, uint8_t maxAddress, uint8_t busAddress)
{
    // In a list from 10 to 20, address 12 is row 2, while address 30 falls back to row 0.
    return busAddress >= minAddress && busAddress <= maxAddress ? busAddress - minAddress : 0;
}

bool IsServiceCode(const QString& typed, const QString& serviceCode, bool serviceAllowed)
{
    // Only the typed text is raised to upper case, so serviceCode itself must hold no lower-case
    // letters. The whole text has to match, not just its end.
    return serviceAllowed && typed.toUpper() == serviceCode;
}

// Unset values are left out altogether, so ReadDiagLayout returns them as unset again.
QString DiagLayoutText(const DiagLayout& layout)
{
    xml::TqvXML doc(true);
    xml::TqvXMLNode* root = doc.Append(kDiagLayoutRoot);
    if (layout.Left)
        root->Append(kLayoutLeft, *layout.Left);
    if (layout.Top)
        root->Append(kLayoutTop, *layout.Top);
    if (layout.StayOnTop)
        root->Append(kLayoutStayOnTop, *layout.StayOnTop);
    return doc.SaveToString();
}

DiagLayout ReadDiagLayout(const QString& text)
{
    xml::TqvXML doc(true);
    DiagLayout layout;
    const xml::TqvXMLNode* root = LayoutRootNode(doc, text, kDiagLayoutRoot);
    if (!root)
        return layout;
    // Each value is read on its own: an unreadable Left does not lose Top.
    layout.Left = LayoutIntValue(*root, kLayoutLeft);
    layout.Top = LayoutIntValue(*root, kLayoutTop);
    if (const xml::TqvXMLNode* node = root->NodeByName(kLayoutStayOnTop))
        layout.StayOnTop = xml::TextToBool(node->Value());
    return layout;
}

QString KonfLayoutText(const KonfLayout& layout)
{
    xml::TqvXML doc(true);
    xml::TqvXMLNode* root = doc.Append(kKonfLayoutRoot);
    if (layout.Left)
        root->Append(kLayoutLeft, *layout.Left);
    if (layout.Top)
        root->Append(kLayoutTop, *layout.Top);
    return doc.SaveToString();
}

KonfLayout ReadKonfLayout(const QString& text)
{
    xml::TqvXML doc(true);
    KonfLayout layout;
    // The root name keeps the two kinds of layout apart: a DiagForm string read here gives an
    // empty layout, although Left and Top have the same names in both.
    if (const xml::TqvXMLNode* root = LayoutRootNode(doc, text, kKonfLayoutRoot)) {
        layout.Left = LayoutIntValue(*root, kLayoutLeft);
        layout.Top = LayoutIntValue(*root, kLayoutTop);
    }
    return layout;
}

} // namespace klv05::ui
