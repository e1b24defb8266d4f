#ifndef KLV05_STORAGE_PORT_ASSIGNMENTS_H
#define KLV05_STORAGE_PORT_ASSIGNMENTS_H

// The COM numbers that adapters keep between runs, in the settings file: the port map's
// assignments as its text ("2=/dev/serial/by-id/usb-...,3=/dev/ttyACM0"), under
// <PortMap><Assignments>.

#include <QString>

namespace klv05::storage {

class TQVDataStorageXml_WspolnyXML;

// Empty when the file holds none.
QString ReadPortAssignments(TQVDataStorageXml_WspolnyXML& store);
void WritePortAssignments(TQVDataStorageXml_WspolnyXML& store, const QString& text);

} // namespace klv05::storage

#endif
