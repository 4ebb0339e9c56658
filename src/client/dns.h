// The DNS API: a JSON-over-HTTP REST interface for the account's DNS domains and their records.
// Requests are not signed; each carries the API key and secret in the "X-DNS-TOKEN" header. The
// operations take a `Client` created for the DNS endpoint.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "client/rest.h"
#include "core/context.h"
#include "core/error.h"

namespace vantora::client {

class Client;

struct DNSDomain {
  int64_t ID = 0;
  std::string Name;
  std::string UnicodeName;
  std::string Token;
  std::string State;
  std::string Language;
  bool Lockable = false;
  bool AutoRenew = false;
  bool WhoisProtected = false;
  int64_t RecordCount = 0;
  int64_t ServiceCount = 0;
  std::string ExpiresOn;
  std::string CreatedAt;
  std::string UpdatedAt;

  static constexpr std::string_view type_name = "DNSDomain";
  static constexpr auto fields = std::tuple{
      field("ID", "id", &DNSDomain::ID),
      field("Name", "name", &DNSDomain::Name),
      field("UnicodeName", "unicode_name", &DNSDomain::UnicodeName),
      field("Token", "token", &DNSDomain::Token),
      field("State", "state", &DNSDomain::State),
      field("Language", "language,omitempty", &DNSDomain::Language),
      field("Lockable", "lockable", &DNSDomain::Lockable),
      field("AutoRenew", "auto_renew", &DNSDomain::AutoRenew),
      field("WhoisProtected", "whois_protected", &DNSDomain::WhoisProtected),
      field("RecordCount", "record_count", &DNSDomain::RecordCount),
      field("ServiceCount", "service_count", &DNSDomain::ServiceCount),
      field("ExpiresOn", "expires_on,omitempty", &DNSDomain::ExpiresOn),
      field("CreatedAt", "created_at", &DNSDomain::CreatedAt),
      field("UpdatedAt", "updated_at", &DNSDomain::UpdatedAt),
  };
  friend bool operator==(const DNSDomain&, const DNSDomain&) = default;
};

// Every domain in answers and in the create request travels in this envelope.
struct DNSDomainResponse {
  std::optional<DNSDomain> Domain;

  static constexpr std::string_view type_name = "DNSDomainResponse";
  static constexpr auto fields = std::tuple{
      field("Domain", "domain", &DNSDomainResponse::Domain),
  };
};

struct DNSRecord {
  int64_t ID = 0;
  int64_t DomainID = 0;
  std::string Name;  // relative to the domain; empty for the domain itself
  int64_t TTL = 0;
  std::string CreatedAt;
  std::string UpdatedAt;
  std::string Content;
  std::string RecordType;
  int64_t Prio = 0;

  static constexpr std::string_view type_name = "DNSRecord";
  static constexpr auto fields = std::tuple{
      field("ID", "id,omitempty", &DNSRecord::ID),
      field("DomainID", "domain_id,omitempty", &DNSRecord::DomainID),
      field("Name", "name", &DNSRecord::Name),
      field("TTL", "ttl,omitempty", &DNSRecord::TTL),
      field("CreatedAt", "created_at,omitempty", &DNSRecord::CreatedAt),
      field("UpdatedAt", "updated_at,omitempty", &DNSRecord::UpdatedAt),
      field("Content", "content", &DNSRecord::Content),
      field("RecordType", "record_type", &DNSRecord::RecordType),
      field("Prio", "prio,omitempty", &DNSRecord::Prio),
  };
  friend bool operator==(const DNSRecord&, const DNSRecord&) = default;
};

// An update: only the fields that are set are sent.
// Name and Prio may be sent empty or zero (the domain itself, priority 0), so they are sent
// whenever they hold a value; the other keys only when not empty or zero.
struct UpdateDNSRecord {
  int64_t ID = 0;
  int64_t DomainID = 0;
  std::optional<std::string> Name;
  int64_t TTL = 0;
  std::string CreatedAt;
  std::string UpdatedAt;
  std::string Content;
  std::string RecordType;
  std::optional<int64_t> Prio;

  static constexpr std::string_view type_name = "UpdateDNSRecord";
  static constexpr auto fields = std::tuple{
      field("ID", "id,omitempty", &UpdateDNSRecord::ID),
      field("DomainID", "domain_id,omitempty", &UpdateDNSRecord::DomainID),
      field("Name", "name,omitempty", &UpdateDNSRecord::Name),
      field("TTL", "ttl,omitempty", &UpdateDNSRecord::TTL),
      field("CreatedAt", "created_at,omitempty", &UpdateDNSRecord::CreatedAt),
      field("UpdatedAt", "updated_at,omitempty", &UpdateDNSRecord::UpdatedAt),
      field("Content", "content,omitempty", &UpdateDNSRecord::Content),
      field("RecordType", "record_type,omitempty", &UpdateDNSRecord::RecordType),
      field("Prio", "prio,omitempty", &UpdateDNSRecord::Prio),
  };
};

struct DNSRecordResponse {
  DNSRecord Record;

  static constexpr std::string_view type_name = "DNSRecordResponse";
  static constexpr auto fields = std::tuple{
      field("Record", "record", &DNSRecordResponse::Record),
  };
};

struct UpdateDNSRecordResponse {
  UpdateDNSRecord Record;

  static constexpr std::string_view type_name = "UpdateDNSRecordResponse";
  static constexpr auto fields = std::tuple{
      field("Record", "record", &UpdateDNSRecordResponse::Record),
  };
};

// The body of an error answer (status 400 or above) and the error value made from it: callers
// recognise a DNS API error answer with `errors::as<DNSErrorResponse>(err)`, and tell an object
// that is not there (404) from every other refusal by `StatusCode`.
struct DNSErrorResponse {
  std::string Message;
  std::map<std::string, std::vector<std::string>> Errors;  // messages by field name
  int StatusCode = 0;  // the HTTP status of the answer (not part of its JSON)

  static constexpr std::string_view type_name = "DNSErrorResponse";
  static constexpr auto fields = std::tuple{
      field("Message", "message,omitempty", &DNSErrorResponse::Message),
      field("Errors", "errors", &DNSErrorResponse::Errors),
  };

  // "dns error: <message>", followed by " (<field>: <text>, <text>; <field>: ...)" when there are
  // field messages.
  std::string text() const;
};

// One exchange with the DNS API: `Endpoint` + `path` (query parameters of the endpoint merged with
// `params`), the token, user-agent and accept headers, "Content-Type" when `body` is not empty.
// Returns the answer body of a success, the `DNSErrorResponse` of an error answer, or the failure.
// A success (2xx) without a body is an empty body whatever its content type; any other answer
// must be JSON.
Result<std::string> dnsRequest(const Client& client, const Context& ctx, std::string_view path,
                               const Values& params, std::string_view body,
                               std::string_view method);

// True for a DNS API error answer saying that the object asked for does not exist (404).
bool IsDNSNotFound(const Error& err);

Result<DNSDomain> CreateDomain(const Client& client, const Context& ctx, std::string_view name);
Result<DNSDomain> GetDomain(const Client& client, const Context& ctx, std::string_view name);
Result<std::vector<DNSDomain>> GetDomains(const Client& client, const Context& ctx);
Error DeleteDomain(const Client& client, const Context& ctx, std::string_view name);

Result<DNSRecord> GetRecord(const Client& client, const Context& ctx, std::string_view domain,
                            int64_t recordID);
Result<std::vector<DNSRecord>> GetRecords(const Client& client, const Context& ctx,
                                          std::string_view domain);
// "name" and "record_type" are sent only when not empty.
Result<std::vector<DNSRecord>> GetRecordsWithFilters(const Client& client, const Context& ctx,
                                                     std::string_view domain,
                                                     std::string_view recordName,
                                                     std::string_view recordType);
Result<DNSRecord> CreateRecord(const Client& client, const Context& ctx, std::string_view domain,
                               const DNSRecord& record);
Result<DNSRecord> UpdateRecord(const Client& client, const Context& ctx, std::string_view domain,
                               const UpdateDNSRecord& record);
Error DeleteRecord(const Client& client, const Context& ctx, std::string_view domain,
                   int64_t recordID);

// The path "/v1/domains/<name>" for a domain name; a name that is "." or ".." (which would
// address another resource) is refused.
Result<std::string> dnsDomainPath(std::string_view name);

}  // namespace vantora::client
