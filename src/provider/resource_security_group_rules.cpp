#include "provider/resource_security_group_rules.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <random>

#include "client/cidr.h"
#include "client/encoding.h"
#include "client/uuid.h"
#include "core/strprintf.h"
#include "core/text.h"
#include "core/unfinished.h"
#include "framework/equality.h"
#include "framework/log.h"
#include "framework/validators.h"
#include "provider/config.h"
#include "provider/helpers.h"
#include "provider/resource_security_group_rule.h"
#include "provider/security_group_rule_helpers.h"

namespace vantora::provider {

using namespace std::chrono_literals;
using framework::Data;
using framework::DataMap;
using framework::HashedSet;
using framework::ResourceData;
using framework::Timeout;

namespace {
constexpr const char* kRulesType = "vantora_security_group_rules";

// The string set `key` of a block, put into the block (empty) when it holds none, so that
// members added to it stay with the block.
std::shared_ptr<HashedSet> stringSet(DataMap& block, const std::string& key) {
  Data& slot = block[key];
  if (!slot.is_set() || !slot.set())
    slot = Data(std::make_shared<HashedSet>(framework::hash_string));
  return slot.set();
}

std::vector<std::string> texts(const DataMap& block, const std::string& key) {
  std::vector<std::string> out;
  auto it = block.find(key);
  if (it == block.end() || !it->second.is_set() || !it->second.set()) return out;
  for (const Data& e : it->second.set()->list()) out.push_back(e.as_string());
  return out;
}

int setSize(const DataMap& block, const std::string& key) {
  auto it = block.find(key);
  if (it == block.end() || !it->second.is_set() || !it->second.set()) return 0;
  return it->second.set()->len();
}

std::string textOf(const DataMap& block, const std::string& key) {
  auto it = block.find(key);
  return it == block.end() ? std::string() : it->second.as_string();
}

int64_t intOf(const DataMap& block, const std::string& key) {
  auto it = block.find(key);
  return it == block.end() ? 0 : it->second.as_int();
}

// The blocks of a set attribute value, in list order (the maps are the handle's own).
std::vector<std::shared_ptr<DataMap>> blocksOf(const Data& value) {
  std::vector<std::shared_ptr<DataMap>> out;
  if (!value.is_set() || !value.set()) return out;
  for (const Data& b : value.set()->list())
    if (b.is_map() && b.map()) out.push_back(b.map());
  return out;
}

std::string ruleID(const client::IngressRule& rule) {
  const std::string protocol = lower(rule.Protocol);
  const std::string id = rule.RuleID ? rule.RuleID->String() : std::string();
  if (protocol.rfind("icmp", 0) == 0)
    return strprintf("%s_%s_%d:%d", id, protocol, rule.IcmpType, rule.IcmpCode);
  return strprintf("%s_%s_%s_%d-%d", id, rule.Protocol,
                   rule.CIDR ? rule.CIDR->String() : rule.SecurityGroupName, rule.StartPort,
                   rule.EndPort);
}

// A new resource id: a pseudo-random unsigned 64-bit number (one generator per thread, seeded
// once from the system's entropy).
std::string newRulesID() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return strprintf("%d", generator());
}

// Ingress and egress differ in the command records, the answer list and the messages.
struct Direction {
  const char* attr;
  bool egress;
};
constexpr Direction kIngress{"ingress", false};
constexpr Direction kEgress{"egress", true};

// Sends one authorize request of a block and adds the rule it created, as an ingress rule, to
// `made`. `verb` is "created" or "updated" for the message of an answer without the rule. An
// answer that holds several rules but not exactly one as asked adds them all (the cloud made
// them; the next apply revokes what is not configured) and fails.
// An authorize whose answer never came may have made the rule: the one like it that the group
// did not hold `before` is added too (ruleMadeUnfinished), looked up with `lookUp`.
Error authorizeOne(const Context& ctx, const Context& lookUp, const client::Client& c,
                   const Direction& dir, const client::SecurityGroup& before,
                   const client::AuthorizeSecurityGroupIngress& req, const char* verb,
                   std::vector<client::IngressRule>& made) {
  auto answer = authorizeRule(ctx, c, dir.egress, req);
  if (!answer) {
    const Error& err = answer.error();
    auto rule = ruleMadeUnfinished(lookUp, c, err, dir.egress, req, before);
    if (!rule) return err;
    made.push_back(*rule);
    return Error::with(
        strprintf("%s; the rule %s it made is kept in the state", err.message(), ruleID(*rule)),
        *err.as<UnfinishedCommand>());
  }
  if (answer->made) {
    made.push_back(*answer->made);
    return Error();
  }
  if (answer->unclear) {
    for (const auto& rule : answer->rules) made.push_back(rule);
    return Error(answer->unclear.message() +
                 "; all of them are kept in the state, and the next apply revokes those not "
                 "configured");
  }
  // No rule in the answer: the cloud makes no second rule like one it holds (an apply that broke
  // off may have made it). A rule exactly as the block asks is taken over; else it is an error.
  const std::string protocol = lower(req.Protocol);
  const bool icmp = protocol.rfind("icmp", 0) == 0;
  const std::string source = !req.CIDRList.empty() ? req.CIDRList.front().String()
                             : !req.UserSecurityGroupList.empty()
                                 ? req.UserSecurityGroupList.front().Group
                                 : std::string();
  const std::string what =
      icmp ? strprintf("%s type %d code %d from %s", protocol, req.IcmpType, req.IcmpCode, source)
           : strprintf("%s ports %d-%d from %s", protocol, req.StartPort, req.EndPort, source);
  client::SecurityGroup query;
  query.ID = req.SecurityGroupID;
  auto group = c.GetWithContext(ctx, query);
  if (!group)
    return Error(
        strprintf("one %s rule (%s) was supposed to be %s, but the answer held none and "
                  "the group could not be looked up: %s",
                  dir.attr, what, verb, group.error().message()));
  for (auto& [egress, rule] : groupRules(*group)) {
    if (egress == dir.egress && ruleAsRequested(req, rule)) {
      made.push_back(rule);
      return Error();
    }
  }
  return Error(
      strprintf("one %s rule (%s) was supposed to be %s, but the answer held none and "
                "the group holds no such rule",
                dir.attr, what, verb));
}

// Rules authorized by this callback, by id text: what a failed update knows of the blocks it
// did not finish.
using Authorized = std::map<std::string, client::IngressRule>;

// Authorizes every rule of the blocks in order, adding each rule's id text to its block's `ids`
// as soon as the rule exists. `before` is the group as it was before these authorizations (see
// authorizeOne). On failure, `done` tells how many blocks were completed.
Error authorizeBlocks(const ResourceData& d, const Context& ctx, const client::Client& c,
                      const Direction& dir, const client::SecurityGroup& before,
                      const client::UUID& groupID,
                      const std::vector<std::shared_ptr<DataMap>>& blocks, const char* verb,
                      Authorized& authorized, size_t& done) {
  for (done = 0; done < blocks.size(); ++done) {
    DataMap& block = *blocks[done];
    auto requests = ruleToAuthorize(ctx, c, block);
    if (!requests) return requests.error();
    // The plan refuses such blocks; a block that would authorize nothing must never look done.
    if (requests->empty())
      return Error(strprintf("a %s block of protocol %s authorizes no rule: it needs %s", dir.attr,
                             textOf(block, "protocol"),
                             protocolHasPorts(textOf(block, "protocol"))
                                 ? "ports and a source (cidr_list or user_security_group_list)"
                                 : "a source (cidr_list or user_security_group_list)"));
    auto ids = stringSet(block, "ids");
    for (auto& req : *requests) {
      req.SecurityGroupID = groupID;
      std::vector<client::IngressRule> made;
      Error err =
          authorizeOne(ctx, d.timeout_context(Timeout::Read), c, dir, before, req, verb, made);
      for (const auto& rule : made) {
        const std::string id = ruleID(rule);
        ids->add(Data(id));
        authorized[id] = rule;
        if (dir.egress) framework::log_debug(strprintf("rule %s was built!\n", id));
      }
      if (err) return err;
    }
    if (dir.egress) framework::log_debug(strprintf("Ingress RuleID %v\n", texts(block, "ids")));
  }
  return Error();
}

std::map<std::string, client::IngressRule> rulesByID(const client::SecurityGroup& group,
                                                     const Direction& dir);

// A revoke answered not-found is done only when the group's own look-up confirms the rule is
// gone (the group gone with it, or holding no rule with this id).
Error confirmRevoked(const Context& ctx, const client::Client& c, const Direction& dir,
                     const std::optional<client::UUID>& groupID, const std::string& id,
                     const Error& err) {
  if (!groupID) return err;
  client::SecurityGroup query;
  query.ID = *groupID;
  auto group = lookUpObject(ctx, [&] { return c.GetWithContext(ctx, query); });
  if (!group) {
    if (isGone(group.error())) return Error();
    return Error(strprintf("%s; whether the rule %s is gone could not be confirmed: %s",
                           err.message(), id, group.error().message()));
  }
  if (rulesByID(*group, dir).count(id))
    return Error(strprintf("%s; yet the rule %s still exists", err.message(), id));
  return Error();
}

// Revokes every rule of the blocks, removing each id text from its block's `ids` once the rule
// is gone.
Error revokeBlocks(const Context& ctx, const client::Client& c, const Direction& dir,
                   const std::optional<client::UUID>& groupID,
                   const std::vector<std::shared_ptr<DataMap>>& blocks) {
  for (const auto& block : blocks) {
    auto revokes = ruleToRevoke(*block);
    if (!revokes) return revokes.error();
    auto ids = stringSet(*block, "ids");
    for (const auto& [id, revoke] : *revokes) {
      Error err = revokeRule(ctx, c, dir.egress, revoke.ID);
      if (err && isNotFound(err)) err = confirmRevoked(ctx, c, dir, groupID, id, err);
      if (err) return err;
      ids->remove(Data(id));
    }
  }
  return Error();
}

// Adds a block to a set that tracks rules; when a block with the same values is there already,
// the ids of both are kept in that one.
void track(HashedSet& set, const Data& block) {
  if (const Data* same = set.find(set.hash(block)); same && same->is_map() && same->map()) {
    auto ids = stringSet(*same->map(), "ids");
    for (const Data& id : stringSet(*block.map(), "ids")->list()) ids->add(id);
    return;
  }
  set.add(block);
}

// Revocations of the removed blocks, then authorizations of the added ones. When it fails part
// way, the attribute is written so that the state still tracks every rule that exists: the new
// blocks with the ids authorized so far (an unfinished block rebuilt from what it got, as a
// refresh would, so that it differs from its configuration), and the removed blocks that still
// hold ids of rules not yet revoked.
Error updateDirection(ResourceData& d, const Context& ctx, const client::Client& c,
                      const Direction& dir, const client::UUID& groupID,
                      std::optional<client::SecurityGroup>& groupBefore) {
  auto [before, after] = d.get_change(dir.attr);
  auto empty = std::make_shared<HashedSet>(framework::hash_string);
  const auto& oldSet = before.is_set() && before.set() ? before.set() : empty;
  const auto& newSet = after.is_set() && after.set() ? after.set() : empty;
  auto removed = blocksOf(Data(oldSet->difference(*newSet)));
  auto added = blocksOf(Data(newSet->difference(*oldSet)));

  Authorized authorized;
  size_t done = 0;
  Error err = revokeBlocks(ctx, c, dir, groupID, removed);
  // The group as it is before the first authorization (once per update).
  if (!err && !added.empty() && !groupBefore) {
    client::SecurityGroup query;
    query.ID = groupID;
    if (auto group = c.GetWithContext(ctx, query))
      groupBefore = std::move(*group);
    else
      err = group.error();
  }
  if (!err && !added.empty())
    err =
        authorizeBlocks(d, ctx, c, dir, *groupBefore, groupID, added, "updated", authorized, done);
  if (!err) return Error();

  auto tracked = std::make_shared<HashedSet>(newSet->hash_func());
  for (const Data& b : newSet->list()) tracked->add(b);
  auto unfinished = std::make_shared<HashedSet>(newSet->hash_func());
  for (size_t i = done; i < added.size(); ++i) {
    tracked->remove(Data(added[i]));
    auto copy = std::make_shared<DataMap>(*added[i]);
    auto ids = std::make_shared<HashedSet>(framework::hash_string);
    for (const Data& id : stringSet(*added[i], "ids")->list()) ids->add(id);
    (*copy)["ids"] = Data(ids);
    unfinished->add(Data(copy));
  }
  readRules(*unfinished, [&](const std::string& id) -> std::pair<const client::IngressRule*, bool> {
    auto it = authorized.find(id);
    if (it == authorized.end()) return {nullptr, false};
    return {&it->second, true};
  });
  for (const Data& b : unfinished->list()) track(*tracked, b);
  for (const auto& block : removed)
    if (setSize(*block, "ids") > 0) track(*tracked, Data(block));
  if (Error set = d.set(dir.attr, Data(tracked))) return set;
  return err;
}

// The rules of the group in one direction, by id text.
std::map<std::string, client::IngressRule> rulesByID(const client::SecurityGroup& group,
                                                     const Direction& dir) {
  std::map<std::string, client::IngressRule> out;
  for (auto& [egress, rule] : groupRules(group))
    if (egress == dir.egress) out[ruleID(rule)] = std::move(rule);
  return out;
}

// What a block needs to authorize anything, decided by its configuration alone: ports exactly
// for TCP and UDP (1 to 65535), and a source.
void checkRuleBlock(ResourceData& d, framework::Diagnostics& diags) {
  std::string protocol = d.get("protocol").as_string();
  if (!d.known("protocol")) return;
  if (protocol.empty()) protocol = "TCP";  // the default
  if (d.known("ports")) {
    auto ports = d.get("ports").set();
    const int count = ports ? ports->len() : 0;
    if (protocolHasPorts(protocol) && count == 0)
      diags.errors.push_back(
          Error(strprintf("a %s rule block needs ports", upper(protocol)))
              .with_detail("Give the ports it opens, for example ports = [\"22\", \"8000-8080\"].")
              .at("ports"));
    if (!protocolHasPorts(protocol) && count > 0)
      diags.errors.push_back(
          Error(strprintf("%s rule blocks take no ports", storedProtocol(protocol)))
              .with_detail("Only TCP and UDP rules open ports; ICMP rules take icmp_type and "
                           "icmp_code, the other protocols cover all their traffic.")
              .at("ports"));
    // The range's own form is ValidatePortRange's; this is about a well-formed 0 only.
    auto isZero = [](const std::string& part) {
      return !part.empty() && part.find_first_not_of('0') == std::string::npos;
    };
    if (ports && protocolHasPorts(protocol))
      for (const Data& e : ports->list()) {
        const std::string text = e.as_string();
        const size_t dash = text.find('-');
        if (isZero(text.substr(0, dash)) ||
            (dash != std::string::npos && isZero(text.substr(dash + 1))))
          diags.errors.push_back(
              Error(strprintf("port 0 cannot be opened (ports %q): ports are 1 to 65535", text))
                  .at("ports"));
      }
  }
  if (d.known("user_security_group_list"))
    if (auto groups = d.get("user_security_group_list").set())
      for (const Data& g : groups->list())
        if (client::ParseUUID(g.as_string()))
          diags.errors.push_back(
              Error(strprintf("user_security_group_list must be referenced by name only, got ID %q",
                              g.as_string()))
                  .at("user_security_group_list"));
  if (d.known("cidr_list") && d.known("user_security_group_list")) {
    auto cidrs = d.get("cidr_list").set();
    auto groups = d.get("user_security_group_list").set();
    if ((!cidrs || cidrs->len() == 0) && (!groups || groups->len() == 0))
      diags.errors.push_back(
          Error("a rule block needs a source")
              .with_detail("Give cidr_list (addresses the rule lets in or out) or "
                           "user_security_group_list (security groups by name), or both.")
              .at("cidr_list"));
  }
}

framework::Resource ruleBlock() {
  using framework::TypeInt;
  using framework::TypeSet;
  using framework::TypeString;
  framework::Resource b;
  auto strings = [](framework::ValidateFunc validator, framework::EqualFunc equal = nullptr) {
    return framework::elem(
        framework::Schema{.type = TypeString, .validator = validator, .equal = equal});
  };
  b.schema = {
      {"ids",
       {.type = TypeSet,
        .computed = true,
        .element = strings(nullptr),
        .hash = framework::hash_string}},
      {"description", {.type = TypeString, .optional = true}},
      {"cidr_list",
       {.type = TypeSet,
        .optional = true,
        .element = strings(framework::cidr_network(0, 128), framework::same_ip_prefix),
        .hash = framework::hash_string}},
      {"protocol",
       {.type = TypeString,
        .optional = true,
        .default_ = "TCP",
        .validator = framework::one_of(supportedProtocols()),
        .equal = framework::same_ignoring_case}},
      {"ports",
       {.type = TypeSet,
        .optional = true,
        .element = strings(ValidatePortRange),
        .hash = framework::hash_string}},
      {"icmp_type",
       {.type = TypeInt, .optional = true, .validator = framework::int_between(0, 255)}},
      {"icmp_code",
       {.type = TypeInt, .optional = true, .validator = framework::int_between(0, 255)}},
      {"user_security_group_list",
       {.type = TypeSet,
        .optional = true,
        .element = strings(nullptr, framework::same_ignoring_case),
        .hash = framework::hash_string}},
  };
  b.validate_config = checkRuleBlock;
  return b;
}
}  // namespace

std::vector<std::pair<uint16_t, uint16_t>> preparePorts(const HashedSet& ports) {
  std::vector<std::pair<uint16_t, uint16_t>> out;
  for (const Data& e : ports.list()) {
    const std::string text = e.as_string();
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
      size_t dash = text.find('-', start);
      parts.push_back(
          text.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
      if (dash == std::string::npos) break;
      start = dash + 1;
    }
    auto port = [](const std::string& s) {
      return static_cast<uint16_t>(std::strtoul(s.c_str(), nullptr, 10));
    };
    const uint16_t first = port(parts[0]);
    out.emplace_back(first, parts.size() == 2 ? port(parts[1]) : first);
  }
  return out;
}

Result<std::vector<client::AuthorizeSecurityGroupIngress>> ruleToAuthorize(const Context& ctx,
                                                                           const client::Client& c,
                                                                           const DataMap& block) {
  const std::string description = textOf(block, "description");
  const std::string protocol = textOf(block, "protocol");

  std::vector<client::AuthorizeSecurityGroupIngress> bases;
  if (protocolIsICMP(protocol)) {
    client::AuthorizeSecurityGroupIngress base;
    base.Description = description;
    base.Protocol = storedProtocol(protocol);
    base.IcmpType = static_cast<uint8_t>(intOf(block, "icmp_type"));
    base.IcmpCode = static_cast<uint8_t>(intOf(block, "icmp_code"));
    bases.push_back(std::move(base));
  } else if (!protocolHasPorts(protocol)) {
    // AH, ESP, GRE, IPIP and ALL cover the whole protocol: one rule per source, without ports.
    client::AuthorizeSecurityGroupIngress base;
    base.Description = description;
    base.Protocol = lower(protocol);
    bases.push_back(std::move(base));
  } else if (auto it = block.find("ports"); it != block.end() && it->second.is_set()) {
    for (const auto& [start, end] : preparePorts(*it->second.set())) {
      client::AuthorizeSecurityGroupIngress base;
      base.Description = description;
      base.Protocol = lower(protocol);
      base.StartPort = start;
      base.EndPort = end;
      bases.push_back(std::move(base));
    }
  }

  std::vector<client::AuthorizeSecurityGroupIngress> out;
  const std::vector<std::string> cidrs = texts(block, "cidr_list");
  for (const auto& base : bases) {
    for (const auto& text : cidrs) {
      auto cidr = client::ParseCIDR(text);
      if (!cidr) return cidr.error();
      auto req = base;
      req.CIDRList = {*cidr};
      out.push_back(std::move(req));
    }
  }
  const std::vector<std::string> groups = texts(block, "user_security_group_list");
  for (const auto& base : bases) {
    for (const auto& name : groups) {
      if (client::ParseUUID(name))
        return Error(
            strprintf("user_security_group_list must be referenced by name only, got ID %q", name));
      client::SecurityGroup query;
      query.Name = name;
      auto group = c.GetWithContext(ctx, query);
      if (!group) return group.error();
      auto req = base;
      req.UserSecurityGroupList = {group->UserSecurityGroup()};
      out.push_back(std::move(req));
    }
  }
  return out;
}

Result<std::map<std::string, client::RevokeSecurityGroupIngress>> ruleToRevoke(
    const DataMap& block) {
  std::map<std::string, client::RevokeSecurityGroupIngress> out;
  for (const auto& text : texts(block, "ids")) {
    auto id = client::ParseUUID(text.substr(0, text.find('_')));
    if (!id) return id.error();
    out[text] = client::RevokeSecurityGroupIngress{.ID = *id};
  }
  return out;
}

std::string ingressRuleToID(const client::IngressRule& rule) {
  return ruleID(rule);
}

std::string egressRuleToID(const client::EgressRule& rule) {
  return ruleID(static_cast<client::IngressRule>(rule));
}

void readRules(HashedSet& blocks, const fetchRuleFunc& fetch) {
  for (const Data& item : blocks.list()) {
    if (!item.is_map() || !item.map()) continue;
    blocks.remove(item);
    DataMap& block = *item.map();

    const int cidrsBefore = setSize(block, "cidr_list");
    const int groupsBefore = setSize(block, "user_security_group_list");
    const int portsBefore = setSize(block, "ports");
    auto cidrs = std::make_shared<HashedSet>(framework::hash_string);
    auto groups = std::make_shared<HashedSet>(framework::hash_string);
    auto ports = std::make_shared<HashedSet>(framework::hash_string);
    int found = 0;

    auto ids = stringSet(block, "ids");
    for (const Data& id : ids->list()) {
      auto [rule, ok] = fetch(id.as_string());
      if (!ok || !rule) {
        ids->remove(id);
        continue;
      }
      // The framework keeps a configured spelling of the same protocol (Schema::equal).
      const std::string protocol = upper(rule->Protocol);
      block["protocol"] = Data(protocol);
      block["description"] = Data(rule->Description);
      if (rule->CIDR) cidrs->add(Data(rule->CIDR->String()));
      if (!rule->SecurityGroupName.empty()) groups->add(Data(rule->SecurityGroupName));
      if (protocolIsICMP(protocol)) {
        block["protocol"] = Data(storedProtocol(protocol));
        block["icmp_code"] = Data(static_cast<int64_t>(rule->IcmpCode));
        block["icmp_type"] = Data(static_cast<int64_t>(rule->IcmpType));
      } else if (!protocolHasPorts(protocol)) {
        // A rule of the whole protocol has no ports.
      } else if (rule->StartPort == rule->EndPort) {
        ports->add(Data(strprintf("%d", rule->StartPort)));
      } else {
        ports->add(Data(strprintf("%d-%d", rule->StartPort, rule->EndPort)));
      }
      ++found;
    }

    if (cidrs->len() == cidrsBefore && ports->len() == portsBefore &&
        groups->len() == groupsBefore && found != ports->len() * (cidrs->len() + groups->len()))
      ports = std::make_shared<HashedSet>(framework::hash_string);

    block["cidr_list"] = Data(cidrs);
    block["ports"] = Data(ports);
    block["user_security_group_list"] = Data(groups);
    blocks.add(item);
  }
}

framework::Resource resourceSecurityGroupRules() {
  using framework::TypeSet;
  const framework::Element block = framework::elem(ruleBlock());
  framework::Resource r;
  r.schema = {
      {"security_group_id", ruleGroupSchema("security_group")},
      {"security_group", ruleGroupSchema("security_group_id")},
      {"ingress", {.type = TypeSet, .optional = true, .element = block}},
      {"egress", {.type = TypeSet, .optional = true, .element = block}},
  };
  r.create = resourceSecurityGroupRulesCreate;
  r.read = resourceSecurityGroupRulesRead;
  r.update = resourceSecurityGroupRulesUpdate;
  r.remove = resourceSecurityGroupRulesDelete;
  r.timeouts = {.create = 5min, .read = 5min, .update = 5min, .remove = 5min};
  return r;
}

Error resourceSecurityGroupRulesCreate(ResourceData& d, const std::any& meta) {
  Operation op(d, kRulesType, Timeout::Create);
  auto client = GetComputeClient(meta);

  // A group that does not exist is reported as such: there is nothing to attach rules to.
  auto group = fetchRuleGroup(d, op.ctx(), *client);
  if (!group) return group.error();
  if (!group->ID) return Error("the security group has no id");

  d.set_id(newRulesID());
  if (auto err = d.set("security_group", group->Name)) return err;
  if (auto err = d.set("security_group_id", group->ID->String())) return err;

  // The ids of each rule go into its block as soon as the rule exists: if a later rule fails,
  // the state handed back still holds them, and destroying the resource revokes them.
  for (const Direction& dir : {kIngress, kEgress}) {
    Authorized authorized;
    size_t done = 0;
    auto blocks = blocksOf(d.get(dir.attr));
    if (auto err = authorizeBlocks(d, op.ctx(), *client, dir, *group, *group->ID, blocks, "created",
                                   authorized, done))
      return err;
  }

  op.succeeded();
  return resourceSecurityGroupRulesRead(d, meta);
}

Error resourceSecurityGroupRulesRead(ResourceData& d, const std::any& meta) {
  Operation op(d, kRulesType, Timeout::Read);
  auto client = GetComputeClient(meta);

  auto group = lookUpObject(op.ctx(), [&] { return fetchRuleGroup(d, op.ctx(), *client); });
  if (!group) return handleNotFound(d, group.error());

  for (const Direction& dir : {kIngress, kEgress}) {
    const auto rules = rulesByID(*group, dir);
    Data value = d.get(dir.attr);
    if (!value.is_set() || !value.set() || value.set()->len() == 0) continue;
    readRules(*value.set(),
              [&](const std::string& id) -> std::pair<const client::IngressRule*, bool> {
                auto it = rules.find(id);
                if (it == rules.end()) return {nullptr, false};
                return {&it->second, true};
              });
    if (auto err = d.set(dir.attr, value)) return err;
  }
  op.succeeded();
  return Error();
}

Error resourceSecurityGroupRulesUpdate(ResourceData& d, const std::any& meta) {
  Operation op(d, kRulesType, Timeout::Update);
  auto client = GetComputeClient(meta);

  auto groupID = client::ParseUUID(d.get("security_group_id").as_string());
  if (!groupID) return groupID.error();

  const bool egressChanged = d.has_change(kEgress.attr);
  std::optional<client::SecurityGroup> before;
  if (d.has_change(kIngress.attr)) {
    if (auto err = updateDirection(d, op.ctx(), *client, kIngress, *groupID, before)) {
      // Egress was not touched: its state stays what it was, so that rules of blocks that were
      // to be removed are still known.
      if (egressChanged) {
        if (Error set = d.set(kEgress.attr, d.get_change(kEgress.attr).first)) return set;
      }
      return err;
    }
  }
  if (egressChanged) {
    if (auto err = updateDirection(d, op.ctx(), *client, kEgress, *groupID, before)) return err;
  }

  op.succeeded();
  return resourceSecurityGroupRulesRead(d, meta);
}

Error resourceSecurityGroupRulesDelete(ResourceData& d, const std::any& meta) {
  Operation op(d, kRulesType, Timeout::Delete);
  auto client = GetComputeClient(meta);

  std::optional<client::UUID> groupID;
  if (auto parsed = client::ParseUUID(d.get("security_group_id").as_string())) groupID = *parsed;
  for (const Direction& dir : {kIngress, kEgress}) {
    if (auto err = revokeBlocks(op.ctx(), *client, dir, groupID, blocksOf(d.get(dir.attr))))
      return err;
  }
  return op.finish();
}

}  // namespace vantora::provider
