// One small HTTP client interface: a request in, a response out.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace vantora::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // The largest answer body accepted (after decompression); 0: no bound. A larger answer ends
  // the exchange with an error that names the bound.
  size_t max_response_bytes = 0;

  // First value of a header, compared without regard to case; empty when absent.
  std::string header(std::string_view name) const;
};

struct Response {
  int status = 0;
  std::string status_text;  // for example "200 OK"
  Headers headers;
  std::string body;

  std::string header(std::string_view name) const;
};

// Carries one exchange. Implementations honour the context's deadline and cancellation and are
// safe for concurrent use. Redirects are followed, but credential headers (is_credential) are
// never sent on to another origin or from https to http. Wrappers (tracing, host logging) implement
// it around another one.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual Result<Response> round_trip(const Context& ctx, const Request& req) = 0;
};

// The HTTP client a `Client` carries: a replaceable transport and an overall bound on each
// whole exchange (zero: no bound besides the caller's context).
struct HttpClient {
  std::shared_ptr<Transport> transport;
  std::chrono::milliseconds timeout{0};

  Result<Response> send(const Context& ctx, const Request& req) const;
};

// Headers that carry credentials and are dropped on redirects to another origin.
bool is_credential(std::string_view header_name);

// "answer larger than N bytes" for a request's max_response_bytes.
std::string too_large_text(size_t limit);

// The process-wide default transport over libcurl: TLS with certificate and host verification
// always on, proxies from the environment, connections reused.
std::shared_ptr<Transport> default_transport();

}  // namespace vantora::http
