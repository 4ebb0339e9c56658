#include "client/lumeto.h"

#include <openssl/evp.h>

#include <charconv>
#include <cstdio>
#include <set>

#include "client/client.h"
#include "client/hmac.h"
#include "core/strprintf.h"
#include "http/http.h"

namespace vantora::client {

namespace {

constexpr std::string_view kJSON = "application/json";

// A record in source-like form, as messages show it: &client.LumetoService{ID:0, Name:"web", ...}
template <class T>
std::string repr(const T& v) {
  return go_syntax_ref(&v);
}

template <class T>
Result<T> decodeAnswer(const Result<std::string>& body) {
  if (!body) return body.error();
  return rest::readJSON<T>(*body, "the status page API");
}

// For calls whose answer body has no use. A DELETE answered with 204 yields an empty string, which
// is not JSON text, so it must not go through `decodeAnswer`.
Error errorOnly(const Result<std::string>& body) {
  return body ? Error() : body.error();
}

// A diagnostic line: to the client's logger when it has one, else to standard error.
void logLine(const Client& client, const std::string& line) {
  if (client.Logger)
    client.Logger(line);
  else
    std::fprintf(stderr, "%s\n", line.c_str());
}

// `FakeID` whose failure is only logged: the record is handed out unchanged.
template <class T>
void fakeID(const Client& client, T& record) {
  // `LumetoIncident` has no `FakeID`, so for it this compiles to nothing. That lets `getOne` and
  // `paginate` be instantiated for all three kinds.
  if constexpr (requires { record.FakeID(); }) {
    if (Error err = record.FakeID())
      logLine(client, strprintf("bad fake ID for %s, %s", repr(record), err.message()));
  }
}

// An id of 1 or more is kept. Otherwise a URL whose path ends in "/services/42" gives last element
// "42" and so ID 42. On failure the record is left as it was, since `ID` is assigned only after
// the checks.
template <class T>
Error fakeIDFromURL(T& record) {
  if (record.ID >= 1) return Error();
  if (record.URL.empty()) return Error(strprintf("empty URL for %s", repr(record)));
  auto u = rest::Url::parse(record.URL);
  if (!u) return u.error();
  std::string last = rest::path_base(u->path);
  std::string_view digits = last;
  // `std::from_chars` does not accept a leading plus, so "+7" is reduced to "7". A lone "+" is
  // left in place and fails below as invalid syntax.
  if (digits.size() > 1 && digits[0] == '+') digits.remove_prefix(1);
  int64_t id = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // `std::from_chars` succeeds on a numeric prefix, so the end pointer must be compared too:
  // "42abc" stops after "42" and is rejected. "9223372036854775808", one above the int64_t
  // maximum, is reported as out of range instead.
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty())
    return Error(
        strprintf("strconv.ParseInt: parsing %q: %s", last,
                  ec == std::errc::result_out_of_range ? "value out of range" : "invalid syntax"));
  record.ID = id;
  return Error();
}

// GET the page at `url`, giving the services and maintenances embedded in it their ids.
Result<LumetoPage> getPageByURL(const Client& client, const Context& ctx, const std::string& url) {
  auto page = decodeAnswer<LumetoPage>(lumetoRequest(client, ctx, url, "", "GET"));
  if (!page) return page;
  // The records are changed in place. One without a usable URL costs only a log line, and the page
  // is still returned.
  for (auto& m : page->Maintenances) fakeID(client, m);
  for (auto& s : page->Services) fakeID(client, s);
  return page;
}

// The embedded list of one kind in a page.
const std::vector<LumetoService>& embedded(const LumetoPage& p, const LumetoService*) {
  // The unnamed pointer is there only to select the overload by type and is not read. The returned
  // reference lives only as long as the page.
  return p.Services;
}
const std::vector<LumetoIncident>& embedded(const LumetoPage& p, const LumetoIncident*) {
  return p.Incidents;
}
const std::vector<LumetoMaintenance>& embedded(const LumetoPage& p, const LumetoMaintenance*) {
  return p.Maintenances;
}

// Getting one service, incident or maintenance: by its URL, else by searching its page.
template <class T>
Result<T> getOne(const Client& client, const Context& ctx, const T& tpl, bool fakeByURL,
                 bool fakeFound, FormatString<std::string> noPageFormat) {
  // A URL takes precedence over searching, and a failed fetch is returned as it is, with no
  // fallback to the page.
  if (!tpl.URL.empty()) {
    auto r = decodeAnswer<T>(lumetoRequest(client, ctx, tpl.URL, "", "GET"));
    if (r && fakeByURL) fakeID(client, *r);
    return r;
  }
  if (tpl.PageURL.empty()) return Error(strprintf(noPageFormat, repr(tpl)));
  auto page = getPageByURL(client, ctx, tpl.PageURL);
  if (!page) return page.error();
  // Matching happens after `getPageByURL` has filled in ids, so a template holding only an `ID`
  // can find a service whose id comes from its URL. The first match wins: a template with name
  // "web" and ID 7 accepts an earlier item with ID 7 under another name.
  for (const auto& item : embedded(*page, &tpl)) {
    if (!item.Match(tpl)) continue;
    // A copy is needed because the page is local to this function and its list is read as const,
    // while `fakeID` may write to the record.
    T found = item;
    if (fakeFound) fakeID(client, found);
    return found;
  }
  return Error(strprintf("%s not found", repr(tpl)));
}

// The collection page URLs a walk has read, so that a `next` link back to one of them ends the
// walk instead of going round for ever.
class VisitedPages {
 public:
  // No error the first time `url` comes; the loop error after that.
  Error visit(const std::string& url) {
    // `insert` reports false in `second` when the URL is already in the set. URLs are compared as
    // plain text, so two spellings of one address count as different.
    if (seen_.insert(url).second) return Error();
    return Error(strprintf(kLumetoNextLoopFormat, url));
  }

 private:
  std::set<std::string> seen_;
};

// Walks a collection from `url` through each `next`, handing items to `callback`.
template <class List, class T>
void paginate(const Client& client, const Context& ctx, std::string url, bool fake,
              const std::function<bool(const T*, const Error&)>& callback) {
  VisitedPages visited;
  while (!url.empty()) {
    // Checked before the request, so a loop causes no repeated fetch. If A links to B and B back
    // to A, the items of both are delivered once and then the error follows.
    if (Error loop = visited.visit(url)) {
      callback(nullptr, loop);
      return;
    }
    auto list = decodeAnswer<List>(lumetoRequest(client, ctx, url, "", "GET"));
    if (!list) {
      callback(nullptr, list.error());
      return;
    }
    for (auto& item : list->Results) {
      if (fake) fakeID(client, item);
      // The item points into `list`, which is replaced on the next round, so a callback must copy
      // what it wants to keep. Returning false ends the walk without an error.
      if (!callback(&item, Error())) return;
    }
    url = std::move(list->Next);
  }
}

// Every item a walk hands out, with the first error it meets.
template <class T>
LumetoItems<T> collect(
    const std::function<void(const std::function<bool(const T*, const Error&)>&)>& walk) {
  LumetoItems<T> out;
  walk([&](const T* item, const Error& err) {
    // The error must be handled first, because `item` is null then. Items gathered before it stay
    // in `out`.
    if (err) {
      if (!out.Err) out.Err = err;
      return false;
    }
    out.Items.push_back(*item);
    return true;
  });
  return out;
}

// The page named by a record's `PageURL`, fetched before creating something on it.
template <class T>
Result<LumetoPage> pageOf(const Client& client, const Context& ctx, const T& record) {
  // New items are posted to a collection URL that only the page carries, so each creation on a
  // page costs a GET before the POST.
  if (record.PageURL.empty()) return Error(strprintf("empty Page URL for %s", repr(record)));
  return getPageByURL(client, ctx, record.PageURL);
}

// Only the record's `URL` is used. A record known just by name or id has to be fetched first.
template <class T>
Error deleteByURL(const Client& client, const Context& ctx, const T& record) {
  if (record.URL.empty()) return Error(strprintf("empty URL for %s", repr(record)));
  return errorOnly(lumetoRequest(client, ctx, record.URL, "", "DELETE"));
}

template <class T>
Error postEvent(const Client& client, const Context& ctx, const T& record,
                const LumetoEvent& event) {
  // The events URL comes with a record the API has answered, so one built by hand from a title
  // alone is refused here without a request.
  if (record.EventsURL.empty()) return Error(strprintf("empty Events URL for %s", repr(record)));
  return errorOnly(lumetoRequest(client, ctx, record.EventsURL, rest::writeJSON(event), "POST"));
}

// Fields come out in name order, as `std::map` keeps them. With "name" holding "required" and "too
// short", and "url" holding nothing, the result is "name: required, too short".
std::string joinFields(const std::map<std::string, std::vector<std::string>>& fields) {
  std::string parts;
  for (const auto& [name, texts] : fields) {
    if (texts.empty()) continue;
    std::string joined;
    for (const auto& t : texts) joined += (joined.empty() ? "" : ", ") + t;
    parts += (parts.empty() ? "" : "; ") + name + ": " + joined;
  }
  return parts;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

bool LumetoPage::Match(const LumetoPage& tpl) const {
  // `tpl` is the record searched for and this one is the candidate. Either criterion suffices, and
  // the guards keep an empty template from matching records whose own fields are unset.
  return (!tpl.Subdomain.empty() && tpl.Subdomain == Subdomain) || (tpl.ID > 0 && tpl.ID == ID);
}
bool LumetoService::Match(const LumetoService& tpl) const {
  return (!tpl.Name.empty() && tpl.Name == Name) || (tpl.ID > 0 && tpl.ID == ID);
}
bool LumetoIncident::Match(const LumetoIncident& tpl) const {
  return (!tpl.Title.empty() && tpl.Title == Title) || (tpl.ID > 0 && tpl.ID == ID);
}
bool LumetoMaintenance::Match(const LumetoMaintenance& tpl) const {
  return (!tpl.Title.empty() && tpl.Title == Title) || (tpl.ID > 0 && tpl.ID == ID);
}

// Called directly, this returns the failure to the caller, whereas the free `fakeID` only logs it.
Error LumetoService::FakeID() {
  return fakeIDFromURL(*this);
}
Error LumetoMaintenance::FakeID() {
  return fakeIDFromURL(*this);
}

std::string LumetoErrorResponse::text() const {
  return "Lumeto error: " + Detail;
}

std::string LumetoValidationErrorResponse::text() const {
  if (Fields.empty()) return "Lumeto error";
  return "Lumeto error: " + joinFields(Fields);
}

// The parts are joined without separators, in the order url, date, body. Any change in order or in
// a single byte gives a different signature.
std::string lumetoSignature(std::string_view secret, std::string_view url, std::string_view date,
                            std::string_view body) {
  std::string input;
  input.reserve(url.size() + date.size() + body.size());
  input.append(url).append(date).append(body);
  // `EVP_MAX_MD_SIZE` has room for the largest OpenSSL digest; only the first `len` bytes are read
  // below.
  unsigned char mac[EVP_MAX_MD_SIZE];
  const size_t len = detail::mac_of(detail::keyed_hmac("SHA256", secret), input, mac, sizeof mac);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (size_t i = 0; i < len; ++i) {
    // High half first, so the byte 0xa7 becomes "a7". The 32 bytes of SHA-256 give 64 characters.
    out += hex[mac[i] >> 4];
    out += hex[mac[i] & 0xf];
  }
  return out;
}

Result<std::string> lumetoRequest(const Client& client, const Context& ctx, std::string_view url,
                                  std::string_view body, std::string_view method) {
  auto u = rest::Url::parse(url);
  if (!u) return u.error();
  if (u->scheme.empty())
    return Error(strprintf("only absolute URI are considered valid, got %q", std::string(url)));

  http::Request req;
  req.method = std::string(method);
  req.url = u->to_string();
  req.body = std::string(body);
  std::string date = rest::local_timestamp();
  std::string signature = lumetoSignature(client.APISecret(), req.url, date, body);
  req.headers.emplace_back("Authorization",
                           strprintf("Vantora-HMAC-SHA256 %s:%s", client.APIKey, signature));
  req.headers.emplace_back("Vantora-Date", date);
  req.headers.emplace_back("Accept", std::string(kJSON));
  if (!body.empty()) req.headers.emplace_back("Content-Type", std::string(kJSON));

  auto resp = detail::ClientInternals::send(client, ctx, std::move(req));
  if (!resp) return resp.error();

  if (resp->status == 204) {
    if (method == "DELETE") return std::string();
    return Error(strprintf("only DELETE is expected to produce 204, was %q", std::string(method)));
  }
  std::string ctype = resp->header("Content-Type");
  if (ctype.find(kJSON) == std::string::npos)
    return Error(strprintf("response %d content-type expected to be \"application/json\", got %q",
                           resp->status, ctype));
  if (resp->status < 400) return std::move(resp->body);

  if (auto v = rest::readJSON<std::map<std::string, std::vector<std::string>>>(
          resp->body, "the status page API")) {
    LumetoValidationErrorResponse e{std::move(*v)};
    std::string text = e.text();
    return Error::with(std::move(text), std::move(e));
  }
  auto e = rest::readJSON<LumetoErrorResponse>(resp->body, "the status page API");
  if (!e) return e.error();
  std::string text = e->text();
  return Error::with(std::move(text), std::move(*e));
}

// ---- Pages --------------------------------------------------------------------------------------

Result<LumetoPage> CreateLumetoPage(const Client& client, const Context& ctx,
                                    const LumetoPage& page) {
  return decodeAnswer<LumetoPage>(
      lumetoRequest(client, ctx, client.Endpoint + "/pages", rest::writeJSON(page), "POST"));
}

Result<std::vector<LumetoPage>> ListLumetoPages(const Client& client, const Context& ctx) {
  auto list = decodeAnswer<LumetoPageList>(
      lumetoRequest(client, ctx, client.Endpoint + "/pages", "", "GET"));
  if (!list) return list.error();
  return std::move(list->Results);
}

void PaginateLumetoPages(
    const Client& client, const Context& ctx,
    const std::function<bool(const std::vector<LumetoPage>& pages, const Error& err)>& callback) {
  std::string url = client.Endpoint + "/pages";
  VisitedPages visited;
  while (!url.empty()) {
    if (Error loop = visited.visit(url)) {
      callback({}, loop);
      return;
    }
    auto list = decodeAnswer<LumetoPageList>(lumetoRequest(client, ctx, url, "", "GET"));
    if (!list) {
      callback({}, list.error());
      return;
    }
    // True means stop here, the reverse of the item callbacks in `paginate`, so the two kinds of
    // callback are not interchangeable. The list is valid only during the call, and its embedded
    // records have not been through `fakeID`.
    if (callback(list->Results, Error())) return;
    url = std::move(list->Next);
  }
}

Result<LumetoPage> GetLumetoPage(const Client& client, const Context& ctx, const LumetoPage& page) {
  if (!page.URL.empty()) return getPageByURL(client, ctx, page.URL);
  auto pages = ListLumetoPages(client, ctx);
  if (!pages) return pages.error();
  // The listed entry serves only to find the URL; the page is then fetched again, which also fills
  // in the ids of its services and maintenances. Only the first collection page is searched.
  for (const auto& p : *pages)
    if (p.Match(page)) return getPageByURL(client, ctx, p.URL);
  return Error(strprintf("%s not found", repr(page)));
}

Error DeleteLumetoPage(const Client& client, const Context& ctx, const LumetoPage& page) {
  return deleteByURL(client, ctx, page);
}

// ---- Services -----------------------------------------------------------------------------------

Result<LumetoService> CreateLumetoService(const Client& client, const Context& ctx,
                                          const LumetoService& service) {
  auto page = pageOf(client, ctx, service);
  if (!page) return page.error();
  return decodeAnswer<LumetoService>(
      lumetoRequest(client, ctx, page->ServicesURL, rest::writeJSON(service), "POST"));
}

Result<LumetoService> GetLumetoService(const Client& client, const Context& ctx,
                                       const LumetoService& service) {
  // Both flags are set, so a service gets its id from the URL whether it is fetched directly or
  // found on its page.
  return getOne(client, ctx, service, true, true, "empty Page URL in %s");
}

void PaginateLumetoServices(
    const Client& client, const Context& ctx, const LumetoPage& page,
    const std::function<bool(const LumetoService* item, const Error& err)>& callback) {
  // Without this check `paginate` would end at once on the empty URL and never call back, which
  // looks the same as an empty collection.
  if (page.ServicesURL.empty()) {
    callback(nullptr, Error(strprintf("empty Services URL for %s", repr(page))));
    return;
  }
  paginate<LumetoServiceList>(client, ctx, page.ServicesURL, true, callback);
}

LumetoItems<LumetoService> ListLumetoServices(const Client& client, const Context& ctx,
                                              const LumetoPage& page) {
  // The walk reports a missing collection URL through the same callback, so it ends up in `Err`
  // with no items.
  return collect<LumetoService>(
      [&](const auto& cb) { PaginateLumetoServices(client, ctx, page, cb); });
}

Error DeleteLumetoService(const Client& client, const Context& ctx, const LumetoService& service) {
  return deleteByURL(client, ctx, service);
}

// ---- Incidents ----------------------------------------------------------------------------------

Result<LumetoIncident> CreateLumetoIncident(const Client& client, const Context& ctx,
                                            const LumetoIncident& incident) {
  auto page = pageOf(client, ctx, incident);
  if (!page) return page.error();
  // The message shows the fetched page, not the incident, because it is the page that lacks the
  // URL.
  if (page->IncidentsURL.empty())
    return Error(strprintf("empty Incidents URL for %s", repr(*page)));
  return decodeAnswer<LumetoIncident>(
      lumetoRequest(client, ctx, page->IncidentsURL, rest::writeJSON(incident), "POST"));
}

Result<LumetoIncident> GetLumetoIncident(const Client& client, const Context& ctx,
                                         const LumetoIncident& incident) {
  // Both flags are off; incidents have no `FakeID`, so their `ID` stays as answered.
  return getOne(client, ctx, incident, false, false, "empty Page URL for %s");
}

void PaginateLumetoIncidents(
    const Client& client, const Context& ctx, const LumetoPage& page,
    const std::function<bool(const LumetoIncident* item, const Error& err)>& callback) {
  if (page.IncidentsURL.empty()) {
    callback(nullptr, Error(strprintf("empty Incidents URL for %s", repr(page))));
    return;
  }
  paginate<LumetoIncidentList>(client, ctx, page.IncidentsURL, false, callback);
}

LumetoItems<LumetoIncident> ListLumetoIncidents(const Client& client, const Context& ctx,
                                                const LumetoPage& page) {
  return collect<LumetoIncident>(
      [&](const auto& cb) { PaginateLumetoIncidents(client, ctx, page, cb); });
}

// Only the event is sent. Changes made to the incident's own fields do not reach the API.
Error UpdateLumetoIncident(const Client& client, const Context& ctx, const LumetoIncident& incident,
                           const LumetoEvent& event) {
  return postEvent(client, ctx, incident, event);
}

Error DeleteLumetoIncident(const Client& client, const Context& ctx,
                           const LumetoIncident& incident) {
  return deleteByURL(client, ctx, incident);
}

// ---- Maintenances -------------------------------------------------------------------------------

Result<LumetoMaintenance> CreateLumetoMaintenance(const Client& client, const Context& ctx,
                                                  const LumetoMaintenance& maintenance) {
  auto page = pageOf(client, ctx, maintenance);
  if (!page) return page.error();
  auto created = decodeAnswer<LumetoMaintenance>(
      lumetoRequest(client, ctx, page->MaintenancesURL, rest::writeJSON(maintenance), "POST"));
  // The maintenance already exists on the server by now, so a failure to derive its id is only
  // logged and the record is still returned.
  if (created) fakeID(client, *created);
  return created;
}

Result<LumetoMaintenance> GetLumetoMaintenance(const Client& client, const Context& ctx,
                                               const LumetoMaintenance& maintenance) {
  // A maintenance fetched by its URL keeps the `ID` it was answered with; only one found on its
  // page goes through `fakeID`.
  return getOne(client, ctx, maintenance, false, true, "empty Page URL for %s");
}

void PaginateLumetoMaintenances(
    const Client& client, const Context& ctx, const LumetoPage& page,
    const std::function<bool(const LumetoMaintenance* item, const Error& err)>& callback) {
  if (page.MaintenancesURL.empty()) {
    callback(nullptr, Error(strprintf("empty Maintenances URL for %s", repr(page))));
    return;
  }
  // True has each item pass through `fakeID` before the callback sees it, as for services.
  paginate<LumetoMaintenanceList>(client, ctx, page.MaintenancesURL, true, callback);
}

LumetoItems<LumetoMaintenance> ListLumetoMaintenances(const Client& client, const Context& ctx,
                                                      const LumetoPage& page) {
  return collect<LumetoMaintenance>(
      [&](const auto& cb) { PaginateLumetoMaintenances(client, ctx, page, cb); });
}

Error UpdateLumetoMaintenance(const Client& client, const Context& ctx,
                              const LumetoMaintenance& maintenance, const LumetoEvent& event) {
  // As for incidents, this adds to the history through `EventsURL` and leaves the passed record
  // unchanged, so the caller must fetch it again to see the event.
  return postEvent(client, ctx, maintenance, event);
}

Error DeleteLumetoMaintenance(const Client& client, const Context& ctx,
                              const LumetoMaintenance& maintenance) {
  return deleteByURL(client, ctx, maintenance);
}

}  // namespace vantora::client
