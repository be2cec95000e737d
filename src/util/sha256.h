// Lower-case hex SHA-256 digests of text and of streamed data.
#pragma once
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

}  // namespace dm
