#pragma once
// Ciphers of the stored files: DES over a whole record stream (ECB in the 8-byte block
// framing the record files use) and AES-128 for text.

#include <cstdint>
#include <string>
#include <string_view>

#include "StreamUtils.h"

enum TCryptMethode : int32_t { CryptMethodeLbDES = 0, CryptMethodeCodec = 1 };

// First 8 bytes of the key text in Windows-1252, padded with spaces.
std::string MakeDESKey(std::string_view keyText);

// Enciphers or deciphers the whole stream in place; position 0 afterwards.
// N bytes encipher to (N div 8 + 1) blocks; the last block carries N mod 8 in its eighth
// byte. Deciphering a stream shorter than one block, or one whose last block is damaged,
// throws std::runtime_error ("Invalid file format").
void CryptStreamDES(TMemoryStream& stream, std::string_view keyText, bool encrypt);

// AES-128-CBC with a random IV and an HMAC-SHA-256 over IV and cipher text, as Base64
// text. An empty source gives empty; an empty key reports an error and gives empty.
std::string EncryptAES128String(std::string_view source, std::string_view keyAES);
// Gives empty (and reports) when the key is empty or wrong, or the text is damaged.
std::string DecryptAES128String(std::string_view source, std::string_view keyAES);

// SHA-1 of the bytes, 20 raw bytes.
std::string Sha1Digest(std::string_view bytes);
