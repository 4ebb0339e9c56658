// PEM reads answered with the objects already in memory while they are offered, and every other
// read left to OpenSSL; gRPC's TLS server set-up reads through the offer and serves on it to the
// pinned client alone, with contexts that issue no session tickets (the server's made ahead).
#include "framework/process/pem_reuse.h"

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
#include "framework/process/tls_contexts.h"
#include "framework/tls_server.h"
#include "plugin.grpc.pb.h"

namespace vantora::framework::process::pem_reuse {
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
  X509* mine = a->x509.get();
  size_t before = Offer::answered();
  {
    Offer offer;
    offer.certificate(a->cert_pem, a->x509);
    offer.key(a->key_pem, a->key);
    for (bool aux : {false, true}) {
      SCOPED_TRACE(aux ? "PEM_read_bio_X509_AUX" : "PEM_read_bio_X509");
      Reads r;
      read_all(a->cert_pem, aux, r);
      EXPECT_EQ(r.certs, std::vector<X509*>{mine});
      EXPECT_EQ(r.end_reason, PEM_R_NO_START_LINE) << "the text ends as OpenSSL ends it";
    }
    EVP_PKEY* key = read_key(a->key_pem);
    EXPECT_EQ(key, a->key.get());
    EVP_PKEY_free(key);
    EXPECT_EQ(Offer::answered() - before, 3u);

    // Any other text is OpenSSL's: one that only adds a line, and two blocks in one text.
    Reads longer;
    read_all(a->cert_pem + "\n", false, longer);
    ASSERT_EQ(longer.certs.size(), 1u);
    EXPECT_NE(longer.certs[0], mine);
    EXPECT_EQ(der(longer.certs[0]), a->cert_der);
    Reads both;
    read_all(a->cert_pem + b->cert_pem, false, both);
    ASSERT_EQ(both.certs.size(), 2u);
    EXPECT_NE(both.certs[0], mine);
    EXPECT_EQ(der(both.certs[1]), b->cert_der);
    // So is a read into the caller's own object.
    BIO* bio = BIO_new_mem_buf(a->cert_pem.data(), static_cast<int>(a->cert_pem.size()));
    X509* filled = nullptr;
    ASSERT_NE(PEM_read_bio_X509(bio, &filled, nullptr, nullptr), nullptr);
    EXPECT_NE(filled, mine);
    X509_free(filled);
    BIO_free(bio);
    EXPECT_EQ(Offer::answered() - before, 3u);
  }
  // Once the offer is gone, the same text is read anew.
  Reads after;
  read_all(a->cert_pem, false, after);
  ASSERT_EQ(after.certs.size(), 1u);
  EXPECT_NE(after.certs[0], mine);
  EXPECT_EQ(der(after.certs[0]), a->cert_der);
  EXPECT_EQ(Offer::answered() - before, 3u);
}

// As the plug-in starts its server: gRPC takes the TLS context made ahead and reads the key and
// our certificate through the offer, a client holding the pinned certificate completes the TLS
// handshake, and a client holding another certificate, or none, does not.
TEST(PemReuse, GrpcServesTlsWithTheOfferedMaterialToThePinnedClient) {
  auto host = mtls::generate_certificate(), own = mtls::generate_certificate(),
       stranger = mtls::generate_certificate();
  ASSERT_TRUE(host && own && stranger);
  auto pinned = mtls::certificate_ders(host->cert_pem);
  ASSERT_TRUE(pinned);
  char dir[] = "/tmp/pem-reuse-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string address = std::string("unix:") + dir + "/s.sock";

  size_t before = Offer::answered();
  size_t contexts_before = tls_contexts::made();
  plugin::GRPCController::Service service;  // something to serve
  std::unique_ptr<grpc::Server> server;
  {
    Offer offer;
    offer.certificate(own->cert_pem, own->x509);
    offer.key(own->key_pem, own->key);
    tls_contexts::make_ahead();
    grpc::ServerBuilder builder;
    builder.AddListeningPort(address, pinned_tls_credentials(*own, *pinned));
    builder.RegisterService(&service);
    server = builder.BuildAndStart();
    ASSERT_NE(server, nullptr);
    EXPECT_GE(Offer::answered() - before, 2u) << "key and certificate";
    EXPECT_FALSE(tls_contexts::made_ahead()) << "gRPC made a context of its own";
    EXPECT_GT(tls_contexts::made(), contexts_before) << "gRPC's contexts bypass the wrapper";
    tls_contexts::discard_ahead();
  }

  struct Case {
    const char* name;
    const mtls::Certificate* client;
    bool connects;
  } const cases[] = {
      {"the pinned certificate", &*host, true},
      {"another certificate", &*stranger, false},
      {"no certificate", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    grpc::SslCredentialsOptions client;
    client.pem_root_certs = own->cert_pem;
    if (c.client) {
      client.pem_private_key = c.client->key_pem;
      client.pem_cert_chain = c.client->cert_pem;
    }
    grpc::ChannelArguments args;
    args.SetSslTargetNameOverride("localhost");
    auto channel = grpc::CreateCustomChannel(address, grpc::SslCredentials(client), args);
    auto deadline = std::chrono::system_clock::now() + std::chrono::seconds(c.connects ? 20 : 2);
    EXPECT_EQ(channel->WaitForConnected(deadline), c.connects);
  }

  server->Shutdown(std::chrono::system_clock::now());
  server.reset();
  unlink((std::string(dir) + "/s.sock").c_str());
  rmdir(dir);
}

// The programs that link the tuning make their TLS contexts through its wrapper: no session
// tickets, for servers and clients alike; a context made ahead goes to the first caller that asks
// for one like it, once.
TEST(PemReuse, TlsContextsIssueNoSessionTicketsAndOneIsMadeAhead) {
  const size_t before = tls_contexts::made();
  tls_contexts::make_ahead();
  ASSERT_TRUE(tls_contexts::made_ahead());
  SSL_CTX* client = SSL_CTX_new(TLS_client_method());
  EXPECT_TRUE(tls_contexts::made_ahead()) << "a client context is made anew";
  SSL_CTX* first = SSL_CTX_new(TLS_method());
  EXPECT_FALSE(tls_contexts::made_ahead());
  SSL_CTX* second = SSL_CTX_new(TLS_method());
  for (SSL_CTX* ctx : {client, first, second}) {
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(SSL_CTX_get_num_tickets(ctx), 0u);
  }
  EXPECT_NE(first, second);
  EXPECT_EQ(tls_contexts::made() - before, 3u);
  for (SSL_CTX* ctx : {client, first, second}) SSL_CTX_free(ctx);
  tls_contexts::make_ahead();
  tls_contexts::discard_ahead();
  EXPECT_FALSE(tls_contexts::made_ahead());
}

}  // namespace
}  // namespace vantora::framework::process::pem_reuse
