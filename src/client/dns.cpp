/*
 * Carries out domain and record operations of the DNS API on top of Client's HTTP sending, error
 * classes and backoff. The operations pick a path and call dnsRequest, which adds the credentials
 * and repeats single exchanges made by dnsExchange; decoders take its Result and pass an error
 * straight through. A change is repeated only when the answer shows it was refused, and its
 * unreadable answer becomes an UnfinishedCommand, because the cloud may have carried it out.
 */
#include "client/dns.h"

#include "client/client.h"
#include "core/strprintf.h"
#include "core/text.h"
#include "core/unfinished.h"
#include "http/http.h"

namespace vantora::client {

namespace {

constexpr std::string_view kJSON = "application/json";
constexpr const char* kNoDomain = "DNS API answer holds no domain";

Error dnsError(DNSErrorResponse e) {
  std::string text = e.text();
  return Error::with(std::move(text), std::move(e));
}

Result<std::string> recordsPath(std::string_view domain) {
  auto p = dnsDomainPath(domain);
  if (!p) return p.error();
  return *p + "/records";
}

Result<std::vector<DNSRecord>> decodeRecords(const Result<std::string>& body) {
  if (!body) return body.error();
  auto list = rest::readJSON<std::vector<DNSRecordResponse>>(*body, "the DNS API");
  if (!list) return list.error();
  std::vector<DNSRecord> out;
  out.reserve(list->size());
  for (auto& r : *list) out.push_back(std::move(r.Record));
  return out;
}

// The record of a `DNSRecordResponse` answer. `written`: the answer to a create or an update,
// which must name the record it wrote.
Result<DNSRecord> decodeRecord(const Result<std::string>& body, bool written = false) {
  if (!body) return body.error();
  auto r = rest::readJSON<DNSRecordResponse>(*body, "the DNS API");
  if (!r) return r.error();
  // Reads skip this test; for a write, ID 0 means the answer named no record, and the caller would
  // otherwise keep a record it cannot address again.
  if (written && r->Record.ID == 0) return Error("DNS API answer holds no record");
  return std::move(r->Record);
}

// The answer of a changing operation (`what`), read by `decode`: one that came but cannot be
// read leaves the outcome unknown (the cloud may have carried it out).
template <class F>
auto decodeWritten(const std::string& what, const Result<std::string>& body, F decode)
    -> decltype(decode(body)) {
  // An error from the request itself is returned as it is: finalError has already worded it by
  // outcome. Only a decoding failure is wrapped here.
  if (!body) return body.error();
  auto out = decode(body);
  if (!out) return UnfinishedCommand{.command = what}.wrap(out.error());
  return out;
}

// The same domain name: letter case and a final dot aside.
bool sameDomainName(std::string_view a, std::string_view b) {
  auto bare = [](std::string_view s) {
    if (!s.empty() && s.back() == '.') s.remove_suffix(1);
    return s;
  };
  return equal_fold(bare(a), bare(b));
}

// The domain of a `DNSDomainResponse` answer. A success answer without a domain
// is refused rather than read as an empty domain.
Result<DNSDomain> decodeDomain(const Result<std::string>& body) {
  if (!body) return body.error();
  auto r = rest::readJSON<DNSDomainResponse>(*body, "the DNS API");
  if (!r) return r.error();
  if (!r->Domain) return Error(kNoDomain);
  return std::move(*r->Domain);
}

// One exchange of dnsRequest; `failure` receives the class of a failure.
Result<std::string> dnsExchange(const Client& client, const Context& ctx, const http::Request& req,
                                Failure& failure) {
  // send takes its own copy of req, so the User-Agent and size limit it fills in do not touch the
  // request that the next attempt reuses.
  auto resp = detail::ClientInternals::send(client, ctx, req);
  if (!resp) {
    failure = outcomeOfTransport(resp.error(), ctx);
    return resp.error();
  }

  // A success without a body (a 204 to a DELETE, say) carries nothing to check.
  if (resp->status >= 200 && resp->status < 300 && resp->body.empty()) return std::string();

  std::string ctype = resp->header("Content-Type");
  // Applies to error statuses too: a 502 with an HTML page ends here as Unknown and transient, so
  // a GET is tried again and a POST is not.
  if (ctype.find(kJSON) == std::string::npos) {
    Error err(
        strprintf("response content-type expected to be \"application/json\", got %q", ctype));
    failure = outcomeOfAnswer(*resp, err, ctx);
    return err;
  }

  if (resp->status < 400) return std::move(resp->body);

  auto e = rest::readJSON<DNSErrorResponse>(resp->body, "the DNS API");
  if (!e) {
    failure = outcomeOfAnswer(*resp, e.error(), ctx);
    return e.error();
  }
  // The status comes from the HTTP answer and must be set before dnsError packs e up:
  // outcomeOfAnswer judges 429 and 5xx by this field, and IsDNSNotFound looks for 404 in it.
  e->StatusCode = resp->status;
  Error err = dnsError(std::move(*e));
  failure = outcomeOfAnswer(*resp, err, ctx);
  return err;
}

}  // namespace

std::string DNSErrorResponse::text() const {
  if (Errors.empty()) return "dns error: " + Message;
  std::string parts;
  // Message "Invalid" with content: ["empty"] and name: ["taken", "too long"] gives "dns error:
  // Invalid (content: empty; name: taken, too long)". Fields without texts are left out.
  for (const auto& [name, texts] : Errors) {
    if (texts.empty()) continue;
    std::string joined;
    for (const auto& t : texts) joined += (joined.empty() ? "" : ", ") + t;
    parts += (parts.empty() ? "" : "; ") + name + ": " + joined;
  }
  return strprintf("dns error: %s (%s)", Message, parts);
}

Result<std::string> dnsDomainPath(std::string_view name) {
  // Dots need no escaping in a URL, so these names would act as path segments:
  // "/v1/domains/../records" resolves to "/v1/records".
  if (name == "." || name == "..") return Error(strprintf("invalid domain name %q", name));
  return "/v1/domains/" + rest::path_escape(name);
}

Result<std::string> dnsRequest(const Client& client, const Context& ctx, std::string_view path,
                               const Values& params, std::string_view body,
                               std::string_view method) {
  // The path goes after the endpoint's own path, before any query the endpoint carries.
  std::string_view endpoint = client.Endpoint;
  // An endpoint ending in "/base?k=1" with the path "/v1/domains" becomes "/base/v1/domains?k=1".
  // Without "?" or "#", cut is npos and the whole endpoint comes first.
  size_t cut = endpoint.find_first_of("?#");
  std::string target = std::string(endpoint.substr(0, cut)) + std::string(path);
  if (cut != std::string_view::npos) target += endpoint.substr(cut);
  auto url = rest::Url::parse(target);
  if (!url) return url.error();
  Values query = url->query();
  for (const auto& [k, vals] : params)
    for (const auto& v : vals) query[k].push_back(v);
  url->raw_query = EncodeForm(query);

  http::Request req;
  req.method = std::string(method);
  req.url = url->to_string();
  req.body = std::string(body);
  req.headers.emplace_back("X-DNS-TOKEN", client.APIKey + ":" + client.APISecret());
  req.headers.emplace_back("Accept", std::string(kJSON));
  if (!body.empty()) req.headers.emplace_back("Content-Type", std::string(kJSON));

  const bool changes = method != "GET" && method != "HEAD";
  const std::string what = std::string(method) + " " + std::string(path);
  // With RequestAttempts 4 there are at most four exchanges, with waits of 250, 500 and 1000 ms
  // between them; a value of 1 or less still gives one.
  for (int attempt = 1;; ++attempt) {
    Failure failure;
    auto answer = dnsExchange(client, ctx, req, failure);
    if (answer) return answer;
    // A 429 error answer counts as refused, so even a POST may be repeated. After a 503 or a
    // broken connection a change is not sent again, since it might be carried out twice.
    const bool again = changes ? failure.refused : failure.transient;
    // sleep is tested last, so no time is spent waiting before giving up; a false from it ends the
    // loop too.
    if (!again || attempt >= client.RequestAttempts || !ctx.sleep(attemptBackoff(attempt)))
      return finalError(answer.error(), failure, changes, what);
  }
}

bool IsDNSNotFound(const Error& err) {
  // True only when the API itself answered 404 in JSON; a 404 with an HTML page carries no
  // DNSErrorResponse and gives false.
  const auto* e = errors::as<DNSErrorResponse>(err);
  return e != nullptr && e->StatusCode == 404;
}

Result<DNSDomain> CreateDomain(const Client& client, const Context& ctx, std::string_view name) {
  DNSDomainResponse req{.Domain = DNSDomain{.Name = std::string(name)}};
  return decodeWritten(
      "POST /v1/domains", dnsRequest(client, ctx, "/v1/domains", {}, rest::writeJSON(req), "POST"),
      [&](const auto& body) -> Result<DNSDomain> {
        auto domain = decodeDomain(body);
        // An answer naming another domain is not taken for success. The error made here goes
        // through decodeWritten and so comes out as an UnfinishedCommand.
        if (domain && !sameDomainName(domain->Name, name))
          return Error(strprintf("DNS API answer holds the domain %q", domain->Name));
        return domain;
      });
}

Result<DNSDomain> GetDomain(const Client& client, const Context& ctx, std::string_view name) {
  auto path = dnsDomainPath(name);
  if (!path) return path.error();
  return decodeDomain(dnsRequest(client, ctx, *path, {}, "", "GET"));
}

Result<std::vector<DNSDomain>> GetDomains(const Client& client, const Context& ctx) {
  auto body = dnsRequest(client, ctx, "/v1/domains", {}, "", "GET");
  if (!body) return body.error();
  auto list = rest::readJSON<std::vector<DNSDomainResponse>>(*body, "the DNS API");
  if (!list) return list.error();
  std::vector<DNSDomain> out;
  out.reserve(list->size());
  for (auto& d : *list) {
    // One entry without a domain fails the whole call, so callers do not mistake a shortened list
    // for a complete one.
    if (!d.Domain) return Error(kNoDomain);
    out.push_back(std::move(*d.Domain));
  }
  return out;
}

Error DeleteDomain(const Client& client, const Context& ctx, std::string_view name) {
  auto path = dnsDomainPath(name);
  if (!path) return path.error();
  auto body = dnsRequest(client, ctx, *path, {}, "", "DELETE");
  // The body of a successful delete is ignored. A JSON 404 answer comes back as an error that
  // IsDNSNotFound recognises.
  return body ? Error() : body.error();
}

Result<DNSRecord> GetRecord(const Client& client, const Context& ctx, std::string_view domain,
                            int64_t recordID) {
  auto path = recordsPath(domain);
  if (!path) return path.error();
  return decodeRecord(
      dnsRequest(client, ctx, *path + "/" + std::to_string(recordID), {}, "", "GET"));
}

Result<std::vector<DNSRecord>> GetRecords(const Client& client, const Context& ctx,
                                          std::string_view domain) {
  return GetRecordsWithFilters(client, ctx, domain, "", "");
}

Result<std::vector<DNSRecord>> GetRecordsWithFilters(const Client& client, const Context& ctx,
                                                     std::string_view domain,
                                                     std::string_view recordName,
                                                     std::string_view recordType) {
  auto path = recordsPath(domain);
  if (!path) return path.error();
  Values params;
  // An empty filter is left out, not sent as an empty value, so GetRecords with two empty ones
  // asks for all records. The answer is not filtered again here.
  if (!recordName.empty()) params["name"].emplace_back(recordName);
  if (!recordType.empty()) params["record_type"].emplace_back(recordType);
  return decodeRecords(dnsRequest(client, ctx, *path, params, "", "GET"));
}

Result<DNSRecord> CreateRecord(const Client& client, const Context& ctx, std::string_view domain,
                               const DNSRecord& record) {
  auto path = recordsPath(domain);
  if (!path) return path.error();
  DNSRecordResponse req{.Record = record};
  return decodeWritten("POST " + *path,
                       dnsRequest(client, ctx, *path, {}, rest::writeJSON(req), "POST"),
                       [](const auto& body) { return decodeRecord(body, true); });
}

Result<DNSRecord> UpdateRecord(const Client& client, const Context& ctx, std::string_view domain,
                               const UpdateDNSRecord& record) {
  auto path = recordsPath(domain);
  if (!path) return path.error();
  UpdateDNSRecordResponse req{.Record = record};
  // The ID inside the record picks the one to update; for ID 7 the target ends in "/records/7",
  // and errors name it too.
  const std::string target = *path + "/" + std::to_string(record.ID);
  return decodeWritten("PUT " + target,
                       dnsRequest(client, ctx, target, {}, rest::writeJSON(req), "PUT"),
                       [](const auto& body) { return decodeRecord(body, true); });
}

Error DeleteRecord(const Client& client, const Context& ctx, std::string_view domain,
                   int64_t recordID) {
  auto path = recordsPath(domain);
  if (!path) return path.error();
  auto body = dnsRequest(client, ctx, *path + "/" + std::to_string(recordID), {}, "", "DELETE");
  return body ? Error() : body.error();
}

}  // namespace vantora::client
