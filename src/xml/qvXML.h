#ifndef KLV05_XML_QVXML_H
#define KLV05_XML_QVXML_H

// The XML unit of the system: document model, tolerant parser, fixed-layout writer.
// Include this one header.

#include "xml/conversions.h"
#include "xml/escape.h"
#include "xml/object_io.h"
#include "xml/storage_object.h"
#include "xml/xml_document.h"

#endif
