#ifndef KLV05_PROTOCOL_QVADRIS_H
#define KLV05_PROTOCOL_QVADRIS_H

// The AdrIS protocol core in one include: packets and results (paczka.h), the frame codec
// (frame_codec.h), command codes (commands.h), request builders (builders.h), device
// records (records.h) and the values shared with the module's firmware
// (firmware_shared.h).
//
// The link's class functions (PodajTekstEventu, SLAVE_KodujPaczke, SLAVE_DekodujPaczke
// and every PodajPaczke_/PodajPaczkeRec_/PodajPaczki_ builder) need no link instance, so
// they are free functions of klv05::protocol. The link class TQVAdrIS lives in the same
// namespace and calls them unqualified; other code writes protocol::PodajPaczke_ClrError(a).

#include "protocol/builders.h"
#include "protocol/commands.h"
#include "protocol/firmware_shared.h"
#include "protocol/frame_codec.h"
#include "protocol/paczka.h"
#include "protocol/protocol_error.h"
#include "protocol/records.h"

#endif
