/*
 * Moves the port assignments as one unparsed string between the caller and a node of the settings
 * tree.
 */
#include "storage/port_assignments.h"

#include "storage/QVDataStorageXML.h"

namespace klv05::storage {
namespace {

// Both names locate stored data: changing either leaves earlier assignments unread.
const QString kSection = QStringLiteral("PortMap");
const QString kAssignments = QStringLiteral("Assignments");

} // namespace

QString ReadPortAssignments(TQVDataStorageXml_WspolnyXML& store)
{
    const xml::TqvXMLNode* section = store.Xml().NodeByName(kSection, false);
    // A missing section ends the lookup here, before it is dereferenced.
    const xml::TqvXMLNode* node = section ? section->NodeByName(kAssignments) : nullptr;
    return node ? node->Value() : QString();
}

void WritePortAssignments(TQVDataStorageXml_WspolnyXML& store, const QString& text)
{
    store.GetSekcjaNode(kSection)->ByName(kAssignments).SetValue(text);
}

} // namespace klv05::storage
