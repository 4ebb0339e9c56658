// Helpers every resource uses: the not-found rule, the label of log lines, zone, network
// offering and size look-ups by name, tag commands from a `tags` map, and two attribute validators.
#pragma once

#include <algorithm>
#include <any>
#include <chrono>
#include <concepts>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "client/client.h"
#include "client/generic.h"
#include "client/network_offering.h"
#include "client/security_group.h"
#include "client/tags.h"
#include "client/vm.h"
#include "client/zones.h"
#include "core/context.h"
#include "core/error.h"
#include "core/strprintf.h"
#include "core/text.h"
#include "framework/data.h"
#include "framework/resource_data.h"
#include "framework/schema.h"

namespace vantora::provider {

// Anything with an identifier; the resource data handle is one.
template <class T>
concept resourceIDStringer = requires(const T& t) {
  { t.id() } -> std::convertible_to<std::string>;
};

// "%s (ID = %s)" with the resource type name and the id, or "<new resource>" while it is empty.
std::string resourceIDStringOf(std::string_view id, std::string_view resourceType);
template <resourceIDStringer T>
std::string resourceIDString(const T& d, std::string_view resourceType) {
  return resourceIDStringOf(d.id(), resourceType);
}

// Whether an error is a not-found answer: an ErrorResponse with ErrorCode 431 (the cloud's answer
// for an id it does not know, which GetWithContext also gives when nothing matches), a DNS API
// 404, or such an answer confirmed by lookUpObject (isGone).
bool isNotFound(const Error& err);

// A not-found answer that the look-up of the object itself gave twice in a row, and that a
// look-up by another route confirmed (lookUpObject).
// It is the only not-found that makes a read drop a resource or a delete count as done: the
// cloud answers 431 for every invalid parameter too, and a look-up on the way (a zone, an
// offering, a list with another filter) says nothing about the object.
struct Gone {
  Error answer;  // the second not-found answer
};
bool isGone(const Error& err);
// `err` marked as Gone.
Error goneError(const Error& err);

// The look-up of an object by its id (or name, where that is its id): `fetch` returns a
// Result of the object. A not-found answer is asked once more after a short pause; a second
// not-found answer is then checked by another route, `confirm`, which does not use the filter
// of `fetch` (a list without it, searched: searchAll). It returns a Result of an optional
// object: the object when it finds it (which is then the answer), nothing when it confirms the
// object is gone (only then is the second not-found returned, marked Gone), or an error (the
// not-found stays unconfirmed: an error that is no not-found). Any other outcome of the first
// two look-ups is returned as it is. The second route costs nothing unless the object seems
// gone.
template <class F, class C>
auto lookUpObject(const Context& ctx, F&& fetch, C&& confirm) -> std::invoke_result_t<F&> {
  auto found = fetch();
  if (found || !isNotFound(found.error())) return found;
  (void)ctx.sleep(std::chrono::milliseconds(200));
  auto again = fetch();
  if (again || !isNotFound(again.error())) return again;
  auto other = confirm();
  if (!other)
    return Error(strprintf("%s; whether the object is gone could not be confirmed: %s",
                           again.error().message(), other.error().message()));
  if (*other) return std::move(**other);
  return goneError(again.error());
}

// Every object `query` lists, page by page, handed to `visit` until it answers true. Unlike
// ListWithContext, a not-found answer is an error here, on any page: a list that is asked to
// find out what exists must not read a refusal as "nothing".
template <class L, class V>
Error visitListed(const Context& ctx, const client::Client& c, const L& query, V&& visit) {
  auto req = client::detail::list_request(query);
  if (!req) return req.error();
  client::ListCommandOf<L> cmd = std::move(*req);
  const int pageSize = std::max(c.PageSize, 1);
  for (int page = 1;; ++page) {
    cmd.SetPage(page);
    cmd.SetPageSize(pageSize);
    auto resp = c.RequestWithContext(ctx, cmd);
    if (!resp) return resp.error();
    auto& items = cmd.Items(*resp);
    for (auto& item : items)
      if (visit(item)) return {};
    if (items.size() < static_cast<size_t>(pageSize)) return {};
  }
}

// The first object `match` takes among every object `all` lists (visitListed), or nothing: the
// second route of lookUpObject, where a list without the object's filter has nothing not to
// find.
template <class L, class M>
Result<std::optional<client::ItemOf<L>>> searchAll(const Context& ctx, const client::Client& c,
                                                   const L& all, M&& match) {
  std::optional<client::ItemOf<L>> hit;
  auto err = visitListed(ctx, c, all, [&](auto& item) {
    if (!match(item)) return false;
    hit = std::move(item);
    return true;
  });
  if (err) return err;
  return hit;
}

// lookUpObject of the one object `query` names by its id, its second route every object of
// that kind searched for that id.
template <class L>
Result<client::ItemOf<L>> lookUpByID(const Context& ctx, const client::Client& c, const L& query) {
  return lookUpObject(
      ctx, [&] { return c.GetWithContext(ctx, query); },
      [&] {
        return searchAll(ctx, c, L{}, [&](const auto& o) { return o.ID && o.ID == query.ID; });
      });
}

// The not-found rule of reads and exists: a confirmed not-found answer (isGone) clears the id
// so that the resource leaves the state, and counts as success; any other error, a single 431
// included, is returned unchanged.
// Inside a create or an update (ResourceData::applying), where the read that closes the
// callback must find the object, a not-found answer is an error and the id stays, so the host
// keeps tracking the object (a create's then tainted) instead of losing it.
Error handleNotFound(framework::ResourceData& d, const Error& err);

// What every create, read, update and delete callback begins and ends with. Constructing one
// logs "[DEBUG] <label>: beginning <op>" and takes the deadline of the operation's timeout (held
// until the callback returns); `finish` logs "[DEBUG] <label>: <op> finished successfully" when
// the callback's own steps succeeded. The label is `resourceIDString` of the handle at the time
// of each line, so the success line of a create names the new id.
//
//   Error resourceThingDelete(ResourceData& d, const std::any& meta) {
//     Operation op(d, kThingType, Timeout::Delete);
//     auto client = GetComputeClient(meta);
//     ...
//     return op.finishDelete(thing.Delete(op.ctx(), *client),
//                            [&] { return fetchThing(op.ctx(), *client, id); });
//   }
//
// A delete ends with `finishDelete(err, lookUp)`: a not-found answer to the delete (or its job)
// counts as done only when `lookUp`, the object's own look-up as read uses it, confirms that
// the object is gone; otherwise it is an error and the resource stays in the state. Commands
// sent with `ctx()` that change something hold through a graceful stop of the host
// (Context::hold_through_stop), so the rest of the callback finishes too.
class Operation {
 public:
  Operation(const framework::ResourceData& d, std::string_view resourceType,
            framework::Timeout timeout);
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  const Context& ctx() const { return ctx_; }

  // Logs the success line (a create then returns the result of its read).
  void succeeded() const;
  // `err` unchanged when it is an error; otherwise the success line and no error.
  Error finish(Error err = Error()) const;
  // The end of a delete: `err` unless it is a not-found answer, which is done only when
  // `lookUp()` (a Result of the object, from lookUpObject) says Gone.
  template <class F>
  Error finishDelete(Error err, F&& lookUp) const {
    if (!err || !isNotFound(err) || isGone(err)) return finish(std::move(err));
    auto found = lookUp();
    return confirmDeleted(err, found ? Error() : found.error(), found.ok());
  }

 private:
  Error confirmDeleted(const Error& err, const Error& lookUpErr, bool exists) const;

  const framework::ResourceData& d_;
  std::string type_;
  const char* op_;
  bool deleting_;
  bool debug_;  // the host keeps "[DEBUG]" lines (read once per operation)
  Context ctx_;
};

// The exists rule on the result of looking the object up (lookUpObject): found is true; a
// confirmed not-found answer clears the id (handleNotFound) and is false; any other error is
// returned.
// The object found is kept on the handle (keep_fetched), so that the read which follows in the
// same refresh takes it (fetchedOr) instead of fetching it again.
template <class T>
Result<bool> existsFrom(framework::ResourceData& d, const Result<T>& fetched) {
  if (fetched) {
    d.keep_fetched(*fetched);
    return true;
  }
  if (auto err = handleNotFound(d, fetched.error())) return err;
  return !d.id().empty();
}

// The object exists has just fetched for this handle (existsFrom), or else `fetch()`: a read's
// first fetch, written `fetchedOr(d, [&] { return fetchRecord(...); })`. A read outside a
// refresh (closing a create or an update, an import) finds nothing kept and fetches.
template <class R>
struct ResultOf;
template <class T>
struct ResultOf<Result<T>> {
  using type = T;
};
template <class F>
auto fetchedOr(framework::ResourceData& d, F&& fetch) -> std::invoke_result_t<F&> {
  using T = typename ResultOf<std::invoke_result_t<F&>>::type;
  std::any kept = d.take_fetched();
  if (T* record = std::any_cast<T>(&kept)) return std::move(*record);
  return fetch();
}

// One ListZones (respectively ListNetworkOfferings) by the lower-cased name; the first match,
// or "Zone not found %s" ("NetworkOffering not found %s") with the name as given, about the
// attribute `zone` (`network_offering`) and with the names that exist as its detail. An empty
// name is refused before anything is sent (the cloud would answer every zone).
Result<client::Zone> getZoneByName(const Context& ctx, const client::Client& c,
                                   const std::string& name);
Result<client::NetworkOffering> getNetworkOfferingByName(const Context& ctx,
                                                         const client::Client& c,
                                                         const std::string& name);

// The security group of that name (the cloud matches it without regard to case): the instance's
// groups by name, and the group a rule lets in, whose id the rule's answer does not carry.
Result<client::SecurityGroup> getSecurityGroup(const Context& ctx, const client::Client& c,
                                               const std::string& name);

// One ListServiceOfferings by the name as given (the cloud matches it without regard to case; no
// paging). Unless exactly one offering answers, `notFound` filled with the name, about the
// attribute `size` and with the sizes that exist as its detail; an empty name gives that error
// without the filtered request (which would answer every size).
Result<client::ServiceOffering> getSizeByName(
    const Context& ctx, const client::Client& c, const std::string& name,
    FormatString<std::string> notFound = "Unable to find the size: %#v");

// The CreateTags for the map attribute `key` of a new resource (its id a UUID), or none when the
// map is absent or empty.
Result<std::optional<client::CreateTags>> createTags(framework::ResourceData& d,
                                                     const std::string& key,
                                                     const std::string& resourceType);

// The optional, computed `tags` map of text values that taggable resources share.
framework::Schema tagsSchema();

// A tag command as updateTags produces them.
using TagCommand = std::variant<client::DeleteTags, client::CreateTags>;
// The commands that bring the cloud's tags from the old to the new map of `key`: a DeleteTags of
// removed and changed pairs (old values), then a CreateTags of added and changed pairs. Nothing
// is committed here: in partial mode `key` is committed only after every command succeeded.
Result<std::vector<TagCommand>> updateTags(framework::ResourceData& d, const std::string& key,
                                           const std::string& resourceType);
// Sends a tag command (answered through a job whose result is a success flag).
Error sendTagCommand(const Context& ctx, const client::Client& c, const TagCommand& command);
// Sends the commands of updateTags in order; the first error is returned. Once all succeeded,
// `key` is committed when the handle is in partial mode.
Error sendTagCommands(const Context& ctx, const client::Client& c, framework::ResourceData& d,
                      const std::string& key, const std::vector<TagCommand>& commands);

// A command of an update in partial mode, with the attributes it settles: once `request` (which
// sends the command) succeeded, `partial` (unless empty) and each of `partials` are committed.
struct partialCommand {
  std::string partial;
  std::vector<std::string> partials;
  std::function<Error()> request;
};
// Sends the queued commands in order and commits each one's attributes after its success. The
// first error is returned at once; the commands before it stay done and their attributes
// committed, so that the host keeps them while the rest is planned again.
Error sendPartialCommands(framework::ResourceData& d, const std::vector<partialCommand>& queue);

// "<what>: a, b, c" for the detail of a look-up that found nothing: at most five names, then
// "…"; "<what>: none exists." when there is none.
std::string existingNames(const std::string& what, const std::vector<std::string>& names);

// Attribute validators (framework::ValidateFunc shape).
using Validation = std::pair<std::vector<std::string>, std::vector<Error>>;
// A text that is not empty: "%s cannot be empty".
Validation ValidateNotEmpty(const framework::Data& value, const std::string& key);

// The `zone` argument that names a zone: required, not empty, its name in any letter case.
framework::Schema zoneArgument();
// A text that is an IPv4 address.
Validation ValidateIPv4String(const framework::Data& value, const std::string& key);
// "22" or "1-1024": one or two decimal ports (0..65535), the first strictly below the second.
Validation ValidatePortRange(const framework::Data& value, const std::string& key);

// A look-up after a command whose outcome is unknown: the ids of what the command may have made.
using FindFunc = std::function<Result<std::vector<std::string>>(const Context&)>;
// For a command whose outcome is unknown (`err` carries an UnfinishedCommand without id): the
// one id `find` answers, asked up to three times with short pauses while it answers none (or
// fails); nothing when it answers several, or for any other error. `find` must leave out what
// existed before the command.
std::optional<std::string> findUnfinished(const Context& ctx, const Error& err,
                                          const FindFunc& find);

// A create whose outcome is unknown and whose answer named no id may have made its object:
// when a look-up before the create found nothing like it (`noneBefore`), the one object `find`
// finds now (findUnfinished) is announced (ResourceData::expect_id), so the framework keeps it
// tainted instead of losing track of it. An object that existed before is never taken:
// `noneBefore` false, or several found, changes nothing. `find` is given a context of its own
// (the read timeout), since the create's may have ended with its deadline. Answers `err`.
Error adoptUnfinished(framework::ResourceData& d, const Error& err, bool noneBefore,
                      const FindFunc& find);

// The ids of what `query` lists under its name (in any letter case): the look-up before and
// after a create whose object is known by its name alone (adoptUnfinished). The cloud may answer
// a list by name that matches nothing with the not-found code, but that code is also a refusal,
// and read as "none" before the create it would let an unreadable answer to the create adopt a
// like object that existed before. So a not-found answer is asked once more after a short pause
// and then checked by a list without the name (`query` with its other filters), where a
// not-found answer is an error (visitListed), as in lookUpObject. This costs nothing unless the
// cloud answers not-found.
template <class L>
Result<std::vector<std::string>> idsNamed(const Context& ctx, const client::Client& c,
                                          const L& query) {
  std::vector<std::string> ids;
  auto collect = [&](const auto& o) {
    if (o.ID && equal_fold(o.Name, query.Name)) ids.push_back(o.ID->String());
    return false;
  };
  Error err = visitListed(ctx, c, query, collect);
  if (err && isNotFound(err)) {
    ids.clear();
    (void)ctx.sleep(std::chrono::milliseconds(200));
    err = visitListed(ctx, c, query, collect);
  }
  if (err && isNotFound(err)) {
    ids.clear();
    L unnamed = query;
    unnamed.Name = "";
    err = visitListed(ctx, c, unnamed, collect);
  }
  if (err) return err;
  return ids;
}

}  // namespace vantora::provider
