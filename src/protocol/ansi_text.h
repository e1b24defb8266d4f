#ifndef KLV05_PROTOCOL_ANSI_TEXT_H
#define KLV05_PROTOCOL_ANSI_TEXT_H

// Text fields of device records hold single-byte text in the system's ANSI code page
// (Windows-1250, converted by xml/ansi_codepage.h), in a fixed-size field.

#include <QString>

#include <cstdint>
#include <span>

namespace klv05::protocol {

// The characters of `field` up to the first terminator byte (0x00, and 0xFF when
// stopAtFF) or the field's end.
QString AnsiFieldToText(std::span<const uint8_t> field, bool stopAtFF = true);

// The first field.size() characters of `text` into `field`, the rest 0. Characters the
// code page lacks become '?'.
void TextToAnsiField(const QString& text, std::span<uint8_t> field);

} // namespace klv05::protocol

#endif
