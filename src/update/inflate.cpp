/*
 * Inflates a zlib stream in chunks of 64 KiB while holding the result to a size limit.
 */
#include "update/inflate.h"

#include <zlib.h>

namespace klv05::update {

std::optional<QByteArray> InflateZlib(QByteArrayView packed, int64_t maxBytes)
{
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        return std::nullopt;
    QByteArray out;
    char chunk[1 << 16];
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    zs.avail_in = uInt(packed.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(chunk);
        zs.avail_out = sizeof chunk;
        rc = inflate(&zs, Z_NO_FLUSH);
        const qsizetype got = qsizetype(sizeof chunk - zs.avail_out);
        // Checked before appending, so out never exceeds maxBytes; a result of exactly maxBytes
        // passes.
        if (int64_t(out.size()) + got > maxBytes) {
            rc = Z_MEM_ERROR;
            break;
        }
        out.append(chunk, got);
        if (rc == Z_BUF_ERROR && zs.avail_in == 0)
            break; // input ended before the stream did
    }
    // inflate stops at the stream's end and leaves later bytes in avail_in, which is how trailing
    // data shows.
    const bool ok = rc == Z_STREAM_END && zs.avail_in == 0;
    inflateEnd(&zs);
    if (!ok)
        return std::nullopt;
    return out;
}

} // namespace klv05::update
