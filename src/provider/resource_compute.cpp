#include "provider/resource_compute.h"

#include <re2/re2.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "client/encoding.h"
#include "client/network.h"
#include "client/response.h"
#include "client/uuid.h"
#include "core/strprintf.h"
#include "core/text.h"
#include "framework/equality.h"
#include "framework/hashed_set.h"
#include "framework/log.h"
#include "framework/validators.h"
#include "provider/config.h"
#include "provider/helpers.h"
#include "provider/resource_compute_import.h"
#include "provider/spelling.h"

namespace vantora::provider {

using namespace std::chrono_literals;
using framework::Data;
using framework::DataList;
using framework::DataMap;
using framework::ResourceData;
using framework::Timeout;

namespace {

constexpr const char* kComputeType = "vantora_compute";

// The members of a set attribute as texts, in the set's order (empty when absent).
std::vector<std::string> setTexts(const Data& value) {
  std::vector<std::string> out;
  // An attribute that is not set gives an empty list and no error, so callers can pass optional
  // sets without testing them first.
  if (!value.is_set() || !value.set()) return out;
  for (const auto& member : value.set()->list()) out.push_back(member.as_string());
  return out;
}

// All or nothing: the first text that is no UUID ends the call with its error, and the ids parsed
// before it are dropped. The result keeps the order of the input.
Result<std::vector<client::UUID>> parseUUIDs(const std::vector<std::string>& texts) {
  std::vector<client::UUID> out;
  for (const auto& t : texts) {
    auto id = client::ParseUUID(t);
    if (!id) return id.error();
    out.push_back(*id);
  }
  return out;
}

// One gzip stream at the default level.
Result<std::string> gzipText(const std::string& text) {
  z_stream zs;
  // Zeroing leaves the allocator pointers null, which makes zlib use its own default allocation;
  // deflateInit2 reads them, so this has to come first.
  std::memset(&zs, 0, sizeof(zs));
  // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of the zlib
  // ones.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK)
    return Error("gzip: cannot initialise the writer");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  std::string out;
  char buf[16384];
  int rc = Z_OK;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof(buf);
    // The whole input is already in next_in, so each pass asks for Z_FINISH. A result of Z_OK
    // means the buffer filled up and more output is waiting; the loop goes on until Z_STREAM_END.
    rc = deflate(&zs, Z_FINISH);
    if (rc == Z_STREAM_ERROR) break;
    // Only the filled part of the buffer is appended. For 40000 compressed bytes the passes add
    // 16384, 16384 and 7232.
    out.append(buf, sizeof(buf) - zs.avail_out);
  } while (rc != Z_STREAM_END);
  // The stream is released before rc is tested, so the failing path frees it as well.
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return Error("gzip: cannot compress the user data");
  return out;
}

// The root volume of an instance: exactly one, or "ROOT volume not found for the VM %s".
Result<client::Volume> rootVolume(const Context& ctx, const client::Client& c,
                                  const client::UUID& id) {
  client::Volume query;
  query.VirtualMachineID = id;
  query.Type = "ROOT";
  auto volumes = c.ListWithContext(ctx, query);
  if (!volumes) return volumes.error();
  // Both an empty answer and one with several ROOT volumes are errors, which lets callers use the
  // result without checking for ambiguity.
  if (volumes->size() != 1)
    return Error(strprintf("ROOT volume not found for the VM %s", id.String()));
  return volumes->front();
}

// The instance with this id, looked up by id alone (lookUpObject).
Result<client::VirtualMachine> fetchMachine(const Context& ctx, const client::Client& c,
                                            const client::UUID& id) {
  client::VirtualMachine query;
  query.ID = id;
  return lookUpObject(ctx, [&] { return c.GetWithContext(ctx, query); });
}

// Sends a queued command of update and writes into state what its success changed, so that the
// attributes committed after it hold the new values (the read before the queue saw the old ones).
Error sendQueued(const Context& ctx, const client::Client& c, ResourceData& d,
                 const client::ResizeVolume& cmd) {
  auto volume = c.RequestWithContext(ctx, cmd);
  if (!volume) return volume.error();
  // The answered size is in bytes and the attribute in units of 2^30 bytes: 53687091200 >> 30
  // gives 50.
  return d.set("disk_size", static_cast<int64_t>(volume->Size >> 30));
}
Error sendQueued(const Context& ctx, const client::Client& c, ResourceData& d,
                 const client::ScaleVirtualMachine& cmd) {
  // The answer is a bare success or failure with no new size in it, so the value to store is taken
  // from the new side of the planned change.
  if (auto err = c.BooleanRequestWithContext(ctx, cmd)) return err;
  return d.set("size", d.get_change("size").second);
}
// Both tag commands share this body. The constraint keeps other command types out: a new kind of
// queued command without its own overload fails to compile instead of being treated as a tag
// change.
template <class TagCmd>
requires std::is_same_v<TagCmd, client::CreateTags> || std::is_same_v<TagCmd, client::DeleteTags>
    Error sendQueued(const Context& ctx, const client::Client& c, ResourceData& d,
                     const TagCmd& cmd) {
  if (auto err = c.BooleanRequestWithContext(ctx, cmd)) return err;
  return d.set("tags", d.get_change("tags").second);
}
Error sendQueued(const Context& ctx, const client::Client& c, ResourceData& d,
                 const client::ActivateIP6& cmd) {
  auto nic = c.RequestWithContext(ctx, cmd);
  if (!nic) return nic.error();
  // The attributes are filled from the answered interface. An address or CIDR missing from the
  // answer leaves the attribute as it was.
  if (auto err = d.set("ip6", true)) return err;
  if (!nic->IP6Address.empty())
    if (auto err = d.set("ip6_address", nic->IP6Address.String())) return err;
  if (nic->IP6CIDR)
    if (auto err = d.set("ip6_cidr", nic->IP6CIDR->String())) return err;
  return Error();
}
Error sendQueued(const Context& ctx, const client::Client& c, ResourceData& d,
                 const client::StartVirtualMachine& cmd) {
  auto machine = c.RequestWithContext(ctx, cmd);
  if (!machine) return machine.error();
  return d.set("state", machine->State);
}

const std::vector<std::string> kStates = {"Running", "Stopped"};

const std::vector<std::string> kKeyboards = {"de",    "de-ch", "es", "fi", "fr",
                                             "fr-be", "fr-ch", "is", "it", "jp",
                                             "nl-be", "no",    "pt", "uk", "us"};

const char* const kHostnameRule =
    "A host name is 2 to 63 letters, digits and hyphens, and starts and ends with a letter or a "
    "digit.";

// What the configuration alone decides: an IPv4 address is always there, security groups are
// never none, and group names and ids are real ones.
void checkComputeConfig(ResourceData& d, framework::Diagnostics& diags) {
  if (d.known("ip4"))
    if (auto [ip4, set] = d.get_if_exists("ip4"); set && !ip4.as_bool())
      diags.errors.push_back(Error("ip4 cannot be false")
                                 .with_detail("Every instance has an IPv4 address on its default "
                                              "network interface; leave ip4 out or set it to true.")
                                 .at("ip4"));
  for (const char* key :
       {"security_groups", "security_group_ids", "affinity_groups", "affinity_group_ids"}) {
    if (!d.known(key)) continue;
    auto [value, set] = d.get_if_exists(key);
    if (!set) continue;
    const std::vector<std::string> members = setTexts(value);
    const std::string name = key;
    const bool ids = name.ends_with("_ids");
    if (members.empty() && name.rfind("security", 0) == 0)
      diags.errors.push_back(
          Error("a Compute instance must have at least one Security Group, none found")
              .with_detail(
                  strprintf("Leave %s out for the account's default group, or name one.", key))
              .at(key));
    for (const auto& m : members) {
      if (m.empty()) {
        diags.errors.push_back(
            Error(strprintf("%s cannot hold an empty %s", key, ids ? "id" : "name")).at(key));
      } else if (ids) {
        if (auto parsed = client::ParseUUID(m); !parsed)
          diags.errors.push_back(Error(strprintf("%s: %s", key, parsed.error().message())).at(key));
      }
    }
  }
}

// What a plan decides against the instance as it is: the host name of a new instance, changes
// the cloud cannot make, and a warning when the apply stops and starts a running instance.
void checkComputePlan(ResourceData& d, framework::Diagnostics& diags) {
  if (d.id().empty()) {
    if (d.known("display_name") && !isHostnameCompatible(d.get("display_name").as_string()))
      diags.errors.push_back(
          Error("at creation time, the `display_name` must match a value compatible with the "
                "`hostname` (alpha-numeric and hyphens")
              .with_detail(kHostnameRule)
              .at("display_name"));
    return;
  }
  if (d.known("disk_size")) {
    auto [o, n] = d.get_change("disk_size");
    if (n.as_int() < o.as_int())
      diags.errors.push_back(Error(strprintf("A volume can only be expanded. From %dG to %dG is "
                                             "not allowed",
                                             o.as_int(), n.as_int()))
                                 .at("disk_size"));
  }
  if (d.known("ip6") && d.has_change("ip6") && !d.get("ip6").as_bool())
    diags.errors.push_back(Error("the IPv6 address cannot be deactivated").at("ip6"));

  // The stop and start of update: user data, security groups, disk and size need them (a plan
  // refused already does not get that far).
  if (!diags.errors.empty()) return;
  const std::string prior = d.get_change("state").first.as_string();
  const std::string wanted = d.get("state").as_string();
  if (!equal_fold(prior, "Running") || (d.known("state") && equal_fold(wanted, "Stopped"))) return;
  std::vector<std::string> restarting;
  for (const char* key : {"user_data", "security_groups", "security_group_ids", "disk_size"})
    if (d.has_change(key)) restarting.push_back(key);
  if (d.has_change("size")) {
    auto [o, n] = d.get_change("size");
    if (!d.known("size") || !equal_fold(o.as_string(), n.as_string())) restarting.push_back("size");
  }
  if (restarting.empty()) return;
  std::string list;
  for (const auto& k : restarting) list += (list.empty() ? "" : ", ") + k;
  diags.warnings.push_back(
      Error(strprintf("the apply stops the running instance %s and starts it again", d.id()))
          .with_detail(strprintf("Changing %s takes effect only on a stopped instance.", list))
          .at(restarting.front()));
}

}  // namespace

framework::Resource resourceCompute() {
  using framework::TypeBool;
  using framework::TypeInt;
  using framework::TypeMap;
  using framework::TypeSet;
  using framework::TypeString;
  // Group names and ids: the cloud matches both ignoring letter case.
  // `twin`: the ids are the twins of the names (Schema::twin), an import gives the names alone.
  auto stringSet = [](std::string conflict, bool forceNew, bool twin) {
    return framework::Schema{.type = TypeSet,
                             .optional = true,
                             .computed = true,
                             .force_new = forceNew,
                             .element = framework::elem(framework::Schema{
                                 .type = TypeString, .equal = framework::same_ignoring_case}),
                             .conflicts_with = {conflict},
                             .hash = framework::hash_string,
                             .twin = twin ? conflict : std::string()};
  };
  // A name the cloud matches ignoring letter case.
  auto name = [](bool required, bool forceNew) {
    return framework::Schema{.type = TypeString,
                             .optional = !required,
                             .required = required,
                             .force_new = forceNew,
                             .equal = framework::same_ignoring_case};
  };
  framework::Resource r;
  r.schema = {
      {"zone",
       {.type = TypeString,
        .required = true,
        .force_new = true,
        .validator = ValidateNotEmpty,
        .equal = framework::same_ignoring_case}},
      // A name or an id: the read names the template's id as its other name.
      {"template", name(true, true)},
      // In GB; the cloud counts bytes in 64 bits, so at most 2^33 - 1 GB.
      {"disk_size",
       {.type = TypeInt,
        .required = true,
        .validator = framework::int_between(10, std::numeric_limits<int64_t>::max() >> 30)}},
      {"key_pair", name(true, true)},
      {"name", {.type = TypeString, .computed = true}},
      {"display_name", {.type = TypeString, .optional = true, .computed = true}},
      {"size",
       {.type = TypeString,
        .optional = true,
        .default_ = "Medium",
        .equal = framework::same_ignoring_case}},
      {"user_data", {.type = TypeString, .optional = true, .equal = sameUserData}},
      {"user_data_base64", {.type = TypeBool, .computed = true}},
      {"keyboard",
       {.type = TypeString,
        .optional = true,
        .force_new = true,
        .validator = framework::one_of(kKeyboards, true),
        .equal = framework::same_ignoring_case,
        .not_read = true}},
      {"state",
       {.type = TypeString,
        .optional = true,
        .computed = true,
        .validator = framework::one_of(kStates, true),
        .equal = framework::same_ignoring_case}},
      {"ip4", {.type = TypeBool, .optional = true, .default_ = true}},
      {"ip6", {.type = TypeBool, .optional = true, .default_ = false}},
      {"ip_address", {.type = TypeString, .computed = true}},
      {"gateway", {.type = TypeString, .computed = true}},
      {"ip6_address", {.type = TypeString, .computed = true}},
      {"ip6_cidr", {.type = TypeString, .computed = true}},
      {"affinity_group_ids", stringSet("affinity_groups", true, true)},
      {"affinity_groups", stringSet("affinity_group_ids", true, false)},
      {"security_group_ids", stringSet("security_groups", false, true)},
      {"security_groups", stringSet("security_group_ids", false, false)},
      {"username", {.type = TypeString, .computed = true}},
      {"password", {.type = TypeString, .computed = true, .sensitive = true}},
      {"tags", tagsSchema()},
  };
  r.create = resourceComputeCreate;
  r.read = resourceComputeRead;
  r.update = resourceComputeUpdate;
  r.remove = resourceComputeDelete;
  r.exists = resourceComputeExists;
  r.importer = resourceComputeImport;
  r.customize_diff = resourceComputeCustomizeDiff;
  // The secondary addresses and private-network interfaces the import finds are named to the
  // user (the host cannot take them from the import of an instance); each is imported by its id.
  r.import_own_type_only = true;
  r.timeouts = {.create = 5min, .read = 5min, .update = 5min, .remove = 5min};
  r.validate_config = checkComputeConfig;
  r.check_plan = checkComputePlan;
  return r;
}

bool isHostnameCompatible(const std::string& displayName) {
  // A host name's label: at most 63 characters, and not ending with a hyphen either.
  static const RE2 pattern("^[a-zA-Z0-9][a-zA-Z0-9\\-]+$");
  return RE2::FullMatch(displayName, pattern) && displayName.size() <= 63 &&
         displayName.back() != '-';
}

// Guesses the login by looking for a known word anywhere in the template name, ignoring case.
// "Linux CoreOS stable" gives "core", and a name without a known word gives "root". The first hit
// in table order wins.
std::string getSSHUsername(const std::string& templateName) {
  static const std::pair<const char*, const char*> kGuesses[] = {
      {"ubuntu", "ubuntu"}, {"centos", "centos"}, {"redhat", "cloud-user"},
      {"fedora", "fedora"}, {"coreos", "core"},   {"debian", "debian"},
  };
  const std::string name = lower(templateName);
  for (const auto& [word, user] : kGuesses)
    if (name.find(word) != std::string::npos) return user;
  return "root";
}

Result<PreparedUserData> prepareUserData(ResourceData& d, const std::any& meta,
                                         const std::string& key) {
  const std::string text = d.get(key).as_string();
  if (text.size() > 2 && static_cast<unsigned char>(text[0]) == 0x1f &&
      static_cast<unsigned char>(text[1]) == 0x8b)
    return Error(
               "user_data appears to be gzipped: it should be left raw, or also be base64 encoded")
        .at(key);
  if (client::base64_decode(text)) return PreparedUserData{text, true};
  std::string bytes = text;
  if (baseConfig(meta).gzipUserData) {
    auto zipped = gzipText(text);
    if (!zipped) return zipped.error();
    bytes = std::move(*zipped);
  }
  return PreparedUserData{
      client::base64_encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), false};
}

Error resourceComputeCreate(ResourceData& d, const std::any& meta) {
  Operation op(d, kComputeType, Timeout::Create);
  auto client = GetComputeClient(meta);
  const Context& ctx = op.ctx();

  const std::string displayName = d.get("display_name").as_string();
  if (!isHostnameCompatible(displayName))
    return Error(
               "at creation time, the `display_name` must match a value compatible with the "
               "`hostname` (alpha-numeric and hyphens")
        .with_detail(kHostnameRule)
        .at("display_name");

  auto offering = getSizeByName(ctx, *client, d.get("size").as_string());
  if (!offering) return offering.error();
  const auto offeringID = offering->ID;

  auto zone = getZoneByName(ctx, *client, d.get("zone").as_string());
  if (!zone) return zone.error();

  const int64_t diskSize = d.get("disk_size").as_int();
  client::ListTemplates featured;
  featured.TemplateFilter = "featured";
  featured.ZoneID = zone->ID;
  auto templates = client->RequestWithContext(ctx, featured);
  if (!templates) return templates.error();

  const std::string configured = d.get("template").as_string();
  const std::string wanted = lower(configured);
  std::optional<client::UUID> templateID;
  std::string username;
  if (auto id = client::ParseUUID(wanted)) {
    templateID = *id;
  } else {
    // The smallest template of that name that fits the disk (the last among equal sizes).
    int64_t bound = diskSize << 30;
    for (const auto& t : templates->Template) {
      if (lower(t.Name) != wanted) continue;
      if (username.empty()) {
        auto it = t.Details.find("username");
        if (it != t.Details.end()) username = it->second;
      }
      if (t.Size <= bound) {
        templateID = t.ID;
        bound = t.Size;
      }
    }
    if (!templateID) {
      // The featured templates of the zone, each name once, with the sizes they come in.
      std::vector<std::string> names;
      std::map<std::string, std::vector<int64_t>> sizes;
      for (const auto& t : templates->Template) {
        if (!sizes.count(t.Name)) names.push_back(t.Name);
        sizes[t.Name].push_back(t.Size >> 30);
      }
      for (auto& n : names) {
        std::string gb;
        for (int64_t g : sizes[n]) gb += (gb.empty() ? "" : ", ") + strprintf("%dGB", g);
        n += " (" + gb + ")";
      }
      return Error(strprintf("Template not found: %s (%dGB Disk)", configured, diskSize))
          .with_detail(existingNames(strprintf("Featured templates of zone %s", zone->Name), names))
          .at("template");
    }
  }
  if (username.empty()) {
    framework::log_info("Username not found in the template details, falling back to root.");
    username = "root";
  }

  client::DeployVirtualMachine deploy;
  deploy.AffinityGroupNames = setTexts(d.get("affinity_groups"));
  auto affinityIDs = parseUUIDs(setTexts(d.get("affinity_group_ids")));
  if (!affinityIDs) return affinityIDs.error();
  deploy.AffinityGroupIDs = std::move(*affinityIDs);
  deploy.SecurityGroupNames = setTexts(d.get("security_groups"));
  auto securityIDs = parseUUIDs(setTexts(d.get("security_group_ids")));
  if (!securityIDs) return securityIDs.error();
  deploy.SecurityGroupIDs = std::move(*securityIDs);

  auto userData = prepareUserData(d, meta, "user_data");
  if (!userData) return userData.error();
  if (auto err = d.set("user_data_base64", userData->base64)) return err;

  const bool start = cloudSpelling(d.get("state").as_string(), kStates) != "Stopped";
  deploy.Details = {{"ip4", d.get("ip4").as_bool() ? "true" : "false"},
                    {"ip6", d.get("ip6").as_bool() ? "true" : "false"}};
  deploy.DisplayName = displayName;
  deploy.Name = displayName;
  deploy.Keyboard = cloudSpelling(d.get("keyboard").as_string(), kKeyboards);
  deploy.KeyPair = d.get("key_pair").as_string();
  deploy.RootDiskSize = diskSize;
  deploy.ServiceOfferingID = offeringID;
  deploy.StartVM = start;
  deploy.TemplateID = templateID;
  deploy.UserData = userData->data;
  deploy.ZoneID = zone->ID;
  // The instances of this name in the zone: an answer that cannot be read leaves the new one to
  // be found among them.
  client::ListVirtualMachines named;
  named.Name = deploy.Name;
  named.ZoneID = deploy.ZoneID;
  auto find = [&](const Context& at) { return idsNamed(at, *client, named); };
  auto before = find(ctx);
  const bool noneBefore = before && before->empty();
  auto machine = client->RequestWithContext(ctx, deploy);
  if (!machine) return adoptUnfinished(d, machine.error(), noneBefore, find);
  if (!machine->ID) return Error("deployVirtualMachine answered an instance without id");
  d.set_id(machine->ID->String());

  auto tags = createTags(d, "tags", machine->ResourceType());
  if (!tags) return tags.error();
  if (*tags) {
    if (auto tagErr = client->BooleanRequestWithContext(ctx, **tags)) {
      if (auto err = machine->Delete(ctx, *client)) {
        framework::log_warning(strprintf(
            "Failure to create the tags, but the machine was deployed. %v", err.message()));
      } else {
        // Nothing is left in the cloud: the host keeps no state of it.
        d.set_id("");
      }
      return tagErr;
    }
  }

  if (auto err = d.set("username", username)) return err;
  if (auto err = d.set("password", machine->PasswordEnabled ? machine->Password : std::string()))
    return err;

  op.succeeded();
  return resourceComputeRead(d, meta);
}

Result<bool> resourceComputeExists(ResourceData& d, const std::any& meta) {
  auto ctx = d.timeout_context(Timeout::Read);
  auto client = GetComputeClient(meta);
  auto id = client::ParseUUID(d.id());
  if (!id) return id.error();
  return existsFrom(d, fetchMachine(ctx, *client, *id));
}

Error resourceComputeRead(ResourceData& d, const std::any& meta) {
  Operation op(d, kComputeType, Timeout::Read);
  auto client = GetComputeClient(meta);
  const Context& ctx = op.ctx();

  auto id = client::ParseUUID(d.id());
  if (!id) return id.error();
  auto machine = fetchedOr(d, [&] { return fetchMachine(ctx, *client, *id); });
  if (!machine) return handleNotFound(d, machine.error());

  client::GetVirtualMachineUserData getUserData;
  getUserData.VirtualMachineID = *id;
  auto userData = client->RequestWithContext(ctx, getUserData);
  if (!userData) return userData.error();
  std::string text = userData->UserData;
  if (!d.get("user_data_base64").as_bool()) {
    auto decoded = userData->Decode();
    if (!decoded) return decoded.error();
    text = std::move(*decoded);
  }
  if (auto err = d.set("user_data", text)) return err;

  auto root = rootVolume(ctx, *client, *id);
  if (!root) return root.error();
  if (auto err = d.set("disk_size", static_cast<int64_t>(root->Size >> 30))) return err;

  if (d.get("username").as_string().empty())
    if (auto err = d.set("username", getSSHUsername(machine->TemplateName))) return err;

  if (machine->PasswordEnabled && d.get("password").as_string().empty()) {
    client::GetVMPassword getPassword;
    getPassword.ID = machine->ID;
    auto password = client->RequestWithContext(ctx, getPassword);
    if (password) {
      if (auto err = d.set("password", strprintf("base64:%s", password->EncryptedPassword)))
        return err;
    } else {
      // No password for the instance (none kept, or no key to encrypt it with).
      const auto* resp = errors::as<client::ErrorResponse>(password.error());
      const bool none =
          resp && (resp->ErrorCode == client::ErrorCode::ParamError ||
                   resp->CSErrorCode == client::CSErrorCode::InvalidParameterValueException);
      if (!none) return password.error();
    }
  }

  op.succeeded();
  return resourceComputeApply(d, *machine);
}

Error resourceComputeApply(ResourceData& d, const client::VirtualMachine& machine) {
  const std::pair<const char*, const std::string*> texts[] = {
      {"name", &machine.Name},
      {"display_name", &machine.DisplayName},
      {"key_pair", &machine.KeyPair},
      {"size", &machine.ServiceOfferingName},
      {"template", &machine.TemplateName},
      {"zone", &machine.ZoneName},
      {"state", &machine.State},
  };
  for (const auto& [key, value] : texts)
    if (auto err = d.set(key, *value)) return err;
  // A configured template id is the same template as its name.
  if (machine.TemplateID) d.also_known_as("template", machine.TemplateID->String());

  // Reset, then filled from the default interface; these resets cannot fail on a valid schema.
  (void)d.set("ip4", false);
  (void)d.set("ip6", false);
  for (const char* key : {"ip_address", "gateway", "ip6_address", "ip6_cidr"})
    (void)d.set(key, std::string());
  if (const client::Nic* nic = machine.DefaultNic()) {
    (void)d.set("ip4", true);
    if (!nic->IPAddress.empty())
      if (auto err = d.set("ip_address", nic->IPAddress.String())) return err;
    if (!nic->Gateway.empty())
      if (auto err = d.set("gateway", nic->Gateway.String())) return err;
    if (!nic->IP6Address.empty()) {
      (void)d.set("ip6", true);
      if (auto err = d.set("ip6_address", nic->IP6Address.String())) return err;
    }
    if (nic->IP6CIDR)
      if (auto err = d.set("ip6_cidr", nic->IP6CIDR->String())) return err;
  }

  DataList affinityNames, affinityIDs, securityNames, securityIDs;
  for (const auto& g : machine.AffinityGroup) {
    affinityNames.emplace_back(g.Name);
    affinityIDs.emplace_back(g.ID ? g.ID->String() : std::string());
  }
  for (const auto& g : machine.SecurityGroup) {
    securityNames.emplace_back(g.Name);
    securityIDs.emplace_back(g.ID ? g.ID->String() : std::string());
  }
  DataMap tags;
  for (const auto& t : machine.Tags) tags[t.Key] = t.Value;
  if (auto err = d.set("affinity_groups", affinityNames)) return err;
  if (auto err = d.set("affinity_group_ids", affinityIDs)) return err;
  if (auto err = d.set("security_groups", securityNames)) return err;
  if (auto err = d.set("security_group_ids", securityIDs)) return err;
  if (auto err = d.set("tags", tags)) return err;

  std::map<std::string, std::string> connection = {
      {"type", "ssh"},
      {"user", d.get("username").as_string()},
      {"host", d.get("ip_address").as_string()},
  };
  const std::string password = d.get("password").as_string();
  if (!password.empty()) connection["password"] = password;
  d.set_connection_info(connection);
  return Error();
}

namespace {

// An update of an instance, as its steps. `plan` reads the configuration, looks things up and
// collects the work without changing anything in the cloud: one updateVirtualMachine, the
// commands sent after it (each settling its attributes once it succeeded), and whether the
// instance is stopped for the change, stopped for good or started. `run` then stops the instance
// where that is needed, sends the update, reads the instance back, sends the queued commands and
// starts it again; an instance stopped only for the change is started again when a later step
// fails (`restore`).
class ComputeUpdate {
 public:
  ComputeUpdate(const Context& ctx, const client::Client& c, ResourceData& d, const std::any& meta,
                const client::UUID& id, std::string priorState)
      : ctx_(ctx), c_(c), d_(d), meta_(meta), id_(id), priorState_(std::move(priorState)) {
    update_.ID = id_;
  }
  ComputeUpdate(const ComputeUpdate&) = delete;
  ComputeUpdate& operator=(const ComputeUpdate&) = delete;

  Error plan() {
    planDisplayName();
    if (auto err = planUserData()) return err;
    if (auto err = planSecurityGroups()) return err;
    if (auto err = planDiskSize()) return err;
    if (auto err = planSize()) return err;
    if (auto err = planTags()) return err;
    if (auto err = planAddresses()) return err;
    return planState();
  }

  Error run() {
    if (auto err = stopIfNeeded()) return err;
    if (auto answer = c_.RequestWithContext(ctx_, update_); !answer) return restore(answer.error());
    if (auto err = resourceComputeRead(d_, meta_)) return restore(err);
    for (const char* key : {"user_data", "user_data_base64", "display_name", "security_groups"})
      d_.commit_partial(key);
    queueStart();
    if (auto err = sendPartialCommands(d_, queue_)) return restore(err);
    return Error();
  }

 private:
  // Queues a command sent after the update (sendQueued), committing `partial` and `partials`.
  template <class Cmd>
  void enqueue(std::string partial, std::vector<std::string> partials, Cmd cmd) {
    queue_.push_back({std::move(partial), std::move(partials),
                      [this, cmd] { return sendQueued(ctx_, c_, d_, cmd); }});
  }

  void planDisplayName() {
    if (d_.has_change("display_name")) update_.DisplayName = d_.get("display_name").as_string();
  }

  Error planUserData() {
    if (!d_.has_change("user_data")) return Error();
    auto userData = prepareUserData(d_, meta_, "user_data");
    if (!userData) return userData.error();
    update_.UserData = userData->data;
    if (auto err = d_.set("user_data_base64", userData->base64)) return err;
    restartNeeded_ = true;
    return Error();
  }

  Error planSecurityGroups() {
    std::optional<std::vector<client::UUID>> securityGroups;
    if (d_.has_change("security_groups")) {
      std::vector<client::UUID> ids;
      for (const auto& name : setTexts(d_.get("security_groups"))) {
        auto group = getSecurityGroup(ctx_, c_, name);
        if (!group) return group.error();
        if (group->ID) ids.push_back(*group->ID);
      }
      securityGroups = std::move(ids);
    } else if (d_.has_change("security_group_ids")) {
      auto ids = parseUUIDs(setTexts(d_.get("security_group_ids")));
      if (!ids) return ids.error();
      securityGroups = std::move(*ids);
    }
    if (!securityGroups) return Error();
    if (securityGroups->empty())
      return Error("a Compute instance must have at least one Security Group, none found")
          .at(d_.has_change("security_groups") ? "security_groups" : "security_group_ids");
    update_.SecurityGroupIDs = std::move(*securityGroups);
    restartNeeded_ = true;
    return Error();
  }

  Error planDiskSize() {
    if (!d_.has_change("disk_size")) return Error();
    auto [o, n] = d_.get_change("disk_size");
    const int64_t from = o.as_int(), to = n.as_int();
    if (to < from)
      return Error(strprintf("A volume can only be expanded. From %dG to %dG is not allowed", from,
                             to))
          .at("disk_size");
    auto root = rootVolume(ctx_, c_, id_);
    if (!root) return root.error();
    client::ResizeVolume resize;
    resize.ID = root->ID;
    resize.Size = to;
    enqueue("disk_size", {}, resize);
    restartNeeded_ = true;
    return Error();
  }

  // Another spelling of the same size is no change (plans keep the stored one, Schema::equal).
  Error planSize() {
    auto [o, n] = d_.get_change("size");
    if (!d_.has_change("size") || framework::same_ignoring_case(o.as_string(), n.as_string()))
      return Error();
    auto offering = getSizeByName(ctx_, c_, n.as_string(), "size %q not found");
    if (!offering) return offering.error();
    client::ScaleVirtualMachine scale;
    scale.ID = id_;
    scale.ServiceOfferingID = offering->ID;
    enqueue("size", {}, scale);
    restartNeeded_ = true;
    return Error();
  }

  // The tags reach the state once every tag command succeeded, that is with the last one.
  Error planTags() {
    auto tagCommands = updateTags(d_, "tags", "userVM");
    if (!tagCommands) return tagCommands.error();
    for (size_t i = 0; i < tagCommands->size(); ++i) {
      const bool last = i + 1 == tagCommands->size();
      std::visit([&](const auto& cmd) { enqueue(last ? "tags" : "", {}, cmd); }, (*tagCommands)[i]);
    }
    return Error();
  }

  // An address is never taken away; IPv6 is turned on for the first interface.
  Error planAddresses() {
    if (d_.has_change("ip4") && !d_.get("ip4").as_bool())
      return Error("the IPv4 address cannot be deactivated").at("ip4");
    if (!d_.has_change("ip6")) return Error();
    if (!d_.get("ip6").as_bool()) return Error("the IPv6 address cannot be deactivated").at("ip6");
    client::ListNics listNics;
    listNics.VirtualMachineID = id_;
    auto nics = c_.Request(listNics);
    if (!nics) return nics.error();
    if (nics->Nic.empty()) return Error(strprintf("The VM has no NIC %v", d_.id()));
    client::ActivateIP6 activate;
    activate.NicID = nics->Nic.front().ID;
    enqueue("", {"ip6", "ip6_address", "ip6_cidr"}, activate);
    return Error();
  }

  // The cloud's spelling of the state asked for (the check of the configuration ignores case);
  // the same state in another spelling is no change.
  Error planState() {
    const std::string to = cloudSpelling(d_.get("state").as_string(), kStates);
    if (!d_.has_change("state") || to == priorState_) return Error();
    if (to == "Running") {
      startWanted_ = true;
    } else if (to == "Stopped") {
      stopWanted_ = true;
      restartNeeded_ = false;
    } else {
      return Error(strprintf("new state %q cannot be applied", to)).at("state");
    }
    return Error();
  }

  Error stopIfNeeded() {
    if (priorState_ == "Stopped" || (!stopWanted_ && !restartNeeded_)) return Error();
    client::StopVirtualMachine stop;
    stop.ID = id_;
    auto stopped = c_.RequestWithContext(ctx_, stop);
    if (!stopped) return stopped.error();
    if (auto err = resourceComputeApply(d_, *stopped)) return err;
    d_.commit_partial("state");
    stoppedHere_ = true;
    return Error();
  }

  // The start is the last queued command.
  void queueStart() {
    if ((priorState_ != "Running" || !restartNeeded_) && !startWanted_) return;
    client::StartVirtualMachine start;
    start.ID = id_;
    enqueue("state", {}, start);
  }

  // An instance stopped only for the change is started again when a later step fails (the
  // queued start included: once more), so that it is left running as it was and the changes
  // not made are planned again; when that start fails too, the state says Stopped, as the cloud
  // does.
  Error restore(const Error& err) const {
    if (!stoppedHere_ || stopWanted_) return err;
    std::string detail = err.detail().empty() ? "" : err.detail() + "\n";
    client::StartVirtualMachine start;
    start.ID = id_;
    // A deadline of its own: the failure may have been the update's deadline.
    auto started = c_.RequestWithContext(d_.timeout_context(Timeout::Update), start);
    if (!started)
      return err.with_detail(detail + strprintf("The instance %s was stopped for this change and "
                                                "could not be started again: %s. It is Stopped "
                                                "now; start it with state = \"Running\".",
                                                d_.id(), started.error().message()));
    if (!d_.set("state", started->State)) d_.commit_partial("state");
    return err.with_detail(detail + strprintf("The instance %s, stopped for this change, was "
                                              "started again; the changes not made are planned "
                                              "again.",
                                              d_.id()));
  }

  const Context& ctx_;
  const client::Client& c_;
  ResourceData& d_;
  const std::any& meta_;
  const client::UUID id_;
  const std::string priorState_;

  client::UpdateVirtualMachine update_;
  std::vector<partialCommand> queue_;
  bool restartNeeded_ = false, stopWanted_ = false, startWanted_ = false;
  bool stoppedHere_ = false;
};

}  // namespace

Error resourceComputeUpdate(ResourceData& d, const std::any& meta) {
  Operation op(d, kComputeType, Timeout::Update);
  auto client = GetComputeClient(meta);

  auto id = client::ParseUUID(d.id());
  if (!id) return id.error();

  const std::string priorState = cloudSpelling(d.get_change("state").first.as_string(), kStates);
  if (priorState != "Running" && priorState != "Stopped")
    return Error(strprintf("VM %s must be either Running or Stopped. got %s", d.id(), priorState));

  d.partial(true);
  ComputeUpdate update(op.ctx(), *client, d, meta, *id, priorState);
  if (auto err = update.plan()) return err;
  if (auto err = update.run()) return err;
  d.partial(false);
  op.succeeded();
  return resourceComputeRead(d, meta);
}

Error resourceComputeCustomizeDiff(ResourceData& d, const std::any&) {
  // New groups, given by names or by ids: the cloud answers the other list of the pair anew.
  if (d.has_change("security_groups"))
    d.set_new_computed("security_group_ids");
  else if (d.has_change("security_group_ids"))
    d.set_new_computed("security_groups");
  // IPv6 turned on: its address and prefix are the cloud's.
  if (d.has_change("ip6") && d.get("ip6").as_bool()) {
    d.set_new_computed("ip6_address");
    d.set_new_computed("ip6_cidr");
  }
  return Error();
}

Error resourceComputeDelete(ResourceData& d, const std::any& meta) {
  Operation op(d, kComputeType, Timeout::Delete);
  auto client = GetComputeClient(meta);
  auto id = client::ParseUUID(d.id());
  if (!id) return id.error();
  client::VirtualMachine machine;
  machine.ID = *id;
  return op.finishDelete(machine.Delete(op.ctx(), *client),
                         [&] { return fetchMachine(op.ctx(), *client, *id); });
}

}  // namespace vantora::provider
