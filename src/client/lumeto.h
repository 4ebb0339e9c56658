// Status pages: pages show services, incidents and planned maintenances; incidents and
// maintenances carry a history of events. JSON over HTTP, each request signed with HMAC-SHA256 in
// the "Authorization" header. The API is navigated by the URLs it hands out (a page carries the
// URLs of its collections, every object its own `url` and its page's `page_url`); only the page
// collection is reached from the client's `Endpoint`.
#pragma once

#include <cstdint>
#include <functional>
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

using LumetoTime = std::optional<rest::Time>;

struct LumetoEvent {
  LumetoTime Created;
  std::string State;
  std::string Status;
  std::string Text;

  static constexpr std::string_view type_name = "LumetoEvent";
  static constexpr auto fields = std::tuple{
      field("Created", "created,omitempty", &LumetoEvent::Created),
      field("State", "state,omitempty", &LumetoEvent::State),
      field("Status", "status", &LumetoEvent::Status),
      field("Text", "text", &LumetoEvent::Text),
  };
};

struct LumetoService {
  int64_t ID = 0;
  std::string Name;
  std::string PageURL;
  std::string State;
  std::string URL;

  static constexpr std::string_view type_name = "LumetoService";
  static constexpr auto fields = std::tuple{
      field("ID", "id", &LumetoService::ID),
      field("Name", "name", &LumetoService::Name),
      field("PageURL", "page_url,omitempty", &LumetoService::PageURL),
      field("State", "state,omitempty", &LumetoService::State),
      field("URL", "url,omitempty", &LumetoService::URL),
  };

  // Same service as the template: by a non-empty `Name`, or by an `ID` above 0.
  bool Match(const LumetoService& tpl) const;
  // Services come without a numeric id: when `ID` is below 1, take it from the last element of
  // `URL`'s path.
  Error FakeID();
};

struct LumetoIncident {
  LumetoTime EndDate;
  std::vector<LumetoEvent> Events;
  std::string EventsURL;
  int64_t ID = 0;
  std::string PageURL;
  std::string PostMortem;
  bool RealTime = false;
  std::vector<std::string> Services;
  LumetoTime StartDate;
  std::string State;
  std::string Status;
  std::string StatusText;
  std::string Title;
  std::string URL;

  static constexpr std::string_view type_name = "LumetoIncident";
  static constexpr auto fields = std::tuple{
      field("EndDate", "end_date,omitempty", &LumetoIncident::EndDate),
      field("Events", "events,omitempty", &LumetoIncident::Events),
      field("EventsURL", "events_url,omitempty", &LumetoIncident::EventsURL),
      field("ID", "id,omitempty", &LumetoIncident::ID),
      field("PageURL", "page_url,omitempty", &LumetoIncident::PageURL),
      field("PostMortem", "post_mortem,omitempty", &LumetoIncident::PostMortem),
      field("RealTime", "real_time,omitempty", &LumetoIncident::RealTime),
      field("Services", "services", &LumetoIncident::Services),
      field("StartDate", "start_date,omitempty", &LumetoIncident::StartDate),
      field("State", "state", &LumetoIncident::State),
      field("Status", "status", &LumetoIncident::Status),
      field("StatusText", "status_text", &LumetoIncident::StatusText),
      field("Title", "title", &LumetoIncident::Title),
      field("URL", "url,omitempty", &LumetoIncident::URL),
  };

  // By a non-empty `Title`, or by an `ID` above 0.
  bool Match(const LumetoIncident& tpl) const;
};

struct LumetoMaintenance {
  LumetoTime Created;
  std::string Description;
  LumetoTime EndDate;  // written as null when absent
  std::vector<LumetoEvent> Events;
  std::string EventsURL;
  int64_t ID = 0;
  std::string PageURL;
  bool RealTime = false;
  std::vector<std::string> Services;
  LumetoTime StartDate;  // written as null when absent
  std::string Status;
  std::string Title;
  std::string URL;

  static constexpr std::string_view type_name = "LumetoMaintenance";
  static constexpr auto fields = std::tuple{
      field("Created", "created,omitempty", &LumetoMaintenance::Created),
      field("Description", "description,omitempty", &LumetoMaintenance::Description),
      field("EndDate", "end_date", &LumetoMaintenance::EndDate),
      field("Events", "events,omitempty", &LumetoMaintenance::Events),
      field("EventsURL", "events_url,omitempty", &LumetoMaintenance::EventsURL),
      field("ID", "id,omitempty", &LumetoMaintenance::ID),
      field("PageURL", "page_url,omitempty", &LumetoMaintenance::PageURL),
      field("RealTime", "real_time,omitempty", &LumetoMaintenance::RealTime),
      field("Services", "services", &LumetoMaintenance::Services),
      field("StartDate", "start_date", &LumetoMaintenance::StartDate),
      field("Status", "status", &LumetoMaintenance::Status),
      field("Title", "title", &LumetoMaintenance::Title),
      field("URL", "url,omitempty", &LumetoMaintenance::URL),
  };

  // By a non-empty `Title`, or by an `ID` above 0.
  bool Match(const LumetoMaintenance& tpl) const;
  // As `LumetoService::FakeID`.
  Error FakeID();
};

struct LumetoPage {
  LumetoTime Created;
  bool DarkTheme = false;
  std::string Domain;
  std::string GradientEnd;
  std::string GradientStart;
  std::string HeaderBackground;
  int64_t ID = 0;
  std::vector<LumetoIncident> Incidents;
  std::string IncidentsURL;
  std::string Logo;
  std::vector<LumetoMaintenance> Maintenances;
  std::string MaintenancesURL;
  std::string Name;
  std::string OkText;
  std::string Plan;
  std::string PublicURL;
  std::vector<LumetoService> Services;
  std::string ServicesURL;
  std::string State;
  std::string Subdomain;
  std::string SupportEmail;
  std::string TimeZone;
  std::string Title;
  std::string TitleColor;
  std::string TwitterUsername;
  std::string URL;

  static constexpr std::string_view type_name = "LumetoPage";
  static constexpr auto fields = std::tuple{
      field("Created", "created,omitempty", &LumetoPage::Created),
      field("DarkTheme", "dark_theme,omitempty", &LumetoPage::DarkTheme),
      field("Domain", "domain,omitempty", &LumetoPage::Domain),
      field("GradientEnd", "gradient_end,omitempty", &LumetoPage::GradientEnd),
      field("GradientStart", "gradient_start,omitempty", &LumetoPage::GradientStart),
      field("HeaderBackground", "header_background,omitempty", &LumetoPage::HeaderBackground),
      field("ID", "id,omitempty", &LumetoPage::ID),
      field("Incidents", "incidents,omitempty", &LumetoPage::Incidents),
      field("IncidentsURL", "incidents_url,omitempty", &LumetoPage::IncidentsURL),
      field("Logo", "logo,omitempty", &LumetoPage::Logo),
      field("Maintenances", "maintenances,omitempty", &LumetoPage::Maintenances),
      field("MaintenancesURL", "maintenances_url,omitempty", &LumetoPage::MaintenancesURL),
      field("Name", "name", &LumetoPage::Name),
      field("OkText", "ok_text,omitempty", &LumetoPage::OkText),
      field("Plan", "plan,omitempty", &LumetoPage::Plan),
      field("PublicURL", "public_url,omitempty", &LumetoPage::PublicURL),
      field("Services", "services,omitempty", &LumetoPage::Services),
      field("ServicesURL", "services_url,omitempty", &LumetoPage::ServicesURL),
      field("State", "state,omitempty", &LumetoPage::State),
      field("Subdomain", "subdomain", &LumetoPage::Subdomain),
      field("SupportEmail", "support_email,omitempty", &LumetoPage::SupportEmail),
      field("TimeZone", "time_zone,omitempty", &LumetoPage::TimeZone),
      field("Title", "title,omitempty", &LumetoPage::Title),
      field("TitleColor", "title_color,omitempty", &LumetoPage::TitleColor),
      field("TwitterUsername", "twitter_username,omitempty", &LumetoPage::TwitterUsername),
      field("URL", "url,omitempty", &LumetoPage::URL),
  };

  // By a non-empty `Subdomain`, or by an `ID` above 0.
  bool Match(const LumetoPage& tpl) const;
};

// One page of a collection answer: the items under "results", the URL of the next page in
// "next" (empty on the last one).
template <class T, const std::string_view& Name>
struct LumetoList {
  std::string Next;
  std::string Previous;
  std::vector<T> Results;

  static constexpr std::string_view type_name = Name;
  static constexpr auto fields = std::tuple{
      field("Next", "next", &LumetoList::Next),
      field("Previous", "previous", &LumetoList::Previous),
      field("Results", "results", &LumetoList::Results),
  };
};

inline constexpr std::string_view kLumetoPageListName = "LumetoPageList";
inline constexpr std::string_view kLumetoServiceListName = "LumetoServiceList";
inline constexpr std::string_view kLumetoIncidentListName = "LumetoIncidentList";
inline constexpr std::string_view kLumetoMaintenanceListName = "LumetoMaintenanceList";
using LumetoPageList = LumetoList<LumetoPage, kLumetoPageListName>;
using LumetoServiceList = LumetoList<LumetoService, kLumetoServiceListName>;
using LumetoIncidentList = LumetoList<LumetoIncident, kLumetoIncidentListName>;
using LumetoMaintenanceList = LumetoList<LumetoMaintenance, kLumetoMaintenanceListName>;

// What a list form read: the items of every collection page read, in order, and the first error
// met (none when the whole collection was read). Items read before a failing page are kept. It
// reads like a Result: true without an error, `*` and `->` reach the items.
template <class T>
struct LumetoItems {
  std::vector<T> Items;
  vantora::Error Err;

  explicit operator bool() const { return !Err; }
  const std::vector<T>& operator*() const { return Items; }
  const std::vector<T>* operator->() const { return &Items; }
  const vantora::Error& error() const { return Err; }
};

// The failure of a collection whose `next` link leads to a collection page already read (the
// walk would never end otherwise).
inline constexpr const char* kLumetoNextLoopFormat =
    "next link %q leads back to a collection page already read";

// An error answer with a general text: "Lumeto error: <detail>".
struct LumetoErrorResponse {
  std::string Detail;

  static constexpr std::string_view type_name = "LumetoErrorResponse";
  static constexpr auto fields = std::tuple{
      field("Detail", "detail", &LumetoErrorResponse::Detail),
  };

  std::string text() const;
};

// An error answer mapping field names to texts: "Lumeto error: <field>: <text>, <text>; ...",
// or "Lumeto error" without entries.
struct LumetoValidationErrorResponse {
  std::map<std::string, std::vector<std::string>> Fields;

  std::string text() const;
};

// One exchange with the status-page API. `url` must be absolute; `body` (JSON text of a record,
// empty when there is none) is signed together with the URL and the date. A 204 answer is a
// success for a DELETE only and yields an empty body.
Result<std::string> lumetoRequest(const Client& client, const Context& ctx, std::string_view url,
                                  std::string_view body, std::string_view method);

// The signature of a request: HMAC-SHA256 keyed with `secret` over url + date + body, in
// lower-case hexadecimal.
std::string lumetoSignature(std::string_view secret, std::string_view url, std::string_view date,
                            std::string_view body);

// Pages.
Result<LumetoPage> CreateLumetoPage(const Client& client, const Context& ctx,
                                    const LumetoPage& page);
// The first collection page's pages only.
Result<std::vector<LumetoPage>> ListLumetoPages(const Client& client, const Context& ctx);
// Hands each collection page's whole list to `callback`; stops as soon as it returns true. A
// `next` link to a collection page already read is handed over as an error and ends the walk.
void PaginateLumetoPages(
    const Client& client, const Context& ctx,
    const std::function<bool(const std::vector<LumetoPage>& pages, const Error& err)>& callback);
// By `URL`, or the first page of `ListLumetoPages` that matches the template.
Result<LumetoPage> GetLumetoPage(const Client& client, const Context& ctx, const LumetoPage& page);
Error DeleteLumetoPage(const Client& client, const Context& ctx, const LumetoPage& page);

// Services. The paginators hand items one by one (`item` is null with an error) and stop as soon
// as the callback returns false, or after an error (a `next` link back to a collection page
// already read is one); the list forms collect every item read, with the first error.
Result<LumetoService> CreateLumetoService(const Client& client, const Context& ctx,
                                          const LumetoService& service);
Result<LumetoService> GetLumetoService(const Client& client, const Context& ctx,
                                       const LumetoService& service);
LumetoItems<LumetoService> ListLumetoServices(const Client& client, const Context& ctx,
                                              const LumetoPage& page);
void PaginateLumetoServices(
    const Client& client, const Context& ctx, const LumetoPage& page,
    const std::function<bool(const LumetoService* item, const Error& err)>& callback);
Error DeleteLumetoService(const Client& client, const Context& ctx, const LumetoService& service);

// Incidents.
Result<LumetoIncident> CreateLumetoIncident(const Client& client, const Context& ctx,
                                            const LumetoIncident& incident);
Result<LumetoIncident> GetLumetoIncident(const Client& client, const Context& ctx,
                                         const LumetoIncident& incident);
LumetoItems<LumetoIncident> ListLumetoIncidents(const Client& client, const Context& ctx,
                                                const LumetoPage& page);
void PaginateLumetoIncidents(
    const Client& client, const Context& ctx, const LumetoPage& page,
    const std::function<bool(const LumetoIncident* item, const Error& err)>& callback);
Error UpdateLumetoIncident(const Client& client, const Context& ctx, const LumetoIncident& incident,
                           const LumetoEvent& event);
Error DeleteLumetoIncident(const Client& client, const Context& ctx,
                           const LumetoIncident& incident);

// Maintenances.
Result<LumetoMaintenance> CreateLumetoMaintenance(const Client& client, const Context& ctx,
                                                  const LumetoMaintenance& maintenance);
Result<LumetoMaintenance> GetLumetoMaintenance(const Client& client, const Context& ctx,
                                               const LumetoMaintenance& maintenance);
LumetoItems<LumetoMaintenance> ListLumetoMaintenances(const Client& client, const Context& ctx,
                                                      const LumetoPage& page);
void PaginateLumetoMaintenances(
    const Client& client, const Context& ctx, const LumetoPage& page,
    const std::function<bool(const LumetoMaintenance* item, const Error& err)>& callback);
Error UpdateLumetoMaintenance(const Client& client, const Context& ctx,
                              const LumetoMaintenance& maintenance, const LumetoEvent& event);
Error DeleteLumetoMaintenance(const Client& client, const Context& ctx,
                              const LumetoMaintenance& maintenance);

}  // namespace vantora::client
