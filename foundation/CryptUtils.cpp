/*
 * Enciphers and deciphers whole record streams with DES and single texts with AES-128, and
 * computes SHA-1 digests. For AES, two keys are derived from the key text, the text is encrypted
 * under a fresh random IV, and a MAC over IV and cipher text is appended before the packet becomes
 * Base64; decryption checks that MAC before it deciphers. The AES functions report failures
 * through SendProtocol and return an empty string, whereas the DES routine throws on a malformed
 * stream.
 */
#define OPENSSL_SUPPRESS_DEPRECATED  // the record files' DES framing needs the block routines
#include "CryptUtils.h"

#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <stdexcept>

#include "ProtocolUtils.h"
#include "TextEncoding.h"

namespace {

constexpr size_t AesBlock = 16;
constexpr size_t MacSize = 32;

void ReportCipherError(std::string_view text) { SendProtocol(ptError, text); }

struct AesKeys {
  // Takes a full 32-byte HMAC result, of which AES-128 reads the first 16 bytes.
  unsigned char enc[32];
  unsigned char mac[32];
};

// Separate keys for the cipher and the MAC, both taken from the key text.
AesKeys DeriveKeys(std::string_view keyText) {
  AesKeys keys;
  unsigned int len = 0;
  // The key text is the HMAC key and a fixed label is the message, so the two labels give two
  // different keys. The lengths 20 and 17 leave out the terminating zero and must follow the label
  // text. Changing a label makes existing cipher texts unreadable.
  HMAC(EVP_sha256(), keyText.data(), static_cast<int>(keyText.size()),
       reinterpret_cast<const unsigned char*>("Velmaris AES-128 key"), 20, keys.enc, &len);
  HMAC(EVP_sha256(), keyText.data(), static_cast<int>(keyText.size()),
       reinterpret_cast<const unsigned char*>("Velmaris HMAC key"), 17, keys.mac, &len);
  return keys;
}

std::string Mac(const AesKeys& keys, std::string_view data) {
  unsigned char out[MacSize];
  unsigned int len = 0;
  HMAC(EVP_sha256(), keys.mac, sizeof keys.mac, reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), MacSize);
}

std::string Base64Encode(std::string_view data) {
  // Four characters for every started group of three bytes, plus one for the zero that
  // EVP_EncodeBlock writes behind them; the resize drops that zero.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

bool Base64Decode(std::string_view text, std::string& out) {
  if (text.empty() || text.size() % 4 != 0) return false;
  out.assign(3 * (text.size() / 4) + 1, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return false;
  size_t size = static_cast<size_t>(n);
  // EVP_DecodeBlock counts padding as decoded zero bytes: "QQ==" returns 3, and its two '=' bring
  // that down to the one real byte.
  if (text.back() == '=') --size;
  if (text.size() > 1 && text[text.size() - 2] == '=') --size;
  out.resize(size);
  return true;
}

bool AesCbc(bool encrypt, const unsigned char* key, const unsigned char* iv, std::string_view in,
            std::string& out) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  // One extra block leaves room for the padding, which is added to full blocks too: 16 bytes
  // encipher to 32.
  out.assign(in.size() + AesBlock, '\0');
  int n1 = 0, n2 = 0;
  bool ok = EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
            EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n1,
                             reinterpret_cast<const unsigned char*>(in.data()),
                             static_cast<int>(in.size())) == 1 &&
            EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (ok) out.resize(static_cast<size_t>(n1 + n2));
  return ok;
}

}  // namespace

std::string MakeDESKey(std::string_view keyText) {
  // Converted before it is cut, so the 8 counts Windows-1252 bytes: an umlaut takes one place, not
  // the two it has in UTF-8.
  std::string key = Utf8ToAnsi(keyText);
  key.resize(8, ' ');
  return key;
}

void CryptStreamDES(TMemoryStream& stream, std::string_view keyText, bool encrypt) {
  std::string keyBytes = MakeDESKey(keyText);
  DES_cblock key;
  std::memcpy(key, keyBytes.data(), 8);
  DES_key_schedule schedule;
  // Unchecked, because key text does not carry the parity bits of a formal DES key.
  DES_set_key_unchecked(&key, &schedule);
  const std::string& in = stream.Bytes();
  std::string out;
  auto crypt = [&](const unsigned char* block, unsigned char* result) {
    DES_ecb_encrypt(const_cast<DES_cblock*>(reinterpret_cast<const DES_cblock*>(block)),
                    reinterpret_cast<DES_cblock*>(result), &schedule,
                    encrypt ? DES_ENCRYPT : DES_DECRYPT);
  };
  unsigned char block[8];
  if (encrypt) {
    size_t full = in.size() / 8;
    out.resize((full + 1) * 8);
    for (size_t i = 0; i < full; ++i) {
      crypt(reinterpret_cast<const unsigned char*>(in.data()) + 8 * i,
            reinterpret_cast<unsigned char*>(out.data()) + 8 * i);
    }
    unsigned char last[8] = {};
    size_t rest = in.size() % 8;
    std::memcpy(last, in.data() + 8 * full, rest);
    // The rest is at most 7 bytes, so the eighth byte is free for its length. 10 bytes become two
    // blocks, the last with length 2; 16 bytes become three, the last with length 0 and no data.
    last[7] = static_cast<unsigned char>(rest);
    crypt(last, reinterpret_cast<unsigned char*>(out.data()) + 8 * full);
  } else {
    size_t blocks = in.size() / 8;
    if (blocks == 0) throw std::runtime_error("Invalid file format");
    out.reserve(blocks * 8);
    for (size_t i = 0; i < blocks; ++i) {
      crypt(reinterpret_cast<const unsigned char*>(in.data()) + 8 * i, block);
      if (i + 1 < blocks) {
        out.append(reinterpret_cast<char*>(block), 8);
      } else {
        // The encrypting branch stores 0 to 7 here, so a larger count means a wrong key or damaged
        // data.
        if (block[7] > 7) throw std::runtime_error("Invalid file format");
        out.append(reinterpret_cast<char*>(block), block[7]);
      }
    }
  }
  // The reference in points at the stream's own bytes, so the stream is emptied after the result
  // is complete. A throw above leaves its content as it was.
  stream.Clear();
  stream.Write(out.data(), out.size());
  stream.SetPosition(0);
}

std::string EncryptAES128String(std::string_view source, std::string_view keyAES) {
  if (source.empty()) {
    ReportCipherError("EncryptAES128String... Source = empty!");
    return {};
  }
  if (keyAES.empty()) {
    // Never hand the plain text on as if it were enciphered.
    ReportCipherError("EncryptAES128String... KeyAES = empty!");
    return {};
  }
  AesKeys keys = DeriveKeys(keyAES);
  unsigned char iv[AesBlock];
  if (RAND_bytes(iv, sizeof iv) != 1) {
    ReportCipherError("EncryptAES128String... Zufallszahlen nicht verfügbar!");
    return {};
  }
  std::string cipher;
  if (!AesCbc(true, keys.enc, iv, source, cipher)) {
    ReportCipherError("EncryptAES128String... Verschlüsselung fehlgeschlagen!");
    return {};
  }
  // Packet layout: 16 bytes IV, cipher text, 32 bytes MAC. A 5-byte source gives 16 + 16 + 32 = 64
  // bytes, which are 88 Base64 characters.
  std::string packet(reinterpret_cast<char*>(iv), AesBlock);
  packet += cipher;
  packet += Mac(keys, packet);
  return Base64Encode(packet);
}

std::string DecryptAES128String(std::string_view source, std::string_view keyAES) {
  if (source.empty()) return {};
  if (keyAES.empty()) {
    ReportCipherError("DecryptAES128String... KeyAES = empty!");
    return {};
  }
  std::string packet;
  // The shortest packet is an IV, one cipher block and the MAC. The size test also keeps the
  // subtraction of MacSize below from wrapping.
  if (!Base64Decode(source, packet) || packet.size() < 2 * AesBlock + MacSize) {
    ReportCipherError("DecryptAES128String... Daten sind beschädigt!");
    return {};
  }
  AesKeys keys = DeriveKeys(keyAES);
  std::string_view body(packet.data(), packet.size() - MacSize);
  std::string expected = Mac(keys, body);
  // Compared in constant time and before deciphering, so a wrong key or altered data ends here and
  // not in a padding error.
  if (CRYPTO_memcmp(expected.data(), packet.data() + body.size(), MacSize) != 0) {
    ReportCipherError("DecryptAES128String... Schlüssel falsch oder Daten beschädigt!");
    return {};
  }
  std::string plain;
  if (!AesCbc(false, keys.enc, reinterpret_cast<const unsigned char*>(packet.data()),
              body.substr(AesBlock), plain)) {
    ReportCipherError("DecryptAES128String... Entschlüsselung fehlgeschlagen!");
    return {};
  }
  return plain;
}

std::string Sha1Digest(std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &len, EVP_sha1(), nullptr);
  return std::string(reinterpret_cast<char*>(out), len);
}
