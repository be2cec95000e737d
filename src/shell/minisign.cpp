/*
 * Parses minisign public keys and signatures into fixed-size byte arrays and checks them with
 * libsodium. Both parsers pass the text through file_text, which accepts the file as written or
 * its base64. split_lines cuts it into lines, and base64_decode turns each encoded line into bytes
 * whose length is checked before any memcpy. verify compares key ids, then checks the file
 * signature and the global signature, and every failure surfaces as Error. Each public entry calls
 * ensure_sodium first.
 */
#include "shell/minisign.h"

#include <fmt/format.h>
#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

namespace dm::shell::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// sodium_init returns 1 once libsodium is already initialised, which passes this check, so every
// entry point can call it.
void ensure_sodium() {
  if (sodium_init() < 0) throw Error("the signature library could not be initialised");
}

std::string strip(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// The output buffer is as long as the input, which is always enough because base64 decodes to
// fewer bytes. With no ignore set, any character outside the alphabet, such as an inner newline,
// stops decoding early; the end check turns that into nullopt instead of a truncated result.
std::optional<std::string> base64_decode(std::string_view text) {
  const std::string clean = strip(text);
  if (clean.empty()) return std::nullopt;
  std::vector<unsigned char> out(clean.size());
  size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), clean.data(), clean.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != clean.data() + clean.size()) {
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(out.data()), length);
}

// Splits on LF and drops a trailing CR, so CRLF files parse alike. Trailing empty lines are
// removed, so "a\nb\n\n" gives two lines, which keeps the exact line counts the parsers require.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// The file text: as given when it already reads as a minisign file, else its base64 decoding.
std::optional<std::string> file_text(std::string_view text) {
  const std::string clean = strip(text);
  if (clean.rfind(kUntrusted, 0) == 0) return clean;
  auto decoded = base64_decode(clean);
  if (decoded && strip(*decoded).rfind(kUntrusted, 0) == 0) return decoded;
  return std::nullopt;
}

}  // namespace

std::string key_id_text(const std::array<uint8_t, 8>& id) {
  std::string out;
  for (size_t i = id.size(); i-- > 0;) out += fmt::format("{:02X}", id[i]);
  return out;
}

PublicKey parse_public_key(std::string_view text) {
  ensure_sodium();
  std::string key_line;
  if (auto file = file_text(text)) {
    const auto lines = split_lines(*file);
    if (lines.size() != 2) throw Error("invalid public key: expected a comment line and a key line");
    key_line = lines[1];
  } else {
    key_line = strip(text);
  }
  const auto raw = base64_decode(key_line);
  // The decoded key line is 42 bytes: the two-byte algorithm id, the 8-byte key id at offset 2,
  // and the 32-byte key at offset 10.
  if (!raw || raw->size() != 2 + 8 + 32) throw Error("invalid public key: the key line is not a minisign key");
  if (raw->compare(0, 2, "Ed") != 0) throw Error("invalid public key: unsupported algorithm");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Signature parse_signature(std::string_view text) {
  ensure_sodium();
  const auto file = file_text(text);
  if (!file) throw Error("invalid signature: not a minisign signature");
  const auto lines = split_lines(*file);
  // The four lines are the untrusted comment, the signature line, the trusted comment and the
  // global signature; file_text has already checked the first.
  if (lines.size() != 4) throw Error("invalid signature: expected four lines");
  if (lines[2].rfind(kTrusted, 0) != 0) throw Error("invalid signature: the trusted comment is missing");
  const auto raw = base64_decode(lines[1]);
  if (!raw || raw->size() != 2 + 8 + 64) throw Error("invalid signature: malformed signature line");
  Signature sig;
  if (raw->compare(0, 2, "ED") == 0) {
    sig.prehashed = true;
  } else if (raw->compare(0, 2, "Ed") == 0) {
    sig.prehashed = false;
  } else {
    throw Error("invalid signature: unsupported algorithm");
  }
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  sig.trusted_comment = lines[2].substr(kTrusted.size());
  const auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) throw Error("invalid signature: malformed global signature");
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

void verify(const PublicKey& key, const Signature& sig, std::string_view data) {
  ensure_sodium();
  // The key ids are compared first, so a signature from another key fails with both ids named
  // before any cryptographic check.
  if (sig.key_id != key.key_id) {
    throw Error(fmt::format("the signature was made with another key (key id {}, expected {})", key_id_text(sig.key_id),
                            key_id_text(key.key_id)));
  }
  int rc;
  if (sig.prehashed) {
    // crypto_generichash is BLAKE2b; at its maximum length of 64 bytes it gives the digest that
    // "ED" signatures sign.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(sig.signature.data(), hash, sizeof hash, key.key.data());
  } else {
    rc = crypto_sign_verify_detached(sig.signature.data(), reinterpret_cast<const unsigned char*>(data.data()),
                                     data.size(), key.key.data());
  }
  if (rc != 0) throw Error("signature verification failed");

  // The global signature covers the 64 signature bytes followed by the trusted comment text, so
  // altering either one fails here even when the file signature held.
  std::string global_message(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global_message += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global_message.data()), global_message.size(),
                                  key.key.data()) != 0) {
    throw Error("the trusted comment's signature is invalid");
  }
}

}  // namespace dm::shell::minisign
