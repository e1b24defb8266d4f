// Intel HEX: ":" count, address (2 bytes), type, data, checksum, as hexadecimal pairs.

#include "firmware/bloki.h"

#include "framework/file_io.h"

namespace klv05::firmware {

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// A pair that is not hexadecimal counts as 0.
uint8_t Pair(QByteArrayView line, qsizetype at)
{
    const int hi = HexDigit(line[at]);
    const int lo = HexDigit(line[at + 1]);
    return hi < 0 || lo < 0 ? 0 : uint8_t(hi * 16 + lo);
}

enum RecordType : uint8_t {
    kData = 0,
    kEndOfFile = 1,
    kExtendedSegment = 2,
    kExtendedLinear = 4,
};

} // namespace

// Collects the data records of the text as blocks at absolute addresses. Lines that fail a check
// are skipped silently, so the caller gets no sign of them.
void TBloki::ReadHexText(QByteArrayView text)
{
    FItems.clear();
    uint32_t segmentBase = 0;
    uint32_t linearBase = 0;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r')
            ++end;
        const QByteArrayView line = text.sliced(start, end - start);
        // A "\r\n" ending yields an empty line between the two characters, which the length check
        // below drops.
        start = end + 1;
        if (line.size() < 11 || line[0] != ':')
            continue;
        const uint8_t count = Pair(line, 1);
        // A line too short for its count is not a record.
        if (line.size() < 1 + 2 * (5 + qsizetype(count)))
            continue;
        // Holds count, two address bytes, type, data and checksum, hence five bytes beyond the
        // data. A count of 0 still leaves data pointing inside the record.
        std::vector<uint8_t> record(size_t(count) + 5);
        uint8_t sum = 0;
        for (size_t k = 0; k < record.size(); ++k) {
            record[k] = Pair(line, 1 + 2 * qsizetype(k));
            if (k + 1 < record.size())
                sum = uint8_t(sum + record[k]);
        }
        // The checksum is the two's complement of the sum of the other bytes: ":00000001FF" sums
        // to 0x01, and -0x01 as a byte is 0xFF.
        if (uint8_t(-sum) != record.back())
            continue;
        const uint16_t address = uint16_t(record[1] << 8 | record[2]);
        const uint8_t* data = record.data() + 4;
        switch (record[3]) {
        case kData:
            FItems.push_back({address + segmentBase + linearBase, TListaByte(data, data + count)});
            break;
        case kEndOfFile:
            return;
        case kExtendedSegment:
            // The bytes 12 34 give 0x1234 * 16 = 0x12340, added to the data records that follow.
            if (count == 2)
                segmentBase = uint32_t(data[0] << 8 | data[1]) * 16;
            break;
        case kExtendedLinear:
            // The bytes 08 00 give the upper half of the address, 0x08000000.
            if (count == 2)
                linearBase = uint32_t(data[0] << 8 | data[1]) << 16;
            break;
        default:
            break;
        }
    }
}

bool TBloki::CzytajZHex(const QString& NazwaPliku, QString* why)
{
    // Emptied before the file is read, so a failed read leaves no blocks from an earlier file.
    FItems.clear();
    const framework::FileReadResult read = framework::ReadFileAtMost(NazwaPliku, kMaxHexFileBytes);
    if (!read) {
        if (why != nullptr)
            *why = framework::ReadErrorText(read, kMaxHexFileBytes);
        return false;
    }
    ReadHexText(read.bytes);
    return true;
}

} // namespace klv05::firmware
