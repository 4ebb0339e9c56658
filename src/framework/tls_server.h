// gRPC server credentials for the plug-in protocol's automatic mTLS.
#pragma once

#include <grpcpp/security/server_credentials.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/mtls.h"

namespace vantora::framework {

// TLS 1.2 or later (gRPC's floor) with `own` key and certificate, for clients that present
// exactly one of the `pinned` certificates (DER: what the host handed over) and prove they hold
// its key. A client that presents none, or another, fails its handshake.
std::shared_ptr<grpc::ServerCredentials> pinned_tls_credentials(const mtls::Certificate& own,
                                                                std::vector<std::string> pinned);

}  // namespace vantora::framework
