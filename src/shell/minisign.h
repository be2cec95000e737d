// Minisign signatures, checked with libsodium: Ed25519 over the file's BLAKE2b-512 hash for
// signatures of algorithm "ED", over the file itself for the legacy "Ed", plus the global
// signature that binds the trusted comment to the file signature.
//
// Key and signature texts are accepted as the files minisign writes, or as the base64 of such a
// file (the form release manifests and build settings carry: a public-key file is 152 base64
// characters). A public key may also be given as its bare base64 key line.
#pragma once
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace dm::shell::minisign {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = true;  // "ED"; false for legacy "Ed"
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<uint8_t, 64> global_signature{};
};

// Throw Error with the reason when the text is not a key / signature.
PublicKey parse_public_key(std::string_view text);
Signature parse_signature(std::string_view text);

// Throws Error unless the signature was made by this key over exactly these bytes and its
// trusted comment is intact.
void verify(const PublicKey& key, const Signature& signature, std::string_view data);

// Key ids are shown as minisign shows them: 16 upper-case hex digits, little-endian.
std::string key_id_text(const std::array<uint8_t, 8>& id);

}  // namespace dm::shell::minisign
