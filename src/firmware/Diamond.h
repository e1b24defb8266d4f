#ifndef KLV05_FIRMWARE_DIAMOND_H
#define KLV05_FIRMWARE_DIAMOND_H

// The Diamond2 block cipher (16-byte block, 10 rounds), its stream mode, and the
// whole-stream encipher/decipher that the enciphered package and the enciphered settings
// file use.

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

class QIODevice;

namespace klv05::firmware {

using TCipherBlock = std::array<uint8_t, 16>;

// A cipher component. Set a key first: until then (and after Burn) every table is zero
// and nothing it produces is enciphered.
//
// Stream mode: a keystream register (EncryptBlock of the IV, then of the feedback
// register after every 16 bytes) is XORed onto the data; the feedback register collects
// the plaintext bytes, not the ciphertext. The position carries over from one call to the
// next, so data may be fed in pieces of any size.
class TDiamond : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QByteArray Key READ Key WRITE SetKey)

public:
    static constexpr int kRounds = 10;
    static constexpr int kBlockSize = 16;

    explicit TDiamond(QObject* owner = nullptr);
    ~TDiamond() override;

    // ANSI bytes of the key text.
    QByteArray Key() const { return FKey; }
    // Builds the tables (an empty key counts as one zero byte) and starts the stream mode
    // with an IV of sixteen zero bytes.
    void SetKey(QByteArrayView user_key);
    // Overwrites the key, the tables and the stream registers with zeros.
    void Burn();

    TCipherBlock EncryptBlock(const TCipherBlock& PlainText) const;
    TCipherBlock DecryptBlock(const TCipherBlock& CipherText) const;

    void CFBStart(const TCipherBlock& IV);
    // In place, the first iSize bytes of Buffer (no more than it holds).
    void CFBEncrypt(qsizetype iSize, QByteArray& Buffer);
    void CFBDecrypt(qsizetype iSize, QByteArray& Buffer);
    void CFBEncrypt(std::span<uint8_t> Buffer);
    void CFBDecrypt(std::span<uint8_t> Buffer);

    // A text enciphered as a header block (CRC register and byte sum of the padded text,
    // tick count) followed by the text, padded to whole blocks, in block chaining.
    QByteArray EncryptAnsiString(QByteArrayView text) const;
    // The text back; empty for input shorter than two blocks or with a bad padding byte.
    // The header is not checked. A trailing part block is ignored.
    QByteArray DecryptAnsiString(QByteArrayView data) const;

    // Three bytes to four characters: the first carries the top two bits of each byte,
    // the others the low six bits of one byte each. "." ends the text; a short last group
    // has one character per byte plus the first.
    static QByteArray Base64Encode(QByteArrayView data);
    // Nothing for a text with a character outside the alphabet, a group of one character,
    // or without its closing ".".
    static std::optional<QByteArray> Base64Decode(QByteArrayView text);

private:
    struct Tables;
    void Cfb(std::span<uint8_t> buffer, bool decrypt);

    QByteArray FKey;
    std::unique_ptr<Tables> FTables;
    TCipherBlock FKeyStream{};
    TCipherBlock FFeedback{};
    int FPos = 0;
};

// The whole data enciphered / deciphered in stream mode by a freshly keyed TDiamond.
void EncipherBytes(QByteArray& data, QByteArrayView key);
void DecipherBytes(QByteArray& data, QByteArrayView key);

// The same over a whole stream: read from position 0 to the end, written back over it
// from position 0. An empty stream is left alone. false when the stream cannot be
// positioned, read or written (it may then be partly rewritten).
bool EncipherStream(QIODevice& stream, QByteArrayView key);
bool DecipherStream(QIODevice& stream, QByteArrayView key);

} // namespace klv05::firmware

#endif
