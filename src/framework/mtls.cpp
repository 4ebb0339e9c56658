// The key is made with the EC_KEY functions, which OpenSSL 3 marks deprecated (see new_key).
#define OPENSSL_SUPPRESS_DEPRECATED
#include "framework/mtls.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <memory>

namespace vantora::framework::mtls {
namespace {

template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Name = std::unique_ptr<X509_NAME, Deleter<X509_NAME, X509_NAME_free>>;
using Big = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using Ext = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

constexpr long kValiditySeconds = 262980L * 3600L;  // 262980 hours
constexpr long kBackdateSeconds = 30;

// The OpenSSL error queue as text (and cleared), prefixed with what failed.
Error ssl_error(std::string_view what) {
  std::string text(what);
  unsigned long code;
  bool first = true;
  while ((code = ERR_get_error()) != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += first ? ": " : "; ";
    text += buf;
    first = false;
  }
  return Error(text);
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

Error add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  Ext ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) return ssl_error("certificate extension");
  return {};
}

// DER tags (class, constructed bit and number) used below.
constexpr unsigned char kSequence = 0x30, kOctetString = 0x04, kBitString = 0x03, kObjectId = 0x06,
                        kExplicit1 = 0xa1;

// DER: a tag, its length (short or long form) and the content, appended to `out`.
void put_der(std::string& out, unsigned char tag, std::string_view content) {
  out += static_cast<char>(tag);
  size_t n = content.size();
  if (n < 0x80) {
    out += static_cast<char>(n);
  } else {
    int bytes = n > 0xff ? 2 : 1;  // nothing written here is 64 KiB or more
    out += static_cast<char>(0x80 | bytes);
    if (bytes == 2) out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xff);
  }
  out.append(content);
}

std::string der(unsigned char tag, std::string_view content) {
  std::string out;
  put_der(out, tag, content);
  return out;
}

std::string der_oid(int nid) {
  const ASN1_OBJECT* obj = OBJ_nid2obj(nid);
  return der(kObjectId,
             std::string_view(reinterpret_cast<const char*>(OBJ_get0_data(obj)), OBJ_length(obj)));
}

// Bytes that hold a secret, wiped when they go. Room is made once, so that no copy is left
// behind by a reallocation.
struct SecretBytes {
  std::string bytes;
  SecretBytes() { bytes.reserve(512); }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& o) noexcept : bytes(std::move(o.bytes)) {}
  ~SecretBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// A fresh key on the curve, made as an EC_KEY. Made so rather than through OpenSSL 3's key
// management, neither the key nor a certificate built from it needs that machinery's method
// tables before the TLS handshake: X509_set_pubkey encodes the key directly and keeps it in the
// certificate (with a provider's key it goes through the encoder framework, and the certificate
// has to be read back to hold a decoded key).
Result<PKey> new_key(int curve_nid) {
  EC_KEY* ec = EC_KEY_new_by_curve_name(curve_nid);
  if (!ec || EC_KEY_generate_key(ec) != 1) {
    EC_KEY_free(ec);
    return ssl_error("generating the key");
  }
  PKey key(EVP_PKEY_new());
  if (!key || EVP_PKEY_assign_EC_KEY(key.get(), ec) != 1) {
    EC_KEY_free(ec);
    return ssl_error("generating the key");
  }
  return key;
}

// The key's public point, uncompressed (0x04 || x || y).
Result<std::string> public_point(const EC_KEY* ec) {
  unsigned char buf[160];
  size_t len = EC_POINT_point2oct(EC_KEY_get0_group(ec), EC_KEY_get0_public_key(ec),
                                  POINT_CONVERSION_UNCOMPRESSED, buf, sizeof buf, nullptr);
  if (len == 0 || buf[0] != 0x04) return ssl_error("reading the public key");
  return std::string(reinterpret_cast<const char*>(buf), len);
}

// The private key as PKCS#8 PrivateKeyInfo holding an ECPrivateKey (RFC 5915) with its public
// key, as OpenSSL writes it; the curve is named in the algorithm.
Result<SecretBytes> private_key_info(const EC_KEY* key, int curve_nid, const std::string& point) {
  const BIGNUM* raw = EC_KEY_get0_private_key(key);
  if (!raw) return ssl_error("reading the private key");
  // The scalar is written at the field's size: (point size - 1) / 2 bytes.
  SecretBytes scalar;
  scalar.bytes.resize((point.size() - 1) / 2);
  int written = BN_bn2binpad(raw, reinterpret_cast<unsigned char*>(scalar.bytes.data()),
                             static_cast<int>(scalar.bytes.size()));
  if (written < 0) return Error("reading the private key: scalar too long");

  SecretBytes ec_body, ec, info_body, info;
  ec_body.bytes.assign("\x02\x01\x01", 3);  // version 1
  put_der(ec_body.bytes, kOctetString, scalar.bytes);
  put_der(ec_body.bytes, kExplicit1, der(kBitString, std::string(1, '\0') + point));
  put_der(ec.bytes, kSequence, ec_body.bytes);

  info_body.bytes.assign("\x02\x01\x00", 3);  // version 0
  put_der(info_body.bytes, kSequence, der_oid(NID_X9_62_id_ecPublicKey) + der_oid(curve_nid));
  put_der(info_body.bytes, kOctetString, ec.bytes);
  put_der(info.bytes, kSequence, info_body.bytes);
  return info;
}

// PEM: Base64 in lines of 64 characters between the label's lines.
std::string pem_text(std::string_view label, std::string_view der_bytes) {
  std::string out = "-----BEGIN " + std::string(label) + "-----\n";
  unsigned char line[65];
  for (size_t at = 0; at < der_bytes.size(); at += 48) {
    size_t n = std::min<size_t>(48, der_bytes.size() - at);
    int len = EVP_EncodeBlock(line, reinterpret_cast<const unsigned char*>(der_bytes.data() + at),
                              static_cast<int>(n));
    out.append(reinterpret_cast<const char*>(line), static_cast<size_t>(len));
    out += '\n';
  }
  OPENSSL_cleanse(line, sizeof line);
  return out + "-----END " + std::string(label) + "-----\n";
}

}  // namespace

Result<Certificate> generate_certificate(Curve curve) {
  const int curve_nid = curve == Curve::P521 ? NID_secp521r1 : NID_X9_62_prime256v1;
  auto made = new_key(curve_nid);
  if (!made) return made.error();
  PKey key = std::move(*made);
  const EC_KEY* ec = EVP_PKEY_get0_EC_KEY(key.get());
  auto point = public_point(ec);
  if (!point) return point.error();

  Cert cert(X509_new());
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1) return ssl_error("certificate");

  Big serial(BN_new());
  if (!serial || BN_rand(serial.get(), 128, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())))
    return ssl_error("certificate serial");

  time_t now = time(nullptr);
  time_t not_before = now - kBackdateSeconds;
  time_t not_after = not_before + kValiditySeconds;
  if (!ASN1_TIME_set(X509_getm_notBefore(cert.get()), not_before) ||
      !ASN1_TIME_set(X509_getm_notAfter(cert.get()), not_after))
    return ssl_error("certificate validity");

  Name name(X509_NAME_new());
  if (!name ||
      X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                                 0) != 1 ||
      X509_set_subject_name(cert.get(), name.get()) != 1 ||
      X509_set_issuer_name(cert.get(), name.get()) != 1)
    return ssl_error("certificate name");
  if (X509_set_pubkey(cert.get(), key.get()) != 1) return ssl_error("certificate key");

  struct {
    int nid;
    const char* value;
  } const extensions[] = {
      {NID_basic_constraints, "critical,CA:TRUE"},
      {NID_key_usage, "critical,digitalSignature,keyEncipherment,keyAgreement,keyCertSign"},
      {NID_ext_key_usage, "clientAuth,serverAuth"},
      {NID_subject_alt_name, "DNS:localhost"},
      {NID_subject_key_identifier, "hash"},
  };
  for (const auto& e : extensions)
    if (auto err = add_extension(cert.get(), e.nid, e.value)) return err;

  if (X509_sign(cert.get(), key.get(), EVP_sha512()) <= 0)
    return ssl_error("signing the certificate");

  Certificate out;
  unsigned char* der = nullptr;
  int der_len = i2d_X509(cert.get(), &der);
  if (der_len <= 0) return ssl_error("encoding the certificate");
  out.cert_der.assign(reinterpret_cast<const char*>(der), static_cast<size_t>(der_len));
  OPENSSL_free(der);
  out.cert_pem = pem_text("CERTIFICATE", out.cert_der);

  auto key_der = private_key_info(ec, curve_nid, *point);
  if (!key_der) return key_der.error();
  out.key_pem = pem_text("PRIVATE KEY", key_der->bytes);
  out.x509 = std::shared_ptr<X509>(cert.release(), X509_free);
  out.key = std::shared_ptr<EVP_PKEY>(key.release(), EVP_PKEY_free);
  return out;
}

namespace {

// The DER element at the start of `der`: the size of its tag and length, and its whole size;
// both 0 if it is not whole. Definite lengths only, as DER has them.
struct DerElement {
  size_t header = 0, size = 0;
};
DerElement der_element(std::string_view der) {
  if (der.size() < 2) return {};
  auto byte = [&](size_t i) { return static_cast<unsigned char>(der[i]); };
  size_t header = 2, length = byte(1);
  if (length & 0x80) {
    size_t bytes = length & 0x7f;
    if (bytes == 0 || bytes > 4 || der.size() < 2 + bytes) return {};
    length = 0;
    for (size_t i = 0; i < bytes; ++i) length = (length << 8) | byte(2 + i);
    header += bytes;
  }
  if (length > der.size() - header) return {};
  return {header, header + length};
}

// A DER SEQUENCE filling `der` whose content starts with a whole SEQUENCE.
bool certificate_shaped(std::string_view der) {
  auto is_sequence = [](std::string_view d) {
    return !d.empty() && static_cast<unsigned char>(d[0]) == kSequence;
  };
  DerElement outer = der_element(der);
  if (!is_sequence(der) || outer.size != der.size()) return false;
  std::string_view content = der.substr(outer.header);
  return is_sequence(content) && der_element(content).size > 0;
}

}  // namespace

Result<std::vector<std::string>> certificate_ders(std::string_view pem) {
  static constexpr std::string_view kBegin = "-----BEGIN ", kDashes = "-----";
  std::vector<std::string> out;
  size_t at = 0;
  while ((at = pem.find(kBegin, at)) != std::string_view::npos) {
    size_t label_at = at + kBegin.size();
    size_t label_end = pem.find(kDashes, label_at);
    if (label_end == std::string_view::npos) return Error("malformed PEM certificate");
    std::string_view label = pem.substr(label_at, label_end - label_at);
    std::string end_line = "-----END " + std::string(label) + "-----";
    size_t body_at = label_end + kDashes.size();
    size_t end_at = pem.find(end_line, body_at);
    if (end_at == std::string_view::npos) return Error("malformed PEM certificate");
    at = end_at + end_line.size();
    if (label != "CERTIFICATE") continue;  // as OpenSSL's reader passes over other blocks

    std::string base64;
    for (char c : pem.substr(body_at, end_at - body_at))
      if (!std::isspace(static_cast<unsigned char>(c))) base64 += c;
    size_t pad = 0;
    while (pad < 2 && pad < base64.size() && base64[base64.size() - 1 - pad] == '=') ++pad;
    auto der = base64_raw_decode(std::string_view(base64).substr(0, base64.size() - pad));
    if (!der || !certificate_shaped(*der)) return Error("malformed PEM certificate");
    out.push_back(std::move(*der));
  }
  if (out.empty()) return Error("no PEM certificate found");
  return out;
}

Error check_pinned(std::string_view peer_pem, const std::vector<std::string>& pinned) {
  auto presented = certificate_ders(peer_pem);
  if (!presented || presented->size() != 1) return Error("its certificate could not be read");
  const std::string& der = presented->front();
  if (std::find(pinned.begin(), pinned.end(), der) == pinned.end())
    return Error("its certificate is not the one the host handed over");
  const auto* at = reinterpret_cast<const unsigned char*>(der.data());
  Cert cert(d2i_X509(nullptr, &at, static_cast<long>(der.size())));
  if (!cert) return ssl_error("its certificate could not be read");
  if (X509_cmp_current_time(X509_get0_notBefore(cert.get())) >= 0)
    return Error("its certificate is not valid yet");
  if (X509_cmp_current_time(X509_get0_notAfter(cert.get())) <= 0)
    return Error("its certificate has expired");
  return {};
}

std::string base64_raw(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

Result<std::string> base64_raw_decode(std::string_view text) {
  if (text.size() % 4 == 1) return Error("invalid base64 length");
  for (char c : text)
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/'))
      return Error("invalid base64 character");
  std::string padded(text);
  while (padded.size() % 4 != 0) padded += '=';
  std::string out(padded.size() / 4 * 3 + 1, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(padded.data()),
                          static_cast<int>(padded.size()));
  if (n < 0) return Error("invalid base64");
  // EVP_DecodeBlock counts the padding as zero bytes.
  size_t pad = padded.size() - text.size();
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

Result<std::string> der_to_pem(std::string_view der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  Cert cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert || p != reinterpret_cast<const unsigned char*>(der.data()) + der.size())
    return ssl_error("malformed DER certificate");
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert.get()) != 1)
    return ssl_error("encoding the certificate");
  return bio_text(bio.get());
}

}  // namespace vantora::framework::mtls
