// Client: the program's handle on one API endpoint. For the compute API it turns a command
// record into a signed query request, sends it and decodes the answer; the DNS and status-page
// clients reuse its HTTP client, key, secret and user agent.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/encoding.h"
#include "client/list_command.h"
#include "client/response.h"
#include "core/context.h"
#include "core/error.h"
#include "http/http.h"

namespace vantora::client {

struct AsyncJobResult;

// The wait before poll number i (0, 1, 2, ...).
using RetryStrategyFunc = std::function<std::chrono::milliseconds(int64_t)>;
// A strategy that waits `seconds` before every poll.
RetryStrategyFunc MonotonicRetryStrategyFunc(int seconds);
// A strategy that waits `first` before the first poll and twice as long before each next one,
// at most `cap`: the default, 0.25 s, 0.5 s, 1 s, then 2 s, notices a short job soon and costs
// a long one a query every 2 seconds.
RetryStrategyFunc GrowingRetryStrategyFunc(std::chrono::milliseconds first,
                                           std::chrono::milliseconds cap);

// What happened to one request, decided in one place (outcomeOf...): it was not sent (refused
// here, a name that does not resolve, a connection refused, a header value that cannot be sent:
// nothing can have happened), sent with its answer unknown (broken off after sending, or an
// answer of status 2xx or 5xx that cannot be read: the cloud may have acted), or answered with
// an error (nothing happened).
enum class Outcome { NotSent, Unknown, Answered };
struct Failure {
  Outcome outcome = Outcome::Answered;
  bool transient = false;  // worth asking again: 429, 5xx, an HTML page, a transport hiccup
  bool refused = false;    // the answer proves the cloud did not act (429 APILimitExceeded)
};
// A failure of the exchange itself (no answer came).
Failure outcomeOfTransport(const Error& err, const Context& ctx);
// An answer that came but fails: not JSON, not decodable, or an error answer (`err`).
Failure outcomeOfAnswer(const http::Response& resp, const Error& err, const Context& ctx);
// The error a request ends with: for a changing command (`changes`) whose answer is unknown, an
// UnfinishedCommand naming `what`; one that was not sent says that nothing changed.
Error finalError(const Error& err, const Failure& failure, bool changes, const std::string& what);
// The wait before attempt number `attempt` + 1 of a request: 0.25 s, 0.5 s, 1 s, at most 2 s.
std::chrono::milliseconds attemptBackoff(int attempt);
// "body content-type response expected ..." unless the answer is JSON.
Error checkJSONAnswer(const http::Response& resp);

// The callback of AsyncRequestWithContext: a job record or an error; true keeps polling.
using WaitAsyncJobResultFunc = std::function<bool(const AsyncJobResult* job, const Error& err)>;

// A line logger (trace output); an empty function discards.
using LineLogger = std::function<void(const std::string& line)>;

// The process-wide user agent, "corvane/0.18.1 (gcc 12.2.0; linux/amd64)" at start. Reads and
// writes are synchronised; every request reads it when it is sent.
std::string UserAgent();
void SetUserAgent(std::string ua);

// Commands: records with `meta` and an answer type `Response`; asynchronous commands also name
// the job result type `AsyncResponse` (and answer with an AsyncJobResult).
template <class C>
concept Command = requires {
  typename C::Response;
};
template <class C>
concept AsyncCommand = Command<C> && requires {
  typename C::AsyncResponse;
};

namespace detail {
template <class C>
struct final_response {
  using type = typename C::Response;
};
template <AsyncCommand C>
struct final_response<C> {
  using type = typename C::AsyncResponse;
};
template <class T>
struct unwrap_result {
  using type = T;
};
template <class T>
struct unwrap_result<Result<T>> {
  using type = T;
};
}  // namespace detail

// The record a command's final answer is decoded into (the job result for async commands).
template <class C>
using ResponseOf = typename detail::final_response<C>::type;

// Listable: a record whose ListRequest() gives a list command (or Result of one).
template <class L>
concept Listable = requires(const L& l) {
  l.ListRequest();
};
template <class L>
using ListCommandOf = typename detail::unwrap_result<
    std::decay_t<decltype(std::declval<const L&>().ListRequest())>>::type;
// A list command: a Command with SetPage, SetPageSize, an item type `Item` and Each.
template <class LC>
concept ListCommand = Command<LC> &&
    requires(LC& c, const typename LC::Response& r, const IterateItemFunc<typename LC::Item>& fn) {
  c.SetPage(1);
  c.SetPageSize(1);
  c.Each(r, fn);
};
template <class L>
using ItemOf = typename ListCommandOf<L>::Item;

class Client;
namespace detail {
struct ClientInternals;
}

// The API command name of a command (generic.h).
template <class C>
std::string APIName(const C& command);

// Deletable: a record that deletes itself through a client.
template <class D>
concept Deletable = requires(const D& d, const Context& ctx, const Client& c) {
  { d.Delete(ctx, c) } -> std::convertible_to<Error>;
};

// The stream of items (or the error that ends it) of AsyncListWithContext (see generic.h).
template <class Item>
class AsyncList;

// The default bound on answers of every API (compute, DNS, status pages); larger answers fail
// with "answer larger than N bytes refused".
inline constexpr size_t kMaxAnswerBytes = size_t{64} << 20;

// The default number of attempts of a request (Client::RequestAttempts).
inline constexpr int kRequestAttempts = 4;

// Resources call the operations with a context (RequestWithContext, BooleanRequestWithContext,
// GetWithContext, ListWithContext, PaginateWithContext, DeleteWithContext, AsyncListWithContext).
// The others (those without a context, SyncRequest*, AsyncRequest*, Payload, Sign,
// TraceOn/TraceOff) and the commands no resource sends (ListVolumes, ListAsyncJobs, ListTags)
// are here only for the API client's completeness: no resource calls them; their tests keep
// them working.
class Client {
 public:
  http::HttpClient HTTPClient;
  std::string Endpoint;
  std::string APIKey;
  int PageSize = 50;
  std::chrono::milliseconds Timeout{std::chrono::seconds(60)};
  // Validity of a signed request; negative: no "expires" is sent.
  std::chrono::milliseconds Expiration{std::chrono::seconds(600)};
  RetryStrategyFunc RetryStrategy;
  // How often a request is tried in all: read-only commands (and job polls) again after a
  // transient failure (429, 5xx, an HTML page, a transport hiccup), changing commands only when
  // the answer proves the cloud did not act; never past the deadline. Job polling itself goes
  // on after such failures until the job ends or the deadline passes.
  int RequestAttempts = kRequestAttempts;
  LineLogger Logger;
  // The largest answer accepted from any of the APIs (after decompression).
  size_t MaxAnswerBytes = kMaxAnswerBytes;

  // Prefer NewClient, which fills the defaults and honours VANTORA_TRACE.
  Client(std::string endpoint, std::string apiKey, std::string apiSecret);

  // The HMAC key (never sent by the compute API; the DNS API sends it in its token header).
  const std::string& APISecret() const { return apiSecret; }

  // The complete parameter map of a command before signing.
  template <class C>
  Result<Values> Payload(const C& command) const;
  // Adds the fixed parameters (apikey, command, response, expires, signatureversion).
  Result<Values> Payload(Values params, std::string_view apiName) const;
  // HMAC-SHA1 over the lower-cased canonical text, Base64 (28 characters).
  Result<std::string> Sign(const Values& params) const;

  void TraceOn();
  void TraceOff();

  // ---- sync and async requests (request.h) ----
  template <Command C>
  Result<ResponseOf<C>> RequestWithContext(const Context& ctx, const C& command) const;
  template <Command C>
  Result<ResponseOf<C>> Request(const C& command) const;
  template <Command C>
  Result<typename C::Response> SyncRequestWithContext(const Context& ctx, const C& command) const;
  template <Command C>
  Result<typename C::Response> SyncRequest(const C& command) const;
  template <Command C>
  Error BooleanRequestWithContext(const Context& ctx, const C& command) const;
  template <Command C>
  Error BooleanRequest(const C& command) const;
  template <AsyncCommand C>
  void AsyncRequestWithContext(const Context& ctx, const C& command,
                               const WaitAsyncJobResultFunc& callback) const;
  template <AsyncCommand C>
  void AsyncRequest(const C& command, const WaitAsyncJobResultFunc& callback) const;

  // ---- generic operations (generic.h) ----
  template <Listable L>
  Result<ItemOf<L>> GetWithContext(const Context& ctx, const L& listable) const;
  template <Listable L>
  Result<ItemOf<L>> Get(const L& listable) const;
  template <Listable L>
  Result<std::vector<ItemOf<L>>> ListWithContext(const Context& ctx, const L& listable) const;
  template <Listable L>
  Result<std::vector<ItemOf<L>>> ListWithContext(const Context& ctx, const L* listable) const;
  template <Listable L>
  Result<std::vector<ItemOf<L>>> List(const L& listable) const;
  template <Listable L>
  void PaginateWithContext(const Context& ctx, const L& listable,
                           const IterateItemFunc<ItemOf<L>>& callback) const;
  template <Listable L>
  void Paginate(const L& listable, const IterateItemFunc<ItemOf<L>>& callback) const;
  template <Listable L>
  AsyncList<ItemOf<L>> AsyncListWithContext(const Context& ctx, const L& listable) const;
  template <Deletable D>
  Error DeleteWithContext(const Context& ctx, const D& deletable) const;
  template <Deletable D>
  Error Delete(const D& deletable) const;

 private:
  friend struct detail::ClientInternals;

  // A command sent (and tried again, RequestAttempts) and decoded; `last` receives the class of
  // the last failure.
  template <Command C>
  Result<typename C::Response> sync_request(const Context& ctx, const C& command,
                                            Failure* last) const;
  // One exchange: the decoded answer payload (parseResponse) or an error.
  template <class C>
  Result<std::string> request(const Context& ctx, const C& command) const;
  // The same for an already encoded command (parameters before Payload's fixed ones).
  Result<std::string> request_values(const Context& ctx, Values params,
                                     std::string_view apiName) const;
  // The signed exchange alone: the HTTP answer, whatever its content type.
  template <class C>
  Result<http::Response> exchange(const Context& ctx, const C& command) const;
  Result<http::Response> exchange_values(const Context& ctx, Values params,
                                         std::string_view apiName) const;
  // Sends one HTTP request through HTTPClient with the current User-Agent set. A request that
  // changes something in the cloud (`changes`, named `what` in errors; by default any method
  // but GET and HEAD) is held through a graceful stop once sent (Context::hold_through_stop),
  // is not sent at all once the context has ended, and fails, when its answer is never seen,
  // with an UnfinishedCommand error (core/unfinished.h).
  Result<http::Response> send(const Context& ctx, http::Request req) const;
  Result<http::Response> send(const Context& ctx, http::Request req, bool changes,
                              const std::string& what) const;
  // A context that expires after Timeout (for the operations called without a context).
  Context timeout_context() const;

  std::string apiSecret;
  // HMAC-SHA1 keyed with apiSecret (client/hmac.h: shared by the clients of one secret and
  // never changed); each signature works on a copy.
  std::shared_ptr<void> keyedMac;
};

// Whether a compute command changes something (every command but lists, gets and queries).
bool changesState(std::string_view apiName);

namespace detail {
// The plumbing under Client's operations, for the client library's own DNS and status-page code
// and for its tests; resource code calls the operations (RequestWithContext, GetWithContext, ...).
struct ClientInternals {
  template <class C>
  static Result<std::string> request(const Client& c, const Context& ctx, const C& command) {
    return c.request(ctx, command);
  }
  static Result<http::Response> send(const Client& c, const Context& ctx, http::Request req) {
    return c.send(ctx, std::move(req));
  }
};
}  // namespace detail

// A client for `endpoint` with the defaults: PageSize 50, Timeout 60 s, Expiration 600 s,
// RetryStrategy GrowingRetryStrategyFunc(250 ms, 2 s), a discarding Logger, the shared default
// transport.
// With VANTORA_TRACE set (even empty) tracing goes to standard error, each line starting with
// the variable's value and the local date and time.
std::shared_ptr<Client> NewClient(std::string endpoint, std::string apiKey, std::string apiSecret);

// A transport that writes each exchange in HTTP wire form to a logger, credentials masked. TraceOn
// wraps the client's transport in one.
class TraceTransport : public http::Transport {
 public:
  TraceTransport(std::shared_ptr<http::Transport> inner, LineLogger logger)
      : transport(std::move(inner)), logger(std::move(logger)) {}
  Result<http::Response> round_trip(const Context& ctx, const http::Request& req) override;

  std::shared_ptr<http::Transport> transport;
  LineLogger logger;
};

// Wire renderings used by tracing, masked exactly as the host log's transport masks them
// (http/redact.h): credential headers, secrets, private keys and signatures.
std::string dump_request(const http::Request& req);
std::string dump_response(const http::Response& resp);
bool is_credential_header(std::string_view name);

// ---- templates ----------------------------------------------------------------------------

template <class C>
Result<Values> Client::Payload(const C& command) const {
  auto params = prepareValues("", command);
  if (!params) return params.error();
  if (auto err = callOnBeforeSend(command, *params)) return err;
  return Payload(std::move(*params), APIName(command));
}

template <class C>
Result<http::Response> Client::exchange(const Context& ctx, const C& command) const {
  auto params = prepareValues("", command);
  if (!params) return params.error();
  if (auto err = callOnBeforeSend(command, *params)) return err;
  return exchange_values(ctx, std::move(*params), APIName(command));
}

template <class C>
Result<std::string> Client::request(const Context& ctx, const C& command) const {
  auto params = prepareValues("", command);
  if (!params) return params.error();
  if (auto err = callOnBeforeSend(command, *params)) return err;
  return request_values(ctx, std::move(*params), APIName(command));
}

}  // namespace vantora::client

#include "client/generic.h"
#include "client/request.h"
