// Automatic mTLS of the plug-in protocol: the plug-in makes its own self-signed certificate for
// `localhost`, serves TLS with it, and advertises it in the handshake line; the host pins it.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vantora::framework::mtls {

enum class Curve { P256, P521 };

struct Certificate {
  std::string cert_pem;
  std::string key_pem;  // PKCS#8 "PRIVATE KEY"
  std::string cert_der;
  // What the texts were made from, for a TLS set-up that would read them back (pem_reuse.h).
  std::shared_ptr<X509> x509;
  std::shared_ptr<EVP_PKEY> key;
};

// A fresh key on `curve` and a self-signed certificate for it: subject and issuer CN localhost,
// DNS SAN localhost, extended key usage client-auth and server-auth, key usage digitalSignature,
// keyEncipherment, keyAgreement and keyCertSign, CA:true, a random 128-bit serial, valid from
// 30 seconds ago for 262980 hours. The plug-in uses P-256 (a host pins whatever it is handed).
Result<Certificate> generate_certificate(Curve curve = Curve::P256);

// The certificates of `pem` (the text the host hands over), as DER: each "CERTIFICATE" block,
// text around the blocks skipped as OpenSSL's reader skips it. At least one, and each a DER
// SEQUENCE holding one (the to-be-signed part) and nothing after it; what is inside is read by
// the TLS handshake of the client that presents it.
Result<std::vector<std::string>> certificate_ders(std::string_view pem);

// Whether `peer_pem`, the certificate a client presented (one PEM block, as gRPC hands it over),
// is byte for byte one of `pinned` (DER) and valid now. The error says why not.
Error check_pinned(std::string_view peer_pem, const std::vector<std::string>& pinned);

// Standard Base64 without padding and without line breaks, and back.
std::string base64_raw(std::string_view bytes);
Result<std::string> base64_raw_decode(std::string_view text);

// A DER certificate as PEM.
Result<std::string> der_to_pem(std::string_view der);

}  // namespace vantora::framework::mtls
