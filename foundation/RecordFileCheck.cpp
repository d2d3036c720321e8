/*
 * Builds and checks the 40-byte trailer of a record file with OpenSSL's SHA-256. Whole content and
 * content added in pieces go through the same digest class, so writer and check arrive at the same
 * bytes. Splitting copies nothing: the returned body is a view into the caller's buffer, which
 * must outlive it.
 */
#include "RecordFileCheck.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace {

// Not text a record could end in by chance: a byte above 127, a zero and a version.
constexpr std::string_view TrailerMark("\xFFVmsSum\x01", 8);
constexpr size_t DigestSize = 32;

}  // namespace

struct TRecordFileDigest::TState {
  EVP_MD_CTX* Context = EVP_MD_CTX_new();
  ~TState() { EVP_MD_CTX_free(Context); }
};

TRecordFileDigest::TRecordFileDigest() : state_(std::make_unique<TState>()) {
  // When this throws, state_ is already a complete member, so its destructor still frees the
  // context.
  if (state_->Context == nullptr || EVP_DigestInit_ex(state_->Context, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 nicht verfügbar");
}

TRecordFileDigest::~TRecordFileDigest() = default;

void TRecordFileDigest::Add(std::string_view piece) {
  if (!piece.empty() && EVP_DigestUpdate(state_->Context, piece.data(), piece.size()) != 1)
    throw std::runtime_error("SHA-256 fehlgeschlagen");
}

std::string TRecordFileDigest::Trailer() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Finalising ends the context: neither Add nor a second Trailer may follow.
  if (EVP_DigestFinal_ex(state_->Context, digest, &length) != 1 || length != DigestSize)
    throw std::runtime_error("SHA-256 fehlgeschlagen");
  std::string trailer(reinterpret_cast<const char*>(digest), DigestSize);
  trailer += TrailerMark;
  return trailer;
}

std::string RecordFileTrailer(std::string_view content) {
  TRecordFileDigest digest;
  digest.Add(content);
  return digest.Trailer();
}

TRecordFileContent SplitRecordFileTrailer(std::string_view content) {
  // The size test comes first, as a shorter content would wrap the subtraction below; exactly 40
  // bytes give an empty body.
  if (content.size() < RecordFileTrailerSize ||
      content.substr(content.size() - TrailerMark.size()) != TrailerMark) {
    return {content, TRecordFileCheck::NoDigest};
  }
  const std::string_view body = content.substr(0, content.size() - RecordFileTrailerSize);
  const std::string expected = RecordFileTrailer(body);
  const bool good = content.substr(body.size()) == expected;
  return {body, good ? TRecordFileCheck::Good : TRecordFileCheck::Mismatch};
}
