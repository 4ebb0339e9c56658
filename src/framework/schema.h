// Schemas and definitions: what a provider declares to the framework.
#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "framework/data.h"
#include "framework/hashed_set.h"

namespace vantora::framework {

class ResourceData;
struct Resource;
struct Schema;
using SchemaMap = std::map<std::string, Schema>;

enum ValueType {
  TypeInvalid,
  TypeBool,
  TypeInt,
  TypeFloat,
  TypeString,
  TypeList,
  TypeSet,
  TypeMap
};

// Warnings and errors of a validator; `key` is the attribute name.
using ValidateFunc = std::function<std::pair<std::vector<std::string>, std::vector<Error>>(
    const Data&, const std::string& key)>;
// Whether two texts are one value of a text attribute written two ways (framework/equality.h has
// the common ones).
using EqualFunc = std::function<bool(std::string_view a, std::string_view b)>;
// A default function: a nil Data means "no default".
using DefaultFunc = std::function<Result<Data>()>;

// The element of a list, set or map: a plain type or a block (a resource-like schema).
struct Element {
  std::shared_ptr<Schema> schema;
  std::shared_ptr<Resource> block;
};
Element elem(Schema s);
Element elem(Resource r);

struct Schema {
  ValueType type = TypeInvalid;
  bool optional = false;
  bool required = false;
  bool computed = false;
  bool force_new = false;
  bool sensitive = false;
  Data default_;  // nil: no default
  DefaultFunc default_func;
  std::string description;  // Markdown (a provider may fill it from its documentation)
  std::string deprecated;   // non-empty: a warning with this text when set
  std::string removed;      // non-empty: setting the attribute fails with this text
  Element element;
  int max_items = 0;
  int min_items = 0;
  std::vector<std::string> conflicts_with;
  ValidateFunc validator;
  HashFunc hash;  // sets: hash of a member (default: by value / by block identity)
  // Text attributes, and the elements of lists and sets of texts (on the element's schema): when
  // two values are the same value. Wherever the framework puts a value into state (the answer of
  // an apply or a read) or plans one, a value equal to the planned, configured or
  // prior one keeps that spelling, so another spelling of the same value never plans a change.
  // Unset: only identical texts are equal.
  EqualFunc equal;
  // Arguments the service never answers (a read cannot tell them): an import leaves them null and
  // remembers so in the resource's private state; from then on a plan takes whatever the
  // configuration gives for them as it is, with no change, until the state holds a value again.
  bool not_read = false;
  // Optional and computed arguments that say again what another argument says (a group's id
  // beside its name; the two conflict in a configuration): `twin` names that other argument. The
  // state an import gives holds the other one alone and this one null, so that a configuration a
  // host generates from it (plan -generate-config-out) gives one member of the pair and applies;
  // the next read fills this one again. Until then a plan whose configuration gives this argument
  // with the value the import's read found plans no change.
  std::string twin;
};

using CrudFunc = std::function<Error(ResourceData&, const std::any& meta)>;
using ExistsFunc = std::function<Result<bool>(ResourceData&, const std::any& meta)>;
using ImportFunc =
    std::function<Result<std::vector<ResourceData>>(ResourceData&, const std::any& meta)>;

// What a check of a configuration or a plan found. Each entry's message is the summary the host
// shows, `Error::with_detail` adds a line under it, and `Error::at` names the attribute (a key
// relative to the checked resource or block) whose line of the configuration the host shows.
struct Diagnostics {
  std::vector<Error> warnings;
  std::vector<Error> errors;
};

// A check of what the configuration alone decides, where a rule needs several attributes (or a
// message of its own). It runs at validation and again at plan, on a handle whose values are
// the configuration's: `get` reads them, `known` tells a value the configuration leaves to be
// computed (a reference to another object) from a real one. A check only refuses what is
// known; an unknown value is checked at the plan that knows it.
using ConfigCheckFunc = std::function<void(ResourceData& config, Diagnostics& diags)>;
// A check of a planned change: a handle over the prior state and the planned values
// (`has_change`, `get_change`), run at plan for updates and creates (the prior state is then
// empty). Its errors refuse the plan; its warnings are shown with it.
using PlanCheckFunc = std::function<void(ResourceData& plan, Diagnostics& diags)>;

// A plan's own rule, run in the plan of an update in place (not of a create, a replacement or a
// destroy) on a handle whose `get`, `has_change` and `get_change` see the prior state and the plan:
// it marks the computed attributes the update will change (`ResourceData::set_new_computed`), so
// that the plan shows them unknown instead of their old values.
using CustomizeDiffFunc = std::function<Error(ResourceData&, const std::any& meta)>;

// The import that keeps the given id; read fills the rest.
Result<std::vector<ResourceData>> passthrough_import(ResourceData& d, const std::any& meta);

struct Timeouts {
  std::optional<std::chrono::milliseconds> create, read, update, remove;
  bool any() const { return create || read || update || remove; }
};

struct Resource {
  SchemaMap schema;
  CrudFunc create;
  CrudFunc read;
  CrudFunc update;
  CrudFunc remove;  // the delete callback
  ExistsFunc exists;
  ImportFunc importer;
  CustomizeDiffFunc customize_diff;
  Timeouts timeouts;
  int schema_version = 0;
  // Markdown texts: of the resource, and of the `id` attribute the framework adds.
  std::string description;
  std::string id_description;
  // Import: resources of other types that `importer` returns are left out of the answer to the
  // host and named in a warning instead. Hosts decode every imported state with the schema of
  // the type they were asked to import, so another type would fail the whole import.
  bool import_own_type_only = false;
  // Checks beyond the attributes' own validators. A block's definition (the element of a list
  // or set of blocks) may have a `validate_config` too: it then runs once per block, and its
  // keys are relative to the block.
  ConfigCheckFunc validate_config;
  PlanCheckFunc check_plan;
};

using ConfigureFunc = std::function<Result<std::any>(ResourceData&)>;

struct Provider {
  SchemaMap schema;
  std::map<std::string, Resource> resources;
  std::map<std::string, Resource> data_sources;
  ConfigureFunc configure;
};

using ProviderFactory = std::function<Provider()>;

}  // namespace vantora::framework
