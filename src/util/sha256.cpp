/*
 * Computes SHA-256 through libcrypto functions looked up by name on first use instead of linked
 * in. crypto() loads the library, its five digest functions and the SHA-256 method once per
 * process. Sha256 keeps one context for each streamed digest, while Sha256Digester reuses a single
 * context and re-initialises it for each short input.
 */
#include "util/sha256.h"

#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include "util/shared_library.h"

namespace dm {
namespace {

// Two levels so OPENSSL_SHLIB_VERSION is expanded before it becomes text; one level would
// stringify the macro's own name.
#define DM_STRINGIFY_(x) #x
#define DM_STRINGIFY(x) DM_STRINGIFY_(x)

// libcrypto, loaded the first time something is hashed: loading it costs a short command close to
// a millisecond, and most commands hash nothing.
struct Crypto {
  decltype(&::EVP_MD_CTX_new) ctx_new;
  decltype(&::EVP_MD_CTX_free) ctx_free;
  decltype(&::EVP_DigestInit_ex2) init;
  decltype(&::EVP_DigestUpdate) update;
  decltype(&::EVP_DigestFinal_ex) final;
  const EVP_MD* sha256;  // fetched once; shared by every context and thread
};

const Crypto& crypto() {
  static const SharedLibrary library("libcrypto.so." DM_STRINGIFY(OPENSSL_SHLIB_VERSION),
                                     "the OpenSSL crypto library (libcrypto)");
  // Runs once; if a lookup or the fetch throws, the static stays uninitialised and the next call
  // tries again.
  static const Crypto loaded = [] {
    Crypto c{};
    c.ctx_new = library.function<decltype(&::EVP_MD_CTX_new)>("EVP_MD_CTX_new");
    c.ctx_free = library.function<decltype(&::EVP_MD_CTX_free)>("EVP_MD_CTX_free");
    c.init = library.function<decltype(&::EVP_DigestInit_ex2)>("EVP_DigestInit_ex2");
    c.update = library.function<decltype(&::EVP_DigestUpdate)>("EVP_DigestUpdate");
    c.final = library.function<decltype(&::EVP_DigestFinal_ex)>("EVP_DigestFinal_ex");
    const auto fetch = library.function<decltype(&::EVP_MD_fetch)>("EVP_MD_fetch");
    // A null library context and a null property query give the default SHA-256. It is fetched
    // here once so that each init reuses it instead of looking the method up again.
    c.sha256 = fetch(nullptr, "SHA256", nullptr);
    if (!c.sha256) throw CommandError("SHA-256 unavailable in the OpenSSL crypto library");
    return c;
  }();
  return loaded;
}

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

struct Sha256::Impl {
  EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : impl_(new Impl) {
  try {
    const Crypto& c = crypto();
    impl_->ctx = c.ctx_new();
    if (!impl_->ctx || c.init(impl_->ctx, c.sha256, nullptr) != 1) throw CommandError("SHA-256 unavailable");
  } catch (...) {
    // ctx is set only after crypto() returned, so this second call to crypto() cannot reach the
    // loader's failure path.
    if (impl_->ctx) crypto().ctx_free(impl_->ctx);
    delete impl_;
    throw;
  }
}

Sha256::~Sha256() {
  crypto().ctx_free(impl_->ctx);
  delete impl_;
}

void Sha256::update(std::string_view data) { crypto().update(impl_->ctx, data.data(), data.size()); }

std::string Sha256::hex_digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  crypto().final(impl_->ctx, digest, &length);
  std::string out;
  // SHA-256 gives 32 bytes, so 64 characters: each byte becomes its high nibble, then its low one,
  // so 0xa5 gives "a5".
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xf]);
  }
  return out;
}

std::string sha256_hex(std::string_view data) {
  Sha256 hasher;
  hasher.update(data);
  return hasher.hex_digest();
}

// The context is only created here; digest() initialises it for each input, so one context serves
// every call.
Sha256Digester::Sha256Digester() {
  ctx_ = crypto().ctx_new();
  if (!ctx_) throw CommandError("SHA-256 unavailable");
}

Sha256Digester::~Sha256Digester() { crypto().ctx_free(static_cast<EVP_MD_CTX*>(ctx_)); }

std::array<unsigned char, 32> Sha256Digester::digest(std::string_view data) {
  const Crypto& c = crypto();
  auto* ctx = static_cast<EVP_MD_CTX*>(ctx_);
  std::array<unsigned char, 32> out{};
  unsigned int length = 0;
  c.init(ctx, c.sha256, nullptr);
  c.update(ctx, data.data(), data.size());
  c.final(ctx, out.data(), &length);
  return out;
}

}  // namespace dm
