// The DNS REST API: domains and their records, authenticated by the X-DNS-TOKEN header.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "sim/engine.h"
#include "sim/util.h"

namespace vantora::sim {

namespace {

// The types a client may create, in upper case because create_record converts the request's type
// before it compares. SOA is not among them: the only SOA record of a domain is the one
// add_zone_records writes.
const char* kRecordTypes[] = {"A",  "AAAA", "ALIAS", "CAA", "CNAME", "HINFO", "MX", "NAPTR",
                              "NS", "POOL", "SPF",   "SRV", "SSHFP", "TXT",   "URL"};

// Carries a refusal from any depth of an operation up to run_operation, which turns it into the
// HTTP answer. `errors` maps a field name to an array of texts.
struct DnsError {
  int status;
  std::string message;
  json errors = json::object();
};

// Because this never returns, a caller such as domain_or_404 can go on to dereference its pointer
// right after the check.
[[noreturn]] void dns_fail(int status, std::string message, json errors = json::object()) {
  throw DnsError{status, std::move(message), std::move(errors)};
}
[[noreturn]] void invalid_field(const std::string& field, const std::string& text) {
  // The explicit array keeps a single text in a list, giving for example {"name": ["can't be
  // blank"]}.
  dns_fail(400, "Validation failed", {{field, json::array({text})}});
}

HttpAnswer dns_json(int status, const json& body) {
  HttpAnswer a;
  a.status = status;
  a.content_type = "application/json";
  // Messages can repeat text from the request, such as its path. With the replace handler, bytes
  // that are not valid UTF-8 become the replacement character; by default dump would throw, and
  // not every caller is inside run_operation's try block.
  a.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  return a;
}

// The answer to a delete: "{}", or 204 with no body and no content type when the cloud is told so.
HttpAnswer deleted(const Engine& e) {
  if (!e.dns_empty_deletes) return dns_json(200, json::object());
  HttpAnswer a;
  a.status = 204;
  a.content_type.clear();
  return a;
}

// Empty segments are skipped, so "/dns//v1/" gives "dns" and "v1", and a trailing slash makes no
// difference. Nothing is percent-decoded.
std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos < path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    if (slash > pos) parts.push_back(path.substr(pos, slash - pos));
    pos = slash + 1;
  }
  return parts;
}

std::string now_iso() {
  return iso_time(std::chrono::system_clock::now());
}

// Only lower-case letters pass, so create_domain converts the name and removes a final dot before
// it asks.
bool valid_domain_name(const std::string& name) {
  if (name.empty() || name.size() > 253 || name.find('.') == std::string::npos) return false;
  size_t pos = 0;
  // The comparison includes the end position so that a name ending in a dot yields one more, empty
  // label and is refused: for "a.b." the last round starts at 4, the size. For "a.b" the position
  // goes from 2 to 4, past the size of 3, and the loop ends.
  while (pos <= name.size()) {
    size_t dot = name.find('.', pos);
    if (dot == std::string::npos) dot = name.size();
    std::string label = name.substr(pos, dot - pos);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
      return false;
    for (char c : label)
      if (!(std::islower(static_cast<unsigned char>(c)) ||
            std::isdigit(static_cast<unsigned char>(c)) || c == '-'))
        return false;
    pos = dot + 1;
  }
  return true;
}

// An empty name is valid and means the domain itself, as in the SOA and NS records of
// add_zone_records. Unlike domain names, record names may have upper case, underscores and "*".
bool valid_record_name(const std::string& name) {
  if (name.size() > 253) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ||
           c == '*';
  });
}

json& dns(Model& m) {
  return m.data["dns"];
}

json* find_domain(Model& m, const std::string& key) {
  // At most 18 digits are taken as an id, because any such number fits in an int64_t and
  // std::stoll cannot overflow. A longer run of digits is looked up as a name.
  bool numeric = !key.empty() && key.size() < 19 &&
                 std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
  // A domain's name has a dot, so a key of digits only is an id.
  if (numeric) return m.find("dns.domains", "id", int64_t{std::stoll(key)});
  return m.ifind("dns.domains", "name", key);
}

json& domain_or_404(Model& m, const std::string& key) {
  json* d = find_domain(m, key);
  if (!d) dns_fail(404, "Domain `" + key + "` not found");
  return *d;
}

json render_domain(Model& m, const json& d) {
  json out = d;
  // The count is worked out for each answer and set on the copy. The "record_count" stored with
  // the domain stays at the 0 it was created with, so do not read it from the model.
  out["record_count"] = m.find_all("dns.records", "domain_id", d["id"].get<int64_t>()).size();
  return out;
}

json new_record(int64_t id, int64_t domain_id, const std::string& name, const std::string& type,
                const std::string& content, int64_t ttl, int64_t prio) {
  std::string t = now_iso();
  return {{"id", id},       {"domain_id", domain_id}, {"name", name},        {"content", content},
          {"ttl", ttl},     {"prio", prio},           {"record_type", type}, {"created_at", t},
          {"updated_at", t}};
}

// The counter lives in the model and only goes up, so the id of a deleted record is not given out
// again. Drawing an id is itself a change to the model; callers must finish their checks first, or
// a refusal would leave the counter moved.
int64_t next_id(Model& m, const char* counter) {
  int64_t id = dns(m)[counter].get<int64_t>();
  dns(m)[counter] = id + 1;
  return id;
}

json parse_body(const HttpRequest& req, const char* envelope) {
  // With exceptions turned off, bad JSON comes back as a discarded value, which is answered with
  // 400 here instead of ending as an internal error.
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded()) dns_fail(400, "Malformed JSON body");
  // The fields are expected inside a named object, such as {"record": {...}}. The object test
  // comes first because indexing an array or a number by name would throw.
  if (!body.is_object() || !body.contains(envelope) || !body[envelope].is_object())
    invalid_field(envelope, "is missing");
  return body[envelope];
}

// A null counts the same as a missing field. An optional field then reads as "", so a caller that
// must tell "missing" from "empty" has to look first, as update_record does with `given`. The
// limit of 4096 is in bytes.
std::string text_field(const json& rec, const char* name, bool required) {
  if (!rec.contains(name) || rec[name].is_null()) {
    if (required) invalid_field(name, "can't be blank");
    return "";
  }
  if (!rec[name].is_string()) invalid_field(name, "must be a string");
  std::string v = rec[name];
  if (required && v.empty()) invalid_field(name, "can't be blank");
  if (v.size() > 4096) invalid_field(name, "is too long");
  return v;
}

// Missing or null gives no value, which create_record turns into a default and update_record takes
// as "leave it alone". Both "300" in quotes and 300.0 are refused, since neither is a JSON
// integer.
std::optional<int64_t> int_field(const json& rec, const char* name, int64_t min, int64_t max) {
  if (!rec.contains(name) || rec[name].is_null()) return std::nullopt;
  if (!rec[name].is_number_integer()) invalid_field(name, "must be an integer");
  int64_t v = rec[name].get<int64_t>();
  if (v < min || v > max)
    invalid_field(name, "must be from " + std::to_string(min) + " to " + std::to_string(max));
  return v;
}

// Only the two address types have their content examined; for the others the callers just require
// text that is not empty.
void check_content(const std::string& type, const std::string& content) {
  if (type == "A" && !parse_ipv4(content)) invalid_field("content", "must be an IPv4 address");
  if (type == "AAAA" && !is_ipv6(content)) invalid_field("content", "must be an IPv6 address");
}

json* find_record(Model& m, const json& domain, const std::string& id_text) {
  if (id_text.empty() || id_text.size() > 18 ||
      !std::all_of(id_text.begin(), id_text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return nullptr;
  json* r = m.find("dns.records", "id", int64_t{std::stoll(id_text)});
  // The record must belong to the domain in the path. If record 7 is part of another domain it is
  // reported as not found, so it can be neither read nor changed through the wrong domain.
  return r && (*r)["domain_id"] == domain["id"] ? r : nullptr;
}

json& record_or_404(Model& m, const json& domain, const std::string& id) {
  json* r = find_record(m, domain, id);
  if (!r) dns_fail(404, "Record `" + id + "` not found");
  return *r;
}

// Creating, changing or deleting a record also counts as an update of its domain.
void touch(json& domain) {
  domain["updated_at"] = now_iso();
}

}  // namespace

// Works from the method and the shape of the path alone, without looking at the model. The names
// returned must match those in kOperations, where handle_dns looks them up; "unknown" matches none
// and leads to no_operation.
std::string dns_operation(const std::string& method, const std::string& path) {
  auto parts = split_path(path);
  // parts[0] == "dns"
  if (parts.size() < 3 || parts[1] != "v1" || parts[2] != "domains") return "unknown";
  size_t n = parts.size();
  if (n == 3)
    return method == "POST" ? "createDomain" : method == "GET" ? "listDomains" : "unknown";
  if (n == 4)
    return method == "GET" ? "getDomain" : method == "DELETE" ? "deleteDomain" : "unknown";
  // From here on there are at least five segments, so parts[4] exists.
  if (parts[4] != "records") return "unknown";
  if (n == 5)
    return method == "POST" ? "createRecord" : method == "GET" ? "listRecords" : "unknown";
  if (n == 6) {
    if (method == "GET") return "getRecord";
    if (method == "PUT" || method == "PATCH") return "updateRecord";
    if (method == "DELETE") return "deleteRecord";
  }
  return "unknown";
}

namespace {

// ----- the operations --------------------------------------------------------------------------
//
// Each operation checks everything it is asked before it changes anything, so a refusal leaves
// the model as it was (with `check_refusals`, run_operation proves it).

struct DnsCall {
  Engine& e;
  Model& m;
  const HttpRequest& req;
  const RequestRecord& rec;
  std::vector<std::string> parts;  // "dns", "v1", "domains", name, "records", id

  // These two index `parts` without a check. That holds because dns_operation names a domain
  // operation only for four or more segments, and a single-record operation only for exactly six.
  // Both return references into the model and answer 404 when there is no match.
  json& domain() { return domain_or_404(m, parts[3]); }
  json& record(const json& d) { return record_or_404(m, d, parts[5]); }
};

HttpAnswer list_domains(DnsCall& c) {
  json arr = json::array();
  for (const json& d : c.m.coll("dns.domains")) arr.push_back({{"domain", render_domain(c.m, d)}});
  return dns_json(200, arr);
}

// A new domain comes with its SOA record and two NS records.
void add_zone_records(Model& m, int64_t domain_id) {
  // The empty name places the records at the domain itself. Each takes the next record id in turn:
  // with the counter at 10, the SOA gets 10, the name servers get 11 and 12, and the counter ends
  // at 13.
  m.insert("dns.records",
           new_record(next_id(m, "next_record_id"), domain_id, "", "SOA",
                      "ns1.vantora-dns.example admin.vantora-dns.example 1 10800 3600 "
                      "604800 300",
                      3600, 0));
  for (const char* ns : {"ns1.vantora-dns.example", "ns2.vantora-dns.example"})
    m.insert("dns.records",
             new_record(next_id(m, "next_record_id"), domain_id, "", "NS", ns, 3600, 0));
}

HttpAnswer create_domain(DnsCall& c) {
  json body = parse_body(c.req, "domain");
  // The name is brought to one form before it is checked and compared, so "Example.COM." is
  // tested, and stored, as "example.com".
  std::string name = lower(text_field(body, "name", true));
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (!valid_domain_name(name)) invalid_field("name", "is not a valid domain name");
  if (find_domain(c.m, name)) invalid_field("name", "has already been taken");
  std::string t = now_iso();
  int64_t id = next_id(c.m, "next_domain_id");
  json& d = c.m.insert("dns.domains", {{"id", id},
                                       {"name", name},
                                       {"unicode_name", name},
                                       {"token", random_hex(16)},
                                       {"state", "hosted"},
                                       {"lockable", true},
                                       {"auto_renew", false},
                                       {"whois_protected", false},
                                       {"record_count", 0},
                                       {"service_count", 0},
                                       {"created_at", t},
                                       {"updated_at", t}});
  // The zone records must be in place before the domain is rendered, so that the answer counts
  // them and reports 3 records.
  add_zone_records(c.m, id);
  return dns_json(201, {{"domain", render_domain(c.m, d)}});
}

HttpAnswer get_domain(DnsCall& c) {
  return dns_json(200, {{"domain", render_domain(c.m, c.domain())}});
}

HttpAnswer delete_domain(DnsCall& c) {
  // The id is copied first, as the domain it comes from is about to be erased. Records point to
  // their domain by this id, and without the first erase they would stay behind with no path
  // leading to them.
  int64_t id = c.domain()["id"];
  c.m.erase("dns.records", "domain_id", id);
  c.m.erase("dns.domains", "id", id);
  return deleted(c.e);
}

HttpAnswer list_records(DnsCall& c) {
  json& d = c.domain();
  std::string name, type;
  // A separate flag is needed because an empty name is a real filter: "name=" lists only the
  // records of the domain itself, while no name at all lists every record. An empty record_type
  // simply means no filter.
  bool by_name = false;
  for (const auto& [k, v] : c.rec.params) {
    if (k == "name") {
      name = v;
      by_name = true;
    }
    if (k == "record_type") type = v;
  }
  json arr = json::array();
  for (const json* one : c.m.find_all("dns.records", "domain_id", d["id"].get<int64_t>())) {
    const json& r = *one;
    if (by_name && !equal_fold(r["name"].get<std::string>(), name)) continue;
    if (!type.empty() && !equal_fold(r["record_type"].get<std::string>(), type)) continue;
    arr.push_back({{"record", r}});
  }
  return dns_json(200, arr);
}

HttpAnswer get_record(DnsCall& c) {
  json& d = c.domain();
  return dns_json(200, {{"record", c.record(d)}});
}

HttpAnswer create_record(DnsCall& c) {
  // The domain is looked up before the body is read, so an unknown domain answers 404 even when
  // the body is malformed.
  json& d = c.domain();
  json body = parse_body(c.req, "record");
  std::string type = upper(text_field(body, "record_type", true));
  if (std::none_of(std::begin(kRecordTypes), std::end(kRecordTypes),
                   [&](const char* t) { return type == t; }))
    invalid_field("record_type", "is not a supported record type");
  std::string name = text_field(body, "name", false);
  if (!valid_record_name(name)) invalid_field("name", "is not a valid record name");
  std::string content = text_field(body, "content", true);
  check_content(type, content);
  // A missing ttl becomes 3600 seconds and a missing prio 0; an explicit ttl of 0 is refused.
  int64_t ttl = int_field(body, "ttl", 1, 2147483647).value_or(3600);
  int64_t prio = int_field(body, "prio", 0, 65535).value_or(0);
  // The id is drawn only here, after the last check, so a refused request does not use one up.
  json& r = c.m.insert("dns.records", new_record(next_id(c.m, "next_record_id"), d["id"], name,
                                                 type, content, ttl, prio));
  touch(d);
  return dns_json(201, {{"record", r}});
}

HttpAnswer update_record(DnsCall& c) {
  json& d = c.domain();
  json& r = c.record(d);
  json body = parse_body(c.req, "record");
  // Decides which fields the client wants changed; PUT and PATCH both come here, and a field that
  // is missing or null keeps its stored value.
  auto given = [&body](const char* field) {
    return body.contains(field) && !body[field].is_null();
  };
  // Repeating the current type is allowed, in any case: "a" is accepted for a record of type "A".
  if (given("record_type") && upper(text_field(body, "record_type", false)) != r["record_type"])
    invalid_field("record_type", "cannot be changed");
  // New values wait in these optionals until all fields have passed. A request with a good name
  // and a ttl of 0 is thus refused with the old name still in place.
  std::optional<std::string> name, content;
  if (given("name")) {
    // A name may be set to empty, which moves the record to the domain itself; content, below, may
    // not be emptied.
    name = text_field(body, "name", false);
    if (!valid_record_name(*name)) invalid_field("name", "is not a valid record name");
  }
  if (given("content")) {
    content = text_field(body, "content", true);
    // The stored type decides how the content is checked, which is enough because the type cannot
    // change.
    check_content(r["record_type"], *content);
  }
  auto ttl = int_field(body, "ttl", 1, 2147483647);
  auto prio = int_field(body, "prio", 0, 65535);
  if (name) r["name"] = *name;
  if (content) r["content"] = *content;
  if (ttl) r["ttl"] = *ttl;
  if (prio) r["prio"] = *prio;
  r["updated_at"] = now_iso();
  touch(d);
  return dns_json(200, {{"record", r}});
}

HttpAnswer delete_record(DnsCall& c) {
  json& d = c.domain();
  json& r = c.record(d);
  // Only the SOA is protected; the NS records a domain starts with can be deleted like others.
  if (r["record_type"] == "SOA") dns_fail(400, "The SOA record of a domain cannot be deleted");
  // `r` must not be used after this line. `d` can still be touched, as it belongs to the other
  // collection.
  c.m.erase("dns.records", std::vector<json*>{&r});
  touch(d);
  return deleted(c.e);
}

struct Operation {
  const char* name;  // as dns_operation names it
  HttpAnswer (*run)(DnsCall&);
};

// handle_dns looks up the request's operation here. A name that dns_operation returns but this
// table lacks would end in no_operation and be answered 405.
const Operation kOperations[] = {
    {"listDomains", list_domains},   {"createDomain", create_domain},
    {"getDomain", get_domain},       {"deleteDomain", delete_domain},
    {"listRecords", list_records},   {"getRecord", get_record},
    {"createRecord", create_record}, {"updateRecord", update_record},
    {"deleteRecord", delete_record},
};

// ----- the request -----------------------------------------------------------------------------

void note_request(const HttpRequest& req, RequestRecord& rec) {
  rec.body = req.body;
  // A query that cannot be parsed leaves the recorded parameters as they were; the request itself
  // is not refused for it.
  if (auto q = parse_form(req.query)) rec.params = *q;
  rec.command = dns_operation(req.method, req.path);
}

bool authenticated(const Engine& e, const HttpRequest& req) {
  // The header must hold key and secret joined by a colon: "k:s" for key "k" and secret "s". A
  // request without the header fails whatever the expected value is.
  std::string expected = e.key + ":" + e.secret;
  return req.has_dns_token && constant_time_equals(req.dns_token, expected);
}

HttpAnswer message_answer(int status, const std::string& message) {
  // The empty "errors" object gives these answers the same shape as the refusals of an operation.
  return dns_json(status, {{"message", message}, {"errors", json::object()}});
}

// A path of this API with a method it does not take is 405; any other path 404.
HttpAnswer no_operation(const HttpRequest& req, const std::vector<std::string>& parts) {
  // The size tests come first so that parts[1], parts[2] and parts[4] are read only when they
  // exist. DELETE on /dns/v1/domains is a 405, while /dns/v1/domains/x/other is a 404.
  bool known_path = parts.size() >= 3 && parts.size() <= 6 && parts[1] == "v1" &&
                    parts[2] == "domains" && (parts.size() <= 4 || parts[4] == "records");
  if (known_path) return message_answer(405, "Method " + req.method + " not allowed");
  return message_answer(404, "Not found: " + req.path);
}

// Runs one operation: a change is persisted; a refusal answers the API's error. With
// `check_refusals` a refusal is proven to have changed nothing, and a change to have kept the
// model's indexes in step (else the model is put back and the answer is 500).
HttpAnswer run_operation(DnsCall& c, const Operation& op) {
  // The method alone decides whether the model is saved, so an operation reached by GET must not
  // change it.
  const bool changes = c.req.method != "GET";
  const bool checks = changes && c.e.opt.check_refusals;
  // This copies the whole model for each changing request, and so only when the option is on;
  // otherwise `before` stays null and is not looked at.
  json before = checks ? c.m.data : json();
  auto internal = [&](const std::string& what) {
    return message_answer(500, "Internal error: " + std::string(op.name) + " " + what);
  };
  auto refused = [&](int status, const std::string& message, const json& errors) {
    if (checks && c.m.data != before) {
      // `before` can be moved from because at most one refusal is handled for each request. The
      // indexes describe the data just replaced and have to be built again.
      c.m.data = std::move(before);
      c.m.reindex();
      return internal("changed the model before refusing (" + message + ")");
    }
    return dns_json(status, {{"message", message}, {"errors", errors}});
  };
  try {
    HttpAnswer a = op.run(c);
    if (changes) c.e.persist_locked();
    if (checks)
      if (std::string fault = c.m.index_fault(); !fault.empty()) {
        c.m.reindex();
        return internal("left an index of the model out of step (" + fault + ")");
      }
    return a;
  } catch (const DnsError& err) {
    return refused(err.status, err.message, err.errors);
  } catch (const std::exception& ex) {
    return refused(500, std::string("Internal error: ") + ex.what(), json::object());
  }
}

}  // namespace

HttpAnswer handle_dns(Engine& e, const HttpRequest& req, RequestRecord& rec) {
  // The request is noted before the token is checked, so the record has its body, parameters and
  // command even when the answer is 401. The dispatch below also depends on it, as it reads
  // rec.command.
  note_request(req, rec);
  // This comes before any look at the path, so without a valid token an unknown path answers 401
  // too, not 404 or 405.
  if (!authenticated(e, req))
    return message_answer(401, "Authentication failed: missing or invalid X-DNS-TOKEN");
  DnsCall call{e, e.model, req, rec, split_path(req.path)};
  for (const Operation& op : kOperations)
    if (rec.command == op.name) return run_operation(call, op);
  return no_operation(req, call.parts);
}

}  // namespace vantora::sim
