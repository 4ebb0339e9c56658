// PEM reads answered with the objects already in memory while they are offered, and every other
// read left to OpenSSL; gRPC's TLS server set-up reads through the offer and serves on it, with
// contexts that issue no session tickets.
#include "framework/pem_reuse.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/mtls.h"
#include "plugin.grpc.pb.h"

namespace vantora::framework::pem_reuse {
namespace {

struct Reads {
  std::vector<X509*> certs;  // each holds a reference
  int end_reason = 0;        // why the last read returned nothing
  ~Reads() {
    for (X509* c : certs) X509_free(c);
  }
};

// Every certificate in `text`, read as gRPC reads a chain: until the reader finds no more.
void read_all(const std::string& text, bool aux, Reads& out) {
  ERR_clear_error();
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  while (X509* c = aux ? PEM_read_bio_X509_AUX(bio, nullptr, nullptr, nullptr)
                       : PEM_read_bio_X509(bio, nullptr, nullptr, nullptr))
    out.certs.push_back(c);
  out.end_reason = ERR_GET_REASON(ERR_peek_last_error());
  ERR_clear_error();
  BIO_free(bio);
}

EVP_PKEY* read_key(const std::string& text) {
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return key;
}

std::string der(X509* cert) {
  unsigned char* bytes = nullptr;
  int len = i2d_X509(cert, &bytes);
  std::string out(reinterpret_cast<char*>(bytes), static_cast<size_t>(len > 0 ? len : 0));
  OPENSSL_free(bytes);
  return out;
}

TEST(PemReuse, OfferedTextsReadAsTheOfferedObjectsAndNothingElseDoes) {
  auto a = mtls::generate_certificate(), b = mtls::generate_certificate();
  ASSERT_TRUE(a && b);
  // OpenSSL's reader skips what stands before a block: the offer consumes the same bytes.
  const std::string both = a->cert_pem + "between the blocks\n" + b->cert_pem;
  auto read = mtls::read_certificates(both);
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_EQ(read->size(), 2u);
  X509* first = (*read)[0].cert.get();
  X509* second = (*read)[1].cert.get();

  size_t before = Offer::answered();
  {
    Offer offer;
    offer.certificates(both, *read);
    offer.key(a->key_pem, a->key);
    for (bool aux : {false, true}) {
      SCOPED_TRACE(aux ? "PEM_read_bio_X509_AUX" : "PEM_read_bio_X509");
      Reads r;
      read_all(both, aux, r);
      EXPECT_EQ(r.certs, (std::vector<X509*>{first, second}));
      EXPECT_EQ(r.end_reason, PEM_R_NO_START_LINE) << "the chain ends as OpenSSL ends it";
    }
    EVP_PKEY* key = read_key(a->key_pem);
    EXPECT_EQ(key, a->key.get());
    EVP_PKEY_free(key);
    EXPECT_EQ(Offer::answered() - before, 5u);

    // Any other text is OpenSSL's, even one that only adds a line.
    Reads longer;
    read_all(both + "\n", false, longer);
    ASSERT_EQ(longer.certs.size(), 2u);
    EXPECT_NE(longer.certs[0], first);
    EXPECT_EQ(der(longer.certs[0]), a->cert_der);
    // So is a read into the caller's own object.
    BIO* bio = BIO_new_mem_buf(a->cert_pem.data(), static_cast<int>(a->cert_pem.size()));
    X509* filled = nullptr;
    ASSERT_NE(PEM_read_bio_X509(bio, &filled, nullptr, nullptr), nullptr);
    EXPECT_NE(filled, first);
    X509_free(filled);
    BIO_free(bio);
    EXPECT_EQ(Offer::answered() - before, 5u);
  }
  // Once the offer is gone, the same text is read anew.
  Reads after;
  read_all(both, false, after);
  ASSERT_EQ(after.certs.size(), 2u);
  EXPECT_NE(after.certs[0], first);
  EXPECT_EQ(der(after.certs[1]), b->cert_der);
  EXPECT_EQ(Offer::answered() - before, 5u);
}

// As the plug-in starts its server: gRPC's reads of the key, our certificate and the pinned one
// are answered, and a client holding the pinned certificate completes the TLS handshake.
TEST(PemReuse, GrpcServesTlsWithTheOfferedMaterial) {
  auto host = mtls::generate_certificate(), own = mtls::generate_certificate();
  ASSERT_TRUE(host && own);
  auto pinned = mtls::read_certificates(host->cert_pem);
  ASSERT_TRUE(pinned);
  char dir[] = "/tmp/pem-reuse-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string address = std::string("unix:") + dir + "/s.sock";

  size_t before = Offer::answered();
  plugin::GRPCController::Service service;  // something to serve
  std::unique_ptr<grpc::Server> server;
  {
    Offer offer;
    offer.certificates(host->cert_pem, *pinned);
    offer.certificate(own->cert_pem, own->x509);
    offer.key(own->key_pem, own->key);
    grpc::SslServerCredentialsOptions opts(
        GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
    opts.pem_root_certs = host->cert_pem;
    opts.pem_key_cert_pairs.push_back({own->key_pem, own->cert_pem});
    grpc::ServerBuilder builder;
    builder.AddListeningPort(address, grpc::SslServerCredentials(opts));
    builder.RegisterService(&service);
    server = builder.BuildAndStart();
    ASSERT_NE(server, nullptr);
    EXPECT_GE(Offer::answered() - before, 3u) << "key, certificate and pinned certificate";
  }

  grpc::SslCredentialsOptions client;
  client.pem_root_certs = own->cert_pem;
  client.pem_private_key = host->key_pem;
  client.pem_cert_chain = host->cert_pem;
  grpc::ChannelArguments args;
  args.SetSslTargetNameOverride("localhost");
  auto channel = grpc::CreateCustomChannel(address, grpc::SslCredentials(client), args);
  EXPECT_TRUE(
      channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(20)));

  server->Shutdown(std::chrono::system_clock::now());
  server.reset();
  unlink((std::string(dir) + "/s.sock").c_str());
  rmdir(dir);
}

// The programs that link the framework make their TLS contexts through its wrapper.
TEST(PemReuse, TlsContextsIssueNoSessionTickets) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_method());
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(SSL_CTX_get_num_tickets(ctx), 0u);
  SSL_CTX_free(ctx);
}

}  // namespace
}  // namespace vantora::framework::pem_reuse
