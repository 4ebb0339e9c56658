// The plug-in's own key and certificate, as OpenSSL and gRPC read them back.
#include "framework/mtls.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string>
#include <vector>

namespace vantora::framework::mtls {
namespace {

EVP_PKEY* read_key(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return key;
}

X509* read_cert(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return cert;
}

TEST(Mtls, KeyAndCertificateReadBackAsAPairOnEachCurve) {
  struct Case {
    Curve curve;
    const char* group;
  } const cases[] = {{Curve::P256, "prime256v1"}, {Curve::P521, "secp521r1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.group);
    auto made = generate_certificate(c.curve);
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_EQ(made->key_pem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
    EXPECT_EQ(made->cert_pem.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);

    EVP_PKEY* key = read_key(made->key_pem);
    X509* cert = read_cert(made->cert_pem);
    ASSERT_NE(key, nullptr);
    ASSERT_NE(cert, nullptr);
    char group[64] = {};
    ASSERT_EQ(EVP_PKEY_get_group_name(key, group, sizeof group, nullptr), 1);
    EXPECT_STREQ(group, c.group);
    EXPECT_EQ(X509_check_private_key(cert, key), 1) << "the key is the certificate's";
    EXPECT_EQ(X509_verify(cert, key), 1) << "self-signed with it";
    // The objects behind the texts, for a TLS set-up that would read the texts back.
    ASSERT_TRUE(made->x509 && made->key);
    EXPECT_EQ(X509_cmp(made->x509.get(), cert), 0);
    EXPECT_EQ(EVP_PKEY_eq(made->key.get(), key), 1);
    EXPECT_NE(X509_get0_pubkey(made->x509.get()), nullptr);

    // The PEM and DER forms are the same certificate.
    unsigned char* der = nullptr;
    int len = i2d_X509(cert, &der);
    ASSERT_GT(len, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(der), static_cast<size_t>(len)), made->cert_der);
    OPENSSL_free(der);

    // The subject key identifier is the SHA-1 of the public key's bits.
    const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(cert);
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(ASN1_STRING_get0_data(bits), static_cast<size_t>(ASN1_STRING_length(bits)), digest);
    const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(cert);
    ASSERT_NE(ski, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(ski)),
                          static_cast<size_t>(ASN1_STRING_length(ski))),
              std::string(reinterpret_cast<char*>(digest), sizeof digest));

    // A TLS context takes the pair, read from the texts and as made (what gRPC is handed).
    for (bool as_made : {false, true}) {
      SCOPED_TRACE(as_made ? "as made" : "read back");
      SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
      EXPECT_EQ(SSL_CTX_use_certificate(ctx, as_made ? made->x509.get() : cert), 1);
      EXPECT_EQ(SSL_CTX_use_PrivateKey(ctx, as_made ? made->key.get() : key), 1);
      EXPECT_EQ(SSL_CTX_check_private_key(ctx), 1);
      SSL_CTX_free(ctx);
    }
    X509_free(cert);
    EVP_PKEY_free(key);
  }
}

TEST(Mtls, EveryStartHasAKeyOfItsOwn) {
  auto a = generate_certificate(), b = generate_certificate();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->key_pem, b->key_pem);
  EXPECT_NE(a->cert_der, b->cert_der);
}

// A self-signed certificate valid from `from` to `to` seconds from now, as PEM.
std::string certificate_valid(long from, long to) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* cert = X509_new();
  X509_set_version(cert, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
  X509_gmtime_adj(X509_getm_notBefore(cert), from);
  X509_gmtime_adj(X509_getm_notAfter(cert), to);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, key);
  X509_sign(cert, key, EVP_sha256());
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  X509_free(cert);
  EVP_PKEY_free(key);
  return pem;
}

std::string with_crlf(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

TEST(Mtls, TheHostsCertificatesAreReadAsTheirDer) {
  auto a = generate_certificate(), b = generate_certificate();
  ASSERT_TRUE(a && b);
  const std::string key_block = a->key_pem;
  struct Case {
    const char* name;
    std::string pem;
    std::vector<std::string> ders;  // empty: refused with `error`
    std::string error;
  } const cases[] = {
      {"one certificate", a->cert_pem, {a->cert_der}, ""},
      {"CRLF line ends", with_crlf(a->cert_pem), {a->cert_der}, ""},
      {"two, with text around them",
       "before\n" + a->cert_pem + "between\n" + b->cert_pem + "after",
       {a->cert_der, b->cert_der},
       ""},
      {"another kind of block is passed over", key_block + b->cert_pem, {b->cert_der}, ""},
      {"no PEM at all", "not a certificate", {}, "no PEM certificate found"},
      {"only a key", key_block, {}, "no PEM certificate found"},
      {"no end line", a->cert_pem.substr(0, a->cert_pem.size() - 10), {}, "malformed"},
      {"not Base64",
       "-----BEGIN CERTIFICATE-----\n%%%%\n-----END CERTIFICATE-----\n",
       {},
       "malformed"},
      {"Base64 of something else",
       "-----BEGIN CERTIFICATE-----\naGVsbG8gd29ybGQ=\n-----END "
       "CERTIFICATE-----\n",
       {},
       "malformed"},
      {"a certificate cut short",
       "-----BEGIN CERTIFICATE-----\n" + base64_raw(a->cert_der.substr(0, 100)) +
           "\n-----END CERTIFICATE-----\n",
       {},
       "malformed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = certificate_ders(c.pem);
    if (c.ders.empty()) {
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().message().find(c.error), std::string::npos) << got.error().message();
    } else {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.ders);
    }
  }
}

TEST(Mtls, OnlyAPinnedCertificateValidNowPasses) {
  auto host = generate_certificate(), other = generate_certificate();
  ASSERT_TRUE(host && other);
  const std::string expired = certificate_valid(-7200, -3600),
                    early = certificate_valid(3600, 7200);
  std::vector<std::string> pinned = {other->cert_der, host->cert_der};
  for (const std::string* pem : {&expired, &early})
    pinned.push_back(certificate_ders(*pem)->front());

  struct Case {
    const char* name;
    std::string peer;
    std::string error;  // empty: passes
  } const cases[] = {
      {"the host's certificate", host->cert_pem, ""},
      {"the other pinned one", other->cert_pem, ""},
      {"a stranger's", generate_certificate()->cert_pem, "not the one the host handed over"},
      {"expired", expired, "has expired"},
      {"not valid yet", early, "not valid yet"},
      {"two certificates", host->cert_pem + other->cert_pem, "could not be read"},
      {"garbage", "garbage", "could not be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Error err = check_pinned(c.peer, pinned);
    if (c.error.empty()) {
      EXPECT_FALSE(err) << err.message();
    } else {
      ASSERT_TRUE(err);
      EXPECT_NE(err.message().find(c.error), std::string::npos) << err.message();
    }
  }
}

}  // namespace
}  // namespace vantora::framework::mtls
