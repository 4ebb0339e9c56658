// HMAC contexts keyed once per digest and secret. A provider makes a client per callback with
// the same secret; keying costs a look-up of the digest in OpenSSL's provider store and two hash
// blocks, so the last few keyed contexts are kept and shared. A keyed context is never changed
// after it is made: every MAC is computed on a copy, on any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace vantora::client::detail {

// The HMAC context of `digest` ("SHA1", "SHA256") keyed with `secret` (an EVP_MAC_CTX), or null
// when OpenSSL refuses.
std::shared_ptr<void> keyed_hmac(std::string_view digest, std::string_view secret);

// The MAC of `text` computed on a copy of `keyed`, written to `out` (room for `capacity`
// bytes); its length, or 0 when `keyed` is null or OpenSSL fails.
size_t mac_of(const std::shared_ptr<void>& keyed, std::string_view text, unsigned char* out,
              size_t capacity);

}  // namespace vantora::client::detail
