#ifndef KLV05_UI_PORT_ICONS_H
#define KLV05_UI_PORT_ICONS_H

// The port dialog's image list, drawn at the size the font asks for.

#include "ui/port_list.h"

#include <QIcon>

namespace klv05::ui {

QIcon PortIconImage(PortIcon icon, int size);

} // namespace klv05::ui

#endif
