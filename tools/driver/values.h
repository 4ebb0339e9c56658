// The driver's view of schemas and values: blocks as the plug-in describes them, configuration
// JSON turned into typed values, the host's proposed new state, state JSON and display.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "framework/value.h"
#include "tfplugin5.pb.h"

namespace vantora::driver {

using framework::Type;
using framework::Value;
using json = nlohmann::ordered_json;

struct Block;

struct Attribute {
  Type type;
  bool required = false, optional = false, computed = false, sensitive = false;
};

enum class Nesting { Single, List, Set, Map, Group };

struct NestedBlock {
  Nesting nesting = Nesting::Single;
  std::shared_ptr<Block> block;
  int64_t min_items = 0, max_items = 0;
};

struct Block {
  std::map<std::string, Attribute> attributes;
  std::map<std::string, NestedBlock> blocks;

  Type type() const;
  static Result<Block> from_proto(const tfplugin5::Schema::Block& b);
};

// Resolves a reference "TYPE.NAME.ATTR[.step...]" to a value (unknown when not known yet), or
// an error for a reference to nothing.
using Resolver = std::function<Result<Value>(const std::string& reference)>;

// The references ("${...}") anywhere inside a configuration value.
std::vector<std::string> references_in(const json& j);

// A configuration block (JSON object) as a value of the block's type; absent attributes are
// null, absent nested blocks empty. `where` names the block in errors.
Result<Value> config_value(const json& j, const Block& b, const Resolver& resolve,
                           const std::string& where);

// The host's proposed new state: configured values, with computed attributes that the
// configuration leaves null taken from the prior state.
Value proposed_new_state(const Value& prior, const Value& config, const Block& b);

// The value at a path of attribute names, list indexes and map keys; null when absent.
Value value_at(const Value& v, const std::vector<std::string>& path);

// Display of a resource's attributes, one per line, sensitive ones masked and unknown ones as
// "(known after apply)".
std::string render(const Value& v, const Block& b, const std::string& indent);
std::string render_scalar(const Value& v);

}  // namespace vantora::driver
