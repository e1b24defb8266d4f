#ifndef KLV05_UPDATE_INFLATE_H
#define KLV05_UPDATE_INFLATE_H

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>

namespace klv05::update {

// One zlib stream (header, deflate data, Adler-32) inflated; nothing when the stream is
// damaged, incomplete, followed by more bytes, or would inflate beyond maxBytes.
std::optional<QByteArray> InflateZlib(QByteArrayView packed, int64_t maxBytes);

} // namespace klv05::update

#endif
