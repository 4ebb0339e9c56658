// PEM texts the plug-in has just made, handed back as the objects they were made from.
//
// gRPC's TLS set-up reads its key and certificate from PEM text, which the plug-in has just made
// from the objects. With OpenSSL 3.0 each read of a key or certificate builds a decoder chain
// anew, about a millisecond of a start with mTLS spent reading back what is already in memory
// (measured: 0.9 ms of CPU, and as much sooner at the handshake). Breaks if gRPC reads them
// another way (the guard PemReuse.GrpcServesTlsWithTheOfferedMaterialToThePinnedClient counts
// the reads answered).
// The program is linked so that gRPC's calls to PEM_read_bio_X509, PEM_read_bio_X509_AUX and
// PEM_read_bio_PrivateKey come here first (src/CMakeLists.txt): while an `Offer` is alive, a read
// of exactly an offered text from a memory BIO gets the offered object (one more reference) and
// consumes the text; every other read goes to OpenSSL.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace vantora::framework::process::pem_reuse {

// Texts and the objects they were made from, offered while the value lives. The texts are not
// copied (a key's stays where it is): they must outlive the offer.
class Offer {
 public:
  Offer() = default;
  ~Offer();
  Offer(const Offer&) = delete;
  Offer& operator=(const Offer&) = delete;

  // A text that is exactly one PEM block: a certificate, or an unencrypted private key.
  void certificate(std::string_view pem, const std::shared_ptr<X509>& cert);
  void key(std::string_view pem, const std::shared_ptr<EVP_PKEY>& key);

  // How many reads were answered from what was offered (for tests and benchmarks).
  static size_t answered();
};

}  // namespace vantora::framework::process::pem_reuse
