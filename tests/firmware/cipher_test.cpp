#include "firmware/Diamond.h"
#include "firmware/crc_32.h"

#include <QBuffer>
#include <QFile>
#include <QVariant>

#include <gtest/gtest.h>

#include <vector>

namespace klv05::firmware {
namespace {

TEST(Crc32, KnownChecksums)
{
    EXPECT_EQ(Crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(Crc32(""), 0u);
    EXPECT_EQ(Crc32("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
    // The raw register, as the key schedule and the text header use it.
    EXPECT_EQ(Crc32Update(0xFFFFFFFFu, "123456789"), ~0xCBF43926u);
    EXPECT_EQ(Crc32Update(Crc32Update(0xFFFFFFFFu, "1234"), "56789"), ~0xCBF43926u);
}

struct Vector
{
    bool block = false;
    QByteArray key, plain, cipher;
};

// BLOCK text | key | plain | cipher, STREAM key | plain | cipher (hex).
std::vector<Vector> ReadVectors()
{
    std::vector<Vector> out;
    QFile file(QStringLiteral(KLV05_TEST_DATA "/firmware/diamond2.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return out;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        const bool block = line.startsWith("BLOCK ");
        if (!block && !line.startsWith("STREAM "))
            continue;
        QList<QByteArray> f = line.mid(line.indexOf(' ') + 1).split('|');
        if (block)
            f.removeFirst();
        if (f.size() != 3)
            continue;
        out.push_back({block, QByteArray::fromHex(f[0].trimmed()),
                       QByteArray::fromHex(f[1].trimmed()), QByteArray::fromHex(f[2].trimmed())});
    }
    return out;
}

TCipherBlock ToBlock(const QByteArray& b)
{
    TCipherBlock out{};
    std::copy_n(reinterpret_cast<const uint8_t*>(b.constData()), 16, out.begin());
    return out;
}

QByteArray FromBlock(const TCipherBlock& b)
{
    return QByteArray(reinterpret_cast<const char*>(b.data()), 16);
}

TEST(Diamond, ReproducesTheVectors)
{
    const std::vector<Vector> vectors = ReadVectors();
    ASSERT_EQ(vectors.size(), 8u);
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.key.toHex().toStdString() + " " + v.plain.toHex().toStdString());
        TDiamond d;
        // "00" stands for the empty key, which is taken as one zero byte.
        d.SetKey(v.key == QByteArray(1, '\0') ? QByteArray() : v.key);
        if (v.block) {
            ASSERT_EQ(v.plain.size(), 16);
            EXPECT_EQ(FromBlock(d.EncryptBlock(ToBlock(v.plain))).toHex(), v.cipher.toHex());
            EXPECT_EQ(FromBlock(d.DecryptBlock(ToBlock(v.cipher))).toHex(), v.plain.toHex());
        } else {
            QByteArray data = v.plain;
            d.CFBEncrypt(data.size(), data);
            EXPECT_EQ(data.toHex(), v.cipher.toHex());
            TDiamond back;
            back.SetKey(v.key);
            back.CFBDecrypt(data.size(), data);
            EXPECT_EQ(data, v.plain);
        }
    }
}

TEST(Diamond, StreamStateCarriesOverBetweenCalls)
{
    // The same bytes in pieces of 1, 7, 16 and the rest give what one call gives.
    QByteArray whole(100, '\0');
    for (int i = 0; i < whole.size(); ++i)
        whole[i] = char(i * 37);
    QByteArray once = whole;
    EncipherBytes(once, "abc");

    TDiamond d;
    d.SetKey("abc");
    QByteArray pieces;
    for (const int n : {1, 7, 16, 76}) {
        QByteArray part = whole.mid(pieces.size(), n);
        d.CFBEncrypt(part.size(), part);
        pieces += part;
    }
    EXPECT_EQ(pieces, once);

    // iSize limits the call; bytes past it stay as they were.
    QByteArray limited = whole.left(20);
    TDiamond e;
    e.SetKey("abc");
    e.CFBEncrypt(5, limited);
    EXPECT_EQ(limited.left(5), once.left(5));
    EXPECT_EQ(limited.mid(5), whole.mid(5, 15));
    e.CFBEncrypt(1000, limited); // no more than the buffer holds
}

TEST(Diamond, BurnForgetsKeyAndTables)
{
    TDiamond d;
    d.SetKey("package");
    const TCipherBlock zero{};
    EXPECT_NE(d.EncryptBlock(zero), zero);
    d.Burn();
    EXPECT_TRUE(d.Key().isEmpty());
    EXPECT_EQ(d.EncryptBlock(zero), zero);
    ASSERT_TRUE(d.setProperty("Key", QVariant(QByteArray("package"))));
    EXPECT_NE(d.EncryptBlock(zero), zero);
}

TEST(Diamond, TextOperationsRoundTrip)
{
    TDiamond d;
    d.SetKey("pa81zr0kw5ue4ms9ly2tb6oc3nj7vi");
    for (const QByteArray& text : {QByteArray(), QByteArray("x"), QByteArray(15, 'a'),
                                  QByteArray(16, 'b'), QByteArray("Zażółć gęślą jaźń, 17 bytes+")}) {
        const QByteArray enc = d.EncryptAnsiString(text);
        // Header block, then the text padded to whole blocks (a full block of padding
        // when it already fills whole blocks).
        EXPECT_EQ(enc.size(), 16 + (text.size() / 16 + 1) * 16);
        EXPECT_EQ(d.DecryptAnsiString(enc), text);
    }
    EXPECT_TRUE(d.DecryptAnsiString(QByteArray(31, 'x')).isEmpty());

    // Another key gives a bad padding byte, or at least not the text.
    TDiamond other;
    other.SetKey("another key");
    const QByteArray enc = d.EncryptAnsiString("secret settings");
    EXPECT_NE(other.DecryptAnsiString(enc), QByteArray("secret settings"));
}

TEST(Diamond, Base64)
{
    for (const QByteArray& data : {QByteArray(), QByteArray("\xFF", 1), QByteArray("\x80\x41", 2),
                                  QByteArray("\xC0\x00\x7F", 3), QByteArray("0123456789")}) {
        const QByteArray text = TDiamond::Base64Encode(data);
        EXPECT_EQ(text.size(), data.size() + (data.size() + 2) / 3 + 1);
        EXPECT_TRUE(text.endsWith('.'));
        EXPECT_EQ(TDiamond::Base64Decode(text), data);
    }
    // The first character of a group carries the top bits of its bytes.
    const QByteArray all = TDiamond::Base64Encode(QByteArray("\xFF\xFF\xFF", 3));
    const QByteArray none = TDiamond::Base64Encode(QByteArray("\x3F\x3F\x3F", 3));
    EXPECT_NE(all[0], none[0]);
    EXPECT_EQ(all.mid(1), none.mid(1));

    EXPECT_FALSE(TDiamond::Base64Decode("ABC"));   // no end mark
    EXPECT_FALSE(TDiamond::Base64Decode("A."));    // a group without bytes
    EXPECT_FALSE(TDiamond::Base64Decode("A*B."));  // outside the alphabet
}

TEST(CipherStream, EncipherThenDecipherGivesTheSameBytes)
{
    QByteArray original(1000, '\0');
    for (int i = 0; i < original.size(); ++i)
        original[i] = char(i ^ (i >> 3));

    QBuffer buffer;
    buffer.setData(original);
    ASSERT_TRUE(buffer.open(QIODevice::ReadWrite));
    buffer.seek(500); // the whole stream counts, wherever it stands
    ASSERT_TRUE(EncipherStream(buffer, "key one"));
    EXPECT_EQ(buffer.data().size(), original.size());
    EXPECT_NE(buffer.data(), original);
    ASSERT_TRUE(DecipherStream(buffer, "key one"));
    EXPECT_EQ(buffer.data(), original);

    ASSERT_TRUE(EncipherStream(buffer, "key one"));
    ASSERT_TRUE(DecipherStream(buffer, "key two"));
    EXPECT_NE(buffer.data(), original);

    QBuffer empty;
    ASSERT_TRUE(empty.open(QIODevice::ReadWrite));
    EXPECT_TRUE(EncipherStream(empty, "k"));
    EXPECT_TRUE(empty.data().isEmpty());

    QBuffer readOnly;
    readOnly.setData(original);
    ASSERT_TRUE(readOnly.open(QIODevice::ReadOnly));
    EXPECT_FALSE(EncipherStream(readOnly, "k"));
}

} // namespace
} // namespace klv05::firmware
