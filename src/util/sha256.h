// Lower-case hex SHA-256 digests of text and of streamed data. OpenSSL's libcrypto does the work,
// loaded the first time something is hashed; when it cannot be loaded the constructors throw
// LibraryUnavailable (a CommandError naming the library).
#pragma once
#include <array>
#include <string>
#include <string_view>

namespace dm {

std::string sha256_hex(std::string_view data);

// Incremental form, for hashing files as they are read.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view data);
  std::string hex_digest();  // finishes the digest; call once

 private:
  struct Impl;
  Impl* impl_;
};

// Many short digests in a row with one context (not shared between threads).
class Sha256Digester {
 public:
  Sha256Digester();
  ~Sha256Digester();
  Sha256Digester(const Sha256Digester&) = delete;
  Sha256Digester& operator=(const Sha256Digester&) = delete;

  std::array<unsigned char, 32> digest(std::string_view data);

 private:
  void* ctx_;  // EVP_MD_CTX
};

}  // namespace dm
