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

    // A TLS context takes the pair, as gRPC gives it.
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    EXPECT_EQ(SSL_CTX_use_certificate(ctx, cert), 1);
    EXPECT_EQ(SSL_CTX_use_PrivateKey(ctx, key), 1);
    EXPECT_EQ(SSL_CTX_check_private_key(ctx), 1);
    SSL_CTX_free(ctx);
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

}  // namespace
}  // namespace vantora::framework::mtls
