#include "framework/tls_server.h"

#include <grpcpp/security/tls_certificate_provider.h>
#include <grpcpp/security/tls_certificate_verifier.h>
#include <grpcpp/security/tls_credentials_options.h>

#include <utility>

#include "framework/log.h"

namespace vantora::framework {
namespace {

// The check of a client's certificate: OpenSSL has taken the client's proof that it holds the
// key of the certificate it presented (TLS requires it of every client certificate); this
// compares that certificate with the pinned ones. Compared as bytes, the host's certificate
// needs no decoding before the handshake line, only the presented one during the handshake.
class PinnedCertificate final : public grpc::experimental::ExternalCertificateVerifier {
 public:
  explicit PinnedCertificate(std::vector<std::string> pinned) : pinned_(std::move(pinned)) {}

  bool Verify(grpc::experimental::TlsCustomVerificationCheckRequest* request,
              std::function<void(grpc::Status)>, grpc::Status* sync_status) override {
    grpc::string_ref peer = request->peer_cert();
    Error refused = mtls::check_pinned(std::string_view(peer.data(), peer.size()), pinned_);
    if (refused) {
      log_warning("refused a client: " + refused.message());
      *sync_status = grpc::Status(grpc::StatusCode::UNAUTHENTICATED, refused.message());
    } else {
      *sync_status = grpc::Status::OK;
    }
    return true;  // answered here
  }
  void Cancel(grpc::experimental::TlsCustomVerificationCheckRequest*) override {}

 private:
  const std::vector<std::string> pinned_;
};

}  // namespace

std::shared_ptr<grpc::ServerCredentials> pinned_tls_credentials(const mtls::Certificate& own,
                                                                std::vector<std::string> pinned) {
  auto identity = std::make_shared<grpc::experimental::StaticDataCertificateProvider>(
      std::vector<grpc::experimental::IdentityKeyCertPair>{{own.key_pem, own.cert_pem}});
  grpc::experimental::TlsServerCredentialsOptions opts(identity);
  opts.watch_identity_key_cert_pairs();
  // A client certificate is required; OpenSSL leaves judging it to the verifier.
  opts.set_cert_request_type(GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_BUT_DONT_VERIFY);
  opts.set_certificate_verifier(
      grpc::experimental::ExternalCertificateVerifier::Create<PinnedCertificate>(
          std::move(pinned)));
  return grpc::experimental::TlsServerCredentials(opts);
}

}  // namespace vantora::framework
