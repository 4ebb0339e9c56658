/*
 * Helpers shared by the code that manages cloud objects: look-ups by name, tag commands,
 * validators and the handling of failures. An Operation covers one create, read, update or delete,
 * from its timeout context to its final error. Absence is carried by the Gone mark that goneError
 * puts on an error; handleNotFound, finish and confirmDeleted act on that mark alone, not on the
 * wider isNotFound. Changes are sent before they are committed to the state, so updateTags only
 * builds commands and sendTagCommands commits them. A create with an unknown outcome goes through
 * adoptUnfinished, which tries to find the object's id.
 */
#include "provider/helpers.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "client/dns.h"
#include "client/ip.h"
#include "client/response.h"
#include "client/uuid.h"
#include "core/strprintf.h"
#include "core/text.h"
#include "core/unfinished.h"
#include "framework/equality.h"
#include "framework/log.h"

namespace vantora::provider {

namespace {

std::vector<client::ResourceTag> tagsOf(const framework::DataMap& m) {
  std::vector<client::ResourceTag> tags;
  for (const auto& [k, v] : m) {
    client::ResourceTag t;
    t.Key = k;
    t.Value = v.as_string();
    tags.push_back(std::move(t));
  }
  return tags;
}

// A value that is absent or not a map counts as empty, so updateTags turns a removed tag map into
// the deletion of the old tags.
framework::DataMap mapOf(const framework::Data& d) {
  if (d.is_map() && d.map()) return *d.map();
  return {};
}

// A decimal port: the parser's messages for texts that are not one.
Error parsePort(const std::string& s, uint64_t* out) {
  if (s.empty()) return Error(strprintf("parsing %q: invalid syntax", s));
  uint64_t v = 0;
  bool overflow = false;
  for (char c : s) {
    if (c < '0' || c > '9') return Error(strprintf("parsing %q: invalid syntax", s));
    // Past 65535 the sum stops growing, so a long text cannot wrap round to a valid port. The scan
    // still goes on: "99999x" is a syntax error, not a value out of range.
    if (!overflow) {
      v = v * 10 + static_cast<uint64_t>(c - '0');
      if (v > 65535) overflow = true;
    }
  }
  if (overflow) return Error(strprintf("parsing %q: value out of range", s));
  *out = v;
  return Error();
}

}  // namespace

std::string resourceIDStringOf(std::string_view id, std::string_view resourceType) {
  return strprintf("%s (ID = %s)", resourceType,
                   id.empty() ? std::string_view("<new resource>") : id);
}

// Wider than isGone: a ParamError answer counts too. When the error carries an API response, its
// code decides alone and the DNS check is not reached.
bool isNotFound(const Error& err) {
  if (isGone(err)) return true;
  if (const auto* resp = errors::as<client::ErrorResponse>(err))
    return resp->ErrorCode == client::ErrorCode::ParamError;
  return client::IsDNSNotFound(err);
}

bool isGone(const Error& err) {
  return errors::as<Gone>(err) != nullptr;
}

// Marks `err` as proof of absence and keeps its message; an error already marked is returned as it
// is. Nothing is checked here, so the caller must have established that the object is gone.
Error goneError(const Error& err) {
  if (isGone(err)) return err;
  return Error::with(err.message(), Gone{err});
}

Error handleNotFound(framework::ResourceData& d, const Error& err) {
  // An error that merely passes isNotFound, such as an unmarked ParamError, is returned and the id
  // stays. Otherwise a doubtful answer would drop a live object from the state.
  if (!isGone(err)) return err;
  // The read that closes a create or an update: the object was just made or changed, so
  // missing it is a failure; the id stays and the host keeps the object (tainted on create).
  if (d.applying())
    return Error(strprintf("%s: the object %s was not found right after it was written",
                           err.message(), d.id()));
  // An empty id with no error tells the host that the object no longer exists.
  d.set_id("");
  return Error();
}

namespace {
const char* operationName(framework::Timeout timeout) {
  switch (timeout) {
    case framework::Timeout::Create:
      return "create";
    case framework::Timeout::Read:
      return "read";
    case framework::Timeout::Update:
      return "update";
    case framework::Timeout::Delete:
      return "delete";
  }
  // Reached only by a value outside the four enumerators.
  return "operation";
}
}  // namespace

// The context takes its deadline from the timeout of this kind of operation. Whether the host
// keeps debug messages is asked once, so that their texts are not built for nothing.
Operation::Operation(const framework::ResourceData& d, std::string_view resourceType,
                     framework::Timeout timeout)
    : d_(d),
      type_(resourceType),
      op_(operationName(timeout)),
      deleting_(timeout == framework::Timeout::Delete),
      debug_(framework::host_keeps_debug()),
      ctx_(d.timeout_context(timeout)) {
  if (debug_) framework::log_debug(strprintf("%s: beginning %s", resourceIDString(d_, type_), op_));
}

void Operation::succeeded() const {
  if (debug_)
    framework::log_debug(
        strprintf("%s: %s finished successfully", resourceIDString(d_, type_), op_));
}

// Closes the operation: an error marked Gone becomes success for a delete, while the same error in
// an update is returned. The success message is logged only when no error is left.
Error Operation::finish(Error err) const {
  // Deleting what is confirmed gone already succeeds (a retried delete, a create that never
  // happened).
  if (err && deleting_ && isGone(err)) {
    if (debug_)
      framework::log_debug(
          strprintf("%s: already gone: %s", resourceIDString(d_, type_), err.message()));
    err = Error();
  }
  if (err) return err;
  succeeded();
  return Error();
}

// Decides what a failed delete means after a second look at the object. If it exists, the delete's
// error stands; if the look-up says it is gone, finish makes that a success for a delete;
// otherwise both messages are reported, because neither outcome is proven.
Error Operation::confirmDeleted(const Error& err, const Error& lookUpErr, bool exists) const {
  if (exists)
    return Error(strprintf("%s; yet the object %s still exists, so it stays in the state",
                           err.message(), d_.id()));
  if (isGone(lookUpErr)) return finish(lookUpErr);
  return Error(strprintf("%s; whether the object %s is gone could not be confirmed: %s",
                         err.message(), d_.id(), lookUpErr.message()));
}

// Case is ignored when values are compared, in line with getZoneByName, which lower-cases the name
// before asking.
framework::Schema zoneArgument() {
  return {.type = framework::TypeString,
          .required = true,
          .validator = ValidateNotEmpty,
          .equal = framework::same_ignoring_case};
}

Result<client::Zone> getZoneByName(const Context& ctx, const client::Client& c,
                                   const std::string& name) {
  if (name.empty()) return Error("zone cannot be empty").at("zone");
  client::ListZones req;
  req.Name = lower(name);
  auto resp = c.RequestWithContext(ctx, req);
  if (!resp) return resp.error();
  // Both the count and the list are checked, so front() is never called on an empty list. The
  // first match wins.
  if (resp->Count != 0 && !resp->Zone.empty()) return resp->Zone.front();
  Error err = Error(strprintf("Zone not found %s", name)).at("zone");
  // The zones there are, as far as the cloud answers (the error stands without them).
  if (auto all = c.RequestWithContext(ctx, client::ListZones{})) {
    std::vector<std::string> names;
    for (const auto& z : all->Zone) names.push_back(z.Name);
    err = err.with_detail(existingNames("Zones", names));
  }
  return err;
}

// Works like getZoneByName: a lower-cased filter, the first match, and on a miss a second listing
// without a filter whose names go into the error's detail.
Result<client::NetworkOffering> getNetworkOfferingByName(const Context& ctx,
                                                         const client::Client& c,
                                                         const std::string& name) {
  if (name.empty()) return Error("network_offering cannot be empty").at("network_offering");
  client::ListNetworkOfferings req;
  req.Name = lower(name);
  auto resp = c.RequestWithContext(ctx, req);
  if (!resp) return resp.error();
  if (resp->Count != 0 && !resp->NetworkOffering.empty()) return resp->NetworkOffering.front();
  Error err = Error(strprintf("NetworkOffering not found %s", name)).at("network_offering");
  // A failure of this listing is ignored; the not-found error is then returned without the detail.
  if (auto all = c.RequestWithContext(ctx, client::ListNetworkOfferings{})) {
    std::vector<std::string> names;
    for (const auto& o : all->NetworkOffering) names.push_back(o.Name);
    err = err.with_detail(existingNames("Network offerings", names));
  }
  return err;
}

Result<client::SecurityGroup> getSecurityGroup(const Context& ctx, const client::Client& c,
                                               const std::string& name) {
  client::SecurityGroup query;
  query.Name = name;
  return c.GetWithContext(ctx, query);
}

// Exactly one match is accepted: none or several both end in the `notFound` message, which is
// given the name as its one argument. The name is sent with its case kept. An empty name sends no
// filtered request, which would not narrow the listing.
Result<client::ServiceOffering> getSizeByName(const Context& ctx, const client::Client& c,
                                              const std::string& name,
                                              FormatString<std::string> notFound) {
  if (!name.empty()) {
    client::ListServiceOfferings req;
    req.Name = name;
    auto resp = c.RequestWithContext(ctx, req);
    if (!resp) return resp.error();
    if (resp->ServiceOffering.size() == 1) return resp->ServiceOffering.front();
  }
  Error err = Error(strprintf(notFound, std::string(name))).at("size");
  if (auto all = c.RequestWithContext(ctx, client::ListServiceOfferings{})) {
    std::vector<std::string> names;
    for (const auto& o : all->ServiceOffering) names.push_back(o.Name);
    err = err.with_detail(existingNames("Sizes", names));
  }
  return err;
}

// Shows at most five names, in the order given: a to g under "Sizes" gives "Sizes: a, b, c, d, e,
// …".
std::string existingNames(const std::string& what, const std::vector<std::string>& names) {
  constexpr size_t kShown = 5;
  if (names.empty()) return strprintf("%s: none exists.", what);
  std::string out = what + ": ";
  for (size_t i = 0; i < names.size() && i < kShown; ++i) out += (i ? ", " : "") + names[i];
  if (names.size() > kShown) out += ", …";
  return out;
}

// An empty optional means there is nothing to send. That is settled before the id is parsed, so an
// object without tags needs no valid UUID here; with tags, the id must already be set.
Result<std::optional<client::CreateTags>> createTags(framework::ResourceData& d,
                                                     const std::string& key,
                                                     const std::string& resourceType) {
  auto [value, set] = d.get_if_set(key);
  if (!set) return std::optional<client::CreateTags>();
  auto tags = tagsOf(mapOf(value));
  if (tags.empty()) return std::optional<client::CreateTags>();
  auto id = client::ParseUUID(d.id());
  if (!id) return id.error();
  client::CreateTags cmd;
  cmd.ResourceIDs = {*id};
  cmd.ResourceType = resourceType;
  cmd.Tags = std::move(tags);
  return std::optional<client::CreateTags>(std::move(cmd));
}

framework::Schema tagsSchema() {
  return {.type = framework::TypeMap,
          .optional = true,
          .computed = true,
          .element = framework::elem(framework::Schema{.type = framework::TypeString})};
}

// Compares the old and new maps and returns at most two commands. From {a=1, b=2, c=3} to {a=1,
// b=5, d=4}, a is left alone, b and c are deleted with their old values, then b and d are created.
Result<std::vector<TagCommand>> updateTags(framework::ResourceData& d, const std::string& key,
                                           const std::string& resourceType) {
  std::vector<TagCommand> commands;
  if (!d.has_change(key)) return commands;
  // The new map is committed by whoever sends the commands, once they all succeeded
  // (sendTagCommands), so that a failed tag command leaves the old tags in state.

  auto [o, n] = d.get_change(key);
  framework::DataMap oldTags = mapOf(o), newTags = mapOf(n);
  for (auto it = oldTags.begin(); it != oldTags.end();) {
    auto same = newTags.find(it->first);
    if (same != newTags.end() && same->second.as_string() == it->second.as_string()) {
      newTags.erase(same);
      // erase returns the next position; advancing the erased iterator would be undefined.
      it = oldTags.erase(it);
    } else {
      ++it;
    }
  }

  auto id = client::ParseUUID(d.id());
  if (!id) return id.error();
  // Deletion comes first so that a key with a changed value is free before it is created again.
  if (!oldTags.empty()) {
    client::DeleteTags del;
    del.ResourceIDs = {*id};
    del.ResourceType = resourceType;
    del.Tags = tagsOf(oldTags);
    commands.emplace_back(std::move(del));
  }
  if (!newTags.empty()) {
    client::CreateTags add;
    add.ResourceIDs = {*id};
    add.ResourceType = resourceType;
    add.Tags = tagsOf(newTags);
    commands.emplace_back(std::move(add));
  }
  return commands;
}

// The visitor passes whichever command the variant holds to the same request call.
Error sendTagCommand(const Context& ctx, const client::Client& c, const TagCommand& command) {
  return std::visit([&](const auto& cmd) { return c.BooleanRequestWithContext(ctx, cmd); },
                    command);
}

// Stops at the first failure without committing. Commands that already succeeded are not undone,
// so after a failed create the old tags may be deleted in the cloud while the state still lists
// them.
Error sendTagCommands(const Context& ctx, const client::Client& c, framework::ResourceData& d,
                      const std::string& key, const std::vector<TagCommand>& commands) {
  for (const auto& command : commands)
    if (auto err = sendTagCommand(ctx, c, command)) return err;
  if (!commands.empty() && d.is_partial()) d.commit_partial(key);
  return Error();
}

// Commits the keys of each command as soon as it succeeds. If the third of four fails, the changes
// of the first two are in the state, the error is returned and the fourth is not sent.
Error sendPartialCommands(framework::ResourceData& d, const std::vector<partialCommand>& queue) {
  for (const auto& command : queue) {
    if (auto err = command.request()) return err;
    if (!command.partial.empty()) d.commit_partial(command.partial);
    for (const auto& key : command.partials) d.commit_partial(key);
  }
  return Error();
}

Validation ValidateIPv4String(const framework::Data& value, const std::string& key) {
  Validation out;
  if (!value.is_string()) {
    out.second.push_back(Error(strprintf("expected type of %s to be string", key)));
    return out;
  }
  const std::string text = value.as_string();
  if (!client::net::IP::Parse(text)) {
    out.second.push_back(Error(strprintf("expected %s to be an IP address", key)));
  } else if (text.find(':') != std::string::npos) {
    out.second.push_back(Error(strprintf("expected %s to be an IPv4 address", key)));
  }
  return out;
}

// Only the empty text is refused; one made of blanks passes.
Validation ValidateNotEmpty(const framework::Data& value, const std::string& key) {
  Validation out;
  if (value.as_string().empty()) out.second.push_back(Error(strprintf("%s cannot be empty", key)));
  return out;
}

// Accepts one port ("80") or an ascending range ("80-90"), with ports from 0 to 65535. Problems
// are returned in `second`, at most one for each call.
Validation ValidatePortRange(const framework::Data& value, const std::string& key) {
  Validation out;
  if (!value.is_string()) {
    out.second.push_back(Error(strprintf("expected type of %s to be string", key)));
    return out;
  }
  const std::string text = value.as_string();
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    auto dash = text.find('-', start);
    // At the last part `dash` is npos and substr cuts the oversized length to what is left. "80-"
    // gives "80" and an empty part, which parsePort refuses.
    parts.push_back(text.substr(start, dash - start));
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  // Must come before the parsing loop: `ports` has room for two values.
  if (parts.size() > 2) {
    out.second.push_back(
        Error(strprintf("expected a range of at most two values, got %d", parts.size())));
    return out;
  }
  uint64_t ports[2] = {0, 0};
  for (size_t i = 0; i < parts.size(); ++i) {
    if (auto err = parsePort(parts[i], &ports[i])) {
      out.second.push_back(err);
      return out;
    }
  }
  // The order is strict, so "80-80" is refused; a single port is written without a dash.
  if (parts.size() == 2 && ports[0] >= ports[1])
    out.second.push_back(
        Error(strprintf("port range should be ordered, %s < %s", parts[0], parts[1])));
  return out;
}

std::optional<std::string> findUnfinished(const Context& ctx, const Error& err,
                                          const FindFunc& find) {
  const auto* unfinished = err.as<UnfinishedCommand>();
  // Only a command that ended without telling its id needs the search; for other errors nothing is
  // asked.
  if (!unfinished || !unfinished->id.empty()) return std::nullopt;
  // Asked a few times: the object may show a moment later, and the look-up may meet a hiccup
  // (an error, or an empty answer).
  for (int attempt = 1; attempt <= 3; ++attempt) {
    auto found = find(ctx);
    if (found && found->size() == 1) return found->front();
    // Several matches end the search at once, as waiting would not tell which one is ours.
    // Otherwise it waits 250 ms, then 500 ms, and stops after the third attempt or when the
    // context cuts the sleep short.
    if ((found && found->size() > 1) || attempt == 3 ||
        !ctx.sleep(std::chrono::milliseconds(250 * attempt)))
      break;
  }
  return std::nullopt;
}

// Returns `err` in every case, so the create still fails; the gain is that the id found is
// recorded with expect_id. `noneBefore` must mean that nothing matched before the create, or an
// object made by someone else could be taken for the new one.
Error adoptUnfinished(framework::ResourceData& d, const Error& err, bool noneBefore,
                      const FindFunc& find) {
  if (!noneBefore) return err;
  // The search runs on the read timeout, since the create's own time may be used up by now.
  if (auto id = findUnfinished(d.timeout_context(framework::Timeout::Read), err, find))
    d.expect_id(*id);
  return err;
}

}  // namespace vantora::provider
