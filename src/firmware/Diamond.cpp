#include "firmware/Diamond.h"

#include "firmware/crc_32.h"

#include <QIODevice>

#include <algorithm>
#include <bit>
#include <chrono>
#include <numeric>
#include <vector>

namespace klv05::firmware {

namespace {

using Box = std::array<uint8_t, 256>;

// Draws the numbers that shuffle the boxes: a CRC-32 register fed with the key bytes
// (each passed through the previous box once there is one) and, after every pass over
// the key, with its length.
class KeyGenerator
{
public:
    explicit KeyGenerator(QByteArrayView key) : FKey(key) {}

    // 0..max
    unsigned Next(unsigned max, const Box* prevBox)
    {
        if (max == 0)
            return 0;
        // The smallest all-ones number not below max.
        const unsigned mask = std::bit_ceil(max + 1) - 1;
        unsigned tries = 0;
        unsigned v = 0;
        do {
            const auto b = static_cast<uint8_t>(FKey[FIndex++]);
            FAcc = Crc32Step(FAcc, prevBox != nullptr ? (*prevBox)[b] : b);
            if (FIndex >= FKey.size()) {
                FIndex = 0;
                const auto len = static_cast<uint32_t>(FKey.size());
                FAcc = Crc32Step(FAcc, uint8_t(len & 0xFFu));
                FAcc = Crc32Step(FAcc, uint8_t((len >> 8) & 0xFFu));
            }
            v = FAcc & mask;
            // Long runs of rejections end by folding the value into range.
            if (++tries > 97 && v > max)
                v -= max;
        } while (v > max);
        return v;
    }

private:
    QByteArrayView FKey;
    qsizetype FIndex = 0;
    uint32_t FAcc = 0xFFFFFFFFu;
};

// Output byte i takes bit b from input byte (i + b) mod 16.
TCipherBlock Permute(const TCipherBlock& in)
{
    TCipherBlock out{};
    for (int i = 0; i < 16; ++i)
        for (int b = 0; b < 8; ++b)
            out[i] |= in[(i + b) & 15] & uint8_t(1u << b);
    return out;
}

TCipherBlock PermuteInverse(const TCipherBlock& in)
{
    TCipherBlock out{};
    for (int i = 0; i < 16; ++i)
        for (int b = 0; b < 8; ++b)
            out[i] |= in[(i - b) & 15] & uint8_t(1u << b);
    return out;
}

// The padding and header of the text operations.
constexpr int kBlock = TDiamond::kBlockSize;

void PutLe32(uint8_t* p, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        p[k] = uint8_t(v >> (8 * k));
}

TCipherBlock BlockAt(QByteArrayView data, qsizetype offset)
{
    TCipherBlock block{};
    std::copy_n(reinterpret_cast<const uint8_t*>(data.data()) + offset, kBlock, block.begin());
    return block;
}

TCipherBlock Xor(const TCipherBlock& a, const TCipherBlock& b)
{
    TCipherBlock out{};
    for (int i = 0; i < kBlock; ++i)
        out[i] = a[i] ^ b[i];
    return out;
}

void Append(QByteArray& out, const TCipherBlock& block)
{
    out.append(reinterpret_cast<const char*>(block.data()), kBlock);
}

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
static_assert(sizeof(kBase64Alphabet) == 65);
constexpr char kBase64End = '.';

int Base64Value(char c)
{
    const char* end = kBase64Alphabet + 64;
    const char* p = std::find(kBase64Alphabet, end, c);
    return p == end ? -1 : int(p - kBase64Alphabet);
}

} // namespace

struct TDiamond::Tables
{
    // s[r][j]: the box of round r for byte position j (position -> value); si its inverse.
    Box s[kRounds][kBlockSize];
    Box si[kRounds][kBlockSize];
};

TDiamond::TDiamond(QObject* owner) : QObject(owner), FTables(std::make_unique<Tables>())
{
    Burn();
}

TDiamond::~TDiamond()
{
    Burn();
}

void TDiamond::SetKey(QByteArrayView user_key)
{
    FKey = user_key.toByteArray();
    const QByteArray key = FKey.isEmpty() ? QByteArray(1, '\0') : FKey;
    KeyGenerator gen(key);
    const Box* prev = nullptr;
    for (int r = 0; r < kRounds; ++r) {
        for (int j = 0; j < kBlockSize; ++j) {
            Box& box = FTables->s[r][j];
            // The positions still empty, ascending; the value n goes into the pos-th.
            std::vector<uint8_t> empty(256);
            std::iota(empty.begin(), empty.end(), uint8_t{0});
            for (int n = 255; n >= 0; --n) {
                const unsigned pos = gen.Next(unsigned(n), prev);
                box[empty[pos]] = uint8_t(n);
                empty.erase(empty.begin() + pos);
            }
            Box& inv = FTables->si[r][j];
            for (int p = 0; p < 256; ++p)
                inv[box[p]] = uint8_t(p);
            prev = &box;
        }
    }
    CFBStart(TCipherBlock{});
}

void TDiamond::Burn()
{
    FKey.fill('\0');
    FKey.clear();
    *FTables = Tables{};
    FKeyStream.fill(0);
    FFeedback.fill(0);
    FPos = 0;
}

TCipherBlock TDiamond::EncryptBlock(const TCipherBlock& PlainText) const
{
    TCipherBlock y{};
    for (int j = 0; j < kBlockSize; ++j)
        y[j] = FTables->s[0][j][PlainText[j]];
    for (int r = 1; r < kRounds; ++r) {
        y = Permute(y);
        for (int j = 0; j < kBlockSize; ++j)
            y[j] = FTables->s[r][j][y[j]];
    }
    return y;
}

TCipherBlock TDiamond::DecryptBlock(const TCipherBlock& CipherText) const
{
    TCipherBlock y{};
    for (int j = 0; j < kBlockSize; ++j)
        y[j] = FTables->si[kRounds - 1][j][CipherText[j]];
    for (int r = kRounds - 2; r >= 0; --r) {
        y = PermuteInverse(y);
        for (int j = 0; j < kBlockSize; ++j)
            y[j] = FTables->si[r][j][y[j]];
    }
    return y;
}

void TDiamond::CFBStart(const TCipherBlock& IV)
{
    FKeyStream = EncryptBlock(IV);
    FFeedback.fill(0);
    FPos = 0;
}

void TDiamond::Cfb(std::span<uint8_t> buffer, bool decrypt)
{
    for (uint8_t& byte : buffer) {
        const uint8_t in = byte;
        const uint8_t out = in ^ FKeyStream[FPos];
        byte = out;
        FFeedback[FPos] = decrypt ? out : in;
        if (++FPos == kBlockSize) {
            FKeyStream = EncryptBlock(FFeedback);
            FPos = 0;
        }
    }
}

void TDiamond::CFBEncrypt(std::span<uint8_t> Buffer)
{
    Cfb(Buffer, false);
}

void TDiamond::CFBDecrypt(std::span<uint8_t> Buffer)
{
    Cfb(Buffer, true);
}

void TDiamond::CFBEncrypt(qsizetype iSize, QByteArray& Buffer)
{
    const qsizetype n = std::clamp<qsizetype>(iSize, 0, Buffer.size());
    Cfb({reinterpret_cast<uint8_t*>(Buffer.data()), size_t(n)}, false);
}

void TDiamond::CFBDecrypt(qsizetype iSize, QByteArray& Buffer)
{
    const qsizetype n = std::clamp<qsizetype>(iSize, 0, Buffer.size());
    Cfb({reinterpret_cast<uint8_t*>(Buffer.data()), size_t(n)}, true);
}

QByteArray TDiamond::EncryptAnsiString(QByteArrayView text) const
{
    QByteArray padded = text.toByteArray();
    const int pad = kBlock - int(padded.size() % kBlock);
    padded.append(pad, char(pad));

    TCipherBlock header{};
    uint32_t sum = 0;
    for (const char c : padded)
        sum += static_cast<uint8_t>(c);
    const auto ticks = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now().time_since_epoch())
                                                 .count());
    PutLe32(header.data(), Crc32Update(0xFFFFFFFFu, padded));
    PutLe32(header.data() + 4, sum);
    PutLe32(header.data() + 8, ticks);

    QByteArray out;
    out.reserve(padded.size() + kBlock);
    const TCipherBlock first = EncryptBlock(header);
    Append(out, first);
    TCipherBlock chain = EncryptBlock(first);
    for (qsizetype off = 0; off < padded.size(); off += kBlock) {
        chain = EncryptBlock(Xor(BlockAt(padded, off), chain));
        Append(out, chain);
    }
    return out;
}

QByteArray TDiamond::DecryptAnsiString(QByteArrayView data) const
{
    const qsizetype whole = data.size() / kBlock * kBlock;
    if (whole < 2 * kBlock)
        return {};
    QByteArray out;
    out.reserve(whole - kBlock);
    TCipherBlock chain = EncryptBlock(BlockAt(data, 0));
    for (qsizetype off = kBlock; off < whole; off += kBlock) {
        const TCipherBlock c = BlockAt(data, off);
        Append(out, Xor(DecryptBlock(c), chain));
        chain = c;
    }
    const int pad = static_cast<uint8_t>(out.back());
    if (pad < 1 || pad > kBlock)
        return {};
    out.chop(pad);
    return out;
}

QByteArray TDiamond::Base64Encode(QByteArrayView data)
{
    QByteArray out;
    out.reserve((data.size() + 2) / 3 * 4 + 1);
    for (qsizetype off = 0; off < data.size(); off += 3) {
        const qsizetype n = std::min<qsizetype>(3, data.size() - off);
        unsigned top = 0;
        for (qsizetype k = 0; k < n; ++k)
            top |= (static_cast<uint8_t>(data[off + k]) >> 6) << (4 - 2 * k);
        out += kBase64Alphabet[top];
        for (qsizetype k = 0; k < n; ++k)
            out += kBase64Alphabet[static_cast<uint8_t>(data[off + k]) & 0x3Fu];
    }
    out += kBase64End;
    return out;
}

std::optional<QByteArray> TDiamond::Base64Decode(QByteArrayView text)
{
    QByteArray out;
    qsizetype i = 0;
    while (true) {
        if (i >= text.size())
            return std::nullopt;
        if (text[i] == kBase64End)
            return out;
        // A group: its first character, then one per byte up to three or the end mark.
        const int top = Base64Value(text[i++]);
        if (top < 0)
            return std::nullopt;
        int n = 0;
        for (; n < 3 && i < text.size() && text[i] != kBase64End; ++n, ++i) {
            const int low = Base64Value(text[i]);
            if (low < 0)
                return std::nullopt;
            out += char(((top >> (4 - 2 * n)) & 3) << 6 | low);
        }
        if (n == 0)
            return std::nullopt;
    }
}

namespace {

// A freshly keyed cipher over all of the data.
void ApplyStream(QByteArray& data, QByteArrayView key, bool decipher)
{
    if (data.isEmpty())
        return;
    TDiamond cipher;
    cipher.SetKey(key);
    if (decipher)
        cipher.CFBDecrypt(data.size(), data);
    else
        cipher.CFBEncrypt(data.size(), data);
}

} // namespace

void EncipherBytes(QByteArray& data, QByteArrayView key)
{
    ApplyStream(data, key, false);
}

void DecipherBytes(QByteArray& data, QByteArrayView key)
{
    ApplyStream(data, key, true);
}

namespace {

bool RewriteStream(QIODevice& stream, QByteArrayView key, void (*apply)(QByteArray&, QByteArrayView))
{
    if (!stream.isReadable() || !stream.isWritable() || !stream.seek(0))
        return false;
    QByteArray data = stream.readAll();
    if (data.isEmpty())
        return stream.atEnd();
    apply(data, key);
    return stream.seek(0) && stream.write(data) == data.size();
}

} // namespace

bool EncipherStream(QIODevice& stream, QByteArrayView key)
{
    return RewriteStream(stream, key, EncipherBytes);
}

bool DecipherStream(QIODevice& stream, QByteArrayView key)
{
    return RewriteStream(stream, key, DecipherBytes);
}

} // namespace klv05::firmware
