// Arbitrary bytes as a change log; the installed version is the input up to its first
// zero byte, the change log what follows.
#include "update/change_log.h"

#include <cstddef>
#include <cstdint>

using namespace klv05::update;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView input(data, qsizetype(size));
    const qsizetype zero = input.indexOf('\0');
    const QString installed = zero < 0 ? QString() : QString::fromLatin1(input.first(zero));
    const QByteArrayView content = zero < 0 ? input : input.sliced(zero + 1);
    volatile qsizetype sink = ReadChangeLog(content, installed).size();
    (void)sink;
    return 0;
}
