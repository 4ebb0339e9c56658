#include "framework/mtls.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cstring>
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

// The key's public point, uncompressed (0x04 || x || y).
Result<std::string> public_point(EVP_PKEY* key) {
  unsigned char buf[160];
  size_t len = 0;
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, buf, sizeof buf, &len) != 1 ||
      len == 0 || buf[0] != 0x04)
    return ssl_error("reading the public key");
  return std::string(reinterpret_cast<const char*>(buf), len);
}

// subjectPublicKeyInfo: id-ecPublicKey on the named curve, and the point.
Error set_public_key(X509* cert, int curve_nid, const std::string& point) {
  auto* bits = static_cast<unsigned char*>(OPENSSL_malloc(point.size()));
  if (!bits) return ssl_error("certificate key");
  std::memcpy(bits, point.data(), point.size());
  if (X509_PUBKEY_set0_param(X509_get_X509_PUBKEY(cert), OBJ_nid2obj(NID_X9_62_id_ecPublicKey),
                             V_ASN1_OBJECT, OBJ_nid2obj(curve_nid), bits,
                             static_cast<int>(point.size())) != 1) {
    OPENSSL_free(bits);
    return ssl_error("certificate key");
  }
  return {};
}

// The private key as PKCS#8 PrivateKeyInfo holding an ECPrivateKey (RFC 5915) with its public
// key, as OpenSSL writes it; the curve is named in the algorithm.
Result<SecretBytes> private_key_info(EVP_PKEY* key, int curve_nid, const std::string& point) {
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &raw) != 1)
    return ssl_error("reading the private key");
  // The scalar is written at the field's size: (point size - 1) / 2 bytes.
  SecretBytes scalar;
  scalar.bytes.resize((point.size() - 1) / 2);
  int written = BN_bn2binpad(raw, reinterpret_cast<unsigned char*>(scalar.bytes.data()),
                             static_cast<int>(scalar.bytes.size()));
  BN_clear_free(raw);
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
  PKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve == Curve::P521 ? "P-521" : "P-256"));
  if (!key) return ssl_error("generating the key");
  auto point = public_point(key.get());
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
  // The public key goes in as its algorithm, curve and point. X509_set_pubkey would get there
  // through OpenSSL's encoder framework, whose first use costs about a millisecond at every start.
  if (auto err = set_public_key(cert.get(), curve_nid, *point)) return err;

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

  auto key_der = private_key_info(key.get(), curve_nid, *point);
  if (!key_der) return key_der.error();
  out.key_pem = pem_text("PRIVATE KEY", key_der->bytes);
  // The certificate as a reader of it gets it (with its public key decoded): one built here has
  // its key only as bytes.
  const auto* at = reinterpret_cast<const unsigned char*>(out.cert_der.data());
  X509* read = d2i_X509(nullptr, &at, static_cast<long>(out.cert_der.size()));
  if (!read) return ssl_error("reading the certificate back");
  out.x509 = std::shared_ptr<X509>(read, X509_free);
  out.key = std::shared_ptr<EVP_PKEY>(key.release(), EVP_PKEY_free);
  return out;
}

Result<std::vector<pem_reuse::ReadCertificate>> read_certificates(std::string_view pem) {
  ERR_clear_error();
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return ssl_error("reading the certificate");
  std::vector<pem_reuse::ReadCertificate> out;
  for (;;) {
    X509* c = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    if (!c) break;
    char* rest = nullptr;
    long left = BIO_get_mem_data(bio.get(), &rest);
    out.push_back({pem.size() - static_cast<size_t>(std::max(left, 0L)),
                   std::shared_ptr<X509>(c, X509_free)});
  }
  unsigned long last = ERR_peek_last_error();
  bool clean_end = ERR_GET_REASON(last) == PEM_R_NO_START_LINE;
  ERR_clear_error();
  if (out.empty()) return Error("no PEM certificate found");
  if (last != 0 && !clean_end) return Error("malformed PEM certificate");
  return out;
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
