/*
 * Computes HMACs with OpenSSL from a small shared store of keyed contexts. keyed_hmac finds the
 * pair of digest and secret there or keys a new context, all under one mutex; mac_of then works on
 * a duplicate and takes no lock. Callers share ownership, so a context dropped from the store
 * lives until its last holder lets go.
 */
#include "client/hmac.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace vantora::client::detail {

namespace {

std::shared_ptr<void> new_keyed_hmac(const std::string& digest, std::string_view secret) {
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (!mac) return nullptr;
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  if (!ctx) return nullptr;
  // The parameter takes a mutable char pointer, hence the copy; length 0 lets OpenSSL measure the
  // terminated string.
  std::string name = digest;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, name.data(), 0),
      OSSL_PARAM_construct_end(),
  };
  // An empty key is still a key: hand OpenSSL a valid pointer.
  static const unsigned char none = 0;
  const unsigned char* key =
      secret.empty() ? &none : reinterpret_cast<const unsigned char*>(secret.data());
  if (!EVP_MAC_init(ctx, key, secret.size(), params)) {
    EVP_MAC_CTX_free(ctx);
    return nullptr;
  }
  return std::shared_ptr<void>(ctx,
                               [](void* p) { EVP_MAC_CTX_free(static_cast<EVP_MAC_CTX*>(p)); });
}

}  // namespace

std::shared_ptr<void> keyed_hmac(std::string_view digest, std::string_view secret) {
  struct Keyed {
    std::string digest, secret;
    std::shared_ptr<void> ctx;
  };
  static constexpr size_t kKept = 4;
  static std::mutex mu;
  // The most recently used last. Never destroyed: a callback may still sign during exit.
  static auto* kept = new std::vector<Keyed>();
  // Held while keying too, so two threads that miss the same pair do not both add it.
  std::lock_guard<std::mutex> lock(mu);
  for (auto it = kept->begin(); it != kept->end(); ++it)
    if (it->digest == digest && it->secret == secret) {
      // A hit moves to the back: 1 2 3 4 with 2 found becomes 1 3 4 2.
      std::rotate(it, it + 1, kept->end());
      return kept->back().ctx;
    }
  std::shared_ptr<void> ctx = new_keyed_hmac(std::string(digest), secret);
  if (!ctx) return nullptr;
  // The front is the least recently used; a failed keying has returned by now and evicts nothing.
  if (kept->size() == kKept) kept->erase(kept->begin());
  kept->push_back({std::string(digest), std::string(secret), ctx});
  return ctx;
}

size_t mac_of(const std::shared_ptr<void>& keyed, std::string_view text, unsigned char* out,
              size_t capacity) {
  EVP_MAC_CTX* ctx =
      keyed ? EVP_MAC_CTX_dup(static_cast<const EVP_MAC_CTX*>(keyed.get())) : nullptr;
  size_t len = 0;
  bool ok = ctx &&
            EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(text.data()), text.size()) &&
            EVP_MAC_final(ctx, out, &len, capacity);
  // Freeing null is allowed, so a failed duplicate needs no branch.
  EVP_MAC_CTX_free(ctx);
  return ok ? len : 0;
}

}  // namespace vantora::client::detail
