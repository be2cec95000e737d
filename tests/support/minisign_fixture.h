// A minisign key pair made in the test with libsodium, writing public-key and signature files in
// minisign's own text format, so the updater is checked against signatures it did not make.
#pragma once
#include <sodium.h>

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

namespace dm::test {

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

class MinisignKey {
 public:
  MinisignKey() {
    if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
    crypto_sign_keypair(pk_.data(), sk_.data());
    randombytes_buf(key_id_.data(), key_id_.size());
  }

  std::string key_id_hex() const {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = key_id_.size(); i-- > 0;) {
      out += kHex[key_id_[i] >> 4];
      out += kHex[key_id_[i] & 15];
    }
    return out;
  }

  // The public-key file as minisign writes it.
  std::string public_key_file() const {
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
    raw.append(reinterpret_cast<const char*>(pk_.data()), pk_.size());
    return "untrusted comment: minisign public key " + key_id_hex() + "\n" + base64(raw) + "\n";
  }
  // The form the build settings hold: base64 of the whole key file (152 characters).
  std::string public_key_text() const { return base64(public_key_file()); }

  // A signature file over `data`; `prehashed` picks "ED" (BLAKE2b-512 of the data) or legacy "Ed".
  std::string signature_file(std::string_view data, bool prehashed = true,
                             std::string trusted_comment = "timestamp:1700000000\tfile:dunmarrow") const {
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    if (prehashed) {
      unsigned char hash[crypto_generichash_BYTES_MAX];
      crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                         0);
      crypto_sign_detached(sig.data(), nullptr, hash, sizeof hash, sk_.data());
    } else {
      crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                           sk_.data());
    }
    std::string global_message(reinterpret_cast<const char*>(sig.data()), sig.size());
    global_message += trusted_comment;
    std::array<unsigned char, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                         global_message.size(), sk_.data());
    std::string raw = prehashed ? "ED" : "Ed";
    raw.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
    raw.append(reinterpret_cast<const char*>(sig.data()), sig.size());
    return "untrusted comment: signature from minisign secret key\n" + base64(raw) +
           "\ntrusted comment: " + trusted_comment + "\n" +
           base64(std::string_view(reinterpret_cast<const char*>(global.data()), global.size())) + "\n";
  }
  // The form release manifests carry: base64 of the signature file.
  std::string signature_text(std::string_view data, bool prehashed = true) const {
    return base64(signature_file(data, prehashed));
  }

 private:
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk_{};
  std::array<unsigned char, 8> key_id_{};
};

}  // namespace dm::test
